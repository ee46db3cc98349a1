// What the program maps and what it says when it cannot show windows: the headless program on-line on the
// simulated devices maps no Qt library; the desktop loads its module; a display that is missing or does not
// answer, and a missing module, end it with one line and status 2.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "../support/child_process.h"
#include "../support/test_env.h"
#include "devsim_rig.h"

namespace {

namespace fs = std::filesystem;
using orva_test::Child;
using orva_test::ReadFileBytes;
using orva_test::WaitFor;

std::string Maps(const std::string& pid) { return ReadFileBytes("/proc/" + pid + "/maps"); }

using orva_test::ScopedEnv;

class HeadlessOnLine : public orva_test::HostAndDevsimTest {};

TEST_F(HeadlessOnLine, MapsNoQtLibrary) {
#if !defined(ORVA_DEVSIM_BIN) || !defined(ORVA_MSGTEST_BIN)
  GTEST_SKIP() << "orva-devsim and orva-msgtest are not part of this build";
#else
  Child devsim(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(env_, 1000), Path("devsim.out"), true);
  ASSERT_TRUE(WaitFor([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; }, 10000));
  // The host switches the program on-line and, a few seconds later, ends it; the maps are read meanwhile.
  Child host(ORVA_MSGTEST_BIN,
             {"--registry", "--recv", recv_, "--send", send_, "--timeout", "60", "--run", orva_test::HostedOrva(env_),
              "wait WM_USER_START", "send WM_APP_VXLINE_Enabled 1", "status 1 1", "sleep 3000", "send WM_APP_EXIT",
              "wait WM_USER_EXIT 0 0", "exit 0"},
             Path("host.out"));
  ASSERT_TRUE(WaitFor([&] { return Out("host.out").find("ok status 1 1") != std::string::npos; }, 60000))
      << Out("host.out") << Out("devsim.out");
  std::smatch m;
  const std::string out = Out("host.out");
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(program started: pid (\d+))"))) << out;
  const std::string maps = Maps(m[1]);
  ASSERT_NE(maps.find("/libc.so"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("libQt"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("orva-qt"), std::string::npos) << maps;
  EXPECT_EQ(host.Wait(20000), 0) << Out("host.out");
  devsim.Say("quit");
#endif
}

class DesktopStart : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return env_.root + "/" + name; }
  orva_test::TempEnv env_;
};

TEST_F(DesktopStart, LoadsTheQtModuleForItsWindows) {
#ifdef ORVA_NO_QT_UNDER_SANITIZERS
  GTEST_SKIP() << "Qt's libraries are not built with the sanitizers";
#endif
  ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
  Child orva(ORVA_BIN, {}, Path("desktop.out"));
  ASSERT_TRUE(orva.Started());
  const std::string pid = std::to_string(orva.Pid());
  ASSERT_TRUE(WaitFor([&] { return Maps(pid).find("libQt6Widgets") != std::string::npos; }, 10000))
      << ReadFileBytes(Path("desktop.out.err"));
  EXPECT_NE(Maps(pid).find("/orva-qt.so"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  orva.Signal(SIGTERM);
  EXPECT_EQ(orva.Wait(15000), 0) << ReadFileBytes(Path("desktop.out.err"));
  EXPECT_TRUE(fs::exists(env_.DataDir() + "Config.ini"));  // the exit step ran on the Qt loop
}

// One line on standard error, status 2, nothing started.
TEST_F(DesktopStart, NoWindowsWithoutADisplayOrTheModule) {
  // The program alone in a folder: neither beside it nor in a package folder is there a module.
  const std::string lone = Path("bin/orva");
  fs::create_directories(Path("bin"));
  fs::copy_file(ORVA_BIN, lone);
  int unused = 3150;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
  const std::string stale = ":" + std::to_string(unused);
  using V = std::optional<std::string>;
  struct Case {
    std::string bin;
    V display, wayland, qpa;
    std::string line;  // the start of the one line
  } cases[] = {
      {ORVA_BIN, {}, {}, {},
       "orva: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); use \"orva --headless\" to "
       "run without one\n"},
      {ORVA_BIN, stale, {}, {}, "orva: the display \"" + stale + "\" cannot be reached ("},
      {ORVA_BIN, {}, "wayland-none", {}, "orva: the display \"wayland-none\" cannot be reached ("},
      {lone, {}, {}, "offscreen", "orva: the desktop module orva-qt.so is missing (looked in " + Path("bin")},
  };
  for (const auto& c : cases) {
    ScopedEnv d("DISPLAY", c.display), w("WAYLAND_DISPLAY", c.wayland), q("QT_QPA_PLATFORM", c.qpa);
    Child orva(c.bin, {}, Path("no.out"));
    EXPECT_EQ(orva.Wait(10000), 2) << c.line;
    const std::string err = ReadFileBytes(Path("no.out.err"));
    EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(ReadFileBytes(Path("no.out")), "");
  }
  EXPECT_NE(ReadFileBytes(Path("no.out.err")).find("install the package \"orva\" again"), std::string::npos);
  EXPECT_FALSE(fs::exists(env_.DataDir()));
}

}  // namespace
