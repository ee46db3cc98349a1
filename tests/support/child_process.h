// Child processes for the whole-program tests: the real binaries, their output in files, lines fed to their
// standard input, waits bounded in time, and none left running after a test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orva_test {

// Polls pred every `every` until it holds or ms have passed; it is asked once more when the time is up.
inline bool WaitFor(const std::function<bool()>& pred, int ms,
                    std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(every);
  }
  return pred();
}

// bin with args, standard output into the file out and standard error into out + ".err". Standard input is a
// pipe for Say() when withInput, else /dev/null. One still running when the object goes is sent stopSignal
// (SIGTERM lets a host end the program it started) and SIGKILL if it has not ended 5 s later.
class Child {
 public:
  Child(const std::string& bin, std::vector<std::string> args, const std::string& out, bool withInput = false,
        int stopSignal = SIGTERM)
      : args_(std::move(args)), stopSignal_(stopSignal) {
    std::string b = bin;
    std::vector<char*> argv{b.data()};
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int in[2] = {-1, -1};
    if (withInput && ::pipe2(in, O_CLOEXEC) == 0) {
      // A child that dies must fail the test through Say's check, not end the test run by SIGPIPE.
      ::signal(SIGPIPE, SIG_IGN);
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      input_ = in[1];
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (in[0] >= 0) ::close(in[0]);
  }
  ~Child() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, stopSignal_);
      if (Wait(5000) < 0) {
        ::kill(pid_, SIGKILL);
        Wait(5000);
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // One line to the child's standard input.
  void Say(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(input_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) ADD_FAILURE() << "write to child";
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The exit status (128 + the signal for one ended by a signal), or -1 when it has not ended within ms.
  int Wait(int ms) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::vector<std::string> args_;
  int stopSignal_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
};

}  // namespace orva_test
