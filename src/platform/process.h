// Starting other programs: the device-control tool without waiting for it, and a watched child (the program a
// host stand-in starts).
//
// The command line is split into arguments by the Windows rules (blanks separate, "..." groups and its quotes
// are removed, \" is a quote), so the configured parameters mean the same on both systems and no shell ever
// sees them. POSIX: posix_spawn; the child is reaped when it ends, never awaited. Windows: CreateProcess.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The arguments of a command line (CommandLineToArgvW's rules, the first argument included).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Starts program (a path) with args as its argv[1..], in the caller's environment and folder, inheriting no
// descriptors but the standard ones. 0 when it started, else the system error code (errno / GetLastError).
int StartDetachedProcess(const std::string& program, const std::vector<std::string>& args);

// The system's text for an error code of StartDetachedProcess or ChildProcess::Start.
std::string ProcessErrorText(int error);

// A program started and watched: it shares the caller's standard input, output and error (so its lines
// interleave with the caller's), its end is seen without blocking, and it can be told to end.
class ChildProcess {
 public:
  ChildProcess();
  // One still running is left running: Stop() first to end it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // program is looked up on the search path when it names no folder. 0 when it started, else the system
  // error code.
  int Start(const std::string& program, const std::vector<std::string>& args);
  // Started and not yet seen ending.
  bool Running() const;
  uint32_t Id() const;
  // True once it has ended, with its exit status (on POSIX 128 + the signal that ended it). Never blocks.
  bool Ended(int* status);
  // Asks it to end (SIGTERM), waits up to graceMs, then forces it. Windows has no request a program without a
  // window must honour: it is terminated at once (exit status 1).
  void Stop(int graceMs);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
