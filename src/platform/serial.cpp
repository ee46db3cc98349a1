#include "platform/serial.h"

#include <atomic>

namespace plat {

namespace {
std::atomic<bool> g_failNextWaitEvent{false};
}  // namespace

void FailNextReaderWaitEvent() { g_failNextWaitEvent.store(true); }

bool TakeReaderWaitEventFailure() { return g_failNextWaitEvent.exchange(false); }

}  // namespace plat
