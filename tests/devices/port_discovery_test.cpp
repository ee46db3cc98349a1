// Port discovery over registry fixtures: the device map, the enumeration tree and the driver classes.
#include "../serial/port_fixture.h"
#include "devices/port_discovery.h"
#include "platform/registry.h"
#include "ui/main_window.h"

namespace {

// Gives each test a dialog whose configuration and registry Load fills. The tests then scan and
// look at the ports stored in the configuration, the traces and the state of the window.
class Discovery : public orva_test::PortFixture {
 protected:
  void Load(const char* fixture) {
    std::vector<std::string> problems;
    // These assertions leave Load only, not the calling test, which goes on with whatever was set
    // by then.
    ASSERT_EQ(plat::RegImportFile(std::string(ORVA_DEVICES_FIXTURES) + "/" + fixture, &problems), 0);
    // The message is built only if the assertion fails, so front() is not called on an empty list.
    ASSERT_TRUE(problems.empty()) << problems.front();
    auto& c = dlg().cfg();
    c.devmapSerial = "\\Device\\VCP";
    c.devmapModem1 = "\\Device\\AgereModem5";
    c.devmapModem2 = "\\Device\\LSIModem5";
    c.portName1 = "USB Serial Port (COM";
    // Written Usb and not USB: the first names searched for do not match the fixture, which forces
    // the renaming steps.
    c.portName2 = "Agere Systems Usb 2.0 Soft Modem";
    // Both ports start at 0, so a number found afterwards can only come from the scan.
    c.machinePort = 0;
    c.faxPort = 0;
  }
  devices::PortDiscovery discovery() { return devices::PortDiscovery(dlg()); }
};

TEST_F(Discovery, FindsBothPortsTheModemAfterTheThirdRenaming) {
  Load("found.reg");
  EXPECT_TRUE(devices::ScanPorts(dlg()));
  const auto& c = dlg().cfg();
  EXPECT_EQ(c.machinePort, 7);
  EXPECT_EQ(c.faxPort, 10);
  // The name has gone through three steps: the first repeats it, the second turns Usb into USB,
  // the third changes Agere Systems to LSI, which is in the fixture. The new name stays in the
  // configuration.
  EXPECT_EQ(c.portName2, "LSI USB 2.0 Soft Modem");
  EXPECT_EQ(c.boxPortText, "USB Serial Port (COM7)");
  EXPECT_EQ(c.modemPortText, "LSI USB 2.0 Soft Modem");
  EXPECT_TRUE(Traced("ポートスキャン開始"));
  EXPECT_TRUE(Traced("DeviceDriver Find USB SERIAL 1:FTDI::USB Serial Port,2.8.14.0(3-4-2011)"));
  EXPECT_TRUE(Traced("1:接続機器が見つかりました [COM7]"));
  EXPECT_TRUE(Traced("■■■ Name:LSI USB 2.0 Soft Modem Port:COM10 ■■■"));
  EXPECT_TRUE(Traced("ＦＡＸモデム検索リトライ1 [Agere Systems Usb 2.0 Soft Modem]=>[Agere Systems Usb 2.0 Soft Modem]"));
  EXPECT_TRUE(Traced("ＦＡＸモデム検索リトライ2 [Agere Systems Usb 2.0 Soft Modem]=>[Agere Systems USB 2.0 Soft Modem]"));
  EXPECT_TRUE(Traced("ＦＡＸモデム検索リトライ3 [Agere Systems USB 2.0 Soft Modem]=>[LSI USB 2.0 Soft Modem]"));
  EXPECT_FALSE(Traced("ＦＡＸモデム検索リトライ4 [LSI USB 2.0 Soft Modem]=>[SmartUSB56 Voice Modem]"));
  // One rescan for each renaming; the fourth is not reached because the third finds the modem.
  EXPECT_EQ(CountTraced("ポートスキャン再開始"), 3);
  EXPECT_TRUE(Traced("■0 Find Port Get [COM10:LSI USB 2.0 Soft Modem](0:SYSTEM\\CurrentControlSet\\Enum)"));
  EXPECT_TRUE(Traced("2:接続機器が見つかりました [COM10]"));
  EXPECT_TRUE(Traced("ポートスキャン終了 成功"));
  // The control holds the last message, that of the modem, since the box is searched for first.
  EXPECT_EQ(ControlText(1029), "2:接続機器が見つかりました [COM10]");
  EXPECT_EQ(dlg().mainWindow().trayState(), 0);
}

TEST_F(Discovery, MissingBoxDriverStillScansTheModem) {
  Load("no_box_driver.reg");
  // Set after Load, which would overwrite it. With the right name from the start the modem is
  // found without renaming.
  dlg().cfg().portName2 = "LSI USB 2.0 Soft Modem";
  // The result is false as soon as one device is lacking, but the port that was found is stored
  // all the same.
  EXPECT_FALSE(devices::ScanPorts(dlg()));
  EXPECT_TRUE(Traced("1:ＵＳＢシリアル のドライバが見つかりませんでした。\nドライバのインストールを実行して下さい。"));
  EXPECT_TRUE(Traced("2:接続機器が見つかりました [COM10]"));
  EXPECT_TRUE(Traced("ポートスキャン終了 失敗"));
  EXPECT_EQ(dlg().cfg().machinePort, 0);
  EXPECT_EQ(dlg().cfg().faxPort, 10);
}

TEST_F(Discovery, ModemNotFoundAfterTheFourthRenaming) {
  Load("found.reg");
  // No modem entry of the device map fits any more, so all four renamings are used up before the
  // search gives up.
  dlg().cfg().devmapModem2 = "\\Device\\OtherModem";
  EXPECT_FALSE(devices::ScanPorts(dlg()));
  EXPECT_TRUE(Traced("ＦＡＸモデム検索リトライ4 [LSI USB 2.0 Soft Modem]=>[SmartUSB56 Voice Modem]"));
  EXPECT_TRUE(Traced("2:接続機器が確認できませんでした。\n装置の接続を確認してください。"));
  EXPECT_EQ(dlg().cfg().portName2, "SmartUSB56 Voice Modem") << "kept, and saved with the configuration";
  EXPECT_EQ(dlg().mainWindow().trayState(), 3);
}

TEST_F(Discovery, NoModemDriver) {
  Load("com1_com10.reg");
  EXPECT_FALSE(devices::ScanPorts(dlg()));
  EXPECT_TRUE(Traced("2:ＦＡＸモデム のドライバが見つかりませんでした。\nドライバのインストールを実行して下さい。"));
  EXPECT_EQ(dlg().mainWindow().trayState(), 3);
}

TEST_F(Discovery, Com1AndCom10AreDifferentPorts) {
  Load("com1_com10.reg");
  // PortFind(0) looks for the box port. COM1 is the beginning of COM10, so a comparison of
  // beginnings alone could mix up the two ports.
  EXPECT_EQ(discovery().PortFind(0), 10);
  EXPECT_EQ(dlg().cfg().boxPortText, "USB Serial Port (COM10)");
  // The index 1 marks the second tree searched, ControlSet001; in the first test the hit came from
  // index 0, CurrentControlSet.
  EXPECT_TRUE(Traced("■1 Find Port Get [COM10:USB Serial Port (COM10)](1:SYSTEM\\ControlSet001\\Enum)"));
}

TEST_F(Discovery, FriendlyNameMustSitAboveThePortName) {
  Load("found.reg");
  std::string name;
  EXPECT_TRUE(devices::FindDeviceByPortName("SYSTEM\\CurrentControlSet\\Enum", "COM7", "USB Serial Port (COM", name));
  EXPECT_EQ(name, "USB Serial Port (COM7)");
  // The port name alone is not enough: COM1 exists, but the name above it does not begin with the
  // wanted text.
  EXPECT_FALSE(devices::FindDeviceByPortName("SYSTEM\\CurrentControlSet\\Enum", "COM1", "USB Serial Port (COM", name))
      << "COM1 belongs to a device of another name";
  EXPECT_FALSE(devices::FindDeviceByPortName("SYSTEM\\NoSuchKey", "COM7", "", name));
  EXPECT_EQ(devices::ReadRegText("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\VCP0"), "COM7");
  // A missing value gives the default passed in, so the caller can tell it from an entry that was
  // read.
  EXPECT_EQ(devices::ReadRegText("HARDWARE\\DEVICEMAP\\SERIALCOMM", "nothing", "dflt"), "dflt");
}

TEST_F(Discovery, WholeProgramFixtureGivesItsPorts) {
  // The path leads out of this folder to the fixture of the whole-program test, so the two tests
  // cannot drift apart over the ports.
  Load("../e2e/box_link_hklm.reg");
  EXPECT_TRUE(devices::ScanPorts(dlg()));
  EXPECT_EQ(dlg().cfg().machinePort, 7);
  EXPECT_EQ(dlg().cfg().faxPort, 10);
}

TEST_F(Discovery, NoDeviceMap) {
  // Load is not called, so there is no device map to open; the result is 0, meaning no port.
  EXPECT_EQ(discovery().PortFind(0), 0);
  EXPECT_TRUE(Traced("RegKey Open Failer!"));
}

}  // namespace
