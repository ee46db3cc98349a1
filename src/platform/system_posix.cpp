/*
 * Answers the system queries from uname, getpid and localtime_r; the two Windows-only questions
 * come back as nullopt.
 */
#include "platform/system.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

namespace plat {

OsVersion QueryOsVersion() {
  OsVersion v;
  v.platform = OsVersion::kLinux;
  utsname u {};
  if (uname(&u) != 0) return v;
  long patch = 0;
  // A release of 5.15.167-generic gives 5, 15 and build 167; parsing stops at the first mismatch,
  // leaving later numbers zero.
  std::sscanf(u.release, "%ld.%ld.%ld", &v.major, &v.minor, &patch);
  v.build = static_cast<uint32_t>(patch);
  v.servicePack = std::string(u.release) + " " + u.version;
  v.machine = u.machine;
  return v;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

std::optional<bool> ProcessUnderWow64() { return std::nullopt; }

std::optional<int> NativeProcessorArchitecture() { return std::nullopt; }

bool LocalTime(std::time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }

}  // namespace plat
