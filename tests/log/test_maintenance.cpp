/*
 * Tests the clean-up of old event-log files, the version text, the classing of operating systems
 * and the report traced at start-up. The clean-up runs on virtual time: files get a write time
 * relative to the fixture's clock, which is then moved over 02:00:00 so that the tick itself does
 * the work. Its results are read from the disk and from the trace lines. The version text and the
 * classing are plain function calls that need no running engine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "../support/engine_fixture.h"
#include "log/maintenance.h"

namespace {

using orva_test::LocalMs;

class MaintenanceTest : public orva_test::EngineFixture {
 protected:
  // A file in the event-log folder last written ageSeconds before the (virtual) present.
  std::string Aged(const std::string& name, int64_t ageSeconds) {
    // The age counts from the clock at the moment of the call, so the engine has to be started at
    // the wanted time first.
    const std::string path = st().g_evtLogDir + plat::kPathSep + name;
    orva_test::WriteFileBytes(path, "x\r\n");
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(plat::WallClockMs() / 1000 - ageSeconds));
    // last_write_time works in file_clock, whose epoch may differ from the system clock's, hence
    // the conversion.
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
    return path;
  }
};

TEST_F(MaintenanceTest, DeletesEventLogFilesOlderThanFifteenDays) {
  // One second before the clean-up hour, so a single Advance(1000) brings the tick. An age of 15 *
  // 86400 now means written on 2 December at 01:59:59, which is 15 days and one second at
  // 02:00:00.
  ASSERT_TRUE(StartAt(LocalMs(2026, 12, 17, 1, 59, 59)));
  // Ages as the 02:00:00 tick sees them, one second later.
  const std::string old = Aged("20261202_01.txt", 15 * 86400);  // 15 days and one second
  // The upper-case extension has to match as well.
  const std::string oldUpper = Aged("20261201_05_1.TXT", 20 * 86400);
  // The limit is strict: a file of exactly 15 days stays.
  const std::string atCutoff = Aged("20261202_02.txt", 15 * 86400 - 1);  // exactly 15 days
  const std::string young = Aged("20261202_03.txt", 14 * 86400 + 23 * 3600);
  // Twice the limit in age, but not a .txt file, so it is left alone.
  const std::string other = Aged("notes.csv", 30 * 86400);
  loop().Advance(1000);
  EXPECT_TRUE(std::filesystem::exists(atCutoff));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_FALSE(std::filesystem::exists(oldUpper));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(HasTraceLine("<<<Maintenance Start Mode:0>>>"));
  // Deletions are numbered from 001. The rest of the line is not checked, so the test does not
  // depend on which file goes first.
  EXPECT_TRUE(HasTraceLine("EvtLogFileDel 001:"));
  EXPECT_TRUE(HasTraceLine("EvtLogFileDel 002:"));
  EXPECT_TRUE(HasTraceLine("<<<Maintenance End DelFile:2>>>"));
}

TEST_F(MaintenanceTest, VersionTextFromTheVersionStrings) {
  // The number after RC is the third field of the second string: "2, 0, 0, 56" gives RC0 although
  // the first string has 2012 there.
  EXPECT_EQ(logging::VersionText("2, 0, 2012, 719", "2, 0, 0, 56"), "2. 0 RC0");
  EXPECT_EQ(logging::VersionText("2, 0, 2012, 719", "2, 0, 2012, 719"), "2. 0 RC2012");
  EXPECT_EQ(logging::VersionText("", ""), " RC");
}

TEST(OsClassTest, ClassAndServicePackByVersion) {
  using V = plat::OsVersion;
  // kind is 0 to 3 for the NT versions with a class of their own and negative for the rest. pack
  // is the number read out of the servicePack text: two spaces before the 4 do no harm, and "A"
  // gives 0.
  struct Case {
    V::Platform platform;
    long major, minor;
    // The line prints the build as high word, low word: 0x040A08AE becomes 1034,2222, and an
    // ordinary number such as 2600 becomes 0,2600.
    uint32_t build;
    const char* servicePack;
    int kind, pack;
    const char* line;
  } cases[] = {
      {V::kWinNT, 5, 1, 2600, "Service Pack 3", 1, 3, "OS(WinNT[XP]):5.1 Build 0,2600  Service Pack 3"},
      {V::kWinNT, 5, 0, 2195, "Service Pack  4", 0, 4, "OS(WinNT[2k]):5.0 Build 0,2195  Service Pack  4"},
      {V::kWinNT, 6, 0, 6002, "Service Pack 2", 2, 2, "OS(WinNT[VISTA]):6.0 Build 0,6002  Service Pack 2"},
      {V::kWinNT, 6, 1, 7601, "Service Pack 1", 3, 1, "OS(WinNT[7]):6.1 Build 0,7601  Service Pack 1"},
      // Windows 10 as a program without a compatibility manifest sees it.
      {V::kWinNT, 6, 2, 9200, "", 3, 0, "OS(WinNT[7]):6.2 Build 0,9200  "},
      {V::kWinNT, 10, 0, 19045, "", -3, 0, "OS(WinNT[Unknown]):10.0 Build 0,19045  "},
      {V::kWin9x, 4, 10, 0x040A08AE, "A", -2, 0, "OS(Win9X):4.10 Build 1034,2222  A"},
      {V::kWin32s, 3, 10, 0, "", -1, 0, "OS(Win32s):3.10 Build 0,0  "},
      {V::kOther, 1, 2, 3, "", -4, 0, "OS(Win?]:1.2 Build 0,3  "},
  };
  for (const Case& c : cases) {
    V v;
    v.platform = c.platform;
    v.major = c.major;
    v.minor = c.minor;
    v.build = c.build;
    v.servicePack = c.servicePack;
    const logging::OsReport r = logging::ClassifyOs(v);
    EXPECT_EQ(r.kind, c.kind) << c.line;
    EXPECT_EQ(r.servicePack, c.pack) << c.line;
    EXPECT_EQ(r.line, c.line);
  }
}

TEST_F(MaintenanceTest, EnvironmentReportAtStartUp) {
  ASSERT_TRUE(Start());
  // The expected values come from the same query as the report, so the test holds on whichever
  // system runs it.
  const logging::OsReport os = logging::ClassifyOs(plat::QueryOsVersion());
  EXPECT_EQ(st().g_osKind, os.kind);
  EXPECT_EQ(st().g_servicePack, os.servicePack);
  // The time stamp follows the message directly, so adding " T[" makes sure that nothing else
  // comes after the text.
  EXPECT_TRUE(HasTraceLine(os.line + " T["));
#ifndef _WIN32
  // Outside Windows the system must still fall into class 3, the one Windows 7 gets, although the
  // line names Linux.
  EXPECT_EQ(st().g_osKind, 3);
  EXPECT_EQ(st().g_servicePack, 0);
  EXPECT_TRUE(HasTraceLine("OS(Linux["));
#endif
  EXPECT_EQ(st().g_versionText, "2. 0 RC2012");
  EXPECT_EQ(st().g_productVersion, "2, 0, 2012, 719");
  EXPECT_TRUE(HasTraceLine("Version : 2. 0 RC2012 T["));
}

}  // namespace
