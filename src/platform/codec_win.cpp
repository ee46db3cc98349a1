// The codec's conversions on Windows: the system's code page 932 and UTF-8 tables. A whole text is tried at
// once; where that fails, character by character up to the first one that cannot be converted.
#include "platform/codec.h"
#include "platform/codec_system.h"
#include "platform/wide_win.h"

namespace plat::codec_system {

namespace {

constexpr UINT kCp932 = 932;

// Length of the UTF-8 sequence at pos (1 for a byte that starts none).
std::size_t Utf8Length(std::string_view s, std::size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  return pos + n <= s.size() ? n : s.size() - pos;
}

bool ToWide(UINT cp, std::string_view in, std::wstring* out) {
  out->clear();
  if (in.empty()) return true;
  const int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), out->data(), n) == n;
}

bool FromWide(UINT cp, std::wstring_view in, std::string* out) {
  out->clear();
  if (in.empty()) return true;
  BOOL usedDefault = FALSE;
  // Only code page 932 takes the default-character question; UTF-8 takes the invalid-characters flag.
  const DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL* used = cp == CP_UTF8 ? nullptr : &usedDefault;
  const int n = ::WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0, nullptr, used);
  if (n <= 0 || usedDefault) return false;
  out->resize(static_cast<std::size_t>(n));
  return ::WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), out->data(), n, nullptr, nullptr) == n;
}

// One piece (a whole text or one character) from one code page to another through UTF-16.
bool Piece(UINT from, UINT to, std::string_view in, std::string* out) {
  std::wstring wide;
  return ToWide(from, in, &wide) && FromWide(to, wide, out);
}

template <typename Step>
std::size_t Convert(UINT from, UINT to, std::string_view in, std::string& out, int* err, Step step) {
  *err = 0;
  std::string piece;
  if (Piece(from, to, in, &piece)) {
    out += piece;
    return in.size();
  }
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t len = step(in, pos);
    if (!Piece(from, to, in.substr(pos, len), &piece)) {
      *err = 1;
      break;
    }
    out += piece;
    pos += len;
  }
  return pos;
}

}  // namespace

std::size_t Utf8ToCp932(std::string_view in, std::string& out, int* err) {
  return Convert(CP_UTF8, kCp932, in, out, err, Utf8Length);
}

std::size_t Cp932ToUtf8(std::string_view in, std::string& out, int* err) {
  return Convert(kCp932, CP_UTF8, in, out, err, [](std::string_view s, std::size_t pos) {
    return Cp932CharLength(s, pos);
  });
}

std::size_t Utf16LeToUtf8(std::string_view in, std::string& out, int* err) {
  *err = 0;
  std::wstring wide(in.size() / 2, L'\0');
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(in[2 * i]) | (static_cast<unsigned char>(in[2 * i + 1]) << 8));
  std::string piece;
  if (FromWide(CP_UTF8, wide, &piece)) {
    out += piece;
    if (in.size() % 2 == 0) return in.size();
    *err = 1;  // an odd last byte
    return in.size() - 1;
  }
  std::size_t i = 0;
  while (i < wide.size()) {
    const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                      wide[i + 1] <= 0xDFFF;
    const std::size_t n = pair ? 2 : 1;
    if (!FromWide(CP_UTF8, std::wstring_view(wide).substr(i, n), &piece)) {
      *err = 1;
      break;
    }
    out += piece;
    i += n;
  }
  return 2 * i;
}

}  // namespace plat::codec_system
