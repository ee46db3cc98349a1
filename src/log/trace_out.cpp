#include "log/trace_out.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/codec.h"
#include "platform/system.h"

namespace logging {

TraceOut::~TraceOut() {
  if (owned_ && out_) std::fclose(out_);
}

bool TraceOut::Open(const std::string& path, std::string* error) {
  if (path.empty()) {
    out_ = stderr;
    return true;
  }
  out_ = std::fopen(path.c_str(), "a");
  if (!out_) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  owned_ = true;
  return true;
}

std::string TraceOut::Format(const std::string& line, int64_t wallMs) {
  std::string text = line;
  // The line's own stamp (month, day and time) gives way to the full one in front.
  const auto stamp = text.rfind(" T[");
  if (stamp != std::string::npos && text.back() == ']') text.erase(stamp);
  std::string out;
  std::tm tm {};
  char head[40] = "";
  if (plat::LocalTime(static_cast<std::time_t>(wallMs / 1000), &tm)) {
    const std::size_t n = std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(head + n, sizeof head - n, ".%03d ", static_cast<int>(wallMs % 1000));
  }
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (crlf) ++i;
    if (crlf || text[i] == '\n') {
      // A trailing line break (many of the texts end in "\r\n") is not a separate part.
      if (i + 1 < text.size()) joined += " / ";
    } else {
      joined += text[i];
    }
  }
  // The copy is UTF-8 for its reader; the event-log files keep the bytes as they were.
  out = head + plat::EscapedText(joined);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "\n";
}

void TraceOut::Write(const std::string& line, int64_t wallMs) {
  if (!out_) return;
  const std::string text = Format(line, wallMs);
  // A reader that went away ends the copy, not the program.
  if (std::fputs(text.c_str(), out_) < 0 || std::fflush(out_) != 0) {
    if (owned_) std::fclose(out_);
    out_ = nullptr;
  }
}

}  // namespace logging
