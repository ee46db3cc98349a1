// The registry on Windows: the system's own. Every call opens the key again, so a key deleted meanwhile says so
// as it does in the store of the other realisation; keys are opened for reading unless written. The .reg text
// functions (import, export) belong to the Linux store (registry.cpp); on Windows the system's regedit does that.
#include "platform/registry.h"

#include <cstring>

#include "platform/codec.h"
#include "platform/device_view.h"
#include "platform/file.h"
#include "platform/wide_win.h"

namespace plat {

namespace {

HKEY RootKey(RegRoot root) { return root == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// The system's result goes back unconverted, because the kReg constants are the same Win32 error
// numbers.
long OpenSystemKey(RegRoot root, std::string_view path, REGSAM access, HKEY* out) {
  return ::RegOpenKeyExW(RootKey(root), win::Wide(path).c_str(), 0, access, out);
}

// The open key's system handle for one call, closed at the end of the call.
class Opened {
 public:
  Opened(const RegKey& key, REGSAM access) {
    if (!key.IsOpen()) {
      rc_ = kRegInvalidHandle;
      return;
    }
    rc_ = OpenSystemKey(key.Root(), key.Path(), access, &h_);
    // Open has already found this path once, so a path missing now means the key was deleted. The
    // separate code lets callers tell this from a missing value, which stays kRegFileNotFound.
    if (rc_ == ERROR_FILE_NOT_FOUND) rc_ = kRegKeyDeleted;
  }
  ~Opened() {
    // A handle exists only when the open succeeded; after any failure there is nothing to close.
    if (rc_ == ERROR_SUCCESS) ::RegCloseKey(h_);
  }
  long rc() const { return rc_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
  long rc_ = ERROR_SUCCESS;
};

// Asks the system twice, first for the size and then for the bytes. If the value grows in between,
// the second call fails with the system's more-data error, which is passed on. *out is written
// only after both calls have succeeded.
long ReadValue(HKEY h, const std::wstring& name, RegValue* out) {
  DWORD type = 0, size = 0;
  long rc = ::RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  std::string bytes(size, '\0');
  rc = ::RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
  if (rc != ERROR_SUCCESS) return rc;
  // The second call stores the number of bytes it really wrote, which is smaller when the value
  // shrank between the calls.
  bytes.resize(size);
  out->name = win::Narrow(name);
  out->type = type;
  out->dword = 0;
  out->data.clear();
  // Registry strings are UTF-16 bytes that may end in no zero, one or several, depending on the
  // writer. Halving the size drops an odd last byte (7 bytes give 3 units), and trailing zeros are
  // stripped so that the text compares equal however it was stored.
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    out->data = win::Narrow(text);
  } else if (type == REG_DWORD && bytes.size() == 4) {
    std::memcpy(&out->dword, bytes.data(), 4);
  } else {
    out->data = std::move(bytes);
  }
  return ERROR_SUCCESS;
}

}  // namespace

namespace {

// Folds only a to z, so the result does not depend on the locale and bytes of UTF-8 sequences must
// match exactly.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string RegistryDir() { return {}; }

// The system's registry has no store file to report on.
void SetRegistryDiagnostic(std::function<void(const std::string&)>) {}

const char* RegRootName(RegRoot root) {
  return root == RegRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

bool ParseRegRoot(std::string_view name, RegRoot* root) {
  if (SameAscii(name, "HKEY_CURRENT_USER") || SameAscii(name, "HKCU")) {
    *root = RegRoot::CurrentUser;
    return true;
  }
  if (SameAscii(name, "HKEY_LOCAL_MACHINE") || SameAscii(name, "HKLM")) {
    *root = RegRoot::LocalMachine;
    return true;
  }
  return false;
}

// Without a backslash the whole text must be a root name and the subkey becomes empty: "HKCU"
// gives the root, "HKCU\SOFTWARE\X" gives "SOFTWARE\X". An unknown root leaves *subkey unchanged.
bool SplitRegPath(std::string_view fullPath, RegRoot* root, std::string* subkey) {
  const std::size_t slash = fullPath.find('\\');
  if (!ParseRegRoot(fullPath.substr(0, slash), root)) return false;
  *subkey = slash == std::string_view::npos ? std::string() : std::string(fullPath.substr(slash + 1));
  return true;
}

// Backslashes at both ends are ignored, so "\A\B\" gives A and B, and an empty path gives no
// components and true. On false, *components may hold the parts read so far.
bool SplitKeyPath(std::string_view path, std::vector<std::string>* components) {
  components->clear();
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  if (path.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  while (!path.empty()) {
    const std::size_t slash = path.find('\\');
    const std::string_view part = path.substr(0, slash);
    // The count is tested before adding, so 512 components pass and a 513th is refused. An empty
    // part comes from a doubled backslash inside the path.
    if (part.empty() || components->size() == 512) return false;
    components->emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

long RegDeleteKeyTree(RegRoot root, std::string_view subkey) {
  std::vector<std::string> components;
  if (!SplitKeyPath(subkey, &components)) return kRegInvalidParameter;
  // No components means the root itself, which is refused here before the system is asked to
  // delete anything.
  if (components.empty()) return kRegAccessDenied;
  std::string path;
  // Rebuilding the path from its components drops backslashes at the ends, so "\A\B\" is deleted
  // as "A\B".
  for (const std::string& c : components) path += (path.empty() ? "" : "\\") + c;
  return ::RegDeleteTreeW(RootKey(root), win::Wide(path).c_str());
}

// Opens the system key only to prove that it exists and can be read, then closes it; the object
// keeps root and path, and later calls open the key again through Opened. The key counts as closed
// from the first line on, so a failed Open never leaves the earlier key in use.
long RegKey::Open(RegRoot root, std::string_view subkey) {
  open_ = false;
  std::vector<std::string> components;
  if (!SplitKeyPath(subkey, &components)) return kRegInvalidParameter;
  HKEY h = nullptr;
  const long rc = OpenSystemKey(root, subkey, KEY_READ, &h);
  if (rc != ERROR_SUCCESS) return rc;
  ::RegCloseKey(h);
  root_ = root;
  path_ = std::string(subkey);
  components_ = std::move(components);
  open_ = true;
  return kRegSuccess;
}

// Works like Open, but the system call makes the missing keys along the path and simply opens a
// key that already exists. Write access is requested as well, so a key that can only be read fails
// here rather than at the first SetValue.
long RegKey::Create(RegRoot root, std::string_view subkey) {
  open_ = false;
  std::vector<std::string> components;
  if (!SplitKeyPath(subkey, &components)) return kRegInvalidParameter;
  HKEY h = nullptr;
  const long rc =
      ::RegCreateKeyExW(RootKey(root), win::Wide(subkey).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  ::RegCloseKey(h);
  root_ = root;
  path_ = std::string(subkey);
  components_ = std::move(components);
  open_ = true;
  return kRegSuccess;
}

long RegKey::QueryValue(std::string_view name, RegValue* out) const {
  Opened k(*this, KEY_QUERY_VALUE);
  if (k.rc() != ERROR_SUCCESS) return k.rc();
  return ReadValue(k.get(), win::Wide(name), out);
}

// Each type is turned into the bytes the system stores: strings from data as UTF-16, a double word
// from the dword field, everything else from data unchanged. ReadValue is the reverse.
long RegKey::SetValue(const RegValue& value) const {
  Opened k(*this, KEY_SET_VALUE);
  if (k.rc() != ERROR_SUCCESS) return k.rc();
  const std::wstring name = win::Wide(value.name);
  if (value.type == kRegSz || value.type == kRegExpandSz) {
    const std::wstring text = win::Wide(value.data);
    // The size is in bytes and includes the terminating zero: "AB" is written as (2 + 1) * 2 = 6
    // bytes.
    return ::RegSetValueExW(k.get(), name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  if (value.type == kRegDword)
    return ::RegSetValueExW(k.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.dword), 4);
  return ::RegSetValueExW(k.get(), name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                          static_cast<DWORD>(value.data.size()));
}

long RegKey::DeleteValue(std::string_view name) const {
  Opened k(*this, KEY_SET_VALUE);
  if (k.rc() != ERROR_SUCCESS) return k.rc();
  return ::RegDeleteValueW(k.get(), win::Wide(name).c_str());
}

long RegKey::EnumKey(std::size_t index, std::string* name) const {
  Opened k(*this, KEY_ENUMERATE_SUB_KEYS);
  if (k.rc() != ERROR_SUCCESS) return k.rc();
  // Key names have at most 255 characters, so 256 leaves room for the terminating zero. On return
  // len excludes that zero.
  wchar_t buf[256];
  DWORD len = 256;
  const long rc = ::RegEnumKeyExW(k.get(), static_cast<DWORD>(index), buf, &len, nullptr, nullptr, nullptr, nullptr);
  if (rc == ERROR_SUCCESS) *name = win::Narrow(std::wstring_view(buf, len));
  return rc;
}

long RegKey::EnumValue(std::size_t index, RegValue* out) const {
  Opened k(*this, KEY_QUERY_VALUE);
  if (k.rc() != ERROR_SUCCESS) return k.rc();
  // Value names can reach 16383 characters, far more than key names; one more is for the zero.
  wchar_t buf[16384];
  DWORD len = 16384;
  const long rc = ::RegEnumValueW(k.get(), static_cast<DWORD>(index), buf, &len, nullptr, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The enumeration yields only the name; type and data are then read by that name through the
  // same handle.
  return ReadValue(k.get(), std::wstring(buf, len), out);
}

// Counts up until EnumKey reports kRegNoMoreItems, which is the normal end and becomes success.
// Any other error is returned with the names gathered so far left in *names.
long RegKey::SubKeyNames(std::vector<std::string>* names) const {
  names->clear();
  for (std::size_t i = 0;; ++i) {
    std::string name;
    const long rc = EnumKey(i, &name);
    if (rc == kRegNoMoreItems) return kRegSuccess;
    if (rc != kRegSuccess) return rc;
    names->push_back(std::move(name));
  }
}

// Ends as SubKeyNames does; an error in reading one value also stops the list there.
long RegKey::Values(std::vector<RegValue>* values) const {
  values->clear();
  for (std::size_t i = 0;; ++i) {
    RegValue v;
    const long rc = EnumValue(i, &v);
    if (rc == kRegNoMoreItems) return kRegSuccess;
    if (rc != kRegSuccess) return rc;
    values->push_back(std::move(v));
  }
}

}  // namespace plat
