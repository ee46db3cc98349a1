// hwctl64 on Linux: the device's "authorized" attribute in sysfs. The device is found by idVendor/idProduct
// below $ORVA_SYSFS_ROOT/bus/usb/devices ($ORVA_SYSFS_ROOT defaults to /sys); 0 detaches its drivers, 1 has
// it probed again.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hwctl64.h"

namespace hwctl {

// Help in main.cpp puts these strings in through %s, so a percent sign in them would print as it
// stands. The first three strings end their own lines; notes starts with a blank and has no final
// line break, because it continues "Other parameters are ignored." and Help adds the line break
// itself.
const SystemHelp kSystemHelp = {
    "       hwctl64 --udev-rule VID_xxxx&PID_yyyy\n",
    "Switches a USB device off (/m:0) or on again (/m:1) through its \"authorized\" attribute in sysfs, so\n"
    "that the kernel detaches its drivers or probes it afresh.\n",
    "  --udev-rule ID           print a udev rule that lets the dialout group open the device's serial\n"
    "                           ports and switch that one device (its \"authorized\" attribute)\n",
    " The device tree is $ORVA_SYSFS_ROOT (default /sys).\n"
    "Writing \"authorized\" needs root or the udev rule (see --udev-rule).",
};

namespace {

// Stands in when --udev-rule is the last argument. It goes through ParseId like an identifier from
// the user, so it has to keep that form.
constexpr const char* kDefaultId = "VID_047E&PID_2892";

// The attribute's text in lower case without its line end, ready to compare with the digits that
// ParseId stores in lower case. A file that cannot be opened gives an empty string, so a directory
// entry without idVendor never equals a four-digit number and drops out of the search.
std::string ReadAttr(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return {};
  char buf[64] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string s(buf, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True when the whole value was taken. There is no O_CREAT, so a missing attribute is an error and
// not a new file.
bool WriteAttr(const std::string& path, const char* value, int* err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);  // sysfs ignores O_TRUNC
  if (fd < 0) {
    *err = errno;
    return false;
  }
  // errno is copied before close, which could overwrite it.
  const ssize_t n = ::write(fd, value, std::strlen(value));
  *err = n < 0 ? errno : 0;
  ::close(fd);
  return n == static_cast<ssize_t>(std::strlen(value));
}

// The rule carries the parsed lower-case digits, since udev compares them with the sysfs text:
// VID_047E becomes 047e. The doubled percent sign in the format leaves %p in the output, which
// udev replaces with the device's path. A malformed identifier ends with status 2 from Usage.
int UdevRule(const std::string& text) {
  UsbId id;
  if (!ParseId(text, &id)) return Usage("not an identifier VID_xxxx&PID_yyyy: " + text);
  std::printf(
      "# Orvane: the dialout group may switch USB device %s off and on (its \"authorized\"\n"
      "# attribute), as hwctl64 does after a failed initialisation, and open serial ports of that device itself.\n"
      "# The box's USB serial adapter and the modem are other devices: the system's own rules give their ports\n"
      "# to dialout. Only when a device comes or changes: at its removal the attribute is gone.\n"
      "ACTION==\"add|change\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%s\", "
      "ATTR{idProduct}==\"%s\", RUN+=\"/bin/chgrp dialout /sys%%p/authorized\", RUN+=\"/bin/chmod g+w /sys%%p/authorized\"\n"
      "ACTION==\"add|change\", SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"%s\", ATTRS{idProduct}==\"%s\", GROUP=\"dialout\", "
      "MODE=\"0660\"\n",
      text.c_str(), id.vendor.c_str(), id.product.c_str(), id.vendor.c_str(), id.product.c_str());
  return 0;
}

}  // namespace

// main asks here before it looks at its own options, and a true result ends the program with the
// status. Arguments after the identifier are therefore not read.
bool SystemOption(int argc, char** argv, int i, int* status) {
  if (std::strcmp(argv[i], "--udev-rule") != 0) return false;
  *status = UdevRule(i + 1 < argc ? argv[i + 1] : kDefaultId);
  return true;
}

int SwitchDevices(const UsbId& id, bool enable, long waitSeconds) {
  const char* rootEnv = std::getenv("ORVA_SYSFS_ROOT");
  // An empty variable counts like an unset one and gives /sys.
  const std::string devices = std::string(rootEnv && *rootEnv ? rootEnv : "/sys") + "/bus/usb/devices";
  DIR* dir = ::opendir(devices.c_str());
  if (!dir) {
    std::fprintf(stderr, "hwctl64: cannot read %s: %s\n", devices.c_str(), std::strerror(errno));
    return 1;
  }
  // The names are collected and the directory closed before the first write, because switching a
  // device changes the tree being read.
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = devices + "/" + e->d_name;
    if (ReadAttr(base + "/idVendor") == id.vendor && ReadAttr(base + "/idProduct") == id.product)
      matches.push_back(e->d_name);
  }
  ::closedir(dir);
  const std::string shown = id.Shown();
  if (matches.empty()) {
    std::fprintf(stderr, "hwctl64: no USB device %s under %s\n", shown.c_str(), devices.c_str());
    return 1;
  }
  const char* value = enable ? "1" : "0";
  int failures = 0;
  // A device that fails is counted and the others are still tried. The time limit starts anew for
  // each one, so two devices with /t:5 can take about 10 seconds.
  for (const std::string& name : matches) {
    const std::string attr = devices + "/" + name + "/authorized";
    int err = 0;
    if (!WriteAttr(attr, value, &err)) {
      std::fprintf(stderr, "hwctl64: %s: cannot write %s: %s\n", name.c_str(), attr.c_str(), std::strerror(err));
      ++failures;
      continue;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    // The attribute is read before the clock is checked, so with /t:0 a change that is already
    // visible passes without a sleep.
    while (ReadAttr(attr) != value && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Read once more, so that a change during the last 50 ms of sleep still counts as done.
    if (ReadAttr(attr) != value) {
      std::fprintf(stderr, "hwctl64: %s: still not %s after %ld s\n", name.c_str(), enable ? "enabled" : "disabled",
                   waitSeconds);
      ++failures;
      continue;
    }
    std::printf("hwctl64: USB device %s at %s %s\n", shown.c_str(), name.c_str(), enable ? "enabled" : "disabled");
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace hwctl
