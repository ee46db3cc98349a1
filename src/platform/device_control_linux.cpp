// Linux has no class installer: device control goes through the device-control tool (hwctl64).
#include "platform/device_control.h"

namespace plat {

std::unique_ptr<UsbDeviceSet> OpenUsbDeviceSet() { return nullptr; }

}  // namespace plat
