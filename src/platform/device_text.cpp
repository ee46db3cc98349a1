// Device names and texts shared by the device views of both systems.
#include <cctype>
#include <cstdint>

#include "platform/device_view.h"

namespace plat {

namespace {

// The length of the valid UTF-8 sequence at s[i], 0 when there is none (overlong forms, surrogates and
// values above U+10FFFF included).
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const uint8_t c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) >= 0xA0) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

std::string CleanDeviceText(std::string_view text) {
  constexpr size_t kMostCharacters = 126;
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < text.size() && characters < kMostCharacters; ++characters) {
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    const auto c = static_cast<uint8_t>(text[i]);
    // C0 controls and DEL, and the C1 controls (U+0080..U+009F), which terminals obey as well.
    const bool control = c < 0x20 || c == 0x7F || (n == 2 && c == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0);
    out += control ? std::string(" ") : std::string(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string ModemModelName(const std::string& manufacturer, const std::string& product) {
  if (product.empty()) return manufacturer.empty() ? "USB Modem" : manufacturer + " USB Modem";
  if (manufacturer.empty() || StartsWithNoCase(product, manufacturer)) return product;
  return manufacturer + " " + product;
}

}  // namespace plat
