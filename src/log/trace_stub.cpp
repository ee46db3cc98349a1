#include <cstdio>

#include "log/trace.h"

// Placeholder until the event log lands: writes to standard error.
int TraceV(const char* format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  return 0;
}

int Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = TraceV(format, args);
  va_end(args);
  return r;
}
