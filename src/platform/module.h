// Code the program loads only when it needs it (the desktop toolkit): a shared module opened by its full path,
// never searched for along a library path. A loaded module stays for the life of the process, since a toolkit
// leaves exit handlers behind that must still find its code.
#pragma once

#include <string>

namespace plat {

// The ending of a module's file name here (".so").
extern const char* const kModuleSuffix;

class Module {
 public:
  // Loads the module at path with every reference it makes resolved at once (a missing library or symbol
  // fails here, not later). False with the system's reason in *error.
  bool Load(const std::string& path, std::string* error);
  bool Loaded() const { return handle_ != nullptr; }
  // The address of a symbol the module exports by its C name; nullptr when it has none.
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace plat
