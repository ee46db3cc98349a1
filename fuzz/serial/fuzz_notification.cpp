// Box notifications as the code-100 handler parses them, and the names derived from the caller string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "box/box_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  box::Notification n = box::ParseNotification(text);
  if (!n.valid) return 0;
  // The length field keeps only the low four bits of each digit: at most 15 * 10 + 15.
  if (n.code < 0 || n.code > 99 || n.digits.size() > 165) std::abort();
  std::string caller = "S" + n.digits;
  // The area text is free configuration text: take it from the input too.
  std::string normal = box::NormaliseDialledNumber(caller, text.substr(0, size % 16));
  if (normal.empty() || normal[0] != 'S') std::abort();
  for (char c : box::CallerFilePart(normal)) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!ok) std::abort();
  }
  return 0;
}
