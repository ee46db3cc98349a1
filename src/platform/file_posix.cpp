// The file layer on Linux: descriptors, errno causes, flock for the not-shared mode.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/codec.h"

namespace plat {
namespace {

// The system calls need a terminated string, which a string_view does not promise.
std::string ToString(std::string_view s) { return std::string(s); }

// Works on the text alone: "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the result can be
// opened or joined with a name.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A missing folder on the way to the file is a bad path (as Windows reports it), a missing file "not found".
int OpenFailureCause(int err, const std::string& path) {
  if (err == ENOENT && !DirectoryExists(ParentOf(path))) return kFileBadPath;
  return FileCauseFromErrno(err);
}

// After a failed fstat or on a folder, device or pipe: only regular files are copied (as Windows refuses
// to copy a folder).
int NotRegularFileError(const struct stat& st) { return st.st_mode == 0 ? EIO : EACCES; }

// A null out means the caller wants no details.
void SetError(FileError* out, int err, std::string_view path) {
  if (out) *out = MakeFileError(err, path);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. On failure
// errno holds the reason and part of the data may already be written.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of nothing sets no errno and would loop forever, so it is reported as a full disk
    // (cause 13).
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Creates a new file "<base>.<pid>.<n>~" with mode 0666 less the umask (mkstemp would give 0600).
int CreateTempFile(const std::string& base, std::string* name) {
  // Shared by all threads, so two calls in one process try different names even for the same base.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "~";
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; other failures return at once with errno set
    // for the caller.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // Reached after 100 taken names, with errno still EEXIST from the last open.
  return -1;
}

// Copies the content of src (open for reading) into dst; errno tells the failure.
bool CopyContent(int src, int dst) {
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(src, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    if (!WriteAll(dst, buf, static_cast<std::size_t>(r))) return false;
  }
}

// Syncing the folder makes a new or renamed entry in it durable. Failures are ignored: the file is
// already in place by then.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Cross-file-system move: temp copy beside the destination, synced, linked without replacing, source removed.
bool MoveAcrossDevices(const std::string& from, const std::string& to, FileError* error) {
  const int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) {
    SetError(error, errno, from);
    return false;
  }
  // Zeroed so that a failed fstat leaves st_mode at 0, which NotRegularFileError turns into EIO.
  struct stat st {};
  if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = NotRegularFileError(st);
    ::close(src);
    SetError(error, err, from);
    return false;
  }
  std::string temp;
  // The temporary file must be in the destination's folder, since a hard link cannot cross file
  // systems.
  const int dst = CreateTempFile(ParentOf(to) + "/.orva-move", &temp);
  if (dst < 0) {
    const int err = errno;
    ::close(src);
    SetError(error, err, to);
    return false;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  // The times are set after the content because writing would change them again, and fsync comes
  // last so that it covers data, mode and times.
  bool ok = CopyContent(src, dst) && ::fchmod(dst, st.st_mode & 07777) == 0 && ::futimens(dst, times) == 0 &&
            ::fsync(dst) == 0;
  // Saved before the closes below can overwrite errno; it has a meaning only when ok is false.
  int err = errno;
  ::close(src);
  // close can be the first call to report a failed write, so it counts as a failure of the copy.
  if (::close(dst) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // link fails with EEXIST when the name is taken, even if it appeared during the copy. Once it
  // succeeds the data has two names, and removing the temporary one leaves the destination whole.
  if (ok && ::link(temp.c_str(), to.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  ::unlink(temp.c_str());
  if (!ok) {
    SetError(error, err, to);
    return false;
  }
  if (::unlink(from.c_str()) != 0) {
    // Keep "moved or not moved": take the copy back rather than leave the file in two places.
    err = errno;
    ::unlink(to.c_str());
    SetError(error, err, from);
    return false;
  }
  SyncFolder(ParentOf(to));
  return true;
}

}  // namespace

// Several errno values share a cause, so the cause alone does not tell them apart: EEXIST and
// EACCES both give 5. Callers that need the difference read osError.
int FileCauseFromErrno(int err) {
  switch (err) {
    case 0: return kFileNone;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case EINVAL: case ELOOP: case EXDEV: return kFileBadPath;
    case EMFILE: case ENFILE: return kFileTooManyOpen;
    case EACCES: case EPERM: case EROFS: case EEXIST: case EISDIR: return kFileAccessDenied;
    case EBADF: return kFileInvalidHandle;
    case ESPIPE: return kFileBadSeek;
    case EIO: return kFileHardIo;
    // What flock reports in Open when another opener holds the lock.
    case EWOULDBLOCK: return kFileSharingViolation;
    case ENOSPC: case EDQUOT: return kFileDiskFull;
    default: return kFileGeneric;
  }
}

FileError MakeFileError(int err, std::string_view path) {
  FileError e;
  e.cause = FileCauseFromErrno(err);
  e.osError = err;
  e.path = ToString(path);
  return e;
}

// Compares osError, because cause 5 also stands for refused permissions.
bool IsExistsError(const FileError& error) { return error.osError == EEXIST; }

std::string SystemErrorText(int osError) { return std::strerror(osError); }

// ---- File ----

bool File::Fail(int err) { return FailCause(FileCauseFromErrno(err), err); }

// Returns false in every case, so that bool methods can record the error and leave in one
// statement.
bool File::FailCause(int cause, int err) {
  error_.cause = cause;
  error_.osError = err;
  error_.path = path_;
  return false;
}

// The object is closed first and fd_ is set only at the end, so a failed Open leaves it closed,
// with the reason in LastError. An error from closing the previous file is dropped when error_ is
// reset.
bool File::Open(std::string_view path, unsigned mode) {
  Close();
  path_ = ToString(path);
  error_ = {};
  int flags = O_CLOEXEC;
  switch (mode & kFileReadWrite) {
    case kFileRead: flags |= O_RDONLY; break;
    case kFileWrite: flags |= O_WRONLY; break;
    case kFileReadWrite: flags |= O_RDWR; break;
    default: return FailCause(kFileGeneric, EINVAL);
  }
  if (mode & (kFileCreate | kFileCreateNew)) flags |= O_CREAT;
  if (mode & kFileCreateNew) flags |= O_EXCL;
  if (mode & kFileAppend) flags |= O_APPEND;
  // Truncation waits until the lock is held, so a refused opener never empties another one's file.
  const bool truncate = (mode & kFileCreate) && !(mode & kFileNoTruncate) && (mode & kFileWrite);

  // The umask still applies to either mode, and the mode matters only when this call creates the
  // file.
  const int fd = ::open(path_.c_str(), flags, (mode & kFilePrivate) ? 0600 : 0666);
  if (fd < 0) {
    const int err = errno;
    error_ = MakeFileError(err, path_);
    // Replaces the plain errno cause: for "x/y", ENOENT becomes 3 when folder x is missing and
    // stays 2 when only y is.
    error_.cause = OpenFailureCause(err, path_);
    return false;
  }
  // Linux lets a folder be opened for reading, so it has to be refused here. The later mode check
  // uses the same st.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(EISDIR);
  }
  // LOCK_NB makes a held lock fail at once instead of waiting. Openers without kFileNotShared
  // never ask for the lock and are not held back by it.
  if ((mode & kFileNotShared) && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(err);
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(err);
  }
  // A file left from before keeps its mode through O_CREAT: a private one is made so.
  if ((mode & kFilePrivate) && (mode & kFileWrite) && (st.st_mode & 0077) && st.st_uid == ::geteuid())
    ::fchmod(fd, 0600);
  fd_ = fd;
  return true;
}

// Keeps reading until size bytes are there or the end is reached, so a short count means the end:
// 100 bytes asked from a source that gives 60 and then 40 return 100. After a failure the result
// is -1, though earlier bytes have already moved the position.
long File::Read(void* buffer, std::size_t size) {
  if (fd_ < 0) {
    Fail(EBADF);
    return -1;
  }
  std::size_t got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < size) {
    const ssize_t r = ::read(fd_, p + got, size - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

bool File::ReadExact(void* buffer, std::size_t size) {
  const long got = Read(buffer, size);
  if (got < 0) return false;
  // Cause 14 has no system error behind it, hence osError 0. The bytes that were there are in the
  // buffer and the position has moved past them.
  if (static_cast<std::size_t>(got) < size) return FailCause(kFileEndOfFile, 0);
  return true;
}

bool File::Write(const void* data, std::size_t size) {
  if (fd_ < 0) return Fail(EBADF);
  if (!WriteAll(fd_, static_cast<const char*>(data), size)) return Fail(errno);
  return true;
}

std::int64_t File::Seek(std::int64_t offset, SeekFrom from) {
  if (fd_ < 0) {
    Fail(EBADF);
    return -1;
  }
  const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos < 0) {
    // A negative target is a seek failure, not a bad path.
    if (errno == EINVAL) FailCause(kFileBadSeek, EINVAL);
    else Fail(errno);
    return -1;
  }
  return pos;
}

std::int64_t File::Position() { return Seek(0, SeekFrom::Current); }

// Asks for the file's status instead of seeking to the end, so the position stays where it is.
std::int64_t File::Length() {
  struct stat st {};
  if (fd_ < 0) {
    Fail(EBADF);
    return -1;
  }
  if (::fstat(fd_, &st) != 0) {
    Fail(errno);
    return -1;
  }
  return st.st_size;
}

// A greater length fills the gap with zero bytes; the position does not move in either case.
bool File::SetLength(std::int64_t length) {
  if (fd_ < 0) return Fail(EBADF);
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return Fail(errno);
  return true;
}

bool File::Flush() {
  if (fd_ < 0) return Fail(EBADF);
  if (::fsync(fd_) != 0 && errno != EINVAL) return Fail(errno);  // EINVAL: a device that cannot sync
  return true;
}

bool File::Close() {
  if (fd_ < 0) return true;
  // fd_ is cleared before the close, so a failed one is not repeated: Linux has freed the number
  // by then, and another thread may already have it for a new file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
  return true;
}

// ---- helpers ----

bool MoveFileNoReplace(std::string_view from, std::string_view to, FileError* error) {
  const std::string src = ToString(from), dst = ToString(to);
  // The kernel checks for the destination and renames in one step, so no file created in between
  // can be replaced.
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    // File system without RENAME_NOREPLACE: a hard link refuses an existing name just as well.
    if (::link(src.c_str(), dst.c_str()) == 0) {
      // The file has both names for a moment. If the old one cannot be removed, the new one is
      // taken back and the move fails as a whole.
      if (::unlink(src.c_str()) == 0) return true;
      err = errno;
      ::unlink(dst.c_str());
      SetError(error, err, from);
      return false;
    }
    err = errno;
  }
  if (err == EXDEV) return MoveAcrossDevices(src, dst, error);
  // The error names the path at fault: the destination when it exists already, otherwise the
  // source.
  SetError(error, err, err == EEXIST ? to : from);
  return false;
}

bool CopyFileNoOverwrite(std::string_view from, std::string_view to, FileError* error) {
  const std::string src = ToString(from), dst = ToString(to);
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetError(error, errno, from);
    return false;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = NotRegularFileError(st);
    ::close(in);
    SetError(error, err, from);
    return false;
  }
  // O_EXCL refuses an existing destination, and this failure returns without the unlink below,
  // which would delete a file that this call did not make.
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    SetError(error, err, to);
    return false;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  // Times go on after the content, as writing would change them.
  bool ok = CopyContent(in, out) && ::futimens(out, times) == 0;
  int err = errno;
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(dst.c_str());
    SetError(error, err, to);
  }
  return ok;
}

// Removes a link itself, not its target; a folder is refused.
bool DeleteFile(std::string_view path, FileError* error) {
  const std::string p = ToString(path);
  if (::unlink(p.c_str()) == 0) return true;
  SetError(error, errno, path);
  return false;
}

// The content is cleared before opening, so a failed open leaves it empty; a failed read leaves
// the part read so far.
bool ReadWholeFile(std::string_view path, std::string* content, FileError* error) {
  File f;
  content->clear();
  if (!f.Open(path, kFileRead)) {
    if (error) *error = f.LastError();
    return false;
  }
  char buf[65536];
  for (;;) {
    const long n = f.Read(buf, sizeof buf);
    if (n < 0) {
      if (error) *error = f.LastError();
      return false;
    }
    if (n == 0) return true;
    content->append(buf, static_cast<std::size_t>(n));
  }
}

bool WriteFileAtomic(std::string_view path, std::string_view content, FileError* error) {
  std::string target = ToString(path);
  struct stat st {};
  // A rename over a link would replace the link, so the target's real path is used from here on.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  // Asks again because st may hold the link's own data; the mode copied below must be the
  // target's.
  const bool exists = ::stat(target.c_str(), &st) == 0;
  std::string temp;
  // The name is built from the target's, which puts the temporary file in the same folder and so
  // lets rename work within one file system.
  const int fd = CreateTempFile(target, &temp);
  if (fd < 0) {
    SetError(error, errno, path);
    return false;
  }
  bool ok = WriteAll(fd, content.data(), content.size()) && (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) &&
            ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // Readers see either the whole old content or the whole new one, and up to this step a failure
  // leaves the old file untouched.
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    SetError(error, err, path);
    return false;
  }
  SyncFolder(ParentOf(target));  // the rename itself survives a crash too
  return true;
}

bool FileExists(std::string_view path) {
  struct stat st {};
  return ::stat(ToString(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
  struct stat st {};
  return ::stat(ToString(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(std::string_view path, FileError* error) {
  const std::string p = ToString(path);
  if (p.empty()) {
    SetError(error, ENOENT, path);
    return false;
  }
  // Makes each leading part in turn: "/a/b" gives "/a" at pos 2 and "/a/b" at pos 4. Starting at 1
  // skips the empty part before a leading '/'.
  for (std::size_t pos = 1; pos <= p.size(); ++pos) {
    if (pos != p.size() && p[pos] != '/') continue;
    const std::string part = p.substr(0, pos);
    // EEXIST passes even if the name is a file; a later mkdir or the final check then fails.
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      SetError(error, errno, part);
      return false;
    }
  }
  if (DirectoryExists(p)) return true;
  SetError(error, ENOTDIR, path);
  return false;
}

bool CreateOneDirectory(std::string_view path, FileError* error) {
  // Unlike CreateDirectories, an existing folder is a failure here (EEXIST, cause 5).
  if (::mkdir(ToString(path).c_str(), 0777) == 0) return true;
  SetError(error, errno, path);
  return false;
}

bool SetCurrentDir(std::string_view path) { return ::chdir(ToString(path).c_str()) == 0; }

std::vector<FoundFile> FindFiles(std::string_view folder, std::string_view pattern) {
  std::vector<FoundFile> found;
  const std::string dir = ToString(folder);
  // An empty folder name means the current one. A folder that cannot be opened gives an empty
  // list, just like one without matches.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return found;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
    struct stat st {};
    // Flag 0 follows links, so a link to a folder is listed as a folder, with the target's size
    // and time.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;  // vanished or a broken link
    FoundFile f;
    f.name = std::string(name);
    f.isDirectory = S_ISDIR(st.st_mode);
    f.size = st.st_size;
    f.modified = st.st_mtime;
    found.push_back(std::move(f));
  }
  ::closedir(d);
  // readdir has no fixed order. Names compare by bytes, so "B" comes before "a".
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace plat
