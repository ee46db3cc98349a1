#include "config/setting_values.h"

#include <algorithm>

#include "config/config_record.h"
#include "log/trace.h"

namespace config {

namespace {

// Speeds both systems' serial layers set (the standard rates from 300 bit/s up).
constexpr int kBaudrates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr int kZeroOne[] = {0, 1};
constexpr int kSelectModes[] = {0, 1, 2, 3};
constexpr int kFaxBauds[] = {110, 78, 74};       // 14400, 9600, 4800 bit/s
constexpr int kFaxPapersizes[] = {170, 169, 168};  // A3, B4, A4
constexpr int kScanlineTimes[] = {10, 0};
constexpr int kTrainingChecks[] = {0, 1, 2};

}  // namespace

// The box's setting command carries "CHANGE TIME" and "CALL TIME" in two digits and the last three in one each.
constinit const SettingValues kMachinePortValues{"MACHINE PORT", 0, {}, 0, 255};
constinit const SettingValues kFaxPortValues{"FAX PORT", 0, {}, 0, 255};
constinit const SettingValues kMachineBaudrateValues{"MACHINE BAUDRATE", 9600, kBaudrates};
constinit const SettingValues kFaxBaudrateValues{"FAX BAUDRATE", 9600, kBaudrates};
constinit const SettingValues kRingMaxValues{"RING MAX", 1, {}, 1, 32767};
constinit const SettingValues kChangeTimeValues{"CHANGE TIME", 10, {}, 1, 99};
constinit const SettingValues kCallTimeValues{"CALL TIME", 10, {}, 0, 99};
constinit const SettingValues kSelectModeValues{"SELECT MODE", 2, kSelectModes};
constinit const SettingValues kFaxBaudValues{"FAX BAUD", 110, kFaxBauds};
constinit const SettingValues kFaxPapersizeValues{"FAX PAPERSIZE", 170, kFaxPapersizes};
constinit const SettingValues kCheckFaxerrorValues{"CHECK FAXERROR", 1, kZeroOne};
constinit const SettingValues kTrainingCheckValues{"TRAINING CHECK", 0, kTrainingChecks};
constinit const SettingValues kFaxScanlineTimeValues{"FAX SCANLINE TIME", 10, kScanlineTimes};
constinit const SettingValues kFaxEcmValues{"FAX ECM", 0, kZeroOne};
constinit const SettingValues kCopyQualityCheckValues{"COPY QUALITY CHECK", 0, kZeroOne};
constinit const SettingValues kDialDetectTimeValues{"DIAL DETECT TIME", 0, {}, 0, 6};
constinit const SettingValues kOutLineSelectModeValues{"OUT LINE SELECT MODE", 0, kZeroOne};
constinit const SettingValues kLineVoltageTypeValues{"LINE VOLTAGE TYPE", 0, {}, 0, 9};
constinit const SettingValues kFaxInitWaitTimeValues{"FAX INIT WAIT TIME", 3000, {}, 0, 32767};

bool SettingValues::Allows(int64_t value) const {
  if (list.empty()) return value >= min && value <= max;
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string SettingValues::Text() const {
  if (list.empty()) return std::to_string(min) + " to " + std::to_string(max);
  std::string text;
  for (int v : list) text += (text.empty() ? "" : ", ") + std::to_string(v);
  return text;
}

int64_t InUse(const SettingValues& values, int64_t stored) {
  return values.Allows(stored) ? stored : values.defaultValue;
}

void TraceValuesOutOfRange(const ConfigRecord& c) {
  const std::pair<const SettingValues&, int64_t> checked[] = {
      {kMachinePortValues, c.machinePort},
      {kFaxPortValues, c.faxPort},
      {kMachineBaudrateValues, c.machineBaudrate},
      {kFaxBaudrateValues, c.faxBaudrate},
      {kRingMaxValues, c.ringMax},
      {kChangeTimeValues, c.changeTime},
      {kCallTimeValues, c.callTime},
      {kSelectModeValues, c.selectMode},
      {kFaxBaudValues, c.faxBaud},
      {kFaxPapersizeValues, c.faxPapersize},
      {kCheckFaxerrorValues, c.checkFaxerror},
      {kTrainingCheckValues, c.trainingCheck},
      {kFaxScanlineTimeValues, c.faxScanlineTime},
      {kFaxEcmValues, c.faxEcm},
      {kCopyQualityCheckValues, c.copyQualityCheck},
      {kDialDetectTimeValues, c.dialDetectTime},
      {kOutLineSelectModeValues, c.outLineSelectMode},
      {kLineVoltageTypeValues, c.lineVoltageType},
      {kFaxInitWaitTimeValues, c.faxInitWaitTime},
  };
  for (const auto& [values, stored] : checked) {
    if (values.Allows(stored)) continue;
    Trace("[Loadini] %s=%lld is outside its values %s: the default %lld is used (Config.ini keeps %lld)", values.key,
          static_cast<long long>(stored), values.Text().c_str(), static_cast<long long>(values.defaultValue),
          static_cast<long long>(stored));
  }
}

}  // namespace config
