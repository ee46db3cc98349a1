#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/codec.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "temp_dir.h"

using namespace plat;

namespace {

class Profile : public ::testing::Test {
 protected:
  TempDir dir;
  std::string ini = dir / "Config.ini";
  void WriteUtf8(std::string_view utf8) { TempDir::Write(ini, Utf8ToCp932(utf8)); }
  std::string Get(const char* section, const char* key, const char* def = "<def>", std::size_t size = 512) {
    return GetPrivateProfileString(section, key, def, size, ini);
  }
};

TEST_F(Profile, ReadsWithWindowsRules) {
  // Mixed line ends, a key before any section, the empty-named section, duplicates, quotes and blanks.
  WriteUtf8(
      "STRAY=before any section\n"
      "[SYSTEM]\r\n"
      "  Registry  =  HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO  \r\n"
      "MODE=1\n"
      "mode=2\n"
      "QUOTED=\"  keep inner blanks \"\n"
      "SINGLE='x'\n"
      "HALF=\"open\n"
      "NOVALUE\n"
      "EMPTY=\n"
      "JP=外線FAX受信\n"
      "[]\n"
      "HWCTL64=/ID:\"VID_047E&PID_2892\" /t:5\n"
      "[system]\n"
      "LATE=second section of the same name\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"SYSTEM", "REGISTRY", "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO"},
      {"system", "registry", "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO"},
      {"SYSTEM", "MODE", "1"},  // first key of the name wins
      {"SYSTEM", "QUOTED", "  keep inner blanks "},
      {"SYSTEM", "SINGLE", "x"},
      {"SYSTEM", "HALF", "\"open"},
      {"SYSTEM", "NOVALUE", "<def>"},
      {"SYSTEM", "EMPTY", ""},
      {"SYSTEM", "JP", "外線FAX受信"},
      {"", "HWCTL64", "/ID:\"VID_047E&PID_2892\" /t:5"},
      {"", "STRAY", "<def>"},       // lines before the first header belong to no section
      {"SYSTEM", "LATE", "<def>"},  // only the first section of a name is searched
      {"SYSTEM", "MISSING", "<def>"},
      {"NOSECTION", "MODE", "<def>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(Profile, ACarriageReturnAloneEndsALine) {
  WriteUtf8("[S]\rA=1\rB=two\r\nC=3\n\rD=4");
  EXPECT_EQ(Get("S", "A"), "1");
  EXPECT_EQ(Get("S", "B"), "two");
  EXPECT_EQ(Get("S", "C"), "3");
  EXPECT_EQ(Get("S", "D"), "4");
  ASSERT_TRUE(WritePrivateProfileString("S", "B", "2", ini));
  EXPECT_EQ(TempDir::Read(ini), "[S]\r\nA=1\r\nB=2\r\nC=3\r\n\r\nD=4\r\n");
}

TEST_F(Profile, CutsToTheBufferLikeWin32) {
  WriteUtf8("[S]\nJP=あいう\nA=abcdef\n");
  EXPECT_EQ(Get("S", "JP", "", 7), "あいう");
  EXPECT_EQ(Get("S", "JP", "", 6), "あい");  // 5 bytes of room: never half a character
  EXPECT_EQ(Get("S", "A", "", 4), "abc");
  EXPECT_EQ(Get("S", "A", "", 1), "");
  EXPECT_EQ(Get("S", "A", "", 0), "");
  // Defaults: trailing blanks dropped, cut like values; a missing file gives them too.
  EXPECT_EQ(Get("S", "NONE", "MLRF%s_%s   ", 16), "MLRF%s_%s");
  EXPECT_EQ(Get("S", "NONE", "USB Serial Port (COM", 5), "USB ");
  EXPECT_EQ(GetPrivateProfileString("S", "A", "fallback", 64, dir / "missing.ini"), "fallback");
}

TEST_F(Profile, ParsesIntegersLikeWin32) {
  WriteUtf8("[CONFIG]\nA=300\nB=-1\nC=12abc\nD=abc\nE=\nF=0x1F\nG= +7\nH=4294967297\nI=\"42\"\nJ=0x\nK=-\n");
  struct Case {
    const char* key;
    std::uint32_t expected;
  } cases[] = {
      {"A", 300}, {"B", 0xFFFFFFFFu}, {"C", 12}, {"D", 99}, {"E", 99}, {"F", 31},
      {"G", 7},   {"H", 1},           {"I", 42}, {"J", 0},  {"K", 99}, {"MISSING", 99},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPrivateProfileInt("CONFIG", c.key, 99, ini), c.expected) << c.key;
  EXPECT_EQ(static_cast<std::uint8_t>(GetPrivateProfileInt("CONFIG", "A", 10, ini)), 44);  // width truncation
}

TEST_F(Profile, WritingKeepsEverythingElse) {
  // A comment, a blank line, a CP932 value whose trail byte is '\' and an LF-only file.
  const std::string original =
      "; settings\n"
      "[SYSTEM]\n"
      "Registry=OLD\n"
      "Other=\x95\x5C\x8E\xA6\n"
      "\n"
      "[CONFIG]\n"
      "RING MAX=1\n";
  TempDir::Write(ini, original);
  ASSERT_TRUE(WritePrivateProfileString("system", "REGISTRY", "HKEY_CURRENT_USER\\SOFTWARE\\TELVIX\\QX-LINK", ini));
  ASSERT_TRUE(WritePrivateProfileString("SYSTEM", "NEW", "表示", ini));
  ASSERT_TRUE(WritePrivateProfileString("CONFIG", "FAX CSI", "", ini));
  ASSERT_TRUE(WritePrivateProfileString("EXTRA", "K", "v", ini));
  EXPECT_EQ(TempDir::Read(ini),
            "; settings\r\n"
            "[SYSTEM]\r\n"
            "Registry=HKEY_CURRENT_USER\\SOFTWARE\\TELVIX\\QX-LINK\r\n"  // the key keeps its spelling
            "Other=\x95\x5C\x8E\xA6\r\n"
            "NEW=\x95\x5C\x8E\xA6\r\n"  // a new key goes before the blank line that ends the section
            "\r\n"
            "[CONFIG]\r\n"
            "RING MAX=1\r\n"
            "FAX CSI=\r\n"
            "[EXTRA]\r\n"
            "K=v\r\n");
  EXPECT_EQ(Get("SYSTEM", "NEW"), "表示");
  // Only the file itself is left in the folder: the temporary copy was renamed over it.
  EXPECT_EQ(FindFiles(dir.path(), "*").size(), 1u);
}

TEST_F(Profile, CreatesTheFileAndTheEmptySection) {
  ASSERT_TRUE(WritePrivateProfileString("", "DEVICE ID", "VID_047E&PID_2892", ini));
  ASSERT_TRUE(WritePrivateProfileString("CONFIG", "CHANGE TIME", "44", ini));
  EXPECT_EQ(TempDir::Read(ini), "[]\r\nDEVICE ID=VID_047E&PID_2892\r\n[CONFIG]\r\nCHANGE TIME=44\r\n");
  EXPECT_EQ(Get("", "device id"), "VID_047E&PID_2892");
}

TEST_F(Profile, RefusesWhatWouldBreakTheFile) {
  WriteUtf8("[SYSTEM]\nREGISTRY=HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO\n");
  const std::string before = TempDir::Read(ini);
  // A line break in a value would smuggle in a new section or key.
  EXPECT_FALSE(WritePrivateProfileString("CONFIG", "AREA NO", "03\r\n[SYSTEM]\r\nREGISTRY=HKLM", ini));
  EXPECT_FALSE(WritePrivateProfileString("CONFIG", "AREA NO", "03\n", ini));
  EXPECT_FALSE(WritePrivateProfileString("CONFIG", "AREA NO", std::string_view("0\0 3", 4), ini));
  EXPECT_FALSE(WritePrivateProfileString("CONFIG", "A=B", "x", ini));
  EXPECT_FALSE(WritePrivateProfileString("CONFIG", "[X]", "x", ini));
  EXPECT_FALSE(WritePrivateProfileString("CONFIG", "", "x", ini));
  EXPECT_FALSE(WritePrivateProfileString("CON\nFIG", "K", "x", ini));
  EXPECT_FALSE(WritePrivateProfileString("CONFIG", "\xF0\x9F\x98\x80", "x", ini));  // a key without CP932 form
  EXPECT_EQ(TempDir::Read(ini), before);
  // No folder, or a path that cannot be read as a file: nothing written, false.
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "v", dir / "no/such/folder/x.ini"));
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "v", dir.path()));
}

TEST_F(Profile, DeletesKeysAndSections) {
  WriteUtf8("[A]\nK1=1\nK2=2\n[B]\nK=3\n[C]\nK=4\n");
  ASSERT_TRUE(DeletePrivateProfileKey("a", "k1", ini));
  ASSERT_TRUE(DeletePrivateProfileSection("B", ini));
  EXPECT_EQ(TempDir::Read(ini), "[A]\r\nK2=2\r\n[C]\r\nK=4\r\n");
  // Deleting from a file that does not exist does not create it.
  const std::string missing = dir / "none.ini";
  EXPECT_TRUE(DeletePrivateProfileKey("A", "K", missing));
  EXPECT_FALSE(FileExists(missing));
}

// The same changes as single calls and as one batch leave the same bytes; the batch writes only at its commit.
TEST_F(Profile, ABatchWritesOnceWhatTheSingleCallsWould) {
  const std::string original =
      "STRAY=x\n[system]\rRegistry=OLD\r\n\n[CONFIG]\nring max = 1\nFAX CSI=\x95\x5C\n\n[CONFIG]\nRING MAX=9\n";
  struct Change {
    const char *section, *key, *value;
  } changes[] = {
      {"SYSTEM", "REGISTRY", "HKEY_CURRENT_USER\\SOFTWARE\\OMNIVEX\\PARLO"},
      {"CONFIG", "RING MAX", "3"},
      {"CONFIG", "AREA NO", "03\r\n[SYSTEM]"},  // refused, the others still go in
      {"CONFIG", "FAX CSI", "ファクス"},
      {"CONFIG", "NEW KEY", "1"},
      {"", "HWCTL64", "/ID:x"},
      {"CONFIG", "RING MAX", "4"},
  };
  const std::string single = dir / "single.ini";
  TempDir::Write(single, original);
  TempDir::Write(ini, original);
  ProfileBatch batch(ini);
  for (const auto& c : changes) {
    EXPECT_EQ(batch.Set(c.section, c.key, c.value), WritePrivateProfileString(c.section, c.key, c.value, single))
        << c.key;
  }
  EXPECT_EQ(TempDir::Read(ini), original);
  ASSERT_TRUE(batch.Commit());
  EXPECT_EQ(TempDir::Read(ini), TempDir::Read(single));
  EXPECT_EQ(Get("CONFIG", "RING MAX"), "4");
  EXPECT_EQ(FindFiles(dir.path(), "*").size(), 2u);  // no temporary file left

  // A file that does not exist yet is made; one that cannot be read is left alone.
  ProfileBatch fresh(dir / "new.ini");
  EXPECT_TRUE(fresh.Set("A", "K", "v"));
  EXPECT_TRUE(fresh.Commit());
  EXPECT_EQ(TempDir::Read(dir / "new.ini"), "[A]\r\nK=v\r\n");
  ProfileBatch unreadable(dir.path());
  EXPECT_FALSE(unreadable.Set("A", "K", "v"));
  EXPECT_FALSE(unreadable.Commit());
}

TEST_F(Profile, KeepsTheFileMode) {
  WriteUtf8("[A]\nK=1\n");
  ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
  ASSERT_TRUE(WritePrivateProfileString("A", "K", "2", ini));
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ProfileDocument, SurvivesArbitraryBytes) {
  // Lead bytes at line ends and before brackets must not swallow the line structure.
  const std::string text = "[\x81]\n[A\x81]x]\nK\x81=\x81\n\x81\n[\n]\n=\n";
  ProfileDocument doc = ProfileDocument::Parse(text);
  EXPECT_EQ(doc.Get("A\x81]x", "K\x81"), "\x81");  // 0x81 ']' is one character: the header ends at the last ']'
  EXPECT_EQ(doc.Serialize(), "[\x81]\r\n[A\x81]x]\r\nK\x81=\x81\r\n\x81\r\n[\r\n]\r\n=\r\n");
}

}  // namespace
