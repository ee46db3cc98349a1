#include "platform/display.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace plat {

namespace {

// How long a display on another host may take to accept (an ssh-forwarded one answers at once).
constexpr int kConnectMs = 3000;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Connects fd within kConnectMs; "" on success, else the system's reason.
std::string ConnectWithin(int fd, const sockaddr* addr, socklen_t len) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::connect(fd, addr, len) == 0) return {};
  if (errno != EINPROGRESS) return std::strerror(errno);
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, kConnectMs) != 1) return "no answer within 3 s";
  int err = 0;
  socklen_t n = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) err = errno;
  return err ? std::strerror(err) : "";
}

// A stream socket at path (abstract: in Linux's abstract namespace, as X servers also listen).
std::string ConnectUnix(const std::string& path, bool abstract) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof a.sun_path) return "socket path too long";
  std::memcpy(a.sun_path + offset, path.data(), path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  std::string why = ConnectWithin(fd, reinterpret_cast<const sockaddr*>(&a), len);
  ::close(fd);
  return why;
}

std::string ConnectTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    return ::gai_strerror(rc);
  std::string why = "no address";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    why = ConnectWithin(fd, ai->ai_addr, ai->ai_addrlen);
    ::close(fd);
    if (why.empty()) break;
  }
  ::freeaddrinfo(found);
  return why;
}

// "" when the X server of display ([host]:n[.screen]) takes a connection. A form this does not know is left to
// the toolkit.
std::string ProbeX11(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return {};
  std::string host = display.substr(0, colon);
  const std::string rest = display.substr(colon + 1);
  const std::size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || (digits != std::string::npos && rest[digits] != '.') || (!host.empty() && host[0] == '/'))
    return {};
  const int n = std::atoi(rest.c_str());
  if (host.rfind("tcp/", 0) == 0) host = host.substr(4);
  if (host.empty() || host == "unix" || host.rfind("unix/", 0) == 0) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    std::string why = ConnectUnix(path, true);
    if (why.empty() || (why = ConnectUnix(path, false)).empty()) return {};
    // The client library also tries the local TCP port of a display without a host.
    if (host.empty() && ConnectTcp("localhost", 6000 + n).empty()) return {};
    return why;
  }
  return ConnectTcp(host, 6000 + n);
}

std::string ProbeWayland(const std::string& name) {
  if (name[0] == '/') return ConnectUnix(name, false);
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (runtime.empty()) return "XDG_RUNTIME_DIR is unset";
  return ConnectUnix(runtime + "/" + name, false);
}

}  // namespace

std::string DisplayProblem() {
  // The toolkit platforms asked for ("wayland;xcb" is a list of fall-backs; "xcb:option" names one).
  bool x11 = true, wayland = true;
  if (const std::string qpa = Env("QT_QPA_PLATFORM"); !qpa.empty()) {
    x11 = wayland = false;
    std::string_view rest = qpa;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      std::string_view name = rest.substr(0, semi);
      name = name.substr(0, name.find(':'));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (name == "xcb") {
        x11 = true;
      } else if (name.rfind("wayland", 0) == 0) {
        wayland = true;
      } else if (!name.empty()) {
        return {};  // offscreen, vnc, eglfs: no display server to probe
      }
    }
  }
  const std::string display = x11 ? Env("DISPLAY") : "", waylandDisplay = wayland ? Env("WAYLAND_DISPLAY") : "";
  if (display.empty() && waylandDisplay.empty())
    return x11 && wayland ? "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)"
                          : "no display to open the window on for QT_QPA_PLATFORM=" + Env("QT_QPA_PLATFORM");
  std::vector<std::pair<std::string, std::string>> failed;  // display, why
  for (const auto& [name, probe] : {std::pair{display, &ProbeX11}, std::pair{waylandDisplay, &ProbeWayland}}) {
    if (name.empty()) continue;
    const std::string why = probe(name);
    if (why.empty()) return {};
    failed.emplace_back(name, why);
  }
  if (failed.size() == 1) return "the display \"" + failed[0].first + "\" cannot be reached (" + failed[0].second + ")";
  return "neither display can be reached (\"" + failed[0].first + "\": " + failed[0].second + "; \"" +
         failed[1].first + "\": " + failed[1].second + ")";
}

}  // namespace plat
