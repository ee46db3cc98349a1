// Whole program under its host: the real orva binary, started by orva-msgtest as the host application.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "platform/registry.h"

namespace {

namespace reg = plat;
using orva_test::TempEnv;

struct RunResult {
  int status = -1;  // exit status of msgtest, -1 when it had to be killed
  std::string output;
};

// Runs orva-msgtest with args; onLine sees each line of its output as it arrives (while the run goes on).
RunResult RunMsgTest(const TempEnv& env, std::vector<std::string> args,
                     const std::function<void(const std::string&)>& onLine = {}, int limitMs = 60000) {
  static std::atomic<int> runs{0};
  const std::string out = env.root + "/msgtest" + std::to_string(++runs) + ".out";
  orva_test::Child msgtest(ORVA_MSGTEST_BIN, std::move(args), out);
  RunResult r;
  EXPECT_TRUE(msgtest.Started());
  if (!msgtest.Started()) return r;
  size_t seen = 0;  // the output handed to onLine so far
  const auto feed = [&] {
    const std::string text = orva_test::ReadFileBytes(out);
    for (size_t nl; (nl = text.find('\n', seen)) != std::string::npos; seen = nl + 1)
      if (onLine) onLine(text.substr(seen, nl - seen));
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while ((r.status = msgtest.Wait(10)) < 0 && std::chrono::steady_clock::now() < deadline) feed();
  if (r.status < 0) {
    msgtest.Signal(SIGKILL);
    msgtest.Wait(5000);
  }
  feed();
  r.output = orva_test::ReadFileBytes(out) + orva_test::ReadFileBytes(out + ".err");
  return r;
}

reg::RegKey HostKey() {
  reg::RegKey k;
  k.Open(reg::RegRoot::CurrentUser, "SOFTWARE\\OMNIVEX\\PARLO");
  return k;
}

std::string Program(const char* switches) { return std::string(ORVA_BIN) + " --headless " + switches; }

TEST(HostRun, HostStartsQueriesSwitchesOnLineAndEndsTheProgram) {
  TempEnv env;
  uint32_t orvHwndDuringRun = 0;
  std::string startHandle;
  RunResult r = RunMsgTest(
      env,
      {"--registry", "--recv", env.root + "/recv", "--send", env.root + "/send/", "--timeout", "15", "--run",
       Program("/r"), "wait WM_USER_START", "sleep 300", "send WM_APP_CONNECT_CHK", "status 10 2",
       "send WM_APP_STATUS", "status 0 0", "send WM_APP_vxHWND self", "wait WM_USER_vxHWND",
       "send WM_APP_VXLINE_Enabled 1",
       // The initialisation starts, and without a box and modem it can only fail: (0, 0) again.
       "status 0 0", "send WM_APP_EXIT", "wait WM_USER_EXIT 0 0", "exit 0"},
      [&](const std::string& line) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^<- WM_USER_START \(0, -?\d+\) \[([0-9A-F]{8})\])"))) {
          startHandle = m[1];
          reg::RegKey k = HostKey();
          k.QueryDword("OrvHWND", &orvHwndDuringRun);
        }
      });
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_FALSE(startHandle.empty()) << r.output;
  char written[16];
  std::snprintf(written, sizeof written, "%08X", orvHwndDuringRun);
  EXPECT_EQ(startHandle, written);  // OrvHWND was written before WM_USER_START carried the same handle
  EXPECT_TRUE(std::filesystem::is_directory(env.root + "/recv"));
  EXPECT_TRUE(std::filesystem::is_directory(env.root + "/send"));
  // After the exit: OrvHWND 0 and "PSTN NO" empty.
  reg::RegKey k = HostKey();
  uint32_t orv = 1;
  std::string pstn = "x";
  EXPECT_EQ(k.QueryDword("OrvHWND", &orv), reg::kRegSuccess);
  EXPECT_EQ(orv, 0u);
  EXPECT_EQ(k.QueryString("PSTN NO", &pstn), reg::kRegSuccess);
  EXPECT_EQ(pstn, "");
  // The socket of the ended program is gone.
  EXPECT_FALSE(std::filesystem::exists(env.root + "/run/orvane/" + startHandle + ".sock"));
}

TEST(HostRun, WithSwitchBMessagesGoToTheTestWindow) {
  TempEnv env;
  // The registry names a host window that does not exist; "/b" sends to "WinMSGTest" all the same.
  RunResult r = RunMsgTest(env, {"--registry", "--host-handle", "0x8000FFF0", "--timeout", "15", "--run",
                                 Program("/r /b"), "wait WM_USER_START", "send WM_APP_CONNECT_CHK", "status 10 2",
                                 "send WM_APP_EXIT", "wait WM_USER_EXIT 0 0", "exit 0"});
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(HostRun, StartUpWithoutAHostReportsAndEnds) {
  TempEnv env;  // no host values (the configuration load has created the key for "PSTN NO" by then)
  RunResult r = RunMsgTest(env, {"--timeout", "15", "--run", Program("/r"), "exit"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("RecvPath の取得に失敗しました。[2(Mode:0)]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("WndHWND の値が NULL です。"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("上位アプリケーションが確認できません。"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("<- WM_USER_START"), std::string::npos) << r.output;
}

}  // namespace

namespace {

TEST(HostRun, MsgTestNamesWhatIsWrongWithItsCommandLine) {
  TempEnv env;
  struct Case {
    std::vector<std::string> args;
    std::string first;
  } cases[] = {
      {{"--bogus"}, "orva-msgtest: unknown option --bogus"},
      {{"--timeout", "0", "quit"}, "orva-msgtest: --timeout takes a number of seconds above 0, not 0"},
      {{"--to", "x", "quit"}, "orva-msgtest: --to takes a window handle, not x"},
      {{"quit", "--title"}, "orva-msgtest: --title needs a value"},
  };
  for (const auto& c : cases) {
    orva_test::Child msgtest(ORVA_MSGTEST_BIN, c.args, env.root + "/usage.out");
    EXPECT_EQ(msgtest.Wait(10000), 2) << c.first;
    const std::string err = orva_test::ReadFileBytes(env.root + "/usage.out.err");
    EXPECT_EQ(err.rfind(c.first + "\nusage: orva-msgtest", 0), 0u) << err;
  }
}

TEST(HostRun, MsgTestAssemblesShiftJisNamesFromCharacterMessages) {
  TempEnv env;
  RunResult host;
  std::thread hostThread([&] { host = RunMsgTest(env, {"--quiet-chars", "--timeout", "15", "names 2"}); });
  // Wait for the host window's title entry, then play the program's side with a second msgtest.
  const std::string dir = env.root + "/run/orvane";
  orva_test::WaitFor([&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().extension() == ".title") return true;
    return false;
  }, 5000);
  // "Mあ." in Shift-JIS is 4D 82 A0 2E: the two bytes of "あ" travel sign-extended.
  RunResult sender = RunMsgTest(env, {"--title", "Sender", "--to-title", "WinMSGTest", "send WM_USER_KESTRAM 0 0",
                                      "send WM_USER_KESTRAM 1 0x4D", "send WM_USER_KESTRAM 1 -126",
                                      "send WM_USER_KESTRAM 1 -96", "send WM_USER_KESTRAM 1 0x2E",
                                      "send WM_USER_KESTRAM 3 0", "send WM_USER_KESTRAM 0 0",
                                      "send WM_USER_KESTRAM 1 0x78", "send WM_USER_KESTRAM 2 0"});
  hostThread.join();
  EXPECT_EQ(sender.status, 0) << sender.output;
  EXPECT_EQ(host.status, 0) << host.output;
  EXPECT_NE(host.output.find("== name 3 Mあ.\n"), std::string::npos) << host.output;
  EXPECT_NE(host.output.find("== name 2 x\n"), std::string::npos) << host.output;
  EXPECT_EQ(host.output.find("<- WM_USER_KESTRAM (1,"), std::string::npos) << host.output;  // --quiet-chars
}

}  // namespace
