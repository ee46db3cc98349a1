// Whether the desktop can open windows, asked before any toolkit is loaded: a missing or unreachable display
// then ends the program with one line instead of the toolkit's abort.
#pragma once

#include <string>

namespace plat {

// Empty when windows can be shown; otherwise why not, as a phrase for one line ("no display to open the window
// on (...)", "the display \":5\" cannot be reached (...)").
// Linux: $DISPLAY (X11: its local socket, or TCP port 6000 + n of its host) or $WAYLAND_DISPLAY (its socket,
// under $XDG_RUNTIME_DIR unless absolute) with a server that takes a connection. $QT_QPA_PLATFORM limits the
// choice to the toolkit platforms it names; one that needs neither display (offscreen) needs no probe.
// Windows: a desktop that takes windows.
std::string DisplayProblem();

}  // namespace plat
