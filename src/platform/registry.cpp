#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/codec.h"
#include "platform/device_view.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace plat {
namespace {

// Matched exactly, case included, when a file is read. RewriteStore puts it in front of a file
// that has no signature line.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Windows' limit on the depth of a key; it also bounds the recursion over a tree read from a file.
constexpr std::size_t kMaxKeyDepth = 512;

// Folds ASCII letters only and ignores the locale. Bytes of multi-byte UTF-8 characters pass
// unchanged, so two names that differ only in the case of an accented letter are different names.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Upper(x) == Upper(y);
         });
}

// Windows' subkey order: by upper-cased name.
bool KeyOrder(std::string_view a, std::string_view b) {
  // Bytes are compared as unsigned after folding to upper case, which matters for the characters
  // between 'Z' and 'a': "aB" sorts before "a_" because 'B' is 0x42 and '_' is 0x5F, while
  // lower-case 'b' (0x62) would sort after it. The sign of char must not play a part either, or
  // UTF-8 bytes would sort before ASCII.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(Upper(a[i])), y = static_cast<unsigned char>(Upper(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Reached only by names that differ in case alone. It makes the order total, so equal-looking
  // names still have one fixed sequence.
  return a < b;
}

// The explicit length 3 makes the NUL part of the search set. A name or string holding one of
// these characters would break the one-line-per-value form of the file, so it is refused before it
// gets into a tree.
bool Representable(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

// ---- .reg syntax ----

// Reads a quoted string at s[*pos] ('"'), with \" and \\ escapes. Leaves *pos after the closing quote.
bool ReadQuoted(std::string_view s, std::size_t* pos, std::string* out) {
  // On failure *pos stays where it was, but *out may already hold part of the text, so callers
  // must not use it then.
  if (*pos >= s.size() || s[*pos] != '"') return false;
  out->clear();
  for (std::size_t i = *pos + 1; i < s.size(); ++i) {
    // A backslash takes the next character as it is, whichever it is: a\\b reads as a\b, and \"
    // does not end the string. A backslash as the very last character has nothing to escape and is
    // taken literally, after which the missing quote makes the read fail.
    if (s[i] == '\\' && i + 1 < s.size()) {
      out->push_back(s[++i]);
    } else if (s[i] == '"') {
      *pos = i + 1;
      return true;
    } else {
      out->push_back(s[i]);
    }
  }
  return false;
}

// The inverse of ReadQuoted: C:\a becomes "C:\\a". It does nothing about line breaks, so what it
// is given must have passed Representable.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexNumber(std::string_view s, std::uint32_t* out, std::size_t maxDigits) {
  // A limit of 8 digits is what keeps v within 32 bits; with more, the leading digits would be
  // shifted out unnoticed. *out is written only on success.
  if (s.empty() || s.size() > maxDigits) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

// "aa,bb,cc" (blanks and a trailing comma allowed) -> bytes.
bool ParseHexBytes(std::string_view s, std::string* out) {
  out->clear();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    // Each byte needs exactly two digits: "01, ff," gives the two bytes 01 and FF, while "1,2" and
    // "01,,02" fail. Empty input succeeds with no bytes, which is how an empty binary value reads
    // back.
    if (i + 1 >= s.size() || HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0) return false;
    out->push_back(static_cast<char>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1])));
    i += 2;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size() && s[i] != ',') return false;
    // Steps over the comma. At the end of the text it goes one past the size, which the loop
    // condition takes as the end.
    ++i;
  }
  return true;
}

// The data part after '=': fills value (type and data) or says it is a deletion ("-").
bool ParseData(std::string_view data, RegValue* value, bool* remove) {
  *remove = false;
  if (data == "-") {
    *remove = true;
    return true;
  }
  if (!data.empty() && data.front() == '"') {
    std::size_t pos = 0;
    // Only blanks may follow the closing quote; anything else makes the whole line fail instead of
    // being dropped without notice.
    if (!ReadQuoted(data, &pos, &value->data) || !Trim(data.substr(pos)).empty()) return false;
    value->type = kRegSz;
    return true;
  }
  if (StartsWithNoCase(data, "dword:")) {
    value->type = kRegDword;
    return ParseHexNumber(Trim(data.substr(6)), &value->dword, 8);
  }
  // Binary is the type of plain "hex:"; the "hex(n):" form overwrites it with n, itself a hex
  // number. In both cases colon ends up on the ':' before the bytes. For "hex(2):" close is 5, the
  // type is 2 and colon is 6.
  std::uint32_t type = kRegBinary;
  std::size_t colon;
  if (StartsWithNoCase(data, "hex:")) {
    colon = 3;
  } else if (StartsWithNoCase(data, "hex(")) {
    const std::size_t close = data.find("):");
    if (close == std::string_view::npos || !ParseHexNumber(data.substr(4, close - 4), &type, 8)) return false;
    colon = close + 1;
  } else {
    return false;
  }
  std::string bytes;
  if (!ParseHexBytes(data.substr(colon + 1), &bytes)) return false;
  if (type == kRegSz) {  // regedit's form of strings it cannot quote: UTF-16LE with a terminating zero
    std::string text = Utf16LeToUtf8(bytes);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // A string with a line break or an inner NUL has no quoted form. Refusing it here leaves the
    // line marked as not understood, and the rewrite then keeps it as it was written.
    if (!Representable(text)) return false;
    value->type = kRegSz;
    value->data = std::move(text);
  } else if (type == kRegDword && bytes.size() == 4) {
    value->type = kRegDword;
    value->dword = 0;
    // The bytes are little-endian, so the loop starts at the last one: 78,56,34,12 gives
    // 0x12345678. The cast to unsigned char stops bytes from 0x80 up from being sign-extended over
    // the higher bits.
    for (int i = 3; i >= 0; --i) value->dword = (value->dword << 8) | static_cast<unsigned char>(bytes[i]);
  } else {
    value->type = type;
    value->data = std::move(bytes);
  }
  return true;
}

// Writes the form ParseData reads back. The value with the empty name is written as @, dwords with
// eight digits, and types other than string and dword as hex bytes with the type number in hex.
// Long data stays on one line; no wrapping is done.
std::string FormatValueLine(const RegValue& v) {
  std::string line = v.name.empty() ? "@" : Quote(v.name);
  line += '=';
  char buf[32];
  if (v.type == kRegSz) {
    line += Quote(v.data);
  } else if (v.type == kRegDword) {
    std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
    line += buf;
  } else {
    if (v.type == kRegBinary) {
      line += "hex:";
    } else {
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      line += buf;
    }
    for (std::size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(v.data[i]));
      line += buf;
    }
  }
  return line;
}

void FormatNode(const RegNode& node, const std::string& path, bool isRoot, std::string* out) {
  // A key without values still gets its header, or it would vanish on the next read. Only the root
  // may go without one, since it exists anyway.
  if (!isRoot || !node.values.empty()) {
    *out += "[" + path + "]\r\n";
    for (const RegValue& v : node.values) *out += FormatValueLine(v) + "\r\n";
    *out += "\r\n";
  }
  for (const auto& child : node.children) FormatNode(*child, path + "\\" + child->name, false, out);
}

// Walks down without creating anything. An empty component list gives the node itself, and a
// missing key at any level gives null.
RegNode* Find(RegNode* node, const std::vector<std::string>& components) {
  for (const std::string& c : components) {
    if (!node) return nullptr;
    node = node->Child(c);
  }
  return node;
}

// Creates the missing keys on the way, parents included, and reuses those that exist in whatever
// case they are spelt.
RegNode* FindOrCreate(RegNode* node, const std::vector<std::string>& components) {
  for (const std::string& c : components) node = node->AddChild(c);
  return node;
}

// Which roots a .reg text names; used by import to lock only those.
constexpr unsigned kCurrentUserBit = 1, kLocalMachineBit = 2;

// One logical line of a store file as the rewrite sees it (a value wrapped over several lines is one).
struct TextLine {
  enum Kind {
    kKeep,       // written back as it stands: blank, comment, signature, or not understood by this store
    kKey,        // header of a key this store holds
    kValue,      // value of that key
    kDeletion,   // "[-KEY]": its effect is in the tree
    kApplied,    // "name"=-, or a value under a deletion: its effect is in the tree
  };
  Kind kind = kKeep;
  bool understood = true;           // false: a line the store cannot read (traced)
  bool signature = false;           // the "Windows Registry Editor Version 5.00" line
  std::string raw;                  // the original line(s), line ends as CR LF, without the last one
  std::vector<std::string> key;     // kKey, kValue, kDeletion, a removal: the components of the key
  RegValue value;                   // kValue: as read; a removal: the name
  bool removal = false;             // kApplied: "name"=- under a key of the tree
  bool cutOff = false;              // a wrapped line that the end of the file cut off
};

// Applies the lines in order to the given trees, so a later line overrides an earlier one. Either
// tree may be null: keys of that root are then skipped and marked as not understood, yet their bit
// in the result is still set. With layout given, each logical line adds one TextLine. A line that
// cannot be read is reported and skipped, and never stops the rest.
unsigned ApplyText(std::string_view text, RegNode* cu, RegNode* lm, std::vector<std::string>* problems,
                   std::vector<TextLine>* layout = nullptr) {
  // Owns the decoded text. The view text points into it after a UTF-16 file is converted, so it
  // has to live as long as the loop.
  std::string converted;
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
    converted = Utf16LeToUtf8(text.substr(2));
    text = converted;
  } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  const auto problem = [&](std::size_t lineNo, const std::string& what) {
    if (problems) problems->push_back("line " + std::to_string(lineNo) + ": " + what);
  };
  unsigned touched = 0;
  RegNode* current = nullptr;
  bool inKey = false;  // inside a key section, even one whose root has no tree
  bool inDeletion = false;  // inside a "[-KEY]" section of a root with a tree
  std::vector<std::string> currentKey;
  bool seenContent = false;
  std::size_t lineNo = 0;
  std::size_t start = 0;
  const auto rawLine = [&](std::size_t from, std::size_t to) {
    std::string_view l = text.substr(from, to - from);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  };
  TextLine info;  // what the current line is, for the layout
  // Resets the kind as well, so that a line that failed is kept by the rewrite as it stands.
  const auto problemLine = [&](std::size_t lineAt, const std::string& what) {
    problem(lineAt, what);
    info.kind = TextLine::kKeep;
    info.understood = false;
  };
  while (start < text.size()) {
    // The entry of the previous line is stored here, at the start of the next round, because the
    // body leaves through many continue statements. The last line has no next round and is stored
    // after the loop.
    if (layout && lineNo > 0) layout->push_back(std::move(info));
    info = TextLine{};
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lineNo;
    // Problems name the line on which a wrapped value starts, although lineNo has moved on to its
    // last line by then.
    const std::size_t firstLine = lineNo;
    std::string line(Trim(text.substr(start, end - start)));
    // The raw text is taken before trimming, so indentation and trailing blanks survive a rewrite.
    if (layout) info.raw = std::string(rawLine(start, end));
    start = end + 1;
    // regedit wraps long hex data with a trailing backslash
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos && start < text.size()) {
      end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      ++lineNo;
      line.pop_back();
      line += Trim(text.substr(start, end - start));
      if (layout) info.raw += "\r\n" + std::string(rawLine(start, end));
      start = end + 1;
    }
    // True when the text ended while a continuation was still expected. RewriteStore needs this to
    // keep the line last in the file.
    info.cutOff = !line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos;
    if (line.empty() || line[0] == ';') continue;
    // A signature counts only as the first line that is neither blank nor a comment. The same text
    // further down is treated as an ordinary line and reported.
    if (!seenContent) {
      seenContent = true;
      if (line == kHeader || line == "REGEDIT4") {
        info.signature = true;
        continue;
      }
    }
    if (line[0] == '[') {
      // The state is cleared before the header is checked. Otherwise the values below an
      // unreadable header would be set in the key above it.
      current = nullptr;
      inKey = false;
      inDeletion = false;
      // Searching from the end lets a key name hold ']': "[HKCU\a]b]" names the key a]b. Text
      // after the last ']' is ignored.
      const std::size_t close = line.rfind(']');
      if (close == std::string::npos) {
        problemLine(firstLine, "key line without ']'");
        continue;
      }
      std::string_view inner = std::string_view(line).substr(1, close - 1);
      const bool remove = !inner.empty() && inner.front() == '-';
      if (remove) inner.remove_prefix(1);
      RegRoot root;
      std::string subkey;
      std::vector<std::string> components;
      if (!SplitRegPath(inner, &root, &subkey) || !SplitKeyPath(subkey, &components)) {
        problemLine(firstLine, "unknown key " + std::string(inner.substr(0, 100)) + (inner.size() > 100 ? "..." : ""));
        continue;
      }
      touched |= root == RegRoot::CurrentUser ? kCurrentUserBit : kLocalMachineBit;
      inKey = true;
      RegNode* tree = root == RegRoot::CurrentUser ? cu : lm;
      if (!tree) {
        // inKey is already true, so values of this section are not reported as standing outside a
        // key. With current null they are marked as not understood and passed over.
        info.understood = false;  // a key of the other root: not this store's
        continue;
      }
      if (!remove) {
        current = FindOrCreate(tree, components);
        currentKey = components;
        info.kind = TextLine::kKey;
        info.key = std::move(components);
        continue;
      }
      inDeletion = true;
      info.kind = TextLine::kDeletion;
      // A copy, because components is cut down below to find the parent while the layout needs the
      // full path.
      info.key = components;
      // The root node belongs to the caller and cannot be removed, so deleting it means emptying
      // it.
      if (components.empty()) {
        tree->values.clear();
        tree->children.clear();
      } else {
        const std::string last = components.back();
        components.pop_back();
        if (RegNode* parent = Find(tree, components)) parent->RemoveChild(last);
      }
      continue;
    }
    if (!inKey) {
      problemLine(firstLine, "value outside a key");
      continue;
    }
    RegValue value;
    std::size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!ReadQuoted(line, &pos, &value.name)) {
      problemLine(firstLine, "not a value line");
      continue;
    }
    std::string_view rest = Trim(std::string_view(line).substr(pos));
    if (rest.empty() || rest.front() != '=') {
      problemLine(firstLine, "'=' missing");
      continue;
    }
    bool remove = false;
    if (!ParseData(Trim(rest.substr(1)), &value, &remove) || !Representable(value.name)) {
      problemLine(firstLine, "value data not understood");
      continue;
    }
    // No tree to write to: either the section is a deletion, whose values count as dealt with, or
    // it belongs to the root that was not asked for.
    if (!current) {
      if (inDeletion) info.kind = TextLine::kApplied;  // regedit ignores values under a deletion
      else info.understood = false;                    // a value of the other root's key
      continue;
    }
    if (remove) {
      info.kind = TextLine::kApplied;
      info.removal = true;
      info.key = currentKey;
      info.value.name = value.name;
      current->RemoveValue(value.name);
    } else {
      info.kind = TextLine::kValue;
      info.key = currentKey;
      // The layout keeps the value as this line has it, spelling included. SetValue on the tree
      // may hold on to an older spelling of the name, and RewriteStore compares the two to see
      // whether the line can stay.
      info.value = value;
      current->SetValue(std::move(value));
    }
  }
  if (layout && lineNo > 0) layout->push_back(std::move(info));
  return touched;
}

std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = Upper(c);
  return out;
}

// Names are compared exactly here, case included, and only the field that the type uses counts. A
// line that differs from the tree in the spelling of its name is therefore written anew.
bool SameData(const RegValue& a, const RegValue& b) {
  return a.name == b.name && a.type == b.type && (a.type == kRegDword ? a.dword == b.dword : a.data == b.data);
}

// The header of a key with the tree's spelling of its path.
std::string FormatHeader(const RegNode& tree, const std::vector<std::string>& key, std::string_view rootName) {
  std::string header = "[" + std::string(rootName);
  const RegNode* node = &tree;
  for (const std::string& c : key) {
    node = node->Child(c);
    header += "\\" + node->name;
  }
  return header + "]";
}

// Whether a key line of the file, written back as it stands after the headers written before it (their keys in
// *spelled), reads back as the tree's key: a key takes the spelling of the first header naming it, which may
// differ from the tree's once a deletion between them is left out, and a line that the end of the file cut
// off would take the line after it as its rest.
bool HeaderReadsBack(const TextLine& line, const RegNode& tree, std::set<const RegNode*>* spelled) {
  bool same = !line.cutOff;
  const RegNode* node = &tree;
  for (const std::string& c : line.key) {
    node = node->Child(c);
    if (spelled->insert(node).second && node->name != c) same = false;
  }
  return same;
}

// The store file after a change: every line of the old file in its place, each key and value line as the tree
// now has it (unchanged ones as they were written, gone ones left out), new values at the end of their key's
// last section (so they also read back last), new keys at the end. Lines the store does not understand, comments and blank lines stay as
// they are: the host shares the file and may keep things there this program knows nothing of.
std::string RewriteStore(const std::vector<TextLine>& layout, const RegNode& tree, std::string_view rootName) {
  std::vector<std::string> out;
  // The line each value of the tree comes from: the first that set it since it was last removed (so the
  // values read back in the tree's order).
  struct Live {
    std::string path, name;
    std::size_t line;
  };
  std::vector<Live> live;
  const auto pathKey = [](const std::vector<std::string>& components) {
    std::string k;
    for (const std::string& c : components) k += UpperName(c) + "\\";
    return k;
  };
  std::map<const RegNode*, std::size_t> lastSection;  // layout index of a key's last header
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const TextLine& l = layout[i];
    if (l.kind == TextLine::kKey) {
      if (const RegNode* node = Find(const_cast<RegNode*>(&tree), l.key)) lastSection[node] = i;
    } else if (l.kind == TextLine::kValue || (l.kind == TextLine::kApplied && l.removal)) {
      const std::string path = pathKey(l.key), name = UpperName(l.value.name);
      const auto it = std::find_if(live.begin(), live.end(), [&](const Live& v) { return v.path == path && v.name == name; });
      if (l.kind == TextLine::kValue && it == live.end()) live.push_back({path, name, i});
      if (l.kind == TextLine::kApplied && it != live.end()) live.erase(it);
    } else if (l.kind == TextLine::kDeletion) {
      const std::string path = pathKey(l.key);
      std::erase_if(live, [&](const Live& v) { return v.path.compare(0, path.size(), path) == 0; });
    }
  }
  std::vector<bool> chosen(layout.size(), false);
  std::map<const RegNode*, std::vector<std::string>> hasLine;  // upper-cased names of values with a line
  for (const Live& v : live) {
    const TextLine& l = layout[v.line];
    const RegNode* node = Find(const_cast<RegNode*>(&tree), l.key);
    if (!node || !node->Value(l.value.name)) continue;
    chosen[v.line] = true;
    hasLine[node].push_back(v.name);
  }
  const auto lineFor = [&](const RegNode* node, std::string_view name) {
    const auto it = hasLine.find(node);
    return it != hasLine.end() && std::find(it->second.begin(), it->second.end(), UpperName(name)) != it->second.end();
  };
  std::set<const RegNode*> spelled;  // keys whose names a header written so far has given on reading
  std::vector<const RegNode*> headed;
  const auto isHeaded = [&](const RegNode* n) { return std::find(headed.begin(), headed.end(), n) != headed.end(); };
  const RegNode* section = nullptr;  // the key of the current section, null when it is gone or there is none
  std::size_t sectionHeader = 0;
  std::size_t insertAt = 0;
  const auto closeSection = [&] {
    if (section && lastSection[section] == sectionHeader) {
      std::vector<std::string> added;
      for (const RegValue& v : section->values)
        if (!lineFor(section, v.name)) added.push_back(FormatValueLine(v));
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
    }
    section = nullptr;
  };
  bool signature = false;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const TextLine& l = layout[i];
    switch (l.kind) {
      case TextLine::kKeep:
        signature = signature || l.signature;
        out.push_back(l.raw);
        break;
      case TextLine::kDeletion:
        closeSection();
        break;
      case TextLine::kApplied:
        break;
      case TextLine::kKey: {
        closeSection();
        const RegNode* node = Find(const_cast<RegNode*>(&tree), l.key);
        if (!node) break;
        out.push_back(HeaderReadsBack(l, tree, &spelled) ? l.raw : FormatHeader(tree, l.key, rootName));
        if (!isHeaded(node)) headed.push_back(node);
        section = node;
        sectionHeader = i;
        insertAt = out.size();
        break;
      }
      case TextLine::kValue: {
        if (!section || !chosen[i]) break;
        const RegValue* v = section->Value(l.value.name);
        if (!v) break;
        out.push_back(SameData(*v, l.value) ? l.raw : FormatValueLine(*v));
        insertAt = out.size();
        break;
      }
    }
  }
  closeSection();

  // A wrapped line cut off by the end of the file stays last: a line after it would be read as its rest.
  std::string cutOff;
  if (!out.empty() && !layout.empty() && layout.back().cutOff && layout.back().kind == TextLine::kKeep &&
      out.back() == layout.back().raw) {
    cutOff = out.back();
    out.pop_back();
  }
  std::string text;
  if (!signature) text = std::string(kHeader) + "\r\n\r\n";
  for (const std::string& line : out) text += line + "\r\n";
  // Keys the file did not have, each after a blank line.
  const std::function<void(const RegNode&, const std::string&, bool)> addNew = [&](const RegNode& node,
                                                                                   const std::string& path, bool isRoot) {
    if (!isHeaded(&node) && (!isRoot || !node.values.empty())) {
      if (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) text += "\r\n";
      text += "[" + path + "]\r\n";
      for (const RegValue& v : node.values) text += FormatValueLine(v) + "\r\n";
      text += "\r\n";
    }
    for (const auto& child : node.children) addNew(*child, path + "\\" + child->name, false);
  };
  addNew(tree, std::string(rootName), true);
  if (!cutOff.empty()) text += cutOff + "\r\n";
  return text;
}

// ---- the store files ----

std::string StoreFile(RegRoot root) { return RegistryDir() + "/" + RegRootName(root) + ".reg"; }

// Tells one state of a store file from another: a replacement changes the inode, and an edit in
// place changes the time or the size. The tree is shared and const, so a reader can go on using it
// after the entry has been replaced.
struct CacheEntry {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime {};
  off_t size = 0;
  std::shared_ptr<const RegNode> tree;
};

std::mutex g_cacheMutex;
std::map<std::string, CacheEntry> g_cache;

bool SameFile(const CacheEntry& e, const struct stat& st) {
  return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec &&
         e.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void Remember(const std::string& path, const struct stat& st, std::shared_ptr<const RegNode> tree) {
  CacheEntry e;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  e.mtime = st.st_mtim;
  e.size = st.st_size;
  e.tree = std::move(tree);
  std::lock_guard lock(g_cacheMutex);
  g_cache[path] = std::move(e);
}

std::mutex g_diagnosticMutex;
std::function<void(const std::string&)> g_diagnostic;
std::atomic<bool> g_toldUnderstood[2];

// Parses a store file; *layout (when given) receives its lines for the rewrite. Lines the store does not
// understand are reported once per root and process: they are kept, but a person should know they are there.
std::unique_ptr<RegNode> ParseStore(std::string_view text, RegRoot root, std::vector<TextLine>* layout = nullptr) {
  auto tree = std::make_unique<RegNode>();
  std::vector<TextLine> lines;
  std::vector<std::string> problems;
  ApplyText(text, root == RegRoot::CurrentUser ? tree.get() : nullptr,
            root == RegRoot::LocalMachine ? tree.get() : nullptr, &problems, &lines);
  std::size_t notUnderstood = 0;
  // Lines of the other root count as well, and these leave no entry in problems; the report below
  // has a text of its own for that case.
  for (const TextLine& l : lines) notUnderstood += !l.understood;
  // Index 0 is the current user, 1 the local machine. The exchange lets just one thread report
  // when several parse the same file at once.
  if (notUnderstood > 0 && !g_toldUnderstood[root == RegRoot::LocalMachine].exchange(true)) {
    // The callback runs with this mutex held, so it must not call SetRegistryDiagnostic.
    std::lock_guard lock(g_diagnosticMutex);
    if (g_diagnostic) {
      std::string first = problems.empty() ? "a key or value of another root" : problems.front();
      g_diagnostic(std::string("[Registry] ") + RegRootName(root) + ".reg: " + std::to_string(notUnderstood) +
                   " line(s) not understood, kept as they are when the file is rewritten (" + first + ")");
    }
  }
  if (layout) *layout = std::move(lines);
  return tree;
}

// Set per thread by StoreOnlyReads; Snapshot then leaves out the device view, so the thread sees
// just what the file holds.
thread_local bool t_storeOnly = false;

// The current content of a root's file; an absent file is an empty root. Null (and *error) when it cannot be read.
std::shared_ptr<const RegNode> StoreSnapshot(RegRoot root, long* error) {
  const std::string path = StoreFile(root);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::make_shared<RegNode>();
    *error = kRegAccessDenied;
    return nullptr;
  }
  struct stat st {};
  // The state is taken before the content is read. If the file is changed in between, the
  // remembered state is the older one, and the next call finds a difference and reads again.
  if (::fstat(fd, &st) == 0) {
    std::lock_guard lock(g_cacheMutex);
    const auto it = g_cache.find(path);
    if (it != g_cache.end() && SameFile(it->second, st)) {
      ::close(fd);
      return it->second.tree;
    }
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::shared_ptr<const RegNode> tree = ParseStore(text, root);
  Remember(path, st, tree);
  return tree;
}

// Values of src win over those in dst, and keys found in just one of the two remain. SetValue and
// AddChild match without regard to case and keep the spelling dst already has.
void Overlay(RegNode* dst, const RegNode& src) {
  for (const RegValue& v : src.values) dst->SetValue(v);
  for (const auto& c : src.children) Overlay(dst->AddChild(c->name), *c);
}

// A deep copy, so that the store can be laid over it while the shared view tree stays as it is for
// other readers.
std::unique_ptr<RegNode> Clone(const RegNode& src) {
  auto n = std::make_unique<RegNode>();
  n->name = src.name;
  n->values = src.values;
  for (const auto& c : src.children) n->children.push_back(Clone(*c));
  return n;
}

std::mutex g_mergedMutex;
std::shared_ptr<const RegNode> g_mergedStore, g_mergedView, g_merged;

// What a read sees: for HKEY_LOCAL_MACHINE the device view with the store laid over it.
std::shared_ptr<const RegNode> Snapshot(RegRoot root, long* error) {
  std::shared_ptr<const RegNode> store = StoreSnapshot(root, error);
  if (!store || root != RegRoot::LocalMachine || t_storeOnly) return store;
  std::shared_ptr<const RegNode> view = DeviceViewTree();
  if (!view) return store;
  std::lock_guard lock(g_mergedMutex);
  // Comparing pointers is enough because a changed file gives a new tree. Both inputs are held in
  // globals, so their addresses cannot be reused by a later tree while they are being compared.
  if (g_merged && g_mergedStore == store && g_mergedView == view) return g_merged;
  std::unique_ptr<RegNode> merged = Clone(*view);
  Overlay(merged.get(), *store);
  g_mergedStore = store;
  g_mergedView = view;
  g_merged = std::shared_ptr<const RegNode>(std::move(merged));
  return g_merged;
}

// Runs change(tree) on the freshest content under the root's lock and writes the result when it returns
// kRegSuccess; any other result leaves the file alone.
long Modify(RegRoot root, const std::function<long(RegNode&)>& change) {
  // Works on the store alone and never on the merged tree, so entries of the device view do not
  // get copied into the file.
  const std::string dir = RegistryDir();
  if (!CreateDirectories(dir)) return kRegAccessDenied;
  const std::string path = StoreFile(root);
  // The lock is on a file of its own. A lock on the store file would belong to an inode that is
  // left behind when the file is replaced, and two writers could then each hold one.
  const std::string lockPath = path + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return kRegAccessDenied;
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text;
  FileError readError;
  long rc = kRegSuccess;
  // A missing file is fine and gives an empty tree. Any other read error has to stop here, or the
  // rewrite would replace the unreadable content with almost nothing.
  if (!ReadWholeFile(path, &text, &readError) && readError.osError != ENOENT) rc = kRegAccessDenied;
  std::unique_ptr<RegNode> tree;
  std::vector<TextLine> layout;
  if (rc == kRegSuccess) {
    tree = ParseStore(text, root, &layout);
    rc = change(*tree);
  }
  if (rc == kRegSuccess) {
    if (!WriteFileAtomic(path, RewriteStore(layout, *tree, RegRootName(root)))) {
      rc = kRegAccessDenied;
    } else {
      // Done while the lock is still held, so no other Modify can slip in between the write and
      // the stat. The next read then finds the tree in the cache without parsing the file.
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) Remember(path, st, std::shared_ptr<const RegNode>(std::move(tree)));
    }
  }
  ::close(lockFd);  // drops the lock
  return rc;
}

}  // namespace

// Saves the old setting so that these objects can be nested. They must be destroyed on the thread
// that made them and in reverse order, as the flag is per thread.
StoreOnlyReads::StoreOnlyReads() : previous_(t_storeOnly) { t_storeOnly = true; }
StoreOnlyReads::~StoreOnlyReads() { t_storeOnly = previous_; }

// ---- names ----

void SetRegistryDiagnostic(std::function<void(const std::string&)> diagnostic) {
  std::lock_guard lock(g_diagnosticMutex);
  g_diagnostic = std::move(diagnostic);
  for (auto& told : g_toldUnderstood) told = false;  // a new receiver hears of the files afresh
}

// A non-empty environment variable wins over the configuration directory. Without either, the
// result is a path relative to the working directory.
std::string RegistryDir() {
  if (const char* d = std::getenv("ORVA_REGISTRY_DIR"); d && *d) return d;
  const std::string config = ConfigHomeDir();
  return config.empty() ? std::string("orvane-registry") : config + "/orvane/registry";
}

const char* RegRootName(RegRoot root) {
  return root == RegRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

bool ParseRegRoot(std::string_view name, RegRoot* root) {
  if (SameName(name, "HKEY_CURRENT_USER") || SameName(name, "HKCU")) {
    *root = RegRoot::CurrentUser;
    return true;
  }
  if (SameName(name, "HKEY_LOCAL_MACHINE") || SameName(name, "HKLM")) {
    *root = RegRoot::LocalMachine;
    return true;
  }
  return false;
}

// A root alone is a full path too: without a backslash substr takes the whole text and the subkey
// is empty. "HKCU\A\B" gives the current user and "A\B".
bool SplitRegPath(std::string_view fullPath, RegRoot* root, std::string* subkey) {
  const std::size_t slash = fullPath.find('\\');
  if (!ParseRegRoot(fullPath.substr(0, slash), root)) return false;
  *subkey = slash == std::string_view::npos ? std::string() : std::string(fullPath.substr(slash + 1));
  return true;
}

// Backslashes at both ends are ignored, so "\A\B\" gives A and B, but a doubled one inside makes
// an empty component and fails. An empty path succeeds with no components and means the root. On
// failure components may hold the first part of the path.
bool SplitKeyPath(std::string_view path, std::vector<std::string>* components) {
  components->clear();
  if (!Representable(path)) return false;
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  while (!path.empty()) {
    const std::size_t slash = path.find('\\');
    const std::string_view part = path.substr(0, slash);
    // The check comes before the component is added: 512 levels pass, the next one is refused.
    if (part.empty() || components->size() == kMaxKeyDepth) return false;
    components->emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// ---- RegNode ----

RegNode* RegNode::Child(std::string_view childName) const {
  for (const auto& c : children)
    if (SameName(c->name, childName)) return c.get();
  return nullptr;
}

// Returns the existing child or inserts a new one in its sorted place. upper_bound relies on
// children being in KeyOrder already, so code that fills children by hand must keep to that order.
RegNode* RegNode::AddChild(std::string_view childName) {
  if (RegNode* existing = Child(childName)) return existing;
  auto node = std::make_unique<RegNode>();
  node->name = std::string(childName);
  const auto at = std::upper_bound(children.begin(), children.end(), childName,
                                   [](std::string_view n, const auto& c) { return KeyOrder(n, c->name); });
  return children.insert(at, std::move(node))->get();
}

RegValue* RegNode::Value(std::string_view valueName) {
  for (RegValue& v : values)
    if (SameName(v.name, valueName)) return &v;
  return nullptr;
}

const RegValue* RegNode::Value(std::string_view valueName) const {
  return const_cast<RegNode*>(this)->Value(valueName);
}

// An existing value is replaced where it stands, so its index for EnumValue does not change; a new
// one goes to the end.
void RegNode::SetValue(RegValue value) {
  if (RegValue* existing = Value(value.name)) {
    value.name = existing->name;  // the first spelling stays, as in Windows
    *existing = std::move(value);
  } else {
    values.push_back(std::move(value));
  }
}

bool RegNode::RemoveValue(std::string_view valueName) {
  const auto it = std::find_if(values.begin(), values.end(), [&](const RegValue& v) { return SameName(v.name, valueName); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

bool RegNode::RemoveChild(std::string_view childName) {
  const auto it =
      std::find_if(children.begin(), children.end(), [&](const auto& c) { return SameName(c->name, childName); });
  if (it == children.end()) return false;
  children.erase(it);
  return true;
}

// ---- text ----

void ApplyRegText(std::string_view text, RegNode* currentUser, RegNode* localMachine,
                  std::vector<std::string>* problems) {
  ApplyText(text, currentUser, localMachine, problems);
}

// The public name of the line format, without a line end.
std::string FormatRegValue(const RegValue& value) { return FormatValueLine(value); }

std::string FormatRegText(const RegNode& node, std::string_view prefix) {
  std::string out = std::string(kHeader) + "\r\n\r\n";
  // A prefix without a backslash is a bare root name; such a node gets a header only if it has
  // values.
  FormatNode(node, std::string(prefix), prefix.find('\\') == std::string_view::npos, &out);
  return out;
}

// The same steps as in Modify, but on text in memory: no lock, no file, no cache. ParseStore may
// still send its report on lines it does not understand.
std::string RewriteRegText(std::string_view text, RegRoot root, const std::function<void(RegNode&)>& change) {
  std::vector<TextLine> layout;
  std::unique_ptr<RegNode> tree = ParseStore(text, root, &layout);
  change(*tree);
  return RewriteStore(layout, *tree, RegRootName(root));
}

long RegImportFile(std::string_view path, std::vector<std::string>* problems) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return kRegFileNotFound;
  // A trial run on throw-away trees shows which roots the text names and collects the problems.
  // The real runs below pass no problem list, so nothing is reported twice.
  RegNode probeCu, probeLm;
  const unsigned touched = ApplyText(text, &probeCu, &probeLm, problems);
  long rc = kRegSuccess;
  if (touched & kCurrentUserBit)
    rc = Modify(RegRoot::CurrentUser, [&](RegNode& tree) { ApplyText(text, &tree, nullptr, nullptr); return kRegSuccess; });
  // Each root is locked and written on its own. The second is tried only if the first succeeded,
  // and what was written for the first is not taken back if the second fails.
  if (rc == kRegSuccess && (touched & kLocalMachineBit))
    rc = Modify(RegRoot::LocalMachine, [&](RegNode& tree) { ApplyText(text, nullptr, &tree, nullptr); return kRegSuccess; });
  return rc;
}

long RegExportText(RegRoot root, std::string_view subkey, std::string* text) {
  std::vector<std::string> components;
  if (!SplitKeyPath(subkey, &components)) return kRegInvalidParameter;
  long rc = kRegSuccess;
  // Exports what a read would see, so HKEY_LOCAL_MACHINE includes the device view unless a
  // StoreOnlyReads is active on this thread.
  const auto tree = Snapshot(root, &rc);
  if (!tree) return rc;
  const RegNode* node = Find(const_cast<RegNode*>(tree.get()), components);
  if (!node) return kRegFileNotFound;
  std::string prefix = RegRootName(root);
  for (const std::string& c : components) prefix += "\\" + c;
  *text = FormatRegText(*node, prefix);
  return kRegSuccess;
}

long RegDeleteKeyTree(RegRoot root, std::string_view subkey) {
  std::vector<std::string> components;
  if (!SplitKeyPath(subkey, &components)) return kRegInvalidParameter;
  // A root itself cannot be deleted. The check also ensures that components.back() and end() - 1
  // below are valid.
  if (components.empty()) return kRegAccessDenied;
  long rc = kRegSuccess;
  const auto snapshot = Snapshot(root, &rc);
  if (!snapshot) return rc;
  // A key that does not exist is answered here without taking the lock. One that exists in the
  // device view alone passes this test, is then not found in the store tree, and gives the same
  // error with nothing written.
  if (!Find(const_cast<RegNode*>(snapshot.get()), components)) return kRegFileNotFound;
  return Modify(root, [&](RegNode& tree) {
    const std::string last = components.back();
    std::vector<std::string> parentPath(components.begin(), components.end() - 1);
    RegNode* parent = Find(&tree, parentPath);
    return parent && parent->RemoveChild(last) ? kRegSuccess : kRegFileNotFound;
  });
}

// ---- RegKey ----

namespace {

// The key's node in a snapshot, or null with the error (deleted since it was opened, unreadable store).
const RegNode* Resolve(const RegKey& key, const std::vector<std::string>& components,
                       std::shared_ptr<const RegNode>* holder, long* error) {
  if (!key.IsOpen()) {
    *error = kRegInvalidHandle;
    return nullptr;
  }
  *holder = Snapshot(key.Root(), error);
  if (!*holder) return nullptr;
  // The node lives inside the tree that *holder owns, so callers must keep holder for as long as
  // they use the node. The const_cast only serves to share Find, which changes nothing.
  const RegNode* node = Find(const_cast<RegNode*>(holder->get()), components);
  if (!node) *error = kRegKeyDeleted;
  return node;
}

}  // namespace

long RegKey::Open(RegRoot root, std::string_view subkey) {
  // Closed first, so a failed call does not leave the key pointing at what it was open on before.
  // The path is stored only after the key has been found.
  open_ = false;
  std::vector<std::string> components;
  if (!SplitKeyPath(subkey, &components)) return kRegInvalidParameter;
  long rc = kRegSuccess;
  const auto tree = Snapshot(root, &rc);
  if (!tree) return rc;
  if (!Find(const_cast<RegNode*>(tree.get()), components)) return kRegFileNotFound;
  root_ = root;
  path_ = std::string(subkey);
  components_ = std::move(components);
  open_ = true;
  return kRegSuccess;
}

long RegKey::Create(RegRoot root, std::string_view subkey) {
  open_ = false;
  std::vector<std::string> components;
  if (!SplitKeyPath(subkey, &components)) return kRegInvalidParameter;
  if (Open(root, subkey) == kRegSuccess) {
    long rc = kRegSuccess;
    // Open also succeeds for a key that only the device view has. Such a key must still be created
    // in the store, because SetValue looks it up in the store tree and would otherwise answer
    // kRegKeyDeleted.
    const auto store = StoreSnapshot(root, &rc);
    if (store && Find(const_cast<RegNode*>(store.get()), components)) return kRegSuccess;
  }
  const long rc = Modify(root, [&](RegNode& tree) {
    FindOrCreate(&tree, components);
    return kRegSuccess;
  });
  if (rc != kRegSuccess) return rc;
  root_ = root;
  path_ = std::string(subkey);
  components_ = std::move(components);
  open_ = true;
  return kRegSuccess;
}

long RegKey::QueryValue(std::string_view name, RegValue* out) const {
  std::shared_ptr<const RegNode> holder;
  long rc = kRegSuccess;
  const RegNode* node = Resolve(*this, components_, &holder, &rc);
  if (!node) return rc;
  // Points into the tree kept alive by holder, hence the copy into *out.
  const RegValue* v = node->Value(name);
  if (!v) return kRegFileNotFound;
  *out = *v;
  return kRegSuccess;
}

long RegKey::SetValue(const RegValue& value) const {
  if (!open_) return kRegInvalidHandle;
  // Only string data is checked, because strings are written between quotes on one line. Other
  // types are written as numbers or hex bytes, which can carry any content.
  if (!Representable(value.name) || (value.type == kRegSz && !Representable(value.data))) return kRegInvalidParameter;
  // Nothing to write when the store already holds exactly this value.
  RegValue current;
  if (QueryValue(value.name, &current) == kRegSuccess && current.type == value.type &&
      (value.type == kRegDword ? current.dword == value.dword : current.data == value.data))
    return kRegSuccess;
  return Modify(root_, [&](RegNode& tree) {
    // Looked up again under the lock, since another process may have deleted the key after it was
    // opened. It is not created anew here.
    RegNode* node = Find(&tree, components_);
    if (!node) return kRegKeyDeleted;
    node->SetValue(value);
    return kRegSuccess;
  });
}

long RegKey::DeleteValue(std::string_view name) const {
  if (!open_) return kRegInvalidHandle;
  return Modify(root_, [&](RegNode& tree) {
    RegNode* node = Find(&tree, components_);
    if (!node) return kRegKeyDeleted;
    // A name that is not there returns an error, and Modify then leaves the file unwritten.
    return node->RemoveValue(name) ? kRegSuccess : kRegFileNotFound;
  });
}

long RegKey::EnumKey(std::size_t index, std::string* name) const {
  std::shared_ptr<const RegNode> holder;
  long rc = kRegSuccess;
  // Each call takes a new snapshot. If keys are added or removed between two calls, an index can
  // skip or repeat one; SubKeyNames gets them all from a single snapshot.
  const RegNode* node = Resolve(*this, components_, &holder, &rc);
  if (!node) return rc;
  if (index >= node->children.size()) return kRegNoMoreItems;
  *name = node->children[index]->name;
  return kRegSuccess;
}

long RegKey::EnumValue(std::size_t index, RegValue* out) const {
  std::shared_ptr<const RegNode> holder;
  long rc = kRegSuccess;
  const RegNode* node = Resolve(*this, components_, &holder, &rc);
  if (!node) return rc;
  // Running one past the end is the normal way for a caller's loop to finish: with three values,
  // index 3 gives kRegNoMoreItems.
  if (index >= node->values.size()) return kRegNoMoreItems;
  *out = node->values[index];
  return kRegSuccess;
}

long RegKey::SubKeyNames(std::vector<std::string>* names) const {
  std::shared_ptr<const RegNode> holder;
  long rc = kRegSuccess;
  const RegNode* node = Resolve(*this, components_, &holder, &rc);
  if (!node) return rc;
  // Cleared only after the key was found, so on failure the caller's list keeps its content.
  names->clear();
  for (const auto& c : node->children) names->push_back(c->name);
  return kRegSuccess;
}

long RegKey::Values(std::vector<RegValue>* values) const {
  std::shared_ptr<const RegNode> holder;
  long rc = kRegSuccess;
  const RegNode* node = Resolve(*this, components_, &holder, &rc);
  if (!node) return rc;
  *values = node->values;
  return kRegSuccess;
}

}  // namespace plat
