#include "platform/process.h"

#include "platform/wide_win.h"

#include <shellapi.h>

namespace plat {

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> args;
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
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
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
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return static_cast<int>(::GetLastError());
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 0;
}

std::string ProcessErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n ? win::Narrow(std::wstring_view(text, n)) : "error " + std::to_string(error);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace plat
