// Test support for engine tests: a CORVADlg on a VirtualLoop at a chosen local wall time, the headless UI
// installed, and a private set of folders per test (XDG_DATA_HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME,
// ORVA_REGISTRY_DIR, ORVA_DOSDEVICES, and ORVA_APPDATA for Windows, under one temporary root, removed
// afterwards).
//
//   #include "../support/engine_fixture.h"
//
//   class MyTest : public orva_test::EngineFixture {};
//   TEST_F(MyTest, Something) {
//     StartAt(orva_test::LocalMs(2026, 12, 17, 10, 0, 0));   // or Start() for the default time
//     loop().Advance(1000);
//     EXPECT_TRUE(HasTraceLine("ORVA Start"));
//   }
//
// Before Start*(): env() holds the folders (write a Config.ini into DataDir() first if a test needs one),
// and SetCommandLine("/r /b") chooses switches. After it: dlg(), st(), loop(), ui().
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/main_dialog.h"
#include "log/event_log.h"
#include "ui/main_window.h"
#include "platform/codec.h"
#include "platform/folders.h"
#include "platform/loop.h"
#include "platform/ui.h"
#include "ui/headless/headless_ui.h"
#include "test_env.h"

namespace orva_test {

// Milliseconds since the epoch of a local time (the zone of the test process).
inline int64_t LocalMs(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A temporary root with the folders the program reads from the environment; the variables are set while it
// lives and restored afterwards.
class TempEnv {
 public:
  TempEnv() {
    root = MakeTempDir("orva-test").string();
    dataHome = root + plat::kPathSep + "data";
    runtimeDir = root + plat::kPathSep + "run";
    configHome = root + plat::kPathSep + "config";
    registryDir = root + plat::kPathSep + "registry";
    dosDevices = root + plat::kPathSep + "dosdevices";
    lockDir = root + plat::kPathSep + "lock";
    for (const auto& d : {dataHome, runtimeDir, configHome, registryDir, dosDevices, lockDir})
      std::filesystem::create_directories(d);
    std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    Set("XDG_DATA_HOME", dataHome);
    Set("ORVA_APPDATA", dataHome);
    Set("XDG_RUNTIME_DIR", runtimeDir);
    Set("XDG_CONFIG_HOME", configHome);
    Set("ORVA_REGISTRY_DIR", registryDir);
    Set("ORVA_DOSDEVICES", dosDevices);
    // The ports' UUCP lock files go here, not into the system's lock folder.
    Set("ORVA_LOCK_DIR", lockDir);
    // This machine's own serial devices stay out of the tests' registry.
    Set("ORVA_DEVICE_VIEW", "0");
#ifdef _WIN32
    RedirectUserRegistry(std::filesystem::path(root).filename().string());
#endif
  }
  ~TempEnv() {
#ifdef _WIN32
    RestoreUserRegistry();
#endif
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) SetEnv(it->name.c_str(), it->value);
      else UnsetEnv(it->name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  // The data folder of "MODE" 0, as the program forms it (with the trailing separator).
  std::string DataDir() const { return dataHome + plat::kPathSep + "Glimra for Parlo+" + plat::kPathSep; }

  std::string root, dataHome, runtimeDir, configHome, registryDir, dosDevices, lockDir;

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? old : "", old != nullptr});
    SetEnv(name, value);
  }
  std::vector<Saved> saved_;
};

class EngineFixture : public ::testing::Test {
 protected:
  // 17 December 2026, 10:00:00 local time.
  static int64_t DefaultStartMs() { return LocalMs(2026, 12, 17, 10, 0, 0); }

  void SetUp() override {
    std::error_code ec;
    cwd_ = std::filesystem::current_path(ec);
    env_ = std::make_unique<TempEnv>();
    plat::SetUi(&ui_);
  }

  void TearDown() override {
    dlg_.reset();
    loop_.reset();
    plat::SetUi(nullptr);
    // The start-up enters the data folders; leave them before they are removed.
    std::error_code ec;
    if (!cwd_.empty()) std::filesystem::current_path(cwd_, ec);
    env_.reset();
  }

  void SetCommandLine(std::string args) { commandLine_ = std::move(args); }

  // Makes the loop and the dialog without running the initialisation (for tests of single subsystems).
  void MakeDialog(int64_t startWallMs = DefaultStartMs()) {
    dlg_.reset();
    loop_ = std::make_unique<plat::VirtualLoop>(startWallMs);
    dlg_ = std::make_unique<core::CORVADlg>(*loop_);
    dlg_->startup().SetCommandLine(commandLine_);
  }

  // Makes the dialog and runs its initialisation (Create); the trace lines it posted are served.
  bool StartAt(int64_t startWallMs) {
    MakeDialog(startWallMs);
    const bool ok = dlg_->Create();
    loop_->ServeReady();
    return ok;
  }
  bool Start() { return StartAt(DefaultStartMs()); }

  // The main window with its controls, the event-log window and the tray icon, but none of the start-up's
  // other steps (no modem initialisation, no one-second tick): for tests of single subsystems that must not
  // see the engine move on its own.
  void OpenWindowOnly(int64_t startWallMs = DefaultStartMs()) {
    MakeDialog(startWallMs);
    plat::CreateWindowFor(dlg_.get(), *loop_, "Orvane", false);
    plat::Ui().CreateDialog(dlg_->hwnd(), 102);
    dlg_->st().g_mainWnd = dlg_->hwnd();
    dlg_->mainWindow().InitControls();
    dlg_->eventLog().Create(dlg_->hwnd());
    dlg_->mainWindow().AddTrayIcon();
    plat::Ui().ShowWindow(dlg_->hwnd(), true);
  }

  core::CORVADlg& dlg() { return *dlg_; }
  core::EngineState& st() { return dlg_->st(); }
  plat::VirtualLoop& loop() { return *loop_; }
  ui::HeadlessUi& ui() { return ui_; }
  TempEnv& env() { return *env_; }
  std::string DataDir() const { return env_->DataDir(); }

  // The event-log list (the last 301 lines), UTF-8.
  std::vector<std::string> TraceLines() {
    const plat::HWND log = dlg_->eventLog().Hwnd();
    if (log == 0) return {};
    return ui_.Window(log).controls[logging::EventLog::kListId].items;
  }
  // A line of the list that begins with text (the time suffix is ignored).
  bool HasTraceLine(const std::string& text) {
    for (const auto& l : TraceLines())
      if (l.rfind(text, 0) == 0) return true;
    return false;
  }
  int CountTraceLines(const std::string& prefix) {
    int n = 0;
    for (const auto& l : TraceLines())
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::string ControlText(int id) { return dlg_->GetControlText(id); }
  // A Shift-JIS file read back as UTF-8.
  static std::string ReadCp932File(const std::string& path) {
    return plat::Cp932ToUtf8(ReadFileBytes(path));
  }

 private:
  std::filesystem::path cwd_;
  std::string commandLine_;
  ui::HeadlessUi ui_;
  std::unique_ptr<TempEnv> env_;
  std::unique_ptr<plat::VirtualLoop> loop_;
  std::unique_ptr<core::CORVADlg> dlg_;
};

}  // namespace orva_test
