// The engine on the Qt loop with the Qt backend: the main window, the event log and the tray, as the start-up
// makes them, without the modem initialisation. Shared by the offscreen tests and those on an X display.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "../support/engine_fixture.h"
#include "../ui/desktop_start.h"
#include "../ui/ui_script.h"
#include "core/main_dialog.h"
#include "host/host_link.h"
#include "log/event_log.h"
#include "ui/main_window.h"
#include "ui/qt/qt_loop.h"
#include "ui/qt/qt_ui.h"

namespace orva_test {

class QtEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<TempEnv>();
    loop_ = std::make_unique<ui::qt::QtLoop>();
    ui_ = std::make_unique<ui::qt::QtUi>(*loop_);
    plat::SetUi(ui_.get());
    dlg_ = std::make_unique<core::CORVADlg>(*loop_);
    std::filesystem::create_directories(env_->DataDir());
    StartMainWindow(*dlg_, env_->DataDir());
    script_ = std::make_unique<UiScript>(*loop_);
  }
  void TearDown() override {
    script_.reset();
    dlg_.reset();
    plat::SetUi(nullptr);
    ui_.reset();
    loop_.reset();
    env_.reset();
  }
  // Serves the engine and Qt (and the script's steps) until pred holds or ms passed; returns pred().
  bool RunFor(const std::function<bool()>& pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    script_->Start();
    QTimer pump;  // wakes the wait now and then, so the time limit is seen
    pump.start(10);
    loop_->RunUntil([&] { return pred() || std::chrono::steady_clock::now() > end; });
    return pred();
  }
  void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    RunFor([&] { return std::chrono::steady_clock::now() > end; }, ms + 100);
  }
  core::EngineState& st() { return dlg_->st(); }

  std::unique_ptr<TempEnv> env_;
  std::unique_ptr<ui::qt::QtLoop> loop_;
  std::unique_ptr<ui::qt::QtUi> ui_;
  std::unique_ptr<core::CORVADlg> dlg_;
  std::unique_ptr<UiScript> script_;
};

}  // namespace orva_test
