/*
 * Builds the settings from built-in defaults and a file of key = value lines. LoadSettings changes
 * just the fields whose keys it meets, so it should be given a Settings that already holds the
 * defaults. Folder values go through NormalFolder and lists of words through SplitWords, so a
 * value has the same form wherever it was written. Reading stops at the first bad line, and the
 * lines before it have by then been applied.
 */
#include "inbox/inbox_config.h"

#include <cstdlib>
#include <fstream>

#include "platform/folders.h"

namespace inbox {

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// user-dirs.dirs holds shell-style lines: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string FromUserDirs() {
  // A missing file makes the first getline fail, so the result is empty and DocumentsDir falls
  // back to ~/Documents.
  std::ifstream in(plat::ConfigHomeDir() + "/user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    const std::string prefix = "XDG_DOCUMENTS_DIR=\"";
    if (line.rfind(prefix, 0) != 0 || line.back() != '"') continue;
    std::string v = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // "$HOME/Papers" becomes the home folder followed by "/Papers". A value that is still not
    // absolute is passed over and the search goes on.
    if (v.rfind("$HOME", 0) == 0) v = plat::HomeDir() + v.substr(5);
    if (!v.empty() && v[0] == '/') return v;
  }
  return "";
}

bool YesNo(const std::string& v, bool* out) {
  if (v == "yes" || v == "true" || v == "on" || v == "1") return *out = true, true;
  if (v == "no" || v == "false" || v == "off" || v == "0") return *out = false, true;
  return false;
}

}  // namespace

std::string DefaultConfigPath() { return plat::ConfigHomeDir() + "/orvane/inbox.conf"; }

std::string DocumentsDir() {
  const char* env = std::getenv("XDG_DOCUMENTS_DIR");
  if (env && env[0] == '/') return env;
  std::string dirs = FromUserDirs();
  return dirs.empty() ? plat::HomeDir() + "/Documents" : dirs;
}

Settings DefaultSettings() {
  Settings s;
  const std::string faxes = DocumentsDir() + "/Faxes/";
  s.received = faxes + "Received/";
  s.sent = faxes + "Sent/";
  return s;
}

std::string NormalFolder(const std::string& dir) {
  std::string d = dir;
  // "~/Faxes" loses its first character and gets the home folder in front. "~name/Faxes" is left
  // as written.
  if (d == "~" || d.rfind("~/", 0) == 0) d = plat::HomeDir() + d.substr(1);
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

// inWord is kept apart from the word's text so that "" counts as an empty word: the input a "b c"
// "" gives three words, a, b c and an empty one.
bool SplitWords(const std::string& text, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash escapes just a quote or another backslash, inside or outside quotes. Before
    // other characters it stands for itself, so \n stays two characters.
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      word += text[++i];
      inWord = true;
    } else if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) return false;
  if (inWord) words->push_back(word);
  return true;
}

bool LoadSettings(const std::string& path, bool mustExist, Settings* s, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (!mustExist) return true;
    *error = path + ": cannot be read";
    return false;
  }
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    // The first '=' divides the line, so a value may itself contain '='.
    const auto eq = line.find('=');
    const std::string where = path + ":" + std::to_string(n) + ": ";
    if (eq == std::string::npos) {
      *error = where + "not a \"key = value\" line";
      return false;
    }
    const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    bool ok = true;
    if (key == "received") {
      ok = !value.empty(), s->received = NormalFolder(value);
    } else if (key == "sent") {
      ok = !value.empty(), s->sent = NormalFolder(value);
    } else if (key == "program") {
      s->program = value;
    } else if (key == "program-args") {
      ok = SplitWords(value, &s->programArgs);
    } else if (key == "ui") {
      ok = value == "headless" || value == "desktop", s->desktop = value == "desktop";
    } else if (key == "command") {
      ok = SplitWords(value, &s->command);
    } else if (key == "notify") {
      ok = YesNo(value, &s->notify);
    } else if (key == "registry") {
      s->key = value;
    } else {
      *error = where + "unknown key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      *error = where + "bad value for \"" + key + "\": " + value;
      return false;
    }
  }
  return true;
}

}  // namespace inbox
