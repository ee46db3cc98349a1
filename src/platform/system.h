// What the system says about itself: its version (for the environment report) and the local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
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

// Bits of this program's own build: a 64-bit program never runs under WOW64.
inline constexpr int kProcessBits = static_cast<int>(sizeof(void*) * 8);
// Native processor architectures that make a 64-bit system (the system's codes).
inline constexpr int kArchIa64 = 6;
inline constexpr int kArchAmd64 = 9;

// Whether this process runs under WOW64, asked through IsWow64Process looked up at run time; nullopt when
// the system lacks the call or it fails (Linux has no such question).
std::optional<bool> ProcessUnderWow64();
// The native processor architecture from GetNativeSystemInfo, looked up at run time; nullopt when the system
// lacks the call.
std::optional<int> NativeProcessorArchitecture();

// Local time of a time stamp; false when the system cannot convert it.
bool LocalTime(std::time_t t, std::tm* out);

}  // namespace plat
