/*
 * Locates the running program and the user's folders on Windows, and answers questions about
 * Windows path syntax. Wide strings from the system or the environment go through win::Narrow, and
 * folder results then through Trimmed, so that a name can be appended after one separator. Failure
 * comes back as an empty string, to be tested before a path is built on it. Some of the folder
 * getters also create what they return.
 */
#include "platform/folders.h"

#include <cstdlib>

#include "platform/file.h"
#include "platform/wide_win.h"

#include <shlobj.h>

namespace plat {

const char kPathSep = '\\';
const char* const kProgramSuffix = ".exe";

bool IsPathSep(char c) { return c == '/' || c == '\\'; }

std::size_t LastPathSep(std::string_view path) { return path.find_last_of("/\\"); }

bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && IsPathSep(path[0])) return true;  // UNC, or the current drive's root
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive && path[1] == ':' && IsPathSep(path[2]);  // "C:x" is relative to that drive's current folder
}

namespace {

// Stops at three characters so that a drive root keeps its separator: "C:\Temp\" becomes
// "C:\Temp", but "C:\" stays, since "C:" would mean that drive's current folder.
std::string Trimmed(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

std::string EnvFolder(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v != nullptr && *v != L'\0' ? Trimmed(win::Narrow(v)) : std::string();
}

}  // namespace

std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n proves it
    // complete; otherwise the buffer doubles and the call is repeated.
    if (n < buf.size()) return win::Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableDir() {
  const std::string exe = ExecutablePath();
  const std::size_t slash = exe.find_last_of("\\/");
  if (slash == std::string::npos) return {};
  // The separator is kept in the substring so that "C:\a.exe" gives "C:\"; Trimmed removes it for
  // deeper folders.
  return Trimmed(exe.substr(0, slash + 1));
}

std::string HomeDir() { return EnvFolder(L"USERPROFILE"); }

std::string RoamingAppDataDir() {
  // Tests run side by side in one Wine prefix, each with data folders of its own.
  if (std::string own = EnvFolder(L"ORVA_APPDATA"); !own.empty()) return CreateDirectories(own) ? own : std::string();
  wchar_t path[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, TRUE)) return {};
  return Trimmed(win::Narrow(path));
}

std::string ConfigHomeDir() { return RoamingAppDataDir(); }

std::string RuntimeDir() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
  return n == 0 ? std::string() : Trimmed(win::Narrow(std::wstring_view(path, n)));
}

std::string OrvaneRuntimeDir() {
  const std::string base = RuntimeDir();
  if (base.empty()) return {};
  const std::string dir = base + "\\orvane";
  return CreateDirectories(dir) ? dir : std::string();
}

}  // namespace plat
