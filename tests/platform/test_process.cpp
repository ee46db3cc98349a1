// A watched child program: its exit status, a program that is not there, and the signals it starts with
// when the caller blocks the exit signals for its relay thread (as orva and orva-msgtest do).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/exit_requests.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace {

int WaitEnded(plat::ChildProcess& child) {
  int status = -1;
  for (int i = 0; i < 500 && !child.Ended(&status); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return status;
}

TEST(ChildProcess, ReportsTheExitStatusAndAProgramThatIsNotThere) {
  plat::ChildProcess child;
  ASSERT_EQ(child.Start("sh", {"-c", "exit 3"}), 0);  // looked up on PATH
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(WaitEnded(child), 3);
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(child.Start("/nonexistent/orva-no-such-program", {}), ENOENT);
  EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, StartsWithNoSignalBlockedWhereTheCallerBlocksTheExitSignals) {
  TempDir dir;
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  {
    plat::ExitRequests requests;  // blocks SIGTERM and SIGINT in this thread
    plat::ChildProcess probe;
    // cp copies its own status (a shell would clear the mask itself).
    ASSERT_EQ(probe.Start("cp", {"/proc/self/status", dir / "status"}), 0);
    EXPECT_EQ(WaitEnded(probe), 0);
    EXPECT_NE(TempDir::Read(dir / "status").find("\nSigBlk:\t0000000000000000\n"), std::string::npos)
        << TempDir::Read(dir / "status");
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
