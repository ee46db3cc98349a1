// For the tests of the desktop backends: the main window, the event log and the tray icon as the start-up
// leaves them (alone, not under the host), without the modem initialisation. The backend is installed.
#pragma once

#include <string>

#include "core/main_dialog.h"
#include "host/host_link.h"
#include "log/event_log.h"
#include "platform/ui.h"
#include "res/resources.h"
#include "ui/main_window.h"

namespace orva_test {

// The main window's shown controls as the Parts give them: id, first text, place in dialog units.
struct MainControl {
  int id;
  const char* text;
  int x, y, w, h;
};
inline constexpr MainControl kMainControls[] = {
    {1032, "ポートクローズ", 6, 18, 50, 12}, {1050, "ＦＡＸ未監視", 60, 18, 53, 12}, {1029, "起動中", 1, 38, 168, 38},
    {1004, "設定", 0, 96, 48, 18},           {1056, "状態確認", 48, 96, 48, 18},     {2, "終了", 120, 96, 48, 18},
    {1045, "通信中断", 120, 78, 48, 18},     {1067, "COM1", 96, 90, 24, 11},         {1068, "COM2", 96, 102, 24, 11},
};
// Created without the visible style and never shown.
inline constexpr int kMainHiddenControls[] = {1049, 1061, 1062, 1066, 1063, 1000, 1026, 1028, 1030, 1005};

inline void StartMainWindow(core::CORVADlg& dlg, const std::string& dataDir) {
  auto& u = plat::Ui();
  plat::CreateWindowFor(&dlg, dlg.loop(), "Orvane", false);
  u.CreateDialog(dlg.hwnd(), res::kDlgMain);
  auto& st = dlg.st();
  st.g_mainWnd = dlg.hwnd();
  st.g_dataDir = dataDir;
  dlg.mainWindow().InitControls();
  dlg.eventLog().Create(dlg.hwnd());
  dlg.mainWindow().ToggleEventLog();  // hidden
  dlg.mainWindow().AddTrayIcon();
  dlg.host().RegisterMessages();
  u.SetWindowSize(dlg.hwnd(), 304, 210, true);
  u.ShowWindow(dlg.hwnd(), true);
  st.running = 1;
}

}  // namespace orva_test
