// What `orva --headless` prints: one line per change, named by its role; a page's size updates become one
// progress line; the tray's animation is not a change of its state.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/loop.h"
#include "platform/ui.h"
#include "ui/headless/headless_ui.h"

namespace {

class HeadlessOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    ui_.SetEcho(out_);
    ui_.SetControlRoles({{1029, "status"}, {1050, "monitoring"}});
    plat::SetWallClock([this] { return nowMs_; });
    ui_.CreateDialog(kMain, 102);
  }
  void TearDown() override {
    plat::SetWallClock(nullptr);
    std::fclose(out_);
  }
  std::string Printed() {
    std::fflush(out_);
    std::rewind(out_);
    std::string all;
    for (int c; (c = std::fgetc(out_)) != EOF;) all += static_cast<char>(c);
    return all;
  }

  static constexpr plat::HWND kMain = 0x80000001;
  std::FILE* out_ = nullptr;
  int64_t nowMs_ = 1'000'000;
  ui::HeadlessUi ui_;
};

TEST_F(HeadlessOutput, RolesInWordsAndOneLinePerChange) {
  ui_.SetControlText(kMain, 1029, "起動中");
  ui_.SetControlText(kMain, 1029, "起動中");  // no change
  ui_.SetControlText(kMain, 1032, "OPEN OPEN");  // no role: kept, not printed
  ui_.SetControlText(kMain, 1050, "ＦＡＸ監視中");
  ui_.SetTitle(kMain, "Orvane[2.0]");
  ui_.SetTrayIcon(128, "起動中・・・");
  // The receiving animation: new pictures, one state.
  for (int icon : {152, 140, 141, 142, 140}) ui_.SetTrayIcon(icon, "Orvane\n受信中");
  ui_.SetTrayIcon(147, "Orvane\n受信完了");
  ui_.MessageBox(kMain, "終了します。\nよろしいですか？", "Orvane", plat::MB_YESNO);
  EXPECT_EQ(Printed(),
            "status: 起動中\n"
            "monitoring: ＦＡＸ監視中\n"
            "tray: 起動中・・・\n"
            "tray: Orvane\n受信中\n"
            "tray: Orvane\n受信完了\n"
            "message box: Orvane: 終了します。 / よろしいですか？ -> yes\n");
  // Everything is still there to be read back.
  EXPECT_EQ(ui_.GetControlText(kMain, 1032), "OPEN OPEN");
  EXPECT_EQ(ui_.GetTitle(kMain), "Orvane[2.0]");
  EXPECT_EQ(ui_.TrayChanges().size(), 7u);
  EXPECT_EQ(ui_.TrayIcon(), 147);
}

TEST_F(HeadlessOutput, OneProgressLinePerPageWhenThePageIsOver) {
  // Page 1: four blocks, one every 1.1 s; page 2 ends with the next status text; a page of a single block has
  // no rate.
  for (int block = 1; block <= 4; ++block) {
    ui_.SetProgressText(kMain, 1029, "Page 1\n受信サイズ:" + std::to_string(2048 * block) + " Byte", 1, 2048 * block);
    nowMs_ += 1100;
  }
  ui_.SetProgressText(kMain, 1029, "Page 2\n受信サイズ:2048 Byte", 2, 2048);
  ui_.SetControlText(kMain, 1050, "ＦＡＸ監視中");  // another control: the page goes on
  nowMs_ += 500;
  ui_.SetProgressText(kMain, 1029, "Page 2\n受信サイズ:3000 Byte", 2, 3000);
  ui_.SetControlText(kMain, 1029, "終了手続き中");
  ui_.SetProgressText(kMain, 1029, "Page 3\n受信サイズ:700 Byte", 3, 700);
  ui_.DestroyDialog(kMain);
  EXPECT_EQ(Printed(),
            "progress: page 1, 8192 bytes, 14.9 kbit/s\n"
            "monitoring: ＦＡＸ監視中\n"
            "progress: page 2, 3000 bytes, 15.2 kbit/s\n"
            "status: 終了手続き中\n"
            "progress: page 3, 700 bytes\n");
}

}  // namespace
