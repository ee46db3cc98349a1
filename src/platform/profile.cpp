#include "platform/profile.h"

#include <cctype>
#include <cerrno>

#include "platform/codec.h"
#include "platform/file.h"

namespace plat {
namespace {

constexpr auto npos = std::string::npos;

// The blanks the profile functions trim (^Z included, as old editors leave it at the end).
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A'; }

// Blank bytes are below 0x40, so they are never trail bytes and trimming needs no lead-byte scan.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive for single-byte letters; both bytes of a double-byte character compare exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    // Trail bytes can equal letters: 83 41 and 83 61 are two different characters, and folding the
    // second byte would make them the same.
    const std::size_t len = Cp932CharLength(a, i);
    if (len == 2) {
      if (a.compare(i, 2, b.substr(i, 2)) != 0) return false;
    } else if (Fold(a[i]) != Fold(b[i])) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string_view Unquote(std::string_view v) {
  // The size test keeps a lone quote mark, which is both front and back, from being stripped
  // twice. Only one matching pair goes, so "a' stays as it is.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v.remove_prefix(1);
    v.remove_suffix(1);
  }
  return v;
}

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != npos; }

// A name for lookup: its CP932 form, or nothing when it has none.
std::optional<std::string> NameToCp932(std::string_view utf8) {
  bool lossy = false;
  std::string s = Utf8ToCp932(utf8, &lossy);
  if (lossy) return std::nullopt;
  return s;
}

// Loads the document; a missing file is an empty one (*exists false). Other read failures refuse the write.
bool Load(std::string_view path, ProfileDocument* doc, bool* exists = nullptr) {
  std::string bytes;
  FileError err;
  const bool read = ReadWholeFile(path, &bytes, &err);
  // Treating other failures as an empty file would let Store replace the existing contents with
  // the one new entry.
  if (!read && err.cause != kFileNotFound && err.cause != kFileBadPath) return false;
  if (exists) *exists = read;
  *doc = ProfileDocument::Parse(bytes);
  return true;
}

bool Store(std::string_view path, const ProfileDocument& doc) { return WriteFileAtomic(path, doc.Serialize()); }

std::optional<std::string> ReadValue(std::string_view section, std::string_view key, std::string_view path) {
  const auto sec = NameToCp932(section);
  const auto k = NameToCp932(key);
  if (!sec || !k) return std::nullopt;
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return std::nullopt;
  return ProfileDocument::Parse(bytes).Get(*sec, *k);
}

}  // namespace

// ---- ProfileDocument ----

ProfileDocument::Line ProfileDocument::ParseLine(std::string text) {
  Line line;
  line.text = std::move(text);
  const std::string_view body = Trim(line.text);
  if (body.empty()) return line;
  if (body.front() == '[') {
    // The last ] closes the header, so [a]b] is the section a]b. That byte can also be a trail
    // byte in CP932, hence Cp932FindLast. Without a ] the line goes on as a key line.
    const std::size_t close = Cp932FindLast(body, ']');
    if (close != npos) {
      line.isSection = true;
      line.name = std::string(body.substr(1, close - 1));
      return line;
    }
  }
  // The first = splits the line, so k = a=b gives the name k and the value a=b. A leading ; has no
  // special meaning: ;k=1 is a key named ;k.
  const std::size_t eq = Cp932Find(body, '=');
  // Without = the line has a name but no value: FindKey finds it, so Set can replace it, but Get
  // reports nothing.
  if (eq == npos) {
    line.name = std::string(body);
    return line;
  }
  line.name = std::string(Trim(body.substr(0, eq)));
  line.hasValue = true;
  line.value = std::string(Trim(body.substr(eq + 1)));
  return line;
}

ProfileDocument ProfileDocument::Parse(std::string_view cp932) {
  ProfileDocument doc;
  // CR LF, LF and a CR alone (old Mac editors) all end a line; neither byte is ever a trail byte.
  std::size_t start = 0;
  while (start < cp932.size()) {
    std::size_t end = cp932.find_first_of("\r\n", start);
    if (end == npos) end = cp932.size();
    doc.lines_.push_back(ParseLine(std::string(cp932.substr(start, end - start))));
    start = end + 1;
    // For a\r\nb the CR is at 1 and start becomes 2, then 3 to skip the LF, so the pair makes one
    // break and no blank line between.
    if (end < cp932.size() && cp932[end] == '\r' && start < cp932.size() && cp932[start] == '\n') ++start;
  }
  return doc;
}

std::string ProfileDocument::Serialize() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.text;
    out += "\r\n";
  }
  return out;
}

std::size_t ProfileDocument::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].isSection && SameName(lines_[i].name, section)) return i;
  return npos;
}

std::size_t ProfileDocument::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < lines_.size() && !lines_[i].isSection) ++i;
  return i;
}

std::size_t ProfileDocument::FindKey(std::size_t header, std::string_view key) const {
  const std::size_t end = SectionEnd(header);
  // Blank lines have an empty name and are skipped, so an empty key cannot match one.
  for (std::size_t i = header + 1; i < end; ++i)
    if (!lines_[i].name.empty() && SameName(lines_[i].name, key)) return i;
  return npos;
}

std::optional<std::string> ProfileDocument::Get(std::string_view section, std::string_view key) const {
  const std::size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  const std::size_t at = FindKey(header, key);
  // A key written as k= does have a value, the empty string, so the caller does not fall back to
  // its default.
  if (at == npos || !lines_[at].hasValue) return std::nullopt;
  std::string_view v = Unquote(lines_[at].value);
  // The Win32 functions hand back C strings: a NUL in the file ends the value.
  return std::string(v.substr(0, v.find('\0')));
}

void ProfileDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::size_t header = FindSection(section);
  if (header == npos) {
    Line h;
    h.text.append("[").append(section).append("]");
    h.isSection = true;
    h.name = std::string(section);
    lines_.push_back(std::move(h));
    header = lines_.size() - 1;
  }
  const std::size_t at = FindKey(header, key);
  if (at != npos) {
    // The key keeps its spelling in the file; only the value changes.
    const std::string name = lines_[at].name;
    lines_[at] = ParseLine(name + "=" + std::string(value));
    return;
  }
  // A new key goes after the section's last non-blank line, before the blank lines that separate sections.
  std::size_t insert = SectionEnd(header);
  while (insert > header + 1 && Trim(lines_[insert - 1].text).empty()) --insert;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert),
                ParseLine(std::string(key) + "=" + std::string(value)));
}

void ProfileDocument::DeleteKey(std::string_view section, std::string_view key) {
  const std::size_t header = FindSection(section);
  if (header == npos) return;
  const std::size_t at = FindKey(header, key);
  // Only the first match goes; a later line with the same name is what Get finds next.
  if (at != npos) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
}

void ProfileDocument::DeleteSection(std::string_view section) {
  const std::size_t header = FindSection(section);
  if (header == npos) return;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
               lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
}

// ---- the functions ----

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    std::size_t size, std::string_view path) {
  // size counts the closing NUL of a Win32 buffer, so the limit below is size - 1 CP932 bytes, and
  // 0 leaves room for nothing.
  if (size == 0) return {};
  if (const auto value = ReadValue(section, key, path))
    return Cp932ToUtf8(std::string_view(*value).substr(0, Cp932CutLength(*value, size - 1)));
  std::string_view def = defaultValue;
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
  return Cp932Truncate(def, size - 1);
}

std::uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                                   std::string_view path) {
  // Win32 reads the value into a 30-character buffer before parsing it.
  const std::string text = GetPrivateProfileString(section, key, "", 30, path);
  std::string_view s = text;
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // The digit after 0x is required: 0xg stays decimal and stops at the x, giving 0.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && std::isxdigit(static_cast<unsigned char>(s[2]))) {
    base = 16;
    s.remove_prefix(2);
  }
  std::uint32_t result = 0;
  std::size_t digits = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else break;
    // Unsigned arithmetic wraps modulo 2^32: 4294967297 gives 1.
    result = result * base + d;
    ++digits;
  }
  if (digits == 0) return static_cast<std::uint32_t>(defaultValue);
  // -5 comes out as 4294967291, which is -5 again once cast to a 32-bit int.
  return negative ? 0u - result : result;
}

namespace {

// The change WritePrivateProfileString makes to doc; false when it refuses it.
bool SetIn(ProfileDocument* doc, std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) return false;
  if (Trim(key).empty() || key.find('=') != npos || Trim(key).front() == '[') return false;
  const auto sec = NameToCp932(section);
  const auto k = NameToCp932(key);
  if (!sec || !k) return false;
  doc->Set(*sec, Trim(*k), Utf8ToCp932(value));
  return true;
}

}  // namespace

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               std::string_view path) {
  ProfileDocument doc;
  return Load(path, &doc) && SetIn(&doc, section, key, value) && Store(path, doc);
}

bool ProfileBatch::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (!loaded_) {
    loaded_ = true;
    readable_ = Load(path_, &doc_);
  }
  const bool set = readable_ && SetIn(&doc_, section, key, value);
  changed_ = changed_ || set;
  return set;
}

bool ProfileBatch::Commit() {
  if (!readable_) return false;
  if (!changed_) return true;
  changed_ = false;
  return Store(path_, doc_);
}

bool DeletePrivateProfileKey(std::string_view section, std::string_view key, std::string_view path) {
  const auto sec = NameToCp932(section);
  const auto k = NameToCp932(key);
  // A name with no CP932 form cannot be in the file, so the deletion is already done.
  if (!sec || !k) return true;
  ProfileDocument doc;
  bool exists = false;
  if (!Load(path, &doc, &exists)) return false;
  // Returning here keeps a deletion from creating an empty file.
  if (!exists) return true;
  doc.DeleteKey(*sec, *k);
  return Store(path, doc);
}

bool DeletePrivateProfileSection(std::string_view section, std::string_view path) {
  const auto sec = NameToCp932(section);
  if (!sec) return true;
  ProfileDocument doc;
  bool exists = false;
  if (!Load(path, &doc, &exists)) return false;
  if (!exists) return true;
  doc.DeleteSection(*sec);
  return Store(path, doc);
}

}  // namespace plat
