/*
 * With SIGPIPE ignored for the whole process, a write to a closed pipe fails with EPIPE.
 */
#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

namespace plat {

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void UseParentConsole() {}

}  // namespace plat
