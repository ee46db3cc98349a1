// Port discovery: finds the COM numbers of the box and the modem through the device map and the enumeration
// tree of the registry store (HKEY_LOCAL_MACHINE, read only), recognising each device by its friendly name.
#pragma once

#include <string>
#include <string_view>

namespace core { class CORVADlg; }

namespace devices {

// The modem names that the search tries in turn and that the driver check accepts.
inline constexpr const char* kModemNames[4] = {"Agere Systems Usb 2.0 Soft Modem", "Agere Systems USB 2.0 Soft Modem",
                                               "LSI USB 2.0 Soft Modem", "SmartUSB56 Voice Modem"};

// A string value under HKEY_LOCAL_MACHINE, or the default when the key or value cannot be read.
std::string ReadRegText(std::string_view key, std::string_view valueName, std::string_view defaultText = {});

// Depth-first search below key for a device whose "PortName" is wanted and whose friendly name contains
// pattern; true and the friendly name when found.
bool FindDeviceByPortName(std::string_view key, std::string_view wanted, std::string_view pattern,
                          std::string& friendlyName);

class PortDiscovery {
 public:
  explicit PortDiscovery(core::CORVADlg& dlg) : dlg_(dlg) {}

  // Both ports found: "MACHINE PORT" and "FAX PORT" of the configuration record are replaced.
  bool ScanPorts();
  bool CheckDriver(int port);
  // The COM number, 0 when not found; stores the port description.
  int PortFind(int port);

 private:
  std::string AttachedPort(const std::string& classKey, int index);
  core::CORVADlg& dlg_;
};

// Timer 100's port scan.
inline bool ScanPorts(core::CORVADlg& dlg) { return PortDiscovery(dlg).ScanPorts(); }

}  // namespace devices
