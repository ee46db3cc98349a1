// Message loops: the queue of one thread's windows, its timers, and the wait between them.
//
// Order of service, as on Windows: sent messages first, then posted messages (FIFO), then at most one due
// timer tick, and only when no message waits. Run() nests: a modal dialog or a question runs a nested loop on
// the same queue, so timers and serial events keep flowing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/window.h"

namespace plat {

class MessageLoop {
 public:
  MessageLoop();
  virtual ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Monotonic milliseconds of this loop's clock.
  virtual uint64_t NowMs() const = 0;

  // Serves messages and timers until Quit(); returns its code. May be called from a handler (nested).
  int Run();
  // Serves until done() holds or the loop is asked to quit; false on quit.
  bool RunUntil(const std::function<bool()>& done);
  // Ends the innermost Run(). Callable from any thread.
  void Quit(int code = 0);
  // Marks the loop ended: pending and later cross-thread sends return 0 at once.
  void Shutdown();
  bool Ended() const;

  // Serves everything that is ready now without waiting; returns how many items ran.
  int ServeReady();

  // The thread that serves this loop (the one that constructed it, until Run() is called elsewhere).
  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_.load(); }

  // Window-table internals.
  void EnqueuePosted(HWND hwnd, Window* target, uint32_t msg, WPARAM w, LPARAM l);
  // Called under the window table's lock, so a window destroyed meanwhile answers the message (0).
  std::future<LRESULT> EnqueueSent(HWND hwnd, uint32_t msg, WPARAM w, LPARAM l);
  void SetTimer(HWND hwnd, uint32_t id, uint32_t periodMs);
  bool KillTimer(HWND hwnd, uint32_t id);
  void ForgetWindow(HWND hwnd, Window* target);

 protected:
  // Blocks until woken or until deadlineMs of NowMs() (UINT64_MAX: no deadline).
  virtual void WaitForWork(uint64_t deadlineMs) = 0;
  // Wakes a WaitForWork blocked on another thread.
  virtual void Wake() = 0;
  // Earliest due time of any timer, UINT64_MAX if none.
  uint64_t NextTimerDue() const;
  bool HasQueuedMessages() const;

 private:
  struct Sent;
  struct Posted {
    HWND hwnd;
    Window* target;
    uint32_t msg;
    WPARAM w;
    LPARAM l;
  };
  struct Timer {
    uint32_t period;
    uint64_t due;
  };
  bool ServeOne();
  void Deliver(HWND hwnd, uint32_t msg, WPARAM w, LPARAM l);

  std::atomic<std::thread::id> owner_;  // read by senders on other threads
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<Sent>> sent_;
  std::deque<Posted> posted_;
  std::map<std::pair<HWND, uint32_t>, Timer> timers_;
  int quitDepth_ = 0;  // pending Quit() requests not yet consumed by a Run()
  int quitCode_ = 0;
  int runDepth_ = 0;
  bool ended_ = false;
};

// The real loop: an eventfd wakes poll(); on Windows an event wakes the wait, which also dispatches the
// thread's system window messages.
class PollLoop : public MessageLoop {
 public:
  PollLoop();
  ~PollLoop() override;
  uint64_t NowMs() const override;

 protected:
  void WaitForWork(uint64_t deadlineMs) override;
  void Wake() override;

 private:
  intptr_t wake_ = -1;  // the eventfd, or the event handle
};

// A loop with a manual clock for tests: time moves only when the test (or an idle Run) moves it, so a whole fax
// call with its retries and time-outs runs in milliseconds and the same way every time. Its wall clock (for the
// engine's local-time decisions) is startWallMs + NowMs().
class VirtualLoop : public MessageLoop {
 public:
  explicit VirtualLoop(int64_t startWallMs = 0);
  ~VirtualLoop() override;
  uint64_t NowMs() const override;

  // Runs every message and every due timer, in time order, until the clock has moved ms further.
  void Advance(uint64_t ms);
  // Moves the clock event by event until pred() holds or maxMs passed; true if pred() held.
  bool AdvanceUntil(const std::function<bool()>& pred, uint64_t maxMs);
  // Waits (real time, at most realMs) for a message from another thread, serving what arrives.
  bool WaitExternal(const std::function<bool()>& pred, int realMs);
  int64_t WallMs() const { return startWallMs_ + static_cast<int64_t>(NowMs()); }

 protected:
  void WaitForWork(uint64_t deadlineMs) override;
  void Wake() override;

 private:
  std::atomic<uint64_t> now_{0};
  int64_t startWallMs_;
  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  bool woken_ = false;
};

// Wall-clock milliseconds since the epoch: the system clock, or the virtual loop's when one is installed.
int64_t WallClockMs();
void SetWallClock(std::function<int64_t()> clock);  // nullptr restores the system clock

}  // namespace plat
