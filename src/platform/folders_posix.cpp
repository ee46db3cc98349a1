/*
 * Finds the program's own folder and the user's data, config and runtime folders. Each per-user
 * lookup takes its XDG variable if that holds an absolute path and otherwise falls back to a fixed
 * place, under the home folder or, for runtime files, in /tmp. Failures come back as empty
 * strings, which callers have to check before adding a name to the result.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file.h"

namespace plat {

// The header's extern declaration gives these constants external linkage; without it a const here
// would be private to this source.
const char kPathSep = '/';
const char* const kProgramSuffix = "";

bool IsPathSep(char c) { return c == '/'; }

std::size_t LastPathSep(std::string_view path) { return path.rfind('/'); }

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

namespace {

// An XDG variable counts only when it holds an absolute path.
std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return {};
  std::string s = v;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Makes a private folder of this user (mode 0700) or checks that an existing one is: a real folder, not a
// link, owned by us. Another user's folder (a planted one in /tmp) is refused.
bool EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // An own folder open to group or others is tightened to 0700 rather than refused.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error, so a count equal to the buffer's size may mean a
    // cut one: 4096 bytes returned lead to another try with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableDir() {
  const std::string exe = ExecutablePath();
  const std::size_t slash = exe.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return h;
  std::vector<char> buf(16384);
  passwd pw {};
  passwd* result = nullptr;
  // pw_dir points into buf, so it is copied into the result before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return {};
}

std::string RoamingAppDataDir() {
  std::string dir = AbsoluteEnv("XDG_DATA_HOME");
  if (dir.empty()) {
    const std::string home = HomeDir();
    if (home.empty()) return {};
    dir = home + "/.local/share";
  }
  return CreateDirectories(dir) ? dir : std::string();
}

std::string ConfigHomeDir() {
  std::string dir = AbsoluteEnv("XDG_CONFIG_HOME");
  if (!dir.empty()) return dir;
  const std::string home = HomeDir();
  return home.empty() ? std::string() : home + "/.config";
}

std::string RuntimeDir() {
  std::string dir = AbsoluteEnv("XDG_RUNTIME_DIR");
  if (!dir.empty()) {
    // An existing folder is taken as it is; only one made here goes through the private-folder
    // check.
    if (!DirectoryExists(dir)) {
      const std::size_t slash = dir.find_last_of('/');
      if (slash > 0) CreateDirectories(dir.substr(0, slash));
      if (!EnsurePrivateFolder(dir)) return {};
    }
    return dir;
  }
  dir = "/tmp/orvane-runtime-" + std::to_string(::getuid());
  return EnsurePrivateFolder(dir) ? dir : std::string();
}

std::string OrvaneRuntimeDir() {
  const std::string base = RuntimeDir();
  if (base.empty()) return {};
  const std::string dir = base + "/orvane";
  return EnsurePrivateFolder(dir) ? dir : std::string();
}

}  // namespace plat
