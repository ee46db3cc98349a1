// The values each numeric setting of "CONFIG" may take, as docs/Config.md lists them (for the keys the settings
// dialog shows, the dialog's values). A value outside them stays in the record and goes back into Config.ini as
// the user wrote it; where the program uses it, the key's default takes its place, and the load says so once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace config {

struct ConfigRecord;

struct SettingValues {
  const char* key;
  int64_t defaultValue;
  std::span<const int> list;  // the allowed values; empty: every value from min to max
  int64_t min = 0, max = 0;

  bool Allows(int64_t value) const;
  // "0, 1, 2, 3" or "1 to 99".
  std::string Text() const;
};

extern const SettingValues kMachinePortValues, kFaxPortValues, kMachineBaudrateValues, kFaxBaudrateValues,
    kRingMaxValues, kChangeTimeValues, kCallTimeValues, kSelectModeValues, kFaxBaudValues, kFaxPapersizeValues,
    kCheckFaxerrorValues, kTrainingCheckValues, kFaxScanlineTimeValues, kFaxEcmValues, kCopyQualityCheckValues,
    kDialDetectTimeValues,
    kOutLineSelectModeValues, kLineVoltageTypeValues, kFaxInitWaitTimeValues;

// The value a use takes: the stored one when it is allowed, else the key's default.
int64_t InUse(const SettingValues& values, int64_t stored);

// One trace line for each value of the record outside its values: the key, the value, the allowed values and
// the default that is used instead.
void TraceValuesOutOfRange(const ConfigRecord& c);

}  // namespace config
