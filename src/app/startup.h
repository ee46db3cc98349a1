// Start-up and shutdown of the main dialog: initialisation, exit request, exit step, tear-down.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace app {

class Startup {
 public:
  explicit Startup(core::CORVADlg& dlg) : dlg_(dlg) {}
  // Runs the initialisation steps; true when the window is up.
  bool OnInitDialog() { return true; }
  // The exit request ("終了", tray menu, host exit, start-up failures); confirm = ask first (without "/r").
  void OnCancel(bool confirm = true) {}
  // Timer 999.
  void OnExitStep() {}
  void OnDestroy() {}

 private:
  core::CORVADlg& dlg_;
};

}  // namespace app
