/*
 * Reads the registry store to learn which COM numbers the box and the modem have. ScanPorts
 * handles port 0 (the box) and then port 1 (the modem): CheckDriver looks for a matching driver
 * among the numbered class keys, and PortFind takes candidates from the serial device map and
 * confirms them in the enumeration tree. Results go straight into the configuration record. The
 * configured modem name may be replaced during the search, so both steps read it afresh in each
 * round.
 */
#include "devices/port_discovery.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/main_dialog.h"
#include "log/trace.h"
#include "platform/codec.h"
#include "platform/device_view.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "serial/ports.h"
#include "ui/main_window.h"

namespace devices {

namespace reg = plat;

namespace {

constexpr const char* kDeviceMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// PortFind goes through these in rounds 0, 1 and 2 and tries the whole device map against one root
// before it turns to the next, so a hit under the current control set wins over the numbered ones.
constexpr const char* kEnumRoots[3] = {"SYSTEM\\CurrentControlSet\\Enum", "SYSTEM\\ControlSet001\\Enum",
                                       "SYSTEM\\ControlSet002\\Enum"};
constexpr const char* kPortsClassNt = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}\\";
constexpr const char* kModemClassNt = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}\\";
constexpr const char* kPortsClass95 = "SYSTEM\\CurrentControlSet\\Services\\Class\\USB\\";
constexpr const char* kModemClass95 = "SYSTEM\\CurrentControlSet\\Services\\Class\\Modem\\";
// A store file is finite, but a hand-made one may nest absurdly deep: the walk stops there.
constexpr int kMaxDepth = 64;

// The comparison is case-sensitive, so kModemNames needs both "Usb 2.0" and "USB 2.0" to cover the
// two spellings.
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string QueryText(const reg::RegKey& key, std::string_view name, bool* present = nullptr) {
  std::string out;
  const bool ok = key.QueryString(name, &out) == reg::kRegSuccess;
  if (present != nullptr) *present = ok;
  return ok ? out : std::string();
}

// remembered and friendlyName are shared by the whole recursion, so a name matched at a device key
// is still known when a key below it is read. Example: with pattern "X" and wanted "COM5", a key
// with FriendlyName "X (COM5)" sets remembered, and its first subkey, holding PortName "COM5",
// completes the match.
bool Search(const reg::RegKey& key, std::string_view wanted, std::string_view pattern, bool& remembered,
            std::string& friendlyName, int depth) {
  bool hasFriendly = false;
  std::string fn = QueryText(key, "FriendlyName", &hasFriendly);
  if (hasFriendly && Contains(fn, pattern)) {
    remembered = true;
    friendlyName = fn;
  }
  bool hasPort = false;
  std::string portName = QueryText(key, "PortName", &hasPort);
  // FriendlyName is read before this test, so both values may also sit in one key. A PortName
  // alone is not enough: without a remembered name it belongs to some other kind of device.
  if (remembered && hasPort && portName == wanted) return true;
  if (depth < kMaxDepth) {
    std::vector<std::string> subs;
    key.SubKeyNames(&subs);
    for (const auto& s : subs) {
      reg::RegKey sub;
      if (sub.Open(key, s) != reg::kRegSuccess) continue;
      if (Search(sub, wanted, pattern, remembered, friendlyName, depth + 1)) return true;
    }
  }
  // This branch is exhausted: the name remembered in it no longer applies.
  remembered = false;
  friendlyName.clear();
  return false;
}

std::string FindDriverPort(const reg::RegKey& key, const std::string& driver, int depth) {
  bool has = false;
  // The call on the left sets has, so the order of the operands matters. A matching key without a
  // PORTNAME returns an empty string, which the level above takes as not found and goes on to its
  // next subkey.
  if (QueryText(key, "Driver", &has) == driver && has) return QueryText(key, "PORTNAME");
  if (depth >= kMaxDepth) return {};
  std::vector<std::string> subs;
  key.SubKeyNames(&subs);
  for (const auto& s : subs) {
    reg::RegKey sub;
    if (sub.Open(key, s) != reg::kRegSuccess) continue;
    std::string p = FindDriverPort(sub, driver, depth + 1);
    if (!p.empty()) return p;
  }
  return {};
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

}  // namespace

std::string ReadRegText(std::string_view key, std::string_view valueName, std::string_view defaultText) {
  reg::RegKey k;
  std::string out;
  if (k.Open(reg::RegRoot::LocalMachine, key) != reg::kRegSuccess) return std::string(defaultText);
  if (k.QueryString(valueName, &out) != reg::kRegSuccess) return std::string(defaultText);
  return out;
}

bool FindDeviceByPortName(std::string_view key, std::string_view wanted, std::string_view pattern,
                          std::string& friendlyName) {
  reg::RegKey k;
  friendlyName.clear();
  if (k.Open(reg::RegRoot::LocalMachine, key) != reg::kRegSuccess) return false;
  bool remembered = false;
  return Search(k, wanted, pattern, remembered, friendlyName, 0);
}

// Takes the port named in the modem's class key; failing that, looks below "Enum" for the device
// whose Driver value points back to this class entry, for index 7 "Modem\0007". CheckDriver uses
// the result for a trace line alone, so an empty answer does not affect the match.
std::string PortDiscovery::AttachedPort(const std::string& classKey, int index) {
  std::string attached = ReadRegText(classKey, "AttachedTo");
  if (!attached.empty()) return attached;
  reg::RegKey root;
  if (root.Open(reg::RegRoot::LocalMachine, "Enum") != reg::kRegSuccess) return {};
  char driver[32];
  std::snprintf(driver, sizeof driver, "Modem\\%04d", index);
  return FindDriverPort(root, driver, 0);
}

// Walks the class entries by number, 0000 to 0254 for the box and 0000 to 0099 for the modem, and
// returns at the first match. The numbering may have gaps, so a missing entry is skipped rather
// than taken for the end.
bool PortDiscovery::CheckDriver(int port) {
  const bool win95 = dlg_.st().g_osKind == -2;
  const std::string base = port == 0 ? (win95 ? kPortsClass95 : kPortsClassNt) : (win95 ? kModemClass95 : kModemClassNt);
  const int limit = port == 0 ? 255 : 100;
  const auto& cfg = dlg_.cfg();
  int misses = 0;
  for (int i = 0; i < limit; ++i) {
    char idx[16];
    std::snprintf(idx, sizeof idx, "%04d", i);
    const std::string key = base + idx;
    const std::string provider = ReadRegText(key, "ProviderName");
    if (provider.empty()) continue;
    if (port == 1) {
      if (ReadRegText(key, "Model").empty()) continue;
      const std::string friendly = ReadRegText(key, "FriendlyName");
      const std::string attached = AttachedPort(key, i);
      Trace("■■■ Name:%s Port:%s ■■■", friendly.c_str(), attached.c_str());
    }
    const std::string desc = ReadRegText(key, "DriverDesc");
    const std::string text = provider + "::" + desc;
    bool match = false;
    if (port == 1) {
      for (const char* name : kModemNames) match = match || Contains(text, name);
      // The device view names a modem by its own product string: the configured name finds it too.
      if (plat::ModemDriverByConfiguredName() && !cfg.portName2.empty()) match = match || Contains(text, cfg.portName2);
    } else {
      // The test runs the other way round from the modem's: here the configured name must contain
      // the driver's description. With portName1 "ABC Serial", a description "ABC" matches and
      // "ABC Serial Port" does not.
      match = Contains(cfg.portName1, desc);
    }
    if (match) {
      const std::string version = ReadRegText(key, "DriverVersion") + "(" + ReadRegText(key, "DriverDate") + ")";
      Trace("DeviceDriver Find %s %d:%s,%s", port == 1 ? "FAX MODEM" : "USB SERIAL", misses, text.c_str(),
            version.c_str());
      return true;
    }
    ++misses;
  }
  return false;
}

int PortDiscovery::PortFind(int port) {
  reg::RegKey map;
  if (map.Open(reg::RegRoot::LocalMachine, kDeviceMap) != reg::kRegSuccess) {
    Trace("RegKey Open Failer!");
    return 0;
  }
  auto& cfg = dlg_.cfg();
  const std::string& pattern = port == 0 ? cfg.portName1 : cfg.portName2;
  std::vector<reg::RegValue> values;
  map.Values(&values);
  for (int r = 0; r < 3; ++r) {
    for (size_t i = 0; i < values.size(); ++i) {
      const reg::RegValue& v = values[i];
      std::string matched;
      if (port == 0) {
        for (int k = 0; k <= 99 && matched.empty(); ++k) {
          if (v.name == cfg.devmapSerial + std::to_string(k)) matched = v.name;
        }
      } else if (v.name == cfg.devmapModem1) {
        matched = cfg.devmapModem1;
      } else if (v.name == cfg.devmapModem2) {
        matched = cfg.devmapModem2;
      }
      if (matched.empty()) continue;
      Trace("▼★●■▲[%s] %d ///Port Find/// DeviceMAP Info [%s][%s]", port == 0 ? "SERIAL" : "MODEM", r,
            v.name.c_str(), matched.c_str());
      if (v.type != reg::kRegSz) continue;
      const std::string& portName = v.data;
      Trace("■%d ///Port Find/// %d:%s-%s", r, static_cast<int>(i + 1), v.name.c_str(), portName.c_str());
      // Skips the three letters of "COM": "COM12" gives 12. A name of three characters or fewer
      // gives 0, which the caller reads as not found.
      const int n = portName.size() > 3 ? std::atoi(portName.c_str() + 3) : 0;
      std::string friendly;
      if (!FindDeviceByPortName(kEnumRoots[r], portName, pattern, friendly)) continue;
      Trace("■%d _|_|_| PortFind(COM%d):%s %s _|_|_|", r, n, portName.c_str(), friendly.c_str());
      if (!Contains(friendly, pattern)) continue;
      Trace("■%d Find Port Get [%s:%s](%d:%s)", r, portName.c_str(), friendly.c_str(), r, kEnumRoots[r]);
      (port == 0 ? cfg.boxPortText : cfg.modemPortText) = plat::Cp932Truncate(friendly, 127);
      return n;
    }
  }
  return 0;
}

bool PortDiscovery::ScanPorts() {
  auto& cfg = dlg_.cfg();
  auto& window = dlg_.mainWindow();
  Trace("ポートスキャン開始");
  dlg_.ports().ForgetOpenRefusals();
  for (const plat::SerialPortInfo& p : plat::ListSerialPorts()) {
    if (p.comNumber != 0) continue;
    Trace("ポートスキャン: %s (%s) has no COM number: the COM database gives all 255 to other devices",
          p.devNode.c_str(), p.identity.c_str());
  }
  dlg_.SetControlText(1029, "ポートをスキャンしています・・・");
  window.SetTrayState(5);
  bool found[2] = {false, false};
  int renamings = 0;
  for (int port = 0; port < 2; ++port) {
    std::string message;
    for (;;) {
      const bool driver = CheckDriver(port);
      if (!driver && plat::DriverEntriesFollowDevices()) {
        // No driver entry here means no device: the search below says so in the user's terms.
        Trace("DeviceDriver %s: no entry, the device is not present", port == 1 ? "FAX MODEM" : "USB SERIAL");
      } else if (!driver) {
        message = Format("%d:%s のドライバが見つかりませんでした。\nドライバのインストールを実行して下さい。", port + 1,
                         port == 0 ? "ＵＳＢシリアル" : "ＦＡＸモデム");
        window.SetTrayState(3);
        dlg_.SetTimer(21, 100);
        break;
      }
      // The number is stored at once for the port in hand: a scan that finds the box but no modem
      // returns false and has still changed machinePort.
      if (const int n = PortFind(port); n != 0) {
        window.SetTrayState(0);
        message = Format("%d:接続機器が見つかりました [COM%d]", port + 1, n);
        (port == 0 ? cfg.machinePort : cfg.faxPort) = static_cast<int16_t>(n);
        found[port] = true;
        break;
      }
      // The first search uses the configured name; then the four names of kModemNames are put into
      // cfg.portName2 in turn, so at most five searches are made. If the last one fails too,
      // portName2 is left holding the fourth name.
      if (port == 1 && renamings < 4) {
        Trace("ＦＡＸモデム検索リトライ%d [%s]=>[%s]", renamings + 1, cfg.portName2.c_str(), kModemNames[renamings]);
        cfg.portName2 = kModemNames[renamings];
        ++renamings;
        Trace("ポートスキャン再開始");
        dlg_.SetControlText(1029, "ポートを再スキャンしています・・・");
        window.SetTrayState(5);
        // Goes back to the driver check and not just to PortFind, because that check may look for
        // cfg.portName2 as well.
        continue;
      }
      message = Format("%d:接続機器が確認できませんでした。\n装置の接続を確認してください。", port + 1);
      window.SetTrayState(3);
      dlg_.SetTimer(21, 100);
      renamings = 0;
      break;
    }
    Trace("%s", message.c_str());
    dlg_.SetControlText(1029, message);
  }
  const bool ok = found[0] && found[1];
  if (!ok) {
    static const char kHint[] =
        "no box or modem found: `orva-reg devices` lists the serial devices this program sees; see "
        "\"Receiving with real devices\" in README.md";
    Trace("Hint: %s", kHint);
    plat::Ui().Hint(kHint);
  }
  Trace("ポートスキャン終了 %s", ok ? "成功" : "失敗");
  return ok;
}

}  // namespace devices
