// Device-change notices (WM_DEVICECHANGE) for the main dialog.
//
// Linux: a libudev monitor on the "usb" subsystem, devtype "usb_device" (one plug is one arrival): "add" posts
// DBT_DEVICEARRIVAL, "remove" DBT_DEVICEREMOVECOMPLETE, a change that switches the device's "authorized" off
// or on again a removal or an arrival, any other action DBT_DEVNODES_CHANGED. Pseudo-terminals
// give no udev event, so the "comN" links of the dos-devices folder are watched as well: a link that appears
// posts an arrival, one that goes away a removal. The query/pending/type-specific/custom codes have no udev
// counterpart and are never posted there. Windows: the system sends the notices itself.
#pragma once

#include <memory>
#include <string>

#include "platform/window.h"

namespace plat {

inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEQUERYREMOVE = 0x8001;
inline constexpr WPARAM DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
inline constexpr WPARAM DBT_DEVICEREMOVEPENDING = 0x8003;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr WPARAM DBT_DEVICETYPESPECIFIC = 0x8005;
inline constexpr WPARAM DBT_CUSTOMEVENT = 0x8006;

// Posts WM_DEVICECHANGE (wParam = the event code, lParam = 0) to target while it lives. Stopping (destruction)
// joins the watcher, so no notice is posted afterwards.
class DeviceEventSource {
 public:
  virtual ~DeviceEventSource() = default;
};

// Starts watching for target; null when no source could be set up (the reason is in *why).
std::unique_ptr<DeviceEventSource> StartDeviceEvents(HWND target, std::string* why = nullptr);

// Whether the system may let a serial device fail under its reader without a removal notice of its own (a
// pseudo-terminal whose far end closed, its link left behind): the program then takes the reader's failure as
// that device's removal. Windows reports every device it loses.
#ifdef _WIN32
inline constexpr bool kReaderFailureMayBeTheOnlyRemoval = false;
#else
inline constexpr bool kReaderFailureMayBeTheOnlyRemoval = true;
#endif

}  // namespace plat
