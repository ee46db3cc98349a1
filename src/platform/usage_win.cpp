/*
 * Supplies the Windows wording of the usage facts, with a backslash separator and console events
 * where POSIX has signals.
 */
#include "platform/usage.h"

namespace plat {

const UsageFacts kUsageFacts{
    "run under a host application, which decides when to go on-line\n"
    "                      (orva-msgtest.exe stands in for one)\n",
    "  ORVA_APPDATA        data folders instead of the roaming application data (%APPDATA%)\n",
    "%APPDATA%\\Glimra for Parlo+",
    "\\",
    ")",
    "Ctrl+C, Ctrl+Break and closing the console",
    "README.md (\"Windows build\")",
};

}  // namespace plat
