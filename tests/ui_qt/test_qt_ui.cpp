/*
 * Drives the Qt front end through real widgets, found by window handle and control id, and checks
 * what they show against the template tables, the engine state in st() and the stored
 * configuration. Dialogs, menus and questions may hold the caller in a nested loop, so a test
 * queues steps with script_->Then before it opens them. A step that returns false is tried again
 * later and one that returns true lets the next step run, which makes a step both a wait and an
 * action. RunFor and Pump turn the event loop meanwhile, and checks on results follow once the
 * script is done. main builds the one QApplication all tests share, so a test that changes
 * application-wide state has to put it back.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#ifdef ORVA_DEVSIM_BIN
#include "../e2e/devsim_rig.h"
#endif
#include "../ui/ui_script.h"
#include "config/config_store.h"
#include "core/messages.h"
#include "host/host_link.h"
#include "log/trace.h"
#include "qt_fixture.h"
#include "res/resources.h"
#include "ui/main_window.h"
#include "ui/qt/qt_loop.h"
#include "ui/qt/qt_ui.h"
#include "ui/settings_dialog.h"

namespace {

using namespace std::chrono;

// The controls shown that begin inside a window and end below its bottom edge (the settings' detail section
// waits wholly below it).
std::vector<QWidget*> CutControls(QWidget* w) {
  // Positions are relative to the window, so only direct children can be compared with its height.
  // At height 200 a control at y 190 that is 20 high ends at 210 and counts as cut, while one that
  // starts at y 200 does not. isHidden, unlike !isVisible, is false for a child whose window is
  // merely not shown yet, so the check also works before the window appears.
  std::vector<QWidget*> cut;
  for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!c->isWindow() && !c->isHidden() && c->y() < w->height() && c->y() + c->height() > w->height()) cut.push_back(c);
  return cut;
}

// The offscreen tests look at windows and controls by their handles and ids.
class QtUiTest : public orva_test::QtEngineTest {
 protected:
  QWidget* Main() { return ui_->WindowWidget(dlg_->hwnd()); }
  template <class T = QWidget>
  T* Ctl(plat::HWND h, int id) {
    // Null comes back both for an id without a control and for a control of another class, so T
    // must match the class the id really has wherever the result is dereferenced at once.
    return qobject_cast<T*>(ui_->ControlWidget(h, id));
  }
  // Writes a picture of a window when ORVA_SCREENSHOTS names a folder.
  static void Shot(QWidget* w, const char* name) {
    // An unset or empty variable means no pictures. The folder has to exist already: save does not
    // create it, and its result is not looked at.
    const char* dir = std::getenv("ORVA_SCREENSHOTS");
    if (!dir || !*dir || !w) return;
    w->grab().save(QString("%1/%2.png").arg(dir, name));
  }
};

TEST_F(QtUiTest, MainWindowControlsSitAtTheirTemplatePlaces) {
  const plat::HWND h = dlg_->hwnd();
  // The template gives the outer size, and the widget has only the inside of the window, so the
  // frame is taken off before comparing.
  EXPECT_EQ(Main()->width(), 304 - res::kFrameWidth);
  EXPECT_EQ(Main()->height(), 210 - res::kFrameHeight);
  EXPECT_EQ(Main()->windowTitle(), "Orvane");
  // Comparing with an empty list, rather than asking whether it is empty, makes a failure print
  // the controls that are cut.
  EXPECT_EQ(CutControls(Main()), std::vector<QWidget*>{});
  EXPECT_EQ(Main()->font().family(), "ＭＳ Ｐゴシック");
  for (const orva_test::MainControl& c : orva_test::kMainControls) {
    QWidget* w = ui_->ControlWidget(h, c.id);
    ASSERT_NE(w, nullptr) << c.id;
    // The table holds dialog units, and the widgets are laid out in pixels, so position and size
    // go through the same conversion the resources offer.
    EXPECT_EQ(w->geometry(), QRect(res::DluToPixelsX(c.x), res::DluToPixelsY(c.y), res::DluToPixelsX(c.w),
                                   res::DluToPixelsY(c.h)))
        << c.id;
    EXPECT_EQ(ui_->GetControlText(h, c.id), c.text) << c.id;
    EXPECT_FALSE(w->isHidden()) << c.id;
  }
  for (int hidden : orva_test::kMainHiddenControls) EXPECT_TRUE(ui_->ControlWidget(h, hidden)->isHidden()) << hidden;
  EXPECT_EQ(Ctl<QLabel>(h, 1050)->palette().color(QPalette::WindowText), QColor(Qt::red));
  dlg_->mainWindow().ShowMonitoring(1);
  EXPECT_EQ(Ctl<QLabel>(h, 1050)->palette().color(QPalette::WindowText), QColor(Qt::blue));
  // The picture label has no text an assistive tool could read, which is why its accessible name
  // is checked separately below.
  EXPECT_FALSE(Ctl<QLabel>(h, 1048)->pixmap().isNull());
  Shot(Main(), "main-window");
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(Main());
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), "Orvane");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(ui_->ControlWidget(h, 1048))->text(QAccessible::Name),
            "line activity, phase A");
  // Enter and Escape do nothing in the main window (Escape is not "終了").
  QTest::keyClick(Main(), Qt::Key_Escape);
  QTest::keyClick(Main(), Qt::Key_Return);
  // The checks that follow are that nothing happened, so the loop must run first: a wrongly posted
  // close or question would otherwise show up only after them.
  Pump(50);
  EXPECT_EQ(st().exitRequested, 0);
  // The size test comes first because back() on an empty list is undefined; having shown no box at
  // all is a pass.
  EXPECT_FALSE(ui_->Shown().size() > 0 && ui_->Shown().back().second == "Orvane" &&
               ui_->Shown().back().first.find("終了します") != std::string::npos);
  // Nor on the focused default button "設定": the settings stay closed.
  auto* settingsButton = Ctl<QPushButton>(h, 1004);
  // The keys below prove something only if this is the default button with the focus, the case in
  // which a Qt dialog would normally press it. Key_Return is the main key and Key_Enter the one on
  // the keypad.
  ASSERT_TRUE(settingsButton->isDefault());
  settingsButton->setFocus();
  QTest::keyClick(settingsButton, Qt::Key_Return);
  QTest::keyClick(settingsButton, Qt::Key_Enter);
  Pump(100);
  EXPECT_EQ(st().configOpen, 0);
}

// "ＦＡＸ未監視" red and "ＦＡＸ監視中" blue as they are on a light theme; on a dark one lighter shades that read at
// 4.5:1 at least (pure blue on dark grey is 1.4:1).
TEST_F(QtUiTest, MonitoringColoursReadOnDarkThemes) {
  // The lightest of these greys is the tightest case: by the usual WCAG formula even white reaches
  // only about 6.4:1 on 0x5f5f5f, so there is little room above 4.5.
  for (QColor background : {QColor(0, 0, 0), QColor(0x1e, 0x1e, 0x1e), QColor(0x35, 0x35, 0x35), QColor(0x5f, 0x5f, 0x5f)})
    for (QColor colour : {QColor(Qt::red), QColor(Qt::blue)})
      EXPECT_GE(ui::qt::Contrast(ui::qt::ReadableOn(colour, background), background), 4.5)
          << colour.name().toStdString() << " on " << background.name().toStdString();
  // Only blue is held to staying unchanged here. It has about 8.6:1 on white, whereas pure red has
  // about 4.0:1, so the 4.5 limit cannot be demanded of the red that light themes keep.
  for (QColor background : {QColor(Qt::white), QColor(0xef, 0xef, 0xef)})
    EXPECT_EQ(ui::qt::ReadableOn(QColor(Qt::blue), background), QColor(Qt::blue));

  const plat::HWND h = dlg_->hwnd();
  // The palette belongs to the whole application, so it is kept here and set again at the end;
  // otherwise later tests would run dark and their colour checks would fail.
  const QPalette light = QApplication::palette();
  QPalette dark;
  // The first element names std::pair so that the list's element type can be deduced; the bare
  // braces after it are converted to that type.
  for (auto [role, rgb] : {std::pair{QPalette::Window, 0x353535}, {QPalette::WindowText, 0xffffff}, {QPalette::Base, 0x2a2a2a},
                           {QPalette::Text, 0xffffff}, {QPalette::Button, 0x353535}, {QPalette::ButtonText, 0xffffff}})
    dark.setColor(role, QColor::fromRgb(rgb));
  // A theme chosen at the desktop: the windows take the palette as they would have at their start.
  const auto usePalette = [](const QPalette& p) {
    QApplication::setPalette(p);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      QEvent changed(QEvent::ApplicationPaletteChange);
      // Sent rather than posted, so each window has handled the change when the lambda returns and
      // the label can be read without pumping. sendEvent does not take ownership, so an event on
      // the stack is fine.
      QApplication::sendEvent(w, &changed);
    }
  };
  usePalette(dark);
  auto* label = Ctl<QLabel>(h, 1050);
  // Ends on 0, so the label is in its red state when the light palette returns.
  for (int monitoring : {1, 0}) {
    dlg_->mainWindow().ShowMonitoring(monitoring);
    EXPECT_GE(ui::qt::Contrast(label->palette().color(QPalette::WindowText), label->palette().color(QPalette::Window)),
              4.5)
        << monitoring << " " << label->palette().color(QPalette::WindowText).name().toStdString() << " on "
        << label->palette().color(QPalette::Window).name().toStdString();
    if (monitoring == 1) Shot(Main(), "main-window-dark");
  }
  usePalette(light);
  dlg_->mainWindow().ShowMonitoring(0);
  // The exact colour is asked for, not just a contrast, to show that the lighter shade used on the
  // dark theme does not stick.
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(QtUiTest, MainWindowStatesFitTheirControls) {
  // The texts the engine writes in each state; the longest status has four lines, which 1029 must show whole.
  struct State {
    const char* name;
    const char* ports;
    int monitoring;
    const char* status;
  };
  const State states[] = {
      {"ready", "OPEN OPEN", 1, "使用可能です。（待機中）"},
      {"receiving", "OPEN OPEN", 1,
       "ＦＡＸ受信中です。(外線FAX受信)\r\nページ情報受信中・・・(フェーズＣ)\r\n"
       "-- Page 2 --\r\n受信サイズ:48213 Byte"},
      {"received", "OPEN OPEN", 1,
       "ＦＡＸ受信が完了しました。(外線FAX受信)\r\n受信ページ数：2\r\n受信ＦＡＸサイズ：96426"},
      {"call-failed", "OPEN OPEN", 1,
       "通信異常が発生しました。情報受信失敗(外線FAX受信)\nＦＡＸ受信を終了します。\r\nコード:10009"},
      {"disconnected", "CLOSE CLOSE", 0, "認識に異常が発生しました。\nOrvane の接続を確認してください。"},
      {"off-line", "OPEN OPEN", 0, "使用可能です。（待機中）"},
  };
  const plat::HWND h = dlg_->hwnd();
  auto* ports = Ctl<QLabel>(h, 1032);
  auto* status = Ctl<QLabel>(h, 1029);
  for (const State& s : states) {
    // The texts go in through the dialog's own setter, and the loop then runs briefly before
    // measuring.
    dlg_->SetControlText(1032, s.ports);
    dlg_->mainWindow().ShowMonitoring(s.monitoring);
    dlg_->SetControlText(1029, s.status);
    Pump(20);
    // The port label is measured by the width its text wants. The status wraps, so it is measured
    // by the height its text needs at the label's present width.
    EXPECT_LE(ports->sizeHint().width(), ports->width()) << s.name;
    EXPECT_LE(status->heightForWidth(status->width()), status->height()) << s.name;
    Shot(Main(), (std::string("main-window-") + s.name).c_str());
  }
}

TEST_F(QtUiTest, TitleBarCloseHidesAndTheTrayCarriesTheState) {
  Main()->close();
  // Closing may only hide the window: the dialog must not have ended, since the tray icon is then
  // the way back to it.
  ASSERT_TRUE(RunFor([&] { return !Main()->isVisible(); }, 2000));
  EXPECT_FALSE(dlg_->Ended());
  ASSERT_NE(ui_->Tray(), nullptr);
  dlg_->mainWindow().SetTrayState(5);
  EXPECT_EQ(ui_->TrayIconId(), 146);
  EXPECT_EQ(ui_->Tray()->toolTip(), "Orvane\n検索中");
  EXPECT_FALSE(ui_->Tray()->icon().isNull());
  if (std::getenv("ORVA_SCREENSHOTS")) {
    // The tray's pictures, state by state (0 ready, 1 receiving x4, 2 .. 6), at the tray's size.
    const int ids[] = {128, 152, 140, 141, 142, 154, 143, 144, 145, 146, 147};
    // Each picture gets a cell of 26 pixels, 22 for the image and 2 on either side. The eleven ids
    // make a strip 286 wide, and the third picture starts at x = 2 * 26 + 2 = 54.
    QPixmap strip(static_cast<int>(std::size(ids)) * 26, 26);
    strip.fill(Qt::white);
    QPainter p(&strip);
    for (size_t i = 0; i < std::size(ids); ++i) p.drawPixmap(static_cast<int>(i) * 26 + 2, 2, ui::qt::ImagePixmap(ids[i], 22));
    // The painter must let go of the pixmap before it is saved.
    p.end();
    strip.save(QString("%1/tray-icons.png").arg(std::getenv("ORVA_SCREENSHOTS")));
  }
  // The tray's double-click shows the window again.
  emit ui_->Tray()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(RunFor([&] { return Main()->isVisible(); }, 2000));
  // Minimising hides it as well, and it comes back from the tray unminimised.
  Main()->showMinimized();
  EXPECT_TRUE(RunFor([&] { return !Main()->isVisible(); }, 2000));
  emit ui_->Tray()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(RunFor([&] { return Main()->isVisible(); }, 2000));
  // A window hidden while minimised keeps that state, so merely showing it again would leave it
  // minimised. Visibility alone would not reveal this.
  EXPECT_FALSE(Main()->isMinimized());
  EXPECT_FALSE(dlg_->Ended());
}

TEST_F(QtUiTest, TrayMenuUnderTheHostHasOneEntry) {
  st().g_hostMode = 1;
  // Starts at -1 so that a menu that was never seen differs from a menu without entries.
  int entries = -1;
  // Queued before the tray is activated, because the menu may hold the caller until it is closed.
  // The step is retried until the menu exists, counts its entries and closes it.
  script_->Then([&] {
    auto* menu = qobject_cast<QMenu*>(ui_->OpenMenu());
    if (!menu) return false;
    entries = static_cast<int>(menu->actions().size());
    menu->close();
    return true;
  });
  emit ui_->Tray()->activated(QSystemTrayIcon::Context);
  EXPECT_TRUE(RunFor([&] { return script_->Done(); }, 3000));
  EXPECT_EQ(entries, 1);
}

TEST_F(QtUiTest, SettingsFromButton1004SlideAndOk) {
  const plat::HWND main = dlg_->hwnd();
  // Set before the dialog opens, which fills its lists from these values: mode 2 shows as "ＦＡＸ"
  // for 1039 and "ＰＣ" for 1038, and 10 minutes as index 9, because the list begins at 1.
  st().config.selectMode = 2;
  st().config.changeTime = 10;
  plat::HWND dialog = 0;
  auto settings = [&] {
    // The new window's handle is not handed to the test, so the 49 handles after the main window's
    // are searched by title. This relies on handles being numbers given out upwards; 0 means not
    // open yet.
    for (plat::HWND h = main + 1; h < main + 50; ++h)
      if (ui_->WindowWidget(h) && ui_->GetTitle(h) == "設定") return h;
    return plat::HWND(0);
  };
  script_->Then([&] { return (dialog = settings()) != 0 && ui_->WindowWidget(dialog)->isVisible(); });
  script_->Then([&] {
    QWidget* w = ui_->WindowWidget(dialog);
    EXPECT_EQ(w->height(), 200);
    EXPECT_EQ(CutControls(w), std::vector<QWidget*>{});
    EXPECT_EQ(Ctl<QComboBox>(dialog, 1039)->currentText(), "ＦＡＸ");
    EXPECT_EQ(Ctl<QComboBox>(dialog, 1038)->currentText(), "ＰＣ");
    EXPECT_EQ(Ctl<QComboBox>(dialog, 1021)->currentIndex(), 9);
    Shot(w, "settings");
    // Assistive tools: a dialog named by its title; each edit and list labelled by its label, an edit also named.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(w);
    EXPECT_EQ(window->role(), QAccessible::Dialog);
    EXPECT_EQ(window->text(QAccessible::Name), "設定");
    for (auto [id, name] : {std::pair{1064, "機器ポート"}, {1065, "ＦＡＸポート"}, {1057, "市外局番"}, {1002, "公衆回線番号"},
                            {1001, "相手ＦＡＸ表示番号"}, {1038, "優先送信先"}, {1039, "優先受信先"}, {1041, "用紙サイズ"},
                            {1042, "通信速度"}, {1021, "回線切替保持時間"}, {1052, "ダイヤル確定時間"}, {1022, "障害時外線動作"}}) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(ui_->ControlWidget(dialog, id));
      QStringList labels;
      // Asks which widgets label this one. Line breaks are removed because a label's text may be
      // split over two lines while the expected name is one string.
      for (const auto& [by, relation] : a->relations(QAccessible::Label)) labels << by->text(QAccessible::Name).remove('\n');
      EXPECT_EQ(labels, QStringList{QString::fromUtf8(name)}) << id;
      if (a->role() == QAccessible::EditableText) {
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(name)) << id;
      }
    }
    QTest::mouseClick(Ctl<QPushButton>(dialog, 1015), Qt::LeftButton);
    return true;
  });
  // The button is not enabled while the section slides, so its return marks the end of the
  // movement; heights read earlier would be values in between.
  script_->Then([&] { return Ctl<QPushButton>(dialog, 1015)->isEnabled(); });
  script_->Then([&] {
    QWidget* w = ui_->WindowWidget(dialog);
    EXPECT_EQ(w->height(), 340);
    EXPECT_EQ(CutControls(w), std::vector<QWidget*>{});
    for (int id : ui::CCONFIG::kDetailControls) EXPECT_FALSE(ui_->ControlWidget(dialog, id)->isHidden()) << id;
    Shot(w, "settings-details");
    // "ＰＣ" for both: SELECT MODE 3; "15 分", " 9600bps", "A4サイズまで".
    Ctl<QComboBox>(dialog, 1039)->setCurrentIndex(1);
    Ctl<QComboBox>(dialog, 1021)->setCurrentIndex(14);
    Ctl<QComboBox>(dialog, 1042)->setCurrentIndex(1);
    Ctl<QComboBox>(dialog, 1041)->setCurrentIndex(2);
    EXPECT_EQ(Ctl<QComboBox>(dialog, 1042)->currentText(), " 9600bps");
    EXPECT_EQ(Ctl<QComboBox>(dialog, 1041)->currentText(), "A4サイズまで");
    QTest::mouseClick(Ctl<QPushButton>(dialog, 1015), Qt::LeftButton);
    return true;
  });
  script_->Then([&] { return Ctl<QPushButton>(dialog, 1015)->isEnabled(); });
  script_->Then([&] {
    // After one opening and closing the height is 210, not the 200 the dialog started with.
    EXPECT_EQ(ui_->WindowWidget(dialog)->height(), 210);
    for (int id : ui::CCONFIG::kDetailControls) EXPECT_TRUE(ui_->ControlWidget(dialog, id)->isHidden()) << id;
    QTest::mouseClick(Ctl<QPushButton>(dialog, 1), Qt::LeftButton);
    return true;
  });
  QTest::mouseClick(Ctl<QPushButton>(main, 1004), Qt::LeftButton);
  // configOpen is also 0 before the dialog has opened, so it counts only together with a finished
  // script and a handle that was found.
  ASSERT_TRUE(RunFor([&] { return script_->Done() && st().configOpen == 0 && dialog != 0; }, 8000));
  EXPECT_EQ(st().config.selectMode, 3);
  EXPECT_EQ(st().config.changeTime, 15);
  // The stored numbers are not list positions: the second speed entry is kept as 78 and the third
  // paper entry as 168.
  EXPECT_EQ(st().config.faxBaud, 78);
  EXPECT_EQ(st().config.faxPapersize, 168);
  EXPECT_EQ(ui_->WindowWidget(dialog), nullptr);
}

#ifdef ORVA_DEVSIM_BIN
// "自動検索" as a user presses it, against the ports of orva-devsim: before devsim has opened them the search
// fails; then it finds both. With the box attached, OK waits for the box: its NAK keeps the dialog open, its
// ACK closes it and the routing is stored.
TEST_F(QtUiTest, SearchFailsWithoutTheDevicesAndFindsThemThenOkWaitsForTheBox) {
  // The ports are written to the test's configuration first and read in by Loadini afterwards; in
  // the other order the search would work from the old settings.
  ASSERT_EQ(orva_test::UseDevsimPorts(*env_, "SELECT MODE=2\r\n"), 0);
  dlg_->configStore().Loadini();
  const std::string devsimOut = env_->root + "/devsim.out";
  // Declared outside the steps because the process is started in one of them and must keep running
  // through the later ones.
  std::unique_ptr<orva_test::Child> devsim;
  const auto devices = [&] { return orva_test::ReadFileBytes(devsimOut); };
  const plat::HWND main = dlg_->hwnd();
  plat::HWND dialog = 0;
  bool animated = false;
  std::vector<std::string> failed, found;
  auto edit = [&](int id) { return Ctl<QLineEdit>(dialog, id)->text().toStdString(); };
  // One press of "自動検索" until its button is back; animated records that the pictures and texts ran.
  auto search = [&] {
    script_->Then([&] {
      // Reset inside the step and not when it is queued: both searches are queued before either
      // runs, so an earlier reset would leave the first search's result standing for the second.
      animated = false;
      QTest::mouseClick(Ctl<QPushButton>(dialog, ui::kCfgSearch), Qt::LeftButton);
      return true;
    });
    script_->Then([&] {
      // A hidden button means the search is running. Each poll then expects exactly one of the
      // four pictures to show. Ids count per window, so 1048 and 1050 here are not the main
      // window's labels.
      if (ui_->ControlWidget(dialog, ui::kCfgSearch)->isHidden()) {
        int pictures = 0;
        for (int id = 1047; id <= 1050; ++id) pictures += !ui_->ControlWidget(dialog, id)->isHidden();
        EXPECT_EQ(pictures, 1);
        if (edit(ui::kCfgBoxPort) == "検索中" && edit(ui::kCfgFaxPort) == "検索中") animated = true;
        return false;
      }
      // A visible button is not enough, since it is also visible before the search hides it. The
      // search must have been seen running, or the box port must read "失敗".
      return animated || edit(ui::kCfgBoxPort) == "失敗";
    });
  };
  script_->Then([&] {
    for (plat::HWND h = main + 1; h < main + 50 && dialog == 0; ++h)
      if (ui_->WindowWidget(h) && ui_->GetTitle(h) == "設定") dialog = h;
    return dialog != 0 && ui_->WindowWidget(dialog)->isVisible();
  });
  search();
  script_->Then([&] {
    failed = {edit(ui::kCfgBoxPort), edit(ui::kCfgFaxPort)};
    // The notice of the failed search, closed as a user closes it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible() || !box->text().startsWith("Orvane の検索に失敗しました。")) continue;
      // The text becomes the third entry of failed, so a missing notice, or a second one, makes
      // the comparison at the end fail.
      failed.push_back(box->text().toStdString());
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
    // Started only now, so that the first search finds no devices; the next step waits for its
    // ready line before searching again.
    devsim = std::make_unique<orva_test::Child>(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(*env_, 1000), devsimOut, true);
    return true;
  });
  script_->Then([&] { return devices().find("orva-devsim: ready") != std::string::npos; });
  search();
  script_->Then([&] {
    found = {edit(ui::kCfgBoxPort), edit(ui::kCfgFaxPort)};
    for (int id = 1047; id <= 1050; ++id) EXPECT_TRUE(ui_->ControlWidget(dialog, id)->isHidden()) << id;
    devsim->Say("nak-next");
    return true;
  });
  script_->Then([&] {
    // OK is pressed only after the simulator has confirmed the order, as the command could
    // otherwise arrive before the refusal is set up.
    if (devices().find("ok the next framed command gets NAK") == std::string::npos) return false;
    QTest::mouseClick(Ctl<QPushButton>(dialog, plat::IDOK), Qt::LeftButton);
    return true;
  });
  script_->Then([&] { return devices().find("box -> NAK [15]") != std::string::npos; });
  script_->Then([&] {
    if (!ui_->WindowWidget(dialog) || !ui_->WindowWidget(dialog)->isVisible()) {
      // Reports the failure and ends the step, because the lines below would dereference controls
      // of a dialog that is gone.
      ADD_FAILURE() << "the dialog closed on the box's NAK";
      return true;
    }
    // "ＰＣ" receives and the local fax machine sends to the PC: "SELECT MODE" 3.
    Ctl<QComboBox>(dialog, ui::kCfgRecvBy)->setCurrentIndex(1);
    Ctl<QComboBox>(dialog, ui::kCfgSendTo)->setCurrentIndex(0);
    QTest::mouseClick(Ctl<QPushButton>(dialog, plat::IDOK), Qt::LeftButton);
    return true;
  });
  QTest::mouseClick(Ctl<QPushButton>(main, ui::kCtlSettings), Qt::LeftButton);
  // The long limit covers two whole searches, the start of the simulator and two exchanges with
  // the box. The simulator's output is read afterwards so that a failure can print it.
  const bool done = RunFor([&] { return script_->Done() && st().configOpen == 0; }, 60000);
  const std::string seen = devices();
  ASSERT_TRUE(done) << seen;
  EXPECT_EQ(failed, (std::vector<std::string>{"失敗", "失敗", "Orvane の検索に失敗しました。\nOrvane の接続を確認してください。"}));
  EXPECT_EQ(found, (std::vector<std::string>{"COM 7  USB Serial Port (COM7)", "COM10  Agere Systems USB 2.0 Soft Modem"}));
  EXPECT_EQ(ui_->WindowWidget(dialog), nullptr);
  EXPECT_EQ(st().config.selectMode, 3);
  // The new mode has to be in the file as well as in memory, which shows that the accepted OK
  // saved it.
  EXPECT_NE(orva_test::ReadFileBytes(env_->DataDir() + "Config.ini").find("SELECT MODE=3\r\n"), std::string::npos);
  // The box acknowledged after it had refused.
  EXPECT_NE(seen.find("box -> ACK [06]", seen.find("box -> NAK [15]")), std::string::npos) << seen;
}
#endif

TEST_F(QtUiTest, AboutBoxShowsTheVersionAndBitness) {
  st().g_productVersion = "2, 0, 2012, 719";
  st().g_osKind = 3;
  std::string text;
  script_->Then([&] {
    for (plat::HWND h = dlg_->hwnd() + 1; h < dlg_->hwnd() + 50; ++h) {
      if (!ui_->WindowWidget(h) || ui_->GetTitle(h) != "orvmonのﾊﾞｰｼﾞｮﾝ情報") continue;
      // Control 1015 is the version text in this box, though the same id is a button in the
      // settings.
      text = ui_->GetControlText(h, 1015);
      Shot(ui_->WindowWidget(h), "about");
      QTest::mouseClick(Ctl<QPushButton>(h, 1), Qt::LeftButton);
      return true;
    }
    return false;
  });
  // Posted, not sent, so that the call returns at once and the box opens inside the loop that also
  // runs the script.
  plat::PostMessage(dlg_->hwnd(), plat::WM_SYSCOMMAND, ui::kCmdAbout, 0);
  ASSERT_TRUE(RunFor([&] { return script_->Done(); }, 3000));
  // The expected suffix follows the pointer size of the test program itself: 8 bytes give "(x64)",
  // otherwise "(x86)".
  EXPECT_EQ(text, std::string(" orvmon Version 2, 0, 2012, 719 ") + (sizeof(void*) == 8 ? "(x64)" : "(x86)"));
}

// A window that answers a message sent to it.
class Answerer : public plat::Window {
 public:
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM, plat::LPARAM) override {
    // The reply 42 differs from the 0 that sent starts with and that other messages get, so it
    // proves that this handler ran.
    return msg == plat::WM_APP + 0x40 ? 42 : 0;
  }
};

TEST_F(QtUiTest, QuestionAnsweredWhileTheEngineTimersRun) {
  // Blinking keeps running on timer 70 while the question waits in its nested loop, and a message sent from
  // another thread (as the conversion worker sends the file names) is served there.
  plat::SendMessage(dlg_->hwnd(), core::WM_APP_BLINK, 1, 0);
  const plat::HWND h = dlg_->hwnd();
  Answerer answerer;
  const plat::HWND a = plat::CreateWindowFor(&answerer, *loop_, "answerer");
  std::atomic<plat::LRESULT> sent{0};
  std::thread sender;
  QString yes, no;
  int flips = 0;
  bool last = ui_->IsControlVisible(h, 1048);
  script_->Then([&] {
    // The thread starts from within a step, once only, so its message arrives while the question
    // is waiting. SendMessage holds the thread until this one has answered.
    if (!sender.joinable()) sender = std::thread([&] { sent = plat::SendMessage(a, plat::WM_APP + 0x40, 0, 0); });
    const bool now = ui_->IsControlVisible(h, 1048);
    if (now != last) ++flips;
    last = now;
    // The question stays open until the label has changed twice and the reply is back; if the
    // nested loop starved either of them, it would never be answered.
    if (flips < 2 || sent != 42) return false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->button(QMessageBox::Yes)) {
        yes = box->button(QMessageBox::Yes)->text(), no = box->button(QMessageBox::No)->text();
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        return true;
      }
    }
    return false;
  });
  // Started by hand because MessageBox below does not return until a step has pressed Yes, so the
  // steps must already be running.
  script_->Start();
  const auto t0 = steady_clock::now();
  const int answer = ui_->MessageBox(h, "Orvane を終了します。\nよろしいですか？", "Orvane", plat::MB_YESNO | plat::MB_ICONQUESTION);
  EXPECT_EQ(answer, plat::IDYES);
  EXPECT_GE(flips, 2);
  // Two changes of the label need about two seconds, so this shows that they came at the timer's
  // pace and not in a burst.
  EXPECT_GE(steady_clock::now() - t0, milliseconds(1900));
  // Joined before sent and answerer go out of scope, as the thread uses both; destroying a thread
  // that is still joinable would also end the program.
  if (sender.joinable()) sender.join();
  EXPECT_EQ(sent, 42);
  plat::DestroyWindow(a);
  plat::SendMessage(h, core::WM_APP_BLINK, 0, 0);
}

// A search that fails every few seconds must not pile up one notice per attempt.
TEST_F(QtUiTest, RepeatedNoticesShowOneBoxAndOpenNoticesAreBounded) {
  const plat::HWND h = dlg_->hwnd();
  const auto boxes = [] {
    std::vector<QMessageBox*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) open.push_back(box);
    return open;
  };
  const char* failed = "Orvane の検索に失敗しました。";
  // A notice with only OK does not wait: the call returns IDOK at once while its box stays open.
  // Three calls with the same text therefore leave one box.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ui_->MessageBox(h, failed, "Orvane", plat::MB_OK | plat::MB_ICONERROR), plat::IDOK);
  ASSERT_EQ(boxes().size(), 1u);
  QTest::mouseClick(boxes()[0]->button(QMessageBox::Ok), Qt::LeftButton);
  ASSERT_TRUE(RunFor([&] { return boxes().empty(); }, 2000));
  ui_->MessageBox(h, failed, "Orvane", plat::MB_OK | plat::MB_ICONERROR);
  EXPECT_EQ(boxes().size(), 1u) << "shown again once the first is closed";
  for (int i = 0; i < 25; ++i) ui_->MessageBox(h, "notice " + std::to_string(i), "Orvane", plat::MB_OK);
  // These 25 texts all differ, so the rule for repeated texts does not hold them back. With the
  // notice already open that makes 26 requests, of which 20 boxes stay open.
  EXPECT_EQ(boxes().size(), 20u);
  // The boxes are top-level windows of the shared application and would still be there for the
  // next test. The list is a copy, so closing while walking it does no harm.
  for (QMessageBox* b : boxes()) b->close();
}

TEST_F(QtUiTest, EventLogFillsItsWindowAndEscapeHidesIt) {
  const plat::HWND log = dlg_->eventLog().Hwnd();
  dlg_->mainWindow().ToggleEventLog();  // shown
  QWidget* w = ui_->WindowWidget(log);
  ASSERT_TRUE(RunFor([&] { return w->isVisible(); }, 2000));
  Trace("Error line for the picture");
  Trace("Unusual line for the picture");
  Trace("Modem Init [0] AT+FCLASS=1\r\n -> OK T[120]");
  // The rows are waited for, and counted as at least three because the engine may have logged
  // lines of its own.
  ASSERT_TRUE(RunFor([&] { return ui_->ListCount(log, 1000) >= 3; }, 2000));
  // A line with a line break in it shows whole, in one row.
  auto* rows = qobject_cast<QListWidget*>(ui_->ControlWidget(log, 1000));
  bool whole = false;
  std::string all;
  for (int i = 0; i < rows->count(); ++i) {
    // The line break becomes one space, which with the space already before the arrow gives two.
    // The last " T[" is what the log adds after the text.
    whole |= rows->item(i)->text().contains("AT+FCLASS=1  -> OK T[120] T[");
    all += rows->item(i)->text().toStdString() + "|";
  }
  EXPECT_TRUE(whole) << all;
  w->resize(400, 300);
  QWidget* list = ui_->ControlWidget(log, 1000);
  // The list follows the window's size and stays 3 pixels smaller each way: 400 by 300 gives 397
  // by 297.
  EXPECT_EQ(list->geometry(), QRect(0, 0, 397, 297));
  Shot(w, "event-log");
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_TRUE(RunFor([&] { return !w->isVisible(); }, 2000));
  EXPECT_EQ(st().eventLogShown, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // QApplication reads this when it is constructed, so it has to be set before. A value already
  // present is kept, which allows a run on a real display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Registers the compiled-in images by hand, as Qt requires when they come from a static library,
  // and outside any namespace, where the macro has to stand.
  Q_INIT_RESOURCE(orva_images);
  QApplication app(argc, argv);
  // Comes after the application object, which holds the installed translators, and before any test
  // creates a widget with translated texts.
  ui::qt::InstallJapaneseTranslation();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
