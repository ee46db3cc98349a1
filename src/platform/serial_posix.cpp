// Serial devices on Linux: COM n is the `comN` symlink of the dos-devices folder (as Wine maps them), else
// /dev/ttyS{n-1}. Raw 8N1; one reader thread per open device waits in poll() on the device and an eventfd.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <cstdlib>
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
  TermiosDevice(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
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
  int lastError_ = 0;
  std::thread reader_;
};

class TermiosFactory : public DeviceFactory {
 public:
  // A descriptor needs no completion events: failedAt stays Device.
  std::unique_ptr<SerialDevice> Open(int comNumber, std::string& path, int& err, OpenStep&) override {
    path = ComDevicePath(comNumber);
    if (comNumber <= 0) {
      err = ENOENT;
      return nullptr;
    }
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
    return std::make_unique<TermiosDevice>(fd, wake);
  }
};

}  // namespace

std::unique_ptr<DeviceFactory> MakeSystemDeviceFactory() { return std::make_unique<TermiosFactory>(); }

}  // namespace plat
