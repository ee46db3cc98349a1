// orva-inbox around a program that does not stay up: started again after a growing pause, but not after a
// refused command line; and its own command line.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "../support/child_process.h"
#include "../support/engine_fixture.h"

namespace {

using namespace std::chrono_literals;
using orva_test::Child;
namespace fs = std::filesystem;

// Runs the real orva-inbox binary as a child process and judges it from outside, by its exit
// status and the text in its output files. A test picks the program that orva-inbox is to keep
// running, starts a Child with the shared arguments, waits with a time limit, then searches the
// captured text. Output goes to the file named at construction and error output to the same name
// with ".err" added. Files are kept under the root of the fixture's own environment.
class InboxTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return env_.root + "/" + name; }
  std::string Out() const { return orva_test::ReadFileBytes(Path("inbox.out")); }
  // Reads the whole output file again every 50 ms until the text turns up or ms have passed, so it
  // can follow an inbox that is still running.
  bool Shows(const std::string& text, int ms) {
    return orva_test::WaitFor([&] { return Out().find(text) != std::string::npos; }, ms, 50ms);
  }
  std::vector<std::string> Args(const std::string& program) {
    return {"--no-notify", "--received", Path("in"), "--sent", Path("out"), "--program", program};
  }
  // As a fixture member it outlives the locals of a test body, so a Child is destroyed before the
  // folder it writes to.
  orva_test::TempEnv env_;
};

TEST_F(InboxTest, AProgramThatDiesIsStartedAgainWithGrowingPausesThenGivenUp) {
  Child inbox(ORVA_INBOX_BIN, Args("/bin/false"), Path("inbox.out"));
  // /bin/false ends at once with status 1, so three runs with pauses of 1 s and 2 s take little
  // more than 3 s: inside the 10 s window of the give-up message and the 15 s limit here.
  EXPECT_EQ(inbox.Wait(15000), 1) << Out();
  const std::string out = Out();
  EXPECT_NE(out.find("orva ended with status 1"), std::string::npos);
  EXPECT_LT(out.find("starting orva again in 1 s"), out.find("starting orva again in 2 s"));
  EXPECT_NE(out.find("orva ended 3 times within 10 s: not started again"), std::string::npos) << out;

  // Stopped before it gives up: status 0.
  Child stopped(ORVA_INBOX_BIN, Args("/bin/false"), Path("inbox.out"));
  ASSERT_TRUE(Shows("starting orva again in 1 s", 8000)) << Out();
  stopped.Signal(SIGTERM);
  EXPECT_EQ(stopped.Wait(5000), 0) << Out();
}

TEST_F(InboxTest, AProgramThatCannotBeRunIsGivenUpAtOnce) {
  Child inbox(ORVA_INBOX_BIN, Args(Path("no-such-orva")), Path("inbox.out"));
  EXPECT_EQ(inbox.Wait(5000), 1) << Out();
  EXPECT_NE(Out().find("orva could not be run (" + Path("no-such-orva") + "): not started again"),
            std::string::npos)
      << Out();
  EXPECT_EQ(Out().find("starting orva again"), std::string::npos) << Out();
}

TEST_F(InboxTest, AProgramThatRefusesItsCommandLineIsNotStartedAgain) {
  // orva-inbox accepts this file itself; the bad option is meant for orva, whose status 2 comes
  // back as the inbox's own.
  orva_test::WriteFileBytes(Path("bad.conf"), "program-args = --no-such-option\n");
  auto args = Args(ORVA_BIN);
  args.insert(args.end(), {"--config", Path("bad.conf")});
  Child inbox(ORVA_INBOX_BIN, args, Path("inbox.out"));
  EXPECT_EQ(inbox.Wait(10000), 2) << Out();
  EXPECT_NE(Out().find("not started again"), std::string::npos) << Out();
}

TEST_F(InboxTest, TheMenuEntryWhileReceptionRunsSaysWhereItIs) {
  // With exec, sleep takes the place of the shell, so the started process is sleep itself. Its 60
  // s outlast the waits below, 25 s at most together.
  orva_test::WriteFileBytes(Path("slow-orva"), "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(Path("slow-orva"), fs::perms::owner_all);
  Child running(ORVA_INBOX_BIN, Args(Path("slow-orva")), Path("inbox.out"));
  // The later starts need a reception already running, so the test stops here if it never began.
  ASSERT_TRUE(Shows("started " + Path("slow-orva"), 5000)) << Out();
  Child menu(ORVA_INBOX_BIN, {"--desktop", "--no-notify"}, Path("menu.out"));
  EXPECT_EQ(menu.Wait(5000), 0);
  EXPECT_NE(orva_test::ReadFileBytes(Path("menu.out.err"))
                .find("orva-inbox: Fax reception already runs. As a service, without a window: orva-inbox --status"),
            std::string::npos)
      << orva_test::ReadFileBytes(Path("menu.out.err"));
  // The same situation without --desktop is an error, status 1, where the menu entry ended with 0.
  Child again(ORVA_INBOX_BIN, {"--no-notify"}, Path("again.out"));
  EXPECT_EQ(again.Wait(5000), 1);
  running.Signal(SIGTERM);
  EXPECT_EQ(running.Wait(10000), 0) << Out();
}

// A display that cannot be reached: orva says so in one line and ends with status 2, which orva-inbox does
// not retry.
TEST_F(InboxTest, AStaleDisplayEndsTheDesktopOnceWithStatusTwo) {
  ::setenv("DISPLAY", ":97", 1);
  auto args = Args(ORVA_BIN);
  args.push_back("--desktop");
  // The child inherits DISPLAY as it stands at construction, so this has to come between setting
  // and unsetting it.
  Child inbox(ORVA_INBOX_BIN, args, Path("inbox.out"));
  ::unsetenv("DISPLAY");
  EXPECT_EQ(inbox.Wait(10000), 2) << Out();
  const std::string all = Out() + orva_test::ReadFileBytes(Path("inbox.out.err"));
  EXPECT_NE(all.find("orva: the display \":97\" cannot be reached"), std::string::npos) << all;
  EXPECT_EQ(all.find("starting orva again"), std::string::npos) << all;
}

TEST_F(InboxTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* shows;  // in stdout + stderr
  } cases[] = {
      {{"--help"}, 0, "usage: orva-inbox"},
      {{"--version"}, 0, "orva-inbox 2.0.2012.719"},
      {{"--bogus"}, 2, "unknown option or missing value: --bogus"},
      {{"--config", "/nonexistent/inbox.conf"}, 2, "/nonexistent/inbox.conf: cannot be read"},
      {{"--command", "/nonexistent/print-fax --now"}, 2,
       "the command for each fax cannot be run: /nonexistent/print-fax is not an executable file"},
      {{"--command", "no-such-print-command"}, 2, "no-such-print-command is not an executable file on PATH"},
  };
  for (const auto& c : cases) {
    Child inbox(ORVA_INBOX_BIN, c.args, Path("inbox.out"));
    EXPECT_EQ(inbox.Wait(5000), c.status) << c.args[0];
    EXPECT_NE((Out() + orva_test::ReadFileBytes(Path("inbox.out.err"))).find(c.shows), std::string::npos)
        << c.args[0];
  }
  orva_test::WriteFileBytes(Path("bad.conf"), "received = /x\ncolour = blue\n");
  Child inbox(ORVA_INBOX_BIN, {"--config", Path("bad.conf")}, Path("inbox.out"));
  EXPECT_EQ(inbox.Wait(5000), 2);
  EXPECT_NE(orva_test::ReadFileBytes(Path("inbox.out.err")).find("bad.conf:2: unknown key \"colour\""),
            std::string::npos);
}

}  // namespace
