// Device-change notices on Linux: a udev monitor for USB devices and an inotify watch of the comN links.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/device_events.h"
#include "platform/device_view.h"
#include "platform/serial.h"
#include "platform/udev_linux.h"

namespace plat {
namespace {

// Accepts lower-case "com" followed by at least one digit and nothing else: "com3" passes, "com"
// and "com3.tmp" do not.
bool IsComLink(const char* name) {
  if (std::strncmp(name, "com", 3) != 0 || name[3] == '\0') return false;
  for (const char* p = name + 3; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Drops the cached view before queuing the message; the other way round, a receiver could answer
// it with a port scan that still reads the old tree.
void Post(HWND target, WPARAM code) {
  InvalidateDeviceView();
  PostMessage(target, WM_DEVICECHANGE, code, 0);
}

class LinuxDeviceEvents : public DeviceEventSource {
 public:
  LinuxDeviceEvents(HWND target, udev* u, udev_monitor* mon, int inotifyFd, int wakeFd)
      : target_(target), udev_(u), mon_(mon), inotify_(inotifyFd), wake_(wakeFd), thread_([this] { Watch(); }) {}

  ~LinuxDeviceEvents() override {
    const uint64_t one = 1;
    ssize_t n = ::write(wake_, &one, sizeof one);
    (void)n;
    // Joined before any handle is released, because Watch uses them, and before UdevMutex is
    // taken, because OnUdev may be waiting for that mutex and the join would then never end.
    thread_.join();
    std::lock_guard udevLock(UdevMutex());
    if (mon_) udev_monitor_unref(mon_);
    if (udev_) udev_unref(udev_);
    if (inotify_ >= 0) ::close(inotify_);
    ::close(wake_);
  }

 private:
  void Watch() {
    // poll ignores entries with a negative descriptor, so a missing monitor or inotify descriptor
    // just leaves its slot silent.
    pollfd fds[3] = {{wake_, POLLIN, 0}, {mon_ ? udev_monitor_get_fd(mon_) : -1, POLLIN, 0}, {inotify_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested first, so that shutdown wins over notices still queued.
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) OnUdev();
      if (fds[2].revents & POLLIN) OnLinks();
    }
  }

  void OnUdev() {
    WPARAM code = DBT_DEVNODES_CHANGED;
    {
      std::lock_guard udevLock(UdevMutex());
      udev_device* d = udev_monitor_receive_device(mon_);
      if (!d) return;
      const char* action = udev_device_get_action(d);
      const char* syspath = udev_device_get_syspath(d);
      const std::string path = syspath ? syspath : "";
      if (action && std::strcmp(action, "add") == 0) {
        code = DBT_DEVICEARRIVAL;
      } else if (action && std::strcmp(action, "remove") == 0) {
        code = DBT_DEVICEREMOVECOMPLETE;
        // Forgets the switched-off mark; otherwise a device plugged in later at the same path
        // would be reported as arriving once more at a later event.
        deauthorized_.erase(path);
      } else if (const char* a = udev_device_get_sysattr_value(d, "authorized"); a && !path.empty()) {
        // Switched off and on (the device-control tool): its drivers go and come as at a removal and an arrival.
        const bool off = a[0] == '0';
        // Only a change of state counts: a first event with "0" inserts the path and reports a
        // removal, a second "0" stays DBT_DEVNODES_CHANGED, and the next "1" erases the path and
        // reports an arrival.
        if (off && deauthorized_.insert(path).second) code = DBT_DEVICEREMOVECOMPLETE;
        if (!off && deauthorized_.erase(path) != 0) code = DBT_DEVICEARRIVAL;
      }
      udev_device_unref(d);
    }
    Post(target_, code);
  }

  void OnLinks() {
    alignas(inotify_event) char buf[4096];
    const ssize_t n = ::read(inotify_, buf, sizeof buf);
    for (ssize_t off = 0; n > 0 && off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // Records vary in length with ev->len. Stepping on before the name filter keeps a skipped
      // record from being read again forever.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->len == 0 || !IsComLink(ev->name)) continue;
      // Renaming com3 to com4 yields two records, so it posts a removal and an arrival.
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) Post(target_, DBT_DEVICEARRIVAL);
      if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) Post(target_, DBT_DEVICEREMOVECOMPLETE);
    }
  }

  HWND target_;
  std::set<std::string> deauthorized_;  // USB devices switched off, by sysfs path
  udev* udev_;
  udev_monitor* mon_;
  int inotify_;
  int wake_;
  // Declared last, so that the thread starts only after the fields Watch reads are initialised.
  std::thread thread_;
};

}  // namespace

// Returns null when the eventfd fails or when there is neither a monitor nor an inotify
// descriptor. On success *why may still name a source that could not be set up.
std::unique_ptr<DeviceEventSource> StartDeviceEvents(HWND target, std::string* why) {
  std::unique_lock udevLock(UdevMutex());
  std::string reasons;
  udev* u = udev_new();
  udev_monitor* mon = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
  if (mon && (udev_monitor_filter_add_match_subsystem_devtype(mon, "usb", "usb_device") < 0 ||
              udev_monitor_enable_receiving(mon) < 0)) {
    udev_monitor_unref(mon);
    mon = nullptr;
  }
  if (!mon) reasons = "udev monitor unavailable";
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in >= 0 &&
      ::inotify_add_watch(in, DosDevicesDir().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    if (!reasons.empty()) reasons += "; ";
    reasons += "no link folder " + DosDevicesDir();
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0 || (!mon && in < 0)) {
    if (mon) udev_monitor_unref(mon);
    if (u) udev_unref(u);
    if (in >= 0) ::close(in);
    if (wake >= 0) ::close(wake);
    if (why) *why = reasons.empty() ? std::strerror(errno) : reasons;
    return nullptr;
  }
  if (why) *why = reasons;
  if (!mon && u) {
    udev_unref(u);
    u = nullptr;
  }
  udevLock.unlock();
  return std::make_unique<LinuxDeviceEvents>(target, u, mon, in, wake);
}

}  // namespace plat
