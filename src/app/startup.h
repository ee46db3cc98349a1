// Start-up and shutdown of the main dialog: initialisation, exit request, exit step, tear-down.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace app {

class Startup {
 public:
  // How often the exit step waits one more second for a running conversion.
  static constexpr int kMaxExitRetries = 60;

  explicit Startup(core::CORVADlg& dlg) : dlg_(dlg) {}

  // The program's arguments (without the program name), joined by blanks; searched for "/r", "/b", "/p".
  void SetCommandLine(std::string args) { commandLine_ = std::move(args); }
  const std::string& commandLine() const { return commandLine_; }

  // Runs the initialisation steps; true when the window is up.
  bool OnInitDialog();
  // The exit request ("終了", tray menu, host exit, start-up failures); confirm = ask first (without "/r").
  void OnCancel(bool confirm = true);
  // A signal to end: the exit request with its question answered yes; ignored once an exit is under way.
  void OnSystemExit();
  // Timer 999.
  void OnExitStep();
  void OnDestroy();

  // A fax call runs: a call step, or a call accepted whose first step has not ticked yet.
  bool CallRuns() const;
  int exitRetries() const { return exitRetries_; }

 private:
  void MakeFolders();
  void ReadCommandLine();

  core::CORVADlg& dlg_;
  std::string commandLine_;
  int exitRetries_ = 0;
  int monitoringBeforeExit_ = 0;
  bool exitAccepted_ = false;  // the box has been told and timer 999 armed
};

}  // namespace app
