// The system's own switch for USB devices: the present USB devices with their hardware identifiers, each of
// which can be disabled or enabled (SetupAPI's class installer on Windows). On Linux the program uses the
// device-control tool instead (see process.h), and there is no set: OpenUsbDeviceSet gives null.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plat {

class UsbDeviceSet {
 public:
  virtual ~UsbDeviceSet() = default;
  // The next device: its position in the set and the first of its hardware identifiers. False at the end; then
  // *failed tells whether the enumeration ended with an error rather than with the last item.
  virtual bool Next(int* position, std::string* firstHardwareId, bool* failed) = 0;
  // Disables (this hardware profile) or enables (globally, then this profile) the device Next gave last. The
  // result of the last request.
  virtual bool SetEnabled(bool enable) = 0;
  // Disables or enables it in this hardware profile only (the configuration-specific scope), as the
  // device-control tool does. The result of the request.
  virtual bool SetEnabledInProfile(bool enable) = 0;
};

// The present devices of every class with the enumerator "USB"; null when the system gives no such set.
std::unique_ptr<UsbDeviceSet> OpenUsbDeviceSet();

// Whether a 32-bit system switches devices through that set. Elsewhere the tool is the only switch, whatever
// the width of the system.
#ifdef _WIN32
inline constexpr bool kUsbDeviceSetSwitches = true;
#else
inline constexpr bool kUsbDeviceSetSwitches = false;
#endif

#ifdef _WIN32
// The first string of a device's hardware-identifier list. read(buffer, size, &required) reads the property and
// gives 0 or the system error code; while that is "insufficient buffer", it is called again with a buffer of
// twice the size it asked for. Empty when the read fails otherwise.
std::string FirstHardwareId(const std::function<unsigned long(unsigned char*, unsigned long, unsigned long*)>& read);
#endif

}  // namespace plat
