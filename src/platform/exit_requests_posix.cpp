/*
 * Blocks the exit and show-window signals, then lets one thread take them with sigwait and call
 * the handlers, which thus run as ordinary code, free of the limits on signal handlers.
 */
#include "platform/exit_requests.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace plat {

struct ExitRequests::Impl {
  sigset_t set;
  std::thread thread;
};

ExitRequests::ExitRequests() : impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGTERM);
  sigaddset(&impl_->set, SIGINT);
  sigaddset(&impl_->set, SIGUSR1);  // show the window
  sigaddset(&impl_->set, SIGUSR2);  // Stop's wake-up
  pthread_sigmask(SIG_BLOCK, &impl_->set, nullptr);
}

ExitRequests::~ExitRequests() { Stop(); }

void ExitRequests::Start(std::function<void()> onRequest, std::function<void()> onShowWindow) {
  if (impl_->thread.joinable()) return;
  impl_->thread = std::thread([set = impl_->set, onRequest = std::move(onRequest), onShowWindow = std::move(onShowWindow)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGUSR2) return;
      if (sig == SIGUSR1) {
        if (onShowWindow) onShowWindow();
        continue;
      }
      onRequest();
    }
  });
}

void ExitRequests::Stop() {
  if (!impl_->thread.joinable()) return;
  // SIGUSR2 is blocked, so it stays pending while the thread is busy in a handler; join then waits
  // for that handler to return.
  pthread_kill(impl_->thread.native_handle(), SIGUSR2);
  impl_->thread.join();
}

}  // namespace plat
