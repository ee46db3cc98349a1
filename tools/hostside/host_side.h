// The host side of the host link, shared by orva-msgtest and orva-inbox: the host values in the shared
// registry key, and the delivered file names assembled from WM_USER_KESTRAM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/window.h"

namespace hostside {

// Writes "RecvPath", "SendPath" and "WndHWND" into the host key (created if missing). On failure false and a
// text saying why.
bool WriteHostValues(const std::string& key, const std::string& recv, const std::string& send, plat::HWND wnd,
                     std::string* error);
// `OrvHWND` of the host key: the program's window, 0 when it is not running or the key has none.
plat::HWND ReadProgramWindow(const std::string& key);

// One delivered file name: 3 for a fax from the public line (receive folder), 2 for one from the local fax
// machine (send folder).
struct DeliveredName {
  int kind = 0;
  std::string cp932;  // the bytes as sent
  std::string utf8;
};

// Collects the characters of WM_USER_KESTRAM: (0, 0) begins, (1, c) adds byte c (sign-extended), (2, 0) or
// (3, 0) ends a name. A name needs no call around it: a delivery retried later arrives the same way.
class NameAssembler {
 public:
  // The finished name when this message ends one.
  std::optional<DeliveredName> Feed(int64_t wParam, int64_t lParam);

 private:
  std::string bytes_;
};

}  // namespace hostside
