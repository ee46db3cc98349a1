/*
 * Drives the orva-reg command as a child process and checks its exit status, its output and the
 * registry it leaves behind. The fixture's environment variables reach the child by inheritance,
 * so the tool and the RegKey in this process work on the same temporary registry. Commands pass
 * through a shell, so each argument must survive both C++ escaping and shell quoting.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "temp_dir.h"

using namespace plat;

namespace {

struct Result {
  // Exit code, or -1 when the shell could not be started or did not exit normally.
  int status;
  std::string out;
};

// Runs orva-reg through the shell (arguments are given already quoted) and collects its standard output, or
// with errors its standard error instead.
Result Tool(const std::string& args, bool errors = false) {
  // Redirections apply left to right: standard error takes over the pipe first, then standard
  // output is discarded. In the reverse order both would go to /dev/null.
  const std::string command = std::string("'") + ORVA_REG_TOOL + "' " + args + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
  Result r{-1, {}};
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The loop has read to end of file, so the child is not cut off while writing; pclose then waits
  // for it and returns a wait status, not the plain exit code.
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class RegTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVA_REGISTRY_DIR", dir.path().c_str(), 1);
    ::setenv("ORVA_DEVICE_VIEW", "0", 1);  // this machine's devices stay out
  }
  void TearDown() override {
    ::unsetenv("ORVA_REGISTRY_DIR");
    ::unsetenv("ORVA_DEVICE_VIEW");
  }
  TempDir dir;
};

TEST_F(RegTool, SetGetListDelete) {
  const std::string key = "'HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO'";
  EXPECT_EQ(Tool("set " + key + " RecvPath 'sz:/home/u/受信/'").status, 0);
  EXPECT_EQ(Tool("set " + key + " WndHWND dword:0x10").status, 0);
  // Unquoted this time: four backslashes in the source are two in the command, and the shell
  // reduces them to one.
  EXPECT_EQ(Tool("set HKCU\\\\SOFTWARE\\\\OMNIVEX\\\\PARLO\\\\Sub @ sz:d").status, 0);

  // What the program reads is what the tool wrote.
  RegKey k;
  ASSERT_EQ(k.Open(RegRoot::CurrentUser, "SOFTWARE\\OMNIVEX\\PARLO"), kRegSuccess);
  std::uint32_t hwnd = 0;
  EXPECT_EQ(k.QueryDword("WndHWND", &hwnd), kRegSuccess);
  EXPECT_EQ(hwnd, 16u);

  // The value was stored as RecvPath, so this also checks that names match regardless of case.
  EXPECT_EQ(Tool("get " + key + " recvpath").out, "/home/u/受信/\n");
  EXPECT_EQ(Tool("get " + key + " WndHWND").out, "16\n");
  EXPECT_EQ(Tool("list " + key).out, "[Sub]\n\"RecvPath\"=\"/home/u/受信/\"\n\"WndHWND\"=dword:00000010\n");
  EXPECT_EQ(Tool("del " + key + " WndHWND").status, 0);
  EXPECT_EQ(Tool("get " + key + " WndHWND").status, 1);
  // Without a value name the key itself goes, although it still holds RecvPath and Sub.
  EXPECT_EQ(Tool("del " + key).status, 0);
  EXPECT_EQ(Tool("list " + key).status, 1);
}

TEST_F(RegTool, RefusesBadInput) {
  const std::string key = "'HKEY_CURRENT_USER\\X'";
  // 4294967296 is 2^32, one more than 32 bits can hold.
  EXPECT_EQ(Tool("set " + key + " N dword:4294967296").status, 1);
  EXPECT_EQ(Tool("set " + key + " N dword:-1").status, 1);
  // The shell's printf turns \n into a real line break inside the argument.
  EXPECT_EQ(Tool("set " + key + " N \"$(printf 'sz:a\\nb')\"").status, 1);
  EXPECT_EQ(Tool("get HKEY_USERS\\\\X N").status, 2);
  // Usage errors say what was wrong before the usage.
  struct Case {
    std::string args, first;
  } usage[] = {
      {"", "orva-reg: no command"},
      {"frobnicate " + key, "orva-reg: unknown command frobnicate"},
      {"--bogus", "orva-reg: unknown option --bogus"},
      {"get " + key, "orva-reg: get takes KEY NAME"},
      {"devices x", "orva-reg: devices takes nothing"},
      {"set " + key + " N text", "orva-reg: a value is sz:TEXT or dword:N, not text"},
  };
  for (const auto& c : usage) {
    const Result r = Tool(c.args, true);
    EXPECT_EQ(r.status, 2) << c.args;
    // Searching backwards from position 0 can match only there, so this is a prefix test.
    EXPECT_EQ(r.out.rfind(c.first + "\nusage: orva-reg get KEY NAME\n", 0), 0u) << c.args << ": " << r.out;
  }
  EXPECT_EQ(Tool("export " + key).status, 1);  // nothing was created
}

TEST_F(RegTool, ImportAndExport) {
  TempDir::Write(dir / "fixture.reg",
                 "Windows Registry Editor Version 5.00\r\n\r\n"
                 "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
                 "\"\\\\Device\\\\VCP0\"=\"COM7\"\r\n");
  EXPECT_EQ(Tool("import '" + (dir / "fixture.reg") + "'").status, 0);
  const Result r = Tool("export HKLM");
  EXPECT_EQ(r.status, 0);
  // The fixture names only the deepest key; its parents HARDWARE and DEVICEMAP are exported with
  // headers of their own.
  EXPECT_EQ(r.out,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\HARDWARE]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
            "\"\\\\Device\\\\VCP0\"=\"COM7\"\r\n\r\n");
  // A line that is not understood fails the import, the rest is applied.
  TempDir::Write(dir / "typo.reg", "[HKEY_CURRENT_USER\\T]\r\n\"A\"=\"1\"\r\n\"B\"=dwrd:1\r\n");
  EXPECT_EQ(Tool("import '" + (dir / "typo.reg") + "'").status, 1);
  EXPECT_EQ(Tool("get 'HKCU\\T' A").out, "1\n");
  EXPECT_EQ(Tool("import '" + (dir / "missing.reg") + "'").status, 1);
}

}  // namespace
