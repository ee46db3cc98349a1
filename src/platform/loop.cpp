/*
 * Serves messages and timers on the thread that runs the loop, while other threads add work to
 * queues guarded by mu_. ServeOne takes out one item at a time, and Run, RunUntil and ServeReady
 * repeat it; when nothing is ready, the first two pass the next timer's due time to WaitForWork,
 * and new work ends that wait through Wake. A sent message carries a promise its sender may be
 * waiting on, so whatever removes one from the queue must answer it. VirtualLoop replaces real
 * time with a clock that moves only when it is advanced or when the loop would otherwise idle
 * until a timer.
 */
#include "platform/loop.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <future>

namespace plat {

struct MessageLoop::Sent {
  HWND hwnd;
  uint32_t msg;
  WPARAM w;
  LPARAM l;
  std::promise<LRESULT> done;
  bool answered = false;
  void Answer(LRESULT r) {
    // Setting a promise twice throws, so only the first answer counts.
    if (!answered) {
      answered = true;
      done.set_value(r);
    }
  }
};

// Window-table hooks implemented in window.cpp.
Window* LookupWindowForLoop(HWND hwnd, const MessageLoop* loop);

MessageLoop::MessageLoop() : owner_(std::this_thread::get_id()) {}

MessageLoop::~MessageLoop() { Shutdown(); }

void MessageLoop::Shutdown() {
  std::deque<std::shared_ptr<Sent>> pending;
  {
    std::lock_guard lock(mu_);
    // The flag is set and the queue emptied under one lock: a concurrent EnqueueSent either gets
    // in before and is answered below, or sees ended_ and answers 0 itself. Without this a sender
    // could wait forever.
    ended_ = true;
    pending.swap(sent_);
  }
  for (auto& s : pending) s->Answer(0);
}

bool MessageLoop::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

void MessageLoop::EnqueuePosted(HWND hwnd, Window* target, uint32_t msg, WPARAM w, LPARAM l) {
  {
    std::lock_guard lock(mu_);
    posted_.push_back(Posted{hwnd, target, msg, w, l});
  }
  Wake();
}

std::future<LRESULT> MessageLoop::EnqueueSent(HWND hwnd, uint32_t msg, WPARAM w, LPARAM l) {
  auto s = std::make_shared<Sent>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->w = w;
  s->l = l;
  auto fut = s->done.get_future();
  {
    std::lock_guard lock(mu_);
    if (ended_) {
      s->Answer(0);
      return fut;
    }
    sent_.push_back(s);
  }
  Wake();
  return fut;
}

void MessageLoop::SetTimer(HWND hwnd, uint32_t id, uint32_t periodMs) {
  {
    std::lock_guard lock(mu_);
    // With a period of 0 the timer would be due again at the same instant, and ServeReady would
    // not come to an end.
    uint32_t period = periodMs == 0 ? 1 : periodMs;
    timers_[{hwnd, id}] = Timer{period, NowMs() + period};
  }
  Wake();
}

bool MessageLoop::KillTimer(HWND hwnd, uint32_t id) {
  std::lock_guard lock(mu_);
  return timers_.erase({hwnd, id}) > 0;
}

// Removes the window's timers and queued messages. Waiting senders get 0, and dropped posted
// messages go to DiscardMessage if there is a target. Both happen after the lock is released, so
// that code reached from there can use the loop again.
void MessageLoop::ForgetWindow(HWND hwnd, Window* target) {
  std::deque<Posted> dropped;
  std::deque<std::shared_ptr<Sent>> unanswered;
  {
    std::lock_guard lock(mu_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      it = it->first.first == hwnd ? timers_.erase(it) : std::next(it);
    }
    std::deque<Posted> keep;
    for (auto& p : posted_) (p.hwnd == hwnd ? dropped : keep).push_back(p);
    posted_.swap(keep);
    std::deque<std::shared_ptr<Sent>> keepSent;
    for (auto& s : sent_) (s->hwnd == hwnd ? unanswered : keepSent).push_back(s);
    sent_.swap(keepSent);
  }
  for (auto& s : unanswered) s->Answer(0);
  if (target) {
    for (auto& p : dropped) target->DiscardMessage(p.msg, p.w, p.l);
  }
}

uint64_t MessageLoop::NextTimerDue() const {
  std::lock_guard lock(mu_);
  // UINT64_MAX stands for "no timer"; the waiting code relies on it.
  uint64_t next = UINT64_MAX;
  for (auto& [key, t] : timers_) next = std::min(next, t.due);
  return next;
}

bool MessageLoop::HasQueuedMessages() const {
  std::lock_guard lock(mu_);
  return !sent_.empty() || !posted_.empty();
}

void MessageLoop::Deliver(HWND hwnd, uint32_t msg, WPARAM w, LPARAM l) {
  if (Window* win = LookupWindowForLoop(hwnd, this)) win->WindowProc(msg, w, l);
}

// Picks one item under the lock, sent messages before posted ones before timers, and runs the
// handler without it, so a handler may post, set timers or run a nested loop. False means that
// nothing was ready.
bool MessageLoop::ServeOne() {
  std::shared_ptr<Sent> sent;
  Posted posted{};
  bool havePosted = false;
  HWND timerHwnd = 0;
  uint32_t timerId = 0;
  bool haveTimer = false;
  {
    std::lock_guard lock(mu_);
    if (!sent_.empty()) {
      sent = sent_.front();
      sent_.pop_front();
    } else if (!posted_.empty()) {
      posted = posted_.front();
      posted_.pop_front();
      havePosted = true;
    } else {
      // The earliest due timer; re-armed from now, so a late loop never sees a burst.
      uint64_t now = NowMs();
      auto best = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= now && (best == timers_.end() || it->second.due < best->second.due)) best = it;
      }
      if (best != timers_.end()) {
        // With period 50, due 100 and now 230 the next due time is 280: one tick instead of three.
        best->second.due = now + best->second.period;
        timerHwnd = best->first.first;
        timerId = best->first.second;
        haveTimer = true;
      }
    }
  }
  if (sent) {
    LRESULT r = 0;
    if (Window* win = LookupWindowForLoop(sent->hwnd, this)) r = win->WindowProc(sent->msg, sent->w, sent->l);
    sent->Answer(r);
    return true;
  }
  if (havePosted) {
    Window* win = LookupWindowForLoop(posted.hwnd, this);
    if (win) win->WindowProc(posted.msg, posted.w, posted.l);
    return true;
  }
  if (haveTimer) {
    Deliver(timerHwnd, WM_TIMER, timerId, 0);
    return true;
  }
  return false;
}

int MessageLoop::ServeReady() {
  int n = 0;
  while (ServeOne()) {
    ++n;
    std::lock_guard lock(mu_);
    // The quit request is only noticed here, not used up; that is left to Run.
    if (quitDepth_ > 0) break;
  }
  return n;
}

int MessageLoop::Run() {
  owner_.store(std::this_thread::get_id());
  ++runDepth_;
  int code = 0;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (quitDepth_ > 0) {
        // Each Run uses up one Quit, so with nested loops one request ends only the innermost Run.
        --quitDepth_;
        code = quitCode_;
        break;
      }
    }
    if (!ServeOne()) WaitForWork(NextTimerDue());
  }
  --runDepth_;
  return code;
}

bool MessageLoop::RunUntil(const std::function<bool()>& done) {
  while (!done()) {
    {
      std::lock_guard lock(mu_);
      // The request stays pending so that an enclosing Run ends as well.
      if (quitDepth_ > 0) return false;
    }
    if (!ServeOne()) WaitForWork(NextTimerDue());
  }
  return true;
}

void MessageLoop::Quit(int code) {
  {
    std::lock_guard lock(mu_);
    ++quitDepth_;
    quitCode_ = code;
  }
  Wake();
}

// ---- VirtualLoop

namespace {
std::mutex g_clockMu;
std::function<int64_t()> g_wallClock;
}  // namespace

int64_t WallClockMs() {
  {
    std::lock_guard lock(g_clockMu);
    // The clock runs under g_clockMu, so SetWallClock(nullptr) in the VirtualLoop destructor waits
    // for a call in progress and no later one reaches the destroyed loop. The clock must not call
    // WallClockMs itself.
    if (g_wallClock) return g_wallClock();
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SetWallClock(std::function<int64_t()> clock) {
  std::lock_guard lock(g_clockMu);
  g_wallClock = std::move(clock);
}

VirtualLoop::VirtualLoop(int64_t startWallMs) : startWallMs_(startWallMs) {
  if (startWallMs_ == 0) {
    using namespace std::chrono;
    startWallMs_ = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  SetWallClock([this] { return WallMs(); });
}

VirtualLoop::~VirtualLoop() {
  SetWallClock(nullptr);
  Shutdown();
}

uint64_t VirtualLoop::NowMs() const { return now_.load(); }

// Steps from one due time to the next instead of jumping to the end: from 0, a timer of period 30
// and Advance(100) give ticks at 30, 60 and 90, and the clock ends at 100.
void VirtualLoop::Advance(uint64_t ms) {
  uint64_t target = now_ + ms;
  for (;;) {
    ServeReady();
    uint64_t due = NextTimerDue();
    if (due == UINT64_MAX || due > target) break;
    if (due > now_) now_.store(due);
    ServeReady();
  }
  now_.store(target);
  ServeReady();
}

// Tests pred after each batch and before each clock step, so on success the clock stays at the
// moment pred came true; otherwise it ends at the limit.
bool VirtualLoop::AdvanceUntil(const std::function<bool()>& pred, uint64_t maxMs) {
  uint64_t limit = now_ + maxMs;
  for (;;) {
    while (!pred()) {
      if (ServeReady() == 0) break;
    }
    if (pred()) return true;
    uint64_t due = NextTimerDue();
    if (due == UINT64_MAX || due > limit) {
      now_.store(limit);
      ServeReady();
      return pred();
    }
    if (due > now_) now_.store(due);
  }
}

// Waits in real time for work from other threads and does not itself move the virtual clock.
bool VirtualLoop::WaitExternal(const std::function<bool()>& pred, int realMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  for (;;) {
    ServeReady();
    if (pred()) return true;
    std::unique_lock lock(wakeMu_);
    if (!wakeCv_.wait_until(lock, until, [this] { return woken_; })) return pred();
    woken_ = false;
  }
}

void VirtualLoop::WaitForWork(uint64_t deadlineMs) {
  if (HasQueuedMessages()) return;
  if (deadlineMs != UINT64_MAX) {
    // Nothing to do before the next timer: jump the clock there.
    if (deadlineMs > now_) now_.store(deadlineMs);
    return;
  }
  std::unique_lock lock(wakeMu_);
  // woken_ remembers a Wake that came before this wait, so the wait then returns at once.
  wakeCv_.wait(lock, [this] { return woken_; });
  woken_ = false;
}

void VirtualLoop::Wake() {
  {
    std::lock_guard lock(wakeMu_);
    woken_ = true;
  }
  wakeCv_.notify_all();
}

}  // namespace plat
