/*
 * Drives the main window by posting tray, system-menu and command messages to a virtual loop, then
 * reads the outcome from the headless UI and the engine state. Tests open the window without the
 * full start-up, so they set flags such as running by hand. Menu policies and modal hooks are
 * installed before the loop advances, because they answer while the posted message is being
 * served.
 */
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "core/messages.h"
#include "host/host_link.h"
#include "ui/main_window.h"
#include "ui_script.h"

namespace {

class MainWindowUiTest : public orva_test::EngineFixture {
 protected:
  ui::MainWindow& mw() { return dlg().mainWindow(); }
  // Posting only queues the click; the 20 ms advance serves it, along with short follow-up work
  // such as the delayed hide.
  void Tray(plat::LPARAM mouse) {
    plat::PostMessage(dlg().hwnd(), st().g_trayMessage, 0, mouse);
    loop().Advance(20);
  }
};

TEST_F(MainWindowUiTest, TrayMenuFullAloneAndOneEntryUnderTheHost) {
  for (bool host : {false, true}) {
    // The switches must be set before OpenWindowOnly(), which hands them to the new dialog; the
    // state fields come after it, because it replaces the dialog.
    SetCommandLine(host ? "/r" : "");
    OpenWindowOnly();
    st().g_hostMode = host;
    st().running = 1;
    st().statusShown = 1;
    ui().SetMenuPolicy([](const std::vector<plat::MenuEntry>&) { return ui::kCmdStatus; });
    Tray(plat::WM_RBUTTONDOWN);
    ASSERT_FALSE(ui().Menus().empty());
    // One ui() serves both passes, so the last menu is the one this pass opened.
    const auto menu = ui().Menus().back();
    if (host) {
      ASSERT_EQ(menu.size(), 1u);
      EXPECT_EQ(menu[0].text, "状態確認");
    } else {
      ASSERT_EQ(menu.size(), 4u);
      EXPECT_EQ(menu[1].text, "設定");
      EXPECT_EQ(menu[2].command, 0);
    }
    EXPECT_TRUE(menu[0].checked);
    // The chosen "状態確認" toggled the window (statusShown 1: hidden now).
    EXPECT_EQ(st().statusShown, 0);
    EXPECT_FALSE(ui().IsWindowVisible(dlg().hwnd()));
  }
}

TEST_F(MainWindowUiTest, TrayCommandSettingsOpensTheDialog) {
  OpenWindowOnly();
  st().running = 1;
  int opened = 0;
  ui().SetModalHook([&](plat::HWND dialog, int templateId) {
    opened = templateId;
    EXPECT_EQ(st().configOpen, 1);
    // Ends the modal dialog from inside the hook; configOpen is 1 only while the dialog is up.
    plat::PostMessage(dialog, plat::WM_COMMAND, plat::IDCANCEL, 0);
  });
  ui().SetMenuPolicy([](const std::vector<plat::MenuEntry>&) { return ui::kCmdSettings; });
  Tray(plat::WM_RBUTTONDOWN);
  loop().Advance(50);
  EXPECT_EQ(opened, 137);
  EXPECT_EQ(st().configOpen, 0);
}

TEST_F(MainWindowUiTest, TrayIgnoredWhileNotRunningAndDoubleClicks) {
  OpenWindowOnly();
  st().running = 0;
  Tray(plat::WM_RBUTTONDOWN);
  EXPECT_TRUE(ui().Menus().empty());
  st().running = 1;
  // The window starts visible, so this hides it and gives the left double-click below something to
  // show.
  Tray(plat::WM_RBUTTONDBLCLK);
  EXPECT_FALSE(ui().IsWindowVisible(dlg().hwnd()));
  Tray(plat::WM_LBUTTONDBLCLK);
  EXPECT_TRUE(ui().IsWindowVisible(dlg().hwnd()));
}

TEST_F(MainWindowUiTest, TitleBarCloseAndMinimiseHideTheWindow) {
  for (plat::WPARAM cmd : {plat::SC_CLOSE, plat::SC_MINIMIZE}) {
    OpenWindowOnly();
    st().running = 1;
    plat::PostMessage(dlg().hwnd(), plat::WM_SYSCOMMAND, cmd, 0);
    // The hide is deferred: still visible 5 ms after the message, gone by 15 ms.
    loop().Advance(5);
    EXPECT_TRUE(ui().IsWindowVisible(dlg().hwnd()));
    loop().Advance(10);
    EXPECT_FALSE(ui().IsWindowVisible(dlg().hwnd()));
    EXPECT_TRUE(ui().TrayPresent());
    EXPECT_FALSE(dlg().Ended());
  }
}

TEST_F(MainWindowUiTest, SystemMenuAboutAndMonitoringColour) {
  OpenWindowOnly();
  // A copy taken before ShowMonitoring(), so the later colour needs a fresh Window() call.
  const auto w = ui().Window(dlg().hwnd());
  ASSERT_EQ(w.systemMenu.size(), 1u);
  EXPECT_EQ(w.systemMenu[0], (std::pair<int, std::string>{16, "ORVA のﾊﾞｰｼﾞｮﾝ情報(&A)..."}));
  EXPECT_EQ(w.controls.at(1050).colour, plat::kColourRed);
  mw().ShowMonitoring(1);
  EXPECT_EQ(ui().Window(dlg().hwnd()).controls.at(1050).colour, plat::kColourBlue);
  EXPECT_EQ(ControlText(1050), "ＦＡＸ監視中");

  st().g_productVersion = "2, 0, 2012, 719";
  st().g_osKind = 3;  // as the environment report sets it on Linux
  std::string about;
  ui().SetModalHook([&](plat::HWND dialog, int templateId) {
    EXPECT_EQ(templateId, 100);
    // Read while the dialog is still open, before the posted IDOK closes it.
    about = ui().Window(dialog).controls[1015].text;
    plat::PostMessage(dialog, plat::WM_COMMAND, plat::IDOK, 0);
  });
  plat::PostMessage(dlg().hwnd(), plat::WM_SYSCOMMAND, 16, 0);
  loop().Advance(10);
  // The suffix follows the pointer size of the test build.
  EXPECT_EQ(about, std::string(" orvmon Version 2, 0, 2012, 719 ") + (sizeof(void*) == 8 ? "(x64)" : "(x86)"));
  EXPECT_EQ(ui::MainWindow::AboutText("1", 2), " orvmon Version 1 (WOW64)");
}

TEST_F(MainWindowUiTest, ReceivedStateGetsItsFullThirtySecondsAgain) {
  OpenWindowOnly();
  mw().SetTrayState(6);
  loop().Advance(10000);
  mw().SetTrayState(1);
  mw().SetTrayState(6);
  // State 6 was set again at 10 s, so it holds at 39 s and ends at 40 s. A timer left from the
  // first setting would fire at 30 s, within this advance.
  loop().Advance(29000);
  EXPECT_EQ(mw().trayState(), 6);
  loop().Advance(1000);
  EXPECT_EQ(mw().trayState(), 0);
}

TEST_F(MainWindowUiTest, HiddenLineButtonsAndDeviceButtons) {
  OpenWindowOnly();
  dlg().host().RegisterMessages();
  plat::PostMessage(dlg().hwnd(), plat::WM_COMMAND, ui::kCtlOnline, 0);
  loop().Advance(10);
  EXPECT_TRUE(HasTraceLine("要求受付(ローカル)"));
  EXPECT_EQ(st().g_monitoring, 1);
  plat::PostMessage(dlg().hwnd(), plat::WM_COMMAND, ui::kCtlOffline, 0);
  plat::PostMessage(dlg().hwnd(), plat::WM_COMMAND, ui::kCtlDisableDevices, 0);
  plat::PostMessage(dlg().hwnd(), plat::WM_COMMAND, plat::IDOK, 0);  // Enter: nothing
  loop().Advance(10);
  EXPECT_EQ(st().g_monitoring, 0);
  // Only the start of the line is matched, so what follows the bracket may vary.
  EXPECT_TRUE(HasTraceLine("==*==*==*==*==DeviceControl Start["));
  EXPECT_FALSE(dlg().Ended());
}

TEST_F(MainWindowUiTest, HeadlessBoxHistoryIsBounded) {
  OpenWindowOnly();
  for (int i = 0; i < 300; ++i) plat::Ui().MessageBox(dlg().hwnd(), "x", "Orvane", plat::MB_OK);
  EXPECT_EQ(ui().Boxes().size(), ui::HeadlessUi::kBoxHistory);
  // The count covers all 300 boxes, however few the history keeps.
  EXPECT_EQ(ui().BoxCount(), 300u);
}

}  // namespace
