// What the system says about itself: its version (for the environment report) and the local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace plat {

struct OsVersion {
  enum Platform { kWin32s, kWin9x, kWinNT, kLinux, kOther };
  Platform platform = kOther;
  long major = 0;
  long minor = 0;
  uint32_t build = 0;
  std::string servicePack;  // Windows: the service-pack text; Linux: kernel release and version
  std::string machine;      // Linux: the machine name (x86_64); empty on Windows
};

OsVersion QueryOsVersion();

uint32_t CurrentProcessId();

// Local time of a time stamp; false when the system cannot convert it.
bool LocalTime(std::time_t t, std::tm* out);

}  // namespace plat
