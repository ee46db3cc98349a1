// hwctl64 on Windows: SetupAPI's class installer (through the platform layer) disables or enables the present
// USB devices whose hardware identifier names VID_xxxx&PID_yyyy, in this hardware profile. The interfaces of
// a composite device (&MI_nn) go with it and are left alone.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "hwctl64.h"
#include "platform/device_control.h"

namespace hwctl {

const SystemHelp kSystemHelp = {
    "",
    "Switches a USB device off (/m:0) or on again (/m:1) in this hardware profile through SetupAPI's class\n"
    "installer, so that Windows stops its drivers or starts it afresh.\n",
    "",
    " /t:0 waits without a limit. Switching a device needs administrator rights.",
};

bool SystemOption(int, char**, int, int*) { return false; }

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "USB\VID_047E&PID_2892&REV_0100" names the device; "...&MI_00" one of its interfaces.
bool NamesDevice(const std::string& hardwareId, const std::string& wanted) {
  const std::string id = Upper(hardwareId);
  const size_t at = id.find(wanted);
  if (at == std::string::npos || id.find("&MI_") != std::string::npos) return false;
  const size_t after = at + wanted.size();
  return after == id.size() || id[after] == '&';
}

int Switch(const UsbId& id, bool enable) {
  std::unique_ptr<plat::UsbDeviceSet> set = plat::OpenUsbDeviceSet();
  const std::string shown = id.Shown();
  if (!set) {
    std::fprintf(stderr, "hwctl64: the system gives no list of USB devices\n");
    return 1;
  }
  int position = 0, found = 0, failures = 0;
  std::string hardwareId;
  bool failed = false;
  while (set->Next(&position, &hardwareId, &failed)) {
    if (!NamesDevice(hardwareId, shown)) continue;
    ++found;
    if (set->SetEnabledInProfile(enable)) {
      std::printf("hwctl64: USB device %s at %s (device %d) %s\n", shown.c_str(), hardwareId.c_str(), position,
                  enable ? "enabled" : "disabled");
    } else {
      std::fprintf(stderr, "hwctl64: %s (device %d): the class installer refused to %s it\n", hardwareId.c_str(),
                   position, enable ? "enable" : "disable");
      ++failures;
    }
    std::fflush(stdout);
  }
  if (failed) {
    std::fprintf(stderr, "hwctl64: the list of USB devices ended with an error\n");
    return 1;
  }
  if (found == 0) {
    std::fprintf(stderr, "hwctl64: no USB device %s present\n", shown.c_str());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int SwitchDevices(const UsbId& id, bool enable, long waitSeconds) {
  // The class installer answers when the drivers have stopped or started; the time limit bounds that wait.
  std::packaged_task<int()> task([&id, enable] { return Switch(id, enable); });
  std::future<int> result = task.get_future();
  std::thread(std::move(task)).detach();
  if (waitSeconds > 0 && result.wait_for(std::chrono::seconds(waitSeconds)) != std::future_status::ready) {
    std::fprintf(stderr, "hwctl64: %s: the system has not finished within %ld s\n", id.Shown().c_str(), waitSeconds);
    std::fflush(stdout);
    std::_Exit(1);  // the request still runs in the system; nothing here can take it back
  }
  return result.get();
}

}  // namespace hwctl
