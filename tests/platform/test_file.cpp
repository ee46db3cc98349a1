/*
 * Checks the file layer's contract: Win32-style error causes and Japanese messages on top of POSIX
 * calls, plus the rules for opening, sharing, moving, copying and searching files. Tests that
 * touch the disk work in their own TempDir, and prepare or inspect contents through TempDir::Write
 * and TempDir::Read, so the code under test is not its own witness. A failed File call leaves its
 * cause in LastError(), while the free helpers report through an optional FileError pointer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "platform/file.h"
#include "temp_dir.h"

using namespace plat;

namespace {

// Root opens files whatever their permission bits say, so a check based on chmod 0 proves
// something only when this returns false.
bool RunningAsRoot() { return ::geteuid() == 0; }

TEST(FileError, TextsAndCauses) {
  EXPECT_EQ(FileErrorText(0, "x"), "エラーはありませんでした。");
  EXPECT_EQ(FileErrorText(2, "/d/a.txt"), "/d/a.txt が見つかりませんでした。");
  EXPECT_EQ(FileErrorText(11, "/d/a.txt"), "/d/a.txt へのアクセス中に共有違反が発生しました。");
  EXPECT_EQ(FileErrorText(14, "p"), "p の末尾以降にアクセスしようとしました。");
  // A cause outside the table falls back to the generic text of cause 1.
  EXPECT_EQ(FileErrorText(99, "p"), FileErrorText(1, "p"));
  for (int cause = 1; cause <= 14; ++cause) EXPECT_NE(FileErrorText(cause, "PATH").find("PATH"), std::string::npos);
  // A long Japanese path: at most 259 CP932 bytes, never half a character.
  const std::string path = std::string(258, 'a') + "あ";
  // The path alone takes 258 + 2 = 260 CP932 bytes. The last character would straddle the 259-byte
  // limit, so it is dropped whole and 258 bytes remain.
  EXPECT_EQ(FileErrorText(2, path), std::string(258, 'a'));
  // Here the cut falls between two characters, so the full 259 bytes are used.
  EXPECT_EQ(Cp932Length(FileErrorText(4, path)), 259u);

  // Several errno values share one cause. ECONNRESET, which has no cause of its own, maps to the
  // generic 1, and 0 stays "no error".
  struct Map {
    int err, cause;
  } map[] = {{ENOENT, 2},      {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EINVAL, 3},     {EMFILE, 4}, {ENFILE, 4},
             {EACCES, 5},      {EPERM, 5},   {EROFS, 5},        {EBADF, 6},      {ESPIPE, 9}, {EIO, 10},
             {EWOULDBLOCK, 11}, {ENOSPC, 13}, {EDQUOT, 13},     {ECONNRESET, 1}, {0, 0}};
  for (const Map& m : map) EXPECT_EQ(FileCauseFromErrno(m.err), m.cause) << m.err;
}

TEST(File, OpenFailuresCarryTheirCause) {
  TempDir dir;
  File f;
  EXPECT_FALSE(f.Open(dir / "missing.dat", kFileRead));
  EXPECT_EQ(f.LastError().cause, kFileNotFound);
  EXPECT_EQ(f.LastError().Text(), (dir / "missing.dat") + " が見つかりませんでした。");
  // kFileCreate makes the file but not its folder, and a missing folder is reported as a bad path,
  // unlike the missing file above.
  EXPECT_FALSE(f.Open(dir / "nofolder/x.dat", kFileReadWrite | kFileCreate));
  EXPECT_EQ(f.LastError().cause, kFileBadPath);
  EXPECT_FALSE(f.Open(dir.path(), kFileRead));  // a folder is not a file
  // POSIX lets a directory be opened for reading, so File has to refuse it by itself.
  EXPECT_EQ(f.LastError().cause, kFileAccessDenied);
  TempDir::Write(dir / "exists", "x");
  // kFileCreateNew insists on making the file, so an existing one is refused, with the same cause
  // as a permission failure.
  EXPECT_FALSE(f.Open(dir / "exists", kFileWrite | kFileCreateNew));
  EXPECT_EQ(f.LastError().cause, kFileAccessDenied);
  if (!RunningAsRoot()) {
    ASSERT_EQ(::chmod((dir / "exists").c_str(), 0), 0);
    EXPECT_FALSE(f.Open(dir / "exists", kFileRead));
    EXPECT_EQ(f.LastError().cause, kFileAccessDenied);
  }
  EXPECT_FALSE(f.IsOpen());
}

TEST(File, APrivateFileIsTheOwnersAloneWhateverTheUmaskOrAnEarlierMode) {
  TempDir dir;
  // With the umask at 0 the modes seen below come from Open alone. A mask of 022 would turn 0666
  // into 0644 and hide the difference.
  const mode_t old = ::umask(0);
  auto modeOf = [&](const std::string& name) {
    struct stat st {};
    ::stat((dir / name).c_str(), &st);
    // The mask drops the file type bits and leaves only the permissions.
    return st.st_mode & 0777;
  };
  File f;
  ASSERT_TRUE(f.Open(dir / "new.tif", kFileWrite | kFileCreate | kFilePrivate));
  f.Close();
  EXPECT_EQ(modeOf("new.tif"), 0600u);
  TempDir::Write(dir / "left.tif", "x");
  ASSERT_EQ(::chmod((dir / "left.tif").c_str(), 0644), 0);
  // The mode passed to open(2) counts only when the file is created, so an existing 0644 file must
  // be tightened explicitly.
  ASSERT_TRUE(f.Open(dir / "left.tif", kFileWrite | kFileCreate | kFilePrivate));
  f.Close();
  EXPECT_EQ(modeOf("left.tif"), 0600u);
  // Without kFilePrivate the request is 0666, and narrowing it is left to the umask.
  ASSERT_TRUE(f.Open(dir / "shared.txt", kFileWrite | kFileCreate));
  f.Close();
  EXPECT_EQ(modeOf("shared.txt"), 0666u);
  ::umask(old);
}

TEST(File, ReadWriteSeekLength) {
  TempDir dir;
  File f;
  ASSERT_TRUE(f.Open(dir / "a.dat", kFileReadWrite | kFileCreate));
  ASSERT_TRUE(f.Write("MHDT0123456789"));
  EXPECT_EQ(f.Length(), 14);
  EXPECT_EQ(f.Seek(4, SeekFrom::Begin), 4);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(f.Position(), 7);
  // The position is 7 of 14, so 8 bytes cannot be delivered. ReadExact treats the shortage as an
  // error, where plain Read would return a smaller count.
  EXPECT_FALSE(f.ReadExact(buf, 8));  // 7 left
  EXPECT_EQ(f.LastError().cause, kFileEndOfFile);
  EXPECT_EQ(f.Seek(-1, SeekFrom::Begin), -1);
  EXPECT_EQ(f.LastError().cause, kFileBadSeek);
  EXPECT_EQ(f.SeekToEnd(), 14);
  // At the end Read returns 0. The value -1 is kept for failures, as on the closed file below.
  EXPECT_EQ(f.Read(buf, sizeof buf), 0);
  ASSERT_TRUE(f.SetLength(4));
  EXPECT_TRUE(f.Flush());
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(TempDir::Read(dir / "a.dat"), "MHDT");

  // A closed file: invalid handle, never a crash.
  EXPECT_EQ(f.Read(buf, 1), -1);
  EXPECT_EQ(f.LastError().cause, kFileInvalidHandle);
  EXPECT_FALSE(f.Write("x"));
  // Closing twice is harmless and still reports success.
  EXPECT_TRUE(f.Close());

  // Create keeps content with NoTruncate and empties it without; Append writes at the end whatever the position.
  ASSERT_TRUE(f.Open(dir / "a.dat", kFileReadWrite | kFileCreate | kFileNoTruncate | kFileAppend));
  f.Seek(0, SeekFrom::Begin);
  ASSERT_TRUE(f.Write("+1"));
  f.Close();
  EXPECT_EQ(TempDir::Read(dir / "a.dat"), "MHDT+1");
  ASSERT_TRUE(f.Open(dir / "a.dat", kFileWrite | kFileCreate));
  f.Close();
  EXPECT_EQ(TempDir::Read(dir / "a.dat"), "");
}

// The exclusion holds between two File objects of the same process too, not only between
// processes.
TEST(File, NotSharedRefusesASecondOpenerWithoutTouchingTheFile) {
  TempDir dir;
  const std::string path = dir / "20261217_10.txt";
  File first;
  ASSERT_TRUE(first.Open(path, kFileReadWrite | kFileCreate | kFileNotShared));
  ASSERT_TRUE(first.Write("line\r\n"));
  File second;
  // A truncating open must not empty the holder's file before it is refused.
  EXPECT_FALSE(second.Open(path, kFileReadWrite | kFileCreate | kFileNotShared));
  EXPECT_EQ(second.LastError().cause, kFileSharingViolation);
  EXPECT_EQ(TempDir::Read(path), "line\r\n");
  // Moving the file object keeps the lock with it.
  File moved = std::move(first);
  // If the lock had stayed with the moved-from object or been dropped, this open would succeed.
  EXPECT_FALSE(second.Open(path, kFileRead | kFileNotShared));
  moved.Close();
  EXPECT_TRUE(second.Open(path, kFileRead | kFileNotShared));
}

TEST(FileHelpers, MoveNeverReplaces) {
  TempDir dir;
  TempDir::Write(dir / "a.tif", "A");
  TempDir::Write(dir / "b.tif", "B");
  FileError err;
  // The taken target is refused and both files keep their contents.
  EXPECT_FALSE(MoveFileNoReplace(dir / "a.tif", dir / "b.tif", &err));
  EXPECT_EQ(err.cause, kFileAccessDenied);
  EXPECT_EQ(TempDir::Read(dir / "a.tif"), "A");
  EXPECT_EQ(TempDir::Read(dir / "b.tif"), "B");
  ASSERT_TRUE(MoveFileNoReplace(dir / "a.tif", dir / "c.tif"));
  EXPECT_FALSE(FileExists(dir / "a.tif"));
  EXPECT_EQ(TempDir::Read(dir / "c.tif"), "A");
  EXPECT_FALSE(MoveFileNoReplace(dir / "a.tif", dir / "d.tif", &err));
  EXPECT_EQ(err.cause, kFileNotFound);
}

// rename(2) cannot cross file systems, so the move has to copy the data and then remove the
// source. The test needs two different devices to reach that path.
TEST(FileHelpers, MoveAcrossFileSystems) {
  TempDir here;
  TempDir there("/dev/shm");
  struct stat a {}, b {};
  if (!there.ok() || ::stat(here.path().c_str(), &a) != 0 || ::stat(there.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system";
  const std::string page(100000, 'x');
  TempDir::Write(here / "p.tif", page);
  // 0640 differs from the 0644 that a common umask would give a new file, so a match at the end
  // shows the mode was carried over.
  ASSERT_EQ(::chmod((here / "p.tif").c_str(), 0640), 0);
  TempDir::Write(there / "taken.tif", "T");
  FileError err;
  EXPECT_FALSE(MoveFileNoReplace(here / "p.tif", there / "taken.tif", &err));
  EXPECT_EQ(TempDir::Read(there / "taken.tif"), "T");
  EXPECT_TRUE(FileExists(here / "p.tif"));
  ASSERT_TRUE(MoveFileNoReplace(here / "p.tif", there / "p.tif", &err)) << err.Text();
  EXPECT_FALSE(FileExists(here / "p.tif"));
  EXPECT_EQ(TempDir::Read(there / "p.tif"), page);
  struct stat st {};
  ASSERT_EQ(::stat((there / "p.tif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(FindFiles(there.path(), "*").size(), 2u);  // no temporary copy left behind
}

TEST(FileHelpers, CopyNeverOverwrites) {
  TempDir dir;
  TempDir::Write(dir / "Config.ini", "[SYSTEM]\r\n");
  ASSERT_TRUE(CopyFileNoOverwrite(dir / "Config.ini", dir / "Config_20120719_101500.ini"));
  EXPECT_EQ(TempDir::Read(dir / "Config_20120719_101500.ini"), "[SYSTEM]\r\n");
  // The source now differs from the first copy, so an overwrite would show in the target's
  // content.
  TempDir::Write(dir / "Config.ini", "changed");
  FileError err;
  EXPECT_FALSE(CopyFileNoOverwrite(dir / "Config.ini", dir / "Config_20120719_101500.ini", &err));
  EXPECT_EQ(err.cause, kFileAccessDenied);
  EXPECT_EQ(TempDir::Read(dir / "Config_20120719_101500.ini"), "[SYSTEM]\r\n");
  EXPECT_FALSE(CopyFileNoOverwrite(dir / "none.ini", dir / "x.ini", &err));
  EXPECT_EQ(err.cause, kFileNotFound);
  // A copy that fails on its source must not leave an empty target.
  EXPECT_FALSE(FileExists(dir / "x.ini"));
}

TEST(FileHelpers, DeleteAndFolders) {
  TempDir dir;
  const std::string deep = dir / "Glimra for Parlo+/EvtLog/sub";
  ASSERT_TRUE(CreateDirectories(deep));
  EXPECT_TRUE(CreateDirectories(deep));  // already there
  EXPECT_TRUE(DirectoryExists(deep));
  TempDir::Write(dir / "file", "x");
  // A regular file stands where a folder is needed, so the path cannot be built.
  EXPECT_FALSE(CreateDirectories(dir / "file/sub"));
  EXPECT_FALSE(DirectoryExists(dir / "file"));
  EXPECT_TRUE(DeleteFile(dir / "file"));
  FileError err;
  EXPECT_FALSE(DeleteFile(dir / "file", &err));
  EXPECT_EQ(err.cause, kFileNotFound);
}

TEST(FileHelpers, FindFilesMatchesLikeWindows) {
  TempDir dir;
  for (const char* name : {"20261217_10.txt", "OLD.TXT", "a.txt.bak", "b.txt_", "note.csv", "日本.txt"})
    TempDir::Write(dir / name, "12345");
  ASSERT_TRUE(CreateDirectories(dir / "dir.txt"));
  const auto found = FindFiles(dir.path(), "*.txt");
  std::vector<std::string> names;
  for (const FoundFile& f : found) names.push_back(f.name + (f.isDirectory ? "/" : ""));
  // The order is by byte value: '2', 'O', 'd', then the UTF-8 lead byte of the Japanese name. The
  // pattern must cover the whole name, so a.txt.bak and b.txt_ stay out.
  EXPECT_EQ(names, (std::vector<std::string>{"20261217_10.txt", "OLD.TXT", "dir.txt/", "日本.txt"}));
  EXPECT_EQ(found[0].size, 5);
  EXPECT_GT(found[0].modified, 0);
  // Six files and one folder; the "." and ".." entries are not reported.
  EXPECT_EQ(FindFiles(dir.path(), "*.*").size(), 7u);
  EXPECT_TRUE(FindFiles(dir / "missing", "*").empty());

  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"ER*.CSV", "er20261217.csv", true}, {"ER*.CSV", "ER.CSV", true}, {"ER?.CSV", "ER1.CSV", true},
      {"ER?.CSV", "ER12.CSV", false},      {"?.txt", "日.txt", true},   {"*a*b", "xaxxb", true},
      {"*a*b", "xaxxbc", false},           {"", "", true},              {"a", "", false},
  };
  // The cases show that '*' may match nothing, '?' takes exactly one character even if it is
  // several bytes long, and letter case is ignored.
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FileHelpers, ReadAndWriteWholeFiles) {
  TempDir dir;
  const std::string path = dir / "portset.dat";
  // Zero bytes must survive both ways, so length has to come from the string's size and not from a
  // terminator.
  ASSERT_TRUE(WriteFileAtomic(path, std::string(85, '\0')));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, &content));
  EXPECT_EQ(content, std::string(85, '\0'));
  // Through a link the target is replaced and the link stays.
  ASSERT_EQ(::symlink(path.c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(dir / "link", "new"));
  EXPECT_EQ(TempDir::Read(path), "new");
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it to the target.
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  FileError err;
  EXPECT_FALSE(ReadWholeFile(dir / "none", &content, &err));
  EXPECT_EQ(err.cause, kFileNotFound);
  EXPECT_FALSE(WriteFileAtomic(dir / "none/x", "x", &err));
  EXPECT_NE(err.cause, kFileNone);
}

}  // namespace
