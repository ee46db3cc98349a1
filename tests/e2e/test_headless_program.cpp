// Whole-program runs of the real orva binary, headless, on private folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "platform/codec.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orva_test::WaitFor;

// The program, headless; one still running after a test is killed.
class Program : public orva_test::Child {
 public:
  Program(const std::vector<std::string>& args, const std::string& out) : Child(ORVA_BIN, args, out, false, SIGKILL) {}
};

class HeadlessProgram : public ::testing::Test {
 protected:
  std::string Out(const char* name) { return env_.root + "/" + name; }
  std::string Data() { return env_.DataDir(); }
  bool Up(const std::string& out) {
    return WaitFor([&] { return orva_test::ReadFileBytes(out).find("tray: 起動中・・・") != std::string::npos; }, 10000);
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
  // A signal is the exit request answered yes: nobody is asked.
  EXPECT_EQ(out.find("よろしいですか"), std::string::npos) << out;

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

TEST_F(HeadlessProgram, ASignalEndsItOnceWhateverTheAnswerPolicy) {
  Program orva({"--headless", "--answer", "no", "--trace=" + Out("trace.log")}, Out("no.out"));
  ASSERT_TRUE(Up(Out("no.out")));
  orva.Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  orva.Signal(SIGINT);  // within the exit step's second: not a second request
  EXPECT_EQ(orva.Wait(10000), 0);
  EXPECT_TRUE(fs::exists(Data() + "Config.ini"));
  EXPECT_EQ(orva_test::ReadFileBytes(Out("no.out")).find("message box:"), std::string::npos);
  EXPECT_NE(orva_test::ReadFileBytes(Out("trace.log")).find("Exit: already ending"), std::string::npos);
}

// The status output, stamped one line per event; the trace copy in UTF-8; the hint when no device is found.
TEST_F(HeadlessProgram, TraceCopyAndStampedStatusLines) {
  fs::create_directories(env_.root + "/run/r");
  const std::string trace = env_.root + "/run/r/x.log";  // holds "/r": no host mode
  Program orva({"--headless", "--trace=" + trace}, Out("t.out"));
  ASSERT_TRUE(Up(Out("t.out")));
  ASSERT_TRUE(WaitFor([&] { return orva_test::ReadFileBytes(Out("t.out")).find("hint: ") != std::string::npos; },
                      10000)) << orva_test::ReadFileBytes(Out("t.out"));
  orva.Signal(SIGTERM);
  EXPECT_EQ(orva.Wait(10000), 0);
  const std::string out = orva_test::ReadFileBytes(Out("t.out")), log = orva_test::ReadFileBytes(trace);
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  EXPECT_NE(out.find("ドライバが見つかりませんでした。 / ドライバのインストールを実行して下さい。"), std::string::npos) << out;
  EXPECT_NE(out.find("hint: no box or modem found: `orva-reg devices`"), std::string::npos);
  // Without "/r" the program prepares the devices itself; the exit step's own lines are in the copy too.
  EXPECT_NE(log.find(" ポートスキャン開始\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Hint: no box or modem found"), std::string::npos);
  EXPECT_NE(log.find("ポートクローズ"), std::string::npos);
  std::istringstream traced(log);
  for (std::string line; std::getline(traced, line);) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    EXPECT_EQ(line.find(" T["), std::string::npos) << line;
  }
}

TEST_F(HeadlessProgram, HelpVersionAndUsageErrorsStartNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--help"}, 0, "usage: orva [options] [/r] [/b] [/p]", ""},
      {{"-h", "/r"}, 0, "--trace[=FILE]", ""},
      {{"--version"}, 0, "orva 2.0.2012.719\n", ""},
      {{"--headless", "--frobnicate"}, 2, "", "orva: unknown option --frobnicate\nusage: orva"},
      {{"--headless", "-V"}, 2, "", "orva: unknown option -V\nusage: orva"},
      {{"--trace=" + env_.root + "/no/such/dir/x.log"}, 2, "", "orva: --trace: "},
  };
  for (const auto& c : cases) {
    Program orva(c.args, Out("cli.out"));
    EXPECT_EQ(orva.Wait(5000), c.status) << c.args[0];
    const std::string out = orva_test::ReadFileBytes(Out("cli.out")), err = orva_test::ReadFileBytes(Out("cli.out.err"));
    if (c.out[0]) {
      EXPECT_NE(out.find(c.out), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    if (c.err[0]) {
      EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    }
  }
  // Nothing was started: no data folder, no lock.
  EXPECT_FALSE(fs::exists(Data()));
}

// `orva --headless | head -1`: the reader goes away, the program goes on and still ends through its exit step.
TEST_F(HeadlessProgram, AClosedStdoutEndsOnlyTheStatusOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::string bin = ORVA_BIN, headless = "--headless";
  char* argv[] = {bin.data(), headless.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ORVA_BIN, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  char first[64];
  ASSERT_GT(::read(fds[0], first, sizeof first), 0);
  ::close(fds[0]);
  // It writes more status lines (into the closed pipe) while it prepares the devices.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Data() + "EvtLog"); }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "ended by " << WTERMSIG(status);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(Data() + "Config.ini"));  // the exit step ran
}

}  // namespace
