// hwctl64: the command line shared by both systems, and what each system does to switch a USB device.
#pragma once

#include <string>

namespace hwctl {

// A USB device's identifier, its vendor and product as four lower-case hexadecimal digits each.
struct UsbId {
  std::string vendor, product;
  std::string Shown() const;  // "VID_047E&PID_2892"
};

// "VID_xxxx&PID_yyyy", optionally in quotes, any case; nothing before or after.
bool ParseId(std::string text, UsbId* id);

// The system's part of the help: its usage lines, how it switches, its options and notes.
struct SystemHelp {
  const char* usage;        // further usage lines
  const char* description;  // how the device is switched
  const char* options;      // further option lines
  const char* notes;        // lines before the exit status
};
extern const SystemHelp kSystemHelp;

// A system's own option at argv[i] ("--udev-rule" on Linux): true when it was one, with the exit status.
bool SystemOption(int argc, char** argv, int i, int* status);

// Disables (enable false) or enables every present device with that identifier, waiting at most waitSeconds;
// prints what it did (standard output) or why not (standard error). 0 done, 1 failed.
int SwitchDevices(const UsbId& id, bool enable, long waitSeconds);

// The usage error: the reason and the help on standard error; exit status 2.
int Usage(const std::string& what);

}  // namespace hwctl
