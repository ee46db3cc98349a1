// Delivery of the finished TIFF into the host's folder: never over an existing file.
#pragma once

#include <string>

#include "platform/file.h"

namespace convert {

// The n-th free-name candidate derived from `path`: "dir/name_<n>.ext".
std::string DerivedName(const std::string& path, int n);

struct MoveResult {
  bool moved = false;
  std::string path;                  // where the file went: `to`, or a name derived from it when `to` existed
  plat::FileError error;  // why it did not move
};
// Moves `from` to `to` without replacing it (across file systems too), or to the first free derived name when
// `to` exists (up to 999 of them).
MoveResult MoveToFreeName(const std::string& from, const std::string& to);

}  // namespace convert
