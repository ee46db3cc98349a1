#include "config/config_store.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/setting_values.h"
#include "core/main_dialog.h"
#include "host/host_link.h"
#include "log/trace.h"
#include "platform/codec.h"
#include "platform/file.h"
#include "platform/loop.h"
#include "platform/profile.h"
#include "platform/system.h"

namespace config {

namespace p = plat;

namespace {

// Length of the portset record; it must match the size of the array in ConfigRecord, because
// reads, writes and the default fill all use it.
constexpr std::size_t kPortsetSize = 85;

std::string ReadString(const char* section, const char* key, const std::string& def, std::size_t limit,
                       const std::string& ini) {
  return p::GetPrivateProfileString(section, key, def, limit, ini);
}

// Whether the number the profile read takes from text (sign, decimal or "0x" hex digits up to the first other
// character) fits its 32 bits: at most 0xFFFFFFFF, or at least -0x80000000. Anything else would be wrapped.
bool FitsProfileInt(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The sign only selects the limit below; the digits are summed as a magnitude.
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  // A hex digit must follow the prefix. A bare "0x" stays decimal and reads as 0, because the scan
  // stops at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && std::isxdigit(static_cast<unsigned char>(s[2]))) {
    base = 16;
    s.remove_prefix(2);
  }
  // The negative side reaches one further than a signed maximum: -2147483648 fits and -2147483649
  // does not.
  const uint64_t limit = negative ? 0x80000000u : 0xFFFFFFFFu;
  uint64_t value = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    value = value * base + static_cast<uint64_t>(d);
    // Testing after every digit keeps the 64-bit sum itself from overflowing, however long the
    // text is. For example, 4294967295 passes, while 4294967296 exceeds the limit at its tenth
    // digit.
    if (value > limit) return false;
  }
  // Text without digits, including an empty one, counts as fitting; the profile read then decides
  // its value.
  return true;
}

// A number that does not fit the 32-bit read takes the key's default: its wrapped value would be a setting
// nobody wrote, and the save would write it back.
uint32_t ReadInt(const char* section, const char* key, int def, const std::string& ini) {
  // The text is read with an empty default, so a missing key passes the check and the read at the
  // end supplies def.
  const std::string text = p::GetPrivateProfileString(section, key, "", 30, ini);
  if (!FitsProfileInt(text)) {
    Trace("[Loadini] %s=%s: the number does not fit 32 bits, default %d used", key, text.c_str(), def);
    return static_cast<uint32_t>(def);
  }
  return p::GetPrivateProfileInt(section, key, def, ini);
}

// Short form for the "CONFIG" section, which holds most of the numbers.
uint32_t ReadInt(const char* key, int def, const std::string& ini) { return ReadInt("CONFIG", key, def, ini); }

// Values are single lines: a CR or LF pasted into an edit must not add lines (and keys) to the file.
std::string SingleLine(const std::string& s) {
  // The characters are dropped, not replaced: "12", CR, LF, "X=1" is stored as "12X=1".
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

void WriteNumber(const char* key, long value, p::ProfileBatch& ini) { ini.Set("CONFIG", key, std::to_string(value)); }

void WriteText(const char* key, const std::string& value, p::ProfileBatch& ini) {
  ini.Set("CONFIG", key, SingleLine(value));
}

}  // namespace

// The caller must supply at least 85 bytes; the whole record is overwritten.
void DefaultPortset(uint8_t* r) {
  std::memset(r, 0, kPortsetSize);
  r[0] = 0;
  r[2] = 1;
  std::memset(r + 3, ' ', 20);
  r[23] = 10;
  r[24] = 10;
  r[25] = 2;
  r[26] = 110;
  r[27] = 170;
  r[30] = 1;
  r[31] = 1;
  r[32] = 1;
  // Each format is 9 characters, and the count of 10 includes its terminating zero. The first
  // fills bytes 33 to 42 and the second starts directly after it at 43.
  std::memcpy(r + 33, "MLRF%s_%s", 10);
  std::memcpy(r + 43, "MLSF%s_%s", 10);
}

std::string ConfigStore::IniPath() const { return dlg_.st().g_dataDir + "Config.ini"; }
std::string ConfigStore::PortsetPath() const { return dlg_.st().g_dataDir + "portset.dat"; }

int ConfigStore::Loadini() {
  auto& st = dlg_.st();
  const std::time_t started = static_cast<std::time_t>(plat::WallClockMs() / 1000);
  const std::string ini = IniPath();

  // The whole record is cleared first, so the "SYSTEM" and "[]" values read below keep their defaults.
  st.config = ConfigRecord{};
  ConfigRecord& c = st.config;

  const std::string family = FamilyRegistryKey(st.g_viewerMode);
  c.registry = ReadString("SYSTEM", "REGISTRY", family, 512, ini);
  if (IsFamilyKey(c.registry, st.g_viewerMode)) {
    st.g_RegKey = c.registry;
  } else {
    Trace("[Loadini] RegKey Load NG!!! %s", c.registry.c_str());
    std::tm tm {};
    char stamp[32] = "";
    if (plat::LocalTime(started, &tm)) std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    if (!p::CopyFileNoOverwrite(ini, st.g_dataDir + "Config_" + stamp + ".ini"))
      Trace("[Loadini] Config.ini Copy Failed!!! %s", c.registry.c_str());
    Trace("[Loadini] g_RegKey Set Current Value %s-->>%s", c.registry.c_str(), family.c_str());
    st.g_RegKey = family;
  }

  c.deviceCheck = static_cast<int>(ReadInt("SYSTEM", "DEVICE CHECK", 1, ini));
  c.hwctl64 = ReadString("", "HWCTL64", "/ID:\"VID_047E&PID_2892\" /t:5 /m:10", 256, ini);
  c.deviceId = ReadString("", "DEVICE ID", "VID_047E&PID_2892", 128, ini);
  c.devmapSerial = ReadString("", "DEVMAP SERIAL", "\\Device\\VCP", 64, ini);
  c.devmapModem1 = ReadString("", "DEVMAP MODEM", "\\Device\\AgereModem5", 64, ini);
  c.devmapModem2 = ReadString("", "DEVMAP MODEM", "\\Device\\LSIModem5", 64, ini);

  c.machinePort = static_cast<int16_t>(ReadInt("MACHINE PORT", 0, ini));
  c.faxPort = static_cast<int16_t>(ReadInt("FAX PORT", 0, ini));
  c.machineBaudrate = static_cast<int32_t>(ReadInt("MACHINE BAUDRATE", 9600, ini));
  c.faxBaudrate = static_cast<int32_t>(ReadInt("FAX BAUDRATE", 9600, ini));
  c.ringMax = static_cast<int16_t>(ReadInt("RING MAX", 1, ini));
  c.faxCsi = ReadString("CONFIG", "FAX CSI", "", 30, ini);
  c.changeTime = static_cast<uint8_t>(ReadInt("CHANGE TIME", 10, ini));
  c.callTime = static_cast<uint8_t>(ReadInt("CALL TIME", 10, ini));
  c.selectMode = static_cast<uint8_t>(ReadInt("SELECT MODE", 2, ini));
  c.faxBaud = static_cast<uint8_t>(ReadInt("FAX BAUD", 110, ini));
  c.faxPapersize = static_cast<uint8_t>(ReadInt("FAX PAPERSIZE", 170, ini));
  c.sendFilename = static_cast<int8_t>(ReadInt("SEND FILENAME", 1, ini));
  c.recvFilename = static_cast<int8_t>(ReadInt("RECV FILENAME", 1, ini));
  c.checkFaxerror = static_cast<int8_t>(ReadInt("CHECK FAXERROR", 1, ini));
  c.trainingCheck = static_cast<int8_t>(ReadInt("TRAINING CHECK", 0, ini));
  c.faxScanlineTime = static_cast<int16_t>(ReadInt("FAX SCANLINE TIME", 10, ini));
  c.faxEcm = static_cast<int8_t>(ReadInt("FAX ECM", 0, ini));
  c.copyQualityCheck = static_cast<int8_t>(ReadInt("COPY QUALITY CHECK", 0, ini));
  c.sendFilenameFormat = ReadString("CONFIG", "SEND FILENAME FORMAT", "MLSF%s_%s", 15, ini);
  c.recvFilenameFormat = ReadString("CONFIG", "RECV FILENAME FORMAT", "MLRF%s_%s", 15, ini);
  c.dialDetectTime = static_cast<uint8_t>(ReadInt("DIAL DETECT TIME", 0, ini));
  c.localLineno = ReadString("CONFIG", "LOCAL LINENO", "", 30, ini);
  c.outLineSelectMode = static_cast<uint8_t>(ReadInt("OUT LINE SELECT MODE", 0, ini));
  c.areaNo = ReadString("CONFIG", "AREA NO", "", 15, ini);
  c.lineVoltageType = static_cast<uint8_t>(ReadInt("LINE VOLTAGE TYPE", 0, ini));
  c.portName1 = ReadString("CONFIG", "PORT NAME1", "USB Serial Port (COM", 63, ini);
  if (st.g_osKind == 0 || st.g_osKind == 1)
    c.portName2 = ReadString("CONFIG", "PORT NAME2", "Agere Systems Usb 2.0 Soft Modem", 63, ini);
  else if (st.g_osKind == 2 || st.g_osKind == 3)
    c.portName2 = ReadString("CONFIG", "PORT NAME2", "Agere Systems USB 2.0 Soft Modem", 63, ini);

  // The copies the call end and the converter take the formats from (16 bytes of each).
  c.sendFormatCopy = p::Cp932Truncate(c.sendFilenameFormat, 16);
  c.recvFormatCopy = p::Cp932Truncate(c.recvFilenameFormat, 16);

  if (st.g_hostMode == 1) dlg_.host().WritePstnNo(c.localLineno);

  c.faxCommandWaitTime = static_cast<int16_t>(ReadInt("FAX COMMAND WAIT TIME", 10, ini));
  c.faxInitWaitTime = static_cast<int16_t>(ReadInt("FAX INIT WAIT TIME", 3000, ini));
  TraceValuesOutOfRange(c);

  const std::string portset = PortsetPath();
  p::File file;
  if (!file.Open(portset, p::kFileReadWrite)) {
    DefaultPortset(c.portset.data());
  } else {
    c.portset.fill(0);
    if (file.Read(c.portset.data(), kPortsetSize) < 0) {
      const std::string why = file.LastError().Text();
      Trace("データファイル:%s 読み込み失敗  理由:%s", portset.c_str(), why.c_str());
      st.g_lastErrorText.set("ConfigRead:" + portset + " " + why);
      dlg_.SetControlText(1029, "データの読み込みで異常が発生しました。\nOrvane のインストール状況を確認してください。");
      file.Close();
      return 0;
    }
    c.portset[2] = 1;
    c.portset[30] = 1;
    c.portset[31] = 1;
    file.Close();
  }
  st.configLoaded = true;
  return 1;
}

void ConfigStore::SaveConfig() {
  auto& st = dlg_.st();
  const ConfigRecord& c = st.config;
  // Every key into the file at once: one write of Config.ini, not one per key.
  p::ProfileBatch ini(IniPath());
  ini.Set("SYSTEM", "REGISTRY", SingleLine(st.g_RegKey));
  WriteNumber("MACHINE PORT", c.machinePort, ini);
  WriteNumber("FAX PORT", c.faxPort, ini);
  WriteNumber("MACHINE BAUDRATE", c.machineBaudrate, ini);
  WriteNumber("FAX BAUDRATE", c.faxBaudrate, ini);
  WriteNumber("RING MAX", c.ringMax, ini);
  WriteText("FAX CSI", c.faxCsi, ini);
  WriteNumber("CHANGE TIME", c.changeTime, ini);
  WriteNumber("CALL TIME", c.callTime, ini);
  WriteNumber("SELECT MODE", c.selectMode, ini);
  WriteNumber("FAX BAUD", c.faxBaud, ini);
  WriteNumber("FAX PAPERSIZE", c.faxPapersize, ini);
  WriteNumber("SEND FILENAME", c.sendFilename, ini);
  WriteNumber("RECV FILENAME", c.recvFilename, ini);
  WriteNumber("CHECK FAXERROR", c.checkFaxerror, ini);
  WriteNumber("TRAINING CHECK", c.trainingCheck, ini);
  WriteNumber("FAX SCANLINE TIME", c.faxScanlineTime, ini);
  WriteNumber("FAX ECM", c.faxEcm, ini);
  WriteNumber("COPY QUALITY CHECK", c.copyQualityCheck, ini);
  WriteText("SEND FILENAME FORMAT", c.sendFilenameFormat, ini);
  WriteText("RECV FILENAME FORMAT", c.recvFilenameFormat, ini);
  WriteNumber("DIAL DETECT TIME", c.dialDetectTime, ini);
  WriteText("LOCAL LINENO", c.localLineno, ini);
  WriteNumber("OUT LINE SELECT MODE", c.outLineSelectMode, ini);
  WriteText("AREA NO", c.areaNo, ini);
  WriteNumber("LINE VOLTAGE TYPE", c.lineVoltageType, ini);
  WriteText("PORT NAME1", c.portName1, ini);
  WriteText("PORT NAME2", c.portName2, ini);
  WriteNumber("FAX COMMAND WAIT TIME", c.faxCommandWaitTime, ini);
  WriteNumber("FAX INIT WAIT TIME", c.faxInitWaitTime, ini);
  ini.Commit();

  const std::string portset = PortsetPath();
  p::File file;
  if (!file.Open(portset, p::kFileReadWrite | p::kFileCreate | p::kFileNoTruncate)) return;
  if (file.Seek(0, p::SeekFrom::Begin) < 0 || !file.Write(c.portset.data(), kPortsetSize)) {
    const std::string why = file.LastError().Text();
    Trace("データファイル:%s 書き込み失敗  理由:%s", portset.c_str(), why.c_str());
    st.g_lastErrorText.set("ConfigWrite:" + portset + " " + why);
  }
  file.Close();
}

}  // namespace config
