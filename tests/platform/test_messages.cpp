/*
 * Checks timers, posted and sent messages, registered names and the wall clock. Tests that need
 * exact times use a VirtualLoop and step its clock with Advance; those with a second thread use a
 * PollLoop. A Recorder behind the windows logs what WindowProc receives, and its onMessage hook
 * lets a test act from inside the handler. Each window is destroyed before its Recorder leaves
 * scope, because the window was made from a pointer to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/loop.h"
#include "platform/window.h"

using namespace plat;

namespace {

struct Recorder : Window {
  std::vector<std::pair<uint32_t, WPARAM>> seen;
  std::vector<uint64_t> at;
  MessageLoop* loop = nullptr;
  std::function<void(uint32_t, WPARAM)> onMessage;
  int discarded = 0;
  // Logs before calling onMessage, so a handler that re-enters the loop still leaves entries in
  // order of arrival. The result w + l lets a sender tell a handled message from the 0 of a failed
  // send.
  LRESULT WindowProc(uint32_t msg, WPARAM w, LPARAM l) override {
    seen.emplace_back(msg, w);
    if (loop) at.push_back(loop->NowMs());
    if (onMessage) onMessage(msg, w);
    return static_cast<LRESULT>(w) + l;
  }
  void DiscardMessage(uint32_t, WPARAM, LPARAM) override { ++discarded; }
};

}  // namespace

TEST(Timers, PeriodicRestartKillAndNoBurst) {
  VirtualLoop loop;
  Recorder r;
  r.loop = &loop;
  HWND h = CreateWindowFor(&r, loop);
  SetTimer(h, 7, 100);
  loop.Advance(350);
  ASSERT_EQ(r.at, (std::vector<uint64_t>{100, 200, 300}));
  // Setting a running id restarts its period.
  loop.Advance(40);  // now 390
  SetTimer(h, 7, 100);
  loop.Advance(100);
  // Restarted at 390, the timer is next due at 490; the old schedule would have ticked at 400
  // instead.
  EXPECT_EQ(r.at.back(), 490u);
  // A tick already due is not delivered after KillTimer.
  SetTimer(h, 8, 10);
  // The clock stays at 490, so timer 8 is first due at 500, inside the 50 ms stepped after the
  // kill.
  loop.Advance(0);
  EXPECT_TRUE(KillTimer(h, 8));
  size_t before = r.seen.size();
  loop.Advance(50);
  for (size_t i = before; i < r.seen.size(); ++i) EXPECT_NE(r.seen[i].second, 8u);
  DestroyWindow(h);
}

TEST(Timers, TickWaitsForPostedMessages) {
  VirtualLoop loop;
  Recorder r;
  HWND h = CreateWindowFor(&r, loop);
  SetTimer(h, 1, 10);
  loop.Advance(9);
  // The timer is due at 10 but the posted message queued before it still goes first.
  PostMessage(h, WM_APP + 0x12, 5, 0);
  PostMessage(h, WM_APP + 0x12, 6, 0);
  loop.Advance(1);
  ASSERT_GE(r.seen.size(), 3u);
  EXPECT_EQ(r.seen[0], std::make_pair(WM_APP + 0x12, WPARAM{5}));
  EXPECT_EQ(r.seen[1], std::make_pair(WM_APP + 0x12, WPARAM{6}));
  EXPECT_EQ(r.seen[2], std::make_pair(WM_TIMER, WPARAM{1}));
  DestroyWindow(h);
}

TEST(Messages, PostToMissingWindowFailsAndDestroyDiscardsQueued) {
  VirtualLoop loop;
  Recorder r;
  HWND h = CreateWindowFor(&r, loop);
  EXPECT_TRUE(PostMessage(h, WM_APP, 1, 0));
  EXPECT_TRUE(PostMessage(h, WM_APP, 2, 0));
  DestroyWindow(h);
  EXPECT_EQ(r.discarded, 2);
  EXPECT_FALSE(PostMessage(h, WM_APP, 3, 0));
  // A delivered send would have returned 3 + 0, so 0 means no window took it.
  EXPECT_EQ(SendMessage(h, WM_APP, 3, 0), 0);
  loop.Advance(10);
  EXPECT_TRUE(r.seen.empty());
  // Handles are not reused.
  Recorder r2;
  HWND h2 = CreateWindowFor(&r2, loop);
  EXPECT_NE(h2, h);
  DestroyWindow(h2);
}

TEST(Messages, SendAcrossThreadsBlocksUntilHandledAndSentGoesFirst) {
  PollLoop loop;
  Recorder r;
  HWND h = CreateWindowFor(&r, loop);
  std::atomic<int> results{0};
  r.onMessage = [&](uint32_t msg, WPARAM w) {
    // The worker posts 99 only after its three sends have returned, so the loop cannot quit while
    // a send is waiting.
    if (w == 99) loop.Quit(0);
  };
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i) results += static_cast<int>(SendMessage(h, WM_APP + 0x16, i, 10));
    PostMessage(h, WM_APP, 99, 0);
  });
  loop.Run();
  worker.join();
  // Each send returns i + 10: 11 + 12 + 13 = 36.
  EXPECT_EQ(results.load(), 1 + 2 + 3 + 30);
  ASSERT_EQ(r.seen.size(), 4u);
  EXPECT_EQ(r.seen[0].second, 1u);
  // Same-thread send is a direct call.
  EXPECT_EQ(SendMessage(h, WM_APP, 4, 1), 5);
  DestroyWindow(h);
}

TEST(Messages, SendToEndedLoopReturnsAtOnce) {
  auto loop = std::make_unique<PollLoop>();
  Recorder r;
  HWND h = CreateWindowFor(&r, *loop);
  loop->Shutdown();
  // Starts at -1 so that the 0 of an undelivered send can be told from no result; a handled one
  // would give 1.
  LRESULT got = -1;
  std::thread t([&] { got = SendMessage(h, WM_APP, 1, 0); });
  t.join();
  EXPECT_EQ(got, 0);
  DestroyWindow(h);
}

TEST(Messages, NestedRunKeepsTimersFlowing) {
  VirtualLoop loop;
  Recorder r;
  HWND h = CreateWindowFor(&r, loop);
  int ticks = 0;
  bool nestedReturned = false;
  r.onMessage = [&](uint32_t msg, WPARAM w) {
    if (msg == WM_APP && w == 1) {
      // A modal wait: timers keep ticking inside it.
      loop.RunUntil([&] { return ticks >= 3; });
      nestedReturned = true;
    }
    if (msg == WM_TIMER) ++ticks;
  };
  SetTimer(h, 5, 100);
  PostMessage(h, WM_APP, 1, 0);
  loop.Advance(1000);
  EXPECT_TRUE(nestedReturned);
  EXPECT_GE(ticks, 3);
  DestroyWindow(h);
}

TEST(Messages, RegisteredNamesAndFindWindow) {
  uint32_t a = RegisterWindowMessage("WM_APP_STATUS");
  EXPECT_GE(a, kFirstRegisteredMessage);
  // Names match without regard to case, and the first spelling is the one reported back.
  EXPECT_EQ(RegisterWindowMessage("wm_app_status"), a);
  EXPECT_NE(RegisterWindowMessage("WM_APP_EXIT"), a);
  EXPECT_EQ(RegisteredMessageName(a), "WM_APP_STATUS");
  EXPECT_EQ(RegisteredMessageName(42), "");
  VirtualLoop loop;
  Recorder r;
  HWND h = CreateWindowFor(&r, loop, "WinMSGTest");
  EXPECT_EQ(FindWindow("WinMSGTest"), h);
  DestroyWindow(h);
  EXPECT_EQ(FindWindow("WinMSGTest"), 0u);
}

TEST(Clock, VirtualLoopDrivesWallClock) {
  {
    VirtualLoop loop(1'000'000);
    EXPECT_EQ(WallClockMs(), 1'000'000);
    loop.Advance(2500);
    EXPECT_EQ(WallClockMs(), 1'002'500);
  }
  // Once the loop is gone its time no longer applies: 1'002'500 would fail this bound.
  EXPECT_GT(WallClockMs(), 1'700'000'000'000LL);
}
