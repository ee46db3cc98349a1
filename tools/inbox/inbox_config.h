// orva-inbox's settings: its configuration file (key = value lines) overlaid by the command line.
#pragma once

#include <string>
#include <vector>

namespace inbox {

struct Settings {
  std::string received;              // folder of faxes from the public line ("RecvPath"), trailing '/'
  std::string sent;                  // folder of faxes from the local fax machine ("SendPath"), trailing '/'
  std::string program;               // the orva executable; empty: beside orva-inbox, else on PATH
  std::vector<std::string> programArgs;  // more arguments for orva (e.g. --event-log-files)
  bool desktop = false;              // the desktop UI instead of --headless, when a display is there
  std::vector<std::string> command;  // run for each fax with the file's path appended; empty: none
  bool notify = true;                // desktop notifications when a session bus is there
  std::string key;                   // host key; empty: the one the program uses
};

// $XDG_CONFIG_HOME/orvane/inbox.conf
std::string DefaultConfigPath();
// The user's documents folder: $XDG_DOCUMENTS_DIR, else user-dirs.dirs, else ~/Documents.
std::string DocumentsDir();
// Defaults: <documents>/Faxes/Received and …/Sent.
Settings DefaultSettings();

// Words of a value: split on blanks; "double quotes" keep blanks inside a word, \" and \\ escape.
bool SplitWords(const std::string& text, std::vector<std::string>* words);

// Reads a configuration file over *s. A missing file is no error when mustExist is false. Errors name the file
// and line.
bool LoadSettings(const std::string& path, bool mustExist, Settings* s, std::string* error);
// A folder as it is stored: '~/' expanded, a trailing '/' added.
std::string NormalFolder(const std::string& dir);

}  // namespace inbox
