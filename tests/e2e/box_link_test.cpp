// The real program against devsim's box and modem on pseudo-terminals: the start-up setting command, call
// notifications answered as the monitoring state says, and the box's rings counted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/engine_fixture.h"
#include "box/box_frames.h"
#include "platform/codec.h"
#include "platform/registry.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A child process with its output in a file and, optionally, its standard input on a pipe.
class Child {
 public:
  Child(const std::string& bin, std::vector<std::string> args, const std::string& out, bool withInput) {
    std::vector<char*> argv;
    std::string b = bin;
    argv.push_back(b.data());
    args_ = std::move(args);
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int in[2] = {-1, -1};
    if (withInput && ::pipe2(in, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      input_ = in[1];
    }
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (in[0] >= 0) ::close(in[0]);
  }
  ~Child() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait(5000);
    }
  }
  bool Started() const { return pid_ > 0; }
  void Say(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(::write(input_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  int Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
};

bool WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

size_t Count(const std::string& text, const std::string& part, size_t from = 0) {
  size_t n = 0;
  for (size_t p = text.find(part, from); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", c);
    out += b;
  }
  return out;
}

class BoxLink : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(ORVA_DEVSIM_BIN)
    GTEST_SKIP() << "orva-devsim is not part of this build";
#else
    devsimBin_ = ORVA_DEVSIM_BIN;
#endif
  }
  std::string Path(const char* name) { return env_.root + "/" + name; }
  std::string Devsim() { return orva_test::ReadFileBytes(Path("devsim.out")); }
  std::string EventLog() {
    std::string all;
    const std::string dir = env_.DataDir() + "EvtLog";
    if (!std::filesystem::is_directory(dir)) return all;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      all += plat::Cp932ToUtf8(orva_test::ReadFileBytes(e.path()));
    return all;
  }
  orva_test::TempEnv env_;
  std::string devsimBin_;
};

TEST_F(BoxLink, SettingCommandNotificationAnswersAndRings) {
  // The box on COM7, the modem on COM10, in the device map and through the COM mapping.
  std::vector<std::string> problems;
  ASSERT_EQ(plat::RegImportFile(std::filesystem::path(__FILE__).parent_path().string() + "/box_link_hklm.reg", &problems), 0);
  orva_test::WriteFileBytes(env_.DataDir() + "Config.ini",
                            "[CONFIG]\r\nMACHINE PORT=7\r\nFAX PORT=10\r\nRING MAX=3\r\n");
  Child devsim(devsimBin_,
               {"--box-link", env_.dosDevices + "/com7", "--modem-link", env_.dosDevices + "/com10",
                "--ring-interval", "300"},
               Path("devsim.out"), true);
  ASSERT_TRUE(devsim.Started());
  ASSERT_TRUE(WaitFor([&] { return Devsim().find("orva-devsim: ready") != std::string::npos; }, 10000)) << Devsim();

  Child orva(ORVA_BINARY, {"--headless", "--event-log-files"}, Path("orva.out"), false);
  ASSERT_TRUE(orva.Started());

  // Start-up: the setting command of kind 0 (routing to the fax machine) with a correct check byte.
  const std::string kind0 = box::FrameBoxText("S00:101001000");
  const std::string kind1 = box::FrameBoxText("S00:101002000");
  const std::string seen0 = "box <- S00:101001000 [" + Hex(kind0) + "] check ok";
  const std::string seen1 = "box <- S00:101002000 [" + Hex(kind1) + "] check ok";
  ASSERT_TRUE(WaitFor([&] { return Devsim().find(seen0) != std::string::npos; }, 15000))
      << Devsim() << orva_test::ReadFileBytes(Path("orva.out"));
  // Let the modem initialisation finish (its ready state repeats the routing command).
  WaitFor([&] { return Count(Devsim(), seen0) >= 2; }, 20000);

  // Not monitoring (no host switched it on-line): the notification is refused, and the refusal re-sends the
  // routing until the box acknowledges, then restores the configured routing (monitoring on).
  size_t mark = Devsim().size();
  devsim.Say("notify 00 1 0312345678");
  ASSERT_TRUE(WaitFor([&] { return Devsim().find("box <- NAK [15]", mark) != std::string::npos; }, 5000)) << Devsim();
  EXPECT_EQ(Devsim().find("box <- ACK [06]", mark), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return Devsim().find(seen1, mark) != std::string::npos; }, 12000)) << Devsim();

  // Monitoring now: the same notification is accepted.
  mark = Devsim().size();
  devsim.Say("notify 00 1 0312345678");
  ASSERT_TRUE(WaitFor([&] { return Devsim().find("box <- ACK [06]", mark) != std::string::npos; }, 5000)) << Devsim();
  EXPECT_EQ(Devsim().find("box <- NAK [15]", mark), std::string::npos);

  // Two rings below "RING MAX" 3 are counted, and cleared 6 s after the last one. The event log's file is
  // complete once the program has ended.
  mark = Devsim().size();
  devsim.Say("ring 2");
  ASSERT_TRUE(WaitFor([&] { return Count(Devsim(), "box -> RING [52 49 4e 47 0d 0a]", mark) >= 2; }, 5000))
      << Devsim();
  std::this_thread::sleep_for(7s);
  orva.Signal(SIGTERM);
  EXPECT_EQ(orva.Wait(15000), 0);
  const std::string log = EventLog();
  EXPECT_NE(log.find("[受信]外線着信"), std::string::npos) << log;
  EXPECT_NE(log.find("[受信] 着信 電話番号:R0312345678"), std::string::npos);
  EXPECT_NE(log.find("---RING--- RING カウント未達成[1/3]"), std::string::npos) << log;
  EXPECT_NE(log.find("---RING--- RING カウント未達成[2/3]"), std::string::npos);
  EXPECT_NE(log.find("RING 停止 2"), std::string::npos);
  EXPECT_EQ(log.find("---RING--- RING 確定"), std::string::npos);

  devsim.Signal(SIGTERM);
  devsim.Wait(5000);
}

}  // namespace
