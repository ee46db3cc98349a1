/*
 * Reads the program's arguments in one pass from left to right into an Options value, and holds
 * the help text. It prints nothing and ends nothing: main looks at the error first, then at help
 * and version. A usage error does not stop the pass; the first message is kept and later arguments
 * are still read. What is not taken as an option ends up in switchText, which Startup searches for
 * its switches.
 */
#include "app/command_line.h"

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
      // 8 is the length of "--trace=", so "--trace=a.log" gives "a.log". A later bare "--trace"
      // leaves this name in place.
      o.traceFile = a.substr(8);
      if (o.traceFile.empty() && o.error.empty()) o.error = "--trace= needs a file name";
    } else if (a == "--answer" || a.rfind("--answer=", 0) == 0) {
      std::string v;
      if (a == "--answer") {
        // The separate form takes the next argument whatever it is: "--answer --trace" reads
        // "--trace" as the value, reports an error and does not turn tracing on. As the last
        // argument it leaves v empty, which fails the same test.
        if (i + 1 < args.size()) v = args[++i];
      } else {
        v = a.substr(9);
      }
      if (v != "yes" && v != "no") {
        if (o.error.empty()) o.error = "--answer takes yes or no";
      } else {
        o.answerYes = v == "yes";
      }
    } else if (a.rfind("--", 0) == 0) {
      // Must come after the known options, since they share the prefix. An argument with a single
      // dash, such as "-x", is no error and goes to the switch text.
      if (o.error.empty()) o.error = "unknown option " + a;
    } else {
      // The blank keeps neighbours from forming a switch between them: "a/" and "r" become "a/ r",
      // which holds no "/r".
      if (!o.switchText.empty()) o.switchText += ' ';
      o.switchText += a;
    }
  }
  return o;
}

std::string UsageText() {
  // Plain text, not derived from the parser: a changed option or default must be changed here too.
  return "usage: orva [options] [/r] [/b] [/p]\n"
         "The PC-side control program of the Orvane fax adapter: it answers the calls the box routes to the\n"
         "PC and delivers each fax as a TIFF file.\n"
         "\n"
         "switches (found anywhere in the other arguments, also run together, as in \"/r/b\"):\n"
         "  /r                  run under a host application (orva-inbox), which decides when to go on-line\n"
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
         "environment:\n"
         "  XDG_DATA_HOME       data folders (default ~/.local/share)\n"
         "  XDG_CONFIG_HOME     registry store and COM links (default ~/.config)\n"
         "  XDG_RUNTIME_DIR     instance lock and host-link sockets\n"
         "  ORVA_REGISTRY_DIR   the registry store (default $XDG_CONFIG_HOME/orvane/registry)\n"
         "  ORVA_DOSDEVICES     comN links to serial devices (default $XDG_CONFIG_HOME/orvane/dosdevices)\n"
         "files (DATA is $XDG_DATA_HOME/Glimra for Parlo+):\n"
         "  DATA/Config.ini, DATA/portset.dat   settings (Shift-JIS)\n"
         "  DATA/EvtLog/, DATA/log/, DATA/Error/ event log, communication log, error CSV (Shift-JIS;\n"
         "                                       read them with iconv -f CP932 -t UTF-8)\n"
         "  DATA/faxtmp/                        faxes received without a host\n"
         "  Mode.ini beside the program         product family (\"MODE\" of \"SYSTEM\")\n"
         "\n"
         "SIGTERM and SIGINT end the program as its exit button does, answered yes.\n"
         "exit status: 0 ended (also when another instance already runs); 2 usage error or no display\n"
         "See orva(1).\n";
}

}  // namespace app
