/*
 * Drives the main dialog through direct calls, window messages and timers, then checks what the
 * user would see: tray icon and tooltip, blinking pictures, window visibility and the log button.
 * Time passes only as loop().Advance moves it, so a delay is checked just before and just at its
 * end. Results are read back from the headless ui(), the shared state st() and the trace. Tests
 * open the bare window with OpenWindowOnly, or run the whole start-up with Start where the event
 * log or status check is involved.
 */
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "core/messages.h"
#include "ui/main_window.h"

namespace {

class MainWindowTest : public orva_test::EngineFixture {
 protected:
  ui::MainWindow& mw() { return dlg().mainWindow(); }
  bool Shown(int id) { return ui().Window(dlg().hwnd()).controls[id].visible; }
};

TEST_F(MainWindowTest, TrayStatesPickIconAndTooltip) {
  struct Case {
    int state, receiveIcon, icon;
    const char* tip;
  };
  // In state 1 the icon depends on receiveIcon (0 to 2 give 140 to 142, -1 gives 152, 7 gives 154)
  // while the tooltip stays the same.
  const Case cases[] = {
      {0, 0, 128, "Orvane\n送信:ＰＣ\n受信:ＦＡＸ"}, {1, -1, 152, "Orvane\n受信中"}, {1, 0, 140, "Orvane\n受信中"},
      {1, 1, 141, "Orvane\n受信中"},  {1, 2, 142, "Orvane\n受信中"},   {1, 7, 154, "Orvane\n受信中"},
      {2, 0, 143, "Orvane\n設定中"},  {3, 0, 144, "Orvane\n接続切断"}, {4, 0, 145, "Orvane\n受信停止中"},
      {5, 0, 146, "Orvane\n検索中"},  {6, 0, 147, "Orvane\n受信完了"},
  };
  OpenWindowOnly();
  EXPECT_EQ(ui().TrayIcon(), 128);
  EXPECT_EQ(ui().TrayTip(), "起動中・・・");
  for (const auto& c : cases) {
    // Must be set before SetTrayState, which reads it and, as the end of this test shows, turns -1
    // into 0.
    st().receiveIcon = c.receiveIcon;
    mw().SetTrayState(c.state);
    EXPECT_EQ(ui().TrayIcon(), c.icon) << c.state << "/" << c.receiveIcon;
    EXPECT_EQ(ui().TrayTip(), c.tip) << c.state;
  }
  st().receiveIcon = -1;
  mw().SetTrayState(1);
  EXPECT_EQ(st().receiveIcon, 0);  // the first picture of a call is shown once
}

TEST_F(MainWindowTest, ReadyTooltipShowsTheRouting) {
  const char* routing[] = {"送信:公衆\n受信:ＰＣ", "送信:公衆\n受信:ＦＡＸ", "送信:ＰＣ\n受信:ＦＡＸ", "送信:ＰＣ\n受信:ＰＣ", ""};
  // TrayTipFor takes the mode as given: 4 has no routing text and leaves just "Orvane\n". The
  // fallback shows only through SetTrayState, where 7 gives the text of mode 2.
  for (int mode = 0; mode <= 4; ++mode)
    EXPECT_EQ(ui::MainWindow::TrayTipFor(0, mode), std::string("Orvane\n") + routing[mode]) << mode;
  // A stored mode outside its values shows the routing the box is sent (the default's).
  OpenWindowOnly();
  dlg().cfg().selectMode = 7;
  mw().SetTrayState(0);
  EXPECT_EQ(ui().TrayTip(), "Orvane\n送信:ＰＣ\n受信:ＦＡＸ");
}

TEST_F(MainWindowTest, ReceptionCompletedReturnsToReadyAfterThirtySeconds) {
  OpenWindowOnly();
  mw().SetTrayState(6);
  loop().Advance(29000);
  EXPECT_EQ(mw().trayState(), 6);
  loop().Advance(1000);
  EXPECT_EQ(mw().trayState(), 0);
  EXPECT_EQ(ui().TrayTip(), "Orvane\n送信:ＰＣ\n受信:ＦＡＸ");
  // Leaving state 6 early stops the count-down.
  mw().SetTrayState(6);
  loop().Advance(10000);
  mw().SetTrayState(1);
  // With the 10 seconds before, this passes the 30-second mark, so a count-down still alive would
  // have put the state back to 0.
  loop().Advance(60000);
  EXPECT_EQ(mw().trayState(), 1);
}

TEST_F(MainWindowTest, LineActivityBlinkAlternatesTheTwoPictures) {
  OpenWindowOnly();
  EXPECT_TRUE(Shown(ui::kCtlBlinkA));
  EXPECT_FALSE(Shown(ui::kCtlBlinkB));
  plat::SendMessage(dlg().hwnd(), core::WM_APP_BLINK, 1, 0);
  loop().Advance(1000);
  EXPECT_FALSE(Shown(ui::kCtlBlinkA));
  EXPECT_TRUE(Shown(ui::kCtlBlinkB));
  loop().Advance(1000);
  EXPECT_TRUE(Shown(ui::kCtlBlinkA));
  EXPECT_FALSE(Shown(ui::kCtlBlinkB));
  loop().Advance(1000);
  // After three ticks picture B is showing, so the stop has to bring A back itself.
  plat::SendMessage(dlg().hwnd(), core::WM_APP_BLINK, 0, 0);
  EXPECT_TRUE(Shown(ui::kCtlBlinkA));
  EXPECT_FALSE(Shown(ui::kCtlBlinkB));
  // An odd number of ticks: a blink still running would end on B.
  loop().Advance(3000);
  EXPECT_TRUE(Shown(ui::kCtlBlinkA));
}

TEST_F(MainWindowTest, StatusWindowTimersForceTheirDirection) {
  OpenWindowOnly();
  EXPECT_TRUE(ui().Window(dlg().hwnd()).visible);
  dlg().SetTimer(20, 10);
  loop().Advance(10);
  EXPECT_FALSE(ui().Window(dlg().hwnd()).visible);
  EXPECT_EQ(st().statusShown, 0);
  // A second hide tells forcing from toggling, since a toggle would show the window again.
  dlg().SetTimer(20, 10);  // hiding twice keeps it hidden
  loop().Advance(10);
  EXPECT_FALSE(ui().Window(dlg().hwnd()).visible);
  dlg().SetTimer(21, 10);
  loop().Advance(10);
  EXPECT_TRUE(ui().Window(dlg().hwnd()).visible);
  EXPECT_EQ(st().statusShown, 1);
  loop().Advance(100);  // one-shot
  EXPECT_TRUE(ui().Window(dlg().hwnd()).visible);
}

TEST_F(MainWindowTest, EventLogHideRequestTogglesTheWindowAndTheLogButton) {
  ASSERT_TRUE(Start());
  const plat::HWND log = dlg().eventLog().Hwnd();
  EXPECT_FALSE(ui().Window(log).visible);
  EXPECT_EQ(ui().IsControlChecked(dlg().hwnd(), ui::kCtlLog), 0);
  plat::SendMessage(dlg().hwnd(), core::WM_APP_EVENTLOG, 99, 0);
  EXPECT_TRUE(ui().Window(log).visible);
  EXPECT_EQ(ui().IsControlChecked(dlg().hwnd(), ui::kCtlLog), 1);
  dlg().eventLog().RequestHide();  // Enter, Escape or the close box
  EXPECT_FALSE(ui().Window(log).visible);
  EXPECT_EQ(st().eventLogShown, 0);
  // Sent while the log is hidden, so a code mistaken for the toggle would make it visible.
  plat::SendMessage(dlg().hwnd(), core::WM_APP_EVENTLOG, 98, 0);  // other codes do nothing
  EXPECT_FALSE(ui().Window(log).visible);
}

TEST_F(MainWindowTest, StatusCheckMessageRestartsOnlyWhenIdle) {
  ASSERT_TRUE(Start());
  plat::PostMessage(dlg().hwnd(), core::WM_APP_SETTINGS, 11, 0);
  // A posted message waits in the queue until the loop serves it, unlike the sent ones above.
  loop().ServeReady();
  EXPECT_EQ(CountTraceLines("ステータスチェック"), 1);
  EXPECT_FALSE(HasTraceLine("MDM HOOK:"));
  st().configOpen = 1;
  st().g_hostMode = 1;  // under the host the refusal is not shown
  // Compared as a count, so boxes shown earlier don't matter.
  const std::size_t boxes = ui().Boxes().size();
  plat::PostMessage(dlg().hwnd(), core::WM_APP_SETTINGS, 11, 0);
  loop().ServeReady();
  EXPECT_TRUE(HasTraceLine("MDM HOOK:0, MDMSCSN:0, CONFIG:1"));
  EXPECT_EQ(ui().Boxes().size(), boxes);
}

}  // namespace

namespace {

TEST_F(MainWindowTest, TrayDoubleClicksShowAndHideOnlyWhileRunning) {
  OpenWindowOnly();
  // Registering the same name again yields the same number, so this matches the message the dialog
  // registered.
  const uint32_t tray = plat::RegisterWindowMessage("VEXPOSTDlgMessage");
  EXPECT_EQ(st().g_trayMessage, tray);
  plat::SendMessage(dlg().hwnd(), tray, 0, 0x0206);  // right double-click before the start-up finished
  EXPECT_TRUE(ui().Window(dlg().hwnd()).visible);
  // The same message is ignored before this flag is set and hides the window after it.
  st().running = 1;
  plat::SendMessage(dlg().hwnd(), tray, 0, 0x0206);
  EXPECT_FALSE(ui().Window(dlg().hwnd()).visible);
  plat::SendMessage(dlg().hwnd(), tray, 0, 0x0203);  // left double-click shows it
  EXPECT_TRUE(ui().Window(dlg().hwnd()).visible);
  EXPECT_EQ(st().statusShown, 1);
}

}  // namespace
