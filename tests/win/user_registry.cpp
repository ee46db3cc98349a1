// The current user's registry root of the test process, redirected to a key of its own per test, so tests
// that run beside each other in one Wine prefix never see each other's host keys.
#include "../support/test_env.h"

#include "platform/wide_win.h"

namespace orva_test {

namespace {
HKEY g_redirected = nullptr;
std::wstring g_subkey;
}  // namespace

void RedirectUserRegistry(const std::string& name) {
  RestoreUserRegistry();
  g_subkey = L"Software\\OrvaTests\\" + plat::win::Wide(name);
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, g_subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &g_redirected,
                        nullptr) != ERROR_SUCCESS) {
    g_redirected = nullptr;
    return;
  }
  ::RegOverridePredefKey(HKEY_CURRENT_USER, g_redirected);
}

void RestoreUserRegistry() {
  if (g_redirected == nullptr) return;
  ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  ::RegCloseKey(g_redirected);
  g_redirected = nullptr;
  ::RegDeleteTreeW(HKEY_CURRENT_USER, g_subkey.c_str());
}

}  // namespace orva_test
