#include "platform/console.h"

#include <io.h>

#include <cstdio>

namespace plat {

// Windows has no SIGPIPE: a write to a closed pipe already fails with an error.
void IgnoreBrokenPipe() {}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace plat
