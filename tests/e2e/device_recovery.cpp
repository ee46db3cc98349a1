// The whole program recovering from its devices without the user: orva-devsim's box and modem vanish (the
// process ends, its pseudo-terminals hang up and its comN links go) and come back on new pseudo-terminals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "devsim_rig.h"

namespace {

namespace fs = std::filesystem;
using orva_test::Child;
using orva_test::WaitFor;

bool Has(const std::string& text, const std::string& part, size_t from = 0) {
  return text.find(part, from) != std::string::npos;
}

class DeviceRecovery : public orva_test::HostAndDevsimTest {
 protected:
  void SetUp() override {
    HostAndDevsimTest::SetUp();
    if (HasFatalFailure()) return;
    // The device-control tool beside the program must not reach this machine's USB devices.
    fs::create_directories(Path("sysfs"));
    ::setenv("ORVA_SYSFS_ROOT", Path("sysfs").c_str(), 1);
    fs::create_directories(recv_);
    fs::create_directories(send_);
    Child sample(ORVA_DEVSIM_BIN, {"--make-sample", Path("doc.tif"), "--pages", "1", "--lines", "200"}, Path("sample.out"));
    ASSERT_EQ(sample.Wait(20000), 0);
    StartDevsim();
    if (HasFatalFailure()) return;
    host_ = std::make_unique<Child>(
        ORVA_MSGTEST_BIN,
        std::vector<std::string>{"--registry", "--recv", recv_, "--send", send_, "--timeout", "90", "--stdin", "--run",
                                 orva_test::HostedOrva(env_)},
        Path("host.out"), true);
    ASSERT_TRUE(host_->Started());
    host_->Say("wait WM_USER_START");
    host_->Say("send WM_APP_VXLINE_Enabled 1");
    host_->Say("status 1 1");
    ASSERT_TRUE(WaitFor([&] { return Has(Out("host.out"), "ok status 1 1"); }, 60000)) << Out("host.out");
  }
  void TearDown() override {
    if (host_) {
      host_->Say("send WM_APP_EXIT");
      host_->Say("wait WM_USER_EXIT 0 0");
      host_->Say("exit 0");
      host_->Wait(20000);
    }
    if (devsim_) devsim_->Say("quit");
    host_.reset();
    devsim_.reset();
    ::unsetenv("ORVA_SYSFS_ROOT");
  }

  void StartDevsim() {
    ++devsimRuns_;
    devsim_ = std::make_unique<Child>(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(env_, 1000), DevsimOut(), true);
    ASSERT_TRUE(devsim_->Started());
    ASSERT_TRUE(WaitFor([&] { return Has(Devsim(), "orva-devsim: ready"); }, 10000)) << Devsim();
  }
  // The devices vanish: devsim ends (SIGTERM), its pseudo-terminals hang up and its links are removed.
  void StopDevsim() {
    devsim_.reset();
    ASSERT_FALSE(fs::exists(fs::symlink_status(env_.dosDevices + "/com10")));
  }
  std::string DevsimOut() const { return Path("devsim" + std::to_string(devsimRuns_) + ".out"); }
  std::string Devsim() const { return orva_test::ReadFileBytes(DevsimOut()); }
  std::string EventLog() const { return orva_test::TraceCopy(env_); }

  // One public-line call; true when devsim reports success and the host has the delivered file's end notice.
  bool CallSucceeds(int callNumber) {
    const size_t hostMark = Out("host.out").size();
    devsim_->Say("call R 0312345678 " + Path("doc.tif") + " rings=1");
    const std::string ended = "\"event\":\"call_end\",\"call\":" + std::to_string(callNumber) + ",";
    if (!WaitFor([&] { return Has(Devsim(), ended); }, 120000)) return false;
    return WaitFor([&] { return Has(Out("host.out"), "WM_USER_STATUS (11, ", hostMark); }, 30000) &&
           Has(Devsim(), "\"outcome\":\"completed\"");
  }

  std::unique_ptr<Child> devsim_;
  std::unique_ptr<Child> host_;
  int devsimRuns_ = 0;
};

TEST_F(DeviceRecovery, DevicesVanishWhileIdleAndReturnOnNewPseudoTerminals) {
  const size_t hostMark = Out("host.out").size();
  StopDevsim();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  StartDevsim();
  // Removal: the modem test fails; arrival: the initialisation restarts, finds the new terminals and the
  // program is ready and on-line again.
  ASSERT_TRUE(WaitFor([&] { return Has(Out("host.out"), "WM_USER_STATUS (1, 1)", hostMark); }, 40000))
      << Out("host.out").substr(hostMark) << Devsim();
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = EventLog();
    return Has(log, "---USB--- DEVICE REMOVE COMPLETE") && Has(log, "-+-+- MODEM TEST Failed -+-+-") &&
           Has(log, "---USB--- DEVICE ARRIVAL[");
  }, 5000)) << EventLog();
  EXPECT_TRUE(CallSucceeds(1)) << Devsim() << Out("host.out").substr(hostMark);
  EXPECT_EQ(fs::is_empty(recv_), false);
}

TEST_F(DeviceRecovery, DevicesVanishDuringACallAndTheNextCallSucceeds) {
  devsim_->Say("call R 0312345678 " + Path("doc.tif") + " rings=1");
  // The program's third frame (CSI, DIS, then CFR): training is through and the first page is on its way
  // when the devices go.
  const auto framesSent = [&] {
    const std::string d = Devsim();
    int n = 0;
    for (size_t p = d.find("modem <- frame"); p != std::string::npos; p = d.find("modem <- frame", p + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return framesSent() >= 3; }, 90000)) << Devsim();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_FALSE(Has(Devsim(), "pages confirmed 1")) << Devsim();
  const size_t hostMark = Out("host.out").size();
  StopDevsim();
  // The call ends through its exits (a failure code to the host), nothing is left half-done.
  ASSERT_TRUE(WaitFor([&] { return Has(Out("host.out"), "WM_USER_STATUS (90, ", hostMark) ||
                                   Has(Out("host.out"), "WM_USER_STATUS (11, ", hostMark); }, 90000))
      << Out("host.out").substr(hostMark);
  const size_t endMark = Out("host.out").size();
  StartDevsim();
  // The call's forced reset restarts the initialisation without notices to the host; the program's own
  // status shows it ready.
  ASSERT_TRUE(WaitFor([&] { return Has(Out("host.out"), "status: 使用可能です。（待機中）", endMark); }, 60000))
      << Out("host.out").substr(hostMark);
  // No page was confirmed to the sender, so none is delivered; the cut call leaves no page file behind.
  EXPECT_TRUE(fs::is_empty(recv_));
  EXPECT_TRUE(fs::is_empty(env_.DataDir() + "faxtmp"));
  EXPECT_TRUE(CallSucceeds(1)) << Devsim() << Out("host.out").substr(hostMark);
}

// The box's USB serial adapter alone is pulled and plugged back (devsim's "unplug box"): while ready, and
// during a call, which keeps its fax; the box hears the program again afterwards, the exit's routing included.
TEST_F(DeviceRecovery, TheBoxAdapterReplugsWhileReadyAndDuringACall) {
  size_t hostMark = Out("host.out").size();
  devsim_->Say("unplug box");
  ASSERT_TRUE(WaitFor([&] { return Has(Out("host.out"), "WM_USER_STATUS (0, 0)", hostMark); }, 10000))
      << Out("host.out").substr(hostMark) << EventLog();
  EXPECT_TRUE(Has(EventLog(), "[装置]ポート異常:1 device gone"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  size_t devsimMark = Devsim().size();
  devsim_->Say("plug box");
  ASSERT_TRUE(WaitFor([&] { return Has(Out("host.out"), "WM_USER_STATUS (1, 1)", hostMark); }, 20000))
      << Out("host.out").substr(hostMark) << EventLog();
  EXPECT_TRUE(Has(Devsim(), "box <- S00:", devsimMark)) << Devsim().substr(devsimMark);

  // During a call: the fax is still delivered; the line release goes nowhere and says so.
  devsim_->Say("call R 0312345678 " + Path("doc.tif") + " rings=1");
  ASSERT_TRUE(WaitFor([&] { return Has(Devsim(), "modem <- frame", devsimMark); }, 90000)) << Devsim();
  hostMark = Out("host.out").size();
  devsim_->Say("unplug box");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  devsim_->Say("plug box");
  ASSERT_TRUE(WaitFor([&] { return Has(Out("host.out"), "WM_USER_STATUS (11, ", hostMark); }, 120000))
      << Out("host.out").substr(hostMark) << Devsim();
  EXPECT_FALSE(fs::is_empty(recv_));
  EXPECT_TRUE(WaitFor([&] { return Has(EventLog(), "MAC Write[7] Failed: the box's port is closed"); }, 10000));
  ASSERT_TRUE(WaitFor([&] { return Has(Out("host.out"), "WM_USER_STATUS (1, 1)", hostMark); }, 90000))
      << Out("host.out").substr(hostMark) << EventLog();
  ASSERT_TRUE(WaitFor([&] { return Has(Devsim(), "\"event\":\"call_end\",\"call\":1,"); }, 90000)) << Devsim();

  // The next call's line release and the exit's routing reach the box.
  devsimMark = Devsim().size();
  EXPECT_TRUE(CallSucceeds(2)) << Devsim().substr(devsimMark) << Out("host.out").substr(hostMark);
  EXPECT_TRUE(Has(Devsim(), "box <- S01:", devsimMark)) << Devsim().substr(devsimMark);
  devsimMark = Devsim().size();
  host_->Say("send WM_APP_EXIT");
  host_->Say("wait WM_USER_EXIT 0 0");
  EXPECT_TRUE(WaitFor([&] { return Has(Devsim(), "box <- S00:", devsimMark); }, 20000)) << Devsim().substr(devsimMark);
  host_->Say("exit 0");
  host_->Wait(20000);
  host_.reset();
}

// efax waits for a call on the same modem and holds its UUCP lock: the program's open of the modem fails with
// a line that names the node, efax and its lock, and no device control runs for it.
TEST(PortHeld, ByEfaxsLockTheProgramSaysWhoHoldsTheModem) {
  if (::access("/usr/bin/efax", X_OK) != 0) GTEST_SKIP() << "efax is not installed";
  orva_test::TempEnv env;
  ASSERT_EQ(orva_test::UseDevsimPorts(env, "RING MAX=1\r\n[SYSTEM]\r\nDEVICE CHECK=1\r\n"), 0);
  Child devsim(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(env, 1000), env.root + "/devsim.out", true);
  ASSERT_TRUE(devsim.Started());
  ASSERT_TRUE(WaitFor([&] { return Has(orva_test::ReadFileBytes(env.root + "/devsim.out"), "orva-devsim: ready"); }, 10000));
  const std::string node = fs::read_symlink(env.dosDevices + "/com10").string();
  std::string name = node.substr(5);
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string lock = env.lockDir + "/LCK.." + name;
  Child efax("/usr/bin/efax", {"-d", node, "-x", lock, "-iZ", "-w", "-v", "ewinchmr"}, env.root + "/efax.out");
  const auto efaxSays = [&] {
    return orva_test::ReadFileBytes(env.root + "/efax.out") + orva_test::ReadFileBytes(env.root + "/efax.out.err");
  };
  ASSERT_TRUE(WaitFor([&] { return Has(efaxSays(), "waiting for activity"); }, 15000)) << efaxSays();
  ASSERT_TRUE(fs::exists(lock));

  const std::string out = env.root + "/orva.out";
  Child orva(ORVA_BIN, {"--headless", "--trace=" + env.root + "/trace.log"}, out);
  const std::string line = "[モデム] COM10 " + node + ": in use: process ";
  ASSERT_TRUE(WaitFor([&] { return Has(orva_test::ReadFileBytes(out), line); }, 20000)) << orva_test::ReadFileBytes(out);
  const std::string shown = orva_test::ReadFileBytes(out);
  EXPECT_TRUE(Has(shown, " (efax) holds its lock " + lock + "; end that program")) << shown;
  EXPECT_TRUE(WaitFor([&] { return Has(orva_test::TraceCopy(env), "DeviceControl not run"); }, 10000));
  const std::string trace = orva_test::TraceCopy(env);
  EXPECT_TRUE(Has(trace, "[モデム]ポートオープン失敗:2 CreateFile Failed Err:16"));
  EXPECT_FALSE(Has(trace, "DeviceControl Start")) << trace;
  orva.Signal(SIGTERM);
  EXPECT_GE(orva.Wait(15000), 0);
  devsim.Say("quit");
}

// A PC program killed while it held its port exclusively (TIOCEXCL) leaves a pseudo-terminal that a normal
// user's next program can open again, as a real tty is after its last close.
TEST(DevsimTerminal, AKilledHoldersExclusiveModeIsCleared) {
  orva_test::TempEnv env;
  Child devsim(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(env, 1000), env.root + "/devsim.out", true);
  ASSERT_TRUE(devsim.Started());
  ASSERT_TRUE(WaitFor([&] { return Has(orva_test::ReadFileBytes(env.root + "/devsim.out"), "orva-devsim: ready"); }, 10000));
  const std::string link = env.dosDevices + "/com10";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(link.c_str(), 0666), 0);  // the slave, for the user below
  }
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // Opened as a normal user (under root a child that has dropped to nobody; root passes TIOCEXCL anyway).
  const auto opensAsUser = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                               ::setresuid(65534, 65534, 65534) != 0))
        ::_exit(3);
      ::_exit(::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0 ? 0 : errno == EBUSY ? 2 : 4);
    }
    int rc = 0;
    ::waitpid(child, &rc, 0);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  EXPECT_TRUE(WaitFor([&] { return opensAsUser() == 0; }, 2000)) << opensAsUser();
  devsim.Say("quit");
}

}  // namespace
