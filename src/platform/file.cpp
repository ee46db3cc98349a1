// The file layer's parts common to every system: the cause texts, the name patterns and owning the descriptor.
#include "platform/file.h"

#include <utility>

#include "platform/codec.h"

namespace plat {
namespace {

// Indexed directly by FileCause, so the order must follow that enum from 0 to 14 and a new cause
// needs a text at the same place. "%1" marks where FileErrorText puts the path.
constexpr const char* kCauseTexts[] = {
    "エラーはありませんでした。",
    "%1 へのアクセス中に不明なエラーが発生しました。",
    "%1 が見つかりませんでした。",
    "%1 に正しくないパスが含まれています。",
    "開いているファイルが多すぎるため、%1 を開けませんでした。",
    "%1 へのアクセスは拒否されました。",
    "正しくないファイル ハンドルが %1 に関連付けられていました。",
    "現在のディレクトリ %1 は削除できませんでした。",
    "%1 を作成できませんでした。そのディレクトリはいっぱいです。",
    "%1 のシークに失敗しました。",
    "%1 へのアクセス中にハードウェア I/O エラーが報告されました。",
    "%1 へのアクセス中に共有違反が発生しました。",
    "%1 へのアクセス中にロック違反が発生しました。",
    "%1 へのアクセス中にディスクがいっぱいになりました。",
    "%1 の末尾以降にアクセスしようとしました。",
};
constexpr std::size_t kMaxErrorText = 259;

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Steps over one whole character: after the byte at pos it skips continuation bytes, those of the
// form 10xxxxxx. In "é.txt", where é takes two bytes, 0 leads to 2. The caller must pass a pos
// inside the string.
std::size_t Utf8Next(std::string_view s, std::size_t pos) {
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

std::string FileErrorText(int cause, std::string_view path) {
  if (cause < 0 || cause > kFileEndOfFile) cause = kFileGeneric;
  std::string text = kCauseTexts[cause];
  const std::size_t at = text.find("%1");
  if (at != std::string::npos) text.replace(at, 2, path);
  // The cut comes after the path is inserted, so with a very long path the words after it are lost
  // first.
  return Cp932Truncate(text, kMaxErrorText);
}

std::string FileError::Text() const { return FileErrorText(cause, path); }

int FileCauseFromSystemError(unsigned long err) {
  switch (err) {
    case 0: return kFileNone;
    case 2: return kFileNotFound;                          // ERROR_FILE_NOT_FOUND
    case 3: case 15: case 123: case 161: case 206:         // PATH_NOT_FOUND, INVALID_DRIVE, INVALID_NAME,
      return kFileBadPath;                                 // BAD_PATHNAME, FILENAME_EXCED_RANGE
    case 4: return kFileTooManyOpen;                       // ERROR_TOO_MANY_OPEN_FILES
    case 5: case 19: case 80: case 183:                    // ACCESS_DENIED, WRITE_PROTECT, FILE_EXISTS,
      return kFileAccessDenied;                            // ALREADY_EXISTS
    case 6: return kFileInvalidHandle;                     // ERROR_INVALID_HANDLE
    case 16: return kFileRemoveCurrentDir;                 // ERROR_CURRENT_DIRECTORY
    case 82: return kFileDirectoryFull;                    // ERROR_CANNOT_MAKE
    case 25: case 131: return kFileBadSeek;                // ERROR_SEEK, ERROR_NEGATIVE_SEEK
    case 23: case 29: case 30: case 31: return kFileHardIo;  // CRC, WRITE_FAULT, READ_FAULT, GEN_FAILURE
    case 32: return kFileSharingViolation;                 // ERROR_SHARING_VIOLATION
    case 33: return kFileLockViolation;                    // ERROR_LOCK_VIOLATION
    case 39: case 112: return kFileDiskFull;               // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL
    case 38: return kFileEndOfFile;                        // ERROR_HANDLE_EOF
    default: return kFileGeneric;
  }
}

// Matches greedily and remembers only the last '*'; on a mismatch that star takes one more
// character and the match resumes behind it. For "a*b" and "aXbb" the star first takes nothing,
// then "X", then "Xb", after which the final b matches and both strings are used up.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" would otherwise demand a dot; here it also accepts names such as "README".
  if (pattern == "*" || pattern == "*.*") return true;
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n = Utf8Next(name, n);
    } else if (p < pattern.size() && FoldAscii(pattern[p]) == FoldAscii(name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = starN = Utf8Next(name, starN);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end may stand for nothing, so "a*" matches "a"; other leftover pattern
  // characters mean no match.
  return p == pattern.size();
}

// The descriptor is the system's own handle kind on each platform; owning it is the same everywhere.
File::~File() { Close(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), error_(std::move(other.error_)) {}

File& File::operator=(File&& other) noexcept {
  // Moving an object onto itself must not reach Close, which would lose the open file.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

}  // namespace plat
