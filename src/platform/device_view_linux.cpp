// The device view on Linux: tty devices through libudev, named as the registry of the other system names them.
#include <libudev.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/device_view.h"
#include "platform/registry.h"
#include "platform/udev_linux.h"

namespace plat {

namespace {

constexpr const char* kPortsClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kModemClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kDeviceMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* kEnumRoot = "SYSTEM\\CurrentControlSet\\Enum";
// Long enough for the keys one port scan opens, short enough that a plug is seen by the next scan.
constexpr auto kViewLifetime = std::chrono::milliseconds(500);

// How each kind of device is named (device map, class entry, enumeration entry).
struct Naming {
  SerialKind kind;
  // Has to be followed by digits alone for a device to match, so "ttyS" takes ttyS0 but not
  // ttySAC0.
  const char* ttyPrefix;
  const char* defaultDriver;
};
constexpr Naming kNaming[] = {
    {SerialKind::UsbSerial, "ttyUSB", "usbserial"},  // ftdi_sio, pl2303, cp210x, ch341 ...
    {SerialKind::UsbModem, "ttyACM", "cdc_acm"},
    {SerialKind::BuiltIn, "ttyS", "serial8250"},
};

// Holds one libudev context for a scope. The context may be null, which Scan checks before using
// it.
struct Udev {
  udev* u = udev_new();
  ~Udev() {
    if (u) udev_unref(u);
  }
};

// Reads a sysfs attribute as trimmed, cleaned text; a null device or a missing attribute gives "".
// Blanks are trimmed again after cleaning because control bytes turn into blanks: "abc\r\n" first
// loses "\n", then "\r" becomes a blank and goes too.
std::string Attr(udev_device* d, const char* name) {
  const char* v = d ? udev_device_get_sysattr_value(d, name) : nullptr;
  std::string s = v ? v : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // A device string is outside input: it reaches terminals, the trace and the Shift-JIS logs.
  s = CleanDeviceText(s);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool ContainsNoCase(std::string s, std::string part) {
  for (auto* t : {&s, &part})
    for (char& c : *t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.find(part) != std::string::npos;
}

// Used on identities before they are compared, so that the COM database matches them without
// regard to case.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An enumeration-key component: no backslash.
std::string KeyPart(std::string s) {
  // A separator inside a serial number would add a level to the key path, so "A/1" becomes "A&1".
  for (char& c : s)
    if (c == '\\' || c == '/') c = '&';
  return s;
}

// Takes the nearest driver above the tty. The climb ends at the USB device itself, so that a hub
// or host controller further up is not reported as the port's driver. After that come the
// ID_USB_DRIVER property and the caller's fallback. The parents are borrowed from dev and must not
// be unreferenced.
std::string DriverOf(udev_device* dev, const char* fallback) {
  for (udev_device* p = udev_device_get_parent(dev); p; p = udev_device_get_parent(p)) {
    // The serial core's "port" child says nothing of the hardware: keep looking above it.
    if (const char* d = udev_device_get_driver(p); d && std::strcmp(d, "port") != 0) return d;
    const char* sub = udev_device_get_subsystem(p);
    if (sub && std::strcmp(sub, "usb") == 0 && udev_device_get_devtype(p) &&
        std::strcmp(udev_device_get_devtype(p), "usb_device") == 0)
      break;
  }
  if (const char* d = udev_device_get_property_value(dev, "ID_USB_DRIVER")) return d;
  return fallback;
}

// Expects a name that starts with prefix, as Scan has checked: "ttyS4" gives 4.
int TtyIndex(const std::string& sysName, const char* prefix) {
  return std::atoi(sysName.c_str() + std::strlen(prefix));
}

std::string KernelRelease() {
  utsname u {};
  return ::uname(&u) == 0 ? u.release : "";
}

// What the system shows, before COM numbers are given.
std::vector<SerialPortInfo> Scan(std::vector<std::string>* usbPaths) {
  std::lock_guard udevLock(UdevMutex());
  std::vector<SerialPortInfo> out;
  // Declared after the lock, so the context is released while UdevMutex is still held.
  Udev ud;
  if (!ud.u) return out;
  udev_enumerate* e = udev_enumerate_new(ud.u);
  if (!e) return out;
  udev_enumerate_add_match_subsystem(e, "tty");
  udev_enumerate_scan_devices(e);
  for (udev_list_entry* l = udev_enumerate_get_list_entry(e); l; l = udev_list_entry_get_next(l)) {
    const char* path = udev_list_entry_get_name(l);
    udev_device* dev = udev_device_new_from_syspath(ud.u, path);
    if (!dev) continue;
    const std::string sysName = udev_device_get_sysname(dev) ? udev_device_get_sysname(dev) : "";
    const Naming* naming = nullptr;
    for (const Naming& n : kNaming) {
      const size_t len = std::strlen(n.ttyPrefix);
      if (sysName.size() > len && sysName.compare(0, len, n.ttyPrefix) == 0 &&
          std::all_of(sysName.begin() + static_cast<long>(len), sysName.end(), ::isdigit))
        naming = &n;
    }
    // A ttyS line without a UART behind it (type 0) is no port.
    if (naming && (naming->kind != SerialKind::BuiltIn || (Attr(dev, "type") != "" && Attr(dev, "type") != "0"))) {
      SerialPortInfo p;
      p.kind = naming->kind;
      const char* node = udev_device_get_devnode(dev);
      p.devNode = node ? node : "/dev/" + sysName;
      p.driver = DriverOf(dev, naming->defaultDriver);
      std::string usbPath;
      if (p.kind != SerialKind::BuiltIn) {
        // Borrowed from dev, so it is not unreferenced. It may be null: Attr then gives empty
        // strings, and the tty name stands in for the USB path.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
        p.vendorId = Upper(Attr(usb, "idVendor"));
        p.productId = Upper(Attr(usb, "idProduct"));
        p.manufacturer = Attr(usb, "manufacturer");
        p.product = Attr(usb, "product");
        const std::string serialNo = Attr(usb, "serial");
        usbPath = usb && udev_device_get_sysname(usb) ? udev_device_get_sysname(usb) : sysName;
        p.hardwareId = "USB\\VID_" + p.vendorId + "&PID_" + p.productId;
        // Serial number A1B2 gives "USB\VID_0403&PID_6001\A1B2"; without one, a device at USB path
        // 1-2 gives "USB\VID_0403&PID_6001\@1-2", so its COM number then belongs to the socket
        // rather than to the device.
        p.identity = p.hardwareId + "\\" + KeyPart(serialNo.empty() ? "@" + usbPath : serialNo);
        // An interface number keeps apart the ports of one device with several.
        if (const char* ifn = udev_device_get_property_value(dev, "ID_USB_INTERFACE_NUM"); ifn && std::strcmp(ifn, "00") != 0)
          p.identity += std::string("&MI_") + ifn;
      }
      out.push_back(std::move(p));
      // Pushed for built-in ports too, as an empty string, because Number looks up usbPaths by the
      // index of the port.
      if (usbPaths) usbPaths->push_back(usbPath);
    }
    udev_device_unref(dev);
  }
  udev_enumerate_unref(e);
  return out;
}

// Guards the four cache variables below and also serialises Number, which reads and then writes
// the COM database. It is not recursive, so a caller of ListSerialPorts must not hold it.
std::mutex g_viewMutex;
std::shared_ptr<const RegNode> g_viewTree;
std::vector<SerialPortInfo> g_viewPorts;
std::chrono::steady_clock::time_point g_viewTime;
bool g_viewValid = false;

// Compares position by position, which relies on the order Number leaves the lists in.
bool SamePorts(const std::vector<SerialPortInfo>& a, const std::vector<SerialPortInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].devNode != b[i].devNode || a[i].comNumber != b[i].comNumber || a[i].identity != b[i].identity ||
        a[i].product != b[i].product || a[i].manufacturer != b[i].manufacturer)
      return false;
  }
  return true;
}

// Gives every port its COM number and its names. Built-in ttyS<n> is COM n+1; a USB device has the number
// the COM database holds for its identity, or gets the first number that neither a built-in port nor another
// identity of the database uses.
void Number(std::vector<SerialPortInfo>& ports, const std::vector<std::string>& usbPaths) {
  // Built-in ports go first, wherever the scan lists them: their numbers are fixed by the tty
  // index, so they must be reserved before any USB device is given one. "/dev/ttyS0" becomes COM1.
  std::set<int> builtIn;
  for (auto& p : ports) {
    if (p.kind != SerialKind::BuiltIn) continue;
    const std::string sys = p.devNode.substr(p.devNode.rfind('/') + 1);
    p.comNumber = TtyIndex(sys, "ttyS") + 1;
    builtIn.insert(p.comNumber);
  }
  // Keeps the database reads below on the store alone. The caller holds g_viewMutex here, and
  // building the view from inside this function would need that mutex again.
  StoreOnlyReads storeOnly;
  std::map<std::string, int> db;
  std::set<int> taken = builtIn;
  {
    RegKey key;
    if (key.Open(RegRoot::LocalMachine, kComDatabaseKey) == kRegSuccess) {
      std::vector<RegValue> values;
      key.Values(&values);
      for (const RegValue& v : values) {
        // Entries of another type or outside 1 to 255 are ignored, so they neither number a device
        // nor block a number.
        if (v.type != kRegDword || v.dword == 0 || v.dword > 255) continue;
        db[Upper(v.name)] = static_cast<int>(v.dword);
        // Reserved even if the device is not plugged in now, so that it finds its number free when
        // it returns.
        taken.insert(static_cast<int>(v.dword));
      }
    }
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < ports.size(); ++i) {
    SerialPortInfo& p = ports[i];
    if (p.kind == SerialKind::BuiltIn) continue;
    // Two devices that claim the same serial number are told apart by their port paths.
    if (!seen.insert(Upper(p.identity)).second) {
      // The first device in scan order keeps the shared serial number; a second one at USB path
      // 1-3 becomes "...\@1-3" and so has a database entry of its own.
      p.identity = p.hardwareId + "\\" + KeyPart("@" + usbPaths[i]);
      seen.insert(Upper(p.identity));
    }
    const auto it = db.find(Upper(p.identity));
    // A stored number that a built-in port now occupies is not used. If the database says 1 and
    // ttyS0 exists, the device falls through to the search below, and its entry is overwritten
    // with the new number.
    if (it != db.end() && builtIn.count(it->second) == 0) {
      p.comNumber = it->second;
      continue;
    }
    // Takes the lowest gap: with built-in COM1 and COM2 and stored numbers 3 and 5, a new device
    // gets 4.
    int n = 1;
    while (taken.count(n) != 0 && n <= 255) ++n;
    if (n > 255) {
      p.comNumber = 0;  // every number is another device's: none is handed out twice
      continue;
    }
    p.comNumber = n;
    // Recorded at once, so that the next new device in this same pass cannot get the number too.
    taken.insert(n);
    db[Upper(p.identity)] = n;
    // A failure to create the key is passed over: the port keeps its number in this result, but
    // the number is not remembered.
    RegKey key;
    if (key.Create(RegRoot::LocalMachine, kComDatabaseKey) == kRegSuccess)
      key.SetDword(p.identity, static_cast<uint32_t>(n));
  }

  // From here on the indexes of ports no longer match usbPaths.
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.comNumber < b.comNumber; });
  // The refused ones (COM number 0) last, unnamed.
  std::stable_partition(ports.begin(), ports.end(), [](const SerialPortInfo& p) { return p.comNumber != 0; });
  // These counters run in COM order over the ports present, so the names they form can shift when
  // devices come or go. USB adapters and built-in ports share portsClass because both live under
  // kPortsClass: built-in COM1 and adapters COM3 and COM4 get class entries 0000, 0001 and 0002,
  // while the adapters become VCP0 and VCP1.
  int vcp = 0, modem = 0, portsClass = 0, modemClass = 0;
  // Each fixed device name goes to one modem only. The names become value names in the device map,
  // where a second modem with the same one would collide, so later ones are numbered as Modem0,
  // Modem1 and so on.
  bool agereNamed = false, lsiNamed = false;
  char buf[512];
  for (auto& p : ports) {
    if (p.comNumber == 0) continue;
    const std::string com = "COM" + std::to_string(p.comNumber);
    switch (p.kind) {
      case SerialKind::UsbSerial:
        std::snprintf(buf, sizeof buf, "\\Device\\VCP%d", vcp++);
        p.deviceMapName = buf;
        p.friendlyName = "USB Serial Port (" + com + ")";
        std::snprintf(buf, sizeof buf, "%s\\%04d", kPortsClass, portsClass++);
        p.classKey = buf;
        break;
      case SerialKind::UsbModem:
        // Named as the other system's modem class names it, so that the defaults find the modems they know.
        p.friendlyName = ModemModelName(p.manufacturer, p.product);
        if ((p.vendorId == "047E" || ContainsNoCase(p.friendlyName, "Agere Systems USB 2.0 Soft Modem")) &&
            !agereNamed) {
          p.deviceMapName = "\\Device\\AgereModem5";
          agereNamed = true;
        } else if (ContainsNoCase(p.friendlyName, "LSI USB 2.0 Soft Modem") && !lsiNamed) {
          p.deviceMapName = "\\Device\\LSIModem5";
          lsiNamed = true;
        } else {
          std::snprintf(buf, sizeof buf, "\\Device\\Modem%d", modem++);
          p.deviceMapName = buf;
        }
        std::snprintf(buf, sizeof buf, "%s\\%04d", kModemClass, modemClass++);
        p.classKey = buf;
        break;
      case SerialKind::BuiltIn:
        std::snprintf(buf, sizeof buf, "\\Device\\Serial%d", p.comNumber - 1);
        p.deviceMapName = buf;
        p.friendlyName = "Communications Port (" + com + ")";
        p.hardwareId = "ACPI\\PNP0501";
        // Built-in ports get their identity only here, after the database step, which skips them.
        p.identity = p.hardwareId + "\\" + std::to_string(p.comNumber - 1);
        std::snprintf(buf, sizeof buf, "%s\\%04d", kPortsClass, portsClass++);
        p.classKey = buf;
        break;
    }
    // The identity holds backslashes itself, so this makes a path of several levels below the
    // enumeration root.
    p.enumKey = std::string(kEnumRoot) + "\\" + p.identity;
  }
}

// Walks down from root one component at a time, adding nodes through AddChild, and returns the
// last. The result is null when SplitKeyPath refuses the path; AddDeviceViewKeys counts on its
// paths being splittable.
RegNode* Path(RegNode* root, const std::string& path) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(path, &parts)) return nullptr;
  RegNode* n = root;
  for (const auto& c : parts) n = n->AddChild(c);
  return n;
}

void Sz(RegNode* node, const char* name, const std::string& text) {
  RegValue v;
  v.name = name;
  v.type = kRegSz;
  v.data = text;
  node->SetValue(std::move(v));
}

}  // namespace

// Shared with the device-event watcher, so that libudev calls from both take turns. Scan lets go
// of it before ListSerialPorts locks g_viewMutex, and the watcher does so before it invalidates
// the view; keep the two from nesting.
std::mutex& UdevMutex() {
  static std::mutex m;
  return m;
}

// Only the exact value "0" turns the view off; an unset or empty variable leaves it on.
bool DeviceViewEnabled() {
  const char* v = std::getenv("ORVA_DEVICE_VIEW");
  return !(v && std::strcmp(v, "0") == 0);
}

bool ModemDriverByConfiguredName() { return true; }

bool DriverEntriesFollowDevices() { return DeviceViewEnabled(); }

// Clears only the flag and keeps the tree, so that DeviceViewTree can hand out the same pointer
// again if the next scan finds the same ports.
void InvalidateDeviceView() {
  std::lock_guard lock(g_viewMutex);
  g_viewValid = false;
}

// Scans afresh on each call, without using the cached view. The slower udev work is done before
// g_viewMutex is taken.
std::vector<SerialPortInfo> ListSerialPorts() {
  std::vector<std::string> usbPaths;
  std::vector<SerialPortInfo> ports = Scan(&usbPaths);
  std::lock_guard lock(g_viewMutex);  // one numbering at a time
  Number(ports, usbPaths);
  return ports;
}

// Runs a full scan and numbering, so even this lookup can enter a new device in the COM database.
std::string DeviceNodeForCom(int comNumber) {
  if (!DeviceViewEnabled()) return {};
  for (const auto& p : ListSerialPorts())
    if (p.comNumber == comNumber) return p.devNode;
  return {};
}

void AddDeviceViewKeys(const std::vector<SerialPortInfo>& ports, RegNode* lm) {
  const std::string release = KernelRelease();
  RegNode* map = Path(lm, kDeviceMap);
  for (const auto& p : ports) {
    if (p.comNumber == 0) continue;
    const std::string com = "COM" + std::to_string(p.comNumber);
    // The device name is the value's name and the COM name its data: "\Device\VCP0" holds "COM3".
    Sz(map, p.deviceMapName.c_str(), com);
    const char* classGuid = p.kind == SerialKind::UsbModem ? "{4D36E96D-E325-11CE-BFC1-08002BE10318}"
                                                           : "{4D36E978-E325-11CE-BFC1-08002BE10318}";
    RegNode* en = Path(lm, p.enumKey);
    Sz(en, "FriendlyName", p.friendlyName);
    Sz(en, "HardwareID", p.hardwareId);
    // Links the enumeration entry to its class entry: the class GUID plus the last component of
    // classKey with its backslash, as in "{...}\0001".
    Sz(en, "Driver", std::string(classGuid) + p.classKey.substr(p.classKey.rfind('\\')));
    Sz(en, "Service", p.driver);
    if (!p.manufacturer.empty()) Sz(en, "Mfg", p.manufacturer);
    Sz(en, "DeviceDesc", p.kind == SerialKind::UsbModem ? p.friendlyName
                         : p.kind == SerialKind::UsbSerial ? "USB Serial Port" : "Communications Port");
    Sz(en, "LinuxDevice", p.devNode);
    RegNode* params = en->AddChild("Device Parameters");
    Sz(params, "PortName", com);
    RegNode* cls = Path(lm, p.classKey);
    const std::string provider = !p.manufacturer.empty() ? p.manufacturer
                                 : p.kind == SerialKind::BuiltIn ? "(Standard port types)" : p.driver;
    Sz(cls, "ProviderName", provider);
    Sz(cls, "DriverVersion", release);
    Sz(cls, "DriverDate", "");
    Sz(cls, "MatchingDeviceId", p.hardwareId);
    switch (p.kind) {
      case SerialKind::UsbSerial: Sz(cls, "DriverDesc", "USB Serial Port"); break;
      case SerialKind::BuiltIn: Sz(cls, "DriverDesc", "Communications Port"); break;
      case SerialKind::UsbModem:
        Sz(cls, "Model", p.friendlyName);
        Sz(cls, "DriverDesc", p.friendlyName);
        Sz(cls, "FriendlyName", p.friendlyName);
        Sz(cls, "AttachedTo", com);
        break;
    }
  }
}

// Answers from the cache while it is valid and younger than kViewLifetime, otherwise lists the
// ports again. The first lock ends before ListSerialPorts is called, because that function takes
// the same mutex.
std::shared_ptr<const RegNode> DeviceViewTree() {
  if (!DeviceViewEnabled()) return nullptr;
  {
    std::lock_guard lock(g_viewMutex);
    if (g_viewValid && std::chrono::steady_clock::now() - g_viewTime < kViewLifetime) return g_viewTree;
  }
  std::vector<SerialPortInfo> ports = ListSerialPorts();
  std::lock_guard lock(g_viewMutex);
  // An unchanged list keeps the old tree and so the old pointer. A changed one gets a new tree
  // instead of edits to the old, which callers may still hold and read.
  if (!g_viewTree || !SamePorts(ports, g_viewPorts)) {
    auto tree = std::make_shared<RegNode>();
    AddDeviceViewKeys(ports, tree.get());
    g_viewTree = std::move(tree);
    g_viewPorts = std::move(ports);
  }
  // Renewed even when the tree is kept, so the lifetime runs from the end of the latest scan.
  g_viewTime = std::chrono::steady_clock::now();
  g_viewValid = true;
  return g_viewTree;
}

}  // namespace plat
