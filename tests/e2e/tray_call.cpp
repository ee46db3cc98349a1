// The tray through one whole call: the engine of `orva --headless /r`, put together as main does (poll loop,
// headless backend), under orva-msgtest (the host, which switches it on-line) against orva-devsim (box, T.31
// modem, remote fax). The engine runs in this process because the tray's right button cannot be pressed from
// another one: the host link takes only the host's own messages.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "core/main_dialog.h"
#include "devsim_rig.h"
#include "platform/loop.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "ui/headless/headless_ui.h"
#include "ui/main_window.h"

namespace {

using namespace std::chrono;
using orva_test::Child;
using Change = ui::HeadlessUi::TrayChange;

// Wakes the loop now and then, so a wait sees its condition and its time limit.
class Ticker : public plat::Window {
 public:
  explicit Ticker(plat::MessageLoop& loop) {
    plat::CreateWindowFor(this, loop, "ticker");
    plat::SetTimer(hwnd(), 1, 50);
  }
  ~Ticker() override { plat::DestroyWindow(hwnd()); }
  plat::LRESULT WindowProc(uint32_t, plat::WPARAM, plat::LPARAM) override { return 0; }
};

// The state of the tray table a change shows, -1 for the start-up picture, -2 for a picture or tooltip that
// belongs to no state.
int StateOf(const Change& c) {
  const std::string ready = "Orvane\n送信:ＰＣ\n受信:ＰＣ";  // "SELECT MODE" 3
  struct Row {
    int state;
    const char* tip;
    std::vector<int> icons;
  };
  const Row rows[] = {
      {-1, "起動中・・・", {128}},       {0, ready.c_str(), {128}},
      {1, "Orvane\n受信中", {152, 140, 141, 142, 154}},
      {2, "Orvane\n設定中", {143}},      {3, "Orvane\n接続切断", {144}},
      {4, "Orvane\n受信停止中", {145}}, {5, "Orvane\n検索中", {146}},
      {6, "Orvane\n受信完了", {147}},
  };
  for (const Row& r : rows) {
    if (c.tip != r.tip) continue;
    for (int icon : r.icons)
      if (icon == c.icon) return r.state;
  }
  return -2;
}

std::string Describe(const std::vector<Change>& changes) {
  std::string s;
  for (const Change& c : changes) s += std::to_string(c.ms) + " " + std::to_string(c.icon) + " " + c.tip + "\n";
  return s;
}

class TrayCall : public orva_test::HostAndDevsimTest {
 protected:
  void TearDown() override {
    if (dlg_) {
      dlg_->Destroy();
      dlg_.reset();
    }
    plat::SetUi(nullptr);
    if (!cwd_.empty() && ::chdir(cwd_.c_str()) != 0) {
    }
  }

  // Serves the engine until pred holds or ms have passed.
  bool Serve(const std::function<bool()>& pred, int ms) {
    const auto end = steady_clock::now() + milliseconds(ms);
    loop_.RunUntil([&] { return pred() || steady_clock::now() > end; });
    return pred();
  }

  plat::PollLoop loop_;
  ui::HeadlessUi ui_;
  std::unique_ptr<core::CORVADlg> dlg_;
  std::string cwd_;
};

TEST_F(TrayCall, IconsAndTooltipsFollowTheCallAndTheReadyTextReturnsAfterThirtySeconds) {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) cwd_ = cwd;  // the start-up enters the data folder
  const std::string page = Path("one.tif");
  Child sample(ORVA_DEVSIM_BIN, {"--make-sample", page, "--pages", "1", "--standard", "--lines", "150"},
               Path("sample.out"));
  ASSERT_EQ(sample.Wait(20000), 0);
  Child devsim(ORVA_DEVSIM_BIN, orva_test::DevsimArgs(env_, 1000), Path("devsim.out"), true);
  ASSERT_TRUE(orva_test::WaitFor([&] { return Out("devsim.out").find("orva-devsim: ready") != std::string::npos; },
                                 10000));
  Child host(ORVA_MSGTEST_BIN, {"--registry", "--recv", recv_, "--send", send_, "--timeout", "120", "--stdin"},
             Path("host.out"), true);
  ASSERT_TRUE(orva_test::WaitFor([&] { return Out("host.out").find("registry ") != std::string::npos; }, 10000));
  host.Say("wait WM_USER_START");
  host.Say("send WM_APP_VXLINE_Enabled 1");
  host.Say("status 1 1");

  plat::SetUi(&ui_);
  Ticker ticker(loop_);
  dlg_ = std::make_unique<core::CORVADlg>(loop_);
  dlg_->startup().SetCommandLine("/r");
  ASSERT_TRUE(dlg_->Create());
  ASSERT_TRUE(Serve([&] { return Out("host.out").find("ok status 1 1") != std::string::npos; }, 60000))
      << Out("host.out") << Describe(ui_.TrayChanges());

  devsim.Say("call R 0312345678 " + page + " rate=14400");
  ASSERT_TRUE(Serve([&] { return ui_.TrayIcon() == 147; }, 240000)) << Out("devsim.out") << Describe(ui_.TrayChanges());
  ASSERT_TRUE(Serve([&] { return ui_.TrayIcon() != 147; }, 40000)) << Describe(ui_.TrayChanges());
  const std::vector<Change> changes = ui_.TrayChanges();

  // Under the host the tray's menu has "状態確認" alone, not checked: the ready state hid the window.
  plat::PostMessage(dlg_->hwnd(), dlg_->st().g_trayMessage, 0, plat::WM_RBUTTONDOWN);
  ASSERT_TRUE(Serve([&] { return !ui_.Menus().empty(); }, 5000));
  const auto menu = ui_.Menus().back();
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].command, ui::kCmdStatus);
  EXPECT_EQ(menu[0].text, "状態確認");
  EXPECT_FALSE(menu[0].checked);
  EXPECT_FALSE(ui_.IsWindowVisible(dlg_->hwnd()));

  host.Say("send WM_APP_EXIT");
  host.Say("wait WM_USER_EXIT 0 0");
  host.Say("quit");
  EXPECT_TRUE(Serve([&] { return dlg_->Ended(); }, 20000));
  EXPECT_EQ(host.Wait(20000), 0) << Out("host.out");
  devsim.Say("quit");

  // Every picture and tooltip is one of a state's; the states run: starting, searching, ready (ports found),
  // setting up, ready, receiving, received, ready.
  std::vector<int> states;
  for (const Change& c : changes) {
    const int s = StateOf(c);
    EXPECT_NE(s, -2) << c.icon << " " << c.tip;
    if (states.empty() || states.back() != s) states.push_back(s);
  }
  EXPECT_EQ(states, (std::vector<int>{-1, 5, 0, 2, 0, 1, 6, 0})) << Describe(changes);
  // The call: picture 152 first, then the phase-B picture (154) and a page-data picture (140 to 142).
  std::vector<int> receiving;
  for (const Change& c : changes)
    if (StateOf(c) == 1) receiving.push_back(c.icon);
  ASSERT_FALSE(receiving.empty());
  EXPECT_EQ(receiving.front(), 152);
  EXPECT_NE(std::find(receiving.begin(), receiving.end(), 154), receiving.end());
  EXPECT_TRUE(std::any_of(receiving.begin(), receiving.end(), [](int i) { return i >= 140 && i <= 142; }));
  // "受信完了" stays 30 seconds.
  ASSERT_GE(changes.size(), 2u);
  const Change& received = changes[changes.size() - 2];
  ASSERT_EQ(received.icon, 147);
  const int64_t shown = changes.back().ms - received.ms;
  EXPECT_GE(shown, 29500) << Describe(changes);
  EXPECT_LE(shown, 35000) << Describe(changes);
}

}  // namespace
