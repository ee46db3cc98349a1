/*
 * Prints the simulator's stdout lines and forwards spandsp's log text to a settable file, flushing
 * after each write. Until SetSpandspLog supplies a file, SpandspLogLine drops the text.
 */
#include "log.h"

#include <cstdarg>

#include "modem.h"

namespace devsim {

namespace {
FILE* g_spandspLog = nullptr;
}

void Say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void SetSpandspLog(FILE* f) { g_spandspLog = f; }

void SpandspLogLine(int, const char* text) {
  if (!g_spandspLog) return;
  // Milliseconds are split for printing: 12045 appears as 12.045. No newline is added here, unlike
  // in Say.
  const int64_t ms = MonotonicNs() / 1000000;
  std::fprintf(g_spandspLog, "%lld.%03lld %s", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000),
               text);
  std::fflush(g_spandspLog);
}

}  // namespace devsim
