// hwctl64: switches the Orvane box's USB device off and on again, so that it re-enumerates, as the program's
// device control asks after a failed initialisation. The command line is that of the Windows tool.
//
//   hwctl64 /ID:"VID_xxxx&PID_yyyy" /m:0|/m:1 [/t:N] [other parameters, ignored]
//   hwctl64 --udev-rule VID_xxxx&PID_yyyy
//   hwctl64 --help
//
// The device is found by idVendor/idProduct below $ORVA_SYSFS_ROOT/bus/usb/devices ($ORVA_SYSFS_ROOT defaults
// to /sys). /m:0 writes 0 to its "authorized" attribute (the kernel detaches its drivers), /m:1 writes 1 (the
// device is probed again). /t:N waits at most N seconds (default 5) for the attribute to read back the value.
// Exit status: 0 done, 1 failed (no such device, not permitted, time-out), 2 wrong usage.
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

namespace {

constexpr const char* kDefaultId = "VID_047E&PID_2892";

void Help(FILE* out) {
  std::fputs(
      "Usage: hwctl64 /ID:\"VID_xxxx&PID_yyyy\" /m:0|/m:1 [/t:N]\n"
      "       hwctl64 --udev-rule VID_xxxx&PID_yyyy\n"
      "       hwctl64 --help\n"
      "\n"
      "Switches a USB device off (/m:0) or on again (/m:1) through its \"authorized\" attribute in sysfs, so\n"
      "that the kernel detaches its drivers or probes it afresh. The Orvane program starts it after a failed\n"
      "initialisation with the parameters of \"HWCTL64\" in Config.ini (default /ID:\"VID_047E&PID_2892\" /t:5\n"
      "/m:10, where the program puts /m:0 or /m:1 in place of /m:10).\n"
      "\n"
      "  /ID:\"VID_xxxx&PID_yyyy\"  the device, by idVendor and idProduct (four hexadecimal digits each)\n"
      "  /m:0, /m:1               disable, enable\n"
      "  /t:N                     wait at most N seconds for the change (default 5)\n"
      "  --udev-rule ID           print a udev rule that lets the dialout group open the device's serial\n"
      "                           ports and switch that one device (its \"authorized\" attribute)\n"
      "\n"
      "Other parameters are ignored. The device tree is $ORVA_SYSFS_ROOT (default /sys).\n"
      "Writing \"authorized\" needs root or the udev rule (see --udev-rule).\n"
      "Exit status: 0 done, 1 failed (no such device, not permitted, time-out), 2 wrong usage.\n",
      out);
}

int Usage(const char* what) {
  std::fprintf(stderr, "hwctl64: %s\n", what);
  Help(stderr);
  return 2;
}

bool Hex4(const std::string& s, size_t at, std::string* out) {
  if (at + 4 > s.size()) return false;
  out->clear();
  for (size_t i = at; i < at + 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    out->push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s[i]))));
  }
  return true;
}

// "VID_xxxx&PID_yyyy", optionally in quotes, any case; nothing before or after.
bool ParseId(std::string id, std::string* vendor, std::string* product) {
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
  std::string upper;
  for (char c : id) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return upper.size() == 17 && upper.compare(0, 4, "VID_") == 0 && upper.compare(8, 5, "&PID_") == 0 &&
         Hex4(id, 4, vendor) && Hex4(id, 13, product);
}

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

bool WriteAttr(const std::string& path, const char* value, int* err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);  // sysfs ignores O_TRUNC
  if (fd < 0) {
    *err = errno;
    return false;
  }
  const ssize_t n = ::write(fd, value, std::strlen(value));
  *err = n < 0 ? errno : 0;
  ::close(fd);
  return n == static_cast<ssize_t>(std::strlen(value));
}

int UdevRule(const std::string& id) {
  std::string vendor, product;
  if (!ParseId(id, &vendor, &product)) return Usage(("not an identifier VID_xxxx&PID_yyyy: " + id).c_str());
  std::printf(
      "# Orvane: the dialout group may open the serial ports of USB device %s and switch that\n"
      "# device off and on (its \"authorized\" attribute), as hwctl64 does after a failed initialisation.\n"
      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%s\", ATTR{idProduct}==\"%s\", "
      "RUN+=\"/bin/chgrp dialout /sys%%p/authorized\", RUN+=\"/bin/chmod g+w /sys%%p/authorized\"\n"
      "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"%s\", ATTRS{idProduct}==\"%s\", GROUP=\"dialout\", MODE=\"0660\"\n",
      id.c_str(), vendor.c_str(), product.c_str(), vendor.c_str(), product.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string id;
  int mode = -1;
  long waitSeconds = 5;
  bool haveId = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      Help(stdout);
      return 0;
    }
    if (a == "--udev-rule") return UdevRule(i + 1 < argc ? argv[i + 1] : kDefaultId);
    std::string lower = a.substr(0, 3);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "/id" && a.size() > 3 && a[3] == ':') {
      id = a.substr(4);
      haveId = true;
    } else if (lower == "/m:") {
      const std::string v = a.substr(3);
      if (v != "0" && v != "1") return Usage(("mode must be /m:0 or /m:1: " + a).c_str());
      mode = v[0] - '0';
    } else if (lower == "/t:") {
      char* end = nullptr;
      waitSeconds = std::strtol(a.c_str() + 3, &end, 10);
      if (end == a.c_str() + 3 || *end != '\0' || waitSeconds < 0 || waitSeconds > 3600)
        return Usage(("not a number of seconds: " + a).c_str());
    }
    // Anything else belongs to the Windows tool's other options: ignored.
  }
  if (!haveId) return Usage("no /ID:");
  std::string vendor, product;
  if (!ParseId(id, &vendor, &product)) return Usage(("not an identifier VID_xxxx&PID_yyyy: " + id).c_str());
  if (mode < 0) return Usage("no /m:0 or /m:1");

  const char* rootEnv = std::getenv("ORVA_SYSFS_ROOT");
  const std::string devices = std::string(rootEnv && *rootEnv ? rootEnv : "/sys") + "/bus/usb/devices";
  DIR* dir = ::opendir(devices.c_str());
  if (!dir) {
    std::fprintf(stderr, "hwctl64: cannot read %s: %s\n", devices.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = devices + "/" + e->d_name;
    if (ReadAttr(base + "/idVendor") == vendor && ReadAttr(base + "/idProduct") == product) matches.push_back(e->d_name);
  }
  ::closedir(dir);
  std::string shown = "VID_" + vendor + "&PID_" + product;
  for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (matches.empty()) {
    std::fprintf(stderr, "hwctl64: no USB device %s under %s\n", shown.c_str(), devices.c_str());
    return 1;
  }
  const char* value = mode == 0 ? "0" : "1";
  int failures = 0;
  for (const std::string& name : matches) {
    const std::string attr = devices + "/" + name + "/authorized";
    int err = 0;
    if (!WriteAttr(attr, value, &err)) {
      std::fprintf(stderr, "hwctl64: %s: cannot write %s: %s\n", name.c_str(), attr.c_str(), std::strerror(err));
      ++failures;
      continue;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    while (ReadAttr(attr) != value && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (ReadAttr(attr) != value) {
      std::fprintf(stderr, "hwctl64: %s: still not %s after %ld s\n", name.c_str(), mode == 0 ? "disabled" : "enabled",
                   waitSeconds);
      ++failures;
      continue;
    }
    std::printf("hwctl64: USB device %s at %s %s\n", shown.c_str(), name.c_str(), mode == 0 ? "disabled" : "enabled");
  }
  return failures == 0 ? 0 : 1;
}
