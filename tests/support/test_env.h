// Environment and temporary folders for tests on either system.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/folders.h"
#include "platform/system.h"

namespace orva_test {

inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable
#else
  ::unsetenv(name);
#endif
}

// Sets (or, with no value, removes) an environment variable for one scope and restores it; programs started
// meanwhile see it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) SetEnv(name, *value);
    else UnsetEnv(name);
  }
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() {
    if (old_) SetEnv(name_, *old_);
    else UnsetEnv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

#ifdef _WIN32
// The process's HKEY_CURRENT_USER redirected to a key of its own, removed again by RestoreUserRegistry
// (tests/win/user_registry.cpp).
void RedirectUserRegistry(const std::string& name);
void RestoreUserRegistry();
#endif

// A path written with '/' in the system's own form ('\\' on Windows).
inline std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = plat::kPathSep;
  return path;
}

// A new, empty folder under the system's temporary folder, named after prefix, this process and a counter.
inline std::filesystem::path MakeTempDir(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path dir = base / (prefix + "-" + std::to_string(plat::CurrentProcessId()) + "-" +
                                              std::to_string(salt % 100000) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(dir)) return dir;
  }
}

}  // namespace orva_test
