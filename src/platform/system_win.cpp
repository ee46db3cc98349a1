#include "platform/system.h"

#include "platform/wide_win.h"

namespace plat {

OsVersion QueryOsVersion() {
  OsVersion v;
  OSVERSIONINFOEXW info {};
  info.dwOSVersionInfoSize = sizeof info;
  // The version the system shows this program (a program without a compatibility manifest sees 6.2 on
  // Windows 10), which is what the classes are about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL ok = ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
#pragma GCC diagnostic pop
  if (!ok) return v;
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s: v.platform = OsVersion::kWin32s; break;
    case VER_PLATFORM_WIN32_WINDOWS: v.platform = OsVersion::kWin9x; break;
    case VER_PLATFORM_WIN32_NT: v.platform = OsVersion::kWinNT; break;
    default: v.platform = OsVersion::kOther; break;
  }
  v.major = static_cast<long>(info.dwMajorVersion);
  v.minor = static_cast<long>(info.dwMinorVersion);
  v.build = info.dwBuildNumber;
  v.servicePack = win::Narrow(info.szCSDVersion);
  return v;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

bool LocalTime(std::time_t t, std::tm* out) { return localtime_s(out, &t) == 0; }

}  // namespace plat
