// The Windows programs beside orva.exe as a user runs them: hwctl64.exe's command line (what Wine allows: it
// has no USB devices to switch) and orva-msgtest.exe starting a program and judging its exit status.
#include <gtest/gtest.h>

#include <string>

#include "platform/folders.h"
// After the layer's headers: the system's names are macros.
#include "platform/wide_win.h"

namespace {

struct Result {
  DWORD status = 99;
  std::string out;  // standard output and error together
};

// Runs a program of the build folder with its output in a pipe; at most 30 s.
Result RunProgram(const std::string& relative, const std::string& args) {
  Result r;
  const std::wstring exe = plat::win::Wide(plat::ExecutableDir() + "\\..\\..\\" + relative);
  std::wstring line = L"\"" + exe + L"\" " + plat::win::Wide(args);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi {};
  const BOOL started =
      ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  ::CloseHandle(writeEnd);
  if (!started) {
    ::CloseHandle(readEnd);
    r.out = "cannot start " + relative;
    return r;
  }
  char buf[4096];
  DWORD n = 0;
  const ULONGLONG end = ::GetTickCount64() + 30000;
  for (;;) {
    DWORD avail = 0;
    const bool open = ::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr);
    if (avail > 0 && ::ReadFile(readEnd, buf, sizeof buf, &n, nullptr)) {
      r.out.append(buf, n);
      continue;
    }
    if (!open || ::GetTickCount64() > end) break;
    ::Sleep(10);
  }
  if (::WaitForSingleObject(pi.hProcess, 5000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &r.status);
  else ::TerminateProcess(pi.hProcess, 98);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(readEnd);
  return r;
}

TEST(Hwctl64Exe, RefusesWhatDoesNotParseAndFailsWithoutTheDevice) {
  const struct {
    const char* args;
    DWORD status;
    const char* says;
  } cases[] = {
      {"/ID:VID_47E&PID_2892 /m:0", 2, "not an identifier VID_xxxx&PID_yyyy: VID_47E&PID_2892"},
      {"\"/ID:PID_2892&VID_047E\" /m:0", 2, "not an identifier"},
      {"/ID:VID_047G&PID_2892 /m:1", 2, "not an identifier"},
      {"/ID: /m:1", 2, "not an identifier"},
      {"/m:0", 2, "no /ID:"},
      {"/ID:\"VID_047E&PID_2892\" /t:5", 2, "no /m:0 or /m:1"},
      {"/ID:\"VID_047E&PID_2892\" /m:10", 2, "mode must be /m:0 or /m:1"},
      {"/ID:\"VID_047E&PID_2892\" /t:x /m:0", 2, "not a number of seconds"},
      // As the program passes it: the quotes are the command line's; other options are ignored.
      {"/ID:\"VID_047E&PID_2892\" /t:5 /x:7 /m:0", 1, "no USB device VID_047E&PID_2892 present"},
      {"/id:vid_047e&pid_2892 /m:1", 1, "no USB device VID_047E&PID_2892 present"},
  };
  for (const auto& c : cases) {
    const Result r = RunProgram("hwctl64.exe", c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(MsgTestExe, RunsAProgramAndJudgesItsExitStatus) {
  // hwctl64.exe without /ID: ends with status 2.
  const std::string tool = plat::ExecutableDir() + "\\..\\..\\hwctl64.exe";
  Result r = RunProgram("tools\\msgtest\\orva-msgtest.exe", "--timeout 20 --run \"" + tool + " /m:0\" \"exit 2\"");
  EXPECT_EQ(r.status, 0u) << r.out;
  EXPECT_NE(r.out.find("program exited: 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok exit 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("hwctl64: no /ID:"), std::string::npos) << r.out;  // the child writes where msgtest does
  r = RunProgram("tools\\msgtest\\orva-msgtest.exe", "--timeout 20 --run \"" + tool + " /m:0\" \"exit 0\"");
  EXPECT_EQ(r.status, 1u) << r.out;
  EXPECT_NE(r.out.find("FAILED exit 0: exit status 2"), std::string::npos) << r.out;
  r = RunProgram("tools\\msgtest\\orva-msgtest.exe", "--run no-such-program.exe \"exit 0\"");
  EXPECT_EQ(r.status, 2u) << r.out;
  EXPECT_NE(r.out.find("cannot start no-such-program.exe"), std::string::npos) << r.out;
}

}  // namespace
