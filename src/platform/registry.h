// The registry store: the two roots HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each kept in a Windows ".reg"
// text file "<root>.reg" in RegistryDir(). The host application and the program share these files, so every
// read looks at the file again (a parsed copy is reused while the file is unchanged) and every change is made
// under an flock'ed lock file "<root>.reg.lock" and written to a temporary file renamed over the old one.
//
// The files are UTF-8 (no byte-order mark; one is skipped when present, a UTF-16LE file is converted on
// reading), lines end in CR LF, and follow regedit's syntax:
//   Windows Registry Editor Version 5.00
//   [HKEY_CURRENT_USER\SOFTWARE\OMNIVEX\PARLO]
//   "RecvPath"="/home/u/recv/"          string (REG_SZ); \" and \\ inside quotes
//   "WndHWND"=dword:0000000a            double word (REG_DWORD)
//   @="text"                            the key's default value (empty name)
//   "Blob"=hex(2):41,00                 other types are kept as bytes, not interpreted
// Import also takes "[-KEY]" (delete the key tree) and "Name"=- (delete the value). Comment lines (';') and
// lines not understood are skipped when reading. A change rewrites the file line by line: every line it does not
// touch stays as it was, comments, blank lines and lines not understood included (those are reported once per
// root through the registry diagnostic); deletions found in the file are carried out and left out. A key line
// that would read back otherwise where it stands (its key spelled as the tree does not once a deletion before it
// is left out, or a line the end of the file cut off that would take the next as its rest) is written afresh.
//
// Key paths and value names compare case-insensitively (ASCII letters). Subkeys enumerate sorted by their
// upper-cased names, as Windows does; values in the order they were first written. Functions return Win32
// error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

constexpr long kRegSuccess = 0;
constexpr long kRegFileNotFound = 2;      // key or value missing
constexpr long kRegAccessDenied = 5;      // store folder or file not writable
constexpr long kRegInvalidHandle = 6;     // key not open
constexpr long kRegInvalidParameter = 87; // a name or text the file cannot hold (CR, LF, NUL, empty component)
constexpr long kRegMoreData = 234;        // the value does not fit the given size
constexpr long kRegNoMoreItems = 259;     // enumeration past the end
constexpr long kRegKeyDeleted = 1018;     // the open key was deleted meanwhile
constexpr long kRegUnsupportedType = 1630;

enum class RegRoot { CurrentUser, LocalMachine };

enum RegType : std::uint32_t { kRegNone = 0, kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4 };

struct RegValue {
  std::string name;             // "" is the default value
  std::uint32_t type = kRegNone;
  std::string data;             // REG_SZ: the text (UTF-8); types other than REG_DWORD: the raw bytes
  std::uint32_t dword = 0;      // REG_DWORD
};

// Receives notices of the store (lines of a file it does not understand, once per root after each call), from
// any thread.
void SetRegistryDiagnostic(std::function<void(const std::string&)> diagnostic);

// $ORVA_REGISTRY_DIR when set, else ConfigHomeDir() + "/orvane/registry".
std::string RegistryDir();
const char* RegRootName(RegRoot root);  // "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"
// Accepts the two root names and HKCU / HKLM, any case.
bool ParseRegRoot(std::string_view name, RegRoot* root);
// "HKEY_CURRENT_USER\SOFTWARE\X" -> root and "SOFTWARE\X" (the text after the first backslash).
bool SplitRegPath(std::string_view fullPath, RegRoot* root, std::string* subkey);

class RegKey {
 public:
  RegKey() = default;

  long Open(RegRoot root, std::string_view subkey);     // an existing key; "" is the root
  long Open(const RegKey& parent, std::string_view subkey);
  long Create(RegRoot root, std::string_view subkey);   // creates it and missing parents
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }
  RegRoot Root() const { return root_; }
  const std::string& Path() const { return path_; }  // subkey path as opened

  long QueryValue(std::string_view name, RegValue* out) const;
  // What RegQueryValueEx reports without a buffer: the type and the size in bytes (REG_SZ: its CP932 form
  // plus the terminating zero; REG_DWORD: 4).
  long QueryValueInfo(std::string_view name, std::uint32_t* type, std::size_t* size) const;
  // A REG_SZ value; kRegMoreData when its size (as above) exceeds maxSize; kRegUnsupportedType for other types.
  long QueryString(std::string_view name, std::string* out,
                   std::size_t maxSize = std::numeric_limits<std::size_t>::max()) const;
  long QueryDword(std::string_view name, std::uint32_t* out) const;  // kRegUnsupportedType unless REG_DWORD

  long SetString(std::string_view name, std::string_view text) const;
  long SetDword(std::string_view name, std::uint32_t value) const;
  long SetValue(const RegValue& value) const;
  long DeleteValue(std::string_view name) const;

  long EnumKey(std::size_t index, std::string* name) const;
  long EnumValue(std::size_t index, RegValue* out) const;
  long SubKeyNames(std::vector<std::string>* names) const;
  long Values(std::vector<RegValue>* values) const;

 private:
  RegRoot root_ = RegRoot::CurrentUser;
  std::string path_;
  std::vector<std::string> components_;
  bool open_ = false;
};

// Deletes a key with its values and all keys below it (the root itself cannot be deleted).
long RegDeleteKeyTree(RegRoot root, std::string_view subkey);

// ---- .reg text, for the store, import and export ----

struct RegNode {
  std::string name;
  std::vector<RegValue> values;
  std::vector<std::unique_ptr<RegNode>> children;

  RegNode* Child(std::string_view name) const;  // case-insensitive, or null
  RegNode* AddChild(std::string_view name);     // the existing child of that name, or a new one
  RegValue* Value(std::string_view name);
  const RegValue* Value(std::string_view name) const;
  void SetValue(RegValue value);
  bool RemoveValue(std::string_view name);
  bool RemoveChild(std::string_view name);
};

// Applies a .reg text to the two root trees (entries of a root without a tree are skipped). Lines that are not
// understood are skipped and described in *problems ("line N: ...").
void ApplyRegText(std::string_view text, RegNode* currentUser, RegNode* localMachine,
                  std::vector<std::string>* problems = nullptr);
// One value as a .reg line without the line end: "name"="text", "name"=dword:0000000a, @=..., "name"=hex(N):...
std::string FormatRegValue(const RegValue& value);
// The .reg text of a tree: header, then every key below (and including) node whose path is prefix.
std::string FormatRegText(const RegNode& node, std::string_view prefix);
// Splits a key path into components; false on an empty component ("A\\B"), CR, LF or NUL, or more than
// 512 levels (Windows' limit).
bool SplitKeyPath(std::string_view path, std::vector<std::string>* components);
// The text a store file of root becomes when change is made to its tree (what every write of the store does).
std::string RewriteRegText(std::string_view text, RegRoot root, const std::function<void(RegNode&)>& change);
// Imports a .reg file into the store (each root changed under its lock).
long RegImportFile(std::string_view path, std::vector<std::string>* problems = nullptr);
// The .reg text of a root, or of a key and everything below it.
long RegExportText(RegRoot root, std::string_view subkey, std::string* text);

}  // namespace plat
