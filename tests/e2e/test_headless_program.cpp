// Whole-program runs of the real orva binary, headless, on private folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "platform/codec.h"

namespace {

namespace fs = std::filesystem;
using orva_test::WaitFor;

// The program, headless. It asks before it ends on SIGTERM, so one still running after a test is killed.
class Program : public orva_test::Child {
 public:
  Program(const std::vector<std::string>& args, const std::string& out) : Child(ORVA_BIN, args, out, false, SIGKILL) {}
};

class HeadlessProgram : public ::testing::Test {
 protected:
  std::string Out(const char* name) { return env_.root + "/" + name; }
  std::string Data() { return env_.DataDir(); }
  bool Up(const std::string& out) {
    return WaitFor([&] { return orva_test::ReadFileBytes(out).find("[tray] icon 128") != std::string::npos; }, 10000);
  }
  orva_test::TempEnv env_;
};

TEST_F(HeadlessProgram, StartsTracesAndSavesOnSigterm) {
  // A Japanese value traced at start-up shows the log's encoding.
  orva_test::WriteFileBytes(Data() + "Config.ini",
                            plat::Utf8ToCp932("[]\r\nHWCTL64=/ID:テスト\r\n[CONFIG]\r\nFAX CSI=ファクス\r\n"));
  Program orva({"--headless", "--event-log-files"}, Out("first.out"));
  ASSERT_TRUE(orva.Started());
  ASSERT_TRUE(Up(Out("first.out"))) << orva_test::ReadFileBytes(Out("first.out"));
  for (const char* sub : {"faxtmp", "faxtif", "log", "EvtLog", "faxerr"}) EXPECT_TRUE(fs::is_directory(Data() + sub));

  orva.Signal(SIGTERM);
  EXPECT_EQ(orva.Wait(10000), 0);
  const std::string out = orva_test::ReadFileBytes(Out("first.out"));
  EXPECT_NE(out.find("[message box] Orvane: Orvane を終了します。 / よろしいですか？ -> yes"), std::string::npos) << out;

  // The event log: one hourly file, Shift-JIS, CR LF.
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(Data() + "EvtLog")) logs.push_back(e.path());
  ASSERT_FALSE(logs.empty());
  std::string log;
  for (const auto& l : logs) log += orva_test::ReadFileBytes(l);
  EXPECT_EQ(log.rfind("ORVA Start T[", 0), 0u) << log;
  EXPECT_NE(log.find(" T[") , std::string::npos);
  EXPECT_NE(log.find("\r\nFolder : " + Data() + " T["), std::string::npos);
  EXPECT_NE(log.find("\r\nOS(Linux["), std::string::npos);
  EXPECT_NE(log.find("\r\nVersion : 2. 0 RC2012 T["), std::string::npos);
  EXPECT_NE(log.find(plat::Utf8ToCp932("\r\n  HWCTL64Param:/ID:テスト T[")), std::string::npos);
  EXPECT_EQ(log.find("\n\n"), std::string::npos);

  // The configuration was written at exit, in Shift-JIS.
  const std::string ini = orva_test::ReadFileBytes(Data() + "Config.ini");
  EXPECT_NE(ini.find("REGISTRY=HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO\r\n"), std::string::npos);
  EXPECT_NE(ini.find(plat::Utf8ToCp932("FAX CSI=ファクス\r\n")), std::string::npos);
  EXPECT_NE(ini.find("FAX INIT WAIT TIME=3000\r\n"), std::string::npos);
  EXPECT_EQ(fs::file_size(Data() + "portset.dat"), 85u);
}

TEST_F(HeadlessProgram, SecondInstanceEndsSilently) {
  Program first({"--headless"}, Out("first.out"));
  ASSERT_TRUE(Up(Out("first.out")));
  {
    Program second({"--headless"}, Out("second.out"));
    EXPECT_EQ(second.Wait(10000), 0);
  }
  EXPECT_EQ(orva_test::ReadFileBytes(Out("second.out")), "");
  EXPECT_EQ(orva_test::ReadFileBytes(Out("second.out.err")), "");
  // The first keeps running until asked.
  EXPECT_EQ(first.Wait(200), -1);
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(10000), 0);
}

TEST_F(HeadlessProgram, ExitAnsweredNoKeepsRunning) {
  Program orva({"--headless", "--answer", "no"}, Out("no.out"));
  ASSERT_TRUE(Up(Out("no.out")));
  orva.Signal(SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return orva_test::ReadFileBytes(Out("no.out")).find("-> no") != std::string::npos; },
                      10000));
  EXPECT_EQ(orva.Wait(1500), -1);
  EXPECT_FALSE(fs::exists(Data() + "Config.ini"));
}

}  // namespace
