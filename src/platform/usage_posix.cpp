/*
 * Supplies the POSIX wording of the usage facts: environment variables, data folder, path
 * separator, stop signals and where to read more.
 */
#include "platform/usage.h"

namespace plat {

// The strings fill UsageFacts by position, so their order must follow its declaration.
const UsageFacts kUsageFacts{
    "run under a host application (orva-inbox), which decides when to go on-line\n",
    "  XDG_DATA_HOME       data folders (default ~/.local/share)\n"
    "  XDG_CONFIG_HOME     registry store and COM links (default ~/.config)\n"
    "  XDG_RUNTIME_DIR     instance lock and host-link sockets\n"
    "  ORVA_REGISTRY_DIR   the registry store (default $XDG_CONFIG_HOME/orvane/registry)\n"
    "  ORVA_DOSDEVICES     comN links to serial devices (default $XDG_CONFIG_HOME/orvane/dosdevices)\n",
    "$XDG_DATA_HOME/Glimra for Parlo+",
    "/",
    ";\n                                       read them with iconv -f CP932 -t UTF-8)",
    "SIGTERM and SIGINT",
    "orva(1)",
};

}  // namespace plat
