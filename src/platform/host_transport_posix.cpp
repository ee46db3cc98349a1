#include "platform/host_transport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/folders.h"

namespace plat {

namespace {

constexpr HWND kPublishedBit = 0x80000000u;
// A series once begun is queued whole; this is the bound even for one that never ends.
constexpr std::size_t kSeriesBound = HostTransport::kQueueBound + 4096;
// Descriptors a datagram may bring that are taken (and closed); more mark the datagram cut short.
constexpr std::size_t kDescriptorRoom = 8;
// Waiting messages at exit get this long to leave.
constexpr int kExitFlushMs = 1000;
// A queue that waited at least this long says so when it is sent.
constexpr int64_t kReportWaitMs = 1000;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Gone(int err) { return err == ECONNREFUSED || err == ECONNRESET || err == ENOENT || err == ENOTCONN || err == EPIPE; }

bool MakeAddress(const std::string& path, sockaddr_un* addr, socklen_t* len) {
  // A path that would fill sun_path is refused to leave room for the closing zero: with a 108-byte
  // field the longest path is 107 bytes. The length passed on counts that zero, which the memset
  // supplies.
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

std::string HandleName(HWND h) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(h));
  return buf;
}

// Connect succeeds only while some process has the socket bound.
bool SocketAlive(const std::string& path) {
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(path, &addr, &len)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connecting a datagram socket sends nothing, so the probe leaves no trace in the receiver's
  // queue.
  bool alive = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return alive;
}

// Writes a temporary file next to the target and renames it over the target, so a reader finds the
// old content or the new, not half of it. The process id in the temporary name keeps two processes
// apart. A short write counts as a failure and the temporary file is removed.
bool WriteFileAtomic(const std::string& path, std::string_view content) {
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

struct HostTransport::Endpoint {
  HWND hwnd = 0;
  int fd = -1;
  int stopFd = -1;
  std::thread thread;
  // Refusal reports of this window (its receiving thread only): an interval runs from the first refusal; its
  // first refusals are reported in full, the rest counted and reported at its end.
  int64_t intervalEnd = -1;  // -1: no interval runs
  int inFull = 0;
  uint64_t counted = 0;
  std::string lastReason;
};

struct HostTransport::Outbox {
  int fd = -1;  // connected to the window's socket, so that poll tells when it takes datagrams again
  std::deque<std::string> queue;
  int64_t since = 0;          // when the queue formed
  uint64_t lostAtBound = 0;   // since the queue formed
  bool droppingSeries = false;  // the first of a series was lost: its other messages go too
};

std::unique_ptr<HostTransport> HostTransport::Open(std::string dir) {
  if (dir.empty()) dir = plat::OrvaneRuntimeDir();
  if (dir.empty()) return nullptr;
  ::mkdir(dir.c_str(), 0700);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return nullptr;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return nullptr;
  auto t = std::unique_ptr<HostTransport>(new HostTransport(std::move(dir)));
  if (t->wakeFd_ < 0) return nullptr;
  return t;
}

HostTransport::HostTransport(std::string dir) : dir_(std::move(dir)) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HostTransport::~HostTransport() {
  if (GetRemoteTransport() == this) SetRemoteTransport(nullptr);
  std::vector<HWND> open;
  {
    std::lock_guard lock(mu_);
    for (auto& [h, ep] : endpoints_) open.push_back(h);
  }
  for (HWND h : open) Withdrawn(h);
  std::vector<std::string> reports;
  {
    std::unique_lock lock(outMu_);
    // Messages posted just before the end (the answer to an exit request) still get their moment.
    const int64_t end = SteadyMs() + kExitFlushMs;
    const auto waiting = [this] {
      for (auto& [h, box] : outboxes_)
        if (!box->queue.empty()) return true;
      return false;
    };
    while (sender_.joinable() && waiting() && SteadyMs() < end) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.lock();
    }
    stopping_ = true;
    for (auto& [h, box] : outboxes_) {
      if (!box->queue.empty())
        reports.push_back("[HostLink] " + HandleName(h) + ": " + std::to_string(box->queue.size()) +
                          " waiting messages dropped at exit");
      lost_ += box->queue.size();
      ::close(box->fd);
    }
    outboxes_.clear();
  }
  uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
  }
  if (sender_.joinable()) sender_.join();
  for (const auto& r : reports) Report(r);
  ::close(wakeFd_);
}

std::string HostTransport::SocketPath(HWND hwnd) const { return dir_ + "/" + HandleName(hwnd) + ".sock"; }
std::string HostTransport::TitlePath(HWND hwnd) const { return dir_ + "/" + HandleName(hwnd) + ".title"; }

bool HostTransport::Post(HWND target, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  std::string name = RegisteredMessageName(msg);
  if (name.empty() || name.size() > 255 || !IsTransportableMessageName(name) || target == 0) return false;  // private ones stay
  const SeriesPart part = PartOf(name, wParam);
  std::string d = Encode(name, static_cast<int64_t>(wParam), lParam);
  std::string report;
  bool posted = false, wake = false;
  {
    std::lock_guard lock(outMu_);
    if (stopping_) return false;
    // A socket connected to the window's, so that poll tells when it takes datagrams again; -1 when it is gone.
    const auto connectTo = [this, target] {
      sockaddr_un addr;
      socklen_t len;
      if (!MakeAddress(SocketPath(target), &addr, &len)) return -1;
      int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        fd = -1;
      }
      return fd;
    };
    auto it = outboxes_.find(target);
    const bool fresh = it == outboxes_.end();
    if (fresh) {
      const int fd = connectTo();
      if (fd < 0) return false;  // the window is gone
      // Windows posted to once are few (the host, a test window); one that is idle makes room for a new one.
      if (outboxes_.size() >= 16) {
        for (auto o = outboxes_.begin(); o != outboxes_.end(); ++o) {
          if (o->second->queue.empty() && !o->second->droppingSeries) {
            ::close(o->second->fd);
            outboxes_.erase(o);
            break;
          }
        }
      }
      auto box = std::make_unique<Outbox>();
      box->fd = fd;
      it = outboxes_.emplace(target, std::move(box)).first;
    }
    Outbox& box = *it->second;
    const bool partOfSeries = part == SeriesPart::kInside || part == SeriesPart::kLast;
    if (partOfSeries && box.droppingSeries) {
      if (part == SeriesPart::kLast) box.droppingSeries = false;
      ++box.lostAtBound;
      ++lost_;
      return false;
    }
    if (!partOfSeries) box.droppingSeries = false;
    if (box.queue.empty()) {
      const auto sendNow = [&] {
        const ssize_t n = ::send(box.fd, d.data(), d.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return n == static_cast<ssize_t>(d.size()) ? 0 : n < 0 ? errno : EMSGSIZE;
      };
      int err = sendNow();
      if (err != 0 && Gone(err) && !fresh) {
        // The connection was to an earlier socket of that name: try the one bound there now, if any.
        ::close(box.fd);
        box.fd = connectTo();
        err = box.fd < 0 ? ENOENT : sendNow();
      }
      if (err == 0) return true;
      if (err != EAGAIN && err != EWOULDBLOCK && err != ENOBUFS) {
        if (!Gone(err)) report = "[HostLink] " + HandleName(target) + " " + name + ": " + std::strerror(err);
        if (box.fd >= 0) ::close(box.fd);
        outboxes_.erase(it);
      } else {
        box.queue.push_back(std::move(d));
        box.since = SteadyMs();
        posted = wake = true;
      }
    } else if (box.queue.size() < (partOfSeries ? kSeriesBound : kQueueBound)) {
      box.queue.push_back(std::move(d));
      posted = true;
    } else {
      if (part == SeriesPart::kFirst) box.droppingSeries = true;
      ++lost_;
      if (box.lostAtBound++ == 0)
        report = "[HostLink] " + HandleName(target) + " " + name + ": " + std::to_string(box.queue.size()) +
                 " messages wait for the window, which does not take them; lost";
    }
    if (wake && !sender_.joinable()) sender_ = std::thread([this] { Send(); });
  }
  if (wake) {
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
    }
  }
  if (!report.empty()) Report(report);
  return posted;
}

void HostTransport::Send() {
  std::vector<pollfd> fds;
  std::vector<std::string> reports;
  for (;;) {
    fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
    {
      std::lock_guard lock(outMu_);
      if (stopping_) return;
      for (auto& [h, box] : outboxes_)
        if (!box->queue.empty()) fds.push_back(pollfd{box->fd, POLLOUT, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      if (::read(wakeFd_, &v, sizeof v) < 0) {
      }
    }
    bool progress = false;
    {
      std::lock_guard lock(outMu_);
      if (stopping_) return;
      for (auto it = outboxes_.begin(); it != outboxes_.end();) {
        Outbox& box = *it->second;
        const std::size_t before = box.queue.size();
        int err = 0;
        while (!box.queue.empty()) {
          const std::string& d = box.queue.front();
          ssize_t n = ::send(box.fd, d.data(), d.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n == static_cast<ssize_t>(d.size())) {
            box.queue.pop_front();
            continue;
          }
          err = n < 0 ? errno : EMSGSIZE;
          if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) break;
          if (Gone(err)) break;
          // Not the window's fault and not going to change: this one message cannot go.
          reports.push_back("[HostLink] " + HandleName(it->first) + ": " + std::strerror(err) + "; a message lost");
          box.queue.pop_front();
          ++lost_;
        }
        if (box.queue.size() != before) progress = true;
        const std::string who = "[HostLink] " + HandleName(it->first) + ": ";
        const std::string atBound =
            box.lostAtBound ? ", " + std::to_string(box.lostAtBound) + " lost while its queue was full" : "";
        if (!box.queue.empty() && Gone(err)) {
          reports.push_back(who + "the window is gone; " + std::to_string(box.queue.size()) +
                            " waiting messages dropped" + atBound);
          lost_ += box.queue.size();
          ::close(box.fd);
          it = outboxes_.erase(it);
          continue;
        }
        if (before > 0 && box.queue.empty()) {
          const int64_t waited = SteadyMs() - box.since;
          if (waited >= kReportWaitMs || box.lostAtBound) {
            char secs[32];
            std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(waited) / 1000.0);
            reports.push_back(who + "the window takes its messages again after " + secs + " s" + atBound);
          }
          box.lostAtBound = 0;
        }
        ++it;
      }
    }
    for (const auto& r : reports) Report(r);
    reports.clear();
    // A socket that polls writable but still takes nothing must not make this a busy loop.
    if (!progress && !(fds[0].revents & POLLIN)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::size_t HostTransport::Waiting(HWND target) {
  std::lock_guard lock(outMu_);
  auto it = outboxes_.find(target);
  return it == outboxes_.end() ? 0 : it->second->queue.size();
}

// Draws the next number under an exclusive flock, so two processes cannot read the same counter
// value. Returns 0 when the file cannot be opened, locked or updated, or when no free number is
// found.
HWND HostTransport::AllocateHandle() {
  std::string lockPath = dir_ + "/handles";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  HWND h = 0;
  if (::flock(fd, LOCK_EX) == 0) {
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    // A new, empty file counts as 0, so the first handle is 0x80000001.
    uint32_t last = n > 0 ? static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) : 0;
    for (uint32_t tries = 0; tries < 1000000; ++tries) {
      // Clearing the top bit wraps the counter: after 0x7FFFFFFF comes 0x80000000, which is cut to
      // 0 and then moved to 1, so n = 0 is not handed out.
      last = (last + 1) & ~kPublishedBit;
      if (last == 0) last = 1;
      HWND candidate = kPublishedBit | last;
      struct stat st;
      // A number is skipped while either of its files exists, even if left by a dead process,
      // since bind would fail on the old socket file.
      if (::lstat(SocketPath(candidate).c_str(), &st) != 0 && ::lstat(TitlePath(candidate).c_str(), &st) != 0) {
        h = candidate;
        break;
      }
    }
    std::string text = std::to_string(last) + "\n";
    // A handle whose number could not be stored is given up, because the next caller would draw
    // the same one.
    if (h != 0 && (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0)) h = 0;
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return h;
}

void HostTransport::Published(HWND hwnd, std::string_view title) {
  if ((hwnd & kPublishedBit) == 0) return;  // no shared handle could be had: the window stays local
  std::string path = SocketPath(hwnd);
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(path, &addr, &len)) return;
  auto ep = std::make_unique<Endpoint>();
  ep->hwnd = hwnd;
  ep->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ep->stopFd = ::eventfd(0, EFD_CLOEXEC);
  int on = 1;
  // Credentials are switched on before bind makes the socket reachable, so that no datagram can be
  // queued without them and then be refused.
  if (ep->fd < 0 || ep->stopFd < 0 || ::setsockopt(ep->fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::bind(ep->fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    Report("[HostLink] " + path + ": " + std::strerror(errno));
    if (ep->fd >= 0) ::close(ep->fd);
    if (ep->stopFd >= 0) ::close(ep->stopFd);
    return;
  }
  ::chmod(path.c_str(), 0600);
  // The title is written only after bind: Find deletes a title whose socket does not answer, and
  // would take a window published the other way round for a dead one.
  WriteFileAtomic(TitlePath(hwnd), title);
  Endpoint* raw = ep.get();
  {
    std::lock_guard lock(mu_);
    // Moving the unique_ptr leaves the Endpoint at its address, so raw stays valid. Datagrams that
    // arrive before the thread starts wait in the socket's queue.
    endpoints_[hwnd] = std::move(ep);
  }
  raw->thread = std::thread([this, raw] { Receive(raw); });
}

// The title goes first so that Find stops offering the window, and the descriptors are closed only
// after the join because the thread polls them until then. Because of the join this must not run
// on the window's own receiving thread, for example from the diagnostic sink. A second call for
// the same handle finds no entry and returns.
void HostTransport::Withdrawn(HWND hwnd) {
  std::unique_ptr<Endpoint> ep;
  {
    std::lock_guard lock(mu_);
    auto it = endpoints_.find(hwnd);
    if (it == endpoints_.end()) return;
    ep = std::move(it->second);
    endpoints_.erase(it);
  }
  ::unlink(TitlePath(hwnd).c_str());
  // An eventfd takes an 8-byte number; a non-zero one makes stopFd readable and so ends the poll
  // in Receive.
  uint64_t one = 1;
  if (::write(ep->stopFd, &one, sizeof one) < 0) {
  }
  if (ep->thread.joinable()) ep->thread.join();
  ::unlink(SocketPath(hwnd).c_str());
  ::close(ep->fd);
  ::close(ep->stopFd);
}

void HostTransport::Refuse(Endpoint* ep, const char* reason) {
  // A flood must not fill the event log: the first refusals of an interval in full, the rest as one count.
  const int64_t now = SteadyMs();
  if (ep->intervalEnd < 0) {
    ep->intervalEnd = now + refusalIntervalMs_.load();
    ep->inFull = 0;
  }
  if (ep->inFull < kRefusalsInFull) {
    ++ep->inFull;
    Report("[HostLink] " + HandleName(ep->hwnd) + ": " + reason);
  } else {
    // Counted ones cost no allocation, so a flood leaves the heap as it found it.
    ++ep->counted;
    ep->lastReason.assign(reason);
  }
  // Reported before it is counted, so whoever watches the count sees its report.
  ++refused_;
}

void HostTransport::Receive(Endpoint* ep) {
  const uid_t self = ::geteuid();
  char data[512];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kDescriptorRoom)];
  for (;;) {
    // The end of a refusal interval: its count, if any; an interval without one ends the flood.
    int timeout = -1;
    if (ep->intervalEnd >= 0) {
      const int64_t now = SteadyMs();
      if (now >= ep->intervalEnd) {
        if (ep->counted > 0) {
          char secs[32];
          std::snprintf(secs, sizeof secs, "%g", refusalIntervalMs_.load() / 1000.0);
          Report("[HostLink] " + HandleName(ep->hwnd) + ": " + std::to_string(ep->counted) +
                 " more messages refused in " + secs + " s (the last: " + ep->lastReason + ")");
          ep->counted = 0;
          ep->intervalEnd = now + refusalIntervalMs_.load();  // still flooding: counted from the first
        } else {
          ep->intervalEnd = -1;
        }
      }
      if (ep->intervalEnd >= 0) timeout = static_cast<int>(ep->intervalEnd - now < 0 ? 0 : ep->intervalEnd - now);
    }
    pollfd fds[2] = {{ep->fd, POLLIN, 0}, {ep->stopFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    iovec iov{data, sizeof data};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(ep->fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) continue;
    const ucred* cred = nullptr;
    bool descriptors = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // Descriptors are never expected: close them so a peer cannot exhaust ours.
        descriptors = true;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          ::close(fd);
        }
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                 c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      }
    }
    // More control data than there is room for (the kernel closed the descriptors that did not fit): nobody
    // sends that but a peer that is up to something.
    if (descriptors || (mh.msg_flags & MSG_CTRUNC)) {
      Refuse(ep, descriptors ? "message with descriptors refused" : "message with control data cut short refused");
      continue;
    }
    char reason[384];
    if (!cred || cred->uid != self) {
      if (cred) {
        std::snprintf(reason, sizeof reason, "message of user %u (pid %d) refused", static_cast<unsigned>(cred->uid),
                      static_cast<int>(cred->pid));
      } else {
        std::snprintf(reason, sizeof reason, "message without credentials refused");
      }
      Refuse(ep, reason);
      continue;
    }
    std::string name;
    int64_t w = 0, l = 0;
    if ((mh.msg_flags & MSG_TRUNC) || !Decode(std::string_view(data, static_cast<size_t>(n)), &name, &w, &l)) {
      std::snprintf(reason, sizeof reason, "malformed message of %zd bytes refused", n);
      Refuse(ep, reason);
      continue;
    }
    uint32_t id = FindRegisteredMessage(name);
    if (id == 0) {
      std::snprintf(reason, sizeof reason, "unknown message %s refused", name.c_str());
      Refuse(ep, reason);
      continue;
    }
    bool accepted = true;
    {
      std::lock_guard lock(sinkMu_);
      if (accept_) accepted = accept_(name);
    }
    if (!accepted) {
      std::snprintf(reason, sizeof reason, "message %s from another process refused", name.c_str());
      Refuse(ep, reason);
      continue;
    }
    const auto fits32 = [](int64_t v) { return v >= INT32_MIN && v <= static_cast<int64_t>(UINT32_MAX); };
    if (!fits32(w) || !fits32(l)) {
      std::snprintf(reason, sizeof reason, "message %s with values beyond 32 bits (%llX, %llX) refused", name.c_str(),
                    static_cast<unsigned long long>(w), static_cast<unsigned long long>(l));
      Refuse(ep, reason);
      continue;
    }
    // A 32-bit program's view: wParam zero-extended, lParam sign-extended.
    if (PostMessage(ep->hwnd, id, static_cast<WPARAM>(static_cast<uint32_t>(w)),
                    static_cast<LPARAM>(static_cast<int32_t>(static_cast<uint32_t>(l))))) {
      ++delivered_;
    }
  }
}

// Compares the content of each title file with the wanted title and returns the lowest live handle
// that matches, or 0. The result therefore does not depend on the order in which readdir lists the
// folder.
HWND HostTransport::Find(std::string_view title) {
  DIR* d = ::opendir(dir_.c_str());
  if (!d) return 0;
  HWND best = 0;
  const uid_t self = ::geteuid();
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    // Eight hex digits and ".title" make 14 characters, as in "80000001.title"; this also passes
    // over sockets, the counter file and temporary files.
    if (n.size() != 14 || n.substr(8) != ".title") continue;
    char* end = nullptr;
    std::string hex(n.substr(0, 8));
    auto h = static_cast<HWND>(std::strtoul(hex.c_str(), &end, 16));
    if (end != hex.c_str() + 8 || (h & kPublishedBit) == 0) continue;
    std::string path = dir_ + "/" + std::string(n);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st;
    char buf[1024];
    ssize_t len = -1;
    // The checks use the open descriptor, so they hold for the very file that is read. At most
    // 1024 bytes are read, so a longer title does not match.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == self) len = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (len < 0 || std::string_view(buf, static_cast<size_t>(len)) != title) continue;
    if (!IsLive(h)) {
      // Left behind by a process that ended without withdrawing its window.
      ::unlink(path.c_str());
      ::unlink(SocketPath(h).c_str());
      continue;
    }
    if (best == 0 || h < best) best = h;
  }
  ::closedir(d);
  return best;
}

bool HostTransport::IsLive(HWND hwnd) {
  if ((hwnd & kPublishedBit) == 0) return false;
  std::string path = SocketPath(hwnd);
  struct stat st;
  // A socket file outlives its process, so passing these checks is not enough and the connect
  // probe decides.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return SocketAlive(path);
}

}  // namespace plat
