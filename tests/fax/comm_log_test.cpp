// The communication log: the record byte for byte in Shift-JIS, one file per day, the delivered file name.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "fax/call_end.h"
#include "fax_harness.h"
#include "platform/codec.h"

namespace faxtest {
namespace {

// Builds a local time in December 2026: tm_year counts from 1900 and tm_mon from 0, so 11 is
// December. The -1 in tm_isdst leaves it to mktime to find out whether summer time applies.
std::time_t Local(int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(CommLog, RecordByteForByte) {
  fax::CommLogRecord r;
  r.deliveredName = "/recv/MLRF20261218100400_0451234567_N.tif";
  r.content = "正常終了";
  r.pages = 2;
  r.remoteId = "          0312345678";
  r.pageParams = 4;
  r.dcsRate = 0x108;  // the low byte is logged
  // Logged in decimal: 0x17 appears as "HDLC= 23".
  r.receivedFrames = 0x17;
  // One value fills two places of the record, the heading stamp and the end time.
  r.now = Local(18, 10, 5, 30);
  r.start = Local(18, 10, 4, 0);
  const std::string bytes = fax::FormatCommLog(r);
  // The literal is UTF-8, so it is converted first and the comparison runs on the Shift-JIS bytes.
  const std::string expected = plat::Utf8ToCp932(
      "\r\n[通信ログ 2026/12/18 10:05:30]  通信開始 2026/12/18 10:04:00-000\r\n"
      "  通信終了 2026/12/18 10:05:30-000\r\n"
      "  ファイル名= /recv/MLRF20261218100400_0451234567_N.tif\r\n"
      "  内容= 正常終了\r\n"
      "  MPS= 2\r\n"
      "  TSI= -          0312345678-\r\n"
      "  解像度= 4\r\n"
      "  通信速度= 8\r\n"
      "  HDLC= 23\r\n\r\n");
  EXPECT_EQ(bytes, expected);
  // "[通信ログ" in Shift-JIS.
  EXPECT_EQ(bytes.substr(2, 9), std::string("[\x92\xCA\x90\x4D\x83\x8D\x83\x4F", 9));
}

TEST(CommLog, OneFilePerDayAppended) {
  FaxHarness h;
  auto& end = h.fax().callEnd();
  // The day of the log file comes from the loop's clock, which the harness starts on 2026-12-18 at
  // 10:00:00; both writes therefore share a file.
  end.WriteCommLog(h.dir + "faxtmp/R045@20261218100000.dat", std::string("a"));
  end.WriteCommLog(h.dir + "faxtmp/R045@20261218100000.dat", std::string("b"));
  // 10:00 plus 14 hours is exactly 00:00:00 on the 19th, the first moment that belongs to the new
  // file.
  h.loop.Advance(14ull * 3600 * 1000);  // past midnight
  end.WriteCommLog(h.dir + "faxtmp/S03@20261219000000.dat", std::nullopt);
  const auto files = h.Files("log");
  ASSERT_EQ(files.size(), 2u);
  // Files() sorts by path and the names run year, month, day, so index 0 is the older day.
  EXPECT_NE(files[0].find(orva_test::Native("/log/LOG_2026_12_18.txt")), std::string::npos);
  EXPECT_NE(files[1].find(orva_test::Native("/log/LOG_2026_12_19.txt")), std::string::npos);
  const std::string first = plat::Cp932ToUtf8(h.ReadFile(files[0]));
  EXPECT_NE(first.find("内容= a\r\n"), std::string::npos);
  EXPECT_NE(first.find("内容= b\r\n"), std::string::npos);
  EXPECT_LT(first.find("内容= a"), first.find("内容= b"));
  const std::string second = plat::Cp932ToUtf8(h.ReadFile(files[1]));
  // No content: the call kind; a local call's file is named in the send folder, without "_N".
  EXPECT_NE(second.find("内容= 外線FAX受信"), std::string::npos);
  EXPECT_NE(second.find("ファイル名= " + h.st().g_sendDir + "MLSF20261219000000_03.tif\r\n"), std::string::npos) << second;
}

TEST(CommLog, UnsafeNameFormatIsNotUsed) {
  FaxHarness h;
  // In a printf-style call "%n" writes through an argument and "../" climbs out of the folder. The
  // expected name shows the built-in layout instead: MLRF, time stamp, number, "_N".
  h.dlg->cfg().recvFilenameFormat = "%s%n../x%s";
  EXPECT_EQ(h.fax().callEnd().DeliveredName(h.dir + "faxtmp/R045@20261218100000.dat"),
            h.st().g_recvDir + "MLRF20261218100000_045_N.tif");
}

TEST(CommLog, CallWithoutTsiLogsTwentySpaces) {
  FaxHarness h;
  ASSERT_TRUE(h.Initialise());
  // The call fails at the answer, before a frame can bring a TSI, yet its record is still written.
  h.modem->overrides["ATA"] = {"NO CARRIER"};
  h.Ring();
  ASSERT_TRUE(h.RunUntilCallEnds());
  const std::string log = plat::Cp932ToUtf8(h.ReadFile(h.Files("log")[0]));
  EXPECT_NE(log.find("  TSI= -                    -\r\n"), std::string::npos) << log;
}

TEST(CommLog, UnwritableLogIsTracedAndTheCallGoesOn) {
  FaxHarness h;
  // The harness constructor made this folder; without it the log file cannot be opened.
  std::filesystem::remove_all(h.dir + "log");
  ASSERT_TRUE(h.Initialise());
  h.ScriptOnePageCall();
  h.Ring();
  ASSERT_TRUE(h.RunToIdle());
  EXPECT_TRUE(h.HasTrace("エラーログファイル:" + h.dir + orva_test::Native("log/LOG_2026_12_18.txt") + " 書き込み失敗  理由:"));
  // The page count shows that reception ran to its end despite the failed write.
  EXPECT_EQ(h.fs().g_pagesReceived, 1);
}

}  // namespace
}  // namespace faxtest
