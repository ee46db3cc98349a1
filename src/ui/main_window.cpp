/*
 * Turns window messages, timer ticks, button commands and tray clicks into changes of the main
 * window and the tray icon, or passes them on to the fax, box, host, device and start-up objects
 * reached through dlg_. Hiding the window and opening the tray menu can be delayed: one handler
 * arms a timer and OnTimer finishes the work. Showing and hiding goes through ToggleStatusWindow,
 * so a caller that wants a definite result presets statusShown first. The dialogs and the tray
 * menu run nested message loops, so other handlers can run before such a call returns, and flags
 * such as configOpen and trayMenuPending_ must already be right by then.
 */
#include "ui/main_window.h"

#include <vector>

#include "app/startup.h"
#include "config/config_store.h"
#include "config/setting_values.h"
#include "core/main_dialog.h"
#include "core/messages.h"
#include "box/box_protocol.h"
#include "devices/devices.h"
#include "fax/fax_engine.h"
#include "host/host_link.h"
#include "log/event_log.h"
#include "log/trace.h"
#include "platform/codec.h"
#include "platform/ui.h"
#include "res/resources.h"
#include "ui/settings_dialog.h"

namespace ui {

namespace {
constexpr std::size_t kTipLimit = 128;  // CP932 bytes, terminating zero included

// The About box: its text control and an OK button; modal.
class CAboutDlg : public plat::Window {
 public:
  // Only records that the box should close. The loop in ShowAbout polls done and takes the window
  // down itself, so nothing is destroyed while a message is still being handled.
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override {
    if ((msg == plat::WM_COMMAND && (wParam == plat::IDOK || wParam == plat::IDCANCEL)) ||
        (msg == plat::WM_SYSCOMMAND && wParam == plat::SC_CLOSE))
      done = true;
    return 0;
  }
  bool done = false;
};
}  // namespace

MainWindow::MainWindow(core::CORVADlg& dlg) : dlg_(dlg) {
  dlg_.st().g_trayMessage = plat::RegisterWindowMessage("VEXPOSTDlgMessage");
}

void MainWindow::InitControls() {
  auto& u = plat::Ui();
  const plat::HWND h = dlg_.hwnd();
  dlg_.SetControlText(kCtlPortState, "ポートクローズ");
  dlg_.SetControlText(kCtlMonitoring, "ＦＡＸ未監視");
  dlg_.SetControlText(kCtlStatus, "起動中");
  dlg_.SetControlText(kCtlSettings, "設定");
  dlg_.SetControlText(kCtlStatusCheck, "状態確認");
  dlg_.SetControlText(kCtlExit, "終了");
  dlg_.SetControlText(kCtlInterrupt, "通信中断");
  dlg_.SetControlText(kCtlLog, "LOG");
  dlg_.SetControlText(kCtlMsg1, "MSG1");
  dlg_.SetControlText(kCtlMsg2, "MSG2");
  dlg_.SetControlText(kCtlMsg3, "MSG3");
  dlg_.SetControlText(kCtlMsg4, "MSG4");
  u.ShowControl(h, kCtlBlinkB, false);
  // The log button and the four MSG controls received their texts above but start hidden, together
  // with the online and offline buttons. 1063 and 1000 have no name in MainControl.
  for (int id : {1061, 1062, 1066, 1063, 1000, 1026, 1028, 1030, 1005}) u.ShowControl(h, id, false);
  u.SetTitle(h, "Orvane");
  u.SetControlColour(h, kCtlMonitoring, plat::kColourRed);
  if (const std::string_view about = res::String(res::kStrAboutMenu); !about.empty())
    u.AddSystemMenuItem(h, kCmdAbout, about);
}

void MainWindow::ShowMonitoring(int monitoring) {
  dlg_.SetControlText(kCtlMonitoring, monitoring != 0 ? "ＦＡＸ監視中" : "ＦＡＸ未監視");
  plat::Ui().SetControlColour(dlg_.hwnd(), kCtlMonitoring, monitoring != 0 ? plat::kColourBlue : plat::kColourRed);
}

void MainWindow::OnTimer(uint32_t id) {
  auto& st = dlg_.st();
  switch (id) {
    case 20:  // hide the status window
      // Killed first, so the timer fires once. Presetting statusShown to 1 makes the toggle hide
      // the window whatever its state was.
      dlg_.KillTimer(20);
      st.statusShown = 1;
      ToggleStatusWindow();
      break;
    case 21:  // show it
      dlg_.KillTimer(21);
      st.statusShown = 0;
      ToggleStatusWindow();
      break;
    case kTimerTrayMenu:  // no second right press came: the menu
      dlg_.KillTimer(kTimerTrayMenu);
      // Cleared before the menu opens, because the menu runs the message loop: a right press
      // arriving meanwhile must find no wait pending, or it would be ignored.
      if (trayMenuPending_) {
        trayMenuPending_ = false;
        ShowTrayMenu();
      }
      break;
    case 60:  // back to the ready picture 30 seconds after a reception
      // With one tick a second the 30th tick makes the count 30, which is above 29.
      // SetTrayState(0) then leaves state 6 and so kills this timer.
      if (++trayRevertTicks_ > 29) {
        trayRevertTicks_ = 0;
        SetTrayState(0);
      }
      break;
    case 70: {  // line-activity blink
      // Exactly one of the two pictures is visible after a tick. From phase 0 the first tick gives
      // phase 1, hiding A and showing B; the second gives phase 0, showing A and hiding B.
      const int before = blinkPhase_;
      blinkPhase_ = !blinkPhase_;
      plat::Ui().ShowControl(dlg_.hwnd(), kCtlBlinkA, before == 1);
      plat::Ui().ShowControl(dlg_.hwnd(), kCtlBlinkB, blinkPhase_ == 1);
      break;
    }
    default:
      break;
  }
}

void MainWindow::ToggleStatusWindow() {
  auto& st = dlg_.st();
  plat::Ui().ShowWindow(dlg_.hwnd(), st.statusShown == 0);
  st.statusShown = !st.statusShown;
}

void MainWindow::ToggleEventLog() {
  auto& st = dlg_.st();
  const plat::HWND log = dlg_.eventLog().Hwnd();
  // With a zero handle no window changes, yet the flag and the button's check mark still flip
  // together.
  if (log != 0) plat::Ui().ShowWindow(log, st.eventLogShown == 0);
  st.eventLogShown = !st.eventLogShown;
  plat::Ui().CheckControl(dlg_.hwnd(), kCtlLog, st.eventLogShown);
}

void MainWindow::OnBlink(plat::WPARAM code) {
  if (code == 1) {
    // Starting from phase 0 makes the first tick show B. Stopping restores A visible and B hidden,
    // the same picture as phase 0.
    blinkPhase_ = 0;
    dlg_.SetTimer(70, 1000);
  } else if (code == 0) {
    dlg_.KillTimer(70);
    plat::Ui().ShowControl(dlg_.hwnd(), kCtlBlinkA, true);
    plat::Ui().ShowControl(dlg_.hwnd(), kCtlBlinkB, false);
  }
}

void MainWindow::OnSettingsMessage(plat::WPARAM code, plat::LPARAM lParam) {
  auto& st = dlg_.st();
  switch (code) {
    case 11:
      StatusCheck();
      break;
    case 20:  // may a search start / may the settings be saved: the box must agree to its routing command
    case 21:
      // For codes 12, 20 and 21 lParam carries the window that asked; it is kept so that an answer
      // can be posted to it later.
      st.settingsRequester = static_cast<plat::HWND>(lParam);
      if (st.g_boxPortOpen) {
        // With the port open nothing is answered here: the code is stored before the command goes
        // out, so it is in place for whatever handles the reply. With the port closed there is
        // nobody to ask, and the answer 1 is posted at once.
        st.g_boxRequestCode = static_cast<int>(code);
        dlg_.box().SendBoxCommand(st.g_monitoring ? 1 : 0, 0);
      } else {
        st.g_boxRequestCode = 0;
        plat::PostMessage(st.settingsRequester, core::WM_APP_SETTINGS, code, 1);
      }
      break;
    case 12:  // the search: the initialisation's end answers (0, result)
      st.settingsRequester = static_cast<plat::HWND>(lParam);
      // Calls the initialisation directly instead of through StatusCheck, which refuses while
      // configOpen is set, as it is when the open settings dialog asks for a search.
      if (st.g_lineInUse == 0 && st.g_modemRestarting == 0) {
        dlg_.fax().StartInitialisation();
        break;
      }
      Trace("MDM HOOK:%d, MDMSCSN:%d, CONFIG:%d", static_cast<int>(st.g_lineInUse),
            static_cast<int>(st.g_modemRestarting), static_cast<int>(st.configOpen));
      if (st.g_hostMode == 0)
        plat::Ui().MessageBox(dlg_.hwnd(), "通信中は設定を行うことが出来ません。\n通信が終了してから再送してください。",
                              "Orvane", plat::MB_OK | plat::MB_ICONINFORMATION);
      // A refused search is answered with result 9, and the requester is forgotten so that no
      // later result is posted to it for this request.
      plat::PostMessage(st.settingsRequester, core::WM_APP_SETTINGS, 0, 9);
      st.settingsRequester = 0;
      break;
    default:
      break;  // 10 and unknown codes do nothing
  }
}

void MainWindow::OpenSettingsDialog() {
  auto& st = dlg_.st();
  if (st.configOpen) return;  // already open (its own nested loop is running)
  st.configOpen = 1;
  CCONFIG dialog(dlg_);
  const int result = dialog.DoModal(dlg_.hwnd());
  if (result == plat::IDOK) {
    dlg_.configStore().SaveConfig();
    // Must be cleared before StatusCheck, which treats an open settings dialog as a reason to
    // refuse and would show the busy notice instead of restarting the modem.
    st.configOpen = 0;
    StatusCheck();
    if (st.g_hostMode == 1) dlg_.host().WritePstnNo(st.config.localLineno);
  } else {
    dlg_.host().PostStatus(1, 1);
  }
  // Needed for the cancel path, where the flag is still set; without it the dialog could never be
  // opened again.
  st.configOpen = 0;
}

// Version "1.2" with osBits 2 gives " orvmon Version 1.2 (WOW64)". A value outside 1 to 3 adds no
// suffix and leaves the trailing space.
std::string MainWindow::AboutText(const std::string& productVersion, int osBits) {
  std::string text = " orvmon Version " + productVersion + " ";
  switch (osBits) {
    case 1: text += "(x86)"; break;
    case 2: text += "(WOW64)"; break;
    case 3: text += "(x64)"; break;
    default: break;
  }
  return text;
}

void MainWindow::ShowAbout() {
  auto& st = dlg_.st();
  auto& u = plat::Ui();
  CAboutDlg about;
  const plat::HWND h = plat::CreateWindowFor(&about, dlg_.loop(), "About");
  u.CreateOwnedDialog(h, res::kDlgAbout, dlg_.hwnd());
  u.SetTitle(h, "orvmonのﾊﾞｰｼﾞｮﾝ情報");
  // The text is first set without a suffix, then again once the detection has filled g_osBits; the
  // box becomes visible only after both.
  u.SetControlText(h, kCtlAboutText, AboutText(st.g_productVersion, 0));
  st.g_osBits = dlg_.devices().DetectOsBits();
  u.SetControlText(h, kCtlAboutText, AboutText(st.g_productVersion, st.g_osBits));
  u.ShowWindow(h, true);
  u.BeginModal(h, dlg_.hwnd());
  // Messages and timers keep running while the box is open. The CAboutDlg lives on this stack
  // frame, so its window must be destroyed before the method returns.
  dlg_.loop().RunUntil([&] { return about.done; });
  u.EndModal(h, dlg_.hwnd());
  u.DestroyDialog(h);
  plat::DestroyWindow(h);
}

void MainWindow::OnSysCommand(plat::WPARAM command) {
  if (command == kCmdAbout) {
    ShowAbout();
  } else if (command == plat::SC_CLOSE || command == plat::SC_MINIMIZE) {
    dlg_.SetTimer(20, 10);  // hidden instead; the program keeps running in the tray
  }
}

void MainWindow::OnCommand(plat::WPARAM id) {
  switch (static_cast<int>(id)) {
    case kCtlExit:
    case kCmdExit:
      dlg_.startup().OnCancel();
      break;
    case kCmdSystemExit:
      dlg_.startup().OnSystemExit();
      break;
    case kCtlStatusCheck:
      StatusCheck();
      break;
    case kCtlLog:
      ToggleEventLog();
      break;
    case kCtlInterrupt:
      dlg_.fax().OnCancelCommand();
      break;
    case kCmdStatus:
      ToggleStatusWindow();
      break;
    case kCtlSettings:
    case kCmdSettings:
      OpenSettingsDialog();
      break;
    case kCtlOnline:
    case kCtlOffline:
      // The message number comes from the host link's ids at run time; wParam is 1 for online and
      // 0 for offline.
      plat::SendMessage(dlg_.hwnd(), dlg_.host().ids().WM_APP_VXLINE_Enabled, id == kCtlOnline ? 1 : 0, 0);
      break;
    case kCtlDisableDevices:
    case kCtlEnableDevices:
      dlg_.devices().DeviceControl(id == kCtlEnableDevices ? 1 : 0);
      break;
    default:
      break;  // IDOK (Enter) and the other controls do nothing
  }
}

void MainWindow::OnTrayNotify(plat::LPARAM mouseMessage) {
  auto& st = dlg_.st();
  if (st.running == 0) return;
  if (mouseMessage == plat::WM_LBUTTONDBLCLK) {
    // Presetting 0 makes the toggle show the window, so a double-click on a visible window raises
    // it rather than hiding it.
    st.statusShown = 0;
    ToggleStatusWindow();
  } else if (mouseMessage == plat::WM_RBUTTONDBLCLK) {
    // The first press of this double-click started the menu timer. It is stopped here so that the
    // menu does not open after the window has been hidden.
    if (trayMenuPending_) dlg_.KillTimer(kTimerTrayMenu);
    trayMenuPending_ = false;
    st.statusShown = 1;
    ToggleStatusWindow();
  } else if (mouseMessage == plat::WM_RBUTTONDOWN) {
    const int wait = plat::Ui().DoubleClickTime();
    // Without a positive double-click time there is nothing to wait for, so the menu opens at
    // once. Otherwise a press during a running wait neither restarts nor extends it.
    if (wait <= 0) {
      ShowTrayMenu();
    } else if (!trayMenuPending_) {
      trayMenuPending_ = true;
      dlg_.SetTimer(kTimerTrayMenu, static_cast<uint32_t>(wait));
    }
  }
}

void MainWindow::ShowTrayMenu() {
  auto& st = dlg_.st();
  const res::Menu* menu = res::FindMenu(res::kMenuTray);
  if (!menu) return;
  std::vector<plat::MenuEntry> items;
  // The entries are copied, so the filter and the check marks below leave the menu resource
  // untouched.
  for (const res::MenuItem& i : menu->items) items.push_back({i.command, std::string(i.text), false});
  // Separators have command 0 and are dropped by this filter as well.
  if (st.g_hostMode == 1) {
    // Under the host only the status window's entry stays.
    std::erase_if(items, [](const plat::MenuEntry& e) { return e.command != kCmdStatus; });
  }
  for (auto& e : items) e.checked = e.command == kCmdStatus && st.statusShown == 1;
  // On Windows a popup menu closes on a click elsewhere only if its owner is the foreground
  // window.
  plat::Ui().SetForegroundWindow(dlg_.hwnd());
  const int command = plat::Ui().TrackPopupMenu(dlg_.hwnd(), items);
  // Posted rather than called, so the command runs from the message loop after this method has
  // returned. 0 means the menu was dismissed without a choice.
  if (command != 0) plat::PostMessage(dlg_.hwnd(), plat::WM_COMMAND, static_cast<plat::WPARAM>(command), 0);
}

int MainWindow::TrayIconFor(int state, int& receiveIcon) {
  switch (state) {
    case 0: return 128;
    case 1:
      switch (receiveIcon) {
        // The call changes its argument: -1 returns 152 and stores 0, so the next call returns 140
        // unless the value was changed in between. Values other than -1 to 2 give 154.
        case -1: receiveIcon = 0; return 152;
        case 0: return 140;
        case 1: return 141;
        case 2: return 142;
        default: return 154;
      }
    case 2: return 143;
    case 3: return 144;
    case 4: return 145;
    case 5: return 146;
    case 6: return 147;
    default: return 128;
  }
}

std::string MainWindow::TrayTipFor(int state, int selectMode) {
  static const char* const kRouting[] = {"送信:公衆\n受信:ＰＣ", "送信:公衆\n受信:ＦＡＸ", "送信:ＰＣ\n受信:ＦＡＸ",
                                         "送信:ＰＣ\n受信:ＰＣ"};
  std::string tip = "Orvane\n";
  switch (state) {
    case 0:
      // The mode indexes kRouting, so the range check must match its four entries. Any other mode
      // leaves just the first line of the tip.
      if (selectMode >= 0 && selectMode <= 3) tip += kRouting[selectMode];
      break;
    case 1: tip += "受信中"; break;
    case 2: tip += "設定中"; break;
    case 3: tip += "接続切断"; break;
    case 4: tip += "受信停止中"; break;
    case 5: tip += "検索中"; break;
    case 6: tip += "受信完了"; break;
    default: break;
  }
  return plat::Cp932Truncate(tip, kTipLimit - 1);
}

void MainWindow::SetTrayState(int state) {
  auto& st = dlg_.st();
  // Only state 6 uses timer 60. Left running, it would put the ready icon over the new state
  // within 30 seconds.
  if (trayState_ == 6 && state != 6) dlg_.KillTimer(60);
  trayState_ = state;
  const std::string tip =
      TrayTipFor(state, static_cast<int>(config::InUse(config::kSelectModeValues, st.config.selectMode)));
  const int icon = TrayIconFor(state, st.receiveIcon);
  if (state == 6) {
    // Each reception gets its full 30 seconds, also when the previous one was cut short.
    trayRevertTicks_ = 0;
    dlg_.SetTimer(60, 1000);
  }
  // State, timer and receive picture advance even without an icon; only the drawing is skipped.
  if (trayPresent_) plat::Ui().SetTrayIcon(icon, tip);
}

void MainWindow::AddTrayIcon() {
  trayPresent_ = true;
  // The target is set before the icon appears, so a click on it already has a window to go to.
  plat::Ui().SetTrayTarget(dlg_.hwnd(), dlg_.st().g_trayMessage);
  plat::Ui().SetTrayIcon(128, "起動中・・・");
}

void MainWindow::RemoveTrayIcon() {
  if (!trayPresent_) return;
  // Clearing the flag also stops later SetTrayState calls from bringing the icon back, since the
  // Qt backend shows a hidden icon again whenever one is set.
  trayPresent_ = false;
  plat::Ui().RemoveTrayIcon();
}

void MainWindow::StatusCheck() {
  auto& st = dlg_.st();
  Trace("ステータスチェック");
  // A running per-call initialisation counts as a call: a restart would collide with it.
  if (st.g_lineInUse == 0 && st.ringConfirmed == 0 && st.g_modemRestarting == 0 && st.configOpen == 0) {
    dlg_.fax().StartInitialisation();
    return;
  }
  Trace("MDM HOOK:%d, MDMSCSN:%d, CONFIG:%d", static_cast<int>(st.g_lineInUse), static_cast<int>(st.g_modemRestarting),
        static_cast<int>(st.configOpen));
  if (st.g_hostMode == 0)
    plat::Ui().MessageBox(dlg_.hwnd(), "通信中は設定を行うことが出来ません。\n通信が終了してから再送してください。",
                          "Orvane", plat::MB_OK | plat::MB_ICONINFORMATION);
  // A requester still waiting is told 9, as in the refused search, and then cleared so that it is
  // answered once.
  if (st.settingsRequester != 0) {
    plat::PostMessage(st.settingsRequester, core::WM_APP_SETTINGS, 0, 9);
    st.settingsRequester = 0;
  }
}

}  // namespace ui
