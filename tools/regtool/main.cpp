// orva-reg: reads and writes the registry store that the program and the host application share.
//
//   orva-reg get KEY NAME                 print a value (text, or the number in decimal)
//   orva-reg set KEY NAME sz:TEXT         set a string value (the key is created when missing)
//   orva-reg set KEY NAME dword:N         set a double word; N decimal or 0x hex
//   orva-reg del KEY [NAME]               delete a value, or the key with everything below it
//   orva-reg list KEY                     print the subkeys ([name]) and the values (.reg lines)
//   orva-reg import FILE.reg              merge a .reg file into the store
//   orva-reg export ROOT|KEY              print a root or a key with everything below it as .reg text
//   orva-reg devices                      list the serial ports of this machine as the program sees them, with
//                                         the settings that find each one as the box or the modem port
//
// KEY is "HKEY_CURRENT_USER\SOFTWARE\X" (HKCU and HKLM also do); NAME "@" or "" is the default value.
// The store folder is $ORVA_REGISTRY_DIR, else ~/.config/orvane/registry.
// Exit status: 0 done, 1 failed (missing key or value, a refused value, lines of an import not understood),
// 2 wrong usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "devices/port_discovery.h"
#include "platform/codec.h"
#include "platform/device_view.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/registry.h"

using namespace plat;

namespace {

void Help(std::FILE* out) {
  std::fputs(
      "usage: orva-reg get KEY NAME\n"
      "       orva-reg set KEY NAME sz:TEXT|dword:N\n"
      "       orva-reg del KEY [NAME]\n"
      "       orva-reg list KEY\n"
      "       orva-reg import FILE.reg\n"
      "       orva-reg export ROOT|KEY\n"
      "       orva-reg devices\n"
      "       orva-reg --help | --version\n",
      out);
}

// A usage error: what was wrong, then the usage; exit status 2.
int Usage(const std::string& what) {
  std::fprintf(stderr, "orva-reg: %s\n", what.c_str());
  Help(stderr);
  return 2;
}

const char* ErrorText(long rc) {
  switch (rc) {
    case kRegFileNotFound: return "not found";
    case kRegAccessDenied: return "store not writable";
    case kRegInvalidParameter: return "a line break or NUL cannot be stored";
    case kRegKeyDeleted: return "key deleted meanwhile";
    case kRegUnsupportedType: return "unsupported type";
    default: return "failed";
  }
}

int Fail(std::string_view what, long rc) {
  std::fprintf(stderr, "orva-reg: %.*s: %s (%ld)\n", static_cast<int>(what.size()), what.data(), ErrorText(rc), rc);
  return 1;
}

std::string ValueName(std::string_view arg) { return arg == "@" ? std::string() : std::string(arg); }

bool ParseKey(std::string_view arg, RegRoot* root, std::string* subkey) {
  if (SplitRegPath(arg, root, subkey)) return true;
  std::fprintf(stderr, "orva-reg: %.*s: not a key of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE\n",
               static_cast<int>(arg.size()), arg.data());
  return false;
}

bool ParseNumber(std::string_view text, std::uint32_t* out) {
  if (text.empty()) return false;
  const std::string s(text);
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

int Get(RegRoot root, const std::string& subkey, const std::string& name) {
  RegKey key;
  long rc = key.Open(root, subkey);
  if (rc != kRegSuccess) return Fail(subkey, rc);
  RegValue v;
  rc = key.QueryValue(name, &v);
  if (rc != kRegSuccess) return Fail(name.empty() ? "@" : name, rc);
  if (v.type == kRegSz) std::printf("%s\n", v.data.c_str());
  else if (v.type == kRegDword) std::printf("%u\n", v.dword);
  else std::printf("%s\n", FormatRegValue(v).c_str());
  return 0;
}

int Set(RegRoot root, const std::string& subkey, const std::string& name, std::string_view data) {
  RegKey key;
  long rc;
  if (data.substr(0, 3) == "sz:") {
    // Refused before the key is made, so a bad value leaves the store as it was.
    if (data.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
      return Fail(name.empty() ? "@" : name, kRegInvalidParameter);
    if ((rc = key.Create(root, subkey)) != kRegSuccess) return Fail(subkey, rc);
    rc = key.SetString(name, data.substr(3));
  } else if (data.substr(0, 6) == "dword:") {
    std::uint32_t n = 0;
    if (!ParseNumber(data.substr(6), &n)) {
      std::fprintf(stderr, "orva-reg: %.*s: not a number from 0 to 4294967295\n", static_cast<int>(data.size() - 6),
                   data.data() + 6);
      return 1;
    }
    if ((rc = key.Create(root, subkey)) != kRegSuccess) return Fail(subkey, rc);
    rc = key.SetDword(name, n);
  } else {
    return Usage("a value is sz:TEXT or dword:N, not " + std::string(data));
  }
  return rc == kRegSuccess ? 0 : Fail(name.empty() ? "@" : name, rc);
}

int Delete(RegRoot root, const std::string& subkey, const std::string* name) {
  if (!name) {
    const long rc = RegDeleteKeyTree(root, subkey);
    return rc == kRegSuccess ? 0 : Fail(subkey.empty() ? RegRootName(root) : subkey, rc);
  }
  RegKey key;
  long rc = key.Open(root, subkey);
  if (rc != kRegSuccess) return Fail(subkey, rc);
  rc = key.DeleteValue(*name);
  return rc == kRegSuccess ? 0 : Fail(name->empty() ? "@" : *name, rc);
}

int List(RegRoot root, const std::string& subkey) {
  RegKey key;
  long rc = key.Open(root, subkey);
  if (rc != kRegSuccess) return Fail(subkey, rc);
  std::vector<std::string> names;
  std::vector<RegValue> values;
  if ((rc = key.SubKeyNames(&names)) != kRegSuccess || (rc = key.Values(&values)) != kRegSuccess)
    return Fail(subkey, rc);
  for (const std::string& n : names) std::printf("[%s]\n", n.c_str());
  for (const RegValue& v : values) std::printf("%s\n", FormatRegValue(v).c_str());
  return 0;
}

int Import(const char* file) {
  std::vector<std::string> problems;
  const long rc = RegImportFile(file, &problems);
  for (const std::string& p : problems) std::fprintf(stderr, "orva-reg: %s: %s\n", file, p.c_str());
  if (rc != kRegSuccess) return Fail(file, rc);
  return problems.empty() ? 0 : 1;
}

int Export(RegRoot root, const std::string& subkey) {
  std::string text;
  const long rc = RegExportText(root, subkey, &text);
  if (rc != kRegSuccess) return Fail(subkey.empty() ? RegRootName(root) : subkey, rc);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

const char* DefaultMark(bool isDefault) { return isDefault ? " (the default)" : ""; }

// The settings of "Config.ini" that port discovery finds the ports with, as the program reads them.
struct PortSettings {
  std::string file;  // empty: none, the defaults hold
  std::string devmapSerial = "\\Device\\VCP";
  std::string devmapModem1 = "\\Device\\AgereModem5";
  std::string devmapModem2 = "\\Device\\LSIModem5";
  std::string portName1 = "USB Serial Port (COM";
  std::string portName2 = "Agere Systems USB 2.0 Soft Modem";
};

PortSettings CurrentSettings() {
  PortSettings s;
  // The family folder as "Mode.ini" beside the programs names it.
  const std::string mode = ExecutableDir() + kPathSep + "Mode.ini";
  const bool qx = GetPrivateProfileInt("SYSTEM", "MODE", 0, mode) == 1;
  const std::string file =
      RoamingAppDataDir() + kPathSep + (qx ? "Glimra for qx-link" : "Glimra for Parlo+") + kPathSep + "Config.ini";
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return s;
  std::fclose(f);
  s.file = file;
  const auto text = [&](const char* section, const char* key, const std::string& def) {
    return Cp932ToUtf8(GetPrivateProfileString(section, key, def, 64, file));
  };
  s.devmapSerial = text("", "DEVMAP SERIAL", s.devmapSerial);
  // One key read into both names: a value in the file sets both.
  s.devmapModem1 = text("", "DEVMAP MODEM", s.devmapModem1);
  s.devmapModem2 = text("", "DEVMAP MODEM", s.devmapModem2);
  s.portName1 = text("CONFIG", "PORT NAME1", s.portName1);
  s.portName2 = text("CONFIG", "PORT NAME2", s.portName2);
  return s;
}

bool Has(const std::string& s, const std::string& part) { return !part.empty() && s.find(part) != std::string::npos; }

// What the port scan would take: for the box a device-map name "DEVMAP SERIAL" + 0..99 and "PORT NAME1" in the
// friendly name; for the modem either "DEVMAP MODEM" name and "PORT NAME2", or one of the modem names the scan
// tries after it.
bool SelectsBox(const PortSettings& s, const SerialPortInfo& p) {
  const std::string& map = p.deviceMapName;
  if (p.kind == SerialKind::UsbModem || map.rfind(s.devmapSerial, 0) != 0) return false;
  const std::string number = map.substr(s.devmapSerial.size());
  if (number.empty() || number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos) return false;
  return Has(p.friendlyName, s.portName1);
}

bool SelectsModem(const PortSettings& s, const SerialPortInfo& p) {
  if (p.kind != SerialKind::UsbModem || (p.deviceMapName != s.devmapModem1 && p.deviceMapName != s.devmapModem2))
    return false;
  if (Has(p.friendlyName, s.portName2)) return true;
  for (const char* name : devices::kModemNames)
    if (Has(p.friendlyName, name)) return true;
  return false;
}

// Each port with the "Config.ini" lines that make the port scan find it (ready to paste: the device-map name in
// the section with the empty name, the friendly-name text in [CONFIG]), and which ports the current settings
// find.
int Devices() {
  if (!DeviceViewEnabled()) {
    std::fprintf(stderr, "orva-reg: the device view is off (ORVA_DEVICE_VIEW=0)\n");
    return 1;
  }
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  if (ports.empty()) {
    std::printf("no serial ports\n");
    return 0;
  }
  const PortSettings settings = CurrentSettings();
  int boxes = 0, modems = 0;
  for (const SerialPortInfo& p : ports) {
    if (p.comNumber == 0) {
      std::printf("no COM number  %s\n  hardware id:   %s\n  the COM database gives all 255 numbers to other devices: "
                  "remove old ones with orva-reg del \"HKLM\\%s\" NAME\n",
                  p.devNode.c_str(), p.identity.c_str(), kComDatabaseKey);
      continue;
    }
    std::printf("COM%d  %s\n", p.comNumber, p.devNode.c_str());
    std::printf("  device map:    %s\n", p.deviceMapName.c_str());
    std::printf("  friendly name: %s\n", p.friendlyName.c_str());
    std::printf("  driver:        %s%s%s%s\n", p.driver.c_str(), p.manufacturer.empty() ? "" : " (",
                p.manufacturer.c_str(), p.manufacturer.empty() ? "" : ")");
    std::printf("  hardware id:   %s\n", p.hardwareId.c_str());
    std::string section, key, keyValue, nameKey, nameValue;
    if (p.kind == SerialKind::UsbModem) {
      const bool agere = p.deviceMapName == "\\Device\\AgereModem5";
      std::printf("  modem port with DEVMAP MODEM=%s%s, PORT NAME2=%s\n", p.deviceMapName.c_str(), DefaultMark(agere),
                  p.friendlyName.c_str());
      key = "DEVMAP MODEM";
      keyValue = p.deviceMapName;
      nameKey = "PORT NAME2";
      nameValue = p.friendlyName;
    } else {
      std::string map = p.deviceMapName;
      while (!map.empty() && map.back() >= '0' && map.back() <= '9') map.pop_back();
      const std::string name1 = p.friendlyName.substr(0, p.friendlyName.rfind("(COM") + 4);
      std::printf("  box port with DEVMAP SERIAL=%s%s, PORT NAME1=%s%s\n", map.c_str(),
                  DefaultMark(map == "\\Device\\VCP"), name1.c_str(), DefaultMark(name1 == "USB Serial Port (COM"));
      key = "DEVMAP SERIAL";
      keyValue = map;
      nameKey = "PORT NAME1";
      nameValue = name1;
    }
    std::printf("  Config.ini lines for it:\n    []\n    %s=%s\n    [CONFIG]\n    %s=%s\n", key.c_str(), keyValue.c_str(),
                nameKey.c_str(), nameValue.c_str());
    if (SelectsBox(settings, p)) {
      ++boxes;
      std::printf("  the current settings find it as the box port\n");
    } else if (SelectsModem(settings, p)) {
      ++modems;
      std::printf("  the current settings find it as the modem port\n");
    }
  }
  std::printf("current settings (%s): %d box port%s, %d modem port%s found\n",
              settings.file.empty() ? "no Config.ini, the defaults" : settings.file.c_str(), boxes, boxes == 1 ? "" : "s",
              modems, modems == 1 ? "" : "s");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Help(stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") return std::printf("orva-reg %s\n", ORVA_VERSION), 0;
  if (args.empty()) return Usage("no command");
  // Options come alone; a name or value that begins with "-" follows a command.
  if (args[0].size() > 1 && args[0][0] == '-') return Usage("unknown option " + args[0]);
  const std::string& command = args[0];
  // The arguments each command takes after its name, as the usage writes them.
  struct Form {
    const char* command;
    std::size_t least, most;
    const char* operands;
  };
  static const Form kForms[] = {{"get", 2, 2, "KEY NAME"},     {"set", 3, 3, "KEY NAME sz:TEXT|dword:N"},
                                {"del", 1, 2, "KEY [NAME]"},   {"list", 1, 1, "KEY"},
                                {"import", 1, 1, "FILE.reg"},  {"export", 1, 1, "ROOT|KEY"},
                                {"devices", 0, 0, "nothing"}};
  const Form* form = nullptr;
  for (const Form& f : kForms)
    if (command == f.command) form = &f;
  if (!form) return Usage("unknown command " + command);
  const std::size_t n = args.size() - 1;
  if (n < form->least || n > form->most) return Usage(command + " takes " + form->operands);
  if (command == "devices") return Devices();
  if (command == "import") return Import(argv[2]);
  RegRoot root;
  std::string subkey;
  if (!ParseKey(argv[2], &root, &subkey)) return 2;
  if (command == "get") return Get(root, subkey, ValueName(argv[3]));
  if (command == "set") return Set(root, subkey, ValueName(argv[3]), argv[4]);
  if (command == "del" && n == 1) return Delete(root, subkey, nullptr);
  if (command == "del") {
    const std::string name = ValueName(argv[3]);
    return Delete(root, subkey, &name);
  }
  if (command == "list") return List(root, subkey);
  return Export(root, subkey);
}
