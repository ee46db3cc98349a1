// The device view: the serial devices present on this machine, as the HKEY_LOCAL_MACHINE keys that port
// discovery reads (the serial device map, the enumeration tree, the Ports and Modem driver classes), answered
// live and read-only. The registry store is laid over it: a key or value in the store's HKEY_LOCAL_MACHINE
// file adds to the view or replaces what the view says.
//
// Linux: sysfs and udev properties through libudev. USB serial adapters (ttyUSB*), USB modems (ttyACM*) and
// built-in ports whose UART is real (ttyS<n>, COM n+1). Each USB device keeps its COM number across re-plugs
// and restarts: the COM database "SYSTEM\CurrentControlSet\Control\COM Name Arbiter\Devices" of the store
// maps its identity (vendor, product and serial number, else its USB port path) to the number. Windows: the
// system's own registry.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace plat {

enum class SerialKind { UsbSerial, UsbModem, BuiltIn };

struct SerialPortInfo {
  SerialKind kind = SerialKind::BuiltIn;
  int comNumber = 0;
  std::string devNode;        // "/dev/ttyUSB0"
  std::string driver;         // "ftdi_sio", "cdc_acm", "serial8250" ...
  std::string deviceMapName;  // "\Device\VCP0"
  std::string friendlyName;   // "USB Serial Port (COM3)"
  std::string hardwareId;     // "USB\VID_0403&PID_6001"
  std::string enumKey;        // below SYSTEM\CurrentControlSet\Enum
  std::string classKey;       // below HKEY_LOCAL_MACHINE, the driver class entry
  std::string manufacturer;   // USB strings (empty for built-in ports)
  std::string product;
  std::string vendorId;       // "0403"
  std::string productId;
  std::string identity;       // the COM database's name for the device
};

inline constexpr const char* kComDatabaseKey = "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter\\Devices";

// The serial devices present, ordered by COM number. New USB devices are numbered here and remembered; when
// the COM database has no number left, a new device gets none (comNumber 0, listed last, no keys).
std::vector<SerialPortInfo> ListSerialPorts();
// The device node that the COM database gives COM n among the devices present; empty when none has it.
std::string DeviceNodeForCom(int comNumber);

// Adds the view's keys for ports below localMachine (the root of HKEY_LOCAL_MACHINE).
void AddDeviceViewKeys(const std::vector<SerialPortInfo>& ports, RegNode* localMachine);
// The view's HKEY_LOCAL_MACHINE tree, kept for a moment (a port scan opens many keys in a row); the same
// pointer as long as the devices present have not changed. Null when the view is off.
std::shared_ptr<const RegNode> DeviceViewTree();

// While one lives, reads of HKEY_LOCAL_MACHINE on this thread see the store alone (the view's own COM
// database is kept there).
class StoreOnlyReads {
 public:
  StoreOnlyReads();
  ~StoreOnlyReads();
  StoreOnlyReads(const StoreOnlyReads&) = delete;
  StoreOnlyReads& operator=(const StoreOnlyReads&) = delete;

 private:
  bool previous_;
};

// False when $ORVA_DEVICE_VIEW is "0" (only the store answers; hermetic tests) or the system has no view.
bool DeviceViewEnabled();
// Forget the cached view (a device came or went); the next read asks the system again.
void InvalidateDeviceView();

// Whether the modem driver check also takes an entry naming the configured "PORT NAME2": the device view
// names a modem by its own USB strings, which need not be one of the four fixed names.
bool ModemDriverByConfiguredName();
// Whether a missing driver entry means a missing device: the Linux view has drivers in the kernel and makes
// driver entries only for the devices present.
bool DriverEntriesFollowDevices();

// A modem's name as the modem class of the other system shows it (the driver's model name, which carries the
// maker): "<manufacturer> <product>", the product alone when it already begins with the maker.
std::string ModemModelName(const std::string& manufacturer, const std::string& product);
// Device text from outside (USB descriptor strings): control bytes become blanks, invalid UTF-8 becomes U+FFFD,
// and the text is cut to 126 characters, the most a USB string descriptor holds.
std::string CleanDeviceText(std::string_view text);

}  // namespace plat
