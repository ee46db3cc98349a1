// Profile (INI) functions with the Windows semantics the program relies on, on Shift-JIS files.
//
// Names and values are UTF-8 at the interface and CP932 in the file. Section and key names compare
// case-insensitively (ASCII letters), "[]" is the section with the empty name, and the first section of a
// name and the first key of a name in it win. Lines before the first section header belong to no section.
// A value is the text after the first '=' with blanks trimmed and one pair of matching surrounding quotes
// (' or ") removed. Lines may end in CR LF, LF or CR alone; written files end every line in CR LF and keep every line
// they do not change byte for byte. Writes go to a temporary file that replaces the file by rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Reads a string. A missing file, section or key gives defaultValue with trailing blanks removed. The result
// is cut to size - 1 bytes of its CP932 form, on a character boundary, as the Win32 buffer of size bytes
// would hold it; size 0 gives "".
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    std::size_t size, std::string_view path);

// Reads an integer: optional sign, then decimal digits (or "0x" and hex digits), parsing stops at the first
// other character and wraps modulo 2^32. A missing, empty or non-numeric value gives defaultValue.
std::uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                                   std::string_view path);

// Sets key=value in the section, creating the file, the section or the key as needed. Refused (false,
// nothing written) when the value holds CR, LF or NUL, when the key is empty, holds '=' or starts with '[',
// when a name holds CR, LF or NUL or has no CP932 form, or when an existing file cannot be read. Characters
// of the value without CP932 form are written as '?'.
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               std::string_view path);
// Removes the key (first match) / the whole first section of the name. True also when there was nothing.
bool DeletePrivateProfileKey(std::string_view section, std::string_view key, std::string_view path);
bool DeletePrivateProfileSection(std::string_view section, std::string_view path);

// The parsed file, in CP932 bytes, as the functions above use it.
class ProfileDocument {
 public:
  static ProfileDocument Parse(std::string_view cp932);
  std::string Serialize() const;  // CR LF after every line

  // The value (CP932, trimmed, quotes removed, cut at a NUL) or nothing when the section or key is missing
  // or the key has no '='.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  void Set(std::string_view section, std::string_view key, std::string_view value);
  void DeleteKey(std::string_view section, std::string_view key);
  void DeleteSection(std::string_view section);

 private:
  struct Line {
    std::string text;     // without the line end
    bool isSection = false;
    std::string name;     // section or key name
    bool hasValue = false;
    std::string value;    // trimmed, quotes still on
  };
  static Line ParseLine(std::string text);
  // Index of the first header of the section, or npos; end of its body (next header or end).
  std::size_t FindSection(std::string_view section) const;
  std::size_t SectionEnd(std::size_t header) const;
  std::size_t FindKey(std::size_t header, std::string_view key) const;

  std::vector<Line> lines_;
};

// Several keys set in one profile file with one write: the file is read at the first change, each change applies
// in memory by the rules of WritePrivateProfileString (what it refuses is refused here, and the other changes
// still go in), and Commit writes the file once, to a temporary file renamed over it, with the bytes the single
// calls would have left. Nothing is written before Commit, nor when the existing file cannot be read.
class ProfileBatch {
 public:
  explicit ProfileBatch(std::string path) : path_(std::move(path)) {}

  bool Set(std::string_view section, std::string_view key, std::string_view value);
  // Writes the changes, if any; false when the file could not be read or written.
  bool Commit();

 private:
  std::string path_;
  ProfileDocument doc_;
  bool loaded_ = false, readable_ = true, changed_ = false;
};

}  // namespace plat
