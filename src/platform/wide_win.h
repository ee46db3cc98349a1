// Inside the Win32 realisations: the program's UTF-8 and the system's UTF-16, and the names that <windows.h>
// turns into macros (our layer's functions carry the same names).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#undef CopyFile
#undef CreateDirectory
#undef DeleteFile
#undef FindWindow
#undef GetPrivateProfileInt
#undef GetPrivateProfileString
#undef MessageBox
#undef MoveFile
#undef PostMessage
#undef RegisterWindowMessage
#undef SendMessage
#undef WritePrivateProfileString

namespace plat::win {

inline std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace plat::win
