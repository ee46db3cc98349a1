// The main window's status display and the tray icon.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace ui {

class MainWindow {
 public:
  explicit MainWindow(core::CORVADlg& dlg) : dlg_(dlg) {}
  void OnTimer(uint32_t id) {}
  void ToggleEventLog() {}
  void OnBlink(plat::WPARAM code) {}
  // WM_APP+0x13: settings-dialog traffic and code 11, the status check.
  void OnSettingsMessage(plat::WPARAM code, plat::LPARAM lParam) {}
  void SetTrayState(int state) {}

 private:
  core::CORVADlg& dlg_;
};

}  // namespace ui
