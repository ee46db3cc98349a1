// Starting another program (the device-control tool) without waiting for it.
//
// The command line is split into arguments by the Windows rules (blanks separate, "..." groups and its quotes
// are removed, \" is a quote), so the configured parameters mean the same on both systems and no shell ever
// sees them. POSIX: posix_spawn; the child is reaped when it ends, never awaited. Windows: CreateProcess.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The arguments of a command line (CommandLineToArgvW's rules, the first argument included).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Starts program (a path) with args as its argv[1..], in the caller's environment and folder, inheriting no
// descriptors but the standard ones. 0 when it started, else the system error code (errno / GetLastError).
int StartDetachedProcess(const std::string& program, const std::vector<std::string>& args);

// The system's text for an error code of StartDetachedProcess.
std::string ProcessErrorText(int error);

}  // namespace plat
