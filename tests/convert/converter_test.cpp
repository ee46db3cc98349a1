/*
 * Runs whole conversion jobs on page files built in a temporary folder and checks everything a
 * caller can observe: the outcome, the files left behind and the exact trace lines. A job reads
 * the page file, writes a TIFF beside it and then moves that TIFF to the receive or send folder,
 * so each test stops the path at a different step. Further tests cover the messages that carry a
 * file name byte by byte and the queue that lets one job run at a time.
 */
#include "convert/converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fax_images.h"
#include "temp_dir.h"

namespace convert_test {
namespace {

using convert::ConversionJob;
using convert::ConversionOutcome;
using ::testing::ElementsAre;

// The hooks store this, so recorded traces and file errors land in the fixture itself. The
// constructor body runs after all members are initialised, which is why it can already copy the
// folder paths into the job.
class Conversion : public ::testing::Test {
 protected:
  Conversion() {
    hooks_.trace = [this](const std::string& line) { traces_.push_back(line); };
    hooks_.fileError = [this](int cause, const std::string& path) { fileErrors_.push_back({cause, path}); };
    job_.names.recvDir = recv_;
    job_.names.sendDir = send_;
  }
  // A page file of synthetic pages; a page given as nullopt holds nothing acceptable.
  std::string PageFile(const std::string& name, const std::vector<bool>& readable) {
    std::vector<PageSpec> specs;
    for (size_t i = 0; i < readable.size(); ++i) {
      // Each page gets its own height and seed, for example 60 rows and seed 7 for the first, 61
      // and 8 for the second, so swapped or repeated pages cannot compare equal.
      const Bitmap image = SyntheticPage(1728, 60 + uint32_t(i), uint32_t(i) + 7);
      // Only readable pages are kept, so images_ is the list of pages the TIFF should contain, in
      // order.
      if (readable[i]) images_.push_back(image);
      // An unreadable page still has a valid page header; only its 500 data bytes are no usable
      // fax lines.
      specs.push_back({4, readable[i] ? EncodeMh(image) : std::vector<uint8_t>(500, 0x5A)});
    }
    const std::string path = faxtmp_ + name;
    WriteFile(path, BuildPageFile(specs));
    return path;
  }
  ConversionOutcome Run(const std::string& pageFile) {
    job_.pageFilePath = pageFile;
    return convert::RunConversionJob(job_, hooks_);
  }
  // Compares whole lines, so an expected text must include everything the trace says.
  bool Traced(const std::string& text) const { return std::find(traces_.begin(), traces_.end(), text) != traces_.end(); }
  std::vector<std::string> FilesIn(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make list comparisons
    // stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before the three folder strings, because members are initialised in
  // declaration order and each of those calls Mkdir on it.
  TempDir dir_;
  // File names are appended to this directly, here and in the tests, so the returned path has to
  // end with a separator.
  std::string faxtmp_ = dir_.Mkdir("data/faxtmp");
  std::string recv_ = dir_.Mkdir("host/recv");
  std::string send_ = dir_.Mkdir("host/send");
  ConversionJob job_;
  convert::ConvertHooks hooks_;
  std::vector<std::string> traces_;
  std::vector<std::pair<int, std::string>> fileErrors_;
  std::vector<Bitmap> images_;
};

// The second of four pages is unreadable. It is dropped without failing the job: the result stays
// 0, three pages are written, and the pages after it still arrive.
TEST_F(Conversion, PagesAreDeliveredInOrderWithoutTheUnreadableOne) {
  const std::string P = PageFile("RGuest@20261217105411.dat", {true, false, true, true});
  const std::string T = faxtmp_ + "RGuest@20261217105411.tif";
  const std::string D = recv_ + "MLRF20261217105411_Guest_N.tif";
  const ConversionOutcome out = Run(P);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.pagesWritten, 3);
  EXPECT_TRUE(out.lastErrorText.empty());
  EXPECT_TRUE(out.publicLine);
  EXPECT_EQ(out.destinationPath, D);
  EXPECT_EQ(out.deliveredName, "MLRF20261217105411_Guest_N.tif");
  EXPECT_TRUE(FilesIn(faxtmp_).empty());  // page file deleted, TIFF moved
  const TiffRead read = ReadTiff(D);
  EXPECT_TRUE(read.messages.empty());
  ASSERT_EQ(read.pages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(read.pages[i].image == images_[i]) << i;
  // The list must match completely and in order, which also proves that the dropped page adds no
  // trace of its own.
  EXPECT_THAT(traces_, ElementsAre("TIFF コンバート MH:" + P + " -->> TIFF:" + T,
                                   "TIFF コンバート完了 MH:" + P + " -->> TIFF:" + T, "TIFF ファイル移動",
                                   "TIFF ファイル完了 " + T + " -->> " + D));
  EXPECT_TRUE(fileErrors_.empty());
}

TEST_F(Conversion, ALocalFaxGoesToTheSendFolder) {
  // With 0 the number comes before the time in the name, the reverse of the receive test above.
  job_.names.sendTimeFirst = 0;
  const ConversionOutcome out = Run(PageFile("S0312345678@20261217105411.dat", {true}));
  EXPECT_FALSE(out.publicLine);
  EXPECT_EQ(out.destinationPath, send_ + "MLSF0312345678_20261217105411.tif");
  EXPECT_EQ(ReadTiff(out.destinationPath).pages.size(), 1u);
}

// A job without one usable page is no error: the result is 0, but nothing is delivered, and both
// the page file and the started TIFF are gone afterwards.
TEST_F(Conversion, NoAcceptablePageMeansNoTiffAnywhere) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  std::vector<uint8_t> aborted = BuildPageFile({{4, std::vector<uint8_t>(4000, 0x11)}});
  // The file header takes 32 bytes, so the first page header starts at 32. Its length field is at
  // 32 + 8 = 40 and its next offset at 44, together the eight bytes cleared here.
  std::fill(aborted.begin() + 40, aborted.begin() + 48, 0);  // the page the watchdog cut: length 0, next 0
  const Case cases[] = {
      {"all pages corrupt", BuildPageFile({{4, std::vector<uint8_t>(700, 0xA5)}, {4, {}}})},
      {"incomplete first page", aborted},
      {"header only", BuildPageFile({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so old traces would satisfy the checks of the next case.
    traces_.clear();
    const std::string P = faxtmp_ + "RGuest@20261217105411.dat";
    WriteFile(P, c.file);
    const ConversionOutcome out = Run(P);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.pagesWritten, 0);
    EXPECT_FALSE(out.delivered());
    EXPECT_TRUE(Traced("MH変換失敗"));
    // The line ends right after the arrow because there is no destination path to name.
    EXPECT_TRUE(Traced("TIFF ファイル完了 " + faxtmp_ + "RGuest@20261217105411.tif -->> "));
    EXPECT_TRUE(FilesIn(faxtmp_).empty());
    EXPECT_TRUE(FilesIn(recv_).empty());
  }
}

// The job ends with code 101 and the system's reason in the error text. The completion trace is
// written all the same, so that line alone does not mean success.
TEST_F(Conversion, AMissingPageFileCreatesNothing) {
  const std::string P = faxtmp_ + "RGuest@1.dat";
  const ConversionOutcome out = Run(P);
  EXPECT_EQ(out.result, 101);
  EXPECT_EQ(out.lastErrorText, "MHFileOpen:" + P + " " + P + " が見つかりませんでした。");
  EXPECT_TRUE(Traced("ＦＡＸデータファイル:" + P + " オープン失敗  理由:" + P + " が見つかりませんでした。"));
  EXPECT_TRUE(Traced("TIFF コンバート完了 MH:" + P + " -->> TIFF:" + faxtmp_ + "RGuest@1.tif"));
  EXPECT_TRUE(FilesIn(faxtmp_).empty());
}

TEST_F(Conversion, AnUnopenableTiffLeavesThePageFile) {
  const std::string P = PageFile("RGuest@1.dat", {true});
  // A directory with the TIFF's name makes opening that path for writing fail. The page file must
  // then survive, as it is the only copy of the fax.
  std::filesystem::create_directory(faxtmp_ + "RGuest@1.tif");
  const ConversionOutcome out = Run(P);
  EXPECT_EQ(out.result, 102);
  // Only the beginning is compared, because the reason from the system follows it.
  EXPECT_EQ(out.lastErrorText.rfind("TiffFileOpen:" + faxtmp_ + "RGuest@1.tif ", 0), 0u);
  EXPECT_TRUE(Exists(P));
  EXPECT_FALSE(out.delivered());
}

// A taken name is never overwritten. The suffix goes before the extension, and deliveredName must
// carry it as well, so that it matches the file on disk.
TEST_F(Conversion, AnExistingDestinationGetsAFreeName) {
  const std::string D = recv_ + "MLRF20261217105411_Guest_N.tif";
  WriteFile(D, {1, 2, 3});
  const ConversionOutcome out = Run(PageFile("RGuest@20261217105411.dat", {true}));
  EXPECT_EQ(out.destinationPath, recv_ + "MLRF20261217105411_Guest_N_1.tif");
  EXPECT_EQ(out.deliveredName, "MLRF20261217105411_Guest_N_1.tif");
  EXPECT_EQ(ReadFile(D), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(ReadTiff(out.destinationPath).pages.size(), 1u);
}

// The conversion itself succeeds, so the result is 0 and the page file is deleted. The failure
// shows only in the error text and the empty delivered name, and the finished TIFF stays in the
// working folder.
TEST_F(Conversion, AFailedMoveKeepsTheTiffAndTellsTheHostNothing) {
  job_.names.recvDir = dir_ / "host/gone/";
  const ConversionOutcome out = Run(PageFile("RGuest@20261217105411.dat", {true}));
  const std::string T = faxtmp_ + "RGuest@20261217105411.tif";
  EXPECT_EQ(out.result, 0);
  EXPECT_FALSE(out.delivered());
  EXPECT_TRUE(out.deliveredName.empty());
  // The slash operator binds tighter than the plus, so the path is joined first and then appended
  // to the prefix.
  EXPECT_EQ(out.lastErrorText.rfind("TiffFileMove:" + dir_ / "host/gone/MLRF20261217105411_Guest_N.tif ", 0), 0u);
  EXPECT_THAT(FilesIn(faxtmp_), ElementsAre("RGuest@20261217105411.tif"));
  EXPECT_EQ(ReadTiff(T).pages.size(), 1u);
  EXPECT_FALSE(Traced("TIFF ファイル完了 " + T + " -->> " + out.destinationPath));
}

// Code 0 opens the sequence, code 1 carries one byte, and the last code gives the direction, 2 for
// false and 3 for true. Bytes are sign-extended: 0x83 is 131, which arrives as 131 - 256 = -125.
TEST(NameMessages, BeginEachByteSignedThenTheDirection) {
  const auto messages = convert::FileNameMessages("A\x83\x65", false);
  std::vector<std::pair<uint32_t, int32_t>> got;
  for (const convert::NameMessage& m : messages) got.push_back({m.code, m.lParam});
  EXPECT_THAT(got, ElementsAre(std::pair<uint32_t, int32_t>{0, 0}, std::pair<uint32_t, int32_t>{1, 65},
                               std::pair<uint32_t, int32_t>{1, -125}, std::pair<uint32_t, int32_t>{1, 101},
                               std::pair<uint32_t, int32_t>{2, 0}));
  EXPECT_EQ(convert::FileNameMessages("", true).back().code, 3u);
}

// Submit hands the job back when the queue is idle and otherwise stores it, traces and returns
// nothing. Finished hands out the stored jobs in order of arrival; the queue stays busy until a
// call finds none left.
TEST(ConversionQueue, APageFileHandedOverWhileBusyWaitsItsTurn) {
  convert::ConversionQueue queue;
  std::vector<std::string> traces;
  const auto trace = [&](const std::string& line) { traces.push_back(line); };
  auto job = [](const char* p) { return ConversionJob{p, {}, {}}; };
  EXPECT_EQ(queue.Submit(job("a"), trace)->pageFilePath, "a");
  EXPECT_TRUE(queue.busy());
  EXPECT_FALSE(queue.Submit(job("b"), trace));
  EXPECT_FALSE(queue.Submit(job("c"), trace));
  EXPECT_THAT(traces, ElementsAre("MHtoTIFF_Thread Busy", "MHtoTIFF_Thread Busy"));
  EXPECT_EQ(queue.Finished()->pageFilePath, "b");
  EXPECT_TRUE(queue.busy());
  EXPECT_EQ(queue.Finished()->pageFilePath, "c");
  EXPECT_FALSE(queue.Finished());
  EXPECT_FALSE(queue.busy());
  // After the queue has run empty, the next job starts at once again.
  EXPECT_EQ(queue.Submit(job("d"), trace)->pageFilePath, "d");
}

}  // namespace
}  // namespace convert_test
