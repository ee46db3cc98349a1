// On Windows the system's registry holds the serial device map, the enumeration tree and the driver classes:
// there is no view of our own to lay under it.
#include "platform/device_view.h"

namespace plat {

std::vector<SerialPortInfo> ListSerialPorts() { return {}; }
std::string DeviceNodeForCom(int) { return {}; }
void AddDeviceViewKeys(const std::vector<SerialPortInfo>&, RegNode*) {}
std::shared_ptr<const RegNode> DeviceViewTree() { return nullptr; }
StoreOnlyReads::StoreOnlyReads() : previous_(false) {}
StoreOnlyReads::~StoreOnlyReads() = default;
bool DeviceViewEnabled() { return false; }
void InvalidateDeviceView() {}
bool ModemDriverByConfiguredName() { return false; }
bool DriverEntriesFollowDevices() { return false; }

}  // namespace plat
