#include <gtest/gtest.h>

#include <string>

#include "log/trace_out.h"
#include "platform/codec.h"

namespace {

// The --trace copy of a line: the full stamp in front, line breaks joined, and in UTF-8 whatever the line holds.
TEST(TraceOut, OneUtf8LinePerTraceWithTheBytesThatAreNotTextEscaped) {
  const std::string head = logging::TraceOut::Format("x", 0).substr(0, 24);  // "YYYY-MM-DD HH:MM:SS.mmm "
  const std::pair<std::string, std::string> cases[] = {
      {"MAC Write[1]:\x02S00:101001000\x03" "5;\xFF T[01/04 20:59:07.689]", "MAC Write[1]:\\x02S00:101001000\\x035;\\xFF"},
      {"エコーコマンド受信:AT\r T[01/04 20:59:11.691]", "エコーコマンド受信:AT\\x0D"},
      {"設定中に異常が発生しました。\r\nOrvane\\COM7\r\n T[01/04 20:59:11.691]",
       "設定中に異常が発生しました。 / Orvane\\\\COM7"},
      {"a\nb\n", "a / b"},
  };
  for (const auto& [line, copy] : cases) EXPECT_EQ(logging::TraceOut::Format(line, 0), head + copy + "\n") << line;
}

}  // namespace
