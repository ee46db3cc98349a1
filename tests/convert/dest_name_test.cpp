/*
 * Checks how a page file's name becomes the name and folder of the delivered TIFF, and how that
 * file is moved there. The name tests are pure text work: the leading letter picks the folder, the
 * parts around '@' give number and time, and a user format joins them unless it is refused. The
 * Delivery tests then use real files to show that a move does not replace an existing file and
 * leaves the source in place when it fails.
 */
#include "convert/dest_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "convert/delivery.h"
#include "temp_dir.h"

namespace convert_test {
namespace {

using convert::NameSettings;

// Global so that the lambda below needs no capture and one constant serves all tests. A test that
// counts traces has to clear it first.
std::vector<std::string> g_traces;
const convert::TraceFn kTrace = [](const std::string& line) { g_traces.push_back(line); };

TEST(TiffPath, OnlyTheFinalExtensionChanges) {
  EXPECT_EQ(convert::TiffPathFor("/d/faxtmp/RGuest@20261217105411.dat"), "/d/faxtmp/RGuest@20261217105411.tif");
  // The dot in the folder name "x.data" must not be mistaken for the start of the extension.
  EXPECT_EQ(convert::TiffPathFor("/home/x.data/faxtmp/R0312@1.dat"), "/home/x.data/faxtmp/R0312@1.tif");
  EXPECT_EQ(convert::TiffPathFor("/d/R1@2.DAT"), "/d/R1@2.tif");
  EXPECT_EQ(convert::TiffPathFor("/d/R1@2"), "/d/R1@2.tif");  // never the page file itself
}

TEST(DestinationName, DefaultsAndOrder) {
  NameSettings s;
  s.recvDir = "/host/recv/";
  // One folder ends with a slash and the other does not; both must give exactly one separator in
  // the result.
  s.sendDir = "/host/send";
  struct Case {
    const char* page;
    int recvTimeFirst, sendTimeFirst;
    const char* expected;
  };
  // A leading R or r selects the receive folder and adds "_N", while S and O select the send
  // folder without it. The text before '@' is the number and the text after it the time; the two
  // flags decide which comes first.
  const Case cases[] = {
      {"/d/faxtmp/RGuest@20261217105411.dat", 1, 1, "/host/recv/MLRF20261217105411_Guest_N.tif"},
      {"/d/faxtmp/SGuest@20261217105411.dat", 1, 1, "/host/send/MLSF20261217105411_Guest.tif"},
      {"/d/faxtmp/RGuest@20261217105411.dat", 0, 1, "/host/recv/MLRFGuest_20261217105411_N.tif"},
      {"/d/faxtmp/S0312345678@20261217105411.dat", 1, 0, "/host/send/MLSF0312345678_20261217105411.tif"},
      {"/d/faxtmp/r0312@20261217105411.dat", 1, 1, "/host/recv/MLRF20261217105411_0312_N.tif"},
      {"/d/faxtmp/O99@20261217105411.dat", 1, 1, "/host/send/MLSF20261217105411_99.tif"},
  };
  for (const Case& c : cases) {
    s.recvTimeFirst = c.recvTimeFirst;
    s.sendTimeFirst = c.sendTimeFirst;
    EXPECT_EQ(convert::DestinationPath(s, c.page, kTrace), c.expected);
  }
}

// The number and time come from a file name that may hold anything, so unwanted characters are
// removed, not replaced.
TEST(DestinationName, OutsideTextStaysAPlainName) {
  NameSettings s;
  s.recvDir = "/host/recv/";
  // Caller parts from the page file name: only digits, ASCII letters and '_' get through.
  EXPECT_EQ(convert::DestinationPath(s, "/d/R03-12.34%s~x@2026 12:17.dat", kTrace), "/host/recv/MLRF20261217_031234sx_N.tif");
  // All three bytes of the UTF-8 character are dropped, which leaves an empty number between the
  // two underscores.
  EXPECT_EQ(convert::DestinationPath(s, "/d/R\xe5\x8f\x97@1.dat", kTrace), "/host/recv/MLRF1__N.tif");
  EXPECT_EQ(convert::DestinationPath(s, "/d/R12.dat", kTrace), "/host/recv/MLRF_12_N.tif");  // no '@'
}

// Both a relative and an empty folder are refused. The delivered name is still built as usual,
// only the folder of the page file takes the place of the setting.
TEST(DestinationName, AFolderThatIsNotAbsoluteLeavesTheFileBesideThePageFile) {
  NameSettings s;
  s.recvDir = "recv/";  // relative; the send folder is empty
  const std::pair<const char*, const char*> cases[] = {{"/d/faxtmp/R1@2.dat", "/d/faxtmp/MLRF2_1_N.tif"},
                                                       {"/d/faxtmp/S1@2.dat", "/d/faxtmp/MLSF2_1.tif"}};
  for (const auto& [page, expected] : cases) {
    g_traces.clear();
    EXPECT_EQ(convert::DestinationPath(s, page, kTrace), expected);
    ASSERT_EQ(g_traces.size(), 1u);
  }
  // The list is cleared for each case, so this is the trace of the last one, where the send folder
  // is empty.
  EXPECT_EQ(g_traces[0], "[FileName] destination folder refused: \"\" -> \"/d/faxtmp/\"");
}

TEST(NameFormat, UnsafeFormatsFallBackToTheDefault) {
  // Refused are conversions other than a plain %s, more than two of them, path characters, a
  // leading dot, control characters and invalid UTF-8. The bytes c0 af are an overlong form, while
  // c2 85 is well formed but encodes a control character.
  const char* refused[] = {"%d_%s", "%s%s%s", "a/%s_%s", "..%s_%s", "a\\%s", "c:%s", "x\x01%s", "%", "%s%",
                           "%n%s", "%x", "%-5s", "tab\t%s", "\xff%s", "\xc0\xaf%s", "\xc2\x85%s",
                           // degenerate: a hidden ".tif", the same name for every fax, a hidden file
                           "", "FAX", "100%%", "%%s", ".%s_%s"};
  for (const char* format : refused) {
    g_traces.clear();
    EXPECT_FALSE(convert::IsSafeNameFormat(format)) << format;
    // The default format takes over with the same two texts, so T and N give MLRFT_N, and one
    // trace reports the refusal.
    EXPECT_EQ(convert::FormatName(format, convert::kDefaultRecvFormat, "T", "N", kTrace), "MLRFT_N") << format;
    EXPECT_EQ(g_traces.size(), 1u);
  }
  struct Accepted {
    const char* format;
    const char* result;
  };
  // One or two %s are allowed. With just one, only the first text is used, so "FAX%s" gives FAXT
  // and N is dropped; "%%" becomes a single percent sign.
  const Accepted accepted[] = {{"FAX%s", "FAXT"}, {"%s", "T"}, {"100%%_%s_%s", "100%_T_N"},
                               {"受信%s-%s", "受信T-N"}, {"%s %s", "T N"}, {"a.b%s", "a.bT"}};
  for (const Accepted& a : accepted) {
    g_traces.clear();
    EXPECT_TRUE(convert::IsSafeNameFormat(a.format)) << a.format;
    EXPECT_EQ(convert::FormatName(a.format, convert::kDefaultRecvFormat, "T", "N", kTrace), a.result);
    EXPECT_TRUE(g_traces.empty());
  }
  // The substituted text is taken as it is, never as a format.
  EXPECT_EQ(convert::FormatName("%s_%s", "", "%s%n", "%%", kTrace), "%s%n_%%");
}

// Works on small text files in a temporary folder, since the move does not depend on TIFF content.
class Delivery : public ::testing::Test {
 protected:
  // Returns the path it was given, so that a file can be created and named in one statement.
  std::string Make(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  static std::string Text(const std::string& path) {
    const std::vector<uint8_t> b = ReadFile(path);
    return {b.begin(), b.end()};
  }
  TempDir dir_;
};

// Both b.tif and b_1.tif are taken, so counting goes on to b_2.tif, and neither older file is
// touched.
TEST_F(Delivery, AnExistingFileGetsAFreeNameBesideIt) {
  const std::string from = Make(dir_ / "a.tif", "new");
  const std::string to = Make(dir_ / "b.tif", "old");
  Make(dir_ / "b_1.tif", "older");
  const convert::MoveResult moved = convert::MoveToFreeName(from, to);
  EXPECT_TRUE(moved.moved);
  EXPECT_EQ(moved.path, dir_ / "b_2.tif");
  EXPECT_EQ(Text(moved.path), "new");
  EXPECT_EQ(Text(to), "old");
  EXPECT_EQ(Text(dir_ / "b_1.tif"), "older");
  EXPECT_FALSE(Exists(from));
  // Only a dot inside the last path part, and not at its start, marks an extension. In both of
  // these cases the number therefore goes to the very end.
  EXPECT_EQ(convert::DerivedName("/a.b/c", 3), "/a.b/c_3");
  EXPECT_EQ(convert::DerivedName("/a/.tif", 3), "/a/.tif_3");
}

// The target's folder does not exist, so the system reports ENOENT. The source must still be
// complete afterwards.
TEST_F(Delivery, AFailedMoveLeavesTheFile) {
  const std::string from = Make(dir_ / "a.tif", "data");
  const convert::MoveResult moved = convert::MoveToFreeName(from, dir_ / "missing/b.tif");
  EXPECT_FALSE(moved.moved);
  EXPECT_EQ(moved.error.osError, ENOENT);
  EXPECT_EQ(Text(from), "data");
}

TEST_F(Delivery, AcrossFileSystems) {
  struct stat a{}, b{};
  // The test means something only when both folders lie on different devices. A plain rename
  // cannot cross that border, so the content has to be copied and the source removed.
  if (::stat("/dev/shm", &b) != 0 || ::stat(dir_.path().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // A writable array, because mkdtemp replaces the X characters in place.
  char templ[] = "/dev/shm/orva-convert-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string target = templ;
  const std::string from = Make(dir_ / "a.tif", std::string(200000, 'x'));
  Make(target + "/b.tif", "old");
  const convert::MoveResult moved = convert::MoveToFreeName(from, target + "/b.tif");
  EXPECT_TRUE(moved.moved);
  EXPECT_EQ(moved.path, target + "/b_1.tif");
  EXPECT_EQ(Text(moved.path).size(), 200000u);
  EXPECT_EQ(Text(target + "/b.tif"), "old");
  EXPECT_FALSE(Exists(from));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::remove_all(target, ec), 3u);  // the folder and two files: no temporary left
}

}  // namespace
}  // namespace convert_test
