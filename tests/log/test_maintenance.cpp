#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "../support/engine_fixture.h"
#include "log/maintenance.h"

namespace {

using orva_test::LocalMs;

class MaintenanceTest : public orva_test::EngineFixture {
 protected:
  // A file in the event-log folder last written ageSeconds before the (virtual) present.
  std::string Aged(const std::string& name, int64_t ageSeconds) {
    const std::string path = st().g_evtLogDir + "/" + name;
    orva_test::WriteFileBytes(path, "x\r\n");
    const time_t when = static_cast<time_t>(plat::WallClockMs() / 1000 - ageSeconds);
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
};

TEST_F(MaintenanceTest, DeletesEventLogFilesOlderThanFifteenDays) {
  ASSERT_TRUE(StartAt(LocalMs(2026, 12, 17, 1, 59, 59)));
  // Ages as the 02:00:00 tick sees them, one second later.
  const std::string old = Aged("20261202_01.txt", 15 * 86400);  // 15 days and one second
  const std::string oldUpper = Aged("20261201_05_1.TXT", 20 * 86400);
  const std::string atCutoff = Aged("20261202_02.txt", 15 * 86400 - 1);  // exactly 15 days
  const std::string young = Aged("20261202_03.txt", 14 * 86400 + 23 * 3600);
  const std::string other = Aged("notes.csv", 30 * 86400);
  loop().Advance(1000);
  EXPECT_TRUE(std::filesystem::exists(atCutoff));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_FALSE(std::filesystem::exists(oldUpper));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(HasTraceLine("<<<Maintenance Start Mode:0>>>"));
  EXPECT_TRUE(HasTraceLine("EvtLogFileDel 001:"));
  EXPECT_TRUE(HasTraceLine("EvtLogFileDel 002:"));
  EXPECT_TRUE(HasTraceLine("<<<Maintenance End DelFile:2>>>"));
}

TEST_F(MaintenanceTest, VersionTextFromTheVersionStrings) {
  EXPECT_EQ(logging::VersionText("2, 0, 2012, 719", "2, 0, 0, 56"), "2. 0 RC0");
  EXPECT_EQ(logging::VersionText("2, 0, 2012, 719", "2, 0, 2012, 719"), "2. 0 RC2012");
  EXPECT_EQ(logging::VersionText("", ""), " RC");
}

TEST_F(MaintenanceTest, EnvironmentReportAtStartUp) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(st().g_osKind, 3);
  EXPECT_EQ(st().g_servicePack, 0);
  EXPECT_EQ(st().g_versionText, "2. 0 RC2012");
  EXPECT_EQ(st().g_productVersion, "2, 0, 2012, 719");
  EXPECT_TRUE(HasTraceLine("OS(Linux["));
  EXPECT_TRUE(HasTraceLine("Version : 2. 0 RC2012 T["));
}

}  // namespace
