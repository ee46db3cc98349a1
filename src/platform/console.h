// Standard output and error as a person reads them: a reader that goes away (`orva | head`) ends that output,
// never the program.
#pragma once

namespace plat {

// Writes to a closed pipe fail with an error instead of ending the process.
void IgnoreBrokenPipe();
// Standard error is a terminal (a person is watching).
bool StderrIsTerminal();
// A program without a console of its own (the Windows GUI subsystem) started from one writes there, unless
// its output is redirected. Nothing to do where every program has its terminal.
void UseParentConsole();

}  // namespace plat
