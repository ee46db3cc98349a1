/*
 * Converts page files built from synthetic fax images to TIFF and checks the result at two levels:
 * the raw bytes of each 256-byte page block, and the pages as libtiff and its command-line tools
 * read them. The first test covers the block alone, before and after patching. The others go
 * through the fixture's Convert, which records the images expected to survive, writes the page
 * file and leaves the TIFF on disk for the test to read back.
 */
#include "convert/tiff_writer.h"

#include <gtest/gtest.h>

#include "convert/converter.h"
#include "convert/page_file.h"
#include "fax_images.h"
#include "temp_dir.h"

namespace convert_test {
namespace {

// Each byte is widened before the shift: as a plain int, a byte of 0x80 or more moved up by 24
// would not fit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// tiffinfo reads every directory and decodes the data without a complaint; tiffcp copies the file.
void ExpectLibtiffToolsClean(const TempDir& dir, const std::string& tiff) {
  std::string out;
  EXPECT_EQ(RunCommand("tiffinfo -D '" + tiff + "'", &out), 0) << out;
  // Leaving out the first letter matches both "Warning" and "warning"; the next line does the same
  // for "Error".
  EXPECT_EQ(out.find("arning"), std::string::npos) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  // The / binds tighter than +, so the path of the copy is built before the command is joined
  // together.
  EXPECT_EQ(RunCommand("tiffcp '" + tiff + "' '" + dir / "copy.tif" + "'", &out), 0) << out;
  EXPECT_EQ(out, "");
}

TEST(TiffPageBlock, UnpatchedAndPatchedLayout) {
  convert::PageBlock block = convert::UnpatchedPageBlock();
  const std::vector<uint8_t> raw(block.begin(), block.end());
  EXPECT_EQ(raw[0], 'I');
  EXPECT_EQ(raw[1], 'I');
  EXPECT_EQ(Le16(raw, 2), 42);
  EXPECT_EQ(Le32(raw, 4), 8u);
  EXPECT_EQ(Le16(raw, 8), 16);
  // Entries must rise by tag number, as TIFF requires. Each takes 12 bytes from offset 10: tag,
  // type, count, value. Entry 7 (tag 273, strip offset) starts at 94 and so has its value at 102.
  const uint16_t tags[16] = {254, 256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 282, 283, 292, 296, 297};
  const uint16_t types[16] = {4, 4, 4, 3, 3, 3, 3, 4, 3, 4, 4, 5, 5, 4, 3, 3};
  const uint32_t values[16] = {2, 0, 0, 1, 3, 0, 2, 2, 1, 0, 0, 1, 1, 0, 2, 0};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(Le16(raw, 10 + 12 * i), tags[i]);
    EXPECT_EQ(Le16(raw, 10 + 12 * i + 2), types[i]) << tags[i];
    // Tag 297, the page number, holds two 16-bit numbers, page and total; both fit in the value
    // field.
    EXPECT_EQ(Le32(raw, 10 + 12 * i + 4), i == 15 ? 2u : 1u) << tags[i];
    EXPECT_EQ(Le32(raw, 10 + 12 * i + 8), values[i]) << tags[i];
  }
  // The 16 entries end at 10 + 16 * 12 = 202. The next-directory offset, both resolution fractions
  // and the padding follow, all zero until patched.
  for (size_t i = 202; i < 256; ++i) EXPECT_EQ(raw[i], 0) << i;

  // The block is placed at file offset 5000, and TIFF offsets count from the start of the file.
  // The strip is therefore at 5000 + 256 = 5256, and the resolution fractions stored at 206 and
  // 214 are referred to as 5206 and 5214.
  convert::ApplyPatch(block, 5000, {1728, 99, 1234, 200, 400, 7777});
  const std::vector<uint8_t> p(block.begin(), block.end());
  const std::pair<size_t, uint32_t> fields[] = {{30, 1728},  {42, 99},   {102, 5256}, {126, 99},
                                                 {138, 1234}, {150, 5206}, {206, 200},  {210, 1},
                                                 {162, 5214}, {214, 400},  {218, 1},    {202, 7777}};
  for (const auto& [at, value] : fields) EXPECT_EQ(Le32(p, at), value) << at;
}

class TiffWriter : public ::testing::Test {
 protected:
  // Page i: a synthetic image of its own, or (not kept) data without one acceptable line.
  void Convert(const std::vector<bool>& keep, uint32_t mode = 4) {
    std::vector<PageSpec> specs;
    images_.clear();
    const uint32_t width = convert::ModeFor(uint16_t(mode)).width;
    for (size_t i = 0; i < keep.size(); ++i) {
      // Heights differ by 13 lines (40, 53, 66), so pages that changed places cannot compare
      // equal.
      const Bitmap image = SyntheticPage(width, 40 + uint32_t(i) * 13, uint32_t(i));
      // Only kept pages are recorded, so images_ lists the expected TIFF pages in output order.
      if (keep[i]) images_.push_back(image);
      specs.push_back({mode, keep[i] ? EncodeMh(image) : std::vector<uint8_t>(300, 0xA5)});
    }
    WriteFile(dir_ / "p.dat", BuildPageFile(specs));
    result_ = convert::ConvertPageFile(dir_ / "p.dat", tiff_, {});
  }
  TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order and this one uses the
  // folder.
  std::string tiff_ = dir_ / "p.tif";
  std::vector<Bitmap> images_;
  convert::TiffConversion result_;
};

TEST_F(TiffWriter, OnePage) {
  Convert({true});
  EXPECT_EQ(result_.result, 0);
  EXPECT_EQ(result_.pagesWritten, 1);
  const std::vector<uint8_t> raw = ReadFile(tiff_);
  EXPECT_EQ(Le32(raw, 202), 0u);    // the only directory
  EXPECT_EQ(Le32(raw, 102), 256u);  // strip right after the block
  // The strip runs to the end of the file, with nothing after it.
  EXPECT_EQ(Le32(raw, 138), raw.size() - 256);
  const TiffRead read = ReadTiff(tiff_);
  ASSERT_TRUE(read.opened);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(read.messages.empty()) << read.messages.front();
  ASSERT_EQ(read.pages.size(), 1u);
  const TiffPage& page = read.pages[0];
  EXPECT_TRUE(page.image == images_[0]);
  EXPECT_EQ(page.compression, 3);
  EXPECT_EQ(page.fillOrder, 2);
  EXPECT_EQ(page.photometric, 0);
  EXPECT_EQ(page.resolutionUnit, 2);  // inch
  EXPECT_EQ(page.xResolution, 200.0f);
  EXPECT_EQ(page.yResolution, 200.0f);  // fine
  ExpectLibtiffToolsClean(dir_, tiff_);
}

TEST_F(TiffWriter, DroppedPagesKeepTheChainInOrder) {
  const std::vector<std::vector<bool>> cases = {
      {true, false, true},  {true, true, false},  {false, true, true},           {true, false, false},
      {false, false, true}, {true, true, true, true}, {false, true, false, true, false}};
  for (const std::vector<bool>& keep : cases) {
    SCOPED_TRACE(::testing::PrintToString(keep));
    Convert(keep);
    ASSERT_EQ(result_.pagesWritten, int(images_.size()));
    const std::vector<uint8_t> raw = ReadFile(tiff_);
    // Each strip ends where the next block begins; each next offset is 8 bytes into that block.
    size_t block = 0;
    for (size_t i = 0; i < images_.size(); ++i) {
      // Stops the test before the reads below could run past the end of the data.
      ASSERT_LE(block + 256, raw.size());
      // With a first strip of 1000 bytes the next block begins at 1256, and the offset stored at
      // 202 must be 1264, past that block's 8-byte header.
      const size_t end = block + 256 + Le32(raw, block + 138);
      EXPECT_EQ(Le32(raw, block + 102), block + 256);
      EXPECT_EQ(Le32(raw, block + 202), i + 1 == images_.size() ? 0u : uint32_t(end + 8));
      block = end;
    }
    // Catches bytes left behind by a dropped last page, as in {true, true, false}.
    EXPECT_EQ(block, raw.size());
    const TiffRead read = ReadTiff(tiff_);
    EXPECT_TRUE(read.messages.empty()) << read.messages.front();
    ASSERT_EQ(read.pages.size(), images_.size());
    for (size_t i = 0; i < images_.size(); ++i) EXPECT_TRUE(read.pages[i].image == images_[i]) << "page " << i;
    ExpectLibtiffToolsClean(dir_, tiff_);
  }
}

TEST_F(TiffWriter, AnExistingFileIsEmptiedFirst) {
  Convert({true, true});
  const std::vector<uint8_t> fresh = ReadFile(tiff_);
  // Three times the length, so that any part not cut off would remain behind the new pages and
  // break the comparison.
  WriteFile(tiff_, std::vector<uint8_t>(fresh.size() * 3, 0xEE));  // left over from an earlier failure
  Convert({true, true});
  EXPECT_TRUE(ReadFile(tiff_) == fresh);
}

TEST_F(TiffWriter, ResolutionsFollowTheMode) {
  struct Case {
    uint32_t mode;
    float x, y;
    uint32_t width;
  };
  // Modes 0 and 2 differ in width alone, as do 64 and 66. The 400 dpi widths are double the 200
  // dpi ones: 3456 = 2 * 1728 and 4864 = 2 * 2432.
  for (const Case c : {Case{0, 200, 100, 1728}, Case{16, 200, 400, 1728}, Case{2, 200, 100, 2432},
                       Case{64, 400, 400, 3456}, Case{66, 400, 400, 4864}}) {
    SCOPED_TRACE(c.mode);
    Convert({true}, c.mode);
    const TiffRead read = ReadTiff(tiff_);
    ASSERT_EQ(read.pages.size(), 1u);
    EXPECT_EQ(read.pages[0].image.width, c.width);
    EXPECT_EQ(read.pages[0].xResolution, c.x);
    EXPECT_EQ(read.pages[0].yResolution, c.y);
    EXPECT_TRUE(read.pages[0].image == images_[0]);
  }
}

}  // namespace
}  // namespace convert_test
