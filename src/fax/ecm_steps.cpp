// Error correction (T.30 Annex A), phases C and D: each partial page (block) comes as numbered frames at the
// page rate; the sender's PPS is answered with MCF once every frame has arrived (the block is then written to
// the page file in frame order) or with PPR naming the frames to send again. CTC (after four PPRs) is answered
// with CTR and the next block trains long; EOR with ERR when nothing is missing, else with DCN; RR with the
// answer given last.
//
// 10031 receive the block ("AT+FRM=")   10032 block data until "NO CARRIER"   10033 the sender's command
// 10034 "AT+FTH=3" for the answer        10035 the answer (MCF, PPR, CTR, ERR; DCN after an error)
#include <algorithm>

#include "core/main_dialog.h"
#include "fax/call_end.h"
#include "fax/call_steps.h"
#include "fax/fax_state.h"
#include "fax/hdlc.h"
#include "fax/links.h"
#include "fax/modem_channel.h"
#include "fax/page_file.h"
#include "fax/text.h"
#include "log/trace.h"

namespace fax {

namespace {

constexpr int kFcfMps = 0x4E, kFcfEop = 0x2E, kFcfEom = 0x8E;

constexpr uint32_t kCarrierWaitStepMs = 5000;

// How long a whole block (256 frames of 256 octets with their header) takes at the DCS rate.
int BlockMs(int dcsRate) {
  int bps = 9600;
  switch (dcsRate) {
    case 0: bps = 2400; break;
    case 2: bps = 4800; break;
    case 3: case 11: bps = 7200; break;
    case 6: case 10: bps = 12000; break;
    case 4: case 8: bps = 14400; break;
    default: break;
  }
  return static_cast<int>(int64_t{256} * 265 * 8 * 1000 / bps);
}

const char* PostMessageName(int fcf2) {
  switch (fcf2) {
    case 0x00: return "NULL";
    case kFcfMps: return "MPS";
    case kFcfEop: return "EOP";
    case kFcfEom: return "EOM";
    default: return "?";
  }
}

const char* AnswerName(int kind) {
  switch (kind) {
    case kPpr: return "PPR";
    case kCtr: return "CTR";
    case kErr: return "ERR";
    default: return "MCF";
  }
}

}  // namespace

void CallSteps::EcmTick(int step) {
  switch (step) {
    case 10031: EcmBlockTick(); break;
    case 10033: EcmCommandTick(); break;
    case 10034: EcmAnswerConnectTick(); break;
    case 10035: EcmAnswerTick(); break;
    default: break;  // 10032 only watches the data
  }
}

void CallSteps::EcmLine(int step, const std::string& line) {
  switch (step) {
    case 10031: EcmBlockLine(line); break;
    case 10032: EcmDataLine(line); break;
    case 10033: EcmCommandLine(line); break;
    case 10034: EcmAnswerConnectLine(line); break;
    case 10035: EcmAnswerLine(line); break;
    default: break;
  }
}

// After CFR: the DCS says whether the pages come with error correction.
void CallSteps::EcmCallStart() {
  EcmState& e = s_.ecm;
  e.active = dlg_.cfg().faxEcm == 1 && s_.frame.dcsEcm != 0;
  e.receiver.Reset();
  e.block.Clear();
  e.framesSinceAnswer = 0;
  e.answer = kMcf;
  e.repeated = 0;
  e.pprCount = 0;
  e.longTrain = 0;
  e.confirmed = 0;
  e.lastPage = e.lastBlock = -1;
  e.lastPageEnd = 0;
  if (e.active) Trace("ST10013:誤り訂正方式(ECM)で受信->10031");
}

// Code 202 in an ECM call: the bytes are the bit stream of the block's frames.
void CallSteps::EcmData(const std::string& bytes) {
  EcmState& e = s_.ecm;
  e.receiver.Push(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                  [&](const std::string& frame, bool good) {
                    if (!good) {
                      e.badFrames += 1;
                    } else if (frame.size() > 2 && static_cast<uint8_t>(frame[2]) == kRcpFcf) {
                      e.rcpFrames += 1;
                    } else if (e.block.TakeFcd(frame)) {
                      e.goodFrames += 1;
                      e.framesSinceAnswer += 1;
                    }
                  });
  s_.g_processTicks = 0;
  auto& st = dlg_.st();
  st.receiveIcon += 1;
  if (st.receiveIcon >= 3) st.receiveIcon = 0;
  links::SetTrayState(dlg_, 1);
}

// ---------------------------------------------------------------------------------------------------------
// 10031: the block at the page rate; after CTR with a long training.

void CallSteps::EcmBlockTick() {
  auto& st = dlg_.st();
  EcmState& e = s_.ecm;
  st.receiveIcon = -1;
  links::SetTrayState(dlg_, 1);
  e.receiver.Reset();
  e.goodFrames = e.badFrames = e.rcpFrames = 0;
  Trace("［受信中］(フェーズＣ ECM) -- %d --", s_.g_pagesReceived + 1);
  Status(Fmt("ＦＡＸ受信中です。(%s)\r\nページ情報受信中・・・(フェーズＣ)\r\n  -- Page %d --", Kind(), s_.g_pagesReceived + 1));
  links::ArmEcmData(dlg_);
  const RateCommands rate = RateFor(s_.frame.dcsRate);
  Send(e.longTrain ? rate.training : rate.page);
  e.carrierWaitMs = 0;
  dlg_.SetTimer(10031, kCarrierWaitStepMs);
}

// Timer 10031: a block whose training the modem missed is sent all the same, and only the sender's command after
// it (the modem then says "+FCERROR") tells the receiver; the watchdog waits as long as such a block lasts.
void CallSteps::EcmCarrierWait() {
  dlg_.KillTimer(10031);
  if (dlg_.st().callStep != 10031) return;
  EcmState& e = s_.ecm;
  const int limitMs = BlockMs(s_.frame.dcsRate) + 10000;
  e.carrierWaitMs += kCarrierWaitStepMs;
  if (e.carrierWaitMs == kCarrierWaitStepMs) Trace("ST10031:ECM ブロックの搬送波待ち (最長 %d 秒)", limitMs / 1000);
  if (e.carrierWaitMs >= limitMs) return;  // the watchdog ends the call
  s_.g_processTicks = 0;
  dlg_.SetTimer(10031, kCarrierWaitStepMs);
}

void CallSteps::EcmBlockLine(const std::string& line) {
  dlg_.KillTimer(10031);
  if (Contains(line, "CONNECT")) {
    s_.ecm.longTrain = 0;
    Trace("ST10031:ＦＡＸ通信開始(ECM) %s で接続->10032", RateFor(s_.frame.dcsRate).label);
    Next(10032, 200);
  } else if (Contains(line, "+FCERROR") || Contains(line, "NO CARRIER")) {
    // The block's carrier never came (or the modem hears the sender's command already): take the command at
    // once; every frame of the block counts as missing.
    links::LeaveReceiveMode(dlg_);
    Trace("ST10031:ECM ブロック受信なし [%s]->10033", line.c_str());
    Next(10033, 1);
  } else {
    links::LeaveReceiveMode(dlg_);
    Trace("AT+FRM=146[%d] Return Wait... %s", 10031, line.c_str());
    Fail();
  }
}

// 10032: the block ends with the modem's end of data.
void CallSteps::EcmDataLine(const std::string& line) {
  if (!Contains(line, "NO CARRIER")) return;
  const EcmState& e = s_.ecm;
  Trace("FAX 受信終了(ECM) フレーム 正常:%d 不良:%d RCP:%d", e.goodFrames, e.badFrames, e.rcpFrames);
  Next(10033, 100);
}

// ---------------------------------------------------------------------------------------------------------
// 10033: the sender's command after the block (PPS, CTC, EOR, RR).

void CallSteps::EcmCommandTick() {
  s_.frame.hdlcFinal = 0;
  Send("AT+FRH=3\r\n");
}

void CallSteps::EcmCommandLine(const std::string& line) {
  auto& f = s_.frame;
  if (Contains(line, "OK")) {
    dlg_.KillTimer(1003);
    Trace("ST10033:HDLC　正常[%02X]", f.lastFcf);
    if (!f.hdlcFinal) {
      Next(10033, 1);
      return;
    }
    f.hdlcFinal = 0;
    EcmCommand();
    if (s_.g_failedStep == 0) Next(10034, 100);
  } else if (Contains(line, "CONNECT")) {
    dlg_.KillTimer(1003);
    Trace("ST%d  AT+FRH=3送信  HDLC 解析 [%s]", 10033, line.c_str());
  } else if (RetryFrameReceive(line)) {
  } else {
    Fail();
  }
}

void CallSteps::EcmCommand() {
  auto& f = s_.frame;
  EcmState& e = s_.ecm;
  switch (f.lastFcf) {
    case 0xBE:
      EcmPps();
      break;
    case 0x12: {
      // FIF octet 2 (when sent) carries the rate to go on with, coded as in the DCS.
      if (f.hdlcLength - 6 >= 2) f.dcsRate = (f.hdlcFrame[4] >> 2) & 0x0F;
      Trace("ST10033:CTC 受信 再送継続 %s ->CTR", RateFor(f.dcsRate).label);
      e.pprCount = 0;
      e.longTrain = 1;
      e.answer = kCtr;
      e.repeated = 0;
      break;
    }
    case 0xCE: {
      // The sender gives the block up. A page with frames missing is not stored as if whole: the call ends with
      // DCN, so the sender reports the page as not delivered (the pages before it stay).
      std::array<uint8_t, 32> unused{};
      const int missing = e.block.Missing(e.lastFrames, unused);
      const int fcf2 = f.hdlcFrame[3] & 0xFE;
      if (missing > 0) {
        Trace("ST10033:EOR-%s 受信 欠落フレーム %d ページ不完全 ->DCN", PostMessageName(fcf2), missing);
        dlg_.st().g_exitRes = 1;
        e.answer = kErr;
        break;
      }
      Trace("ST10033:EOR-%s 受信 ->ERR", PostMessageName(fcf2));
      EcmConfirm(kErr, e.lastFrames, fcf2, e.lastPage, e.lastBlock);
      break;
    }
    case 0x6E:
      Trace("ST10033:RR 受信 ->%s 再送", AnswerName(e.answer));
      e.repeated = 1;
      break;
    default:
      Trace("ST10033:ECM 想定外の命令[%02X]", f.lastFcf);
      Fail();
      break;
  }
}

void CallSteps::EcmPps() {
  const auto& fr = s_.frame.hdlcFrame;
  EcmState& e = s_.ecm;
  const int fcf2 = fr[3] & 0xFE;
  const int page = fr[4], block = fr[5], frames = fr[6] + 1;
  Trace("ST10033:PPS-%s ページ:%d ブロック:%d フレーム数:%d 受信済:%d", PostMessageName(fcf2), page, block, frames,
        e.block.Count());
  e.repeated = 0;
  if (e.confirmed && page == e.lastPage && block == e.lastBlock && e.framesSinceAnswer == 0) {
    // Our MCF was not heard: the block is stored already; confirm it again.
    Trace("ST10033:確定済みブロックの PPS ->MCF 再送");
    e.answer = kMcf;
    e.repeated = 1;
    return;
  }
  // After a PPR the sender counts only the frames it sent again: the block keeps its first count.
  const bool sameBlock = !e.confirmed && page == e.lastPage && block == e.lastBlock;
  const int blockFrames = sameBlock ? std::max(frames, e.lastFrames) : frames;
  e.framesSinceAnswer = 0;
  e.lastFrames = blockFrames;
  e.lastPage = page;
  e.lastBlock = block;
  e.confirmed = 0;
  const int missing = e.block.Missing(blockFrames, e.pprMap);
  if (missing > 0) {
    e.pprCount += 1;
    Trace("ST10033:ECM 再送要求 %d/%d フレーム (PPR %d 回目)", missing, blockFrames, e.pprCount);
    e.answer = kPpr;
    return;
  }
  EcmConfirm(kMcf, blockFrames, fcf2, page, block);
}

// The block is taken: its frames go into the page file in order, and a PPS that ends the page ends the record.
void CallSteps::EcmConfirm(int answer, int frames, int fcf2, int page, int block) {
  auto& f = s_.frame;
  EcmState& e = s_.ecm;
  EcmWriteBlock(frames);
  e.block.Clear();
  e.answer = answer;
  e.confirmed = 1;
  e.lastPage = page;
  e.lastBlock = block;
  e.pprCount = 0;
  e.lastPageEnd = fcf2 == kFcfMps || fcf2 == kFcfEop || fcf2 == kFcfEom ? fcf2 : 0;
  if (fcf2 == kFcfMps) {
    f.receivedFrames |= 0x02;
    f.mpsSeen = 1;
  } else if (fcf2 == kFcfEop) {
    f.eopSeen = 1;
  } else if (fcf2 == kFcfEom) {
    f.receivedFrames |= 0x08;
    f.eomSeen = 1;
  }
  if (e.lastPageEnd != 0) PageEnd(0);
}

void CallSteps::EcmWriteBlock(int frames) {
  const std::string data = s_.ecm.block.Data(frames);
  if (!page_.IsOpen()) {
    Trace("FAX 受信データ破棄[ECM] %zu Byte (ファイル未オープン)", data.size());
    return;
  }
  StorePageData(data);
  Trace("ECM ブロック確定 %d フレーム %zu Byte", frames, data.size());
}

// ---------------------------------------------------------------------------------------------------------
// 10034, 10035: the answer.

void CallSteps::EcmAnswerConnectTick() { Send("AT+FTH=3\r\n"); }

void CallSteps::EcmAnswerConnectLine(const std::string& line) {
  if (Contains(line, "CONNECT")) {
    Trace("ST10034:AT+FTH=3 送信成功");
    Next(10035, 10);
  } else {
    Fail();
  }
}

void CallSteps::EcmAnswerTick() { hdlc_.SendHdlcFrame(dlg_.st().g_exitRes == 0 ? s_.ecm.answer : kDcn); }

void CallSteps::EcmAnswerLine(const std::string& line) {
  auto& st = dlg_.st();
  EcmState& e = s_.ecm;
  if (!Contains(line, "OK")) {
    Fail();
    return;
  }
  if (st.g_exitRes != 0) {
    Trace("ST10035:DCN送信成功->10021");
    Next(10021, 30);
    return;
  }
  if (e.answer == kPpr || e.answer == kCtr) {
    Trace("ST10035:%s送信->10031", AnswerName(e.answer));
    Next(10031, 30);
    return;
  }
  // The sender now counts the page as delivered.
  if (e.lastPageEnd != 0) ConfirmPages();
  if (e.lastPageEnd == kFcfEop || e.lastPageEnd == kFcfEom) {
    Trace("ST10035:%s送信->10020", AnswerName(e.answer));
    s_.documentConfirmed = 1;
    Next(10020, 30);
    return;
  }
  if (e.lastPageEnd == kFcfMps && !e.repeated) {
    s_.frame.mpsSeen = 0;
    if (!StartPageRecord()) {
      Next(10009, 100);
      return;
    }
  }
  Trace("ST10035:%s送信->10031", AnswerName(e.answer));
  Next(10031, 30);
}

}  // namespace fax
