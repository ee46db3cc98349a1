/*
 * Answers the system queries through Win32; the two architecture questions go through kernel32
 * pointers looked up at run time, so a missing export becomes nullopt instead of keeping the
 * program from loading.
 */
#include "platform/system.h"

#include "platform/wide_win.h"

namespace plat {

OsVersion QueryOsVersion() {
  OsVersion v;
  OSVERSIONINFOEXW info {};
  // The call reads this size to learn which structure it was given, and fails without it.
  info.dwOSVersionInfoSize = sizeof info;
  // The version the system shows this program (a program without a compatibility manifest sees 6.2 on
  // Windows 10), which is what the classes are about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const BOOL ok = ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
#pragma GCC diagnostic pop
  // On failure the record keeps its defaults: kOther, zeros and empty text.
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

namespace {

// Kernel32 calls that older systems lack, so the program still starts there.
template <typename F>
F Kernel32Call(const char* name) {
  HMODULE k = ::GetModuleHandleW(L"kernel32");
  if (k == nullptr) return nullptr;
  // A null from GetProcAddress stays null through both casts, and the callers test for that before
  // calling.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(k, name)));
}

}  // namespace

std::optional<bool> ProcessUnderWow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  const auto isWow64 = Kernel32Call<IsWow64ProcessFn>("IsWow64Process");
  BOOL under = FALSE;
  if (isWow64 == nullptr || !isWow64(::GetCurrentProcess(), &under)) return std::nullopt;
  return under != FALSE;
}

std::optional<int> NativeProcessorArchitecture() {
  using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  const auto native = Kernel32Call<GetNativeSystemInfoFn>("GetNativeSystemInfo");
  if (native == nullptr) return std::nullopt;
  SYSTEM_INFO info {};
  native(&info);
  // On x64 Windows this is 9 (kArchAmd64) even for a 32-bit process, to which GetSystemInfo would
  // report 0.
  return static_cast<int>(info.wProcessorArchitecture);
}

// The Windows localtime_s takes the result first and returns zero on success.
bool LocalTime(std::time_t t, std::tm* out) { return localtime_s(out, &t) == 0; }

}  // namespace plat
