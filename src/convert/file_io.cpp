/*
 * Reads and writes files at explicit offsets and turns failures into cause numbers with a matching
 * Japanese text. BinaryFile holds a POSIX descriptor and tracks the size itself: taken at open,
 * raised by WriteAt and set by Truncate. MemoryReader serves the same reads from a buffer it does
 * not own. Reads and writes do not use the descriptor's file position, so none depends on where
 * the previous one ended.
 */
#include "convert/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace convert {

int FileErrorCause(int errnum) {
  switch (errnum) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: case ENAMETOOLONG: case EINVAL: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EROFS: return 5;
    case EBADF: return 6;
    case ESPIPE: return 9;
    case EIO: return 10;
    case EWOULDBLOCK: return 11;
    case ENOSPC: case EDQUOT: return 13;
    default: return 1;
  }
}

std::string FileErrorText(int cause, std::string_view path) {
  static constexpr const char* kTexts[] = {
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
  // A cause outside the table gets the text for an unknown error.
  std::string text = kTexts[cause >= 0 && cause <= 14 ? cause : 1];
  if (const size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, path);
  return text;
}

int MemoryReader::ReadAt(uint64_t offset, void* buf, size_t n, size_t& got) {
  // Testing the offset first keeps size_ - offset from wrapping. With 10 bytes, a read of 4 at
  // offset 8 gets 2.
  got = offset >= size_ ? 0 : size_t(std::min<uint64_t>(n, size_ - offset));
  if (got) std::memcpy(buf, data_ + offset, got);
  return 0;
}

BinaryFile::~BinaryFile() { Close(); }

int BinaryFile::Open(const std::string& path, int flags) {
  Close();
  path_ = path;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return FileErrorCause(errno);
  struct stat st{};
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;  // regular files only
  if (err != 0) {
    ::close(fd);
    return FileErrorCause(err);
  }
  fd_ = fd;
  size_ = uint64_t(st.st_size);
  return 0;
}

int BinaryFile::OpenReadWrite(const std::string& path) { return Open(path, O_RDWR); }
int BinaryFile::CreateTruncate(const std::string& path) { return Open(path, O_RDWR | O_CREAT | O_TRUNC); }

int BinaryFile::Close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  // Cleared even when close fails, so that the destructor or a later Close cannot close a
  // descriptor number that may have been reused.
  fd_ = -1;
  return rc == 0 ? 0 : FileErrorCause(errno);
}

int BinaryFile::ReadAt(uint64_t offset, void* buf, size_t n, size_t& got) {
  got = 0;
  if (fd_ < 0) return 6;
  auto* p = static_cast<uint8_t*>(buf);
  while (got < n) {
    const ssize_t r = ::pread(fd_, p + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return FileErrorCause(errno);
    // End of file is a success with got below n.
    if (r == 0) break;
    got += size_t(r);
  }
  return 0;
}

int BinaryFile::WriteAt(uint64_t offset, const void* buf, size_t n) {
  if (fd_ < 0) return 6;
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pwrite(fd_, p + done, n - done, off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as a full disk; retrying it could loop forever.
    if (r <= 0) return FileErrorCause(r < 0 ? errno : ENOSPC);
    done += size_t(r);
  }
  // Raised only after the whole write succeeded. With size 100, 20 bytes at 50 leave it at 100,
  // and 20 bytes at 90 make it 110.
  size_ = std::max(size_, offset + n);
  return 0;
}

int BinaryFile::Truncate(uint64_t size) {
  if (fd_ < 0) return 6;
  if (::ftruncate(fd_, off_t(size)) != 0) return FileErrorCause(errno);
  size_ = size;
  return 0;
}

}  // namespace convert
