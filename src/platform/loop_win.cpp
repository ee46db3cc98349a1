// The real loop on Windows: the wait also serves the thread's system window messages, so the windows other
// processes address (the host link) get theirs while the loop waits.
#include "platform/loop.h"

#include <algorithm>
#include <chrono>

#include "platform/wide_win.h"

namespace plat {

PollLoop::PollLoop() { wake_ = reinterpret_cast<intptr_t>(::CreateEventW(nullptr, FALSE, FALSE, nullptr)); }

PollLoop::~PollLoop() {
  Shutdown();
  if (wake_ != 0 && wake_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(wake_));
}

uint64_t PollLoop::NowMs() const {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PollLoop::WaitForWork(uint64_t deadlineMs) {
  for (;;) {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    if (HasQueuedMessages()) return;
    DWORD timeout = INFINITE;
    if (deadlineMs != UINT64_MAX) {
      const uint64_t now = NowMs();
      if (deadlineMs <= now) return;
      timeout = static_cast<DWORD>(std::min<uint64_t>(deadlineMs - now, 0x7FFFFFFF));
    }
    HANDLE h = reinterpret_cast<HANDLE>(wake_);
    const DWORD r = ::MsgWaitForMultipleObjectsEx(1, &h, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0 + 1) continue;  // system messages: serve them, then look again
    return;                                // woken, timed out or failed
  }
}

void PollLoop::Wake() { ::SetEvent(reinterpret_cast<HANDLE>(wake_)); }

}  // namespace plat
