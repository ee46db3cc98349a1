// What the converter reports through: trace lines and the file layer's error box, both plugged in by the
// worker (the real trace function and a message box that does not block the worker).
#pragma once

#include <functional>
#include <string>

namespace convert {

// Receives a finished trace line (already formatted; never a format string).
using TraceFn = std::function<void(const std::string&)>;
// The file layer's standard error box: cause number and path.
using FileErrorFn = std::function<void(int cause, const std::string& path)>;

struct ConvertHooks {
  TraceFn trace = [](const std::string&) {};
  FileErrorFn fileError = [](int, const std::string&) {};
};

}  // namespace convert
