// File layer: a file class whose failures carry the file-error cause numbers and texts, and the file
// helpers (move, copy, delete, folders, search). Nothing here throws; failures are returned.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Cause numbers of the file-error table.
enum FileCause : int {
  kFileNone = 0,
  kFileGeneric = 1,
  kFileNotFound = 2,
  kFileBadPath = 3,
  kFileTooManyOpen = 4,
  kFileAccessDenied = 5,
  kFileInvalidHandle = 6,
  kFileRemoveCurrentDir = 7,
  kFileDirectoryFull = 8,
  kFileBadSeek = 9,
  kFileHardIo = 10,
  kFileSharingViolation = 11,
  kFileLockViolation = 12,
  kFileDiskFull = 13,
  kFileEndOfFile = 14,
};

struct FileError {
  int cause = kFileNone;
  int osError = 0;   // errno (Windows: the system error code) behind the cause, 0 when none
  std::string path;  // replaces "%1" in the text
  // The table's text for the cause with "%1" replaced by the path, at most 259 CP932 bytes.
  std::string Text() const;
  explicit operator bool() const { return cause != kFileNone; }
};

// The table's text for a cause (out-of-range causes read as 1) with "%1" replaced, cut to 259 CP932 bytes.
std::string FileErrorText(int cause, std::string_view path);
// errno -> cause number.
int FileCauseFromErrno(int err);
// Windows system error code -> cause number.
int FileCauseFromSystemError(unsigned long err);
FileError MakeFileError(int err, std::string_view path);
// The failure was a destination that exists already (no-replace move or copy, exclusive creation).
bool IsExistsError(const FileError& error);
// The system's own text for an osError value.
std::string SystemErrorText(int osError);

// Open flags; combine with '|'. Read, Write or both must be given.
enum FileMode : unsigned {
  kFileRead = 1u << 0,
  kFileWrite = 1u << 1,
  kFileReadWrite = kFileRead | kFileWrite,
  kFileCreate = 1u << 2,      // create when missing; truncates unless kFileNoTruncate
  kFileNoTruncate = 1u << 3,  // with kFileCreate: keep existing content
  kFileAppend = 1u << 4,      // every write goes to the end
  kFileNotShared = 1u << 5,   // no other opener with kFileNotShared at the same time (advisory lock)
  kFileCreateNew = 1u << 6,   // fail with cause 5 when the file exists
  kFilePrivate = 1u << 7,     // the owner alone may read it (mode 0600 on Linux; the folder's rights on Windows)
};

enum class SeekFrom { Begin, Current, End };

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Open(std::string_view path, unsigned mode);
  bool IsOpen() const { return fd_ >= 0; }
  // Reads up to size bytes; returns the count (0 at the end) or -1 on failure.
  long Read(void* buffer, std::size_t size);
  // Reads exactly size bytes; a short file fails with cause 14.
  bool ReadExact(void* buffer, std::size_t size);
  // Writes all bytes or fails.
  bool Write(const void* data, std::size_t size);
  bool Write(std::string_view data) { return Write(data.data(), data.size()); }
  // Returns the new position or -1.
  std::int64_t Seek(std::int64_t offset, SeekFrom from);
  std::int64_t SeekToEnd() { return Seek(0, SeekFrom::End); }
  std::int64_t Position();
  std::int64_t Length();  // -1 on failure
  bool SetLength(std::int64_t length);
  bool Flush();  // to the device (fsync)
  bool Close();  // closing a closed file succeeds

  const std::string& Path() const { return path_; }
  const FileError& LastError() const { return error_; }

 private:
  bool Fail(int err);
  bool FailCause(int cause, int err);

  intptr_t fd_ = -1;  // descriptor, or handle on Windows
  std::string path_;
  FileError error_;
};

// Moves a file; an existing destination is never replaced (cause 5). Across file systems the data is copied
// to a temporary file beside the destination, synced, linked under its name and only then is the source removed.
bool MoveFileNoReplace(std::string_view from, std::string_view to, FileError* error = nullptr);
// Copies a file; fails (cause 5) when the destination exists. A failed copy leaves no destination behind.
bool CopyFileNoOverwrite(std::string_view from, std::string_view to, FileError* error = nullptr);
bool DeleteFile(std::string_view path, FileError* error = nullptr);
// Reads a whole file. A missing file fails with cause 2.
bool ReadWholeFile(std::string_view path, std::string* content, FileError* error = nullptr);
// Replaces a file's content at once: a temporary file in the same folder, synced, renamed over the file (a
// link is followed to its target). The file's mode is kept; a new file gets 0666 less the umask.
bool WriteFileAtomic(std::string_view path, std::string_view content, FileError* error = nullptr);
bool FileExists(std::string_view path);  // a regular file (or a link to one)
bool DirectoryExists(std::string_view path);
// Creates the folder and any missing parents (mode 0777 less the umask); true when it exists afterwards.
bool CreateDirectories(std::string_view path, FileError* error = nullptr);
// Creates one folder whose parent exists; true when it was made.
bool CreateOneDirectory(std::string_view path, FileError* error = nullptr);
// Makes the folder the process's current directory; false when it cannot be entered.
bool SetCurrentDir(std::string_view path);

struct FoundFile {
  std::string name;  // base name
  bool isDirectory = false;
  std::int64_t size = 0;
  std::time_t modified = 0;  // last modification, seconds since the epoch
};
// Entries of a folder (not "." and "..") whose names match a pattern of '*' and '?' wildcards,
// ASCII letters compared case-insensitively; "*" and "*.*" match every name. Sorted by name.
std::vector<FoundFile> FindFiles(std::string_view folder, std::string_view pattern);
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace plat
