/*
 * Moves a file to a name that is still free, trying the wanted name first and then numbered
 * variants.
 */
#include "convert/delivery.h"

#include <cerrno>

#include "platform/folders.h"

namespace convert {

std::string DerivedName(const std::string& path, int n) {
  const size_t sep = plat::LastPathSep(path);
  const size_t dot = path.rfind('.');
  // A dot in a folder name, or right after the separator, starts no extension: "a.b/fax" gives
  // "a.b/fax_1".
  const size_t cut = dot != std::string::npos && (sep == std::string::npos || dot > sep + 1) ? dot : path.size();
  return path.substr(0, cut) + "_" + std::to_string(n) + path.substr(cut);
}

MoveResult MoveToFreeName(const std::string& from, const std::string& to) {
  MoveResult r;
  for (int n = 0; n < 1000; ++n) {
    r.path = n == 0 ? to : DerivedName(to, n);
    r.error = {};
    r.moved = plat::MoveFileNoReplace(from, r.path, &r.error);
    // Only a taken name leads to another try.
    if (r.moved || !plat::IsExistsError(r.error)) break;
  }
  return r;
}

}  // namespace convert
