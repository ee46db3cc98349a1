/*
 * Builds the control frames sent to the other station and takes apart those it sends. Outgoing,
 * SendHdlcFrame checks the configured DIS values, has BuildHdlcFrame assemble the bytes and hands
 * them to the modem channel. Incoming, AnalyseHdlcFrame copies an accepted frame into the shared
 * frame state, notes its command and calls DecodeDcs for a DCS, which works on that copy and its
 * length. RateFor turns a DCS rate code into modem commands, and RemoteIdText reads the
 * identification that a TSI left in the state.
 */
#include "fax/hdlc.h"

#include <algorithm>
#include <cstdio>

#include "config/setting_values.h"
#include "core/main_dialog.h"
#include "fax/fax_state.h"
#include "fax/modem_channel.h"
#include "log/trace.h"
#include "platform/codec.h"

namespace fax {

namespace {

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kEtx = 0x03;

// T.30 bit n of the FIF (octets from byte 3 of the frame), as 0 or 1.
int Bit(const std::array<uint8_t, 128>& frame, int n) {
  const int octet = (n - 1) / 8 + 1;
  const int index = 2 + octet;
  if (index >= static_cast<int>(frame.size())) return 0;
  return (frame[index] >> ((n - 1) % 8)) & 1;
}

const char* OnOff(int bit) { return bit ? "ON" : "OFF"; }

// Text of the bytes up to the first zero byte (the way the frame is traced and shown).
std::string UpToNul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

// The code is bits 11-14 of the DCS, bit 11 lowest. For codes 8 to 11 the page command is one
// number above the training command; otherwise both are equal. A code with no case of its own,
// such as 5, is treated like code 1.
RateCommands RateFor(int dcsRate) {
  switch (dcsRate) {
    case 0: return {"AT+FRM=24\r\n", "AT+FRM=24\r\n", "2400bps[V27]"};
    case 2: return {"AT+FRM=48\r\n", "AT+FRM=48\r\n", "4800bps[V27]"};
    case 3: return {"AT+FRM=72\r\n", "AT+FRM=72\r\n", "7200bps[V29]"};
    case 1: return {"AT+FRM=96\r\n", "AT+FRM=96\r\n", "9600bps[V29]"};
    case 4: return {"AT+FRM=145\r\n", "AT+FRM=145\r\n", "14400bps[L]"};
    case 8: return {"AT+FRM=145\r\n", "AT+FRM=146\r\n", "14400bps[S]"};
    case 6: return {"AT+FRM=121\r\n", "AT+FRM=121\r\n", "12000bps[L]"};
    case 10: return {"AT+FRM=121\r\n", "AT+FRM=122\r\n", "12000bps[L]"};
    case 9: return {"AT+FRM=97\r\n", "AT+FRM=98\r\n", "9600bps[L]"};
    case 11: return {"AT+FRM=73\r\n", "AT+FRM=74\r\n", "7200bps[L]"};
    default: return {"AT+FRM=96\r\n", "AT+FRM=96\r\n", "9600bps[V29]"};
  }
}

DisOctets CheckedDisOctets(int faxBaud, int faxPapersize) {
  // The casts keep the low byte only, so the checks below are given the original int: 366 would
  // narrow to 0x6E and look like the default. Two bad values give replaced = 3.
  DisOctets d{static_cast<uint8_t>(faxBaud), static_cast<uint8_t>(faxPapersize), 0};
  // A hand-edited value could offer coding we cannot clean (MR) or withdraw "can receive".
  if (!config::kFaxBaudValues.Allows(faxBaud)) {
    d.baud = kDefaultFaxBaud;
    d.replaced |= 1;
  }
  if (!config::kFaxPapersizeValues.Allows(faxPapersize)) {
    d.paper = kDefaultFaxPapersize;
    d.replaced |= 2;
  }
  return d;
}

uint8_t WithScanlineTime(uint8_t disPaper, int ms) {
  // Any time other than 0 becomes 10 ms. The default 0xAA is masked to 0x8A, then becomes 0xAA
  // again for 10 ms or 0xFA for 0 ms.
  const uint8_t bits = ms == 0 ? 0x70 : 0x20;
  return static_cast<uint8_t>((disPaper & ~0x70) | bits);
}

std::string CsiIdentification(const std::string& faxCsiCp932) {
  // The field starts as zeros, which fall below 0x20, so a short value is padded with spaces:
  // "0312" gives 16 spaces followed by "2130".
  std::array<uint8_t, 30> field{};
  std::copy_n(faxCsiCp932.begin(), std::min<size_t>(faxCsiCp932.size(), field.size()), field.begin());
  std::string id;
  for (int i = 19; i >= 0; --i) {
    const uint8_t c = field[i];
    id.push_back(c >= 0x20 && c <= 0x7F ? static_cast<char>(c) : ' ');
  }
  return id;
}

std::string BuildHdlcFrame(int kind, const std::string& faxCsi, uint8_t faxBaud, uint8_t faxPapersize, bool ecm,
                           const std::array<uint8_t, 32>* pprMap) {
  // A body starts with the address 0xFF, the control byte and the FCF. Control 0x03 says that
  // another frame follows, as after the CSI; 0x13 marks the last one. An unknown kind returns an
  // empty string, and SendHdlcFrame then sends nothing.
  std::string body;
  switch (kind) {
    case kCsi:
      body = std::string("\xFF\x03\x40", 3) + CsiIdentification(plat::Utf8ToCp932(faxCsi));
      break;
    case kDis: {
      // Octet 4 bit 27: error correction, with 256-octet frames (bit 28 clear).
      const uint8_t octet4 = ecm ? 0x84 : 0x80;
      // From the third octet on, the top bit announces another octet, so faxPapersize needs 0x80
      // set for octet 4 with its ECM bit to be read. The closing 0x00 ends the chain.
      const uint8_t dis[] = {0xFF, 0x13, 0x80, 0x00, faxBaud, faxPapersize, octet4, 0x80, 0x8D, 0x80, 0x00};
      body.assign(reinterpret_cast<const char*>(dis), sizeof dis);
      break;
    }
    case kCan:
      return std::string(1, '\x18');
    case kCfr:
      body = std::string("\xFF\x13\x84", 3);
      break;
    case kMcf:
      body = std::string("\xFF\x13\x8C", 3);
      break;
    case kFtt:
      body = std::string("\xFF\x13\x44", 3);
      break;
    case kDcn:
      body = std::string("\xFF\x13\xFB", 3);
      break;
    case kPpr:
      body = std::string("\xFF\x13\xBC", 3);
      if (pprMap) body.append(reinterpret_cast<const char*>(pprMap->data()), pprMap->size());
      break;
    case kCtr:
      body = std::string("\xFF\x13\xC4", 3);
      break;
    case kErr:
      body = std::string("\xFF\x13\x1C", 3);
      break;
    case kRtn:
      body = std::string("\xFF\x13\x4C", 3);
      break;
    default:
      return {};
  }
  // A data byte 0x10 goes to a T.31 modem doubled; a single one would start a control pair.
  std::string out;
  for (char c : body) {
    out.push_back(c);
    if (static_cast<uint8_t>(c) == kDle) out.push_back(c);
  }
  // Added after the doubling, since this DLE has to stay single to end the frame: a PPR map byte
  // 0x10 leaves as 10 10, the end as 10 03.
  out.push_back(static_cast<char>(kDle));
  out.push_back(static_cast<char>(kEtx));
  return out;
}

void Hdlc::SendHdlcFrame(int kind) {
  const auto& cfg = dlg_.cfg();
  if (kind == kCsi) Trace("FAX CSI:%s", cfg.faxCsi.c_str());
  const DisOctets dis = CheckedDisOctets(cfg.faxBaud, cfg.faxPapersize);
  if (kind == kDis && (dis.replaced & 1)) Trace("[DIS] FAX BAUD %d は使用できない値です 既定値 %d で送信", cfg.faxBaud, dis.baud);
  if (kind == kDis && (dis.replaced & 2)) {
    Trace("[DIS] FAX PAPERSIZE %d は使用できない値です 既定値 %d で送信", cfg.faxPapersize, dis.paper);
  }
  const std::string bytes =
      BuildHdlcFrame(kind, cfg.faxCsi, dis.baud,
                     WithScanlineTime(dis.paper, static_cast<int>(config::InUse(config::kFaxScanlineTimeValues,
                                                                                cfg.faxScanlineTime))),
                     cfg.faxEcm == 1, &s_.ecm.pprMap);
  if (bytes.empty()) return;
  // Only the shown text stops at a zero byte; the modem gets all bytes. The first FIF octet of a
  // DIS is 0x00, so it shows as FF 13 80 alone.
  const std::string shown = UpToNul(bytes);
  Trace("FAX Write[%d]:%s", kind + 1, shown.c_str());
  dlg_.SetControlText(1005, shown);
  channel_.WriteModem(bytes);
}

std::string Hdlc::RemoteIdText() const {
  std::string id;
  // The identification arrives last character first, so reading from byte 22 down to 3 restores
  // its order. A zero ends the text, so it is empty when byte 22 was never filled.
  for (int i = 22; i >= 3; --i) {
    const char c = static_cast<char>(s_.frame.remoteIdFrame[i]);
    if (c == '\0') break;
    id.push_back(c);
  }
  return id;
}

void Hdlc::AnalyseHdlcFrame(const std::string& frame) {
  FrameState& f = s_.frame;
  // Reads past the end give 0, so an empty or one-byte frame fails the test below. A refused frame
  // leaves the frame state as it was.
  auto at = [&](size_t i) -> uint8_t { return i < frame.size() ? static_cast<uint8_t>(frame[i]) : 0; };

  // 1. Acceptance (reading only within the delivered frame).
  if (at(0) != 0xFF || (at(1) != 0x03 && at(1) != 0x13)) {
    Trace("HDLC Other [%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X]", at(0), at(1), at(2), at(3), at(4),
          at(5), at(6), at(7), at(8), at(9));
    return;
  }

  // 2. Copy and scan. The framer ends a frame only at a DLE ETX whose DLE is not itself escaped and has removed
  // the doubling, so the frame ends at its last byte; a 0x10 0x03 inside the data does not end it.
  f.hdlcFrame.fill(0);
  const bool closed = frame.size() >= 2 && static_cast<uint8_t>(frame[frame.size() - 2]) == kDle &&
                      static_cast<uint8_t>(frame[frame.size() - 1]) == kEtx;
  size_t copyCount = std::min(frame.size(), f.hdlcFrame.size());
  if (closed && frame.size() <= f.hdlcFrame.size()) {
    copyCount = frame.size();
    // This is the index of the ETX. An MCF of three bytes, two FCS bytes and DLE ETX has size 7
    // and length 6; DecodeDcs counts back from here to find the FIF.
    f.hdlcLength = static_cast<int>(frame.size()) - 1;
  }
  std::string text = "HDLC";
  for (size_t i = 0; i < copyCount; ++i) {
    f.hdlcFrame[i] = static_cast<uint8_t>(frame[i]);
    char hex[8];
    std::snprintf(hex, sizeof hex, ",%02X", f.hdlcFrame[i]);
    text += hex;
  }
  Trace("HDLC[%d]スキャン中・・・(%s)", f.hdlcLength, text.c_str());

  // 3. Dispatch.
  const uint8_t fcf = f.hdlcFrame[2];
  // The lowest bit is the T.30 X bit, which depends on the sending station, so it is masked out: a
  // DCN of 0xFB and one of 0xFA take the same case.
  f.lastFcf = fcf & 0xFE;
  switch (f.lastFcf) {
    case 0x42:
      Trace("TSI [0x42]");
      f.receivedFrames |= 0x10;
      f.remoteIdFrame.fill(0);
      // A longer frame is not copied, which leaves the identification zero and RemoteIdText empty.
      if (f.hdlcLength < 64) std::copy_n(f.hdlcFrame.begin(), std::max(f.hdlcLength, 0), f.remoteIdFrame.begin());
      // The identification is the sender's text and goes into the log as it is: nothing but printable ASCII.
      for (int i = 3; i <= 22; ++i) {
        uint8_t& c = f.remoteIdFrame[i];
        if (c != 0 && (c < 0x20 || c > 0x7E)) c = '?';
      }
      break;
    case 0x82:
      Trace("DCS [0x82]");
      DecodeDcs();
      break;
    case 0x84: Trace("CFR [0x84]"); break;
    case 0x44: Trace("FTT [0x44]"); break;
    case 0x4E:
      Trace("MPS [0x4e]");
      f.receivedFrames |= 0x02;
      f.mpsSeen = 1;
      break;
    case 0x2E:
      Trace("EOP [0x2e]");
      f.eopSeen = 1;
      break;
    case 0x8E:
      Trace("EOM [0x8e]");
      f.receivedFrames |= 0x08;
      f.eomSeen = 1;
      break;
    case 0x8C: Trace("MCF [0x8c]"); break;
    case 0xBC: Trace("PPR [0xbc]"); break;
    case 0xBE: Trace("PPS [0xbe]"); break;
    case 0x12: Trace("CTC [0x12]"); break;
    case 0xCE: Trace("EOR [0xce]"); break;
    case 0xEC: Trace("PRN [0xec]"); break;
    case 0xFA:
      Trace("DCN [0xfa]");
      f.receivedFrames |= 0x04;
      f.dcnSeen = 1;
      break;
    case 0x1E: case 0x22: case 0x3E: case 0x5E: case 0x6E: case 0x9E: case 0xA2: case 0xC2:
      Trace("    未対応HDLCコマンド:%02X", f.lastFcf);
      break;
    default:
      Trace("Other [%02X]", fcf);
      break;
  }

  // 5. Final frame.
  f.hdlcFinal = 0;
  if (f.hdlcFrame[1] == 0x13) {
    Trace("HDLCスキャン完了");
    f.hdlcFinal = 1;
  }
}

void Hdlc::DecodeDcs() {
  FrameState& f = s_.frame;
  auto F = [&](int k) -> uint8_t { return f.hdlcFrame[2 + k]; };
  // The FIF octets the frame carries: those before the DLE ETX (the modem delivers the FCS there too) that the
  // extension bits reach (each octet from the third on says whether another follows). A bit beyond them is 0;
  // reading on would take the FCS for options.
  const int bytesBeforeDle = std::clamp(f.hdlcLength - 4, 0, static_cast<int>(f.hdlcFrame.size()) - 3);
  // A DCS with FIF 00 46 A8 00 has 11 bytes and length 10, so six bytes stand before the DLE. The
  // count starts at 3, goes to 4 because A8 has its top bit set, and stops at the 00, which leaves
  // out the two FCS bytes.
  int octets = std::min(bytesBeforeDle, 3);
  while (octets >= 3 && octets < bytesBeforeDle && (F(octets) & 0x80)) ++octets;
  std::array<uint8_t, 128> fr{};
  std::copy_n(f.hdlcFrame.begin(), 3 + octets, fr.begin());
  f.receivedFrames |= 0x01;
  f.dcsRate = (F(2) >> 2) & 0x0F;
  const uint8_t f6 = f.hdlcLength - 3 < 8 || octets < 6 ? 0 : F(6);
  // Packs bits 17-18 (width) into bits 0-1, bit 15 (line density) into bit 2 and bits 41-43 (finer
  // resolutions) into bits 4-6. Octets 46 and A8 give 4; with bit 41 set as well it would be 0x14.
  f.pageParams = (F(3) & 0x03) | ((F(2) >> 4) & 0x04) | ((f6 & 0x07) << 4);
  f.dcsEcm = octets >= 4 && (F(4) & 0x04) ? 1 : 0;
  // The order decides, as a later match overwrites an earlier one: bit 16 beats 27, which beats
  // 31, which beats 42. A DCS with both 27 and 31 set ends with 3.
  if (Bit(fr, 42)) f.dcsWarning = 1;
  if (Bit(fr, 31)) f.dcsWarning = 0;
  if (Bit(fr, 27)) f.dcsWarning = 3;
  if (Bit(fr, 16)) f.dcsWarning = 4;
  Trace("*#*#*#WriteFile <DCS> DSC_error=%d", f.dcsWarning);

  // Printed lowest bit first, so rate 1 reads 1000 and rate 8 reads 0001.
  Trace("  11-14 データ速度    %d%d%d%d", Bit(fr, 11), Bit(fr, 12), Bit(fr, 13), Bit(fr, 14));
  Trace("  15    副走査線密度  %s", Bit(fr, 15) ? "7.7本" : "3．85本");
  Trace("  16    二次元符号化  %s", Bit(fr, 16) ? "MR" : "MH");
  Trace("  17,18 記録紙幅      %d%d", Bit(fr, 17), Bit(fr, 18));
  Trace("  19,20 記録紙長      %d%d", Bit(fr, 19), Bit(fr, 20));
  Trace("  21-23 最小伝送時間  %d%d%d", Bit(fr, 21), Bit(fr, 22), Bit(fr, 23));
  Trace("  27    誤り訂正方式  %s", Bit(fr, 27) ? "ECMサポート" : "ECM未サポート");
  Trace("  31    T.6符号化     %s", Bit(fr, 31) ? "MMRサポート" : "MMR未サポート");
  Trace("  41    R8*15.4       %s", OnOff(Bit(fr, 41)));
  Trace("  42    300*300 画素  %s", OnOff(Bit(fr, 42)));
  Trace("  43    R16*15.4      %s", OnOff(Bit(fr, 43)));
  Trace("  44    インチ本位    %s", OnOff(Bit(fr, 44)));
  Trace("  45    ミリ本位      %s", OnOff(Bit(fr, 45)));
  Trace("  53    バイナリ      %s", Bit(fr, 53) ? "BFT ON" : "BFT OFF");
  Trace("  54    ドキュメント  %s", Bit(fr, 54) ? "DTM ON" : "DTM OFF");
  Trace("  55    電子データ    %s", Bit(fr, 55) ? "EDI ON" : "EDI OFF");
  Trace("  68    JPEG符号化    %s", OnOff(Bit(fr, 68)));
  Trace("  69    FullColor     %s", OnOff(Bit(fr, 69)));
}

}  // namespace fax
