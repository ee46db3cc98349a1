// Serial devices on Linux: COM n is the `comN` symlink of the dos-devices folder (as Wine maps them), else
// /dev/ttyS{n-1}. Raw 8N1; one reader thread per open device waits in poll() on the device and an eventfd.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/serial.h"
#include "platform/device_view.h"

namespace plat {

std::string DosDevicesDir() {
  if (const char* d = std::getenv("ORVA_DOSDEVICES"); d != nullptr && *d != '\0') return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0') {
    return std::string(x) + "/orvane/dosdevices";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/orvane/dosdevices";
}

std::string ComDevicePath(int comNumber) {
  std::string link = DosDevicesDir() + "/com" + std::to_string(comNumber);
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) return link;
  // The COM database of the device view: USB devices keep their numbers across re-plugs.
  if (std::string node = DeviceNodeForCom(comNumber); !node.empty()) return node;
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

namespace {

std::string LockDir() {
  if (const char* d = std::getenv("ORVA_LOCK_DIR"); d != nullptr && *d != '\0') return d;
  return "/var/lock";
}

// "LCK..ttyACM0", "LCK..pts_3": the node's path below /dev, each "/" made "_".
std::string LockName(const std::string& node) {
  std::string rest = node.rfind("/dev/", 0) == 0 ? node.substr(5) : node;
  rest.erase(0, rest.find_first_not_of('/'));
  std::replace(rest.begin(), rest.end(), '/', '_');
  return "LCK.." + rest;
}

// The pid of a lock file: ten ASCII characters and a newline, or (older programs) a binary int.
int LockPid(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  char buf[32] = {};
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n == static_cast<ssize_t>(sizeof(int))) {
    int pid = 0;
    std::memcpy(&pid, buf, sizeof pid);
    return pid;
  }
  if (n <= 0) return 0;
  return std::atoi(buf);
}

bool ProcessLives(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The UUCP lock of one device node in the system's lock folder, as the other fax and terminal programs keep
// it: honoured when another process holds it, written while the port is open, removed at close.
class UucpLock {
 public:
  UucpLock() = default;
  UucpLock(UucpLock&& o) noexcept : file_(std::move(o.file_)) { o.file_.clear(); }
  UucpLock& operator=(UucpLock&& o) noexcept {
    Release();
    file_ = std::move(o.file_);
    o.file_.clear();
    return *this;
  }
  ~UucpLock() { Release(); }

  // False (err EBUSY, the holder in detail) when a live process holds the node.
  bool Take(const std::string& node, int& err, OpenDetail& detail) {
    const std::string dir = LockDir();
    const std::string file = dir + "/" + LockName(node);
    for (int attempt = 0; attempt < 3; ++attempt) {
      char text[16];
      std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
      // Written whole under a private name first, so that no reader ever sees a half-written pid.
      const std::string temp = dir + "/LTMP." + std::to_string(::getpid());
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd >= 0) {
        const bool written = ::write(fd, text, 11) == 11;
        ::fchmod(fd, 0644);
        ::close(fd);
        const bool linked = written && ::link(temp.c_str(), file.c_str()) == 0;
        const int linkErr = errno;
        ::unlink(temp.c_str());
        if (linked) {
          file_ = file;
          return true;
        }
        if (!written || linkErr != EEXIST) return Held(file, err, detail) ? false : Unwritable(dir, linkErr, detail);
      } else {
        // Not ours to write; a lock someone else left there still counts.
        const int why = errno;
        return Held(file, err, detail) ? false : Unwritable(dir, why, detail);
      }
      const int pid = LockPid(file);
      if (pid == static_cast<int>(::getpid())) {
        file_ = file;  // ours already (a port reopened before its lock went)
        return true;
      }
      if (ProcessLives(pid)) return !Held(file, err, detail);
      if (::unlink(file.c_str()) == 0) {
        detail.notes.push_back("stale lock " + file + " of process " + std::to_string(pid) + " removed");
      } else {
        return Unwritable(dir, errno, detail);
      }
    }
    return true;
  }

  void Release() {
    if (file_.empty()) return;
    if (LockPid(file_) == static_cast<int>(::getpid())) ::unlink(file_.c_str());
    file_.clear();
  }

 private:
  // A live holder of file: err EBUSY and the holder in detail.
  static bool Held(const std::string& file, int& err, OpenDetail& detail) {
    const int pid = LockPid(file);
    if (!ProcessLives(pid) || pid == static_cast<int>(::getpid())) return false;
    err = EBUSY;
    detail.holderPid = pid;
    detail.lockFile = file;
    return true;
  }
  // The port is opened without a lock file; said once in the program's life.
  static bool Unwritable(const std::string& dir, int why, OpenDetail& detail) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      detail.notes.push_back("lock folder " + dir + " not writable (" + std::strerror(why) +
                             "): ports are opened without UUCP lock files");
    return true;
  }

  std::string file_;
};

// Where path leads, its links followed; a link whose end cannot be reached is followed by its text.
std::string Resolve(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) != nullptr) return real;
  std::string at = path;
  for (int hops = 0; hops < 8; ++hops) {
    const ssize_t n = ::readlink(at.c_str(), real, sizeof real - 1);
    if (n <= 0) break;
    const std::string target(real, static_cast<size_t>(n));
    at = target[0] == '/' ? target : at.substr(0, at.rfind('/') + 1) + target;
  }
  return at;
}

// A node that the device view knows under another COM number than the one asked for: another device took the
// name. Empty when it is the right one, or one the view does not know (pseudo-terminals).
std::string OtherDevice(int comNumber, const std::string& node) {
  if (!DeviceViewEnabled()) return {};
  for (const SerialPortInfo& p : ListSerialPorts()) {
    if (Resolve(p.devNode) != node || p.comNumber == comNumber) continue;
    return "COM" + std::to_string(comNumber) + " leads to " + node + ", which is COM" + std::to_string(p.comNumber) +
           " (" + p.identity + "): another device, not opened";
  }
  return {};
}

bool SpeedFor(uint32_t baud, speed_t& out) {
  switch (baud) {
    case 300: out = B300; return true;
    case 600: out = B600; return true;
    case 1200: out = B1200; return true;
    case 2400: out = B2400; return true;
    case 4800: out = B4800; return true;
    case 9600: out = B9600; return true;
    case 19200: out = B19200; return true;
    case 38400: out = B38400; return true;
    case 57600: out = B57600; return true;
    case 115200: out = B115200; return true;
    case 230400: out = B230400; return true;
    case 460800: out = B460800; return true;
    case 921600: out = B921600; return true;
    default: return false;
  }
}

class TermiosDevice : public SerialDevice {
 public:
  TermiosDevice(int fd, int wakeFd, UucpLock lock) : fd_(fd), wakeFd_(wakeFd), lock_(std::move(lock)) {}
  ~TermiosDevice() override { Close(); }

  bool ApplySettings(uint32_t baudRate, int& err) override {
    termios t {};
    if (::tcgetattr(fd_, &t) != 0) {
      err = errno;
      return false;
    }
    speed_t speed;
    if (!SpeedFor(baudRate, speed)) {
      err = EINVAL;
      return false;
    }
    // Raw 8N1, no software flow control; RTS/CTS flow is left as the driver has it.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // VMIN 1: an empty non-blocking read says EAGAIN, so a read of 0 means the device has gone.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 || ::tcsetattr(fd_, TCSANOW, &t) != 0) {
      err = errno;
      return false;
    }
    // DTR and RTS on; a pseudo-terminal has no modem lines, which is fine.
    int bits = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd_, TIOCMBIS, &bits);
    return true;
  }

  void StartReader(std::function<void(const uint8_t*, size_t)> onBytes, std::function<void(int)> onFail,
                   std::function<void()> onNoWaitEvent) override {
    if (reader_.joinable()) return;
    try {
      reader_ = std::thread([this, onBytes, onFail, onNoWaitEvent] {
        // poll() needs no event of the reader's own; the tests' injected failure takes the Windows path.
        if (TakeReaderWaitEventFailure()) {
          onNoWaitEvent();
          return;
        }
        Read(onBytes, onFail);
      });
    } catch (const std::system_error& e) {
      // No reader: the port stays open without one until it is closed, as after a failed wait.
      onFail(e.code().value());
    }
  }

  bool Write(const void* data, size_t length) override {
    if (fd_ < 0) return Failed(EBADF);
    const auto* p = static_cast<const uint8_t*>(data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (length > 0) {
      ssize_t n = ::write(fd_, p, length);
      if (n > 0) {
        p += n;
        length -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Failed(errno);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Failed(ETIMEDOUT);
      pollfd pfd{fd_, POLLOUT, 0};
      const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (r <= 0) return Failed(r < 0 ? errno : ETIMEDOUT);
      if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) return Failed(EIO);
    }
    return true;
  }

  int LastError() const override { return lastError_; }

  void Purge() override {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
  }

  void Close() override {
    if (wakeFd_ >= 0) {
      uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) {
      ::tcflush(fd_, TCIOFLUSH);
      ::ioctl(fd_, TIOCNXCL);
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
      fd_ = -1;
    }
    if (wakeFd_ >= 0) {
      ::close(wakeFd_);
      wakeFd_ = -1;
    }
    lock_.Release();
  }

 private:
  void Read(const std::function<void(const uint8_t*, size_t)>& onBytes, const std::function<void(int)>& onFail) {
    uint8_t buf[256];
    for (;;) {
      pollfd pfds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      int r = ::poll(pfds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        onFail(errno);
        return;
      }
      if (pfds[1].revents != 0) return;  // Close
      bool delivered = false;
      if (pfds[0].revents & POLLIN) {
        // Only what is already waiting, at most 256 bytes a time.
        for (;;) {
          int waiting = 0;
          if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0) break;
          size_t want = waiting < static_cast<int>(sizeof buf) ? static_cast<size_t>(waiting) : sizeof buf;
          ssize_t n = ::read(fd_, buf, want);
          if (n > 0) {
            onBytes(buf, static_cast<size_t>(n));
            delivered = true;
            continue;
          }
          if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
          onFail(n < 0 ? errno : EIO);
          return;
        }
      }
      if (pfds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        onFail(EIO);
        return;
      }
      if ((pfds[0].revents & POLLIN) != 0 && !delivered) {
        // Readable but nothing was waiting: a read tells whether the device has gone.
        ssize_t n = ::read(fd_, buf, 1);
        if (n > 0) {
          onBytes(buf, 1);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          onFail(n < 0 ? errno : EIO);
          return;
        }
      }
    }
  }

  bool Failed(int err) {
    lastError_ = err;
    return false;
  }

  int fd_;
  int wakeFd_;
  UucpLock lock_;
  int lastError_ = 0;
  std::thread reader_;
};

class TermiosFactory : public DeviceFactory {
 public:
  // A descriptor needs no completion events: failedAt stays Device.
  std::unique_ptr<SerialDevice> Open(int comNumber, std::string& path, int& err, OpenStep&) override {
    OpenDetail& detail = LastOpenDetail();
    detail = {};
    path = ComDevicePath(comNumber);
    if (comNumber <= 0) {
      err = ENOENT;
      return nullptr;
    }
    detail.node = Resolve(path);
    if (std::string other = OtherDevice(comNumber, detail.node); !other.empty()) {
      err = ENODEV;
      detail.notes.push_back(std::move(other));
      return nullptr;
    }
    // Only an existing node is locked: a missing device is reported as such.
    UucpLock lock;
    struct stat nodeStat {};
    if (::stat(detail.node.c_str(), &nodeStat) == 0 && !lock.Take(detail.node, err, detail)) return nullptr;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      err = errno;
      return nullptr;
    }
    if (!::isatty(fd)) {
      err = ENOTTY;
      ::close(fd);
      return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
      err = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      return nullptr;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      err = errno;
      ::ioctl(fd, TIOCNXCL);
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<TermiosDevice>(fd, wake, std::move(lock));
  }
};

std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

bool InGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
  const int m = n > 0 ? ::getgroups(n, groups.data()) : 0;
  return std::find(groups.begin(), groups.begin() + std::max(m, 0), gid) != groups.begin() + std::max(m, 0);
}

std::string ProcessName(int pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r");
  if (f == nullptr) return {};
  char buf[64] = {};
  const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  std::string name = got ? buf : "";
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

}  // namespace

bool OpenRefused(int err) { return err == EACCES || err == EPERM || err == EBUSY || err == ENODEV; }

std::string OpenFailureAdvice(int err, const OpenDetail& detail) {
  const std::string& node = detail.node;
  if (err == EACCES || err == EPERM) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) return node + ": permission denied";
    const std::string user = UserName(::geteuid());
    const std::string grp = GroupName(st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    if (!InGroup(st.st_gid))
      return node + ": permission denied: it belongs to group " + grp + " (mode " + mode + "), and user " + user +
             " is not in it; add the user to it (sudo usermod -aG " + grp + " " + user + ") and log in again";
    return node + ": permission denied: user " + user + " is in its group " + grp + ", but the mode " + mode +
           " does not let the group read and write it; check the system's device rules for it";
  }
  if (err == EBUSY) {
    if (detail.holderPid > 0) {
      const std::string name = ProcessName(detail.holderPid);
      return node + ": in use: process " + std::to_string(detail.holderPid) + (name.empty() ? "" : " (" + name + ")") +
             " holds its lock " + detail.lockFile + "; end that program or let it use another device";
    }
    return node + ": in use: another program has it open for itself; end that program or let it use another device";
  }
  return {};
}

std::unique_ptr<DeviceFactory> MakeSystemDeviceFactory() { return std::make_unique<TermiosFactory>(); }

}  // namespace plat
