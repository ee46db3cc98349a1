#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "res/resources.h"

namespace {

TEST(Resources, EveryTemplateHoldsItsControlsInsideAndOnce) {
  for (int id : {res::kDlgAbout, res::kDlgMain, res::kDlgEventLog, res::kDlgSettings}) {
    const res::Dialog* d = res::FindDialog(id);
    ASSERT_NE(d, nullptr) << id;
    EXPECT_EQ(d->font, "ＭＳ Ｐゴシック");
    std::set<int> seen;
    for (const res::Control& c : d->controls) {
      // Static texts share one id, so they are exempt from the uniqueness check; insert reports
      // false for a repeated id.
      if (c.id != res::kStatic) {
        EXPECT_TRUE(seen.insert(c.id).second) << id << ": control " << c.id << " twice";
      }
      // Two layout units of overhang are tolerated on the right, none at the bottom.
      EXPECT_LE(c.x + c.width, d->width + 2) << id << ": " << c.id;
      EXPECT_LE(c.y + c.height, d->height) << id << ": " << c.id;
      if (c.kind == res::Kind::Picture) {
        EXPECT_NE(res::FindImage(c.image), nullptr) << id << ": " << c.id;
      }
    }
  }
  EXPECT_EQ(res::FindDialog(999), nullptr);
}

TEST(Resources, TheDocumentedWindowSizesShowWhatTheyShould) {
  // A drop-down list's height includes its list: the closed field is about 22 pixels.
  auto bottom = [](const res::Control& c) {
    return c.kind == res::Kind::DropDownList ? res::DluToPixelsY(c.y) + 22 : res::DluToPixelsY(c.y + c.height);
  };
  const res::Dialog* main = res::FindDialog(res::kDlgMain);
  // 304 x 210 shows every control; 304 x 140 (under the host) the status text.
  const int clientW = 304 - res::kFrameWidth, fullH = 210 - res::kFrameHeight, hostH = 140 - res::kFrameHeight;
  EXPECT_NEAR(res::DluToPixelsX(main->width), clientW, 1);
  for (const res::Control& c : main->controls) {
    if (!(c.flags & res::kHidden)) {
      EXPECT_LE(bottom(c), fullH) << c.id;
    }
  }
  EXPECT_EQ(bottom(*res::FindControl(*main, 2)), 171);
  EXPECT_LT(res::DluToPixelsY(res::FindControl(*main, 1029)->y), hostH);
  // Settings: the upper part shows whole in its 200 pixels and the detail section waits below them; slid in
  // (10 pixels above its template place) the section ends inside the 340 pixels of the last step.
  const res::Dialog* settings = res::FindDialog(res::kDlgSettings);
  const int detailTop = res::FindControl(*settings, 1008)->y;
  int upperEnd = 0, detailsEnd = 0;
  for (const res::Control& c : settings->controls) {
    if (c.flags & res::kHidden) continue;
    if (c.y < detailTop) {
      upperEnd = std::max(upperEnd, bottom(c));
    } else {
      EXPECT_GE(res::DluToPixelsY(c.y), 200) << c.id;
      detailsEnd = std::max(detailsEnd, bottom(c) - 10);
    }
  }
  EXPECT_EQ(upperEnd, 188);  // the "詳細設定" / "OK" / "ｷｬﾝｾﾙ" row
  EXPECT_EQ(detailsEnd, 320);  // the frame "その他"
}

TEST(Resources, TrayMenuAndStrings) {
  const res::Menu* m = res::FindMenu(res::kMenuTray);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->items.size(), 4u);
  EXPECT_EQ(m->items[2].command, 0);  // the separator is at position 2
  std::set<int> commands;
  for (const auto& i : m->items) commands.insert(i.command);
  // Four items giving four distinct values also proves that no command is used twice.
  EXPECT_EQ(commands, (std::set<int>{0, 32771, 32772, 32773}));
  EXPECT_EQ(res::String(101), "ORVA のﾊﾞｰｼﾞｮﾝ情報(&A)...");
  EXPECT_TRUE(res::String(4711).empty());
}

TEST(Resources, EveryImageHasItsSourceAndItsRenderedFiles) {
  namespace fs = std::filesystem;
  std::set<int> ids;
  for (const res::Image& i : res::Images()) {
    ids.insert(i.id);
    const std::string name(i.name);
    EXPECT_TRUE(fs::exists(fs::path(ORVA_RES_SOURCE) / (name + ".svg"))) << name;
    if (i.kind == res::ImageKind::Icon) {
      EXPECT_TRUE(fs::exists(fs::path(ORVA_RES_BUILD) / "png" / (name + "_16.png"))) << name;
      // file_size throws when the file is missing, which fails the test as well, so an icon needs
      // a non-empty .ico besides its 16-pixel PNG.
      EXPECT_GT(fs::file_size(fs::path(ORVA_RES_BUILD) / "ico" / (name + ".ico")), 0u) << name;
    } else {
      EXPECT_TRUE(fs::exists(fs::path(ORVA_RES_BUILD) / "png" / (name + ".png"))) << name;
    }
  }
  // Comparing the whole set catches an added image as well as a lost one; a repeated id would go
  // unnoticed here.
  EXPECT_EQ(ids, (std::set<int>{128, 129, 133, 134, 135, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151,
                                152, 154}));
}

}  // namespace
