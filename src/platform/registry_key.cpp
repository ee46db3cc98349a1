// The parts of a registry key that both realisations (the .reg store and the Windows registry) share: they
// rest on Open, QueryValue and SetValue.
#include "platform/registry.h"

#include "platform/codec.h"

namespace plat {

// Checks the parent first, so a closed parent leaves this key as it was. The parent's path is
// copied before the other Open runs, so a key may serve as its own parent. "SOFTWARE" and "X" give
// "SOFTWARE\X"; when either part is empty no backslash is added.
long RegKey::Open(const RegKey& parent, std::string_view subkey) {
  if (!parent.IsOpen()) return kRegInvalidHandle;
  std::string path = parent.path_;
  if (!path.empty() && !subkey.empty()) path += '\\';
  path += subkey;
  return Open(parent.root_, path);
}

long RegKey::QueryValueInfo(std::string_view name, std::uint32_t* type, std::size_t* size) const {
  RegValue v;
  const long rc = QueryValue(name, &v);
  if (rc != kRegSuccess) return rc;
  if (type) *type = v.type;
  // The text is held as UTF-8 but measured in CP932 with its terminating zero, so "abc" reports 4.
  if (size) *size = v.type == kRegSz ? Cp932Length(v.data) + 1 : v.type == kRegDword ? 4 : v.data.size();
  return kRegSuccess;
}

long RegKey::QueryString(std::string_view name, std::string* out, std::size_t maxSize) const {
  RegValue v;
  const long rc = QueryValue(name, &v);
  if (rc != kRegSuccess) return rc;
  if (v.type != kRegSz) return kRegUnsupportedType;
  // maxSize counts the terminating zero: "abc" needs 4, so a limit of 3 gives kRegMoreData and
  // leaves *out untouched.
  if (Cp932Length(v.data) + 1 > maxSize) return kRegMoreData;
  *out = std::move(v.data);
  return kRegSuccess;
}

long RegKey::QueryDword(std::string_view name, std::uint32_t* out) const {
  RegValue v;
  const long rc = QueryValue(name, &v);
  if (rc != kRegSuccess) return rc;
  if (v.type != kRegDword) return kRegUnsupportedType;
  *out = v.dword;
  return kRegSuccess;
}

long RegKey::SetString(std::string_view name, std::string_view text) const {
  RegValue v;
  v.name = std::string(name);
  v.type = kRegSz;
  v.data = std::string(text);
  return SetValue(v);
}

long RegKey::SetDword(std::string_view name, std::uint32_t value) const {
  RegValue v;
  v.name = std::string(name);
  v.type = kRegDword;
  v.dword = value;
  return SetValue(v);
}

}  // namespace plat
