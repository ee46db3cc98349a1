/*
 * Splits command lines and starts programs with CreateProcessW, either letting go of them at once
 * or keeping a process handle to watch. Quoted turns each argument into text that the system's
 * splitter reads back as the same argument, and both start paths join their command line from it.
 * In ChildProcess the handle in Impl decides what can happen next: it is non-null from a
 * successful Start until Ended sees the exit or Stop terminates the child, and both of those close
 * it and set it to null.
 */
#include "platform/process.h"

#include "platform/wide_win.h"

#include <shellapi.h>

#include <vector>

namespace plat {

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> args;
  // CommandLineToArgvW answers an empty string with the path of the running program, so a blank
  // line has to return here.
  if (commandLine.find_first_not_of(" \t") == std::string_view::npos) return args;
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(win::Wide(commandLine).c_str(), &n);
  if (argv == nullptr) return args;
  for (int i = 0; i < n; ++i) args.push_back(win::Narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

namespace {

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: a\"b, with one backslash, gets 2 * 1 + 1 =
    // 3 of them and then the quote, while the single one in a\b stays single.
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

}  // namespace

int StartDetachedProcess(const std::string& program, const std::vector<std::string>& args) {
  const std::wstring exe = win::Wide(program);
  std::wstring line = Quoted(exe);
  for (const std::string& a : args) line += L" " + Quoted(win::Wide(a));
  STARTUPINFOW si {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi {};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return static_cast<int>(::GetLastError());
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 0;
}

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  DWORD id = 0;
};

namespace {

// The caller's standard handles, as inheritable copies for the child; null where the caller has none.
struct InheritedStdHandles {
  InheritedStdHandles() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE h = ::GetStdHandle(which[i]);
      if (h == nullptr || h == INVALID_HANDLE_VALUE ||
          !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
        copy[i] = nullptr;
    }
  }
  ~InheritedStdHandles() {
    for (HANDLE h : copy)
      if (h) ::CloseHandle(h);
  }
  std::vector<HANDLE> List() const {
    std::vector<HANDLE> list;
    for (HANDLE h : copy)
      if (h) list.push_back(h);
    return list;
  }
  HANDLE copy[3] = {};
};

}  // namespace

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
  if (impl_->process) ::CloseHandle(impl_->process);
}

int ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  if (Running()) return ERROR_BUSY;
  std::wstring line = Quoted(win::Wide(program));
  for (const std::string& a : args) line += L" " + Quoted(win::Wide(a));
  // Has to outlive both CreateProcessW calls below; its destructor closes the caller's copies on
  // every return.
  InheritedStdHandles handles;
  std::vector<HANDLE> list = handles.List();
  STARTUPINFOEXW si {};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = handles.copy[0];
  si.StartupInfo.hStdOutput = handles.copy[1];
  si.StartupInfo.hStdError = handles.copy[2];
  // Only those handles are inherited, where the system takes a list of them.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* attributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  const bool haveList = !list.empty() && size > 0 && ::InitializeProcThreadAttributeList(attributeList, 1, 0, &size);
  // The attribute list keeps a pointer to list's storage, so the vector must stay alive and
  // unchanged until the process is created.
  const bool listed = haveList && ::UpdateProcThreadAttribute(attributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                              list.data(), list.size() * sizeof(HANDLE), nullptr, nullptr);
  if (listed) si.lpAttributeList = attributeList;
  PROCESS_INFORMATION pi {};
  // No application name: the first word is looked up as the system does for a typed command.
  BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, !list.empty(),
                             listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr, &si.StartupInfo, &pi);
  if (!ok && listed && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    // Windows 7 does not list console handles: inherit without the list.
    si.StartupInfo.cb = sizeof si.StartupInfo;
    ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si.StartupInfo, &pi);
  }
  // Read before the clean-up below, which could overwrite the thread's last error.
  const DWORD error = ok ? 0 : ::GetLastError();
  if (haveList) ::DeleteProcThreadAttributeList(attributeList);
  if (!ok) return static_cast<int>(error);
  ::CloseHandle(pi.hThread);
  impl_->process = pi.hProcess;
  impl_->id = pi.dwProcessId;
  return 0;
}

bool ChildProcess::Running() const { return impl_->process != nullptr; }
uint32_t ChildProcess::Id() const { return impl_->id; }

bool ChildProcess::Ended(int* status) {
  // A zero timeout makes this a poll. The exit is reported once: the handle is then null, so a
  // further call returns false.
  if (!impl_->process || ::WaitForSingleObject(impl_->process, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(impl_->process, &code);
  *status = static_cast<int>(code);
  ::CloseHandle(impl_->process);
  impl_->process = nullptr;
  return true;
}

void ChildProcess::Stop(int graceMs) {
  if (!impl_->process) return;
  ::TerminateProcess(impl_->process, 1);
  ::WaitForSingleObject(impl_->process, static_cast<DWORD>(graceMs));
  ::CloseHandle(impl_->process);
  impl_->process = nullptr;
}

std::string ProcessErrorText(int error) {
  wchar_t* text = nullptr;
  // Inserts are ignored because no arguments are supplied for placeholders such as %1. With no
  // text for the code, n is 0 and the result reads like "error 12345".
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n ? win::Narrow(std::wstring_view(text, n)) : "error " + std::to_string(error);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace plat
