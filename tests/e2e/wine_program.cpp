// The Windows build as a whole under Wine: orva-devsim (a Linux program) on pseudo-terminals that the prefix
// maps as COM7 and COM10 (dosdevices symlinks), the device map and enumeration keys imported into Wine's
// registry, and `orva.exe --headless /r` started by `orva-msgtest.exe` as its host. Config.ini names no port,
// so the ports come from discovery. A public-line call and a local call are received and delivered as TIFF
// files into the host's folders (decoded page by page against the sent documents), the host assembles their
// names from WM_USER_KESTRAM, the box gets the line release "S01:0" after each, and the host's WM_APP_EXIT
// ends the program, which leaves OrvHWND 0.
//
// Run by the Windows build's ctest (ORVA_WIN_BUILD names that build); the prefix is the test's own.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "delivery_check.h"
#include "devsim_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orva_test::Child;
using orva_test::ReadFileBytes;

bool WaitFor(const std::function<bool()>& pred, int ms) { return orva_test::WaitFor(pred, ms, 50ms); }

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return name;
}

// A Linux path as Wine's drive Z: shows it.
std::string WinPath(const std::string& path) {
  std::string p = "Z:" + path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

class WineProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    TIFFSetWarningHandler(nullptr);
    const char* build = std::getenv("ORVA_WIN_BUILD");
    ASSERT_TRUE(build && *build) << "ORVA_WIN_BUILD must name the Windows build (its ctest sets it)";
    winBuild_ = build;
    char tmpl[] = "/tmp/orva-wine-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    prefix_ = root_ + "/prefix";
    ::setenv("WINEPREFIX", prefix_.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    wine_ = OnPath("wine");
    wineserver_ = OnPath("wineserver");
    // A fresh prefix with the null graphics driver (windows without a display); its server then stays up while
    // the test's programs run and a minute after (should TearDown never come), so the imported device map (a
    // volatile key) lives until the end of the test.
    ASSERT_EQ(Run(OnPath("wineboot"), {"-i"}, 120000), 0);
    ASSERT_EQ(Run(wine_, {"reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"}), 0);
    ASSERT_EQ(Run(wineserver_, {"-k"}), 0);
    ASSERT_EQ(Run(wineserver_, {"-p60"}), 0);
    ASSERT_EQ(Run(wine_, {"reg", "import", std::string(ORVA_E2E_DIR) + "/box_link_hklm.reg"}), 0);
    for (const auto& e : fs::directory_iterator(prefix_ + "/drive_c/users"))
      if (e.path().filename() != "Public") dataDir_ = e.path().string() + "/AppData/Roaming/Glimra for Parlo+/";
    ASSERT_FALSE(dataDir_.empty());
    orva_test::WriteFileBytes(dataDir_ + "Config.ini", "[CONFIG]\r\nRING MAX=1\r\nSELECT MODE=3\r\n");
    recv_ = root_ + "/recv/";
    send_ = root_ + "/send/";
    fs::create_directories(recv_);
    fs::create_directories(send_);
  }
  void TearDown() override {
    // Every process of the prefix (a program its host left running included) ends with its server.
    if (!wineserver_.empty()) Run(wineserver_, {"-k"});
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::string Out(const std::string& name) const { return ReadFileBytes(Path(name)); }
  int Run(const std::string& program, const std::vector<std::string>& args, int ms = 60000) {
    Child c(program, args, Path("wine-setup.out"));
    return c.Wait(ms);
  }
  void MakeSample(const std::string& path, const std::vector<std::string>& options) {
    std::vector<std::string> args{"--make-sample", path};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(Run(ORVA_DEVSIM_BIN, args), 0);
  }

  // orva-devsim as the box on COM7 and the modem on COM10, ready.
  std::unique_ptr<Child> StartDevsim() {
    const std::vector<std::string> args{"--box-link", prefix_ + "/dosdevices/com7", "--modem-link",
                                        prefix_ + "/dosdevices/com10", "--ring-interval", "1000"};
    auto devsim = std::make_unique<Child>(ORVA_DEVSIM_BIN, args, Path("devsim.out"), true);
    EXPECT_TRUE(WaitFor([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; }, 10000));
    return devsim;
  }

  std::string winBuild_, root_, prefix_, wine_, wineserver_, dataDir_, recv_, send_;
};

TEST_F(WineProgram, CallsFromBothSidesArriveInTheHostFoldersAndTheHostEndsTheProgram) {
  const std::string publicDoc = Path("public.tif"), localDoc = Path("local.tif");
  MakeSample(publicDoc, {"--pages", "2", "--fine", "--lines", "300"});
  MakeSample(localDoc, {"--pages", "1", "--standard", "--lines", "200"});

  Child devsim(ORVA_DEVSIM_BIN,
               {"--box-link", prefix_ + "/dosdevices/com7", "--modem-link", prefix_ + "/dosdevices/com10",
                "--ring-interval", "1000"},
               Path("devsim.out"), true);
  ASSERT_TRUE(WaitFor([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; }, 10000));
  Child host(wine_,
             {winBuild_ + "/tools/msgtest/orva-msgtest.exe", "--registry", "--recv", WinPath(recv_), "--send",
              WinPath(send_), "--quiet-chars", "--timeout", "240", "--run",
              "\"" + WinPath(winBuild_ + "/orva.exe") + "\" --headless /r --event-log-files", "wait WM_USER_START",
              "send WM_APP_VXLINE_Enabled 1", "status 1 1", "names 2", "status 11 11", "sleep 500",
              "send WM_APP_EXIT", "wait WM_USER_EXIT 0 0", "exit 0"},
             Path("host.out"));
  ASSERT_TRUE(WaitFor([&] { return Out("host.out").find("ok status 1 1") != std::string::npos; }, 90000))
      << Out("host.out") << orva_test::ReadLogFolder(dataDir_ + "EvtLog");
  // The ports came from the imported keys: the configuration named none.
  EXPECT_NE(Out("host.out").find("1:接続機器が見つかりました [COM7]"), std::string::npos);
  EXPECT_NE(Out("host.out").find("2:接続機器が見つかりました [COM10]"), std::string::npos);

  const auto call = [&](int n, const std::string& request, const std::string& ended) {
    devsim.Say("call " + request);
    const std::string record = "{\"event\":\"call_end\",\"call\":" + std::to_string(n) + ",";
    return WaitFor([&] {
      return orva_test::DeliveredNames(Out("host.out")).size() >= static_cast<size_t>(n) &&
             Out("devsim.out").find(record) != std::string::npos && Out("host.out").find(ended) != std::string::npos;
    }, 180000);
  };
  ASSERT_TRUE(call(1, "R 0312345678 " + publicDoc, "<- WM_USER_STATUS (11, 10)"))
      << Out("host.out") << Out("devsim.out");
  ASSERT_TRUE(call(2, "S 0398765432 " + localDoc, "<- WM_USER_STATUS (11, 11)"))
      << Out("host.out") << Out("devsim.out");
  EXPECT_EQ(host.Wait(30000), 0) << Out("host.out");

  const auto names = orva_test::DeliveredNames(Out("host.out"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].first, 3);
  EXPECT_TRUE(std::regex_match(names[0].second, std::regex(R"(MLRF\d{14}_0312345678_N\.tif)"))) << names[0].second;
  EXPECT_EQ(names[1].first, 2);
  EXPECT_TRUE(std::regex_match(names[1].second, std::regex(R"(MLSF\d{14}_0398765432\.tif)"))) << names[1].second;
  orva_test::CheckDelivered(recv_ + names[0].second, publicDoc, 2, Path("copy.tif"));
  orva_test::CheckDelivered(send_ + names[1].second, localDoc, 1, Path("copy.tif"));

  const std::string box = Out("devsim.out");
  size_t releases = 0;
  for (size_t at = box.find("box <- S01:0 "); at != std::string::npos; at = box.find("box <- S01:0 ", at + 1)) ++releases;
  EXPECT_EQ(releases, 2u) << box;
  // Ended: the window handle withdrawn from the host key, the ports found kept in Config.ini.
  Child query(wine_, {"reg", "query", "HKCU\\SOFTWARE\\OMNIVEX\\PARLO", "/v", "OrvHWND"}, Path("query.out"));
  EXPECT_EQ(query.Wait(30000), 0);
  EXPECT_TRUE(std::regex_search(Out("query.out"), std::regex(R"(OrvHWND\s+REG_DWORD\s+0x0\s)"))) << Out("query.out");
  const std::string config = ReadFileBytes(dataDir_ + "Config.ini");
  EXPECT_NE(config.find("MACHINE PORT=7\r\n"), std::string::npos) << config;
  EXPECT_NE(config.find("FAX PORT=10\r\n"), std::string::npos) << config;
  devsim.Say("quit");
  EXPECT_EQ(devsim.Wait(10000), 0);
}

// The settings dialog of the Win32 backend searches for the devices: win_ui_tests.exe's case that needs them,
// run in this prefix with devsim's output file named to it and what it asks of devsim passed on.
TEST_F(WineProgram, Win32SettingsSearchFindsTheDevicesAndOkWaitsForTheBox) {
  std::unique_ptr<Child> devsim = StartDevsim();
  ::setenv("ORVA_DEVSIM_OUT", WinPath(Path("devsim.out")).c_str(), 1);
  Child test(wine_, {winBuild_ + "/tests/win/win_ui_tests.exe",
                     "--gtest_filter=WinUiTest.SearchFindsTheSimulatedDevicesAndOkWaitsForTheBoxAck"},
             Path("ui.out"));
  ::unsetenv("ORVA_DEVSIM_OUT");
  size_t relayed = 0;
  int rc = -1;
  WaitFor([&] {
    const std::string out = Out("ui.out");
    for (size_t at = out.find("devsim: ", relayed); at != std::string::npos; at = out.find("devsim: ", relayed)) {
      const size_t end = out.find('\n', at);
      if (end == std::string::npos) break;
      devsim->Say(out.substr(at + 8, end - at - 8));
      relayed = end;
    }
    rc = test.Wait(0);
    return rc >= 0;
  }, 240000);
  EXPECT_EQ(rc, 0) << Out("ui.out") << Out("devsim.out");
  EXPECT_NE(Out("ui.out").find("[  PASSED  ] 1 test"), std::string::npos) << Out("ui.out");
  devsim->Say("quit");
  EXPECT_EQ(devsim->Wait(10000), 0);
}

// The program with its Win32 desktop (no --headless) under the host, through one public-line call. The null
// graphics driver has no shell, so the tray icon is not shown and the trace says each picture and tooltip it
// would show; they follow the call as the tray of the headless program does, and the file is delivered.
TEST_F(WineProgram, DesktopProgramUnderTheHostTracesItsTrayThroughACall) {
  const std::string doc = Path("one.tif");
  MakeSample(doc, {"--pages", "1", "--standard", "--lines", "150"});
  std::unique_ptr<Child> devsim = StartDevsim();
  Child host(wine_,
             {winBuild_ + "/tools/msgtest/orva-msgtest.exe", "--registry", "--recv", WinPath(recv_), "--send",
              WinPath(send_), "--quiet-chars", "--timeout", "240", "--run",
              "\"" + WinPath(winBuild_ + "/orva.exe") + "\" /r --trace=" + WinPath(Path("trace.log")),
              "wait WM_USER_START", "send WM_APP_VXLINE_Enabled 1", "status 1 1", "names 1", "status 11 10",
              "send WM_APP_EXIT", "wait WM_USER_EXIT 0 0", "exit 0"},
             Path("host.out"));
  ASSERT_TRUE(WaitFor([&] { return Out("host.out").find("ok status 1 1") != std::string::npos; }, 90000))
      << Out("host.out") << Out("trace.log");
  devsim->Say("call R 0312345678 " + doc + " rate=14400");
  EXPECT_EQ(host.Wait(240000), 0) << Out("host.out") << Out("devsim.out") << Out("trace.log");

  const auto names = orva_test::DeliveredNames(Out("host.out"));
  ASSERT_EQ(names.size(), 1u) << Out("host.out");
  EXPECT_TRUE(std::regex_match(names[0].second, std::regex(R"(MLRF\d{14}_0312345678_N\.tif)"))) << names[0].second;
  orva_test::CheckDelivered(recv_ + names[0].second, doc, 1, Path("copy.tif"));

  // The tray as the trace shows it: the state of each change (-1 the start-up picture), in order.
  const std::string ready = "Orvane / 送信:ＰＣ / 受信:ＰＣ";  // "SELECT MODE" 3
  struct Row {
    int state;
    std::string tip;
    std::vector<int> icons;
  };
  const std::vector<Row> rows = {
      {-1, "起動中・・・", {128}},          {0, ready, {128}},
      {1, "Orvane / 受信中", {152, 140, 141, 142, 154}},
      {2, "Orvane / 設定中", {143}},        {3, "Orvane / 接続切断", {144}},
      {4, "Orvane / 受信停止中", {145}},    {5, "Orvane / 検索中", {146}},
      {6, "Orvane / 受信完了", {147}},
  };
  const std::string trace = Out("trace.log");
  EXPECT_NE(trace.find("[TrayIcon] Shell_NotifyIcon failed"), std::string::npos) << trace;
  std::vector<int> states, receiving, atExit;
  static const std::regex change(R"(\[TrayIcon\] not shown: icon (\d+), (.*))");
  std::istringstream lines(trace);
  bool exiting = false;
  for (std::string line; std::getline(lines, line);) {
    exiting = exiting || line.find("GET Message vxAPP_EXIT") != std::string::npos;
    std::smatch m;
    if (!std::regex_search(line, m, change)) continue;
    const int icon = std::stoi(m[1]);
    int state = -2;
    for (const Row& r : rows)
      if (m[2] == r.tip && std::find(r.icons.begin(), r.icons.end(), icon) != r.icons.end()) state = r.state;
    EXPECT_NE(state, -2) << line;
    std::vector<int>& seq = exiting ? atExit : states;
    if (state == 1) receiving.push_back(icon);
    if (seq.empty() || seq.back() != state) seq.push_back(state);
  }
  // Starting, searching, ready (ports found), setting up, ready, receiving, received; the host's exit request
  // closes the ports: disconnected.
  EXPECT_EQ(states, (std::vector<int>{-1, 5, 0, 2, 0, 1, 6})) << trace;
  EXPECT_EQ(atExit, std::vector<int>{3}) << trace;
  // The call: picture 152 first, then the phase-B picture (154) and a page-data picture (140 to 142).
  ASSERT_FALSE(receiving.empty());
  EXPECT_EQ(receiving.front(), 152);
  EXPECT_NE(std::find(receiving.begin(), receiving.end(), 154), receiving.end());
  EXPECT_TRUE(std::any_of(receiving.begin(), receiving.end(), [](int i) { return i >= 140 && i <= 142; }));
  devsim->Say("quit");
  EXPECT_EQ(devsim->Wait(10000), 0);
}

}  // namespace
