// The frames sent byte for byte, and the analysis of received frames (DCS decode, acceptance, TSI).
#include <gtest/gtest.h>

#include "fax/fax_engine.h"
#include "fax/hdlc.h"
#include "fax_harness.h"
#include "serial/ports.h"

namespace faxtest {
namespace {

using fax::BuildHdlcFrame;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(HdlcSend, TheSixFramesByteForByte) {
  EXPECT_EQ(BuildHdlcFrame(fax::kDis, "", 0x6E, 0xAA),
            B({0xFF, 0x13, 0x80, 0x00, 0x6E, 0xAA, 0x80, 0x80, 0x8D, 0x80, 0x00, 0x10, 0x03}));
  EXPECT_EQ(BuildHdlcFrame(fax::kCan, "", 0x6E, 0xAA), B({0x18}));
  EXPECT_EQ(BuildHdlcFrame(fax::kCfr, "", 0x6E, 0xAA), B({0xFF, 0x13, 0x84, 0x10, 0x03}));
  EXPECT_EQ(BuildHdlcFrame(fax::kMcf, "", 0x6E, 0xAA), B({0xFF, 0x13, 0x8C, 0x10, 0x03}));
  EXPECT_EQ(BuildHdlcFrame(fax::kDcn, "", 0x6E, 0xAA), B({0xFF, 0x13, 0xFB, 0x10, 0x03}));
  const std::string csi = BuildHdlcFrame(fax::kCsi, "0312345678", 0x6E, 0xAA);
  ASSERT_EQ(csi.size(), 25u);
  EXPECT_EQ(csi.substr(0, 3), B({0xFF, 0x03, 0x40}));
  EXPECT_EQ(csi.substr(3, 20), "          8765432130");
  EXPECT_EQ(csi.substr(23), B({0x10, 0x03}));
}

TEST(HdlcSend, CsiIdentificationFromTheConfiguredText) {
  EXPECT_EQ(fax::CsiIdentification(""), std::string(20, ' '));
  EXPECT_EQ(fax::CsiIdentification("0312345678"), "          8765432130");
  // Longer values: the first 20 bytes; bytes outside 0x20..0x7F become spaces.
  EXPECT_EQ(fax::CsiIdentification("12345678901234567890ABC"), "09876543210987654321");
  EXPECT_EQ(fax::CsiIdentification("+81\t3"), "               3 18+");
}

TEST(HdlcSend, ADle0x10InTheDisBodyIsDoubled) {
  EXPECT_EQ(BuildHdlcFrame(fax::kDis, "", 0x10, 0xA8),
            B({0xFF, 0x13, 0x80, 0x00, 0x10, 0x10, 0xA8, 0x80, 0x80, 0x8D, 0x80, 0x00, 0x10, 0x03}));
}

TEST(HdlcSend, RateTable) {
  struct Row {
    int rate;
    const char* training;
    const char* page;
    const char* label;
  };
  const Row rows[] = {{0, "AT+FRM=24\r\n", "AT+FRM=24\r\n", "2400bps[V27]"},
                      {2, "AT+FRM=48\r\n", "AT+FRM=48\r\n", "4800bps[V27]"},
                      {3, "AT+FRM=72\r\n", "AT+FRM=72\r\n", "7200bps[V29]"},
                      {1, "AT+FRM=96\r\n", "AT+FRM=96\r\n", "9600bps[V29]"},
                      {4, "AT+FRM=145\r\n", "AT+FRM=145\r\n", "14400bps[L]"},
                      {8, "AT+FRM=145\r\n", "AT+FRM=146\r\n", "14400bps[S]"},
                      {6, "AT+FRM=121\r\n", "AT+FRM=121\r\n", "12000bps[L]"},
                      {10, "AT+FRM=121\r\n", "AT+FRM=122\r\n", "12000bps[L]"},
                      {9, "AT+FRM=97\r\n", "AT+FRM=98\r\n", "9600bps[L]"},
                      {11, "AT+FRM=73\r\n", "AT+FRM=74\r\n", "7200bps[L]"},
                      {5, "AT+FRM=96\r\n", "AT+FRM=96\r\n", "9600bps[V29]"},
                      {15, "AT+FRM=96\r\n", "AT+FRM=96\r\n", "9600bps[V29]"}};
  for (const Row& r : rows) {
    const auto c = fax::RateFor(r.rate);
    EXPECT_STREQ(c.training, r.training) << r.rate;
    EXPECT_STREQ(c.page, r.page) << r.rate;
    EXPECT_STREQ(c.label, r.label) << r.rate;
  }
}

// "FAX BAUD" and "FAX PAPERSIZE" reach the DIS only as one of the settings dialog's values; any other (hand-edited)
// is sent as the default and traced, and the configuration keeps what the user wrote. "FAX SCANLINE TIME" 0 sets
// only the scan-line bits of the paper octet.
TEST(HdlcSend, DisCarriesOnlyTheValuesTheSettingsOffer) {
  struct Row {
    int baud, paper;
    uint8_t sentBaud, sentPaper;
    const char* traced;  // nullptr: nothing replaced
    int scanMs = 10;
  };
  const Row rows[] = {
      {0x6E, 0xAA, 0x6E, 0xAA, nullptr},
      {0x4E, 0xA9, 0x4E, 0xA9, nullptr},
      {0x4A, 0xA8, 0x4A, 0xA8, nullptr},
      {0xEE, 0xAA, 0x6E, 0xAA, "[DIS] FAX BAUD 238 は使用できない値です 既定値 110 で送信"},  // + two-dimensional coding
      {0x6C, 0xA8, 0x6E, 0xA8, "[DIS] FAX BAUD 108 は使用できない値です 既定値 110 で送信"},  // "can receive" withdrawn
      {0x4E, 0x2A, 0x4E, 0xAA, "[DIS] FAX PAPERSIZE 42 は使用できない値です 既定値 170 で送信"},
      {0x00, 0xFF, 0x6E, 0xAA, "FAX PAPERSIZE 255"},
      {0x6E, 0xAA, 0x6E, 0xFA, nullptr, 0},
      {0x4A, 0xA8, 0x4A, 0xF8, nullptr, 0},
      {0x4E, 0x2A, 0x4E, 0xFA, "[DIS] FAX PAPERSIZE 42 は使用できない値です 既定値 170 で送信", 0},
      {0x4A, 0xA8, 0x4A, 0xA8, nullptr, 7},  // neither 0 nor 10: asked as the default 10 ms
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.baud << "/" << r.paper << "/" << r.scanMs);
    FaxHarness h;
    ASSERT_TRUE(h.Initialise());
    h.dlg->cfg().faxBaud = static_cast<uint8_t>(r.baud);
    h.dlg->cfg().faxPapersize = static_cast<uint8_t>(r.paper);
    h.dlg->cfg().faxScanlineTime = static_cast<int16_t>(r.scanMs);
    h.Ring();
    ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10005; })) << h.TraceDump();
    ASSERT_EQ(h.modem->sentFrames.size(), 2u);
    EXPECT_EQ(h.modem->sentFrames[1], B({0xFF, 0x13, 0x80, 0x00, r.sentBaud, r.sentPaper, 0x80, 0x80, 0x8D, 0x80, 0x00}));
    EXPECT_EQ(h.HasTrace("[DIS]"), r.traced != nullptr);
    if (r.traced) {
      EXPECT_TRUE(h.HasTrace(r.traced)) << h.TraceDump();
    }
    EXPECT_EQ(h.dlg->cfg().faxBaud, r.baud);
    EXPECT_EQ(h.dlg->cfg().faxPapersize, r.paper);
  }
}

TEST(ModemLine, CleanedWhereItIsTakenAsAResult) {
  const std::pair<std::string, std::string> rows[] = {
      {"OK", "OK"},
      {"AT+FRM=96\r", "AT+FRM=96\r"},  // a strict modem's echo: the command's CR, then CR LF
      {"O\rK\n", "O?K?"},
      {"\x1B\x10\x03NO CARRIER\xFF\x82", "???NO CARRIER??"},
      {std::string(200, 'A'), std::string(fax::kMaxModemLine, 'A')},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(fax::CleanModemLine(in), out) << in;
}

class HdlcAnalysis : public ::testing::Test {
 protected:
  // A frame as the modem delivers it: FCS, then DLE ETX.
  void Frame(const std::string& body) { h.fax().OnHdlcFrame(body + B({0x5A, 0xA5, 0x10, 0x03})); }
  fax::FrameState& f() { return h.fs().frame; }
  // Trace lines are posted: deliver them first.
  bool Traced(const std::string& part) {
    h.loop.ServeReady();
    return h.HasTrace(part);
  }
  FaxHarness h;
};

TEST_F(HdlcAnalysis, DcsDecodeGivesRateAndPageParams) {
  struct Row {
    std::string fif;
    int rate;
    int params;
  };
  const Row rows[] = {
      {B({0x00, 0x46, 0x00}), 1, 4},        // V.29 9600, fine, 215 mm
      {B({0x00, 0x22, 0x01}), 8, 1},        // V.17 14400 short, standard, 255 mm
      {B({0x00, 0x02, 0x02}), 0, 2},        // 2400, 303 mm
      // six octets with every extension bit: bits 41..43 count
      {B({0x00, 0x42, 0x80, 0x80, 0x80, 0x07}), 0, 0x74},
      // five octets: the FCS after them is not octet 6
      {B({0x00, 0x42, 0x80, 0x80, 0x00}), 0, 4},
  };
  for (const Row& r : rows) {
    Frame(B({0xFF, 0x13, 0x83}) + r.fif);
    EXPECT_EQ(f().dcsRate, r.rate);
    EXPECT_EQ(f().pageParams, r.params);
    EXPECT_EQ(f().receivedFrames & 0x01, 0x01);
    EXPECT_EQ(f().hdlcFinal, 1);
  }
  EXPECT_TRUE(Traced("DCS [0x82]"));
  EXPECT_TRUE(Traced("  15    副走査線密度  7.7本"));
}

TEST_F(HdlcAnalysis, DcsOptionsAreReadOnlyFromTheOctetsTheFrameCarries) {
  // The FCS 0x44 would read as bits 27 (ECM) and 31 (T.6) were it taken for a fourth octet.
  struct Row {
    std::string fif;
    const char* ecm;
    const char* mmr;
    int warning;
  };
  const Row rows[] = {
      {B({0x00, 0x46, 0x00}), "ECM未サポート", "MMR未サポート", 0},
      {B({0x00, 0x46, 0x80, 0x04}), "ECMサポート", "MMR未サポート", 3},
  };
  for (const Row& r : rows) {
    f().dcsWarning = 0;
    h.capture->traces.clear();
    h.fax().OnHdlcFrame(B({0xFF, 0x13, 0x83}) + r.fif + B({0x44, 0x44, 0x10, 0x03}));
    EXPECT_TRUE(Traced(std::string("  27    誤り訂正方式  ") + r.ecm)) << h.TraceDump();
    EXPECT_TRUE(Traced(std::string("  31    T.6符号化     ") + r.mmr));
    EXPECT_EQ(f().dcsWarning, r.warning);
    EXPECT_EQ(f().dcsRate, 1);
  }
}

TEST_F(HdlcAnalysis, ShortDcsIgnoresOctetSixEvenWhenPresent) {
  // ETX index 10: six FIF octets and no FCS.
  h.fax().OnHdlcFrame(B({0xFF, 0x13, 0x82, 0x00, 0x42, 0x80, 0x80, 0x80, 0x07, 0x10, 0x03}));
  EXPECT_EQ(f().hdlcLength, 10);
  EXPECT_EQ(f().pageParams, 4);
}

TEST_F(HdlcAnalysis, DoubledDleFromTheModemIsReadInPlace) {
  // FIF octet 3 is 0x10: doubled on the wire; the octets after it must not shift.
  h.dlg->ports().OpenPort(1);
  h.modem->Inject("\r\nCONNECT\r\n" + B({0xFF, 0x13, 0x83, 0x00, 0x42, 0x10, 0x10, 0x80, 0x10, 0x10, 0x5A, 0x10, 0x03}) +
                  "\r\nOK\r\n");
  h.loop.Advance(10);
  EXPECT_EQ(f().hdlcFrame[5], 0x10);
  EXPECT_EQ(f().hdlcFrame[6], 0x80);
  EXPECT_EQ(f().hdlcLength, 10);
  EXPECT_EQ(f().dcsRate, 0);
  EXPECT_EQ(f().pageParams, 4);
}

TEST_F(HdlcAnalysis, SignalsSetTheirFlags) {
  Frame(B({0xFF, 0x13, 0xFA}));
  EXPECT_EQ(f().dcnSeen, 1);
  EXPECT_EQ(f().receivedFrames, 0x04);
  EXPECT_EQ(f().hdlcFinal, 1);
  Frame(B({0xFF, 0x13, 0x4F}));
  EXPECT_EQ(f().mpsSeen, 1);
  Frame(B({0xFF, 0x13, 0x8F}));
  EXPECT_EQ(f().eomSeen, 1);
  Frame(B({0xFF, 0x13, 0x2E}));
  EXPECT_EQ(f().eopSeen, 1);
  EXPECT_EQ(f().receivedFrames, 0x04 | 0x02 | 0x08);
  Frame(B({0xFF, 0x03, 0x22, 0x00}));
  EXPECT_EQ(f().hdlcFinal, 0);
  EXPECT_EQ(f().lastFcf, 0x22);
  EXPECT_TRUE(Traced("    未対応HDLCコマンド:22"));
  Frame(B({0xFF, 0x13, 0x80, 0x00}));
  EXPECT_TRUE(Traced("Other [80]"));
  Frame(B({0xFF, 0x13, 0xEC}));
  EXPECT_TRUE(Traced("PRN [0xec]"));
}

TEST_F(HdlcAnalysis, ForeignFrameIsTracedWithinItsLengthAndIgnored) {
  f().lastFcf = 0x77;
  h.fax().OnHdlcFrame(B({0xFE, 0x13, 0x10, 0x03}));
  EXPECT_TRUE(Traced("HDLC Other [FE,13,10,03,00,00,00,00,00,00]"));
  EXPECT_EQ(f().lastFcf, 0x77);
  h.fax().OnHdlcFrame("");
  EXPECT_TRUE(Traced("HDLC Other [00,00,00,00,00,00,00,00,00,00]"));
}

TEST_F(HdlcAnalysis, TsiGivesTheSenderIdentification) {
  EXPECT_EQ(h.fax().hdlc().RemoteIdText(), "");  // nothing before the call start fills it
  Frame(TsiFrame("0312345678"));
  EXPECT_EQ(f().receivedFrames, 0x10);
  EXPECT_EQ(h.fax().hdlc().RemoteIdText(), "          0312345678");
  // The sender's bytes are cleaned when decoded: control bytes and bytes above 0x7E become '?'.
  Frame(TsiFrame("03\r\n  MPS= 9\x1B\x10\x03\x7F\x82\xA0"));
  EXPECT_EQ(h.fax().hdlc().RemoteIdText(), "  03??  MPS= 9??????");
}

}  // namespace
}  // namespace faxtest
