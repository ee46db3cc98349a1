/*
 * Runs one fax reception as a state machine whose state is callStep. A tick of timer 10001 makes
 * OnStepTick send the step's command or frame; the modem's answer comes back through OnModemLine
 * to OnLine, which picks the following step with Next or marks the step failed for
 * HandleStepFailure. Page blocks arrive beside this through OnPageBuffer and go into the page
 * file. The closing steps 10021 to 10023 close the file, decide on its delivery and report to the
 * host, in that order. Guard timers and a watchdog move the call on when an answer does not come.
 */
#include "fax/call_steps.h"

#include <ctime>
#include <memory>
#include <new>
#include <optional>

#include "config/setting_values.h"
#include "convert/mh_decoder.h"
#include "convert/page_file.h"
#include "core/main_dialog.h"
#include "core/messages.h"
#include "fax/call_end.h"
#include "fax/fax_state.h"
#include "fax/hdlc.h"
#include "fax/links.h"
#include "fax/modem_channel.h"
#include "fax/modem_init.h"
#include "fax/page_file.h"
#include "fax/text.h"
#include "log/trace.h"
#include "platform/file.h"
#include "platform/loop.h"
#include "platform/ui.h"
#include "platform/system.h"
#include "platform/folders.h"

namespace fax {

namespace {

// RetryFrameReceive accepts this many "ERROR" answers within one step and listens again after
// each; the fourth fails the step.
constexpr int kFrameRetries = 3;
constexpr int kMaxFtt = 3;
// Ticks of the process watchdog (one a second) without progress that end a call.
constexpr int kWatchdogTicks = 16;

// Gives 14 digits, the form WriteInterruptedCallLog expects when it recovers the start time from a
// page file's name. The two have to change together.
std::string LocalStamp(std::time_t t) {
  std::tm tm{};
  plat::LocalTime(t, &tm);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return std::string(buf, n);
}

struct PageLines {
  uint32_t good = 0, bad = 0, longestBadRun = 0;
};

// The page's acceptable lines as the conversion will count them, and its damaged ones; nullopt when it cannot be
// read back or held.
std::optional<PageLines> AcceptableLines(PageFile& page, int64_t dataOffset, int64_t size, int pageParams) {
  try {
    const size_t n = static_cast<size_t>(size);
    // An empty page still gets one byte, so the decoder is handed a valid pointer with length 0. A
    // page too large for memory throws here and ends as nullopt, which CheckPage treats as "not
    // judged" and not as unreadable.
    const std::unique_ptr<uint8_t[]> data(new uint8_t[n == 0 ? 1 : n]);
    if (n != 0 && !page.ReadAt(dataOffset, data.get(), n)) return std::nullopt;
    const convert::MhPage mh = convert::DecodePage(std::span<const uint8_t>(data.get(), n),
                                                     convert::ModeFor(static_cast<uint16_t>(pageParams)).width);
    return PageLines{mh.lineCount, mh.badLines, mh.longestBadRun};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

const char* CallSteps::Kind() const { return KindText(dlg_.st().g_callDirection); }

// The old step is compared before it is overwritten: a real change of step starts a new count of
// frame retries, while a step that re-enters itself, as 10006 does between two frames, keeps the
// count it has.
void CallSteps::Next(int step, uint32_t ms) {
  if (step != dlg_.st().callStep) s_.frameRetryStep = 0;
  dlg_.st().callStep = step;
  // 10011, 10015 and 10032 only watch: their line answers the receive command of the step before.
  s_.commandDue = step != 10011 && step != 10015 && step != 10032;
  dlg_.SetTimer(10001, ms);
}

// Gives the armed tick its end and declares the command as sent, so lines from here on are judged
// as answers. OnStepTick therefore calls it before it sends.
void CallSteps::StopTick() {
  dlg_.KillTimer(10001);
  s_.commandDue = 0;
}

// Just leaves a mark. OnModemLine looks at it once OnLine has returned and then calls
// HandleStepFailure, so code after Fail() in the same case still runs.
void CallSteps::Fail() { s_.g_failedStep = dlg_.st().callStep; }

void CallSteps::Send(const char* command) { channel_.SendModemCommand(1, command); }

void CallSteps::Status(const std::string& text) { end_.ShowStatus(text); }

void CallSteps::BlinkMessage(int code) { plat::SendMessage(dlg_.hwnd(), core::WM_APP_BLINK, code, 0); }

void CallSteps::OnTimer(uint32_t id) {
  switch (id) {
    case 10001: OnStepTick(); break;
    case 1003: OnFrameGuard(); break;
    case 9999: OnWatchdog(); break;
    case 9998: OnForcedReset(); break;
    case 10011: OnCloseGuard(); break;
    case 10031: EcmCarrierWait(); break;
    default:
      if (id >= 130 && id <= 139) OnLineRelease(id);
      break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Step tick

void CallSteps::OnStepTick() {
  auto& st = dlg_.st();
  // A cancel request is acted on at the next step tick, not at the moment it is made. Steps 0 and
  // 1 are left out because no call is running there; CallRequestTick clears the request itself.
  if (st.g_cancelRequested && st.callStep != 0 && st.callStep != 1) {
    if (st.callStep == 10009 || (st.callStep >= 10021 && !EcmStep(st.callStep))) {
      // The call is already on its way out (DCN, hang-up, delivery): nothing left to interrupt, and going back to
      // 10007 would run the closing steps and the delivery decision a second time.
      st.g_cancelRequested = 0;
      Trace("ST%d:通信中断要求 終了処理中のため無視", st.callStep);
    } else {
      CancelTick();
      return;
    }
  }
  StopTick();
  // A step tick counts as progress, so the watchdog measures the time since the last tick or
  // stored page block, not the length of the call.
  s_.g_processTicks = 0;
  auto& f = s_.frame;
  switch (st.callStep) {
    case 0:
    case 1:
      CallRequestTick();
      break;
    case 10001:
      CallStart();
      break;
    case 10002: {
      // Step 10002 runs twice. CallStart leaves offHookStep at 5, which sends the class command;
      // its "OK" makes OnLine set 6 and repeat the step, which sends ATA; the "CONNECT" to that
      // leads to 10003.
      const char* command = s_.offHookStep == 5 ? "AT+FCLASS=1\r\n" : "ATA\r\n";
      // Kept so that OnLine can recognise the modem's echo of the command, which would otherwise
      // count as a wrong answer.
      s_.lastModemCommand = command;
      Trace("オフフック後初期化 [%s]  [%d:%d]", command, st.callStep, s_.offHookStep);
      Send(command);
      break;
    }
    case 10003:
      st.receiveIcon = 10;
      links::SetTrayState(dlg_, 1);
      Trace("［トレーニング（フェーズＢ１）］");
      Status(Fmt("ＦＡＸ受信中です。(%s)\r\n相手ＦＡＸ確認中・・・（フェーズＢ）", Kind()));
      hdlc_.SendHdlcFrame(kCsi);
      break;
    case 10004:
      hdlc_.SendHdlcFrame(kDis);
      break;
    case 10005:
      // Cleared before listening, so that a final frame from an earlier exchange is not taken for
      // one of this. The 5 s timer below covers a sender that stays silent: OnFrameGuard then goes
      // to 10007.
      f.hdlcFinal = 0;
      Send("AT+FRH=3\r\n");
      dlg_.SetTimer(1003, 5000);
      break;
    case 10006:
      // With the final frame in, the sender's frames are complete and the training follows;
      // otherwise the modem is told to listen for the next frame of the same group.
      if (f.hdlcFinal) {
        f.hdlcFinal = 0;
        Next(10010, 1);
      } else {
        f.hdlcFinal = 0;
        Send("AT+FRH=3\r\n");
      }
      break;
    case 10007:
      hdlc_.SendHdlcFrame(kCan);
      break;
    case 10008:
      Trace("［再トレーニング（フェーズＢ１）　リトライ］");
      Status(Fmt("ＦＡＸ受信中です。(%s)\r\n相手ＦＡＸ確認中・・・（フェーズＢ）", Kind()));
      Send("AT+FTH=3\r\n");
      dlg_.SetTimer(1003, 5000);
      break;
    case 10009:
      hdlc_.SendHdlcFrame(kDcn);
      dlg_.SetTimer(1003, 5000);
      break;
    case 10010:
      st.receiveIcon = 10;
      links::SetTrayState(dlg_, 1);
      Trace("［トレーニング（フェーズＢ２）］");
      Status(Fmt("ＦＡＸ受信中です。(%s)\r\nトレーニング中・・・（フェーズＢ）", Kind()));
      Trace("FAXトレーニング動作[%d]", f.dcsRate);
      f.eomSeen = 0;
      // Armed before the command goes out, because the training signal follows the modem's
      // "CONNECT" and its bytes must already be counted. ArmPageData in step 10014 precedes its
      // command for the same reason.
      links::ArmTraining(dlg_);
      Send(RateFor(f.dcsRate).training);
      break;
    case 10011:
      if (!links::TrainingCheckActive(dlg_)) Trace("    トレーニング:正常終了");
      break;
    case 10012:
      page_.AddTraining();
      Status(Fmt("ＦＡＸ受信中です。(%s)\r\nトレーニング中・・・（フェーズＢ）\r\n  -- Page %d --", Kind(),
                 s_.g_pagesReceived + 1));
      Trace("［受信中］");
      Send("AT+FTH=3\r\n");
      break;
    case 10013:
      // fttSent tells OnLine which frame the coming "OK" belongs to: after an FTT the call returns
      // to 10005 for a new DCS, after a CFR it goes on to the page.
      if (TrainingFailed()) {
        s_.fttSent = 1;
        s_.fttCount += 1;
        hdlc_.SendHdlcFrame(kFtt);
      } else {
        hdlc_.SendHdlcFrame(kCfr);
      }
      break;
    case 10014: {
      st.receiveIcon = -1;
      links::SetTrayState(dlg_, 1);
      // The record of the first page is opened in OnLine when the CFR has gone out, so this step
      // opens one just for a page that follows an MPS. The flag is cleared first, or a repeat of
      // the step would open a second record.
      const bool afterMps = f.mpsSeen != 0;
      f.mpsSeen = 0;
      if (afterMps && !StartPageRecord()) {
        st.g_exitRes = 1;
        Next(10009, 100);
        break;
      }
      s_.pageWriteFailed = 0;
      Trace("［受信中］(フェーズＣ) -- %d --", s_.g_pagesReceived + 1);
      Status(Fmt("ＦＡＸ受信中です。(%s)\r\nページ情報受信中・・・(フェーズＣ)\r\n  -- Page %d --", Kind(),
                 s_.g_pagesReceived + 1));
      links::ArmPageData(dlg_);
      Send(RateFor(f.dcsRate).page);
      break;
    }
    case 10015:
      if (!links::PageDataActive(dlg_)) {
        st.receiveIcon = 10;
        links::SetTrayState(dlg_, 1);
        // The page number is put together from two header bytes, low byte first: 0x2C and 0x01
        // give 300.
        Trace("    %d ページ受信:正常終了", s_.page.g_fileHeader[16] | s_.page.g_fileHeader[17] << 8);
      }
      break;
    case 10016:
      f.hdlcFinal = 0;
      Send("AT+FRH=3\r\n");
      break;
    case 10017:
      Send(f.hdlcFinal ? "AT+FTH=3\r\n" : "AT+FRH=3\r\n");
      f.hdlcFinal = 0;
      break;
    case 10018:
      // A call that failed during the page, for instance through a failed file write, answers DCN
      // here, so the sender does not take the page as received.
      hdlc_.SendHdlcFrame(st.g_exitRes == 0 ? PageAnswer() : kDcn);
      break;
    case 10019:
      Send("AT+FTH=3\r\n");
      break;
    case 10020:
      st.receiveIcon = -1;
      links::SetTrayState(dlg_, 1);
      Status(Fmt("ＦＡＸ受信中です。(%s)\r\n終了手続き中・・・（フェーズＤ）\r\n-- Page %d --\r\n受信サイズ:%lld Byte", Kind(),
                 s_.g_pagesReceived, static_cast<long long>(s_.page.g_totalPageBytes)));
      f.hdlcFinal = 0;
      Send("AT+FRH=3\r\n");
      break;
    case 10021:
      // Three ways to arrive. After a final frame, or with exit 2, AT is sent at once. Any other
      // exit first goes to 10009 to send a DCN; that step sets the exit to 2 before it returns
      // here, so the detour is made once.
      if (f.hdlcFinal) {
        if (f.dcnSeen) {
          Trace("ST%d:DCN 回線切断命令 受信", st.callStep);
        } else {
          Trace("ST%d:回線切断", st.callStep);
        }
        // Timer 10011 gives the modem 3 s to answer. If it stays silent OnCloseGuard does this
        // step's work in place of OnLine; steps 10022 and 10023 use it in the same way.
        dlg_.SetTimer(10011, 3000);
        Send("AT\r\n");
      } else if (st.g_exitRes == 2) {
        dlg_.SetTimer(10011, 3000);
        Trace("ST%d:ＮＧによる回線切断 AT", st.callStep);
        Send("AT\r\n");
      } else {
        Next(10009, 100);
        Trace("ST%d:ＮＧによる回線切断 DCN送信", 10009);
      }
      break;
    case 10022:
      // The delivery decision comes later, with the answer to this step's AT. The pages are
      // therefore checked here already, so that success is not announced for a call whose pages
      // have no acceptable line.
      if ((st.g_exitRes == 0 || s_.documentConfirmed) && (s_.page.g_totalPageBytes == 0 || AnyPageLegible(PagesThatCount()))) {
        Status(Fmt("ＦＡＸ受信が完了しました。(%s)\r\n受信ページ数：%d\r\n受信ＦＡＸサイズ：%lld", Kind(), s_.g_pagesReceived,
                   static_cast<long long>(s_.page.g_totalPageBytes)));
        links::SetTrayState(dlg_, 6);
      }
      dlg_.SetTimer(10011, 3000);
      Send("AT\r\n");
      break;
    case 10023:
      dlg_.SetTimer(10011, 3000);
      Send("AT\r\n");
      break;
    default:
      if (EcmStep(st.callStep)) EcmTick(st.callStep);
      break;
  }
}

// Before 10003 no fax exchange is under way, so the call goes directly to 10022, where the
// delivery decision deletes the still empty page file. Later steps send a CAN first; exit 2 then
// keeps 10007 from retraining and leads through DCN to the hang-up.
void CallSteps::CancelTick() {
  auto& st = dlg_.st();
  st.g_cancelRequested = 0;
  st.callStep = st.callStep < 10003 ? 10022 : 10007;
  st.g_exitRes = 2;
  Next(st.callStep, 1);
}

void CallSteps::CallRequestTick() {
  auto& st = dlg_.st();
  // 0 is also "idle": only a call that the per-call initialisation handed over starts here.
  if (st.g_lineInUse != 1 || st.g_callDirection != -1) {
    Trace("ST%d:着信要求なし 回線:%d 方向:%d", st.callStep, st.g_lineInUse, st.g_callDirection);
    return;
  }
  st.g_cancelRequested = 0;
  // The direction is taken from callStep, 1 for the public line and 0 for the local machine, so it
  // must be read before Next replaces the step. Once it is no longer -1, a second tick cannot
  // start the call again.
  st.g_callDirection = st.callStep == 1 ? 1 : 0;
  Next(10001, 100);
}

void CallSteps::CallStart() {
  auto& st = dlg_.st();
  auto& f = s_.frame;
  s_.hdlcRetry = 0;
  BlinkMessage(1);
  // Blanks stand for a sender that gives no identification; the zero at index 127 ends the text.
  f.remoteIdFrame.fill(' ');
  f.remoteIdFrame[127] = 0;
  links::ResetCallCounters(dlg_);
  st.g_lastErrorText.set("");
  s_.lastFileErrorText.clear();
  s_.g_failedStep = 0;
  st.g_exitRes = 0;
  st.g_lineInUse = 1;
  s_.g_pagesReceived = 0;
  f.mpsSeen = f.eomSeen = f.eopSeen = f.dcnSeen = 0;
  f.receivedFrames = 0;
  f.lastFcf = 0;
  f.hdlcLength = 0;
  f.pageParams = 0;
  f.dcsWarning = 0;
  s_.page.g_pageBytes = 0;
  s_.page.g_totalPageBytes = 0;
  s_.trainRetry = 0;
  s_.frameRetryStep = 0;
  s_.frameRetries = 0;
  s_.fttSent = 0;
  s_.fttCount = 0;
  s_.g_processTicks = 0;
  s_.cancelFailed = 0;
  s_.documentConfirmed = 0;
  s_.pageWriteFailed = 0;
  s_.pageLines.clear();
  s_.pagesConfirmed = 0;
  s_.nothingDelivered = 0;
  s_.quality = {};
  // Has to come before CreatePageFile: a conversion held back by the last call is started without
  // a path of its own, and the new call replaces st.pageFilePath.
  StartDueConversion();  // a call that ended without its end step
  s_.ecm.active = 0;
  st.g_cancelRequested = 0;
  // Started before the page file is created, because a failure there returns without a command to
  // the modem and leaves the watchdog as the one thing that still moves the call.
  dlg_.SetTimer(9999, 1000);
  Trace("FAX 受信開始 %s", Kind());
  Status(Fmt("ＦＡＸの受信を開始します。(%s)\r\nモデムを初期化しています・・・", Kind()));
  // Both the file name and the log record take their time from this value, so it must be set
  // before CreatePageFile.
  s_.callStartTime = static_cast<std::time_t>(plat::WallClockMs() / 1000);
  st.receiveIcon = -1;
  links::SetTrayState(dlg_, 1);
  if (st.callerString.empty()) st.callerString = st.g_callDirection == 1 ? "RGuest" : "SGuest";
  if (!CreatePageFile()) return;  // the watchdog ends this call
  s_.offHookStep = 5;
  Trace("回線オフフック  [%d:%d]", st.callStep, 5);
  Send("AT\r\n");
}

// ---------------------------------------------------------------------------------------------------------
// Page file

void CallSteps::FileError(const char* traceFormat, const char* errorFormat) {
  auto& st = dlg_.st();
  // The error text is fetched before anything else is done. traceFormat takes one %s, the path;
  // errorFormat takes two, the path and the error text.
  s_.lastFileErrorText = page_.ErrorText();
  Trace(traceFormat, st.pageFilePath.c_str());
  const std::string text = Fmt(errorFormat, st.pageFilePath.c_str(), s_.lastFileErrorText.c_str());
  st.g_lastErrorText.set(text);
  end_.WriteCommLog(st.pageFilePath, text);
}

// Names the file "<data folder>faxtmp/<caller>@<14-digit start time>.dat" with the system's
// separator. The host hears 10 once the file is open and 90 on failure, so a header that cannot be
// written gives it both, in that order. On false no step is set.
bool CallSteps::CreatePageFile() {
  auto& st = dlg_.st();
  const std::string path =
      st.g_dataDir + "faxtmp" + plat::kPathSep + links::CallerFilePart(st.callerString) + "@" + LocalStamp(s_.callStartTime) + ".dat";
  st.pageFilePath = path;
  st.g_pageFilePath = path;
  if (!page_.Open(path)) {
    s_.lastFileErrorText = page_.ErrorText();
    Trace("FAXtmpFile:%s OpenError:%s", path.c_str(), s_.lastFileErrorText.c_str());
    const std::string text = Fmt("FileOpen:%s %s", path.c_str(), s_.lastFileErrorText.c_str());
    st.g_lastErrorText.set(text);
    end_.WriteCommLog(path, text);
    end_.HostResult(90, 10010);
    links::SetTrayState(dlg_, 0);
    return false;
  }
  Trace("    FAX TempFile:%s", path.c_str());
  end_.HostResult(10, 10);
  if (!page_.WriteFileHeader()) {
    FileError("ＦＡＸデータ書き込みエラー1 %s", "FileWrite1:%s %s");
    end_.HostResult(90, 10010);
    links::SetTrayState(dlg_, 0);
    return false;
  }
  return true;
}

// On failure this has already logged the error, told the host and set the exit to 1; the caller
// has nothing left to do but choose the step that ends the call.
bool CallSteps::StartPageRecord() {
  if (page_.StartRecord(s_.frame.pageParams)) return true;
  FileError("ＦＡＸデータ書き込みエラー2 %s ", "FileWrite2:%s %s");
  end_.HostResult(90, 10010);
  links::SetTrayState(dlg_, 0);
  dlg_.st().g_exitRes = 1;
  return false;
}

void CallSteps::OnPageBuffer(int index) {
  auto& st = dlg_.st();
  std::string bytes;
  int blockIndex = index;
  if (!links::TakePageBlock(dlg_, bytes, blockIndex)) {
    Trace("FAX 受信データなし[%d]", index);
    return;
  }
  // In error correction mode the block belongs to EcmData and is not appended as page data here.
  if (s_.ecm.active) {
    EcmData(bytes);
    return;
  }
  if (!page_.IsOpen()) {
    Trace("FAX 受信データ破棄[%d] %zu Byte (ファイル未オープン)", blockIndex, bytes.size());
    return;
  }
  StorePageData(bytes);
  s_.g_processTicks = 0;
  // Step 10014 sets the icon to -1, so the blocks of a page show 0, 1, 2, 0 and so on.
  st.receiveIcon += 1;
  if (st.receiveIcon >= 3) st.receiveIcon = 0;
  links::SetTrayState(dlg_, 1);
}

void CallSteps::StorePageData(const std::string& bytes) {
  if (!page_.AppendData(bytes.data(), bytes.size())) {
    FileError("ＦＡＸデータ書き込みエラー7 %s ", "FileWrite7:%s %s");
    // Stays set for the rest of the page, even if later blocks can be written, because the page
    // already has a gap. PageEnd turns it into exit 1, and step 10014 clears it for the next page.
    s_.pageWriteFailed = 1;
  }
  // Bytes are counted even when the write failed: the totals say what was received, and a total of
  // 0 would make DeliveryDecision delete the file as empty.
  s_.page.g_pageBytes += static_cast<int64_t>(bytes.size());
  s_.page.g_totalPageBytes += static_cast<int64_t>(bytes.size());
  if (s_.pageWriteFailed) {
    // The user sees why the call will fail (the disk is full, ...), not a progress that is not stored.
    Status(dlg_.st().g_lastErrorText.get());
  } else {
    end_.ShowProgress(Fmt("ＦＡＸ受信中です。(%s)\r\nページ情報受信中・・・(フェーズＣ)\r\n-- Page %d --\r\n受信サイズ:%lld Byte",
                          Kind(), s_.g_pagesReceived + 1, static_cast<long long>(s_.page.g_pageBytes)),
                      s_.g_pagesReceived + 1, s_.page.g_pageBytes);
  }
}

void CallSteps::PageEnd(int nextStep) {
  auto& st = dlg_.st();
  Trace("FAX 受信終了  成功");
  s_.g_pagesReceived += 1;
  int64_t size = 0;
  // Closes the page's record and yields the end offset in size. A failure here ends the step
  // through Fail; a write failure noted earlier in the page merely sets the exit and lets the
  // exchange go on to the answer at 10018.
  const bool ended = page_.EndPage(s_.frame.pageParams, size);
  if (!ended) {
    FileError("ＦＡＸデータ書き込みエラー4 %s ", "FileWrite4:%s %s");
    st.g_exitRes = 1;
    Fail();
  } else if (s_.pageWriteFailed) {
    // Part of the page is missing from the file: the post-page answer is DCN, so the sender reports the failure.
    Trace("ST10015:ページデータ書き込み失敗 MCFを送信しません->DCN");
    st.g_exitRes = 1;
  }
  s_.page.g_pageBytes = 0;
  if (ended) {
    // Runs before the offsets move on, while g_nextHeaderOffset still marks the start of the page
    // just ended. With next 500 and size 900 the page is checked from 500 to 900; afterwards the
    // page header offset is 500 and the next one 900.
    CheckPage(s_.page.g_nextHeaderOffset, size);
    s_.page.g_prevHeaderOffset = s_.page.g_pageHeaderOffset;
    s_.page.g_pageHeaderOffset = s_.page.g_nextHeaderOffset;
    s_.page.g_nextHeaderOffset = size;
    if (nextStep != 0) Next(nextStep, 100);
  }
}

void CallSteps::CloseFile() {
  // An already closed file is left alone, so a late answer and a guard time-out can both come here
  // without finishing it twice.
  if (!page_.IsOpen()) return;
  if (!page_.Finish()) FileError("ＦＡＸデータ書き込みエラー6 %s ", "FileWrite6:%s %s");
}

void CallSteps::CheckPage(int64_t recordOffset, int64_t end) {
  const int64_t dataOffset = recordOffset + kPageHeaderSize;
  const std::optional<PageLines> lines = AcceptableLines(page_, dataOffset, end - dataOffset, s_.frame.pageParams);
  const int page = static_cast<int>(s_.pageLines.size()) + 1;
  s_.quality.damaged = 0;
  if (lines) {
    Trace("ST10015:ページ%d 有効ライン数:%u", page, lines->good);
    JudgeCopy(page, lines->good, lines->bad, lines->longestBadRun);
  } else {
    // Not judged: kept as if readable, so that the page is never lost for a check that could not run.
    Trace("ST10015:ページ%d 検査不可 %lld Byte", page, static_cast<long long>(end - dataOffset));
  }
  // One entry is added per page checked, holding its acceptable lines. AnyPageLegible takes 0 as
  // an unreadable page, and that is why a page that could not be checked gets 1.
  s_.pageLines.push_back(lines ? lines->good : 1);
}

void CallSteps::ConfirmPages() {
  const auto& f = s_.frame;
  // Called after the "OK" to the page answer, while the post-page flags are still set; step 10014
  // clears mpsSeen on its next tick. A call that breaks off later keeps the pages counted here.
  if (f.mpsSeen || f.eopSeen || f.eomSeen) s_.pagesConfirmed = static_cast<int>(s_.pageLines.size());
  s_.quality = {};  // the next page starts with no copies refused
}

// The exit alone does not mean failure: when the sender gives no DCN, step 10009 sets it to 2 at
// the end of a good call. documentConfirmed is what separates the two.
bool CallSteps::CallFailed() const { return dlg_.st().g_exitRes != 0 && !s_.documentConfirmed; }

// Example with three pages in the list, two of them confirmed, and a failed call: 2 when the CHECK
// FAXERROR setting is in force, otherwise 3. A call that did not fail counts all three.
int CallSteps::PagesThatCount() const {
  if (CallFailed() && config::InUse(config::kCheckFaxerrorValues, dlg_.cfg().checkFaxerror) != 0)
    return s_.pagesConfirmed;
  return static_cast<int>(s_.pageLines.size());
}

bool CallSteps::AnyPageLegible(int pages) const {
  for (int i = 0; i < pages && i < static_cast<int>(s_.pageLines.size()); ++i)
    if (s_.pageLines[static_cast<size_t>(i)] != 0) return true;
  return false;
}

void CallSteps::DeleteUndelivered() {
  const std::string& path = dlg_.st().pageFilePath;
  Trace("Error FAX File Delete %s", path.c_str());
  plat::DeleteFile(path);
}

void CallSteps::NothingDelivered() {
  auto& st = dlg_.st();
  s_.nothingDelivered = 1;
  Trace("受信データ異常 有効なラインのあるページがありません %s", st.pageFilePath.c_str());
  Status("受信データ異常");
  links::SetTrayState(dlg_, 0);
  end_.WriteCommLog(st.pageFilePath, std::string("受信データ異常"));
  DeleteUndelivered();
}

// Pages after the last confirmed one go: the file then holds what a call of only those pages would have left.
void CallSteps::CutBackToConfirmed(int pages) {
  const std::string& path = dlg_.st().pageFilePath;
  const convert::CutBack cut = convert::CutBackPageFile(path, pages);
  if (!cut.error.empty()) {
    // Delivered as it is: a page too many is better than the confirmed ones lost.
    Trace("ページファイル切り詰め失敗 %s %s", path.c_str(), cut.error.c_str());
  } else if (cut.changed) {
    Trace("受信確認済み %d ページまで切り詰め %s (%llu Byte)", cut.pages, path.c_str(),
          static_cast<unsigned long long>(cut.size));
  }
}

// Runs once per call, at 10022, from OnLine or from OnCloseGuard; both leave the step afterwards.
// The file ends up deleted (no data, or no confirmed page where that is required), deleted with a
// notice to the user (no readable page), converted whole, or cut back to its confirmed pages.
// Example of the last: three received, two confirmed, call failed: two pages are kept and logged.
void CallSteps::DeliveryDecision() {
  auto& st = dlg_.st();
  // The file must be closed before it is deleted, shortened or converted through its path.
  if (page_.IsOpen()) page_.CloseOnly();
  // "CHECK FAXERROR" keeps its say over the pages the sender was not told arrived; those it was told about are
  // kept whatever happened after them.
  const bool keepAll =
      !CallFailed() || config::InUse(config::kCheckFaxerrorValues, dlg_.cfg().checkFaxerror) == 0;
  const int pages = PagesThatCount();
  if (s_.page.g_totalPageBytes == 0 || (!keepAll && pages == 0)) {
    DeleteUndelivered();
    return;
  }
  if (!AnyPageLegible(pages)) {
    NothingDelivered();
    return;
  }
  if (keepAll) {
    end_.WriteCommLog(st.pageFilePath, std::string("正常終了"));
    links::StartConversion(dlg_);
  } else {
    CutBackToConfirmed(pages);
    end_.WriteCommLog(st.pageFilePath, std::string("正常終了"), pages);
    // The host hears (90, ...) first, then the name: a name before it would read as that file's failure.
    s_.conversionDue = 1;
  }
}

void CallSteps::StartDueConversion() {
  if (s_.conversionDue == 0) return;
  // Cleared before the start, so that the calls from CallStart, CallEnded and OnForcedReset
  // convert a file once between them.
  s_.conversionDue = 0;
  links::StartConversion(dlg_);
}

// ---------------------------------------------------------------------------------------------------------
// Modem lines

void CallSteps::OnModemLine(const std::string& line) {
  auto& st = dlg_.st();
  if (Contains(line, "ERROR")) Trace("コマンドエラーA %s", line.c_str());
  // A DCN ahead of the closing steps parks the call at 999. OnLine has no case for it, so further
  // lines cannot move the call on. From 10020 on a DCN is expected and the steps judge it
  // themselves.
  if (s_.frame.dcnSeen && (st.callStep < 10020 || EcmStep(st.callStep)) && st.callStep >= 10001) st.callStep = 999;
  if (s_.commandDue && st.callStep >= 10001 && (st.callStep <= 10024 || EcmStep(st.callStep))) {
    // Not the answer to this step: its command has not gone out yet (a repeated frame of the sender, a late
    // result). Judged, it would fail the step or be taken for the answer to come.
    Trace("ST%d:コマンド送信前の受信 判定せず [%s]", st.callStep, line.c_str());
    return;
  }
  // Cleared first, so that a mark found after OnLine can come from this line alone.
  s_.g_failedStep = 0;
  OnLine(line);
  if (s_.g_failedStep != 0) end_.HandleStepFailure(line);
}

// Counts 0, 1 and 2 lead to a new attempt through 10008 after 2.5 s; at 3 the step fails, so four
// mistrainings in a row end the call. A "CONNECT" at 10010 sets the count back to 0.
void CallSteps::Mistraining(const std::string& line) {
  if (s_.trainRetry >= 3) {
    Fail();
    return;
  }
  Status(Fmt("ミストレーニングが発生しました。%d [%s](%s)\nリトライします。\r\nコード:%d", s_.trainRetry + 1, line.c_str(),
             Kind(), 10010));
  s_.trainRetry += 1;
  Trace("ST%d:ミストレーニング %d [%s]", 10008, s_.trainRetry, line.c_str());
  Next(10008, 2500);
}

void CallSteps::OnLine(const std::string& line) {
  auto& st = dlg_.st();
  auto& f = s_.frame;
  // A copy, because Next changes callStep in the middle of a case while the traces below still
  // name the step that was answered.
  const int step = st.callStep;
  auto has = [&](const char* text) { return Contains(line, text); };
  switch (step) {
    case 10001:
      if (has("OK")) {
        Next(10002, 100);
      } else {
        Fail();
      }
      break;
    case 10002:
      // Tested first: the echo contains neither "OK" nor "CONNECT" and would fall through to the
      // failure branch.
      if (IsEcho(s_.lastModemCommand, line)) {
        Trace("エコーコマンド受信:%s", line.c_str());
      } else if (s_.offHookStep == 5 && has("OK")) {
        s_.offHookStep = 6;
        Next(10002, 100);
      } else if (s_.offHookStep == 6 && has("CONNECT")) {
        Next(10003, 100);
        s_.offHookStep = 0;
      } else {
        Trace("オフフック後初期化失敗 %d-%d %s", step, s_.offHookStep, line.c_str());
        Fail();
      }
      break;
    case 10003:
      if (has("CONNECT")) {
        Trace("CSI送信  成功");
        Next(10004, 1);
      } else {
        Fail();
      }
      break;
    case 10004:
      if (has("OK")) {
        Trace("DIS送信  成功");
        Next(10005, 1);
      } else {
        Fail();
      }
      break;
    case 10005:
    case 10006:
      if (has("OK")) {
        dlg_.KillTimer(1003);
        // Reset at 10005 and not at 10006. The count grows when OnFrameGuard finds 10005 silent,
        // and 10007 gives up above 2: the third silent 5 s wait in a row ends the call instead of
        // retraining.
        s_.hdlcRetry = step == 10005 ? 0 : s_.hdlcRetry;
        Trace("ST%03d:HDLC　正常[%02X]", 10006, f.lastFcf);
        if (f.hdlcFinal) {
          // The sender starts its training 75 ms after the DCS: the modem must be listening by then.
          f.hdlcFinal = 0;
          st.callStep = 10010;
          OnStepTick();
        } else {
          Next(10006, step == 10005 ? 1 : 100);
        }
      } else if (has("CONNECT")) {
        // At 10005 the guard keeps running until the frame is complete and "OK" arrives. At 10006
        // it was armed by a frame retry, which is answered as soon as the repeated frame begins.
        if (step == 10005) {
          Trace("ST%03d:HDLC 解析 [%s]", step, line.c_str());
        } else {
          dlg_.KillTimer(1003);
          Trace("ST%d:HDLC 解析 [%s]", step, line.c_str());
        }
      } else if (RetryFrameReceive(line)) {
      } else {
        Trace("HDLC[%d] Return Wait... %s", step, line.c_str());
        Fail();
      }
      break;
    case 10007:
      if (has("OK")) {
        Trace("ST%d:CAN送信  成功", step);
        // A call that already chose its end (time-out at 10008, user's cancel) ends through DCN and hang-up
        // instead of retraining again.
        if (s_.hdlcRetry > 2 || st.g_exitRes != 0) {
          Fail();
        } else {
          Next(10008, 100);
        }
      } else {
        Fail();
      }
      break;
    case 10008:
      dlg_.KillTimer(1003);
      if (has("CONNECT")) {
        Trace("ST10008:AT+FTH=3(Retry)送信成功->10003");
        Next(10003, 100);
      } else {
        Fail();
      }
      break;
    case 10009:
      dlg_.KillTimer(1003);
      if (has("OK")) {
        Trace("ST10009:DCN送信成功->10021");
      } else {
        Trace("ST10009:DCN送信失敗->10021");
      }
      // Set whether or not the DCN went out; with 2 step 10021 hangs up and does not come back
      // here for another DCN.
      st.g_exitRes = 2;
      Next(10021, 100);
      break;
    case 10010:
      if (has("CONNECT")) {
        Trace("ST10010:ＦＡＸトレーニング開始->10011");
        s_.trainRetry = 0;
        Next(10011, 10);
      } else {
        Mistraining(line);
      }
      break;
    case 10011:
      if (has("NO CARRIER")) {
        Trace("ST10011:ＦＡＸトレーニング終了->10012");
        s_.trainRetry = 0;
        Next(10012, 10);
      } else {
        Trace("TRAIN[%d] Return Wait... %s", step, line.c_str());
        Fail();
      }
      break;
    case 10012:
      if (has("CONNECT")) {
        Trace("ST10012:AT+FTH=3送信成功->10013");
        Next(10013, 10);
      } else {
        Trace("AT+FTH=3[%d] Return Wait... %s", step, line.c_str());
        Fail();
      }
      break;
    case 10013:
      if (has("OK") && s_.fttSent) {
        // The sender falls back to a slower rate and repeats its DCS and training.
        s_.fttSent = 0;
        Trace("ST10013:FTT送信成功->10005");
        Next(10005, 1);
      } else if (has("OK")) {
        Trace("ST10013:CFR送信成功->10014");
        st.callStep = 10014;
        s_.page.g_pageBytes = 0;
        s_.page.g_totalPageBytes = 0;
        links::ResetPageBuffers(dlg_);
        // The file failure is reported as one of step 10013: the step is put back and g_failedStep
        // set by hand. StartPageRecord has set the exit to 1, so FailureFor chooses the file text
        // and not the CFR one.
        if (!StartPageRecord()) {
          st.callStep = 10013;
          s_.g_failedStep = 10013;
          break;
        }
        if (st.g_exitRes == 0) {
          // Must run before the next line, which reads ecm.active to choose between the error
          // correction steps and plain page reception.
          EcmCallStart();
          Next(s_.ecm.active ? 10031 : 10014, 30);
        }
      } else {
        Fail();
      }
      break;
    case 10014:
      if (has("CONNECT")) {
        Trace("ST10014:ＦＡＸ通信開始 %s で接続->10015", RateFor(f.dcsRate).label);
        Next(10015, 200);
      } else {
        // The tick armed page reception before it sent the command. Without a "CONNECT" no page
        // data follows, so that mode has to be left before the failure steps talk to the modem.
        links::LeaveReceiveMode(dlg_);
        Trace("AT+FRM=146[%d] Return Wait... %s", step, line.c_str());
        Fail();
      }
      break;
    case 10015:
      // Other lines are ignored here: the end of the carrier is what ends a page.
      if (has("NO CARRIER")) PageEnd();
      break;
    case 10016:
      if (has("OK")) {
        if (f.mpsSeen) {
          Trace("ST10016:MPS 次ページが存在する->10018");
        } else if (f.eopSeen) {
          Trace("ST10016:EOP 次ページは無い->10018");
        } else {
          Trace("ST10016:その他[%2X]->10018", f.lastFcf);
        }
        dlg_.KillTimer(1003);
        Next(10017, 100);
      } else if (has("CONNECT")) {
        dlg_.KillTimer(1003);
        Trace("ST%d  AT+FRH=3送信  HDLC 解析 [%s]", step, line.c_str());
      } else if (RetryFrameReceive(line)) {
      } else if (st.g_exitRes == 0) {
        Fail();
      } else {
        Next(10019, 100);
      }
      break;
    case 10017:
      if (has("CONNECT")) {
        Trace("ST10017:AT+FTH=3 送信成功");
        Next(10018, 10);
      } else {
        Fail();
      }
      break;
    case 10018:
      if (has("OK")) {
        // The order of these tests matters. A refused page has to be caught before the branches
        // that call ConfirmPages, and a failed call before the flags of the last post-page frame
        // are read, since those may still announce another page.
        if (s_.quality.rtnSent) {
          PageRefused();
        } else if (st.g_exitRes != 0) {
          Trace("ST10018:DCN送信成功->10021");
          Next(10021, 30);
        } else if (f.mpsSeen) {
          Trace("ST10018:MCF送信->10014");
          ConfirmPages();
          Next(10014, 30);
        } else {
          Trace("ST10018:MCF送信->10020");
          ConfirmPages();
          // Set once the MCF for the last page has gone out: the sender now holds the document as
          // delivered. Later failures are traced but no longer change the result given to the
          // host.
          if (f.eopSeen || f.eomSeen) s_.documentConfirmed = 1;
          Next(10020, 30);
        }
      } else {
        Fail();
      }
      break;
    case 10019:
      if (has("CONNECT")) {
        Trace("AT+FTH=3送信  成功");
        Next(f.eomSeen ? 10010 : 10020, 10);
      } else {
        Fail();
      }
      break;
    case 10020:
      if (has("OK")) {
        dlg_.KillTimer(1003);
        // If the sender has already said DCN the line can be closed at once; otherwise step 10009
        // sends one from this side.
        if (f.dcnSeen) {
          Trace("ST10020:AT+FRH=3送信成功");
          Next(10021, 100);
        } else {
          Next(10009, 100);
        }
      } else if (has("CONNECT")) {
        dlg_.KillTimer(1003);
        Trace("ST%d  AT+FRH=3送信  HDLC 解析 [%s]", step, line.c_str());
      } else if (RetryFrameReceive(line)) {
      } else {
        Fail();
      }
      break;
    case 10021:
      dlg_.KillTimer(10011);
      // Done whatever the answer was, so that the file is finished before step 10022 decides on
      // it.
      CloseFile();
      if (has("OK")) {
        Trace("ST%d:AT送信  成功", step);
        Next(10022, 100);
      } else {
        Fail();
      }
      break;
    case 10022:
      dlg_.KillTimer(10011);
      DeliveryDecision();
      if (has("OK")) {
        Trace("AT送信  成功");
        Next(10023, 100);
      } else {
        Fail();
      }
      break;
    case 10023:
      CallEnded(&line);
      break;
    case 10024:
      // An answer to ATH0 ends the chain of repeats in OnLineRelease; left running, timer 139
      // would later force a modem reset.
      for (uint32_t id = 133; id <= 139; ++id) dlg_.KillTimer(id);
      if (has("OK")) {
        Trace("回線切断：モデム：回線オンフック成功");
      } else {
        Trace("回線切断：モデム：回線オンフック失敗[%s] %d", line.c_str(), step);
      }
      st.callStep = 0;
      break;
    default:
      if (EcmStep(step)) EcmLine(step, line);
      break;  // 0, 1 and the abort marker 999 drop the line
  }
}

// ---------------------------------------------------------------------------------------------------------
// Call end, guards and line release

void CallSteps::CallEnded(const std::string* line) {
  // line is null when the modem did not answer: the state is cleared all the same, but the box
  // command and the forced reset are skipped and OnCloseGuard starts a modem test instead. The
  // host result has to come first, since it depends on the exit, the direction and the flags
  // cleared below.
  auto& st = dlg_.st();
  StopTick();
  dlg_.KillTimer(10011);
  if (page_.IsOpen()) page_.CloseOnly();
  if (CallFailed() || s_.nothingDelivered) {
    end_.HostResult(90, 10010);
  } else {
    end_.HostResult(11, 10);
  }
  StartDueConversion();
  s_.documentConfirmed = 0;
  s_.nothingDelivered = 0;
  st.modemState = 0;
  st.callStep = 0;
  st.g_exitRes = 0;
  s_.frame.dcnSeen = 0;
  dlg_.KillTimer(9999);
  BlinkMessage(0);
  st.g_callDirection = -1;
  st.g_lineInUse = 0;
  st.g_cancelRequested = 0;
  links::LeaveReceiveMode(dlg_);
  if (line == nullptr) return;
  if (Contains(*line, "OK")) Trace("AT-3送信  成功");
  if (s_.cancelFailed) {
    s_.cancelFailed = 0;
    // Starts the count of OnForcedReset at 30, so it acts at 35, the next multiple of 5: about
    // half a second at 100 ms a tick.
    st.disconnectTicks = 30;
    dlg_.SetTimer(9998, 100);
  } else {
    links::SendBoxCommand(dlg_, 6, 0);
  }
}

void CallSteps::OnFrameGuard() {
  auto& st = dlg_.st();
  Trace("コマンドタイムアウト Step:%d Retry:%d", st.callStep, s_.hdlcRetry);
  dlg_.KillTimer(1003);
  switch (st.callStep) {
    // Silence after the DIS: a CAN is sent and, unless this was the third time, the exchange
    // begins again through 10008.
    case 10005:
      s_.hdlcRetry += 1;
      Next(10007, 100);
      Trace("Next Step:%d", st.callStep);
      break;
    case 10008:
      s_.hdlcRetry = 0;
      // A retraining command that gets no answer is not tried again: with the exit set, 10007 goes
      // on to the closing steps after its CAN.
      st.g_exitRes = 2;
      Next(10007, 100);
      Trace("Next Step:%d", st.callStep);
      break;
    case 10009:
      s_.hdlcRetry = 0;
      st.g_exitRes = 2;
      Next(10021, 100);
      Trace("ST10009:DCN送信タイムアウト->10021");
      break;
    case 10006:
    case 10016:
    case 10020:
    case 10033:
      // The repeated frame never came: the step ends as the last "ERROR" would have ended it.
      if (s_.frameRetryStep == st.callStep && s_.frameRetries > 0) {
        // With the count at its limit RetryFrameReceive turns the saved line down, so the step
        // fails; otherwise the replay would start another 5 s wait.
        s_.frameRetries = kFrameRetries;
        OnModemLine(s_.frameErrorLine);
      }
      break;
    default:
      break;
  }
}

// Optional check (off by default: the training then always passes). The training check signal is zeros for
// 1.5 s. Rule 1: it fails when more than one byte in sixteen of what the modem delivered is not 0x00. Rule 2: it
// fails when its longest run of 0x00 bytes is under 60 % of it: measured on noisy lines, errors spread over the
// whole signal foretell a damaged page at that rate, while a few wrong bytes where the carrier starts or ends do
// not. Either fails when nothing arrived. After three FTTs in one call the training passes whatever its counts, so
// a call still ends.
bool CallSteps::TrainingFailed() {
  // Error correction repeats damaged frames but cannot lower a rate at which every frame is damaged: a call that
  // takes it has its training checked (rule 1) unless another rule is set.
  const bool ecm = dlg_.cfg().faxEcm == 1 && s_.frame.dcsEcm != 0;
  int64_t check = config::InUse(config::kTrainingCheckValues, dlg_.cfg().trainingCheck);
  if (check == 0 && ecm) check = 1;
  if ((check != 1 && check != 2) || s_.fttCount >= kMaxFtt) return false;
  const serial::TrainingCounts c = links::TrainingCounts(dlg_);
  const int total = c.zeros + c.ones + c.other;
  if (check == 2) {
    // Integer form of the 60 % rule: of 3000 bytes, a run of 1800 gives 9000 against 9000 and
    // passes, while 1799 fails.
    const bool failed = total == 0 || c.longestZeroRun * 5 < total * 3;
    if (failed) Trace("ST10013:トレーニング不良 0x00連続:%d/%d -> FTT", c.longestZeroRun, total);
    return failed;
  }
  // Integer form of one in sixteen: of 1600 bytes, 100 wrong ones pass and 101 fail.
  const bool failed = total == 0 || (c.ones + c.other) * 16 > total;
  if (failed) Trace("ST10013:トレーニング不良 0x00:%d, 0xff:%d, Other:%d -> FTT", c.zeros, c.ones, c.other);
  return failed;
}

// True means the line was dealt with and the step goes on waiting; the callers leave that branch
// empty on purpose. False means it was no "ERROR" or the retries are used up, and the caller
// judges the line itself. The 5 s timer covers a repeat that does not come.
bool CallSteps::RetryFrameReceive(const std::string& line) {
  const int step = dlg_.st().callStep;
  if (!Contains(line, "ERROR")) return false;
  if (s_.frameRetryStep != step) {
    s_.frameRetryStep = step;
    s_.frameRetries = 0;
  }
  if (s_.frameRetries >= kFrameRetries) return false;
  // A frame with a bad check sequence: the sender repeats an unanswered command after T4, so listen again.
  s_.frameRetries += 1;
  s_.frameErrorLine = line;
  s_.frame.hdlcFinal = 0;
  Trace("ST%d:HDLC受信エラー 再受信 %d/%d [%s]", step, s_.frameRetries, kFrameRetries, line.c_str());
  Send("AT+FRH=3\r\n");
  dlg_.SetTimer(1003, 5000);
  return true;
}

// Has to run before OnWatchdog changes the step or flushes the page data, since the text is worked
// out from both.
void CallSteps::TraceWatchdogReason() {
  const int step = dlg_.st().callStep;
  std::string command = s_.g_lastPortCommand[1];
  while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) command.pop_back();
  const char* awaited = links::PageDataActive(dlg_)               ? "ページデータの続き"
                        : step == 10010 || step == 10014          ? "CONNECT"
                        : step == 10011 || step == 10015          ? "NO CARRIER"
                                                                  : "応答";
  Trace("ST%d:処理タイムアウトの理由 [%s] の後 %s が %d 秒間ありません", step, command.c_str(), awaited, kWatchdogTicks);
}

void CallSteps::OnWatchdog() {
  auto& st = dlg_.st();
  // At one tick a second, the 16th in a row without progress ends the call. The timer is stopped
  // then, so the closing steps that follow are not cut short by a second time-out.
  s_.g_processTicks += 1;
  if (s_.g_processTicks < kWatchdogTicks) return;
  dlg_.KillTimer(9999);
  s_.g_processTicks = 0;
  Trace("処理タイムアウト 9999");
  TraceWatchdogReason();
  const std::string timeout =
      Fmt("通信異常が発生しました。通信タイムアウト(%s)\nＦＡＸ受信を終了します。\r\nコード:%d", Kind(), st.callStep);
  if (s_.documentConfirmed) {
    end_.TraceClosingFailure(st.callStep, timeout);
  } else {
    Status(timeout);
    end_.WriteCommLog(st.pageFilePath, std::nullopt);
  }
  // In the middle of a page the buffered data is flushed and the sender gets a DCN. Otherwise the
  // call goes to 10021, and timer 9998 starts counting towards the forced reset in case the modem
  // stays silent.
  if (links::PageDataActive(dlg_)) {
    links::FlushPageData(dlg_);
    st.callStep = 10009;
    Status(Fmt("通信異常が発生しました。情報受信失敗(%s)\nＦＡＸ受信を終了します。\r\nコード:%d", Kind(), 10009));
  } else {
    st.callStep = 10021;
    st.disconnectTicks = 0;
    dlg_.SetTimer(9998, 1000);
  }
  // A non-zero exit marks the call as failed unless its document was confirmed. Since it is not 2,
  // step 10021 goes to 10009 for a DCN if no final frame is noted.
  st.g_exitRes = 990;
  Next(st.callStep, 100);
}

void CallSteps::OnForcedReset() {
  auto& st = dlg_.st();
  st.disconnectTicks = static_cast<int16_t>(st.disconnectTicks + 1);
  const int ticks = st.disconnectTicks;
  if (ticks % 5 == 0) Trace("Timer9998:回線切断タイマー %d", ticks);
  // Acts at the first multiple of 5 that is 15 or more: starting from 0 that is tick 15, starting
  // from 30 it is tick 35.
  if (ticks % 5 != 0 || ticks < 15) return;
  dlg_.KillTimer(9998);
  Trace("？？？ＦＡＸモデム応答無し[%d]？？？　強制リセット", ticks);
  st.disconnectTicks = 0;
  StopTick();
  if (page_.IsOpen()) page_.CloseOnly();
  // CallEnded sets the exit to 0 after it has reported, so a reset that follows a finished call
  // does not give the host a second result.
  if (st.g_exitRes != 0) {
    const bool failed = CallFailed() || s_.nothingDelivered;
    end_.HostResult(failed ? 90 : 11, failed ? 10010 : 10);
  } else {
    Trace("Timer:9998 g_exitRes=0");
  }
  StartDueConversion();
  s_.documentConfirmed = 0;
  s_.nothingDelivered = 0;
  st.modemState = 0;
  st.callStep = 0;
  st.g_exitRes = 0;
  links::LeaveReceiveMode(dlg_);
  dlg_.KillTimer(9999);
  BlinkMessage(0);
  st.g_callDirection = -1;
  st.g_lineInUse = 0;
  st.g_cancelRequested = 0;
  Trace("回線強制切断");
  st.forcedReset = 1;
  st.forcedResetNotify = 1;
  // Comes last, when the call state is back to idle and both forced reset flags are set.
  links::StatusCheck(dlg_);
}

void CallSteps::OnCloseGuard() {
  auto& st = dlg_.st();
  dlg_.KillTimer(10011);
  // Repeats for a silent modem what OnLine does on an answer: close the file, decide on delivery,
  // end the call. Without it a dead modem would hold back the file and the host's result.
  switch (st.callStep) {
    case 10021:
      CloseFile();
      Trace("ST%d:AT送信  タイムアウト", st.callStep);
      Next(10022, 100);
      break;
    case 10022:
      DeliveryDecision();
      Trace("AT送信  タイムアウト");
      Next(10023, 100);
      break;
    case 10023:
      CallEnded(nullptr);
      Trace("AT送信  タイムアウト:終了");
      init_.StartModemTest();
      break;
    default:
      break;
  }
}

void CallSteps::OnLineRelease(uint32_t id) {
  auto& st = dlg_.st();
  dlg_.KillTimer(id);
  // A chain of repeats: ATH0 is sent and the next timer armed for 1.5 s later. Started at 132,
  // seven attempts go out up to 138, and 139 then finds the modem silent after about 10.5 s. Step
  // 10024 lets OnLine recognise the answer and stop the chain.
  if (id >= 132 && id <= 138) {
    Trace("回線切断[%u]：外線切り替え成功 -> モデム切断(ATH0)", id);
    dlg_.SetTimer(id + 1, 1500);
    st.callStep = 10024;
    Send("ATH0\r\n");
  } else if (id == 139) {
    Trace("回線切断[139]：モデム：回線オンフック失敗 -> モデムリセット");
    st.callStep = 0;
    // The same short count as in CallEnded: the forced reset follows about half a second later.
    st.disconnectTicks = 30;
    dlg_.SetTimer(9998, 100);
  } else if (id == 130) {
    // One attempt without a step of its own: if timer 131 is still running 2 s later, it sets the
    // step back to 0.
    Trace("回線切断：アダプタ外線切り替え(外線→待機)失敗  モデムオンフック実行");
    Send("ATH0\r\n");
    dlg_.SetTimer(131, 2000);
  } else if (id == 131) {
    Trace("回線切断：モデムオンフック失敗 モデムステータスリセット %d -> 0", st.callStep);
    st.callStep = 0;
  }
}

void CallSteps::OnCancelCommand() {
  auto& st = dlg_.st();
  // Without a call there is nothing to interrupt, and with g_hostMode at 1 the question is not
  // put. A "yes" just sets the request; OnStepTick carries it out at its next tick.
  if (st.g_callDirection < 0 || st.g_hostMode == 1) return;
  const int answer =
      plat::Ui().MessageBox(dlg_.hwnd(), "通信を中断しますか？", "Orvane", plat::MB_YESNO | plat::MB_ICONQUESTION);
  // The question may have outlived the call: a request for a call that has ended would hit the next one.
  if (answer == plat::IDYES && st.g_callDirection >= 0) st.g_cancelRequested = 1;
}

}  // namespace fax
