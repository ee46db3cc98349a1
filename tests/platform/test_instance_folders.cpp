#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/folders.h"
#include "platform/instance.h"
#include "../support/test_env.h"
#include "temp_dir.h"

extern char** environ;

using namespace plat;

namespace {

using orva_test::ScopedEnv;

// Runs fn in a child process and returns its exit status.
template <typename Fn>
int InChild(Fn fn) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, OneHolderAtATime) {
  TempDir dir;
  InstanceLock first;
  ASSERT_EQ(first.Acquire("orvMonitor5050", dir.path()), InstanceLock::kAcquired);
  // Another process is refused while this one lives.
  EXPECT_EQ(InChild([&] { return InstanceLock().Acquire("orvMonitor5050", dir.path()); }),
            InstanceLock::kHeldElsewhere);
  // Other names are independent.
  EXPECT_EQ(InChild([&] { return InstanceLock().Acquire("other", dir.path()); }), InstanceLock::kAcquired);
  first.Release();
  EXPECT_EQ(InChild([&] { return InstanceLock().Acquire("orvMonitor5050", dir.path()); }), InstanceLock::kAcquired);
}

TEST(InstanceLock, ReleasedWhenTheHolderDiesNotInheritedByChildren) {
  TempDir dir;
  // A holder that ends without releasing (crash, kill): the lock goes with it.
  EXPECT_EQ(InChild([&] {
              static InstanceLock lock;
              return lock.Acquire("orvMonitor5050", dir.path()) == InstanceLock::kAcquired ? 0 : 1;
            }),
            0);
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire("orvMonitor5050", dir.path()), InstanceLock::kAcquired);
  // A program started meanwhile (the device-control tool) must not keep the lock after we end.
  pid_t child = 0;
  char sleepPath[] = "/bin/sleep";
  char seconds[] = "5";
  char* argv[] = {sleepPath, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
  lock.Release();
  EXPECT_EQ(InstanceLock().Acquire("orvMonitor5050", dir.path()), InstanceLock::kAcquired);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(InstanceLock, FailsWithoutAFolder) {
  TempDir dir;
  EXPECT_EQ(InstanceLock().Acquire("orvMonitor5050", dir / "missing"), InstanceLock::kFailed);
  EXPECT_EQ(InstanceLock().Acquire("../x", dir.path()), InstanceLock::kFailed);
}

TEST(Folders, DataFolderFollowsXdgRules) {
  TempDir dir;
  {
    ScopedEnv data("XDG_DATA_HOME", (dir / "data/home").c_str());
    EXPECT_EQ(RoamingAppDataDir(), dir / "data/home");
    EXPECT_TRUE(DirectoryExists(dir / "data/home"));  // created with its parents
  }
  {
    // A relative value does not count; the home's .local/share is used.
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv data("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(RoamingAppDataDir(), dir / ".local/share");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(ConfigHomeDir(), dir / ".config");
  }
}

TEST(Folders, RuntimeFolderIsPrivate) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").c_str());
  EXPECT_EQ(RuntimeDir(), dir / "run");
  ASSERT_TRUE(CreateDirectories(dir / "run/orvane"));
  ASSERT_EQ(::chmod((dir / "run/orvane").c_str(), 0755), 0);
  EXPECT_EQ(OrvaneRuntimeDir(), dir / "run/orvane");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "run/orvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link planted in place of the folder is refused.
  ASSERT_EQ(::rmdir((dir / "run/orvane").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "run/orvane").c_str()), 0);
  EXPECT_EQ(OrvaneRuntimeDir(), "");
}

TEST(Folders, ExecutableFolder) {
  const std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.rfind(ExecutableDir() + "/", 0), 0u);
  EXPECT_TRUE(FileExists(exe));
  EXPECT_NE(ExecutableDir().back(), '/');
}

}  // namespace
