// T.30 control frames: analysis of every received frame (DCS decode included) and the six frames sent.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace core { class CORVADlg; }

namespace fax {

struct FaxState;
class ModemChannel;

// Kinds of SendHdlcFrame.
enum HdlcKind : int { kCsi = 0, kDis = 1, kCan = 2, kCfr = 3, kMcf = 4, kDcn = 5, kFtt = 6, kPpr = 7, kCtr = 8, kErr = 9, kRtn = 10 };

// The modulation commands and trace label for a DCS rate code.
struct RateCommands {
  const char* training;
  const char* page;
  const char* label;
};
RateCommands RateFor(int dcsRate);

// The bytes of a frame as written to the modem (any 0x10 in the body doubled, then DLE ETX). With ecm the DIS
// offers error correction; a PPR carries pprMap (the frames to send again).
std::string BuildHdlcFrame(int kind, const std::string& faxCsi, uint8_t faxBaud, uint8_t faxPapersize,
                           bool ecm = false, const std::array<uint8_t, 32>* pprMap = nullptr);
// DIS octets 2 and 3 ("FAX BAUD", "FAX PAPERSIZE"): only the values the settings dialog offers; any other is
// replaced by the default, and `replaced` says which (bit 0 the rate, bit 1 the paper size).
struct DisOctets {
  uint8_t baud;
  uint8_t paper;
  int replaced;
};
DisOctets CheckedDisOctets(int faxBaud, int faxPapersize);
// DIS octet 3 asking for the minimum scan-line time "FAX SCANLINE TIME" (bits 21-23: 0,1,0 = 10 ms, as every
// "FAX PAPERSIZE" value has; 1,1,1 = 0 ms); the paper-size bits stay.
uint8_t WithScanlineTime(uint8_t disPaper, int ms);
inline constexpr uint8_t kDefaultFaxBaud = 0x6E;
inline constexpr uint8_t kDefaultFaxPapersize = 0xAA;

// The 20 identification bytes of the CSI: the first 20 bytes of the value, last first, non-printables as spaces.
std::string CsiIdentification(const std::string& faxCsiCp932);

class Hdlc {
 public:
  Hdlc(core::CORVADlg& dlg, FaxState& s, ModemChannel& channel) : dlg_(dlg), s_(s), channel_(channel) {}

  // Code 201: one frame as the framer delivers it (DLE doubling removed, ending with DLE ETX).
  void AnalyseHdlcFrame(const std::string& frame);
  void SendHdlcFrame(int kind);
  // The sender's identification for the communication log (20 characters).
  std::string RemoteIdText() const;

 private:
  void DecodeDcs();

  core::CORVADlg& dlg_;
  FaxState& s_;
  ModemChannel& channel_;
};

}  // namespace fax
