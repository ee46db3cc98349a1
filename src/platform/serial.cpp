/*
 * Holds one-shot failure switches, shared by all threads and cleared by the Take call that reports
 * them, and a separate OpenDetail for each thread.
 */
#include "platform/serial.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<bool> g_failNextWaitEvent{false};
// The step whose event fails next; Device: none.
std::atomic<OpenStep> g_failNextOpenEvent{OpenStep::Device};
}  // namespace

void FailNextReaderWaitEvent() { g_failNextWaitEvent.store(true); }

bool TakeReaderWaitEventFailure() { return g_failNextWaitEvent.exchange(false); }

void FailNextOpenEvent(OpenStep which) { g_failNextOpenEvent.store(which); }

OpenDetail& LastOpenDetail() {
  thread_local OpenDetail detail;
  return detail;
}

bool TakeOpenEventFailure(OpenStep which) {
  OpenStep expected = which;
  // Device means nothing is armed, so it must not match itself. With WriteEvent armed, asking for
  // ReadEvent returns false and leaves it armed.
  return which != OpenStep::Device && g_failNextOpenEvent.compare_exchange_strong(expected, OpenStep::Device);
}

}  // namespace plat
