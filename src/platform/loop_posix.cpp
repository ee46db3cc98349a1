// The real loop on Linux: an eventfd wakes poll().
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/loop.h"

namespace plat {

PollLoop::PollLoop() { wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

PollLoop::~PollLoop() {
  Shutdown();
  if (wake_ >= 0) close(static_cast<int>(wake_));
}

uint64_t PollLoop::NowMs() const {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PollLoop::WaitForWork(uint64_t deadlineMs) {
  // A Wake() that lands after this check is not lost: it leaves the eventfd counter above zero, so
  // the poll() below returns at once.
  if (HasQueuedMessages()) return;
  int timeout = -1;
  if (deadlineMs != UINT64_MAX) {
    uint64_t now = NowMs();
    // A passed deadline polls without blocking; one beyond poll()'s int range is cut to INT_MAX.
    timeout = deadlineMs <= now ? 0 : static_cast<int>(std::min<uint64_t>(deadlineMs - now, INT_MAX));
  }
  pollfd p{static_cast<int>(wake_), POLLIN, 0};
  int r = poll(&p, 1, timeout);
  if (r > 0) {
    uint64_t v;
    // One read resets the counter; the next fails because the descriptor is non-blocking, which
    // ends the loop.
    while (read(static_cast<int>(wake_), &v, sizeof v) > 0) {
    }
  }
}

void PollLoop::Wake() {
  uint64_t one = 1;
  ssize_t n = write(static_cast<int>(wake_), &one, sizeof one);
  (void)n;
}

}  // namespace plat
