#include "convert/delivery.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace convert {
namespace {

// Puts `from` at `to` on the same file system, never replacing `to`.
int PlaceNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::string FolderOf(const std::string& path) {
  const size_t sep = path.rfind('/');
  return sep == std::string::npos ? std::string(".") : path.substr(0, sep + 1);
}

// Copies `from` to a new temporary file in `folder` and syncs it; returns 0 or errno, the name in tmp.
int CopyToTemporary(const std::string& from, const std::string& folder, std::string& tmp) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  tmp = folder + ".orva-move-XXXXXX";
  const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    tmp.clear();
    return err;
  }
  int err = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    for (ssize_t done = 0; done < n && err == 0;) {
      const ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) err = w < 0 ? errno : ENOSPC;
      else done += w;
    }
    if (err) break;
  }
  if (err == 0 && ::fchmod(out, 0644) != 0) err = errno;
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  if (err != 0) {
    ::unlink(tmp.c_str());
    tmp.clear();
  }
  return err;
}

template <typename Place>
MoveResult PlaceAtFreeName(const std::string& to, int names, Place place) {
  MoveResult r{0, to};
  for (int n = 0; n < names; ++n) {
    r.path = n == 0 ? to : DerivedName(to, n);
    r.err = place(r.path);
    if (r.err != EEXIST) break;
  }
  return r;
}

MoveResult Move(const std::string& from, const std::string& to, int names) {
  MoveResult r = PlaceAtFreeName(to, names, [&](const std::string& p) { return PlaceNoReplace(from, p); });
  if (r.err != EXDEV) return r;
  std::string tmp;
  if (const int err = CopyToTemporary(from, FolderOf(to), tmp); err != 0) return {err, to};
  r = PlaceAtFreeName(to, names, [&](const std::string& p) { return PlaceNoReplace(tmp, p); });
  ::unlink(r.err == 0 ? from.c_str() : tmp.c_str());
  return r;
}

}  // namespace

std::string DerivedName(const std::string& path, int n) {
  const size_t sep = path.rfind('/');
  const size_t dot = path.rfind('.');
  const size_t cut = dot != std::string::npos && (sep == std::string::npos || dot > sep + 1) ? dot : path.size();
  return path.substr(0, cut) + "_" + std::to_string(n) + path.substr(cut);
}

int MoveNoReplace(const std::string& from, const std::string& to) { return Move(from, to, 1).err; }

MoveResult MoveToFreeName(const std::string& from, const std::string& to) { return Move(from, to, 1000); }

}  // namespace convert
