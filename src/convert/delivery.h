// Moving the finished TIFF into the host's folder without ever replacing a file there.
#pragma once

#include <string>

namespace convert {

// Moves `from` to `to` unless `to` exists: rename without replace (link + unlink where the file system lacks
// it); across file systems a copy under a temporary name in the target folder, synced, then put in place the
// same way and `from` removed. Returns 0 or the errno of the failure (EEXIST when `to` exists).
int MoveNoReplace(const std::string& from, const std::string& to);

// The n-th name derived from `path` for a free name: "dir/name_<n>.ext".
std::string DerivedName(const std::string& path, int n);

struct MoveResult {
  int err = 0;       // errno of the failure, 0 when moved
  std::string path;  // where the file went: `to`, or a name derived from it when `to` existed
};
// Moves to `to`, or to the first free derived name when `to` exists (up to 999 of them).
MoveResult MoveToFreeName(const std::string& from, const std::string& to);

}  // namespace convert
