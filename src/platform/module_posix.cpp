#include "platform/module.h"

#include <dlfcn.h>

namespace plat {

const char* const kModuleSuffix = ".so";

bool Module::Load(const std::string& path, std::string* error) {
  // A name without a slash would be looked up along the library path.
  if (path.find('/') == std::string::npos) {
    if (error) *error = path + ": not a full path";
    return false;
  }
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_ && error) {
    const char* why = ::dlerror();
    *error = why ? why : path + ": cannot be loaded";
  }
  return handle_ != nullptr;
}

void* Module::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace plat
