// The device view and the device-change notices against real libudev on a simulated device tree (umockdev;
// the test runs under umockdev-wrapper, which points libudev at the tree).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"
#include "platform/device_events.h"
#include "platform/device_view.h"
#include "platform/loop.h"
#include "platform/registry.h"
#include "platform/serial.h"

// libudev seeds its hash tables once with getrandom() into a global, and umockdev's testbed worker (glib) shares
// descriptors with the test's thread without telling the sanitizer: their own business, not races of ours.
extern "C" const char* __tsan_default_suppressions() {
  // The ThreadSanitizer runtime looks this function up by name, hence the C linkage, and adds the
  // rules to its own; without the sanitizer nobody calls it. The first rule covers calls made from
  // libudev, the others drop race reports with a frame in the named libraries.
  return "called_from_lib:libudev.so.1\nrace:libglib-2.0.so.0\nrace:libgio-2.0.so.0\nrace:libumockdev.so.0\n";
}

namespace {

namespace fs = std::filesystem;
using namespace plat;

class Bed : public ::testing::Test {
 protected:
  void SetUp() override {
    // (umockdev_in_mock_environment() says no even under the wrapper here.)
    const char* preload = std::getenv("LD_PRELOAD");
    // The skip returns from SetUp at once, but TearDown still runs. It therefore has to cope with
    // a null tb_ and an empty root_.
    if (!preload || !std::strstr(preload, "umockdev-preload")) GTEST_SKIP() << "needs umockdev-wrapper";
    // mkdtemp writes the final name into its argument, so this must be an array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/orva-view-XXXXXX";
    root_ = mkdtemp(tmpl);
    ::setenv("ORVA_REGISTRY_DIR", (root_ + "/registry").c_str(), 1);
    ::setenv("ORVA_DOSDEVICES", (root_ + "/dosdevices").c_str(), 1);
    ::unsetenv("ORVA_DEVICE_VIEW");
    fs::create_directories(root_ + "/dosdevices");
    tb_ = umockdev_testbed_new();
    // Drops whatever was cached from an earlier tree, so that the first query of the test scans
    // the new one.
    InvalidateDeviceView();
  }
  void TearDown() override {
    if (tb_) g_object_unref(tb_);
    InvalidateDeviceView();
    // An empty root_ means SetUp skipped before making the folder, and there is nothing to delete.
    if (!root_.empty()) fs::remove_all(root_);
    ::unsetenv("ORVA_REGISTRY_DIR");
    ::unsetenv("ORVA_DOSDEVICES");
  }

  std::string Add(const char* subsystem, const std::string& name, const std::string& parent,
                  std::vector<const char*> attrs, std::vector<const char*> props) {
    attrs.push_back(nullptr);
    props.push_back(nullptr);
    gchar* path = umockdev_testbed_add_devicev(tb_, subsystem, name.c_str(), parent.empty() ? nullptr : parent.c_str(),
                                               const_cast<gchar**>(attrs.data()), const_cast<gchar**>(props.data()));
    std::string p = path;
    g_free(path);
    return p;
  }
  // A USB device with one interface bound to driver; returns the device's path.
  std::string Usb(const std::string& port, const char* vid, const char* pid, const char* serial, const char* maker,
                  const char* product, const char* driver, std::string* iface) {
    std::vector<const char*> attrs = {"idVendor", vid, "idProduct", pid, "manufacturer", maker, "product", product};
    if (serial) {
      attrs.push_back("serial");
      attrs.push_back(serial);
    }
    const std::string dev = Add("usb", port, "", attrs, {"DEVTYPE", "usb_device"});
    *iface = Add("usb", port + ":1.0", dev, {"bInterfaceNumber", "00"}, {"DEVTYPE", "usb_interface"});
    umockdev_testbed_set_attribute_link(tb_, iface->c_str(), "driver", (std::string("../../../bus/usb/drivers/") + driver).c_str());
    return dev;
  }
  std::string Ftdi(const std::string& port, const char* serial, const std::string& tty) {
    std::string iface;
    const std::string dev = Usb(port, "0403", "6001", serial, "FTDI", "FT232R USB UART", "ftdi_sio", &iface);
    const std::string usbSerial = Add("usb-serial", tty, iface, {}, {});
    umockdev_testbed_set_attribute_link(tb_, usbSerial.c_str(), "driver", "../../../../bus/usb-serial/drivers/ftdi_sio");
    Add("tty", tty, usbSerial, {}, {"DEVNAME", ("/dev/" + tty).c_str()});
    return dev;
  }
  std::string Modem(const std::string& port, const char* vid, const char* product, const std::string& tty,
                    const char* maker = "Agere Systems") {
    std::string iface;
    const std::string dev = Usb(port, vid, "2892", nullptr, maker, product, "cdc_acm", &iface);
    Add("tty", tty, iface, {}, {"DEVNAME", ("/dev/" + tty).c_str()});
    return dev;
  }
  void BuiltIn(int n, const char* type) {
    if (serial8250_.empty()) serial8250_ = Add("platform", "serial8250", "", {}, {});
    const std::string& serial = serial8250_;
    Add("tty", "ttyS" + std::to_string(n), serial, {"type", type}, {"DEVNAME", ("/dev/ttyS" + std::to_string(n)).c_str()});
  }
  void Unplug(const std::string& path) {
    umockdev_testbed_remove_device(tb_, path.c_str());
    // umockdev leaves the bus links of a removed device behind; a re-plug under the same names needs them gone.
    gchar* sys = umockdev_testbed_get_sys_dir(tb_);
    std::error_code ec;
    std::vector<fs::path> folders;
    for (const auto& bus : fs::directory_iterator(fs::path(sys) / "bus", ec)) folders.push_back(bus.path() / "devices");
    for (const auto& cls : fs::directory_iterator(fs::path(sys) / "class", ec)) folders.push_back(cls.path());
    for (const auto& folder : folders)
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (fs::is_symlink(e.symlink_status()) && !fs::exists(e.path())) fs::remove(e.path(), ec);
    g_free(sys);
    InvalidateDeviceView();
  }
  static std::string Text(const std::string& key, const std::string& name) {
    RegKey k;
    std::string out;
    if (k.Open(RegRoot::LocalMachine, key) != kRegSuccess) return "<no key>";
    if (k.QueryString(name, &out) != kRegSuccess) return "<no value>";
    return out;
  }
  static const SerialPortInfo* Port(const std::vector<SerialPortInfo>& ports, const std::string& node) {
    for (const auto& p : ports)
      if (p.devNode == node) return &p;
    return nullptr;
  }

  UMockdevTestbed* tb_ = nullptr;
  std::string serial8250_;
  // Doubles as the sign that SetUp got past its skip.
  std::string root_;
};

// The keys of the Ports class and, below, the Modem class. Both end in a backslash so that the
// number of a driver instance can be put straight behind.
constexpr const char* kPorts = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}\\";
constexpr const char* kModems = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}\\";

TEST_F(Bed, AdapterAndModemAppearWithTheKeysPortDiscoveryReads) {
  BuiltIn(0, "4");
  BuiltIn(1, "0");  // no UART behind it: not a port
  Ftdi("1-1", "A5", "ttyUSB0");
  Modem("1-2", "047e", "Agere Systems USB 2.0 Soft Modem", "ttyACM0");

  const auto ports = ListSerialPorts();
  // Four ttys were added, but the second built-in one has type 0 and must not be listed.
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].devNode, "/dev/ttyS0");
  EXPECT_EQ(ports[0].comNumber, 1);
  const SerialPortInfo* ftdi = Port(ports, "/dev/ttyUSB0");
  const SerialPortInfo* modem = Port(ports, "/dev/ttyACM0");
  // Stops the test here if one was not found, since both pointers are followed from now on.
  ASSERT_TRUE(ftdi && modem);
  EXPECT_EQ(ftdi->comNumber, 2);  // COM1 belongs to the built-in port
  EXPECT_EQ(modem->comNumber, 3);
  EXPECT_EQ(ftdi->driver, "ftdi_sio");
  EXPECT_EQ(modem->driver, "cdc_acm");

  // The device map names each port by its kind: Serial for the built-in one, VCP for the adapter,
  // AgereModem5 for this modem. The rejected ttyS1 must not leave an entry either.
  const char* map = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
  EXPECT_EQ(Text(map, "\\Device\\Serial0"), "COM1");
  EXPECT_EQ(Text(map, "\\Device\\VCP0"), "COM2");
  EXPECT_EQ(Text(map, "\\Device\\AgereModem5"), "COM3");
  EXPECT_EQ(Text(map, "\\Device\\Serial1"), "<no value>");

  // The path is made from vendor id, product id and serial number, here 0403, 6001 and A5.
  const std::string ftdiEnum = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\A5";
  EXPECT_EQ(Text(ftdiEnum, "FriendlyName"), "USB Serial Port (COM2)");
  EXPECT_EQ(Text(ftdiEnum, "HardwareID"), "USB\\VID_0403&PID_6001");
  EXPECT_EQ(Text(ftdiEnum + "\\Device Parameters", "PortName"), "COM2");
  // Only the last part of classKey is used and set behind the Ports prefix, so the check also
  // shows that the adapter is registered under that class.
  const std::string ftdiClass = std::string(kPorts) + ftdi->classKey.substr(ftdi->classKey.rfind('\\') + 1);
  EXPECT_EQ(Text(ftdiClass, "ProviderName"), "FTDI");
  EXPECT_EQ(Text(ftdiClass, "DriverDesc"), "USB Serial Port");

  const std::string modemClass = std::string(kModems) + "0000";
  EXPECT_EQ(Text(modemClass, "ProviderName"), "Agere Systems");
  EXPECT_EQ(Text(modemClass, "Model"), "Agere Systems USB 2.0 Soft Modem");
  EXPECT_EQ(Text(modemClass, "DriverDesc"), "Agere Systems USB 2.0 Soft Modem");
  EXPECT_EQ(Text(modemClass, "AttachedTo"), "COM3");
  EXPECT_EQ(Text(modem->enumKey, "FriendlyName"), "Agere Systems USB 2.0 Soft Modem");
  EXPECT_EQ(Text(modem->enumKey + "\\Device Parameters", "PortName"), "COM3");

  // COM n resolves to the device node without a link written by hand.
  EXPECT_EQ(DeviceNodeForCom(2), "/dev/ttyUSB0");
  EXPECT_EQ(DeviceNodeForCom(3), "/dev/ttyACM0");
  // A number nobody holds gives an empty string rather than a guessed node.
  EXPECT_EQ(DeviceNodeForCom(9), "");
}

TEST_F(Bed, ReplugKeepsTheNumbersAndANewDeviceGetsTheNextFreeOne) {
  std::string a = Ftdi("1-1", "A5", "ttyUSB0");
  std::string m = Modem("1-2", "0572", "Conexant USB Modem", "ttyACM0");
  auto ports = ListSerialPorts();
  ASSERT_EQ(ports.size(), 2u);
  // Without a built-in port the numbers start at 1.
  EXPECT_EQ(Port(ports, "/dev/ttyUSB0")->comNumber, 1);
  EXPECT_EQ(Port(ports, "/dev/ttyACM0")->comNumber, 2);
  // With vendor id 0572 and this product name the map entry is the general Modem0, not AgereModem5
  // as for the modem of the test before, although the maker's text is the same.
  EXPECT_EQ(Port(ports, "/dev/ttyACM0")->deviceMapName, "\\Device\\Modem0");

  Unplug(a);
  Unplug(m);
  EXPECT_TRUE(ListSerialPorts().empty());
  // Another adapter meanwhile, then the first two again on other ports and other tty names.
  Ftdi("1-3", "B7", "ttyUSB0");
  ports = ListSerialPorts();
  ASSERT_EQ(ports.size(), 1u);
  // It took over the node ttyUSB0 but not its number: 1 and 2 stay reserved for the two absent
  // devices, so the next free one is 3.
  EXPECT_EQ(ports[0].comNumber, 3);
  // The adapter is known by its serial number A5 and gets 1 back although both port and tty
  // differ. The modem has no serial number, so it has to return to port 1-2; only its tty name may
  // change.
  Ftdi("1-4", "A5", "ttyUSB1");
  Modem("1-2", "0572", "Conexant USB Modem", "ttyACM1");
  ports = ListSerialPorts();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(Port(ports, "/dev/ttyUSB1")->comNumber, 1);
  EXPECT_EQ(Port(ports, "/dev/ttyACM1")->comNumber, 2);
  EXPECT_EQ(Port(ports, "/dev/ttyUSB0")->comNumber, 3);
  // The numbers live in the store, so a restart keeps them too.
  RegKey db;
  // Reads the stored assignment directly. The entry is named after the device's identity, not
  // after its node, which is why changed tty names do no harm.
  ASSERT_EQ(db.Open(RegRoot::LocalMachine, kComDatabaseKey), kRegSuccess);
  std::uint32_t n = 0;
  EXPECT_EQ(db.QueryDword("USB\\VID_0403&PID_6001\\A5", &n), kRegSuccess);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(db.QueryDword("USB\\VID_0572&PID_2892\\@1-2", &n), kRegSuccess);  // no serial: its port path
  EXPECT_EQ(n, 2u);
}

TEST_F(Bed, TwoAdaptersClaimingOneSerialNumberGetTwoNumbers) {
  Ftdi("1-1", "0001", "ttyUSB0");
  Ftdi("1-2", "0001", "ttyUSB1");
  const auto ports = ListSerialPorts();
  ASSERT_EQ(ports.size(), 2u);
  // Only the difference is required; which of the two gets the lower number is left open.
  EXPECT_NE(ports[0].comNumber, ports[1].comNumber);
}

TEST_F(Bed, AFullComDatabaseRefusesNewDevicesRatherThanGiveANumberTwice) {
  {
    RegKey db;
    ASSERT_EQ(db.Create(RegRoot::LocalMachine, kComDatabaseKey), kRegSuccess);
    for (uint32_t n = 1; n <= 255; ++n)
      if (n != 200) db.SetDword("USB\\VID_1111&PID_0001\\OLD" + std::to_string(n), n);
  }
  Ftdi("1-1", "A5", "ttyUSB0");
  Modem("1-2", "0572", "USB Modem", "ttyACM0", "Conexant");
  Ftdi("1-3", "C9", "ttyUSB1");
  InvalidateDeviceView();  // the writes above read the view before these devices came
  const auto ports = ListSerialPorts();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].comNumber, 200);  // the one number left
  EXPECT_EQ(ports[1].comNumber, 0);
  EXPECT_EQ(ports[2].comNumber, 0);
  EXPECT_EQ(Text("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\VCP0"), "COM200");
  EXPECT_EQ(Text("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\VCP1"), "<no value>");
  EXPECT_EQ(DeviceNodeForCom(255), "");
}

TEST_F(Bed, TheStoreOverlaysTheView) {
  Ftdi("1-1", "A5", "ttyUSB0");
  const std::string file = root_ + "/over.reg";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\A5]\r\n"
      "\"FriendlyName\"=\"Orvane box (COM1)\"\r\n"
      "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
      "\"\\\\Device\\\\Extra\"=\"COM9\"\r\n",
      f);
  std::fclose(f);
  // From here on both sources hold values for the same keys, and the checks below go through the
  // ordinary registry calls.
  ASSERT_EQ(RegImportFile(file), kRegSuccess);
  // The same value exists on both sides, and the stored one wins.
  EXPECT_EQ(Text("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\A5", "FriendlyName"), "Orvane box (COM1)");
  // The overlay works value by value: this subkey is not in the file and VCP0 is not named there,
  // yet both are still answered from the view, next to the added Extra.
  EXPECT_EQ(Text("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_6001\\A5\\Device Parameters", "PortName"), "COM1");
  EXPECT_EQ(Text("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\VCP0"), "COM1");
  EXPECT_EQ(Text("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\Extra"), "COM9");
}

// A comN name that now leads to another device than the one the COM database gave that number is refused;
// without the name, the number finds its own device again wherever it is now.
TEST_F(Bed, AComNameLeadingToAnotherDeviceIsRefused) {
  Ftdi("1-1", "A5", "ttyUSB0");
  Ftdi("1-2", "B7", "ttyUSB1");
  const auto ports = ListSerialPorts();
  ASSERT_EQ(Port(ports, "/dev/ttyUSB0")->comNumber, 1);
  const std::string link = root_ + "/dosdevices/com1";
  ASSERT_EQ(::symlink("/dev/ttyUSB1", link.c_str()), 0);
  auto factory = MakeSystemDeviceFactory();
  std::string path;
  int err = 0;
  OpenStep step = OpenStep::Device;
  EXPECT_EQ(factory->Open(1, path, err, step), nullptr);
  EXPECT_EQ(err, ENODEV);
  EXPECT_EQ(LastOpenDetail().notes,
            (std::vector<std::string>{"COM1 leads to /dev/ttyUSB1, which is COM2 (USB\\VID_0403&PID_6001\\B7): "
                                      "another device, not opened"}));
  EXPECT_TRUE(OpenRefused(err));

  ::unlink(link.c_str());
  err = 0;
  factory->Open(1, path, err, step);
  EXPECT_NE(err, ENODEV);
  EXPECT_EQ(LastOpenDetail().node, "/dev/ttyUSB0");
  EXPECT_TRUE(LastOpenDetail().notes.empty());
}

std::string ReadAll(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string out;
  // A file that is not there yet reads as empty, so the polling below can begin before the program
  // has written anything.
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// A user's run of the program and of orva-reg in the test's own folders.
class Run : public Bed {
 protected:
  void SetUp() override {
    Bed::SetUp();
    if (IsSkipped()) return;
    for (const char* sub : {"data", "config", "run"}) fs::create_directories(root_ + "/" + sub);
    fs::permissions(root_ + "/run", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(v);
    Bed::TearDown();
  }
  std::string OrvaReg() {
    const std::string listing = root_ + "/devices.out";
    EXPECT_EQ(std::system(("'" ORVA_REG_TOOL "' devices > '" + listing + "'").c_str()), 0);
    return ReadAll(listing);
  }
  // The program's output until both port scans have said what they found.
  std::string Orva() {
    const std::string out = root_ + "/orva" + std::to_string(++runs_) + ".out";
    orva_test::Child orva(ORVA_BIN, {"--headless"}, out);
    EXPECT_TRUE(orva.Started());
    EXPECT_TRUE(orva_test::WaitFor([&] { return ReadAll(out).find("2:接続機器が") != std::string::npos; }, 15000))
        << ReadAll(out) << ReadAll(out + ".err");
    orva.Signal(SIGTERM);
    EXPECT_GE(orva.Wait(10000), 0);
    return ReadAll(out);
  }
  std::string ConfigIni() const { return root_ + "/data/Glimra for Parlo+/Config.ini"; }
  int runs_ = 0;
};

// A new user's first run: no .reg file, no Config.ini, a box adapter and a modem whose USB strings are the
// maker's and the product's apart, as the default names know them together.
TEST_F(Run, TheDefaultsFindTheBoxAndTheModemAndOrvaRegShowsThem) {
  Ftdi("1-1", "A5", "ttyUSB0");
  Modem("1-2", "0572", "USB 2.0 Soft Modem", "ttyACM0");

  const std::string text = OrvaReg();
  EXPECT_NE(text.find("COM1  /dev/ttyUSB0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  box port with DEVMAP SERIAL=\\Device\\VCP (the default), PORT NAME1=USB Serial Port (COM (the default)"),
            std::string::npos) << text;
  EXPECT_NE(text.find("COM2  /dev/ttyACM0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  modem port with DEVMAP MODEM=\\Device\\AgereModem5 (the default), PORT NAME2=Agere Systems USB 2.0 Soft Modem"),
            std::string::npos) << text;
  EXPECT_NE(text.find("  the current settings find it as the modem port\n"), std::string::npos) << text;
  EXPECT_NE(text.find("current settings (no Config.ini, the defaults): 1 box port, 1 modem port found\n"), std::string::npos)
      << text;

  const std::string shown = Orva();
  EXPECT_NE(shown.find("1:接続機器が見つかりました [COM1]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2:接続機器が見つかりました [COM2]"), std::string::npos) << shown;
}

// Any other modem: the defaults do not find it, the lines orva-reg prints for it do. An absent box is
// reported as absent, not as a driver to install.
TEST_F(Run, AnotherModemIsFoundWithThePastedLinesAndAnAbsentBoxIsAbsent) {
  Modem("1-2", "0572", "USB Modem", "ttyACM0", "Conexant");
  std::string shown = Orva();
  EXPECT_NE(shown.find("1:接続機器が確認できませんでした。"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2:接続機器が確認できませんでした。"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("ドライバが見つかりませんでした"), std::string::npos) << shown;

  const std::string text = OrvaReg();
  const std::string head = "  Config.ini lines for it:\n";
  const size_t at = text.find(head);
  ASSERT_NE(at, std::string::npos) << text;
  std::string ini;
  std::istringstream in(text.substr(at + head.size()));
  for (std::string line; std::getline(in, line) && line.rfind("    ", 0) == 0;) ini += line.substr(4) + "\r\n";
  EXPECT_EQ(ini, "[]\r\nDEVMAP MODEM=\\Device\\Modem0\r\n[CONFIG]\r\nPORT NAME2=Conexant USB Modem\r\n");
  orva_test::WriteFileBytes(ConfigIni(), ini);
  EXPECT_NE(OrvaReg().find("0 box ports, 1 modem port found"), std::string::npos);

  Ftdi("1-1", "A5", "ttyUSB0");
  shown = Orva();
  EXPECT_NE(shown.find("1:接続機器が見つかりました [COM2]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2:接続機器が見つかりました [COM1]"), std::string::npos) << shown;
}

TEST(DeviceText, ControlBytesInvalidUtf8AndLengthAreCleaned) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"FTDI", "FTDI"},
      {"\x1b]0;owned\x07Modem", " ]0;owned Modem"},     // a terminal title sequence
      {"A\xC2\x9B" "2J", "A 2J"},                        // C1 control (CSI)
      {"Caf\xC3\xA9 \xFF\xC0\xAF", "Caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE3\x83\xA2\xE3\x83\x87\xE3\x83\xA0", "\xE3\x83\xA2\xE3\x83\x87\xE3\x83\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanDeviceText(c.in), c.out) << c.in;
  // 126 characters at most, whole characters.
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += "\xE3\x83\xA2";
  EXPECT_EQ(CleanDeviceText(longText).size(), 126u * 3);
}

TEST_F(Run, HostileDescriptorStringsReachNoOutputRaw) {
  std::string iface;
  Usb("1-1", "0403", "6001", "A\x1b[5", "\x1b]0;owned\x07" "FTDI\xFF", "FT232R", "ftdi_sio", &iface);
  const std::string usbSerial = Add("usb-serial", "ttyUSB0", iface, {}, {});
  Add("tty", "ttyUSB0", usbSerial, {}, {"DEVNAME", "/dev/ttyUSB0"});
  Modem("1-2", "0572", "Soft\x9b" "Modem\x1b[2J", "ttyACM0", "Maker\r\n");
  const auto ports = ListSerialPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(Port(ports, "/dev/ttyUSB0")->manufacturer, " ]0;owned FTDI\xEF\xBF\xBD");
  EXPECT_EQ(Port(ports, "/dev/ttyUSB0")->identity, "USB\\VID_0403&PID_6001\\A [5");
  EXPECT_EQ(Port(ports, "/dev/ttyACM0")->friendlyName, "Maker Soft\xEF\xBF\xBD" "Modem [2J");
  const std::string text = OrvaReg();
  for (const char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  EXPECT_NE(text.find("driver:        ftdi_sio ( ]0;owned FTDI\xEF\xBF\xBD)"), std::string::npos) << text;
}

// Collects the device-change notices of a real loop.
class Sink : public Window {
 public:
  explicit Sink(MessageLoop& loop) { CreateWindowFor(this, loop, "DeviceSink"); }
  ~Sink() override { DestroyWindow(hwnd()); }
  LRESULT WindowProc(uint32_t msg, WPARAM w, LPARAM) override {
    // Other messages are dropped, so codes holds the device notices alone and in the order of
    // their delivery.
    if (msg == WM_DEVICECHANGE) codes.push_back(w);
    return 0;
  }
  std::vector<WPARAM> codes;
};

TEST_F(Bed, ArrivalRemovalAndChangeReachTheWindow) {
  VirtualLoop loop;
  Sink sink(loop);
  std::string why;
  auto events = StartDeviceEvents(sink.hwnd(), &why);
  ASSERT_TRUE(events) << why;
  // Plugging adds a device, its interface, the usb-serial port and the tty: one arrival.
  const std::string dev = Ftdi("1-1", "A5", "ttyUSB0");
  ASSERT_TRUE(loop.WaitExternal([&] { return sink.codes.size() >= 1; }, 5000));
  umockdev_testbed_uevent(tb_, dev.c_str(), "change");
  // Switched off and on, as the device-control tool does: a removal and an arrival; a change that leaves it on
  // is only a change. The monitor reads the attribute when it takes the event, so each change waits until the
  // one before has been taken.
  size_t seen = 2;
  ASSERT_TRUE(loop.WaitExternal([&] { return sink.codes.size() >= seen; }, 5000));
  for (const char* authorized : {"0", "0", "1", "1"}) {
    umockdev_testbed_set_attribute(tb_, dev.c_str(), "authorized", authorized);
    umockdev_testbed_uevent(tb_, dev.c_str(), "change");
    ++seen;
    ASSERT_TRUE(loop.WaitExternal([&] { return sink.codes.size() >= seen; }, 5000)) << authorized;
  }
  umockdev_testbed_uevent(tb_, dev.c_str(), "remove");
  ASSERT_TRUE(loop.WaitExternal([&] { return sink.codes.size() >= 7; }, 5000));
  EXPECT_EQ(sink.codes, (std::vector<WPARAM>{DBT_DEVICEARRIVAL, DBT_DEVNODES_CHANGED, DBT_DEVICEREMOVECOMPLETE,
                                             DBT_DEVNODES_CHANGED, DBT_DEVICEARRIVAL, DBT_DEVNODES_CHANGED,
                                             DBT_DEVICEREMOVECOMPLETE}));

  // The comN links of pseudo-terminals: a link that appears is an arrival, one that goes a removal.
  sink.codes.clear();
  const std::string link = root_ + "/dosdevices/com4";
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  ASSERT_TRUE(loop.WaitExternal([&] { return sink.codes.size() >= 1; }, 5000));
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink("/dev/null", (root_ + "/dosdevices/notes").c_str()), 0);  // not a COM link
  ASSERT_TRUE(loop.WaitExternal([&] { return sink.codes.size() >= 2; }, 5000));
  events.reset();
  EXPECT_EQ(sink.codes, (std::vector<WPARAM>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}));
}

}  // namespace
