// The program's command line: our own options (all beginning with "--", and "-h") and the switches "/r",
// "/b" and "/p", which are searched for in the other arguments.
#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
  bool headless = false;
  bool eventLogFiles = false;
  bool answerYes = true;     // --answer: how the headless program answers its questions
  bool trace = false;        // --trace[=FILE]
  std::string traceFile;     // empty: standard error
  bool help = false;
  bool version = false;
  std::string switchText;    // the arguments that are not our options, joined by blanks
  std::string error;         // not empty: a usage error, said in one line
};

// args without the program name. Our options and their values are left out of switchText, so a path such as
// "--trace=/run/x.log" switches nothing; any other argument is searched as it stands ("x/p/b" holds two).
Options ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();

}  // namespace app
