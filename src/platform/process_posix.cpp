// Starting a program on POSIX: posix_spawn with an argument vector; a small thread reaps the child.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace plat {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  const size_t n = line.size();
  size_t i = 0;
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        // Backslashes are literal unless a quote follows them: 2k give k and a group mark, 2k+1 give k and a quote.
        size_t j = i;
        while (j < n && line[j] == '\\') ++j;
        const size_t k = j - i;
        if (j < n && line[j] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) {
            arg.push_back('"');
            ++j;
          }
        } else {
          arg.append(k, '\\');
        }
        i = j;
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {  // "" inside a group is a quote
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

// Only the standard descriptors go to the child; the rest are close-on-exec in this program, and this closes
// any that are not. searchPath: looked up on PATH (posix_spawnp).
int Spawn(const std::string& program, const std::vector<std::string>& args, bool searchPath, pid_t* pid) {
  std::vector<char*> argv;
  std::string name = program;
  argv.push_back(name.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#ifdef __GLIBC__
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  // The caller may block the exit signals for its relay thread (exit_requests.h); the child starts with none
  // blocked, so it can be asked to end.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = searchPath ? ::posix_spawnp(pid, program.c_str(), &actions, &attr, argv.data(), environ)
                            : ::posix_spawn(pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

int StartDetachedProcess(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = 0;
  const int rc = Spawn(program, args, false, &pid);
  if (rc != 0) return rc;
  // Not awaited: the reaper only keeps the ended child from lingering.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

std::string ProcessErrorText(int error) { return std::strerror(error); }

struct ChildProcess::Impl {
  pid_t pid = 0;
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}
ChildProcess::~ChildProcess() = default;

int ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  if (Running()) return EBUSY;
  pid_t pid = 0;
  const int rc = Spawn(program, args, true, &pid);
  if (rc == 0) impl_->pid = pid;
  return rc;
}

bool ChildProcess::Running() const { return impl_->pid > 0; }
uint32_t ChildProcess::Id() const { return static_cast<uint32_t>(impl_->pid); }

bool ChildProcess::Ended(int* status) {
  if (impl_->pid <= 0) return false;
  int s = 0;
  if (::waitpid(impl_->pid, &s, WNOHANG) != impl_->pid) return false;
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  impl_->pid = 0;
  return true;
}

void ChildProcess::Stop(int graceMs) {
  if (impl_->pid <= 0) return;
  ::kill(impl_->pid, SIGTERM);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (std::chrono::steady_clock::now() < end) {
    if (Ended(&status)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (Ended(&status)) return;
  ::kill(impl_->pid, SIGKILL);
  while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  impl_->pid = 0;
}

}  // namespace plat
