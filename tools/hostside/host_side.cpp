/*
 * Exchanges window handles and folder paths with the program through one registry key, and
 * rebuilds delivered file names from messages that each carry a single byte.
 */
#include "hostside/host_side.h"

#include "platform/codec.h"
#include "platform/registry.h"

namespace hostside {

bool WriteHostValues(const std::string& key, const std::string& recv, const std::string& send, plat::HWND wnd,
                     std::string* error) {
  plat::RegRoot root;
  std::string subkey;
  if (!plat::SplitRegPath(key, &root, &subkey)) {
    *error = "not a registry key: " + key;
    return false;
  }
  plat::RegKey k;
  // Each step runs only while rc is still success, so the first failing code reaches the error
  // text; values set before it stay written.
  long rc = k.Create(root, subkey);
  if (rc == plat::kRegSuccess) rc = k.SetString("RecvPath", recv);
  if (rc == plat::kRegSuccess) rc = k.SetString("SendPath", send);
  if (rc == plat::kRegSuccess) rc = k.SetDword("WndHWND", wnd);
  if (rc != plat::kRegSuccess) {
    *error = "writing " + key + " failed (" + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

plat::HWND ReadProgramWindow(const std::string& key) {
  plat::RegRoot root;
  std::string subkey;
  plat::RegKey k;
  uint32_t v = 0;
  if (plat::SplitRegPath(key, &root, &subkey) && k.Open(root, subkey) == plat::kRegSuccess &&
      k.QueryDword("OrvHWND", &v) == plat::kRegSuccess)
    return v;
  return 0;
}

std::optional<DeliveredName> NameAssembler::Feed(int64_t wParam, int64_t lParam) {
  if (wParam == 0) {
    bytes_.clear();
  } else if (wParam == 1) {
    // A sign-extended byte such as -125 becomes 0x83 again. Bytes stay in CP932 until the name
    // ends, because one character can span two messages.
    bytes_.push_back(static_cast<char>(static_cast<uint8_t>(lParam & 0xFF)));
  } else if (wParam == 2 || wParam == 3) {
    DeliveredName name{static_cast<int>(wParam), bytes_, plat::Cp932ToUtf8(bytes_)};
    bytes_.clear();
    return name;
  }
  return std::nullopt;
}

}  // namespace hostside
