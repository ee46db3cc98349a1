#include "log/trace.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "core/messages.h"
#include "platform/codec.h"
#include "platform/loop.h"
#include "platform/system.h"

namespace logging {
namespace {

std::atomic<plat::HWND> g_traceWnd{0};

// Lines posted and not yet handled: a flood of lines (or a user-interface thread that does not keep up) must
// not take the memory. Beyond the bound lines are dropped and counted; the count is the next line that goes.
constexpr long kMaxLinesOnTheWay = 10000;
std::atomic<long> g_linesOnTheWay{0};
std::atomic<uint64_t> g_linesDropped{0};

bool PostLine(plat::HWND target, std::string line) {
  auto* p = new core::Payload(std::move(line), &g_linesOnTheWay);
  if (plat::PostMessage(target, core::WM_APP_EVENTLOG, 1, reinterpret_cast<plat::LPARAM>(p))) return true;
  delete p;
  return false;
}

// Room for the message: the buffer less the suffix and the terminating zero.
constexpr std::size_t kMessageLimit = kTraceBufferSize - kTraceSuffixLength - 1;
// UTF-8 takes at most three bytes per CP932 byte (half-width katakana), so this holds every message that
// can fit, and a longer one is cut anyway.
constexpr std::size_t kFormatBuffer = kMessageLimit * 3 + 64;

}  // namespace

void SetTraceWindow(plat::HWND hwnd) { g_traceWnd.store(hwnd, std::memory_order_release); }
plat::HWND TraceWindow() { return g_traceWnd.load(std::memory_order_acquire); }

std::string StampTraceLine(std::string message, int64_t wallMs) {
  // CP932 is never longer than UTF-8, so only long messages need the exact measure.
  if (message.size() > kMessageLimit && plat::Cp932Length(message) > kMessageLimit)
    message = plat::Cp932Truncate(message, kMessageLimit);
  const std::time_t secs = static_cast<std::time_t>(wallMs / 1000);
  const int ms = static_cast<int>(wallMs % 1000);
  // Lines come in bursts: the local time text of the last second is kept per thread.
  thread_local std::time_t lastSecs = -1;
  thread_local char when[32];
  if (secs != lastSecs) {
    std::tm tm {};
    if (plat::LocalTime(secs, &tm)) std::strftime(when, sizeof when, "%m/%d %H:%M:%S", &tm);
    else std::snprintf(when, sizeof when, "00/00 00:00:00");
    lastSecs = secs;
  }
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, " T[%s.%03d]", when, ms);
  message += suffix;
  return message;
}

}  // namespace logging

int TraceV(const char* format, va_list args) {
  const plat::HWND target = logging::TraceWindow();
  if (target == 0) return 0;
  if (logging::g_linesOnTheWay.load(std::memory_order_relaxed) >= logging::kMaxLinesOnTheWay) {
    logging::g_linesDropped.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  const int64_t now = plat::WallClockMs();
  if (const uint64_t dropped = logging::g_linesDropped.exchange(0, std::memory_order_relaxed)) {
    logging::PostLine(target, logging::StampTraceLine("[Trace] " + std::to_string(dropped) +
                                                          " trace lines dropped: the event log did not keep up",
                                                      now));
  }
  char buf[logging::kFormatBuffer];
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  std::string message;
  if (n > 0) message.assign(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
  return logging::PostLine(target, logging::StampTraceLine(std::move(message), now)) ? 1 : 0;
}

int Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = TraceV(format, args);
  va_end(args);
  return r;
}
