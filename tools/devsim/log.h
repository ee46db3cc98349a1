// Output of the simulator: free-text lines and the JSON lines on stdout (flushed per line, so scripts
// can follow it live), spandsp's own log to a file or stderr.
#pragma once

#include <cstdio>

namespace devsim {

// One line on stdout; a newline is appended.
void Say(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

// Sets where spandsp's log lines go (nullptr: nowhere). The file stays owned by the caller.
void SetSpandspLog(FILE* f);
void SpandspLogLine(int level, const char* text);

}  // namespace devsim
