#include <gtest/gtest.h>

#include <filesystem>

#include "../support/engine_fixture.h"
#include "config/config_store.h"
#include "platform/codec.h"
#include "platform/profile.h"

namespace {

using orva_test::LocalMs;
namespace p = plat;

// Gives the tests paths, a file writer and access to the live record. The paths are built by plain
// concatenation, so DataDir() has to end with a separator.
class ConfigStoreTest : public orva_test::EngineFixture {
 protected:
  std::string Ini() { return DataDir() + "Config.ini"; }
  std::string Portset() { return DataDir() + "portset.dat"; }
  // A Config.ini written as a user's editor would: Shift-JIS, CR LF.
  void WriteIni(const std::string& utf8) { orva_test::WriteFileBytes(Ini(), p::Utf8ToCp932(utf8)); }
  // Returns a reference to the engine's own record, so a value assigned here between load and save
  // is what SaveConfig writes.
  config::ConfigRecord& cfg() { return dlg().cfg(); }
  // The "<missing>" default lets a test tell a key that is absent from one that is present with an
  // empty value.
  std::string Key(const char* section, const char* key) {
    return p::GetPrivateProfileString(section, key, "<missing>", 1024, Ini());
  }
  // Only calls SaveConfig. The engine keeps running, so a test may go on to read the files or load
  // them again.
  void SaveAndExit() { dlg().configStore().SaveConfig(); }
};

TEST_F(ConfigStoreTest, NoFilesGiveEveryDefaultAndTheFirstSaveWritesThemAll) {
  ASSERT_TRUE(Start());
  const auto& c = cfg();
  EXPECT_EQ(st().g_RegKey, "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO");
  EXPECT_EQ(c.deviceCheck, 1);
  EXPECT_EQ(c.hwctl64, "/ID:\"VID_047E&PID_2892\" /t:5 /m:10");
  EXPECT_EQ(c.deviceId, "VID_047E&PID_2892");
  EXPECT_EQ(c.devmapSerial, "\\Device\\VCP");
  EXPECT_EQ(c.devmapModem1, "\\Device\\AgereModem5");
  EXPECT_EQ(c.devmapModem2, "\\Device\\LSIModem5");
  EXPECT_EQ(c.machineBaudrate, 9600);
  EXPECT_EQ(c.ringMax, 1);
  EXPECT_EQ(c.changeTime, 10);
  EXPECT_EQ(c.selectMode, 2);
  EXPECT_EQ(c.faxBaud, 110);
  EXPECT_EQ(c.faxPapersize, 170);
  EXPECT_EQ(c.sendFilenameFormat, "MLSF%s_%s");
  EXPECT_EQ(c.recvFormatCopy, "MLRF%s_%s");
  EXPECT_EQ(c.portName1, "USB Serial Port (COM");
  EXPECT_EQ(c.portName2, "Agere Systems USB 2.0 Soft Modem");
  EXPECT_EQ(c.faxInitWaitTime, 3000);
  EXPECT_EQ(c.faxScanlineTime, 10);

  SaveAndExit();
  EXPECT_EQ(Key("SYSTEM", "REGISTRY"), "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO");
  for (const char* key :
       {"MACHINE PORT", "FAX PORT", "MACHINE BAUDRATE", "FAX BAUDRATE", "RING MAX", "FAX CSI", "CHANGE TIME",
        "CALL TIME", "SELECT MODE", "FAX BAUD", "FAX PAPERSIZE", "SEND FILENAME", "RECV FILENAME", "CHECK FAXERROR",
        "TRAINING CHECK", "FAX SCANLINE TIME", "SEND FILENAME FORMAT", "RECV FILENAME FORMAT", "DIAL DETECT TIME", "LOCAL LINENO", "OUT LINE SELECT MODE",
        "AREA NO", "LINE VOLTAGE TYPE", "PORT NAME1", "PORT NAME2", "FAX COMMAND WAIT TIME", "FAX INIT WAIT TIME"})
    EXPECT_NE(Key("CONFIG", key), "<missing>") << key;
  // The "[]" keys and "DEVICE CHECK" are never written.
  EXPECT_EQ(Key("SYSTEM", "DEVICE CHECK"), "<missing>");
  EXPECT_EQ(Key("", "HWCTL64"), "<missing>");
  // The default portset record.
  uint8_t expected[85];
  config::DefaultPortset(expected);
  EXPECT_EQ(orva_test::ReadFileBytes(Portset()), std::string(reinterpret_cast<char*>(expected), 85));
  const std::string raw = orva_test::ReadFileBytes(Ini());
  EXPECT_NE(raw.find("\r\nFAX BAUD=110\r\n"), std::string::npos);
}

// One round trip: the text planted under key in [CONFIG], and the text expected there after a load
// and a save.
struct Truncation {
  const char* key;
  const char* stored;
  const char* saved;
};

class TruncationTest : public ConfigStoreTest, public ::testing::WithParamInterface<Truncation> {};

// The cut happens between reading and writing, so it is observed from outside: the stored text
// goes in, and the saved text shows what the field could hold.
TEST_P(TruncationTest, NumbersAreCutToTheFieldWidthAndWrittenBack) {
  WriteIni(std::string("[CONFIG]\r\n") + GetParam().key + "=" + GetParam().stored + "\r\n");
  ASSERT_TRUE(Start());
  SaveAndExit();
  EXPECT_EQ(Key("CONFIG", GetParam().key), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, TruncationTest,
    ::testing::Values(Truncation{"CHANGE TIME", "300", "44"}, Truncation{"SEND FILENAME", "255", "-1"},
                      Truncation{"MACHINE PORT", "70000", "4464"}, Truncation{"FAX BAUD", "-2", "254"},
                      Truncation{"RING MAX", "abc", "1"}, Truncation{"FAX PAPERSIZE", "", "170"},
                      Truncation{"FAX CSI", "0123456789012345678901234567890123", "01234567890123456789012345678"},
                      Truncation{"AREA NO", "0123456789abcdefXYZ", "0123456789abcd"},
                      // 15 CP932 bytes hold seven two-byte characters, never half of the eighth.
                      Truncation{"SEND FILENAME FORMAT", "あいうえおかきくけこ", "あいうえおかき"},
                      // A value outside the key's values is kept as written.
                      Truncation{"FAX SCANLINE TIME", "0", "0"}, Truncation{"FAX SCANLINE TIME", "5", "5"}));

// Every numeric key with limits: a value outside them is named in one trace line with the allowed values and the
// default its uses take, and goes back into the file as the user wrote it; the edges inside raise nothing.
TEST_F(ConfigStoreTest, ValuesOutsideTheirKeysValuesAreNamedAndKept) {
  struct Case {
    const char* key;
    const char* stored;
    const char* traced;  // after "[Loadini] KEY=": nullptr for a value inside
  } cases[] = {
      // One of a list.
      {"SELECT MODE", "7", "7 is outside its values 0, 1, 2, 3: the default 2 is used (Config.ini keeps 7)"},
      {"FAX BAUD", "100", "100 is outside its values 110, 78, 74: the default 110 is used"},
      {"FAX PAPERSIZE", "168", nullptr},
      {"CHECK FAXERROR", "2", "2 is outside its values 0, 1: the default 1 is used"},
      {"TRAINING CHECK", "2", nullptr},
      {"TRAINING CHECK", "3", "3 is outside its values 0, 1, 2: the default 0 is used"},
      {"FAX SCANLINE TIME", "5", "5 is outside its values 10, 0: the default 10 is used"},
      {"OUT LINE SELECT MODE", "3", "3 is outside its values 0, 1: the default 0 is used"},
      {"COPY QUALITY CHECK", "2", "2 is outside its values 0, 1: the default 0 is used"},
      // A speed the serial layers set.
      {"MACHINE BAUDRATE", "12345", "12345 is outside its values 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, "
                                    "57600, 115200, 230400, 460800, 921600: the default 9600 is used"},
      {"FAX BAUDRATE", "115200", nullptr},
      // A range.
      {"RING MAX", "0", "0 is outside its values 1 to 32767: the default 1 is used (Config.ini keeps 0)"},
      {"RING MAX", "32767", nullptr},
      {"CHANGE TIME", "0", "0 is outside its values 1 to 99: the default 10 is used"},
      {"CHANGE TIME", "99", nullptr},
      {"CALL TIME", "100", "100 is outside its values 0 to 99: the default 10 is used"},
      {"DIAL DETECT TIME", "7", "7 is outside its values 0 to 6: the default 0 is used"},
      {"LINE VOLTAGE TYPE", "10", "10 is outside its values 0 to 9: the default 0 is used"},
      {"FAX INIT WAIT TIME", "-5", "-5 is outside its values 0 to 32767: the default 3000 is used"},
      {"FAX INIT WAIT TIME", "0", nullptr},
      {"MACHINE PORT", "256", "256 is outside its values 0 to 255: the default 0 is used"},
      {"FAX PORT", "255", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    WriteIni(std::string("[CONFIG]\r\n") + c.key + "=" + c.stored + "\r\n");
    ASSERT_TRUE(Start());
    const std::string named = std::string("[Loadini] ") + c.key + "=";
    if (c.traced) {
      EXPECT_EQ(CountTraceLines(named), 1);
      EXPECT_TRUE(HasTraceLine(named + c.traced));
    } else {
      EXPECT_EQ(CountTraceLines(named), 0);
    }
    EXPECT_EQ(CountTraceLines("[Loadini] "), c.traced ? 1 : 0) << "other keys are inside their values";
    SaveAndExit();
    EXPECT_EQ(Key("CONFIG", c.key), c.stored);
  }
}

TEST_F(ConfigStoreTest, NumbersBeyond32BitsTakeTheDefaultWithATraceAndAreNeverWrittenBackWrapped) {
  WriteIni("[SYSTEM]\r\nDEVICE CHECK=99999999999\r\n[CONFIG]\r\nMACHINE BAUDRATE=100000000000000000000000\r\n"
           "FAX BAUDRATE=4294967296\r\nMACHINE PORT=-2147483649\r\nRING MAX=0x100000000\r\n"
           "FAX PORT=4294967295\r\nCALL TIME=-2147483648\r\n");
  ASSERT_TRUE(Start());
  EXPECT_EQ(cfg().deviceCheck, 1);
  EXPECT_EQ(cfg().machineBaudrate, 9600);
  EXPECT_EQ(cfg().faxBaudrate, 9600);
  EXPECT_EQ(cfg().machinePort, 0);
  EXPECT_EQ(cfg().ringMax, 1);
  // The edges still fit and keep the documented width truncation.
  EXPECT_EQ(cfg().faxPort, -1);
  EXPECT_EQ(cfg().callTime, 0);
  EXPECT_TRUE(HasTraceLine("[Loadini] MACHINE BAUDRATE=100000000000000000000000: the number does not fit 32 bits, "
                           "default 9600 used T["));
  EXPECT_TRUE(HasTraceLine("[Loadini] DEVICE CHECK=99999999999: the number does not fit 32 bits, default 1 used T["));
  EXPECT_FALSE(HasTraceLine("[Loadini] FAX PORT=4294967295"));
  SaveAndExit();
  EXPECT_EQ(Key("CONFIG", "MACHINE BAUDRATE"), "9600");
  EXPECT_EQ(Key("CONFIG", "FAX BAUDRATE"), "9600");
  EXPECT_EQ(Key("CONFIG", "RING MAX"), "1");
}

// A lone CR must end a line. Otherwise the whole text would be one line and none of the three keys
// would be found.
TEST_F(ConfigStoreTest, ConfigWithCarriageReturnLineEndsIsReadLineByLine) {
  WriteIni("[CONFIG]\rSELECT MODE=3\rFAX CSI=0312345678\rRING MAX=4\r");
  ASSERT_TRUE(Start());
  EXPECT_EQ(cfg().selectMode, 3);
  EXPECT_EQ(cfg().faxCsi, "0312345678");
  EXPECT_EQ(cfg().ringMax, 4);
  SaveAndExit();
  EXPECT_EQ(Key("CONFIG", "SELECT MODE"), "3");
  const std::string raw = orva_test::ReadFileBytes(Ini());
  // Searching backwards from position 0 makes this a "starts with" test. The save turns the lone
  // CRs into CR LF and keeps the existing section and keys in their places at the top.
  EXPECT_EQ(raw.rfind("[CONFIG]\r\nSELECT MODE=3\r\nFAX CSI=0312345678\r\n", 0), 0u);
}

// Covers keys under the empty section name "[]", which are read although they are never saved. The
// single DEVMAP MODEM key sets both modem fields, while the serial field, which has no key here,
// keeps its default.
TEST_F(ConfigStoreTest, SystemAndEmptySectionValuesSurviveTheLoad) {
  WriteIni("[SYSTEM]\r\nDEVICE CHECK=0\r\n[]\r\nDEVICE ID=VID_1234&PID_5678\r\nDEVMAP MODEM=\\Device\\Other\r\n"
           "HWCTL64=/ID:\"X\"\r\n");
  ASSERT_TRUE(Start());
  EXPECT_EQ(cfg().deviceCheck, 0);
  EXPECT_EQ(cfg().deviceId, "VID_1234&PID_5678");
  EXPECT_EQ(cfg().devmapModem1, "\\Device\\Other");
  EXPECT_EQ(cfg().devmapModem2, "\\Device\\Other");
  EXPECT_EQ(cfg().devmapSerial, "\\Device\\VCP");
  EXPECT_TRUE(HasTraceLine("  HWCTL64Param:/ID:\"X\" T["));
}

// A REGISTRY value of another family is replaced in memory, and the original file is copied first.
// The other settings in that file are still used, as RING MAX=3 shows.
TEST_F(ConfigStoreTest, OtherFamilyKeyIsBackedUpAndReplaced) {
  const std::string other = "[SYSTEM]\r\nREGISTRY=HKEY_CURRENT_USER\\SOFTWARE\\TELVIX\\QX-LINK\r\n[CONFIG]\r\nRING MAX=3\r\n";
  WriteIni(other);
  // The start time is fixed because the backup name is built from it: 2012-07-19 10:15:00 gives
  // Config_20120719_101500.ini.
  ASSERT_TRUE(StartAt(LocalMs(2012, 7, 19, 10, 15, 0)));
  const std::string backup = DataDir() + "Config_20120719_101500.ini";
  EXPECT_EQ(orva_test::ReadFileBytes(backup), other);
  EXPECT_EQ(st().g_RegKey, "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO");
  EXPECT_EQ(cfg().ringMax, 3);
  EXPECT_TRUE(HasTraceLine("[Loadini] RegKey Load NG!!! HKEY_CURRENT_USER\\SOFTWARE\\TELVIX\\QX-LINK T["));
  EXPECT_TRUE(HasTraceLine("[Loadini] g_RegKey Set Current Value HKEY_CURRENT_USER\\SOFTWARE\\TELVIX\\QX-LINK-->>"
                           "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO T["));
  // A second load in the same second keeps the first backup.
  WriteIni(other + "AREA NO=changed\r\n");
  // The file now differs from the backup, so an overwritten backup would show up below. Loadini
  // still returns 1, so a failed copy does not make the load fail.
  EXPECT_EQ(dlg().configStore().Loadini(), 1);
  loop().ServeReady();
  EXPECT_EQ(orva_test::ReadFileBytes(backup), other);
  EXPECT_TRUE(HasTraceLine("[Loadini] Config.ini Copy Failed!!! HKEY_CURRENT_USER\\SOFTWARE\\TELVIX\\QX-LINK T["));
  // The file itself is corrected by the next save.
  SaveAndExit();
  EXPECT_EQ(Key("SYSTEM", "REGISTRY"), "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO");
}

// The check is on the beginning of the value, so a deeper key below the family key passes and is
// kept in full, including its "\SUB" part.
TEST_F(ConfigStoreTest, AValueThatBeginsWithTheFamilyKeyIsAcceptedWhole) {
  WriteIni("[SYSTEM]\r\nREGISTRY=HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO\\SUB\r\n");
  ASSERT_TRUE(Start());
  EXPECT_EQ(st().g_RegKey, "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO\\SUB");
  // No backup copy: Config.ini is there to be copied, and nothing but it starts with "Config".
  EXPECT_FALSE(HasTraceLine("[Loadini] RegKey Load NG!!!"));
  ASSERT_TRUE(std::filesystem::exists(Ini()));
  // Looks for the backup by its prefix with underscore. Config.ini itself begins with "Config."
  // and so does not trip the check.
  for (const auto& e : std::filesystem::directory_iterator(DataDir()))
    EXPECT_NE(e.path().filename().string().rfind("Config_", 0), 0u);
}

// A stored PORT NAME2 wins over the default. The default itself is chosen by g_osKind, which the
// second half shows.
TEST_F(ConfigStoreTest, PortNameTwoDependsOnTheSystemClass) {
  WriteIni("[CONFIG]\r\nPORT NAME2=Stored Modem\r\n");
  ASSERT_TRUE(Start());
  EXPECT_EQ(cfg().portName2, "Stored Modem");
  // With the file gone, the following loads have no stored name to use and must fall back to the
  // default.
  std::filesystem::remove(Ini());
  // Kinds 0 and 1 give the spelling "Usb", 2 and 3 give "USB", and the values tried outside that
  // range give an empty name. Only the letter case separates the two spellings.
  const std::pair<int, const char*> cases[] = {{0, "Agere Systems Usb 2.0 Soft Modem"},
                                               {1, "Agere Systems Usb 2.0 Soft Modem"},
                                               {2, "Agere Systems USB 2.0 Soft Modem"},
                                               {3, "Agere Systems USB 2.0 Soft Modem"},
                                               {-3, ""},
                                               {4, ""}};
  for (const auto& [kind, name] : cases) {
    st().g_osKind = kind;
    ASSERT_EQ(dlg().configStore().Loadini(), 1);
    EXPECT_EQ(cfg().portName2, name) << kind;
  }
}

// The bytes run from 0xA0 to 0xF4, all different and none equal to 1, so a shifted, lost or
// wrongly forced byte changes the comparison.
TEST_F(ConfigStoreTest, PortsetKeepsItsBytesExceptTheThreeForcedOnes) {
  std::string record(85, '\0');
  for (int i = 0; i < 85; ++i) record[i] = static_cast<char>(0xA0 + i);
  orva_test::WriteFileBytes(Portset(), record);
  ASSERT_TRUE(Start());
  SaveAndExit();
  std::string expected = record;
  // Offsets 2, 30 and 31 are set to 1 whatever the file held; the other 82 bytes must come back as
  // they were.
  expected[2] = expected[30] = expected[31] = 1;
  EXPECT_EQ(orva_test::ReadFileBytes(Portset()), expected);
}

TEST_F(ConfigStoreTest, ShortPortsetIsPaddedWithZeros) {
  orva_test::WriteFileBytes(Portset(), "ABCDEFGHIJ");
  ASSERT_TRUE(Start());
  // The literal is split after \x01 because D, E and F are hex digits and would otherwise join the
  // escape. Ten bytes from the file plus 75 zeros make the full 85, with the forced byte 2
  // replacing 'C'.
  std::string expected = "AB\x01" "DEFGHIJ" + std::string(75, '\0');
  expected[30] = expected[31] = 1;
  // Reads the record in memory without saving, so padding and forced bytes are shown to be applied
  // by the load.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg().portset.data()), 85), expected);
}

// Values are changed in memory after the load, so the save alone has to keep each one on a single
// line.
TEST_F(ConfigStoreTest, LineBreaksInTextsCannotAddLinesToTheFile) {
  ASSERT_TRUE(Start());
  cfg().areaNo = "03\r\n[SYSTEM]\r\nREGISTRY=HKEY_LOCAL_MACHINE\\EVIL";
  // The NUL is appended as a single character, since inside a literal it would end the string
  // early. LF, CR and NUL all have to vanish, leaving 123456.
  cfg().faxCsi = std::string("12\n34\r5") + '\0' + "6";
  SaveAndExit();
  EXPECT_EQ(Key("CONFIG", "AREA NO"), "03[SYSTEM]REGISTRY=HKEY_LOCAL_MACHINE\\EVIL");
  EXPECT_EQ(Key("CONFIG", "FAX CSI"), "123456");
  EXPECT_EQ(Key("SYSTEM", "REGISTRY"), "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO");
  const std::string raw = orva_test::ReadFileBytes(Ini());
  EXPECT_EQ(raw.rfind("[SYSTEM]\r\n", 0), 0u);
  // The genuine header stands at the very start with no line break before it, so any match here
  // would be a second, injected section.
  EXPECT_EQ(raw.find("\n[SYSTEM]"), std::string::npos);
  // The first and last match being the same position means there is just one line that starts with
  // REGISTRY=.
  EXPECT_EQ(raw.find("\nREGISTRY="), raw.rfind("\nREGISTRY="));
}

// The record holds UTF-8 and the file holds code page 932. The raw bytes check the conversion on
// saving, and the reload checks the way back.
TEST_F(ConfigStoreTest, JapaneseValuesAreShiftJisOnDisk) {
  ASSERT_TRUE(Start());
  cfg().faxCsi = "テスト";
  SaveAndExit();
  const std::string raw = orva_test::ReadFileBytes(Ini());
  EXPECT_NE(raw.find("FAX CSI=" + p::Utf8ToCp932("テスト") + "\r\n"), std::string::npos);
  ASSERT_EQ(dlg().configStore().Loadini(), 1);
  EXPECT_EQ(cfg().faxCsi, "テスト");
}

}  // namespace
