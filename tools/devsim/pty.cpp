/*
 * Creates a pseudo-terminal pair, sets its slave end to raw mode and publishes the slave's path
 * through a symlink. Setup first tears down whatever an earlier one left, and a step that fails
 * after the master exists does the same, so a failure leaves no descriptors open. An inotify watch
 * queues opens and closes by others, and the periodic check turns them into a count of current
 * users.
 */
#include "pty.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace devsim {

bool Pty::Open(const std::string& linkPath, std::string& error) {
  Close();
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) {
    error = std::string("posix_openpt: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    error = std::string("pty setup: ") + std::strerror(errno);
    Close();
    return false;
  }
  slavePath_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave_ < 0) {
    error = "open " + slavePath_ + ": " + std::strerror(errno);
    Close();
    return false;
  }
  // Watched after our own open, so only the others' opens count.
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE) < 0) {
    ::close(watch_);
    watch_ = -1;
  }
  opens_ = 0;
  termios t{};
  if (tcgetattr(slave_, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(slave_, TCSANOW, &t);
  }
  if (!linkPath.empty()) {
    struct stat st{};
    if (lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      error = linkPath + " exists and is not a symlink; not replacing it";
      Close();
      return false;
    }
    // Create beside it and rename over, so a reader never sees the link missing.
    const std::string tmp = linkPath + ".devsim-tmp";
    ::unlink(tmp.c_str());
    if (::symlink(slavePath_.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), linkPath.c_str()) != 0) {
      error = "symlink " + linkPath + ": " + std::strerror(errno);
      ::unlink(tmp.c_str());
      Close();
      return false;
    }
    // Stored only once the rename has succeeded, so Close() after an earlier failure leaves an
    // existing link alone.
    linkPath_ = linkPath;
  }
  return true;
}

void Pty::Close() {
  if (!linkPath_.empty()) {
    // Only remove the link if it is still ours; another instance may have taken the name over.
    char target[256];
    // readlink adds no terminator; one byte is kept free for it.
    const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = 0;
      if (slavePath_ == target) ::unlink(linkPath_.c_str());
    }
    linkPath_.clear();
  }
  if (watch_ >= 0) ::close(watch_);
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = watch_ = -1;
}

void Pty::CheckClosed() {
  if (watch_ < 0) return;
  alignas(inotify_event) char buf[1024];
  bool closed = false;
  for (ssize_t n; (n = ::read(watch_, buf, sizeof buf)) > 0;) {
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_OPEN) ++opens_;
      // Two opens and one close leave 1; the second close reaches 0. The check for a positive
      // count keeps an unmatched close from driving it negative.
      if ((ev->mask & IN_CLOSE) && opens_ > 0 && --opens_ == 0) closed = true;
    }
  }
  // A new program may have opened the terminal later in the same batch of events; its exclusive
  // mode must then stay.
  if (closed && opens_ == 0) ::ioctl(slave_, TIOCNXCL);
}

}  // namespace devsim
