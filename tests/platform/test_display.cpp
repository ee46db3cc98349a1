// The display probe against real sockets: listeners in this process stand in for the display servers.
#include "platform/display.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "../support/test_env.h"
#include "temp_dir.h"

namespace {

// A listening stream socket; abstract: in Linux's abstract namespace. fd -1 when it cannot be made.
int ListenUnix(const std::string& path, bool abstract) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TCP listener on 127.0.0.1:port.
int ListenTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

using orva_test::ScopedEnv;

TEST(Display, ReachableServersAndWhyNot) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // A Wayland compositor in the runtime folder; a socket file nobody listens on any more.
  const int wayland = ListenUnix(dir / "wayland-7", false);
  ASSERT_GE(wayland, 0);
  const int gone = ListenUnix(dir / "wayland-gone", false);
  ::close(gone);
  // An X server listening only in the abstract namespace, and one on a TCP port (6000 + n): numbers that no
  // server of this machine uses.
  int x = -1, xNumber = 0;
  for (int n = 3100; n < 3200 && x < 0; ++n)
    if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0 &&
        ::access(("/tmp/.X11-unix/X" + std::to_string(n + 1)).c_str(), F_OK) != 0)
      x = ListenUnix("/tmp/.X11-unix/X" + std::to_string(xNumber = n), true);
  ASSERT_GE(x, 0);
  const std::string xLive = ":" + std::to_string(xNumber), xDead = ":" + std::to_string(xNumber + 1) + ".0";
  int tcp = -1, tcpNumber = 0;
  for (int n = 40; n < 90 && tcp < 0; ++n) tcp = ListenTcp(6000 + (tcpNumber = n));
  ASSERT_GE(tcp, 0);

  using V = std::optional<std::string>;
  struct Case {
    V display, wayland, qpa;
    std::string problem;  // "" when windows can be shown, else a part of the reason
  } cases[] = {
      {xLive, {}, {}, ""},
      {"unix" + xLive + ".0", {}, {}, ""},
      {"localhost:" + std::to_string(tcpNumber), {}, {}, ""},
      {{}, "wayland-7", {}, ""},
      {{}, dir / "wayland-7", {}, ""},
      {xDead, "wayland-7", {}, ""},  // one of the two answers
      {{}, {}, "offscreen", ""},     // a platform without a display server
      {xDead, {}, "offscreen;xcb", ""},
      {{}, {}, {}, "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)"},
      {"", "", {}, "(DISPLAY and WAYLAND_DISPLAY are unset)"},
      {xDead, {}, {}, "the display \"" + xDead + "\" cannot be reached ("},
      {{}, "wayland-gone", {}, "the display \"wayland-gone\" cannot be reached (Connection refused)"},
      {xDead, "wayland-gone", {}, "neither display can be reached"},
      {{}, "wayland-7", "xcb", "no display to open the window on for QT_QPA_PLATFORM=xcb"},
      {xLive, {}, "wayland", "no display to open the window on for QT_QPA_PLATFORM=wayland"},
  };
  for (const auto& c : cases) {
    ScopedEnv d("DISPLAY", c.display), w("WAYLAND_DISPLAY", c.wayland), q("QT_QPA_PLATFORM", c.qpa),
        r("XDG_RUNTIME_DIR", dir.path());
    const std::string problem = plat::DisplayProblem();
    const std::string label = c.display.value_or("-") + " " + c.wayland.value_or("-") + " " + c.qpa.value_or("-");
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << label;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << label << ": " << problem;
    }
  }
  // A relative Wayland name needs the runtime folder.
  {
    ScopedEnv d("DISPLAY", {}), w("WAYLAND_DISPLAY", "wayland-7"), q("QT_QPA_PLATFORM", {}), r("XDG_RUNTIME_DIR", {});
    EXPECT_NE(plat::DisplayProblem().find("XDG_RUNTIME_DIR is unset"), std::string::npos);
  }
  for (int fd : {wayland, x, tcp}) ::close(fd);
}

}  // namespace
