/*
 * Carries registered messages between processes through datagram sockets that live as files in one
 * folder. Published binds a window's socket, writes its title file and starts a thread in Receive,
 * which checks each datagram and posts it to the window's local queue; Withdrawn undoes this and
 * joins the thread. Post sends through one shared unbound socket, while Find and IsLive work from
 * the folder alone and so see the windows of other processes too. mu_ guards the endpoint map and
 * the set of stalled receivers, and it is not held while sending or joining.
 */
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
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/folders.h"

namespace plat {

namespace {

constexpr HWND kPublishedBit = 0x80000000u;
// A full receiver queue holds a sender back at most this long; the message is then lost, as a post to a
// window whose queue is full would be.
constexpr int kSendTimeoutMs = 1000;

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

// The receiving thread works on a raw pointer to this struct, so the thread must be joined before
// the struct is destroyed; Withdrawn keeps that order.
struct HostTransport::Endpoint {
  HWND hwnd = 0;
  int fd = -1;
  int stopFd = -1;
  std::thread thread;
};

std::unique_ptr<HostTransport> HostTransport::Open(std::string dir) {
  if (dir.empty()) dir = plat::OrvaneRuntimeDir();
  if (dir.empty()) return nullptr;
  ::mkdir(dir.c_str(), 0700);
  struct stat st;
  // The result of mkdir is ignored because an existing folder is fine; this check decides. lstat
  // does not follow a symbolic link, so a link in the folder's place fails S_ISDIR.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return nullptr;
  // Only the bits for group and others matter: 0755 & 077 is 055 and leads to the chmod, 0700
  // gives 0 and skips it.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return nullptr;
  auto t = std::unique_ptr<HostTransport>(new HostTransport(std::move(dir)));
  // The constructor cannot return an error; it leaves sendFd_ negative when no socket could be
  // made.
  if (t->sendFd_ < 0) return nullptr;
  return t;
}

HostTransport::HostTransport(std::string dir) : dir_(std::move(dir)) {
  sendFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sendFd_ >= 0) {
    timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(sendFd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

HostTransport::~HostTransport() {
  if (GetRemoteTransport() == this) SetRemoteTransport(nullptr);
  std::vector<HWND> open;
  {
    std::lock_guard lock(mu_);
    // Only the handles are collected under the lock, because Withdrawn takes mu_ itself and would
    // deadlock if called inside this block.
    for (auto& [h, ep] : endpoints_) open.push_back(h);
  }
  for (HWND h : open) Withdrawn(h);
  if (sendFd_ >= 0) ::close(sendFd_);
}

std::string HostTransport::SocketPath(HWND hwnd) const { return dir_ + "/" + HandleName(hwnd) + ".sock"; }
std::string HostTransport::TitlePath(HWND hwnd) const { return dir_ + "/" + HandleName(hwnd) + ".title"; }

// True means that the datagram was queued at the receiver's socket. The receiving process may
// still refuse it, and the sender is not told.
bool HostTransport::Post(HWND target, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  std::string name = RegisteredMessageName(msg);
  if (name.empty() || name.size() > 255 || !IsTransportableMessageName(name) || target == 0) return false;  // private ones stay
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddress(SocketPath(target), &addr, &len)) return false;
  std::string d = Encode(name, static_cast<int64_t>(wParam), lParam);
  // A receiver that did not drain its queue within the send time-out (a stopped process) is not waited for
  // again until it takes a message, so one stalled host cannot hold the sender up message by message.
  int flags = MSG_NOSIGNAL;
  {
    // The lock is released before sendto, which can block for the whole time-out; sends to other
    // windows and changes of the endpoint map go on meanwhile.
    std::lock_guard lock(mu_);
    if (congested_.count(target)) flags |= MSG_DONTWAIT;
  }
  ssize_t n = ::sendto(sendFd_, d.data(), d.size(), flags, reinterpret_cast<sockaddr*>(&addr), len);
  // errno is saved at once, since the locking that follows may change it.
  int err = errno;
  bool stalled = false;
  {
    std::lock_guard lock(mu_);
    if (n == static_cast<ssize_t>(d.size())) {
      congested_.erase(target);
      return true;
    }
    // insert reports true only when the target was not yet in the set, so a stall is reported once
    // and not for each lost message. A later success erases the entry, and the next stall is
    // reported again.
    if (err == EAGAIN || err == EWOULDBLOCK) stalled = congested_.insert(target).second;
  }
  if (stalled) Report("[HostLink] " + HandleName(target) + " " + name + ": the window does not take its messages; lost");
  return false;  // ENOENT / ECONNREFUSED: the window is gone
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

// Handles one datagram per turn and tests sender, format, name, acceptance and value range in that
// order, so the content is not parsed until the sender's user is known to match.
void HostTransport::Receive(Endpoint* ep) {
  const uid_t self = ::geteuid();
  // The largest valid record is 6 + 255 + 16 = 277 bytes, so one that overflows this buffer is
  // malformed anyway and shows up as MSG_TRUNC.
  char data[512];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  for (;;) {
    pollfd fds[2] = {{ep->fd, POLLIN, 0}, {ep->stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping comes before reading: datagrams still queued when the window is withdrawn are
    // dropped.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    iovec iov{data, sizeof data};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps the thread from blocking here, where a write to stopFd could not wake it.
    ssize_t n = ::recvmsg(ep->fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) continue;
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // Descriptors are never expected: close them so a peer cannot exhaust ours.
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
    // Each refusal is reported before it is counted, so whoever watches the count sees its report.
    if (!cred || cred->uid != self) {
      char buf[128];
      if (cred) {
        std::snprintf(buf, sizeof buf, "[HostLink] %s: message of user %u (pid %d) refused", HandleName(ep->hwnd).c_str(),
                      static_cast<unsigned>(cred->uid), static_cast<int>(cred->pid));
      } else {
        std::snprintf(buf, sizeof buf, "[HostLink] %s: message without credentials refused", HandleName(ep->hwnd).c_str());
      }
      Report(buf);
      ++refused_;
      continue;
    }
    std::string name;
    int64_t w = 0, l = 0;
    if ((mh.msg_flags & MSG_TRUNC) || !Decode(std::string_view(data, static_cast<size_t>(n)), &name, &w, &l)) {
      Report("[HostLink] " + HandleName(ep->hwnd) + ": malformed message of " + std::to_string(n) + " bytes refused");
      ++refused_;
      continue;
    }
    // The name is only looked up, not registered, so a sender cannot fill the table of message ids
    // with names of its own.
    uint32_t id = FindRegisteredMessage(name);
    if (id == 0) {
      Report("[HostLink] " + HandleName(ep->hwnd) + ": unknown message " + name + " refused");
      ++refused_;
      continue;
    }
    bool accepted = true;
    {
      // accept_ runs under sinkMu_ and must not call the setters. The block ends before Report,
      // which locks the same mutex.
      std::lock_guard lock(sinkMu_);
      if (accept_) accepted = accept_(name);
    }
    if (!accepted) {
      Report("[HostLink] " + HandleName(ep->hwnd) + ": message " + name + " from another process refused");
      ++refused_;
      continue;
    }
    // The range admits both the signed and the unsigned reading of 32 bits: -1 and 4294967295 both
    // pass, and both arrive as wParam 0xFFFFFFFF and lParam -1.
    const auto fits32 = [](int64_t v) { return v >= INT32_MIN && v <= static_cast<int64_t>(UINT32_MAX); };
    if (!fits32(w) || !fits32(l)) {
      char values[64];
      std::snprintf(values, sizeof values, "(%llX, %llX)", static_cast<unsigned long long>(w),
                    static_cast<unsigned long long>(l));
      Report("[HostLink] " + HandleName(ep->hwnd) + ": message " + name + " with values beyond 32 bits " + values +
             " refused");
      ++refused_;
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
