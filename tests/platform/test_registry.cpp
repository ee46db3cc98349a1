/*
 * Checks a registry emulation that stores each root key as a regedit text file in a folder named
 * by an environment variable. The fixture points that variable at an empty temporary folder. Tests
 * then work through RegKey handles and compare the stored text byte for byte, or plant a file and
 * read it through handles. The later tests cover import, export and the rewriting of existing
 * text, and two plain tests call the text and path functions without any store. A change must
 * preserve what the file holds beyond the value being set.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/registry.h"
#include "temp_dir.h"

using namespace plat;

namespace {

// The variables are set before each test body and removed after it. They belong to the whole
// process, so a test that redirects the store midway relies on TearDown to undo it.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVA_REGISTRY_DIR", dir.path().c_str(), 1);
    ::setenv("ORVA_DEVICE_VIEW", "0", 1);  // this machine's devices stay out
  }
  void TearDown() override {
    ::unsetenv("ORVA_REGISTRY_DIR");
    ::unsetenv("ORVA_DEVICE_VIEW");
  }
  // Each root has its own file, so HKEY_CURRENT_USER becomes HKEY_CURRENT_USER.reg in the
  // temporary folder.
  std::string StoreFile(const char* root) { return dir / (std::string(root) + ".reg"); }

  // GoogleTest builds a new fixture object for each test, so each one starts with an empty store.
  TempDir dir;
};

constexpr const char* kHostKey = "SOFTWARE\\OMNIVEX\\PARLO";

TEST_F(Registry, HostKeyValuesRoundTrip) {
  RegKey key;
  // Open does not create anything. Create does, together with the missing parents, which appear as
  // sections of their own in the file below.
  EXPECT_EQ(key.Open(RegRoot::CurrentUser, kHostKey), kRegFileNotFound);
  ASSERT_EQ(key.Create(RegRoot::CurrentUser, kHostKey), kRegSuccess);
  // The value holds a backslash and quotes to exercise escaping: \"x" is stored as \\\"x\".
  ASSERT_EQ(key.SetString("RecvPath", "/home/u/受信\\\"x\""), kRegSuccess);
  ASSERT_EQ(key.SetDword("OrvHWND", 0x1234), kRegSuccess);
  ASSERT_EQ(key.SetString("PSTN NO", ""), kRegSuccess);
  // The empty name is the key's default value, which the file writes as @ instead of a quoted
  // name.
  ASSERT_EQ(key.SetString("", "default"), kRegSuccess);

  // The file is regedit's text, in UTF-8, lines ending in CR LF.
  EXPECT_EQ(TempDir::Read(StoreFile("HKEY_CURRENT_USER")),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE]\r\n\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX]\r\n\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]\r\n"
            "\"RecvPath\"=\"/home/u/受信\\\\\\\"x\\\"\"\r\n"
            "\"OrvHWND\"=dword:00001234\r\n"
            "\"PSTN NO\"=\"\"\r\n"
            "@=\"default\"\r\n\r\n");

  // Another opener, names in another case.
  RegKey again;
  ASSERT_EQ(again.Open(RegRoot::CurrentUser, "software\\omnivex\\parlo"), kRegSuccess);
  std::string text;
  EXPECT_EQ(again.QueryString("recvpath", &text), kRegSuccess);
  EXPECT_EQ(text, "/home/u/受信\\\"x\"");
  std::uint32_t hwnd = 0;
  EXPECT_EQ(again.QueryDword("ORVHWND", &hwnd), kRegSuccess);
  EXPECT_EQ(hwnd, 0x1234u);
  EXPECT_EQ(again.QueryString("", &text), kRegSuccess);
  EXPECT_EQ(text, "default");
  EXPECT_EQ(again.QueryDword("WndHWND", &hwnd), kRegFileNotFound);
  // Types are not converted in either direction; reading with the wrong call reports the mismatch.
  EXPECT_EQ(again.QueryDword("RecvPath", &hwnd), kRegUnsupportedType);  // a string is not a 4-byte value
  EXPECT_EQ(again.QueryString("OrvHWND", &text), kRegUnsupportedType);
  // Overwriting keeps the value's place and first spelling.
  ASSERT_EQ(again.SetDword("orvhwnd", 0), kRegSuccess);
  std::vector<RegValue> values;
  // The change was made through the other handle, and this older one must show it as well.
  ASSERT_EQ(key.Values(&values), kRegSuccess);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[1].name, "OrvHWND");
  EXPECT_EQ(values[1].dword, 0u);
}

TEST_F(Registry, SizesCountTheCp932Form) {
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::LocalMachine, "X"), kRegSuccess);
  ASSERT_EQ(key.SetString("Name", "あいう"), kRegSuccess);  // 9 bytes of UTF-8, 6 of CP932
  std::uint32_t type = 0;
  std::size_t size = 0;
  ASSERT_EQ(key.QueryValueInfo("Name", &type, &size), kRegSuccess);
  EXPECT_EQ(type, kRegSz);
  // Three characters of two CP932 bytes each, plus the terminating zero: 3 * 2 + 1 = 7.
  EXPECT_EQ(size, 7u);
  std::string text;
  EXPECT_EQ(key.QueryString("Name", &text, 7), kRegSuccess);
  // The limit counts the terminator too, so 6 bytes hold the characters but not the whole value,
  // and the call fails instead of cutting the text.
  EXPECT_EQ(key.QueryString("Name", &text, 6), kRegMoreData);
  ASSERT_EQ(key.SetDword("D", 1), kRegSuccess);
  ASSERT_EQ(key.QueryValueInfo("D", &type, &size), kRegSuccess);
  EXPECT_EQ(size, 4u);
}

TEST_F(Registry, ReadsAFixtureAndWalksItLikePortDiscovery) {
  // The planted file is looser than what the code writes itself: it has a byte-order mark, LF line
  // ends, no blank lines between sections, and parent keys that are only implied by longer paths.
  TempDir::Write(StoreFile("HKEY_LOCAL_MACHINE"),
                 "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                 "; written by hand\n"
                 "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
                 "\"\\\\Device\\\\VCP0\"=\"COM7\"\n"
                 "\"\\\\Device\\\\AgereModem5\"=\"COM12\"\n"
                 "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_047e\\7&1]\n"
                 "\"FriendlyName\"=\"USB Serial Port (COM7)\"\n"
                 "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_047e\\7&1\\Device Parameters]\n"
                 "\"PortName\"=\"COM7\"\n"
                 "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\ACPI]\n"
                 "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\usb2]\n"
                 "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\Root]\n"
                 "\"Blob\"=hex(2):41,00,\\\n"
                 "  42,00\n"
                 "\"Count\"=dword:0000000A\n");
  RegKey map;
  ASSERT_EQ(map.Open(RegRoot::LocalMachine, "HARDWARE\\DEVICEMAP\\SERIALCOMM"), kRegSuccess);
  std::vector<std::string> names;
  RegValue v;
  // Enumeration goes by index until kRegNoMoreItems. Values keep the order of the file, unlike the
  // subkeys below.
  for (std::size_t i = 0; map.EnumValue(i, &v) == kRegSuccess; ++i) names.push_back(v.name + "=" + v.data);
  EXPECT_EQ(names, (std::vector<std::string>{"\\Device\\VCP0=COM7", "\\Device\\AgereModem5=COM12"}));
  EXPECT_EQ(map.EnumValue(2, &v), kRegNoMoreItems);

  // Subkeys come sorted by upper-cased name, whatever order the file has.
  RegKey enumRoot;
  ASSERT_EQ(enumRoot.Open(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Enum"), kRegSuccess);
  std::vector<std::string> subkeys;
  std::string name;
  for (std::size_t i = 0; enumRoot.EnumKey(i, &name) == kRegSuccess; ++i) subkeys.push_back(name);
  EXPECT_EQ(subkeys, (std::vector<std::string>{"ACPI", "Root", "USB", "usb2"}));

  // The steps of a depth-first walk: a device key with its "FriendlyName", its subkey with the "PortName".
  RegKey device;
  // A path may be relative to an open key, and it matches without regard to case, here vid_047e.
  ASSERT_EQ(device.Open(enumRoot, "USB\\VID_047E\\7&1"), kRegSuccess);
  std::string friendly;
  // The 22 characters and their terminator take 23 bytes, well within the limit of 128.
  ASSERT_EQ(device.QueryString("FriendlyName", &friendly, 128), kRegSuccess);
  EXPECT_EQ(friendly, "USB Serial Port (COM7)");
  RegKey params;
  ASSERT_EQ(params.Open(device, "device parameters"), kRegSuccess);
  std::string port;
  EXPECT_EQ(params.QueryString("PortName", &port), kRegSuccess);
  EXPECT_EQ(port, "COM7");

  RegKey root;
  ASSERT_EQ(root.Open(enumRoot, "Root"), kRegSuccess);
  ASSERT_EQ(root.QueryValue("Blob", &v), kRegSuccess);
  EXPECT_EQ(v.type, kRegExpandSz);
  // The hex data is joined across the wrapped line and handed out as its four raw bytes, zeros
  // included, without being decoded into text.
  EXPECT_EQ(v.data, std::string("A\0B\0", 4));
  std::uint32_t count = 0;
  EXPECT_EQ(root.QueryDword("Count", &count), kRegSuccess);
  EXPECT_EQ(count, 10u);
  // A rewrite keeps the value it does not interpret, as it was written, and the comment.
  ASSERT_EQ(root.SetDword("Count", 11), kRegSuccess);
  ASSERT_EQ(root.QueryValue("Blob", &v), kRegSuccess);
  EXPECT_EQ(v.data, std::string("A\0B\0", 4));
  const std::string rewritten = TempDir::Read(StoreFile("HKEY_LOCAL_MACHINE"));
  // The wrapped hex line keeps its layout and only its line ends become CR LF. The changed number
  // is written as eight lower-case hex digits, 11 as 0000000b.
  EXPECT_NE(rewritten.find("\r\n\"Blob\"=hex(2):41,00,\\\r\n  42,00\r\n\"Count\"=dword:0000000b\r\n"), std::string::npos);
  // rfind with position 0 tests for a prefix, so the text must begin with the header itself: the
  // byte-order mark is gone, and the comment has stayed.
  EXPECT_EQ(rewritten.rfind("Windows Registry Editor Version 5.00\r\n; written by hand\r\n[HKEY_LOCAL_MACHINE\\", 0), 0u);
}

TEST_F(Registry, SeesChangesOfOtherProcesses) {
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::CurrentUser, kHostKey), kRegSuccess);
  ASSERT_EQ(key.SetString("RecvPath", "/old/"), kRegSuccess);
  std::string text;
  // This first read matters: if the tree were loaded once and kept, the query after the outside
  // change would still return /old/.
  ASSERT_EQ(key.QueryString("RecvPath", &text), kRegSuccess);
  // The host rewrites the file by itself.
  TempDir::Write(StoreFile("HKEY_CURRENT_USER"),
                 "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]\r\n"
                 "\"RecvPath\"=\"/new/recv\"\r\n\"WndHWND\"=dword:00000007\r\n");
  ASSERT_EQ(key.QueryString("RecvPath", &text), kRegSuccess);
  EXPECT_EQ(text, "/new/recv");
  std::uint32_t hwnd = 0;
  EXPECT_EQ(key.QueryDword("WndHWND", &hwnd), kRegSuccess);
  EXPECT_EQ(hwnd, 7u);
  // The key removed behind the open handle.
  ASSERT_EQ(RegDeleteKeyTree(RegRoot::CurrentUser, "SOFTWARE\\OMNIVEX"), kRegSuccess);
  // An open handle reports the removal with its own code, which a caller can tell apart from a
  // value that is merely missing.
  EXPECT_EQ(key.QueryString("RecvPath", &text), kRegKeyDeleted);
  EXPECT_EQ(key.SetDword("OrvHWND", 0), kRegKeyDeleted);
  RegKey software;
  ASSERT_EQ(software.Open(RegRoot::CurrentUser, "SOFTWARE"), kRegSuccess);
  // Only the named key and what is below it went away; the parent still opens and is now empty.
  EXPECT_EQ(software.EnumKey(0, &text), kRegNoMoreItems);
}

TEST_F(Registry, ARewriteKeepsEveryLineItDoesNotChangeAndTellsOnceOfTheOnesItCannotRead) {
  std::vector<std::string> notices;
  // The callback refers to a local vector, so it has to be cleared before this test returns.
  SetRegistryDiagnostic([&](const std::string& text) { notices.push_back(text); });
  const std::string original =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; the host's own notes\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]\r\n"
      "\"RecvPath\"=\"/r/\"\r\n"
      "\"WndHWND\"=dword:A\r\n"
      "\x01garbage \xFF{not a line}\r\n"
      "\"Bad\"=dword:123456789\r\n"
      "\"Dup\"=\"one\"\r\n"
      "\"Dup\"=\"two\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
      "\"Foreign\"=\"kept\"\r\n"
      "[-HKEY_CURRENT_USER\\SOFTWARE\\Gone]\r\n"
      "\"UnderDeletion\"=\"x\"\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]\r\n"
      "\"Second\"=\"section\"\r\n"
      "\"Old\"=-\r\n"
      "trailing words";
  // The last line has no line end; the rewrite below adds one.
  TempDir::Write(StoreFile("HKEY_CURRENT_USER"), original);
  RegKey key;
  ASSERT_EQ(key.Open(RegRoot::CurrentUser, kHostKey), kRegSuccess);
  std::string text;
  ASSERT_EQ(key.QueryString("Dup", &text), kRegSuccess);
  // Of two lines with the same name the later one counts. The rewrite then leaves a single Dup
  // line holding that value.
  EXPECT_EQ(text, "two");
  // The top bit is set, so the number must be handled as unsigned to come back as 80000001. The
  // key has two sections in this file, and the new value belongs at the end of the second.
  ASSERT_EQ(key.SetDword("OrvHWND", 0x80000001u), kRegSuccess);
  ASSERT_EQ(key.SetString("RecvPath", "/new/"), kRegSuccess);
  // The new key gets a section at the end, and so do SOFTWARE and OMNIVEX, which the file had only
  // implied through longer paths.
  ASSERT_EQ(key.Create(RegRoot::CurrentUser, "SOFTWARE\\New"), kRegSuccess);
  // Changed lines in place, new values at the end of their key's last section, keys the file did not name at
  // the end; the deletions were carried out when the file was read and are left out.
  EXPECT_EQ(TempDir::Read(StoreFile("HKEY_CURRENT_USER")),
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "; the host's own notes\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]\r\n"
            "\"RecvPath\"=\"/new/\"\r\n"
            "\"WndHWND\"=dword:A\r\n"
            "\x01garbage \xFF{not a line}\r\n"
            "\"Bad\"=dword:123456789\r\n"
            "\"Dup\"=\"two\"\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
            "\"Foreign\"=\"kept\"\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]\r\n"
            "\"Second\"=\"section\"\r\n"
            "\"OrvHWND\"=dword:80000001\r\n"
            "trailing words\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\New]\r\n"
            "\r\n");
  // The file was read and rewritten several times by now, yet the notice came once. It gives the
  // number of lines and quotes just the first of them.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "[Registry] HKEY_CURRENT_USER.reg: 5 line(s) not understood, kept as they are when the file "
                        "is rewritten (line 7: not a value line)");
  SetRegistryDiagnostic(nullptr);
}

// Each SetDword rewrites the whole file, so two processes working from the same old text would
// erase each other's value. Reading, changing and writing must therefore happen as one step across
// processes.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 6, kEach = 20;
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::CurrentUser, kHostKey), kRegSuccess);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither runs the remaining tests nor destroys its copy
    // of the fixture, which would act on the parent's folder.
    if (pid == 0) {
      RegKey k;
      // Counts the failed calls and becomes the exit status. It can reach at most 21, which fits
      // the eight bits a status carries.
      int bad = k.Open(RegRoot::CurrentUser, kHostKey) != kRegSuccess;
      for (int i = 0; i < kEach; ++i)
        bad += k.SetDword("w" + std::to_string(w) + "_" + std::to_string(i), static_cast<std::uint32_t>(i)) != 0;
      ::_exit(bad);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<RegValue> values;
  ASSERT_EQ(key.Values(&values), kRegSuccess);
  // The writers use distinct names such as w0_0, so 6 * 20 = 120 values must be present.
  EXPECT_EQ(values.size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_EQ(FindFiles(dir.path(), "*").size(), 2u);  // the root file and its lock file, no temporary copies
}

TEST_F(Registry, RefusesWhatTheFileCannotHold) {
  RegKey key;
  ASSERT_EQ(key.Create(RegRoot::CurrentUser, kHostKey), kRegSuccess);
  const std::string before = TempDir::Read(StoreFile("HKEY_CURRENT_USER"));
  // The file is line based: written as it stands, this value would end its line and open a new
  // section.
  EXPECT_EQ(key.SetString("PSTN NO", "03\r\n[HKEY_CURRENT_USER\\X]"), kRegInvalidParameter);
  EXPECT_EQ(key.SetString("A\nB", "x"), kRegInvalidParameter);
  // The explicit length makes the zero byte part of the value; a plain literal would end at it.
  EXPECT_EQ(key.SetString("N", std::string_view("a\0b", 3)), kRegInvalidParameter);
  EXPECT_EQ(TempDir::Read(StoreFile("HKEY_CURRENT_USER")), before);
  RegKey bad;
  // The doubled backslash leaves an empty name in the middle of the path.
  EXPECT_EQ(bad.Create(RegRoot::CurrentUser, "A\\\\B"), kRegInvalidParameter);
  // The failed Create left the handle without a key, so setting a value is refused as well.
  EXPECT_EQ(bad.SetDword("x", 1), kRegInvalidHandle);
  // The empty path means the root itself, which cannot be deleted.
  EXPECT_EQ(RegDeleteKeyTree(RegRoot::CurrentUser, ""), kRegAccessDenied);
  EXPECT_EQ(RegDeleteKeyTree(RegRoot::CurrentUser, "NoSuchKey"), kRegFileNotFound);
}

TEST_F(Registry, ImportAndExport) {
  RegKey key;
  // Gives the deletion line in the imported file something to remove.
  ASSERT_EQ(key.Create(RegRoot::CurrentUser, "SOFTWARE\\Gone"), kRegSuccess);
  ASSERT_EQ(key.Create(RegRoot::CurrentUser, kHostKey), kRegSuccess);
  ASSERT_EQ(key.SetString("Old", "x"), kRegSuccess);
  TempDir::Write(dir / "in.reg",
                 "Windows Registry Editor Version 5.00\r\n\r\n"
                 "[-HKEY_CURRENT_USER\\SOFTWARE\\Gone]\r\n"
                 "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]\r\n"
                 "\"Old\"=-\r\n"
                 "\"SendPath\"=\"/s/\"\r\n"
                 "garbage line\r\n"
                 "\"Bad\"=dword:123456789\r\n"
                 "[HKEY_CLASSES_ROOT\\X]\r\n"
                 "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
                 "\"\\\\Device\\\\VCP0\"=\"COM3\"\r\n");
  std::vector<std::string> problems;
  // Lines that cannot be used do not fail the import. They are listed by number and reason, and
  // the lines after them still take effect, as the COM3 entry shows.
  ASSERT_EQ(RegImportFile(dir / "in.reg", &problems), kRegSuccess);
  EXPECT_EQ(problems, (std::vector<std::string>{"line 7: not a value line", "line 8: value data not understood",
                                                "line 9: unknown key HKEY_CLASSES_ROOT\\X"}));
  RegKey gone;
  EXPECT_EQ(gone.Open(RegRoot::CurrentUser, "SOFTWARE\\Gone"), kRegFileNotFound);
  std::string text;
  EXPECT_EQ(key.QueryString("Old", &text), kRegFileNotFound);
  // The import merges into the existing key: Old is removed by its "=-" line and SendPath is
  // added, both visible through the handle opened earlier.
  EXPECT_EQ(key.QueryString("SendPath", &text), kRegSuccess);
  EXPECT_EQ(text, "/s/");

  // The export begins at the named key, so the parent HARDWARE gets no section.
  ASSERT_EQ(RegExportText(RegRoot::LocalMachine, "HARDWARE\\DEVICEMAP", &text), kRegSuccess);
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n"
            "\"\\\\Device\\\\VCP0\"=\"COM3\"\r\n\r\n");

  // An export imports back to the same tree.
  ASSERT_EQ(RegExportText(RegRoot::CurrentUser, "", &text), kRegSuccess);
  TempDir::Write(dir / "again.reg", text);
  ::setenv("ORVA_REGISTRY_DIR", (dir / "copy").c_str(), 1);
  // The store now points to another folder, so the import starts from nothing and equal exports
  // mean that the text alone carries the whole tree.
  ASSERT_EQ(RegImportFile(dir / "again.reg"), kRegSuccess);
  std::string copied;
  ASSERT_EQ(RegExportText(RegRoot::CurrentUser, "", &copied), kRegSuccess);
  EXPECT_EQ(copied, text);
}

TEST_F(Registry, ImportsRegeditUtf16Files) {
  // regedit's own export: UTF-16LE with a byte-order mark, a string in its hex(1) form.
  std::string utf16 = "\xFF\xFE";
  // Each character is written as two bytes, low byte first. That is enough because all of them lie
  // below U+10000; 値, U+5024, becomes 24 50.
  for (char32_t c : std::u32string{U"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\X]"
                                   U"\r\n\"Name\"=\"値\"\r\n\"Hex\"=hex(1):41,00,42,00,00,00\r\n"}) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  TempDir::Write(dir / "u16.reg", utf16);
  ASSERT_EQ(RegImportFile(dir / "u16.reg"), kRegSuccess);
  RegKey key;
  ASSERT_EQ(key.Open(RegRoot::CurrentUser, "Software\\X"), kRegSuccess);
  std::string text;
  EXPECT_EQ(key.QueryString("Name", &text), kRegSuccess);
  EXPECT_EQ(text, "値");
  // The bytes 41 00 42 00 00 00 are "AB" and a terminator in UTF-16LE. For this type they are
  // decoded and the terminator is dropped, unlike the hex(2) data above.
  EXPECT_EQ(key.QueryString("Hex", &text), kRegSuccess);
  EXPECT_EQ(text, "AB");
}

// What a rewrite writes must read back as the tree it was given, also where a line kept as it stands would
// read differently in its new surroundings.
TEST(RegistryRewrite, KeyLinesReadBackAsTheTreeHasThem) {
  // text goes into the rewrite, rewritten is the exact result wanted, and what labels the case in
  // a failure.
  struct Case {
    const char* what;
    std::string text, rewritten;
  };
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  const std::string parlo = "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]\r\n";
  // The line the change below produces: 42 is 2a in hex.
  const std::string hwnd = "\"OrvHWND\"=dword:0000002a\r\n";
  // Sections for parents that the input names only through longer paths; the rewrite appends them
  // at the end.
  const std::string parents = "\r\n[HKEY_CURRENT_USER\\SOFTWARE]\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX]\r\n\r\n";
  // In the third case the deletion removes A, so its line goes, yet both headers stay and take the
  // spelling of the key made last. In the fourth nothing was deleted, so the first spelling,
  // Software, holds and is used for the appended parent too.
  const Case cases[] = {
      {"a key line cut off in a wrapped hex line would take the line after it as its rest",
       header + "[HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO]=hex\\", header + parlo + hwnd + parents},
      {"a key deleted, then made again by the change: the first spelling would come back with the deletion gone",
       "[HKCU\\SOFTWARE\\OMNIVEX\\PArLO]\n[-HKEY_CURRENT_USER]",
       header + parlo + hwnd + parents},
      {"a key made again in the file in another case",
       header + "[HKEY_CURRENT_USER\\software\\omnivex\\parlo]\r\n\"A\"=\"1\"\r\n[-HKEY_CURRENT_USER\\software]\r\n" +
           parlo + "\"B\"=\"2\"\r\n",
       header + parlo + parlo + "\"B\"=\"2\"\r\n" + hwnd + parents},
      {"another case with no deletion between reads as the first: kept",
       header + "[HKEY_CURRENT_USER\\Software]\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\omnivex\\PARLO]\r\n" + hwnd,
       header + "[HKEY_CURRENT_USER\\Software]\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\omnivex\\PARLO]\r\n" + hwnd +
           "\r\n[HKEY_CURRENT_USER\\Software\\omnivex]\r\n\r\n"},
  };
  // The same change is applied inside the rewrite and to the separately parsed tree, so the two
  // results can be compared.
  const auto change = [](RegNode& tree) {
    RegValue v;
    v.name = "OrvHWND";
    v.type = kRegDword;
    v.dword = 42;
    tree.AddChild("SOFTWARE")->AddChild("OMNIVEX")->AddChild("PARLO")->SetValue(v);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rewritten = RewriteRegText(c.text, RegRoot::CurrentUser, change);
    EXPECT_EQ(rewritten, c.rewritten);
    // expected is the original text read and then changed; got is what the rewritten text reads
    // back as. Formatting both turns the comparison of trees into one of strings, which catches
    // output that looks right but parses differently.
    RegNode expected, got;
    ApplyRegText(c.text, &expected, nullptr);
    change(expected);
    ApplyRegText(rewritten, &got, nullptr);
    EXPECT_EQ(FormatRegText(got, "HKEY_CURRENT_USER"), FormatRegText(expected, "HKEY_CURRENT_USER"));
  }
}

TEST(RegistryNames, RootsAndPaths) {
  RegRoot root;
  std::string sub;
  ASSERT_TRUE(SplitRegPath("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet", &root, &sub));
  EXPECT_EQ(root, RegRoot::LocalMachine);
  EXPECT_EQ(sub, "SYSTEM\\CurrentControlSet");
  // The short root name works in lower case, and a path with no subkey yields an empty rest.
  ASSERT_TRUE(SplitRegPath("hkcu", &root, &sub));
  EXPECT_EQ(root, RegRoot::CurrentUser);
  EXPECT_EQ(sub, "");
  EXPECT_FALSE(SplitRegPath("HKEY_USERS\\X", &root, &sub));
  EXPECT_FALSE(SplitRegPath("", &root, &sub));
  std::vector<std::string> parts;
  // A single backslash at either end is ignored, while an empty name in the middle is an error.
  EXPECT_TRUE(SplitKeyPath("\\A\\B\\", &parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(SplitKeyPath("A\\\\B", &parts));
  std::string deep = "A";
  // The loop starts at 1 because deep already holds one name, giving 512 in total. That is the
  // deepest path accepted, and the 513th name is refused.
  for (int i = 1; i < 512; ++i) deep += "\\A";
  EXPECT_TRUE(SplitKeyPath(deep, &parts));
  EXPECT_FALSE(SplitKeyPath(deep + "\\A", &parts));  // deeper than Windows allows
}

}  // namespace
