// --trace: a copy of every trace line for a Linux reader, in UTF-8 with the local date and time in front, one
// line per trace (line breaks inside become " / ", bytes that are not text "\xHH", a backslash "\\"), to
// standard error or appended to a file. Beside, not in place of, the Shift-JIS event-log files.
#pragma once

#include <cstdio>
#include <string>

namespace logging {

class TraceOut {
 public:
  TraceOut() = default;
  ~TraceOut();
  TraceOut(const TraceOut&) = delete;
  TraceOut& operator=(const TraceOut&) = delete;

  // Empty path: standard error. False (with the reason) when the file cannot be opened.
  bool Open(const std::string& path, std::string* error);
  // One trace line as the event log holds it (UTF-8, ending in its " T[...]" stamp, which is replaced).
  void Write(const std::string& line, int64_t wallMs);
  // The text written for a line (for tests).
  static std::string Format(const std::string& line, int64_t wallMs);

 private:
  std::FILE* out_ = nullptr;
  bool owned_ = false;
};

}  // namespace logging
