// On Windows the console's control events are the exit requests; the system calls the handler on a thread of
// its own.
#include "platform/exit_requests.h"

#include <mutex>

#include "platform/wide_win.h"

namespace plat {

namespace {

std::mutex g_mu;
std::function<void()> g_handler;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      std::lock_guard lock(g_mu);
      if (g_handler) g_handler();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

struct ExitRequests::Impl {
  bool started = false;
};

ExitRequests::ExitRequests() : impl_(std::make_unique<Impl>()) {}

ExitRequests::~ExitRequests() { Stop(); }

void ExitRequests::Start(std::function<void()> onRequest, std::function<void()>) {
  if (impl_->started) return;
  {
    std::lock_guard lock(g_mu);
    g_handler = std::move(onRequest);
  }
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  impl_->started = true;
}

void ExitRequests::Stop() {
  if (!impl_->started) return;
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard lock(g_mu);  // waits for a handler that is running
  g_handler = nullptr;
  impl_->started = false;
}

}  // namespace plat
