// Program and per-user folders. Paths are returned without a trailing '/'; an empty string means the folder
// could not be determined or made.
#pragma once

#include <string>

namespace plat {

// Full path of the running executable (the kernel's self-exe link).
std::string ExecutablePath();
// Folder of the running executable.
std::string ExecutableDir();
// The user's home folder ($HOME, else the password database).
std::string HomeDir();
// Roaming application data: $XDG_DATA_HOME (absolute), else ~/.local/share; created with parents.
std::string RoamingAppDataDir();
// $XDG_CONFIG_HOME (absolute), else ~/.config; not created.
std::string ConfigHomeDir();
// Per-user runtime folder: $XDG_RUNTIME_DIR (absolute), else /tmp/orvane-runtime-<uid>, made with mode 0700.
// The fallback is refused (empty result) when it is not a real folder of this user.
std::string RuntimeDir();
// RuntimeDir() + "/orvane", mode 0700: sockets and locks of this program.
std::string OrvaneRuntimeDir();

}  // namespace plat
