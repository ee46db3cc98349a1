// Program and per-user folders. Paths are returned without a trailing separator; an empty string means the folder
// could not be determined or made.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The separator the system writes between path parts ('/' on Linux, '\\' on Windows), and the ending of a
// program file's name ("" on Linux, ".exe" on Windows).
extern const char kPathSep;
extern const char* const kProgramSuffix;
// Whether c separates path parts here (Windows takes '/' as well as '\\').
bool IsPathSep(char c);
// The position of the last separator in path, or npos.
std::size_t LastPathSep(std::string_view path);
// Whether path names its place without the current folder: on Linux a leading '/'; on Windows a drive with a
// separator ("C:\x"), a UNC name ("\\server\share") or a leading separator (the current drive's root).
bool IsAbsolutePath(std::string_view path);

// Full path of the running executable (the kernel's self-exe link).
std::string ExecutablePath();
// Folder of the running executable.
std::string ExecutableDir();
// The user's home folder ($HOME, else the password database).
std::string HomeDir();
// Roaming application data: $XDG_DATA_HOME (absolute), else ~/.local/share; created with parents. Windows:
// $ORVA_APPDATA when set, else the shell's roaming application-data folder.
std::string RoamingAppDataDir();
// $XDG_CONFIG_HOME (absolute), else ~/.config; not created.
std::string ConfigHomeDir();
// Per-user runtime folder: $XDG_RUNTIME_DIR (absolute), else /tmp/orvane-runtime-<uid>, made with mode 0700.
// The fallback is refused (empty result) when it is not a real folder of this user.
std::string RuntimeDir();
// RuntimeDir() + "/orvane", mode 0700: sockets and locks of this program.
std::string OrvaneRuntimeDir();

}  // namespace plat
