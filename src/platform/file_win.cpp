// The file layer on Windows: file handles, the system error codes as causes, share modes for the not-shared
// opening. Paths are UTF-8 and may use '/' or '\' (the system takes both).
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/wide_win.h"

namespace plat {

namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

void SetError(FileError* out, DWORD err, std::string_view path) {
  if (out) *out = MakeFileError(static_cast<int>(err), path);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Trailing separators are cut before the query, but the last three characters stay, so that
// "C:\data\" is asked as "C:\data" while the root "C:\" keeps the backslash it needs. Without
// that, "C:" would mean the current folder of the drive.
DWORD Attributes(std::string_view path) {
  std::string p(path);
  while (p.size() > 3 && IsSeparator(p.back())) p.pop_back();
  return ::GetFileAttributesW(win::Wide(p).c_str());
}

}  // namespace

// Maps C runtime codes, while MakeFileError and File::Fail go through FileCauseFromSystemError.
// EEXIST counts as a denied access, in line with how Open treats an existing name; a code not
// listed becomes kFileGeneric.
int FileCauseFromErrno(int err) {
  switch (err) {
    case 0: return kFileNone;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case EINVAL: return kFileBadPath;
    case EMFILE: case ENFILE: return kFileTooManyOpen;
    case EACCES: case EPERM: case EROFS: case EEXIST: case EISDIR: return kFileAccessDenied;
    case EBADF: return kFileInvalidHandle;
    case ESPIPE: return kFileBadSeek;
    case EIO: return kFileHardIo;
    case ENOSPC: return kFileDiskFull;
    default: return kFileGeneric;
  }
}

FileError MakeFileError(int err, std::string_view path) {
  FileError e;
  e.cause = FileCauseFromSystemError(static_cast<unsigned long>(err));
  e.osError = err;
  e.path = std::string(path);
  return e;
}

// Looks at osError because the cause says only "access denied" for an existing name.
// MoveFileNoReplace and CopyFileNoOverwrite put ERROR_FILE_EXISTS back there for this test;
// File::Open does not, so its refusals are not recognised here.
bool IsExistsError(const FileError& error) {
  return error.osError == ERROR_FILE_EXISTS || error.osError == ERROR_ALREADY_EXISTS;
}

std::string SystemErrorText(int osError) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // argument, hence the cast and the LocalFree below. IGNORE_INSERTS is needed because some
  // messages contain %1 and no arguments are passed.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(osError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // A code the system has no text for still gives something readable, such as "error 123456".
  std::string out = n ? win::Narrow(std::wstring_view(text, n)) : "error " + std::to_string(osError);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

// ---- File ----

bool File::Fail(int err) { return FailCause(FileCauseFromSystemError(static_cast<unsigned long>(err)), err); }

// Records the failure for LastError and returns false, so that bool methods can return the call
// itself; methods with a numeric result call it and then return -1. path_ outlives Close, so an
// error on a closed file still names the last path.
bool File::FailCause(int cause, int err) {
  error_.cause = cause;
  error_.osError = err;
  error_.path = path_;
  return false;
}

// An object can be reused: the old handle is closed and the old error cleared first. fd_ is set
// only after every check has passed, so a failed Open leaves the object closed.
bool File::Open(std::string_view path, unsigned mode) {
  Close();
  path_ = std::string(path);
  error_ = FileError{};
  if ((mode & kFileReadWrite) == 0) return FailCause(kFileGeneric, ERROR_INVALID_PARAMETER);
  DWORD access = 0;
  if (mode & kFileRead) access |= GENERIC_READ;
  // FILE_APPEND_DATA without the general write right makes the system put each write at the
  // current end of the file, wherever the position is. The append flag has no effect unless
  // kFileWrite is given too.
  if (mode & kFileWrite) access |= (mode & kFileAppend) ? FILE_APPEND_DATA : GENERIC_WRITE;
  // A share mode of 0 makes other openings fail until this handle is closed. The default also
  // shares deletion, so others may rename or delete the file while it is open here.
  const DWORD share = (mode & kFileNotShared) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD disposition = OPEN_EXISTING;
  // kFileCreateNew wins over kFileCreate. CREATE_NEW fails on an existing name, CREATE_ALWAYS
  // empties an existing file, OPEN_ALWAYS keeps its content, and with neither flag the file must
  // already exist.
  if (mode & kFileCreateNew) disposition = CREATE_NEW;
  else if (mode & kFileCreate) disposition = (mode & kFileNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE h = ::CreateFileW(win::Wide(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    // A folder is not a file; an existing name refused by CREATE_NEW is a denied access.
    if (err == ERROR_FILE_EXISTS) err = ERROR_ACCESS_DENIED;
    return Fail(static_cast<int>(err));
  }
  // Device names such as "NUL", and pipes, can be opened by CreateFileW too. They are turned away
  // here because seeking and lengths have no meaning for them.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return Fail(ERROR_ACCESS_DENIED);
  }
  fd_ = reinterpret_cast<intptr_t>(h);
  return true;
}

// Repeats ReadFile until the request is filled or the file ends, so a result smaller than size
// means the end was reached, and 0 means nothing was left. An error gives -1 even if earlier
// rounds had already put bytes into the buffer.
long File::Read(void* buffer, std::size_t size) {
  if (fd_ == -1) {
    Fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  std::size_t got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < size) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
    if (!::ReadFile(H(fd_), p + got, want, &n, nullptr)) {
      Fail(static_cast<int>(::GetLastError()));
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return static_cast<long>(got);
}

bool File::ReadExact(void* buffer, std::size_t size) {
  const long got = Read(buffer, size);
  if (got < 0) return false;
  // A short read is no system error, so osError is 0 and only the cause tells of it. The bytes
  // that were there are in the buffer and the position has moved past them.
  if (static_cast<std::size_t>(got) < size) return FailCause(kFileEndOfFile, 0);
  return true;
}

bool File::Write(const void* data, std::size_t size) {
  if (fd_ == -1) return Fail(ERROR_INVALID_HANDLE);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // rounds of 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(H(fd_), p, chunk, &n, nullptr)) return Fail(static_cast<int>(::GetLastError()));
    // A successful call that wrote nothing would make this loop run forever, so it is reported as
    // a write fault.
    if (n == 0) return Fail(ERROR_WRITE_FAULT);
    p += n;
    size -= n;
  }
  return true;
}

// Returns the new position counted from the start of the file, or -1. A target beyond the end is
// accepted and does not lengthen the file by itself; SetLength relies on this to grow a file.
std::int64_t File::Seek(std::int64_t offset, SeekFrom from) {
  if (fd_ == -1) {
    Fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  const DWORD method = from == SeekFrom::Begin ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance, pos;
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(H(fd_), distance, &pos, method)) {
    const DWORD err = ::GetLastError();
    // Both codes mean that the target lies before the start of the file, so they are given the
    // bad-seek cause directly instead of the general mapping.
    if (err == ERROR_NEGATIVE_SEEK || err == ERROR_INVALID_PARAMETER) FailCause(kFileBadSeek, static_cast<int>(err));
    else Fail(static_cast<int>(err));
    return -1;
  }
  return pos.QuadPart;
}

std::int64_t File::Position() { return Seek(0, SeekFrom::Current); }

std::int64_t File::Length() {
  if (fd_ == -1) {
    Fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(H(fd_), &size)) {
    Fail(static_cast<int>(::GetLastError()));
    return -1;
  }
  return size.QuadPart;
}

bool File::SetLength(std::int64_t length) {
  if (fd_ == -1) return Fail(ERROR_INVALID_HANDLE);
  const std::int64_t here = Position();
  if (here < 0 || Seek(length, SeekFrom::Begin) < 0) return false;
  if (!::SetEndOfFile(H(fd_))) return Fail(static_cast<int>(::GetLastError()));
  // SetEndOfFile cuts or extends at the current position, so the position was moved and is now put
  // back, but not beyond the new end: from 100, a cut to 40 leaves it at 40, and growth to 500
  // leaves it at 100.
  return Seek(std::min(here, length), SeekFrom::Begin) >= 0;
}

bool File::Flush() {
  if (fd_ == -1) return Fail(ERROR_INVALID_HANDLE);
  if (!::FlushFileBuffers(H(fd_)) && ::GetLastError() != ERROR_ACCESS_DENIED)  // read-only handles cannot
    return Fail(static_cast<int>(::GetLastError()));
  return true;
}

bool File::Close() {
  if (fd_ == -1) return true;
  // fd_ is cleared before the handle is closed, so a failed close is not tried again later on a
  // handle value that the system may have given to something else.
  HANDLE h = H(std::exchange(fd_, -1));
  if (!::CloseHandle(h)) return Fail(static_cast<int>(::GetLastError()));
  return true;
}

// ---- helpers ----

bool MoveFileNoReplace(std::string_view from, std::string_view to, FileError* error) {
  // Without MOVEFILE_REPLACE_EXISTING an existing destination is refused; across volumes the system copies
  // and deletes the source only after the copy is complete.
  if (::MoveFileExW(win::Wide(from).c_str(), win::Wide(to).c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return true;
  DWORD err = ::GetLastError();
  // An existing destination is reported with the access-denied cause and the destination's path,
  // then osError is set back to ERROR_FILE_EXISTS for IsExistsError. Other errors name the source.
  const bool exists = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
  if (exists) err = ERROR_ACCESS_DENIED;
  SetError(error, err, exists ? to : from);
  if (error && exists) error->osError = ERROR_FILE_EXISTS;
  return false;
}

bool CopyFileNoOverwrite(std::string_view from, std::string_view to, FileError* error) {
  const DWORD attributes = Attributes(from);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled out
  // first. A missing source passes this test and gets its real error from CopyFileW.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetError(error, ERROR_ACCESS_DENIED, from);
    return false;
  }
  if (::CopyFileW(win::Wide(from).c_str(), win::Wide(to).c_str(), TRUE)) return true;
  DWORD err = ::GetLastError();
  const bool exists = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
  SetError(error, exists ? ERROR_ACCESS_DENIED : err, exists ? to : from);
  if (error && exists) error->osError = ERROR_FILE_EXISTS;
  return false;
}

bool DeleteFile(std::string_view path, FileError* error) {
  if (::DeleteFileW(win::Wide(path).c_str())) return true;
  SetError(error, ::GetLastError(), path);
  return false;
}

// *content is assigned only after the last read, so it keeps its old value on failure. The loop
// does not ask for the length: 150000 bytes arrive as 65536, 65536 and 18928, and a read of 0 ends
// it.
bool ReadWholeFile(std::string_view path, std::string* content, FileError* error) {
  File f;
  if (!f.Open(path, kFileRead)) {
    if (error) *error = f.LastError();
    return false;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    const long n = f.Read(buf, sizeof buf);
    if (n < 0) {
      if (error) *error = f.LastError();
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  *content = std::move(data);
  return true;
}

// Writes a temporary file beside the target and renames it over the target, so readers find either
// the old content or the new. Being in the same folder keeps the rename on one volume.
bool WriteFileAtomic(std::string_view path, std::string_view content, FileError* error) {
  const std::string target(path);
  for (unsigned n = 0;; ++n) {
    const std::string temp = target + ".tmp" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(n);
    File f;
    if (!f.Open(temp, kFileWrite | kFileCreateNew)) {
      // Open reports a taken name as access denied, so FileExists tells this apart from a folder
      // that cannot be written. Only a taken name moves on to the next number, up to n = 100.
      if (f.LastError().osError == ERROR_ACCESS_DENIED && n < 100 && FileExists(temp)) continue;
      if (error) *error = f.LastError();
      return false;
    }
    // The order matters: the data is flushed to disk before the rename can make it visible, and
    // the handle is closed before the file is moved. The first failing step skips the rest.
    const bool ok = f.Write(content) && f.Flush() && f.Close();
    if (ok && ::MoveFileExW(win::Wide(temp).c_str(), win::Wide(target).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    // The error is saved before the cleanup, since Close and DeleteFileW can overwrite both the
    // object's error and the system's last error.
    const FileError failed = ok ? MakeFileError(static_cast<int>(::GetLastError()), path) : f.LastError();
    f.Close();
    ::DeleteFileW(win::Wide(temp).c_str());
    if (error) *error = failed;
    return false;
  }
}

bool FileExists(std::string_view path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(std::string_view path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectories(std::string_view path, FileError* error) {
  const std::string p(path);
  if (p.empty()) {
    SetError(error, ERROR_PATH_NOT_FOUND, path);
    return false;
  }
  // The drive ("C:") or the share ("\\server\share") is not made.
  std::size_t start = 1;
  if (p.size() >= 2 && p[1] == ':') start = 3;
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
    // For "\\srv\data\x" the first search finds the backslash after "srv" and the second the one
    // after "data", so creation starts behind the share name. A path that ends earlier leaves only
    // its full length to try.
    start = p.find_first_of("/\\", 2);
    start = start == std::string::npos ? p.size() : p.find_first_of("/\\", start + 1);
    if (start == std::string::npos) start = p.size();
  }
  // Each separator, and the end of the path, closes a prefix to be made: "C:\a\b" gives "C:\a",
  // then "C:\a\b".
  for (std::size_t pos = start; pos <= p.size(); ++pos) {
    if (pos != p.size() && !IsSeparator(p[pos])) continue;
    const std::string part = p.substr(0, pos);
    // A prefix ending in a separator comes from doubled or trailing separators and was already
    // handled without it.
    if (part.empty() || IsSeparator(part.back()) || DirectoryExists(part)) continue;
    // Another process may make the folder between the check and this call, so "already exists" is
    // no failure. If a plain file holds the name, the check after the loop catches it.
    if (!::CreateDirectoryW(win::Wide(part).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      SetError(error, ::GetLastError(), part);
      return false;
    }
  }
  if (DirectoryExists(p)) return true;
  SetError(error, ERROR_PATH_NOT_FOUND, path);
  return false;
}

// Unlike CreateDirectories, an existing folder is a failure here, one that IsExistsError
// recognises, so success means that this call made the folder.
bool CreateOneDirectory(std::string_view path, FileError* error) {
  if (::CreateDirectoryW(win::Wide(path).c_str(), nullptr)) return true;
  SetError(error, ::GetLastError(), path);
  return false;
}

bool SetCurrentDir(std::string_view path) { return ::SetCurrentDirectoryW(win::Wide(path).c_str()) != 0; }

// A folder that cannot be listed gives the same empty result as one without matches.
std::vector<FoundFile> FindFiles(std::string_view folder, std::string_view pattern) {
  std::vector<FoundFile> found;
  std::string dir(folder);
  if (dir.empty()) dir = ".";
  // The system's own matching differs (8.3 names, "*.txt" matching "a.txt1"): list all, match here.
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(win::Wide(dir + "\\*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return found;
  do {
    const std::string name = win::Narrow(data.cFileName);
    if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
    FoundFile f;
    f.name = name;
    f.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    f.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // File times count steps of 100 ns since 1601: dividing by 10000000 gives seconds, and
    // 11644473600 seconds lie between 1601 and 1970. So 116444736000000000 ticks become 0.
    f.modified = static_cast<std::time_t>(ticks / 10000000ULL - 11644473600ULL);
    found.push_back(std::move(f));
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  // The system's listing order depends on the file system; sorting makes it repeatable. The
  // comparison is by bytes, so "B" comes before "a".
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace plat
