// The system's requests to end the program (SIGTERM and SIGINT; on Windows the console's Ctrl+C, Ctrl+Break
// and close), each turned into one call of a handler on a thread of the relay's own. On POSIX also the
// desktop's request to show the program's window (SIGUSR1: the menu entry while the program runs), which
// Windows makes through the notification area instead.
#pragma once

#include <functional>
#include <memory>

namespace plat {

class ExitRequests {
 public:
  // Construct before any other thread exists: on POSIX the signals are blocked here for every later thread.
  ExitRequests();
  ~ExitRequests();
  ExitRequests(const ExitRequests&) = delete;
  ExitRequests& operator=(const ExitRequests&) = delete;

  void Start(std::function<void()> onRequest, std::function<void()> onShowWindow = {});
  // No call of the handler runs after Stop returns.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
