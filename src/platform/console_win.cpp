#include "platform/console.h"

#include <io.h>

#include <cstdio>

#include "platform/wide_win.h"

namespace plat {

// Windows has no broken-pipe signal: a write to a closed pipe fails.
void IgnoreBrokenPipe() {}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void UseParentConsole() {
  const auto connected = [](DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
  };
  if (connected(STD_OUTPUT_HANDLE) && connected(STD_ERROR_HANDLE)) return;  // redirected, or a console already
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!connected(STD_OUTPUT_HANDLE) || _fileno(stdout) < 0) std::freopen("CONOUT$", "w", stdout);
  if (!connected(STD_ERROR_HANDLE) || _fileno(stderr) < 0) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace plat
