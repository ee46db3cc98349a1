/*
 * Turns the argument list into an Options record and composes the help text. Parsing is one
 * left-to-right pass: recognised options set fields, other words starting with "-" are errors, and
 * the rest is collected as switch text for a later search. Nothing is printed here: a usage error
 * travels back in the record, and main looks at it before help and version.
 */
#include "app/command_line.h"

#include "platform/usage.h"

namespace app {

Options ParseCommandLine(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--event-log-files") {
      o.eventLogFiles = true;
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a.rfind("--trace=", 0) == 0) {
      o.trace = true;
      // Eight is the length of "--trace=". A plain "--trace" given later leaves this file name in
      // place.
      o.traceFile = a.substr(8);
      // An error already recorded stays, so the user is told of the first mistake although parsing
      // runs on.
      if (o.traceFile.empty() && o.error.empty()) o.error = "--trace= needs a file name";
    } else if (a == "--answer" || a.rfind("--answer=", 0) == 0) {
      std::string v;
      if (a == "--answer") {
        // Takes the next argument whatever it looks like; the increment keeps the loop from
        // reading it again. With nothing after "--answer", v stays empty and is refused below.
        if (i + 1 < args.size()) v = args[++i];
      } else {
        v = a.substr(9);
      }
      if (v != "yes" && v != "no") {
        if (o.error.empty()) o.error = "--answer takes yes or no";
      } else {
        o.answerYes = v == "yes";
      }
    } else if (a[0] == '-') {
      // "-V" as much as "--frobnicate": an option mistyped is not started as a switch text.
      if (o.error.empty()) o.error = "unknown option " + a;
    } else {
      // The blank keeps neighbours apart: "/" and "r" become "/ r", in which "/r" is not found.
      if (!o.switchText.empty()) o.switchText += ' ';
      o.switchText += a;
    }
  }
  return o;
}

std::string UsageText() {
  const plat::UsageFacts& f = plat::kUsageFacts;
  const std::string data = std::string("DATA") + f.sep;
  // hostLine and environment are followed directly by the next line's text, so each must bring its
  // own line break; logReading has to close the bracket opened before "Shift-JIS".
  return std::string("usage: orva [options] [/r] [/b] [/p]\n"
                     "The PC-side control program of the Orvane fax adapter: it answers the calls the box routes to the\n"
                     "PC and delivers each fax as a TIFF file.\n"
                     "\n"
                     "switches (found anywhere in the other arguments, also run together, as in \"/r/b\"):\n"
                     "  /r                  ") +
         f.hostLine +
         "  /b                  send the host's messages to the test window \"WinMSGTest\"\n"
         "  /p                  take the box's recognition as acknowledged\n"
         "options:\n"
         "  --headless          no desktop window: the status lines go to standard output\n"
         "  --answer yes|no     the headless program's answer to its questions (default yes)\n"
         "  --event-log-files   write the event log's hourly files from the start\n"
         "  --trace[=FILE]      every trace line, UTF-8 and time-stamped, to standard error or FILE\n"
         "  -h, --help          this text\n"
         "  --version           the version\n"
         "\n"
         "environment:\n" +
         f.environment + "files (DATA is " + f.dataFolder + "):\n  " + data + "Config.ini, " + data +
         "portset.dat   settings (Shift-JIS)\n  " + data + "EvtLog" + f.sep + ", " + data + "log" + f.sep + ", " +
         data + "Error" + f.sep + " event log, communication log, error CSV (Shift-JIS" + f.logReading + "\n  " +
         data + "faxtmp" + f.sep +
         "                        faxes received without a host\n"
         "  Mode.ini beside the program         product family (\"MODE\" of \"SYSTEM\")\n"
         "\n" +
         f.endRequests +
         " end the program as its exit button does, answered yes.\n"
         "exit status: 0 ended (also when another instance already runs); 2 usage error or no display\n"
         "See " + f.manual + ".\n";
}

}  // namespace app
