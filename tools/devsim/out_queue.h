// Bytes waiting for a non-blocking descriptor (a pty master). A PC that stops reading must not stall
// the simulated line, so writes never block; what the kernel does not take waits here.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace devsim {

class OutQueue {
 public:
  static constexpr size_t kLimit = 1 << 20;

  // Returns false when the queue is over its limit and the bytes were dropped.
  bool Write(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    if (pending_.empty()) {
      while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n > 0) {
          p += n;
          len -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;
        }
      }
      if (len == 0) return true;
    }
    if (pending_.size() + len > kLimit) return false;
    pending_.append(p, len);
    return true;
  }

  void Flush(int fd) {
    while (!pending_.empty()) {
      const ssize_t n = ::write(fd, pending_.data(), pending_.size());
      if (n > 0) {
        pending_.erase(0, size_t(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }

  bool empty() const { return pending_.empty(); }
  void Clear() { pending_.clear(); }
  size_t size() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace devsim
