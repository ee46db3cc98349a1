// The main window's status display and the tray icon: the status-window and event-log toggles (timers 20, 21),
// the tray states with their icons and tooltips (timer 60), the line-activity blink (0x15, timer 70), the
// status check, and the buttons and tray-menu commands.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window.h"

namespace core { class CORVADlg; }

namespace ui {

// Controls of the main window (template 102).
enum MainControl : int {
  kCtlExit = 2,
  kCtlSettings = 1004,
  kCtlMsg4 = 1005,  // last box command
  kCtlMsg1 = 1026,  // host status text
  kCtlMsg2 = 1028,  // receive folder
  kCtlStatus = 1029,
  kCtlMsg3 = 1030,  // send folder
  kCtlPortState = 1032,
  kCtlInterrupt = 1045,
  kCtlBlinkA = 1048,
  kCtlBlinkB = 1049,
  kCtlMonitoring = 1050,
  kCtlStatusCheck = 1056,
  kCtlLog = 1066,
  kCtlOnline = 1061,
  kCtlOffline = 1062,
  kCtlDisableDevices = 1067,
  kCtlEnableDevices = 1068,
  kCtlAboutText = 1015,  // About box
};
// System-menu entry of the About box.
inline constexpr int kCmdAbout = 16;
// Tray-menu commands.
inline constexpr int kCmdSettings = 32771;
inline constexpr int kCmdStatus = 32772;
inline constexpr int kCmdExit = 32773;
// The system's request to end (SIGTERM, Ctrl+C): the exit request answered yes; no menu or control has it.
inline constexpr int kCmdSystemExit = 0xEF00;

class MainWindow {
 public:
  // Registers the tray icon's notification message ("VEXPOSTDlgMessage") into g_trayMessage.
  explicit MainWindow(core::CORVADlg& dlg);

  // The controls' initial texts and visibility.
  void InitControls();

  void OnTimer(uint32_t id);
  // statusShown / eventLogShown before the toggle decide: 1 hides, 0 shows; then the flag is inverted.
  void ToggleStatusWindow();
  void ToggleEventLog();
  // WM_APP+0x15: 1 starts blinking the line-activity indicator, 0 stops it.
  void OnBlink(plat::WPARAM code);
  // WM_APP+0x13: code 11 runs the status check; the settings dialog's traffic otherwise.
  void OnSettingsMessage(plat::WPARAM code, plat::LPARAM lParam);
  // Buttons and tray-menu commands (WM_COMMAND).
  void OnCommand(plat::WPARAM id);
  // The system menu and the title bar (WM_SYSCOMMAND): About, close and minimise (which hide the window).
  void OnSysCommand(plat::WPARAM command);
  // The one-second tick's monitoring display: text and colour of 1050.
  void ShowMonitoring(int monitoring);
  // Opens the settings dialog modally; the steps after it closes (save, status check, host) included.
  void OpenSettingsDialog();
  // CAboutDlg, modal.
  void ShowAbout();
  static std::string AboutText(const std::string& productVersion, int osBits);
  // Timer of the tray menu that waits out the double-click time after a right press.
  static constexpr uint32_t kTimerTrayMenu = 61;
  // g_trayMessage: the mouse message in lParam; ignored while the program is not running.
  void OnTrayNotify(plat::LPARAM mouseMessage);

  // Tray icon: added at start-up with icon 128 and "起動中・・・", removed at tear-down.
  void AddTrayIcon();
  void RemoveTrayIcon();
  void SetTrayState(int state);
  int trayState() const { return trayState_; }
  // Icon and tooltip of a state (receiveIcon decides state 1's picture; -1 becomes 0 when shown).
  static int TrayIconFor(int state, int& receiveIcon);
  static std::string TrayTipFor(int state, int selectMode);

  // Restarts the modem initialisation when the line, the restart and the settings dialog are idle.
  void StatusCheck();

 private:
  core::CORVADlg& dlg_;
  int trayState_ = 0;
  int trayRevertTicks_ = 0;
  void ShowTrayMenu();
  // A right press waits for the double-click time: a second press hides the window instead of picking an item
  // of a menu opened under the pointer.
  bool trayMenuPending_ = false;
  int blinkPhase_ = 0;
  bool trayPresent_ = false;
};

}  // namespace ui
