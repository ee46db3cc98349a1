// The trace function: a printf-style line from any thread, stamped and posted to the event-log window.
// Outside text (modem lines, paths, error texts) always goes in as an argument ("%s"), never as the format.
#pragma once

#include <cstdarg>

// Returns 1 when the line was handed to the event log, 0 when it was dropped (no event-log window).
int Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
int TraceV(const char* format, va_list args);
