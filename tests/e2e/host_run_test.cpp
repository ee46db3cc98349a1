// Whole program under its host: the real orva binary, started by orva-msgtest as the host application.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"

extern char** environ;

namespace {

namespace reg = plat;

// Private folders for one run; the variables are set in this process and inherited by the children.
class RunEnv {
 public:
  RunEnv() {
    char tmpl[] = "/tmp/orva-e2e-XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"data", "config", "run", "registry", "dosdevices"})
      std::filesystem::create_directories(root + "/" + d);
    ::chmod((root + "/run").c_str(), 0700);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    ::setenv("ORVA_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    ::setenv("ORVA_DOSDEVICES", (root + "/dosdevices").c_str(), 1);
  }
  ~RunEnv() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string root;
};

struct RunResult {
  int status = -1;  // exit status of msgtest, -1 when it had to be killed
  std::string output;
};

// Runs orva-msgtest with args; onLine sees each line as it arrives (while the run goes on).
RunResult RunMsgTest(std::vector<std::string> args, const std::function<void(const std::string&)>& onLine = {},
               int limitMs = 60000) {
  args.insert(args.begin(), ORVA_MSGTEST_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  RunResult r;
  std::string partial;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
    partial.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      if (onLine) onLine(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
  }
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

reg::RegKey HostKey() {
  reg::RegKey k;
  k.Open(reg::RegRoot::CurrentUser, "SOFTWARE\\OMNIVEX\\PARLO");
  return k;
}

std::string Program(const char* switches) { return std::string(ORVA_BIN) + " --headless " + switches; }

TEST(HostRun, HostStartsQueriesSwitchesOnLineAndEndsTheProgram) {
  RunEnv env;
  uint32_t orvHwndDuringRun = 0;
  std::string startHandle;
  RunResult r = RunMsgTest(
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
  RunEnv env;
  // The registry names a host window that does not exist; "/b" sends to "WinMSGTest" all the same.
  RunResult r = RunMsgTest({"--registry", "--host-handle", "0x8000FFF0", "--timeout", "15", "--run", Program("/r /b"),
                      "wait WM_USER_START", "send WM_APP_CONNECT_CHK", "status 10 2", "send WM_APP_EXIT",
                      "wait WM_USER_EXIT 0 0", "exit 0"});
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(HostRun, StartUpWithoutAHostReportsAndEnds) {
  RunEnv env;  // no host values (the configuration load has created the key for "PSTN NO" by then)
  RunResult r = RunMsgTest({"--timeout", "15", "--run", Program("/r"), "exit"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("RecvPath の取得に失敗しました。[2(Mode:0)]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("WndHWND の値が NULL です。"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("上位アプリケーションが確認できません。"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("<- WM_USER_START"), std::string::npos) << r.output;
}

}  // namespace

namespace {

TEST(HostRun, MsgTestAssemblesShiftJisNamesFromCharacterMessages) {
  RunEnv env;
  RunResult host;
  std::thread hostThread([&] { host = RunMsgTest({"--quiet-chars", "--timeout", "15", "names 2"}); });
  // Wait for the host window's title entry, then play the program's side with a second msgtest.
  const std::string dir = env.root + "/run/orvane";
  for (int i = 0; i < 500; ++i) {
    bool up = false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) up = up || e.path().extension() == ".title";
    if (up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // "Mあ." in Shift-JIS is 4D 82 A0 2E: the two bytes of "あ" travel sign-extended.
  RunResult sender = RunMsgTest({"--title", "Sender", "--to-title", "WinMSGTest", "send WM_USER_KESTRAM 0 0",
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
