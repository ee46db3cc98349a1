// The platform layer on Win32, as the engine relies on it: messages and timers, registered names across
// processes, the registry and profile functions, the file layer's causes, the codec, the single instance.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/host_key.h"
#include "convert/delivery.h"
#include "devices/devices.h"
#include "host/host_link.h"
#include "log/maintenance.h"
#include "platform/codec.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/host_transport.h"
#include "platform/loop.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/window.h"
// After the layer's headers: the system's names are macros.
#include "platform/wide_win.h"

namespace {

// Clears whatever an earlier run left under this fixed name, so the caller starts with an empty
// folder. Nothing removes it afterwards, and two tests using one name at the same time would wipe
// each other's files.
std::string TempFolder(const char* name) {
  const std::string dir = (std::filesystem::temp_directory_path() / name).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Keeps the message number and first parameter and drops the second. The answer is the parameter
// plus one, which lets a sender see that its value arrived and the result came back. There is no
// lock, so the list must be read on the thread that runs the loop.
struct Recorder : plat::Window {
  std::vector<std::pair<uint32_t, plat::WPARAM>> got;
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM) override {
    got.emplace_back(msg, w);
    return static_cast<plat::LRESULT>(w) + 1;
  }
};

TEST(Win32Loop, PostedBeforeTimerTicksAndSendFromAnotherThread) {
  plat::PollLoop loop;
  Recorder r;
  const plat::HWND h = plat::CreateWindowFor(&r, loop);
  ASSERT_NE(h, 0u);
  plat::SetTimer(h, 7, 20);
  plat::PostMessage(h, WM_USER + 1, 1, 0);
  plat::PostMessage(h, WM_USER + 2, 2, 0);
  plat::LRESULT sent = 0;
  // A send from another thread blocks until this thread's loop serves the window, so it needs a
  // thread of its own and the loop must run before the join. The join in turn must come before
  // `sent` is read.
  std::thread other([&] { sent = plat::SendMessage(h, WM_USER + 3, 41, 0); });
  const auto start = std::chrono::steady_clock::now();
  loop.RunUntil([&] {
    int ticks = 0;
    for (auto& g : r.got) ticks += g.first == WM_TIMER;
    return ticks >= 3;
  });
  other.join();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(sent, 42);
  // Two posted messages, one sent message and three ticks make six; without the sent one, five
  // remain in `order`.
  ASSERT_GE(r.got.size(), 6u);
  // The posted messages in order, before any tick; three ticks take about three periods. The message sent
  // from the other thread may be served before them (a waiting sent message comes first, as on Windows).
  std::vector<unsigned> order;
  for (auto& g : r.got)
    if (g.first != WM_USER + 3) order.push_back(g.first);
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(order[0], WM_USER + 1u);
  EXPECT_EQ(order[1], WM_USER + 2u);
  // Three periods of 20 ms are 60 ms, but the clock starts only after the timer was set, so the
  // bound leaves some slack. The upper bound is loose, to allow for a busy machine.
  EXPECT_GE(ms.count(), 55);
  EXPECT_LT(ms.count(), 2000);
  plat::DestroyWindow(h);
}

TEST(Win32HostLink, PublishedWindowIsASystemWindowThatTakesRegisteredMessages) {
  auto transport = plat::HostTransport::Open();
  ASSERT_TRUE(transport);
  plat::SetRemoteTransport(transport.get());
  plat::PollLoop loop;
  Recorder r;
  const plat::HWND h = plat::CreateWindowFor(&r, loop, "OrvaWinTest", true);
  ASSERT_NE(h, 0u);
  // Found by the system under its title, as another process would.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(::FindWindowW(nullptr, L"OrvaWinTest")), h);
  // The layer and the system each give the name a number. The test posts under the system's number
  // and expects the window to receive the layer's.
  const uint32_t local = plat::RegisterWindowMessage("WM_USER_KESTRAM");
  const UINT system = ::RegisterWindowMessageW(L"WM_USER_KESTRAM");
  ASSERT_TRUE(::PostMessageW(reinterpret_cast<::HWND>(static_cast<uintptr_t>(h)), system, static_cast<::WPARAM>(-126),
                             static_cast<::LPARAM>(0x80000001u)));
  ASSERT_TRUE(loop.RunUntil([&] { return !r.got.empty(); }));
  EXPECT_EQ(r.got[0].first, local);
  // Widening -126 to a 64-bit parameter fills the upper half with ones, so only the low 32 bits
  // are compared.
  EXPECT_EQ(static_cast<uint32_t>(r.got[0].second), static_cast<uint32_t>(-126));
  plat::DestroyWindow(h);
  EXPECT_EQ(::FindWindowW(nullptr, L"OrvaWinTest"), nullptr);
  // The layer was handed a plain pointer, so it is taken back before `transport` is destroyed at
  // the end of the test.
  plat::SetRemoteTransport(nullptr);
}

TEST(Win32Registry, HostKeyValuesAndTheDeviceMap) {
  plat::RegKey key;
  ASSERT_EQ(key.Create(plat::RegRoot::CurrentUser, "SOFTWARE\\OrvaTest\\PARLO"), plat::kRegSuccess);
  EXPECT_EQ(key.SetString("RecvPath", "C:\\受信\\"), plat::kRegSuccess);
  // The top bit is set, so a value that passed through a signed or narrower type would not compare
  // equal on reading.
  EXPECT_EQ(key.SetDword("WndHWND", 0x80000001u), plat::kRegSuccess);
  std::string text;
  uint32_t dword = 0;
  EXPECT_EQ(key.QueryString("RecvPath", &text), plat::kRegSuccess);
  EXPECT_EQ(text, "C:\\受信\\");
  EXPECT_EQ(key.QueryString("RecvPath", &text, 8), plat::kRegMoreData);  // 8 CP932 bytes and the zero
  EXPECT_EQ(key.QueryDword("WndHWND", &dword), plat::kRegSuccess);
  EXPECT_EQ(dword, 0x80000001u);
  // The value exists but holds a string, which is reported differently from a missing value.
  EXPECT_EQ(key.QueryDword("RecvPath", &dword), plat::kRegUnsupportedType);
  EXPECT_EQ(key.QueryString("Missing", &text), plat::kRegFileNotFound);
  EXPECT_EQ(plat::RegDeleteKeyTree(plat::RegRoot::CurrentUser, "SOFTWARE\\OrvaTest"), plat::kRegSuccess);
  // `key` is still open while its tree is deleted, and a query through such a handle reports a
  // deleted key, not a missing value.
  EXPECT_EQ(key.QueryString("RecvPath", &text), plat::kRegKeyDeleted);
  plat::RegKey map;
  EXPECT_EQ(map.Open(plat::RegRoot::LocalMachine, "HARDWARE\\DEVICEMAP\\SERIALCOMM"), plat::kRegSuccess);
}

TEST(Win32Profile, ReadsWhatItWrote) {
  const std::string ini = TempFolder("orva-profile") + "\\Config.ini";
  EXPECT_TRUE(plat::WritePrivateProfileString("SYSTEM", "PORT", "3", ini));
  // Section and key are asked for in lower case though written in upper case, so the lookup must
  // ignore case. The default is 0, so a 3 can only come from the file.
  EXPECT_EQ(plat::GetPrivateProfileInt("system", "port", 0, ini), 3u);
}

TEST(Win32Files, CausesFromTheSystemErrors) {
  const std::string dir = TempFolder("orva-files");
  plat::File f;
  EXPECT_FALSE(f.Open(dir + "\\missing.dat", plat::kFileRead));
  EXPECT_EQ(f.LastError().cause, plat::kFileNotFound);
  // Creating a file does not create its folder, and a missing folder has a cause of its own,
  // distinct from a missing file.
  EXPECT_FALSE(f.Open(dir + "\\nofolder\\x.dat", plat::kFileReadWrite | plat::kFileCreate));
  EXPECT_EQ(f.LastError().cause, plat::kFileBadPath);
  ASSERT_TRUE(f.Open(dir + "\\a.dat", plat::kFileReadWrite | plat::kFileCreate | plat::kFileNotShared));
  plat::File second;
  // `f` still holds the file unshared here; closing it earlier would let this open succeed.
  EXPECT_FALSE(second.Open(dir + "\\a.dat", plat::kFileRead));
  EXPECT_EQ(second.LastError().cause, plat::kFileSharingViolation);
  ASSERT_TRUE(f.Write("MHDT0123"));
  EXPECT_EQ(f.Length(), 8);
  f.Close();
  // Create-new refuses the existing file, and the layer reports that as access denied.
  EXPECT_FALSE(f.Open(dir + "\\a.dat", plat::kFileWrite | plat::kFileCreateNew));
  EXPECT_EQ(f.LastError().cause, plat::kFileAccessDenied);
  plat::FileError e;
  EXPECT_TRUE(plat::CopyFileNoOverwrite(dir + "\\a.dat", dir + "\\b.dat", &e));
  EXPECT_FALSE(plat::MoveFileNoReplace(dir + "\\a.dat", dir + "\\b.dat", &e));
  EXPECT_EQ(e.cause, plat::kFileAccessDenied);
  // The upper-case pattern matches the lower-case names. Finding two files also shows that the
  // refused move left its source in place.
  EXPECT_EQ(plat::FindFiles(dir, "*.DAT").size(), 2u);
  // The causes are written as plain numbers, so renumbering the layer's constants fails here. Both
  // disk-full errors share 13, an error without a cause of its own gives 1, and no error gives 0.
  struct Map {
    unsigned long err;
    int cause;
  } map[] = {{ERROR_FILE_NOT_FOUND, 2}, {ERROR_PATH_NOT_FOUND, 3}, {ERROR_TOO_MANY_OPEN_FILES, 4},
             {ERROR_ACCESS_DENIED, 5},  {ERROR_INVALID_HANDLE, 6},  {ERROR_SHARING_VIOLATION, 11},
             {ERROR_DISK_FULL, 13},     {ERROR_HANDLE_DISK_FULL, 13}, {ERROR_NOT_SUPPORTED, 1}, {0, 0}};
  for (const Map& m : map) EXPECT_EQ(plat::FileCauseFromSystemError(m.err), m.cause) << m.err;
}

TEST(Win32Codec, CodePage932BothWays) {
  // Starts as true so that the lossless conversion has to clear it.
  bool lossy = true;
  EXPECT_EQ(plat::Utf8ToCp932("テスト", &lossy), "\x83\x65\x83\x58\x83\x67");
  EXPECT_FALSE(lossy);
  EXPECT_EQ(plat::Cp932ToUtf8("\x83\x65\x83\x58\x83\x67"), "テスト");
  // The literal is split because a b directly after \x80 would be read as another hex digit. The
  // four UTF-8 bytes are one character and become a single question mark.
  EXPECT_EQ(plat::Utf8ToCp932("a\xF0\x9F\x98\x80" "b", &lossy), "a?b");  // no CP932 form
  EXPECT_TRUE(lossy);
  // Three half-width kana take one byte each and two kanji two each: 3 + 4 = 7.
  EXPECT_EQ(plat::Cp932Length("ﾃｽﾄ受信"), 7u);
  // Low byte first, C6 30 is U+30C6. The length is passed explicitly because UTF-16 text can
  // contain zero bytes.
  EXPECT_EQ(plat::Utf16LeToUtf8(std::string("\xC6\x30", 2)), "テ");
}

TEST(Win32System, VersionClassAndFolders) {
  const plat::OsVersion v = plat::QueryOsVersion();
  EXPECT_EQ(v.platform, plat::OsVersion::kWinNT);
  const logging::OsReport r = logging::ClassifyOs(v);
  EXPECT_EQ(r.line.rfind("OS(WinNT[", 0), 0u) << r.line;
  // Windows 7 (6.1) and Windows 10 as it shows a program without a compatibility manifest (6.2) are class 3
  // (os_class_test.cpp sets each).
  if (v.major == 6 && v.minor > 0) {
    EXPECT_EQ(r.kind, 3) << r.line;
  }
  EXPECT_TRUE(plat::DirectoryExists(plat::RoamingAppDataDir()));
  EXPECT_NE(plat::ExecutablePath().find(".exe"), std::string::npos);
}

// Both calls are found at run time; a 64-bit program is not under WOW64 and sees the AMD64 processor.
TEST(Win32System, BitnessCallsFoundAtRunTime) {
  static_assert(plat::kProcessBits == 64);
  // Comparing with a filled optional also fails when the call gave no answer at all.
  EXPECT_EQ(plat::ProcessUnderWow64(), std::optional<bool>(false));
  EXPECT_EQ(plat::NativeProcessorArchitecture(), std::optional<int>(plat::kArchAmd64));
}

// Paths the engine forms use the system's separator; a host folder given with either keeps its own.
TEST(Win32Paths, EngineJoinsWithBackslashes) {
  EXPECT_EQ(plat::kPathSep, '\\');
  const std::string data = config::DataDir(0);
  EXPECT_EQ(data, plat::RoamingAppDataDir() + "\\Glimra for Parlo+\\");
  EXPECT_EQ(data.find('/'), std::string::npos) << data;
  EXPECT_EQ(host::HostLink::WithTrailingSeparator("C:\\受信"), "C:\\受信\\");
  EXPECT_EQ(host::HostLink::WithTrailingSeparator("C:\\受信\\"), "C:\\受信\\");
  // A forward slash already counts as the trailing separator, so no backslash is added.
  EXPECT_EQ(host::HostLink::WithTrailingSeparator("C:/recv/"), "C:/recv/");
  // The dot belongs to the folder, not to an extension, so the number goes at the very end of the
  // name.
  EXPECT_EQ(convert::DerivedName("C:\\r.x\\MLRF_1", 2), "C:\\r.x\\MLRF_1_2");
  EXPECT_EQ(devices::DeviceControlCommandLine("C:\\Orvane", "/m:10", 0), "\"C:\\Orvane\\hwctl64.exe\" /m:0");
}

// A second orva.exe ends at once, silently, with status 0, while the first holds the mutex.
TEST(Win32Instance, SecondProgramEndsSilently) {
  HANDLE held = ::CreateMutexW(nullptr, TRUE, L"orvMonitor5050");
  ASSERT_NE(held, nullptr);
  // Creating a mutex that already exists still returns a valid handle, and only the last error
  // tells the difference. It has to be read before another system call replaces it.
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  const std::wstring exe = plat::win::Wide(plat::ExecutableDir() + "\\..\\..\\" ORVA_EXE);
  // CreateProcessW may write into its command line, so this is a modifiable string. The quotes
  // keep a path with spaces in one piece.
  std::wstring line = L"\"" + exe + L"\" --headless";
  STARTUPINFOW si {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi {};
  ASSERT_TRUE(::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  // Starts at a value other than 0, so a failed status query cannot pass as a silent end.
  DWORD code = 99;
  ::GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  ::ReleaseMutex(held);
  ::CloseHandle(held);
}

}  // namespace
