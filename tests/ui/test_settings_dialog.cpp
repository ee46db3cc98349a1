/*
 * Drives the settings dialog through the headless backend and checks what it shows, what it stores
 * and when it refuses to close. Each dialog test sets up the engine state and queues script steps,
 * then calls OpenAndRun, which posts the button command and serves the loop. The modal hook
 * catches the dialog's handle and starts the script, so the steps run while the dialog is open.
 * The configuration record is shared by test and dialog, so what was stored is checked after
 * OpenAndRun returns.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/engine_fixture.h"
#include "config/config_store.h"
#include "core/messages.h"
#include "res/resources.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui_script.h"

namespace {

using ui::CCONFIG;

// Queue the steps with Then before OpenAndRun: the script starts ticking as soon as a modal dialog
// appears.
class SettingsDialogTest : public orva_test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    OpenWindowOnly();
    std::filesystem::create_directories(DataDir());
    st().g_dataDir = DataDir();
    // Port numbers are shown padded to two places: 3 becomes "COM 3" and 12 becomes "COM12", each
    // followed by its port text.
    st().config.machinePort = 3;
    st().config.faxPort = 12;
    st().config.boxPortText = "USB Serial Port (COM3)";
    st().config.modemPortText = "Soft Modem";
    script_ = std::make_unique<orva_test::UiScript>(loop());
    // Only template 137 sets dialog_, but a modal of another template starts the script too.
    // Starting it again just sets the same timer on the same helper window.
    ui().SetModalHook([this](plat::HWND dialog, int templateId) {
      if (templateId == 137) dialog_ = dialog;
      script_->Start();
    });
  }
  void TearDown() override {
    // The script goes first: its destructor destroys a helper window that lives on the fixture's
    // loop.
    script_.reset();
    EngineFixture::TearDown();
  }
  // Opens the dialog from button 1004 and runs until it closed; the script acts inside it.
  void OpenAndRun() {
    plat::PostMessage(dlg().hwnd(), plat::WM_COMMAND, ui::kCtlSettings, 0);
    // dialog_ is 0 until the hook has run, so testing it keeps the wait from ending before the
    // dialog has opened.
    loop().AdvanceUntil([&] { return dialog_ != 0 && !plat::IsWindow(dialog_); }, 60000);
  }
  // The command is posted, so it is handled after the current step returns. Check its effect in a
  // later step; several clicks in one step are handled in the order they were posted.
  void Click(int id) { plat::PostMessage(dialog_, plat::WM_COMMAND, id, 0); }
  // Returns a copy of the control's state, so call it again after a change.
  ui::HeadlessUi::Control C(int id) { return ui().Window(dialog_).controls[id]; }
  orva_test::UiScript& script() { return *script_; }

  plat::HWND dialog_ = 0;
  std::unique_ptr<orva_test::UiScript> script_;
};

TEST(SettingsSelectMode, RoutingListsAndTheirValue) {
  struct Case {
    int mode, recv, send;
  };
  // recv 0 "ＦＡＸ" 1 "ＰＣ"; send 0 "ＰＣ" 1 "公衆回線"
  for (const Case c : {Case{0, 1, 1}, Case{1, 0, 1}, Case{2, 0, 0}, Case{3, 1, 0}}) {
    // -1 is not a list index, so an output left unset fails the comparison.
    int recv = -1, send = -1;
    CCONFIG::SelectModeToLists(c.mode, recv, send);
    EXPECT_EQ(recv, c.recv) << c.mode;
    EXPECT_EQ(send, c.send) << c.mode;
    // The way back must give the same mode: 3 gives the indexes 1 and 0, and those give 3 again.
    EXPECT_EQ(CCONFIG::ListsToSelectMode(c.recv, c.send), c.mode);
  }
  int recv = -1, send = -1;
  CCONFIG::SelectModeToLists(7, recv, send);  // out of range: as 2
  EXPECT_EQ(recv, 0);
  EXPECT_EQ(send, 0);
}

TEST_F(SettingsDialogTest, OpensWithTheRecordAndStoresOnOkWithoutTheBox) {
  // A reference to the live record: the checks after OpenAndRun read through it what OK has
  // stored.
  auto& c = st().config;
  c.selectMode = 2;
  c.changeTime = 120;  // above 99: 10
  c.faxPapersize = 3;  // unknown: the A3 item
  c.faxBaud = 74;
  c.dialDetectTime = 4;
  c.areaNo = "03";
  c.faxCsi = "0312345678";
  c.checkFaxerror = 1;
  script().Then([&] {
    EXPECT_EQ(C(ui::kCfgBoxPort).text, "COM 3  USB Serial Port (COM3)");
    EXPECT_EQ(C(ui::kCfgFaxPort).text, "COM12  Soft Modem");
    EXPECT_EQ(C(ui::kCfgRecvBy).items[C(ui::kCfgRecvBy).selection], "ＦＡＸ");
    EXPECT_EQ(C(ui::kCfgSendTo).items[C(ui::kCfgSendTo).selection], "ＰＣ");
    EXPECT_EQ(C(ui::kCfgChangeTime).items.size(), 99u);
    EXPECT_EQ(C(ui::kCfgChangeTime).selection, 9);  // the tenth item
    EXPECT_EQ(C(ui::kCfgChangeTime).items[9], "10 分");
    EXPECT_EQ(C(ui::kCfgPaper).selection, 0);
    EXPECT_EQ(C(ui::kCfgBaud).items[C(ui::kCfgBaud).selection], " 4800bps");
    // The stored 4 is shown as 5.0 seconds, so the value and the text differ.
    EXPECT_EQ(C(ui::kCfgDialTime).items[C(ui::kCfgDialTime).selection], "5.0 秒");
    EXPECT_EQ(C(ui::kCfgCsi).text, "0312345678");
    EXPECT_EQ(C(ui::kCfgCheckError).checked, 1);
    EXPECT_TRUE(C(ui::kCfgSearch).visible);
    EXPECT_FALSE(C(1047).visible);
    const auto w = ui().Window(dialog_);
    // The headless height counts 25 more than the client height of 200.
    EXPECT_EQ(w.height, 25 + 200);
    EXPECT_TRUE(w.topmost);
    EXPECT_EQ(st().configOpen, 1);
    // The user's changes: "ＰＣ" receives, sending to the public line (0); 30 minutes; no error check.
    ui().ListSetSelection(dialog_, ui::kCfgRecvBy, 1);
    ui().ListSetSelection(dialog_, ui::kCfgSendTo, 1);
    // The list starts at one minute, so index 29 is 30 minutes.
    ui().ListSetSelection(dialog_, ui::kCfgChangeTime, 29);
    // Nineteen digits, more than the record keeps.
    ui().SetControlText(dialog_, ui::kCfgAreaNo, "0312345678901234567");
    ui().SetControlText(dialog_, ui::kCfgLineNo, "0398765432");
    // The box opened checked, so one click clears it. It is posted before OK and is therefore
    // handled first.
    Click(ui::kCfgCheckError);
    Click(plat::IDOK);
    return true;
  });
  OpenAndRun();
  EXPECT_TRUE(script().Done());
  EXPECT_EQ(c.selectMode, 0);
  EXPECT_EQ(c.changeTime, 30);
  // The unknown 3 had selected item 0, and OK stores that item's value. A field the user did not
  // touch can thus change on OK.
  EXPECT_EQ(c.faxPapersize, 170);
  EXPECT_EQ(c.faxBaud, 74);
  EXPECT_EQ(c.dialDetectTime, 4);
  EXPECT_EQ(c.areaNo, "031234567890123");  // 15 characters
  EXPECT_EQ(c.localLineno, "0398765432");
  EXPECT_EQ(c.checkFaxerror, 0);
  EXPECT_EQ(st().configOpen, 0);
  EXPECT_TRUE(HasTraceLine("ステータスチェック"));  // after OK the status check runs
  // Saved to the file.
  EXPECT_NE(ReadCp932File(DataDir() + "Config.ini").find("SELECT MODE=0"), std::string::npos);
}

TEST_F(SettingsDialogTest, OkWaitsForTheBoxAndStaysOpenOnNak) {
  // With the box port open, OK must first ask the box. The test plays the box by posting its
  // replies to the main window.
  st().g_boxPortOpen = 1;
  script().Then([&] {
    Click(plat::IDOK);
    return true;
  });
  script().Then([&] {
    // This 21 is the code of the request, which the trace prints as "Code:21". The 21 posted below
    // is the NAK byte, 15 in hexadecimal, and has nothing to do with it.
    EXPECT_EQ(st().g_boxRequestCode, 21);
    plat::PostMessage(dlg().hwnd(), core::WM_APP_RECEIVE, core::kRecvBoxAck, 21);  // NAK
    return true;
  });
  script().Then([&] {
    EXPECT_TRUE(plat::IsWindow(dialog_));
    EXPECT_TRUE(HasTraceLine("回線操作中のため設定画面[Code:21]での操作は行えない"));
    EXPECT_TRUE(HasTraceLine("回線使用中なので保存終了は行えない"));
    // The refusal must leave the dialog able to ask again; this second OK gets the ACK and closes
    // it.
    Click(plat::IDOK);
    return true;
  });
  script().Then([&] {
    plat::PostMessage(dlg().hwnd(), core::WM_APP_RECEIVE, core::kRecvBoxAck, 6);  // ACK
    return true;
  });
  OpenAndRun();
  EXPECT_TRUE(script().Done());
  EXPECT_FALSE(plat::IsWindow(dialog_));
  EXPECT_EQ(st().configOpen, 0);
}

TEST_F(SettingsDialogTest, LineInUseRefusesTheSave) {
  script().Then([&] {
    // Set inside the step, so the line becomes busy only after the dialog has opened.
    st().g_lineInUse = 1;
    Click(plat::IDOK);
    return true;
  });
  script().Then([&] {
    EXPECT_TRUE(plat::IsWindow(dialog_));
    EXPECT_TRUE(HasTraceLine("[設定画面]回線利用中のため登録することはできません。"));
    const auto boxes = ui().Boxes();
    EXPECT_EQ(boxes.back().caption, "確認");
    st().g_lineInUse = 0;
    Click(plat::IDCANCEL);
    return true;
  });
  st().config.selectMode = 1;
  OpenAndRun();
  EXPECT_TRUE(script().Done());
  EXPECT_EQ(st().config.selectMode, 1);
}

TEST_F(SettingsDialogTest, DetailSlideShowsAndHidesTheThirteenControls) {
  auto detailsVisible = [&] {
    int n = 0;
    for (int id : CCONFIG::kDetailControls) n += C(id).visible;
    return n;
  };
  script().Then([&] {
    Click(ui::kCfgDetails);
    return true;
  });
  // Polled on each tick until the button is enabled again, which marks the end of the slide.
  script().Then([&] { return C(ui::kCfgDetails).enabled; });  // the slide ran (1 ms steps)
  script().Then([&] {
    EXPECT_EQ(ui().Window(dialog_).height, 25 + 340);
    EXPECT_EQ(detailsVisible(), 13);
    EXPECT_EQ(C(1008).rect.y, res::DluToPixelsY(135) - 10);
    Click(ui::kCfgDetails);
    return true;
  });
  script().Then([&] { return C(ui::kCfgDetails).enabled; });
  script().Then([&] {
    EXPECT_EQ(detailsVisible(), 0);
    // Sliding back ends at 210, not at the 200 the dialog opened with.
    EXPECT_EQ(ui().Window(dialog_).height, 25 + 210);
    Click(plat::IDCANCEL);
    return true;
  });
  OpenAndRun();
  EXPECT_TRUE(script().Done());
}

TEST_F(SettingsDialogTest, SearchWithoutDevicesAnimatesAndEndsInFailure) {
  // No box port open: the search starts at once and runs the real initialisation, which finds no ports.
  script().Then([&] {
    Click(ui::kCfgSearch);
    return true;
  });
  // Catches the search in progress: its button is hidden and the first of the pictures 1047 to
  // 1050 is shown.
  script().Then([&] { return !C(ui::kCfgSearch).visible && C(1047).visible; });
  script().Then([&] { return C(ui::kCfgSearch).visible; });  // the result (0, x) arrived
  script().Then([&] {
    for (int id = 1047; id <= 1050; ++id) EXPECT_FALSE(C(id).visible);
    EXPECT_EQ(C(ui::kCfgBoxPort).text, "失敗");
    EXPECT_EQ(C(ui::kCfgFaxPort).text, "失敗");
    Click(plat::IDCANCEL);
    return true;
  });
  OpenAndRun();
  EXPECT_TRUE(script().Done());
  EXPECT_TRUE(HasTraceLine("検索結果:失敗["));
}

TEST_F(SettingsDialogTest, SearchRefusedWhileTheLineIsInUse) {
  script().Then([&] {
    st().g_lineInUse = 1;
    Click(ui::kCfgSearch);
    return true;
  });
  script().Then([&] {
    EXPECT_TRUE(HasTraceLine("MDM HOOK:1, MDMSCSN:0, CONFIG:1"));
    EXPECT_TRUE(HasTraceLine("検索結果:失敗[9]"));
    // A refused search leaves the button in view, ready for another try.
    EXPECT_TRUE(C(ui::kCfgSearch).visible);
    st().g_lineInUse = 0;
    Click(plat::IDCANCEL);
    return true;
  });
  OpenAndRun();
  EXPECT_TRUE(script().Done());
}

TEST_F(SettingsDialogTest, CancelTellsTheHostAndStoresNothing) {
  SetCommandLine("/r");
  st().g_hostMode = 1;
  st().config.selectMode = 3;
  script().Then([&] {
    // Mode 3 opens with the indexes 1 and 0. This change makes them 1 and 1, which would be stored
    // as mode 0, so a 3 afterwards shows that Cancel dropped it.
    ui().ListSetSelection(dialog_, ui::kCfgSendTo, 1);
    Click(plat::IDCANCEL);
    return true;
  });
  OpenAndRun();
  EXPECT_EQ(st().config.selectMode, 3);
  EXPECT_EQ(st().configOpen, 0);
}

}  // namespace
