// The trace function: a printf-style line from any thread, stamped and posted to the event-log window.
// Outside text (modem lines, paths, error texts) always goes in as an argument ("%s"), never as the format.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/window.h"

// Returns 1 when the line was handed to the event log, 0 when it was dropped (no event-log window, the window
// is gone, or 10,000 lines already wait for it: those dropped are counted in a line of their own).
int Trace(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
int TraceV(const char* format, va_list args);

namespace logging {

// Size of a trace line's buffer in CP932 bytes, terminating zero included, and of its time suffix.
inline constexpr std::size_t kTraceBufferSize = 1024;
inline constexpr std::size_t kTraceSuffixLength = 22;  // " T[MM/DD HH:MM:SS.mmm]"

// The window trace lines are posted to (`g_eventLogWnd`); 0 drops them. Set by the event-log window.
void SetTraceWindow(plat::HWND hwnd);
plat::HWND TraceWindow();

// The line Trace would post for an already formatted message: cut to fit, then stamped with wallMs.
std::string StampTraceLine(std::string message, int64_t wallMs);

}  // namespace logging
