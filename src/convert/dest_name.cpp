#include "convert/dest_name.h"

#include <cstdint>

#include "platform/folders.h"

namespace convert {
namespace {

bool EndsWithDat(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view ext = path.substr(path.size() - 4);
  // Setting bit 0x20 folds ASCII case, so ".DAT" matches too.
  return ext[0] == '.' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'a' && (ext[3] | 0x20) == 't';
}

// Length of the UTF-8 sequence at s[i], 0 if it is not well formed.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = uint8_t(s[i]);
  // The leading one bits of the first byte give the length; a continuation byte or one from 0xF8
  // up gives 0.
  const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto c = uint8_t(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
    cp = cp << 6 | (c & 0x3F);
  }
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (C0 AF would be 0x2F, below the 0x80 a two-byte form needs),
  // surrogates, values past Unicode's end and the control characters U+0080 to U+009F.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) return 0;
  return len;
}

}  // namespace

std::string TiffPathFor(std::string_view pageFilePath) {
  std::string tiff(pageFilePath);
  if (EndsWithDat(tiff)) tiff.resize(tiff.size() - 4);
  return tiff + ".tif";
}

std::string_view FileNameOf(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

bool IsSafeNameFormat(std::string_view format) {
  // Without a "%s" every fax would get the same name (then numbered copies, then failures); an empty format
  // or a leading '.' gives a hidden file.
  if (format.empty() || format.front() == '.') return false;
  if (format.find("..") != std::string_view::npos) return false;
  int strings = 0;
  for (size_t i = 0; i < format.size();) {
    const auto c = uint8_t(format[i]);
    if (c == '%') {
      // A '%' at the very end reads as '\0' here and is refused below.
      const char next = i + 1 < format.size() ? format[i + 1] : '\0';
      if (next == 's' && ++strings > 2) return false;
      if (next != 's' && next != '%') return false;
      // Both characters are consumed, so "%%s" is a literal '%' followed by 's' and does not count
      // as a substitution.
      i += 2;
      continue;
    }
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
    const size_t len = Utf8Length(format, i);
    if (len == 0) return false;
    i += len;
  }
  return strings > 0;
}

std::string FormatName(std::string_view format, std::string_view fallback, std::string_view first,
                       std::string_view second, const TraceFn& trace) {
  if (!IsSafeNameFormat(format)) {
    if (trace) trace("[FileName] name format refused: \"" + std::string(format) + "\" -> \"" + std::string(fallback) + "\"");
    // The fallback is used without a check of its own, so callers must pass a valid format.
    format = fallback;
  }
  std::string name;
  int strings = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      ++i;
      // A format with a single "%s" uses first only. With "MLRF%s_%s", "A" and "B" give "MLRFA_B".
      if (format[i] == 's') name += strings++ == 0 ? first : second;
      else name += format[i];
    } else {
      name += format[i];
    }
  }
  return name;
}

std::string SanitizeNamePart(std::string_view part) {
  std::string clean;
  for (const char c : part)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') clean += c;
  return clean;
}

PageFileName ParsePageFileName(std::string_view pageFilePath) {
  const std::string_view name = FileNameOf(pageFilePath);
  PageFileName parts;
  if (name.empty()) return parts;
  parts.publicLine = name[0] == 'R' || name[0] == 'r';
  const size_t at = name.rfind('@');
  const size_t dot = name.rfind('.');
  const size_t numberEnd = at != std::string_view::npos ? at : dot != std::string_view::npos && dot > 0 ? dot : name.size();
  parts.number = SanitizeNamePart(name.substr(1, numberEnd > 1 ? numberEnd - 1 : 0));
  if (at != std::string_view::npos) {
    // A dot before '@' is not the extension, so the time then runs to the end of the name.
    const size_t timeEnd = dot != std::string_view::npos && dot > at ? dot : name.size();
    parts.time = SanitizeNamePart(name.substr(at + 1, timeEnd - at - 1));
  }
  return parts;
}

std::string DestinationPath(const NameSettings& settings, std::string_view pageFilePath, const TraceFn& trace) {
  const PageFileName parts = ParsePageFileName(pageFilePath);
  const bool timeFirst = parts.publicLine ? settings.recvTimeFirst != 0 : settings.sendTimeFirst != 0;
  const std::string& first = timeFirst ? parts.time : parts.number;
  const std::string& second = timeFirst ? parts.number : parts.time;
  std::string dir = parts.publicLine ? settings.recvDir : settings.sendDir;
  if (!plat::IsAbsolutePath(dir)) {
    // An empty or relative folder would put the file wherever the program happens to run: it stays beside
    // the page file instead.
    std::string own(pageFilePath.substr(0, pageFilePath.size() - FileNameOf(pageFilePath).size()));
    if (trace) trace("[FileName] destination folder refused: \"" + dir + "\" -> \"" + own + "\"");
    dir = std::move(own);
  }
  if (!dir.empty() && !plat::IsPathSep(dir.back())) dir += plat::kPathSep;
  if (parts.publicLine)
    return dir + FormatName(settings.recvFormat, kDefaultRecvFormat, first, second, trace) + "_N.tif";
  return dir + FormatName(settings.sendFormat, kDefaultSendFormat, first, second, trace) + ".tif";
}

}  // namespace convert
