#include "platform/codec.h"
#include "platform/codec_system.h"


#include <cerrno>

namespace plat {
namespace {

// Length of the well-formed UTF-8 sequence at s[pos], or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t pos) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(pos);
  std::size_t len;
  char32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return 0;
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(pos + i) & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;  // overlong / range
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;                                                // surrogates
  return len;
}

bool IsCp932TrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

bool AllAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The system's conversions, each as "as much as possible, then stop at the first bad sequence".
struct Converter {
  std::size_t (*run)(std::string_view in, std::string& out, int* err);
  bool ok() const { return run != nullptr; }
  std::size_t Run(std::string_view in, std::string& out, int* err) { return run(in, out, err); }
};

Converter& ToCp932() {
  static Converter c{codec_system::Utf8ToCp932};
  return c;
}
Converter& FromCp932() {
  static Converter c{codec_system::Cp932ToUtf8};
  return c;
}
Converter& FromUtf16Le() {
  static Converter c{codec_system::Utf16LeToUtf8};
  return c;
}

}  // namespace

std::string Utf8ToCp932(std::string_view utf8, bool* lossy) {
  if (lossy) *lossy = false;
  if (AllAscii(utf8)) return std::string(utf8);
  Converter& conv = ToCp932();
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    int err = 0;
    if (conv.ok()) pos += conv.Run(utf8.substr(pos), out, &err);
    if (pos >= utf8.size()) break;
    // A character without CP932 form: one '?' for it. A byte that is not text: itself.
    const std::size_t len = Utf8SequenceLength(utf8, pos);
    if (len == 0) {
      out.push_back(utf8[pos++]);
      continue;
    }
    pos += len;
    out.push_back('?');
    if (lossy) *lossy = true;
  }
  return out;
}

std::string Cp932ToUtf8(std::string_view cp932, bool* lossy) {
  if (lossy) *lossy = false;
  if (AllAscii(cp932)) return std::string(cp932);
  Converter& conv = FromCp932();
  std::string out;
  out.reserve(cp932.size() * 3 / 2);
  std::size_t pos = 0;
  while (pos < cp932.size()) {
    int err = 0;
    if (conv.ok()) pos += conv.Run(cp932.substr(pos), out, &err);
    if (pos >= cp932.size()) break;
    // An unassigned pair is skipped whole, so its trail byte is not read as a character of its own.
    const auto c = static_cast<unsigned char>(cp932[pos]);
    const bool pair = IsCp932LeadByte(c) && pos + 1 < cp932.size() &&
                      IsCp932TrailByte(static_cast<unsigned char>(cp932[pos + 1]));
    pos += pair ? 2 : 1;
    out += "\xEF\xBF\xBD";  // U+FFFD
    if (lossy) *lossy = true;
  }
  return out;
}

std::string Utf16LeToUtf8(std::string_view utf16le) {
  Converter& conv = FromUtf16Le();
  std::string out;
  if (!conv.ok()) return out;
  const std::string_view in = utf16le.substr(0, utf16le.size() & ~std::size_t{1});
  std::size_t pos = 0;
  while (pos < in.size()) {
    int err = 0;
    pos += conv.Run(in.substr(pos), out, &err);
    if (pos >= in.size()) break;
    pos += 2;  // an unpaired surrogate: skip it
    out += "\xEF\xBF\xBD";
  }
  return out;
}

std::string EscapedText(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t len = Utf8SequenceLength(bytes, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (len == 0 || (c < 0x20 && c != '\t') || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out.append(bytes, i, len);
      i += len;
      continue;
    }
    ++i;
  }
  return out;
}

std::size_t Cp932Length(std::string_view utf8) {
  return AllAscii(utf8) ? utf8.size() : Utf8ToCp932(utf8).size();
}

std::string Cp932Truncate(std::string_view utf8, std::size_t maxBytes) {
  if (AllAscii(utf8)) return std::string(utf8.substr(0, maxBytes));
  if (Utf8ToCp932(utf8).size() <= maxBytes) return std::string(utf8);  // the usual case: it fits
  std::size_t pos = 0;
  std::size_t used = 0;
  while (pos < utf8.size()) {
    std::size_t len = Utf8SequenceLength(utf8, pos);
    std::size_t bytes = 1;  // ASCII, a '?' replacement or a half-width katakana
    if (len == 0) {
      len = 1;
    } else if (len > 1) {
      bytes = Utf8ToCp932(utf8.substr(pos, len)).size();
    }
    if (used + bytes > maxBytes) break;
    used += bytes;
    pos += len;
  }
  return std::string(utf8.substr(0, pos));
}

std::size_t Cp932CharLength(std::string_view cp932, std::size_t pos) {
  // A lead byte without a valid trail stands alone, so it never swallows a '=', ']' or line end after it.
  return IsCp932LeadByte(static_cast<unsigned char>(cp932[pos])) && pos + 1 < cp932.size() &&
                 IsCp932TrailByte(static_cast<unsigned char>(cp932[pos + 1]))
             ? 2
             : 1;
}

std::size_t Cp932CutLength(std::string_view cp932, std::size_t maxBytes) {
  std::size_t pos = 0;
  while (pos < cp932.size()) {
    const std::size_t next = pos + Cp932CharLength(cp932, pos);
    if (next > maxBytes) break;
    pos = next;
  }
  return pos;
}

std::size_t Cp932Find(std::string_view cp932, char c, std::size_t from) {
  for (std::size_t pos = 0; pos < cp932.size(); pos += Cp932CharLength(cp932, pos))
    if (pos >= from && cp932[pos] == c) return pos;
  return std::string_view::npos;
}

std::size_t Cp932FindLast(std::string_view cp932, char c) {
  std::size_t found = std::string_view::npos;
  for (std::size_t pos = 0; pos < cp932.size(); pos += Cp932CharLength(cp932, pos))
    if (cp932[pos] == c) found = pos;
  return found;
}

}  // namespace plat
