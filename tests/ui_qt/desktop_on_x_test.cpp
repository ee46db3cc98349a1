// The desktop backend on a real X display with a window manager and a notification-area host: scripts/xvfb-tray
// runs these tests under Xvfb, openbox and trayer. The pointer and the buttons are moved and pressed through the X
// server (xdotool), as a user's are.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <chrono>
#include <cstdlib>

#include "qt_fixture.h"

namespace {

// Output of an X client program (xwininfo, xdotool).
QString RunX(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished();
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The tray host's panel window (its id as xwininfo prints it, "0x..."), and whether a window sits inside it.
QString PanelWindow() {
  const QString tree = RunX("xwininfo", {"-root", "-tree"});
  const auto m = QRegularExpression(R"((0x[0-9a-f]+) "panel": \("panel" "trayer"\))").match(tree);
  return m.hasMatch() ? m.captured(1) : QString();
}
bool InsidePanel(const QString& panel, WId window) {
  if (panel.isEmpty()) return false;
  const QString tree = RunX("xwininfo", {"-tree", "-id", panel});
  return tree.contains(
      QRegularExpression(QString(R"(^\s+0x0*%1 )").arg(window, 0, 16), QRegularExpression::MultilineOption));
}

// The widget Qt embeds into the tray host for the icon (Qt's own class; the icon has no public window).
QWidget* TrayIconWindow() {
  for (QWidget* w : QApplication::allWidgets())
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0) return w;
  return nullptr;
}

class OnX : public orva_test::QtEngineTest {
 protected:
  // Waits until the tray host has embedded the icon: its window sits in the panel. Returns that window.
  QWidget* EmbeddedIcon() {
    const QString panel = PanelWindow();
    EXPECT_FALSE(panel.isEmpty()) << "no tray host panel on " << qgetenv("DISPLAY").constData();
    QWidget* icon = nullptr;
    RunFor([&] { return (icon = TrayIconWindow()) && icon->isVisible() && InsidePanel(panel, icon->winId()); }, 5000);
    EXPECT_TRUE(icon && InsidePanel(panel, icon->winId()))
        << "the tray icon is not inside the panel " << panel.toStdString();
    if (icon) RunFor([&] { return SquareSlot(icon); }, 3000);  // the host's size settles
    return icon;
  }
  static bool SquareSlot(QWidget* icon) {
    return icon->width() == icon->height() && icon->height() * icon->devicePixelRatioF() <= 24;
  }
  // The pointer through the X server: onto the middle of the icon (where the host put it) and a little further,
  // as a hand moves it (Qt's tooltip waits for a motion inside the icon), or away from it.
  void PointAt(QWidget* icon) {
    // xdotool counts device pixels.
    const qreal scale = icon->devicePixelRatioF();
    RunX("xdotool", {"mousemove", "--window", QString::number(icon->winId()), QString::number(int(icon->width() * scale / 2)),
                     QString::number(int(icon->height() * scale / 2))});
    Pump(200);
    RunX("xdotool", {"mousemove_relative", "1", "1"});
  }
  static void PointAway() { RunX("xdotool", {"mousemove", "10", "10"}); }
};

TEST_F(OnX, TrayIconIsEmbeddedAndShowsTheStateAsItsTooltip) {
  ASSERT_TRUE(RunFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
  QWidget* icon = EmbeddedIcon();
  ASSERT_NE(icon, nullptr);
  // A square slot that the icon fills, as high as the host's row allows (at scale factor 2 too, where the icon's
  // own 22 x 22 would be 44 device pixels wide in a row of 24).
  EXPECT_TRUE(SquareSlot(icon)) << icon->width() << "x" << icon->height() << " at scale " << icon->devicePixelRatioF();

  // The pointer resting on the icon shows the tooltip of the state; moved away and back, that of the next one.
  PointAt(icon);
  EXPECT_TRUE(RunFor([] { return QToolTip::isVisible() && QToolTip::text() == "起動中・・・"; }, 5000))
      << QToolTip::text().toStdString();
  PointAway();
  ASSERT_TRUE(RunFor([] { return !QToolTip::isVisible(); }, 5000));
  st().config.selectMode = 2;
  dlg_->mainWindow().SetTrayState(0);
  PointAt(icon);
  EXPECT_TRUE(
      RunFor([] { return QToolTip::isVisible() && QToolTip::text() == "Orvane\n送信:ＰＣ\n受信:ＦＡＸ"; }, 5000))
      << QToolTip::text().toStdString();
}

TEST_F(OnX, TrayRightButtonOpensTheMenuAndDoubleClickShowsTheWindow) {
  QWidget* icon = EmbeddedIcon();
  ASSERT_NE(icon, nullptr);
  PointAt(icon);
  QStringList entries;
  script_->Then([&] {
    auto* menu = qobject_cast<QMenu*>(ui_->OpenMenu());
    if (!menu || !menu->isVisible()) return false;
    for (QAction* a : menu->actions()) entries << (a->isSeparator() ? "-" : a->text());
    menu->close();
    return true;
  });
  RunX("xdotool", {"click", "3"});
  ASSERT_TRUE(RunFor([&] { return script_->Done(); }, 5000));
  EXPECT_EQ(entries, QStringList({"状態確認", "設定", "-", "終了"}));

  QWidget* main = ui_->WindowWidget(dlg_->hwnd());
  st().statusShown = 1;
  dlg_->mainWindow().ToggleStatusWindow();
  ASSERT_TRUE(RunFor([&] { return !main->isVisible(); }, 2000));
  RunX("xdotool", {"click", "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(RunFor([&] { return main->isVisible(); }, 5000));
  EXPECT_EQ(st().statusShown, 1);

  // The right button's double-click hides the window and opens no menu (whose second click would pick an item).
  bool menuSeen = false;
  const auto clicked = std::chrono::steady_clock::now();
  const auto wait = std::chrono::milliseconds(QApplication::doubleClickInterval() + 300);
  script_->Then([&] {
    if (auto* menu = qobject_cast<QMenu*>(ui_->OpenMenu()); menu && menu->isVisible()) {
      menuSeen = true;
      menu->close();
    }
    return std::chrono::steady_clock::now() - clicked > wait;
  });
  RunX("xdotool", {"click", "--repeat", "2", "--delay", "80", "3"});
  ASSERT_TRUE(RunFor([&] { return script_->Done(); }, 5000));
  EXPECT_FALSE(menuSeen);
  EXPECT_FALSE(main->isVisible());
  EXPECT_EQ(st().statusShown, 0);
}

// Moved by the user, hidden (the title bar's close) and shown again from the tray, the main window is where it was.
TEST_F(OnX, MainWindowKeepsItsPlaceWhenHiddenAndShownAgain) {
  QWidget* main = ui_->WindowWidget(dlg_->hwnd());
  ASSERT_TRUE(RunFor([&] { return main->isVisible(); }, 2000));
  const QPoint placed = main->pos();
  RunX("xdotool", {"windowmove", QString::number(main->winId()), QString::number(placed.x() + 90),
                   QString::number(placed.y() + 70)});
  ASSERT_TRUE(RunFor([&] { return main->pos() != placed; }, 3000)) << placed.x() << "," << placed.y();
  Pump(200);
  const QPoint before = main->geometry().topLeft();
  plat::PostMessage(dlg_->hwnd(), plat::WM_SYSCOMMAND, plat::SC_CLOSE, 0);
  ASSERT_TRUE(RunFor([&] { return !main->isVisible(); }, 2000));
  Pump(200);
  plat::PostMessage(dlg_->hwnd(), st().g_trayMessage, 0, plat::WM_LBUTTONDBLCLK);
  ASSERT_TRUE(RunFor([&] { return main->isVisible(); }, 2000));
  Pump(300);
  const QPoint after = main->geometry().topLeft();
  EXPECT_EQ(after, before) << after.x() << "," << after.y() << " for " << before.x() << "," << before.y();
}

TEST_F(OnX, NoticeStaysAboveTheTopMostMainWindow) {
  // The main window stays on top of others; a notice of its own must not end up behind it, where the window
  // manager would keep it out of sight while the main window ignores every click.
  QWidget* main = ui_->WindowWidget(dlg_->hwnd());
  ASSERT_TRUE(RunFor([&] { return main->isVisible(); }, 2000));
  EXPECT_EQ(ui_->MessageBox(dlg_->hwnd(), "Orvane の検索に失敗しました。", "Orvane", plat::MB_OK | plat::MB_ICONERROR),
            plat::IDOK);
  QWidget* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "orva-message-box") box = w;
  ASSERT_NE(box, nullptr);
  // The window manager's stacking order, bottom to top.
  const auto stackedAbove = [&] {
    const QString list = RunX("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    const auto at = [&](QWidget* w) {
      return list.indexOf(QRegularExpression(QString(R"(0x0*%1\b)").arg(w->winId(), 0, 16)));
    };
    return at(main) >= 0 && at(box) > at(main);
  };
  EXPECT_TRUE(RunFor(stackedAbove, 5000)) << RunX("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).toStdString();
  box->close();
}

// The settings (modal) and the About box open above the top-most main window, and stay there when the engine
// shows the main window again (a failed search does so while the settings are open).
TEST_F(OnX, DialogsStayAboveTheMainWindowThatOwnsThem) {
  QWidget* main = ui_->WindowWidget(dlg_->hwnd());
  ASSERT_TRUE(RunFor([&] { return main->isVisible(); }, 2000));
  const auto above = [&](QWidget* w) {
    const QString list = RunX("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    const auto at = [&](QWidget* x) {
      return list.indexOf(QRegularExpression(QString(R"(0x0*%1\b)").arg(x->winId(), 0, 16)));
    };
    return at(main) >= 0 && at(w) > at(main);
  };
  plat::HWND found = 0;
  const auto titled = [&](const char* title) -> QWidget* {
    for (plat::HWND h = dlg_->hwnd() + 1; h < dlg_->hwnd() + 50; ++h)
      if (ui_->WindowWidget(h) && ui_->GetTitle(h) == title && ui_->WindowWidget(h)->isVisible()) {
        found = h;
        return ui_->WindowWidget(h);
      }
    return nullptr;
  };
  // Each step polls; the window manager restacks in its own time.
  QWidget* about = nullptr;
  int waited = 0;
  bool aboutAbove = false, settingsAbove = false, stillAbove = false;
  const auto within = [&](bool ok) { return ok || ++waited > 200; };
  script_->Then([&] { return (about = titled("orvmonのﾊﾞｰｼﾞｮﾝ情報")) != nullptr; });
  script_->Then([&] { return within(aboutAbove = above(about)); });
  script_->Then([&] {
    qobject_cast<QPushButton*>(ui_->ControlWidget(found, 1))->click();
    return true;
  });
  plat::PostMessage(dlg_->hwnd(), plat::WM_SYSCOMMAND, ui::kCmdAbout, 0);
  ASSERT_TRUE(RunFor([&] { return script_->Done(); }, 15000));
  EXPECT_TRUE(aboutAbove) << RunX("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).toStdString();

  QWidget* settings = nullptr;
  waited = 0;
  script_->Then([&] { return (settings = titled("設定")) != nullptr; });
  script_->Then([&] { return within(settingsAbove = above(settings)); });
  script_->Then([&] {
    ui_->ShowWindow(dlg_->hwnd(), true);
    waited = 0;
    return true;
  });
  // Given time to restack, the settings are still above.
  script_->Then([&] { return ++waited > 30; });
  script_->Then([&] {
    stillAbove = above(settings);
    qobject_cast<QPushButton*>(ui_->ControlWidget(found, 2))->click();
    return true;
  });
  plat::PostMessage(dlg_->hwnd(), plat::WM_COMMAND, 1004, 0);
  ASSERT_TRUE(RunFor([&] { return script_->Done() && st().configOpen == 0; }, 20000));
  EXPECT_TRUE(settingsAbove);
  EXPECT_TRUE(stillAbove) << RunX("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  Q_INIT_RESOURCE(orva_images);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
