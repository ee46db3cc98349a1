#include "convert/mh_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fax_images.h"
#include "mh_bits.h"
#include "mh_oracle.h"

namespace convert_test {
namespace {

using convert::Colour;
using convert::DecodePage;
using convert::MhPage;

std::vector<uint8_t> Bytes(const MhPage& page) { return {page.bytes.get(), page.bytes.get() + page.size}; }

// Decodes with the table decoder and checks it against the literal algorithm.
MhPage DecodeBoth(const std::vector<uint8_t>& data, uint32_t width) {
  MhPage fast = DecodePage(data, width);
  const OraclePage literal = LiteralDecodePage(data, width);
  EXPECT_EQ(fast.lineCount, literal.lineCount);
  EXPECT_EQ(fast.badLines, literal.badLines);
  EXPECT_EQ(fast.longestBadRun, literal.longestBadRun);
  EXPECT_TRUE(Bytes(fast) == literal.bytes) << "output differs from the literal algorithm";
  return fast;
}

TEST(MhCodeTables, AreCompletePrefixCodesWithTheDocumentedRuns) {
  for (const Colour colour : {Colour::White, Colour::Black}) {
    double kraft = 0;
    for (int k = 0; k < convert::kCodeSlots; ++k) {
      const convert::CodeSlot slot = convert::T4Code(colour, k);
      const std::string bits = slot.bits;
      ASSERT_FALSE(bits.empty());
      EXPECT_EQ(slot.run, k < 64 ? k : k < 104 ? (k - 63) * 64 : 9999);
      kraft += 1.0 / double(1u << bits.size());
      for (int j = 0; j < convert::kCodeSlots; ++j) {
        const bool isPrefix = j != k && std::string(convert::T4Code(colour, j).bits).rfind(bits, 0) == 0;
        EXPECT_FALSE(isPrefix) << k << " is a prefix of " << j;
      }
    }
    EXPECT_LT(kraft, 1.0);
    EXPECT_GT(kraft, 0.99);  // only prefixes of eight and more zeros start no code
  }
  EXPECT_EQ(std::string(convert::T4Code(Colour::Sync, 104).bits), kEolBits);
  EXPECT_STREQ(convert::T4Code(Colour::Sync, 0).bits, "");
}

struct EdgeCase {
  const char* name;
  std::string stream;
  std::vector<uint8_t> expected;
  uint32_t lines;
};

TEST(MhDecoder, DocumentedEdgeCases) {
  const std::string white = LineCodes({1728});  // codes for 1728 white and 0 white
  const std::string mixed = LineCodes({100, 28, 1600});
  const std::string blackFirst = LineCodes({0, 1728});
  const std::string rtc = kEolBits + kEolBits + kEolBits + kEolBits + kEolBits + kEolBits;
  const std::string tail(16, '0');  // room for the last EOL's 16-bit window
  const std::vector<EdgeCase> cases = {
      {"only RTC", rtc + tail, {0x00, 0x80}, 0},
      {"all-white line", kEolBits + white + rtc + tail, {0x00, 0x80, 0xb2, 0x59, 0x01, 0x00, 0x80}, 1},
      {"black first with white 0", kEolBits + blackFirst + rtc + tail, CleanedPage({blackFirst}), 1},
      {"black first without white 0", kEolBits + blackFirst.substr(8) + rtc + tail, {0x00, 0x80}, 0},
      {"1727 and 1729 dropped",
       kEolBits + mixed + kEolBits + LineCodes({100, 27, 1600}) + kEolBits + LineCodes({100, 29, 1600}) + kEolBits +
           white + rtc + tail,
       CleanedPage({mixed, white}), 2},
      {"garbage instead of EOL", kEolBits + white + "1101" + white + kEolBits + mixed + rtc + tail,
       CleanedPage({mixed}), 1},
      {"no EOL at the start", white + kEolBits + mixed + rtc + tail, CleanedPage({mixed}), 1},
      {"fill before EOLs",
       std::string(5, '0') + kEolBits + white + std::string(3, '0') + kEolBits + mixed + std::string(200, '0') +
           kEolBits + white + rtc + tail,
       CleanedPage({white, mixed, white}), 3},
      {"last EOL without a full window", kEolBits + white + kEolBits + white + kEolBits,  // 70 bits in 9 bytes
       CleanedPage({white}), 1},
      {"no data", "", {0x00, 0x80}, 0},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MhPage page = DecodeBoth(PackBits(c.stream), 1728);
    EXPECT_TRUE(Bytes(page) == c.expected);
    EXPECT_EQ(page.lineCount, c.lines);
  }
}

// Damage is counted as lines that had codes but missed the width; empty lines (RTC, fill) are not damage.
TEST(MhDecoder, CountsBadLinesAndTheirLongestRun) {
  const std::string good = LineCodes({100, 28, 1600});
  const std::string bad = LineCodes({100, 27, 1600});
  const std::string rtc = kEolBits + kEolBits + kEolBits + kEolBits + kEolBits + kEolBits;
  std::string stream = kEolBits;
  for (const std::string* line : {&bad, &good, &bad, &bad, &bad, &good, &bad, &bad}) stream += *line + kEolBits;
  const MhPage page = DecodeBoth(PackBits(stream + rtc + std::string(16, '0')), 1728);
  EXPECT_EQ(page.lineCount, 2u);
  EXPECT_EQ(page.badLines, 6u);
  EXPECT_EQ(page.longestBadRun, 3u);
  const MhPage clean = DecodeBoth(PackBits(kEolBits + good + kEolBits + std::string(200, '0') + rtc + std::string(16, '0')), 1728);
  EXPECT_EQ(clean.badLines, 0u);
}

// A run of bad lines across the middle of a long page, where it is cleaned as two walks, counts as one run.
TEST(MhDecoder, ABadRunAcrossTheMiddleOfALongPageIsOneRun) {
  const std::string good = LineCodes({100, 28, 1600});
  const std::string bad = LineCodes({100, 27, 1600});
  std::string stream = kEolBits;
  for (int i = 0; i < 2000; ++i) stream += (i >= 900 && i < 1100 ? bad : good) + kEolBits;
  const std::vector<uint8_t> data = PackBits(stream + std::string(16, '0'));
  ASSERT_GE(data.size(), 4096u);
  const MhPage page = DecodeBoth(data, 1728);
  EXPECT_EQ(page.badLines, 200u);
  EXPECT_EQ(page.longestBadRun, 200u);
}

TEST(MhDecoder, RunsAboveTheLargestMakeUpCode) {
  const std::string a = LineCodes({4864});             // 2560 + 2304 + 0
  const std::string b = LineCodes({10, 3000, 1854});   // black 2560 + 384 + 56
  const std::string w2560 = convert::T4Code(Colour::White, 103).bits;
  const std::string c = w2560 + w2560 + convert::T4Code(Colour::White, 75).bits + convert::T4Code(Colour::White, 0).bits;
  const std::string stream = kEolBits + a + kEolBits + b + kEolBits + c + kEolBits + std::string(16, '0');
  const MhPage page = DecodeBoth(PackBits(stream), 4864);
  EXPECT_EQ(page.lineCount, 2u);
  EXPECT_TRUE(Bytes(page) == CleanedPage({a, b}));
  EXPECT_EQ(DecodeBoth(PackBits(stream), 2 * 2560 + 768).lineCount, 1u);
}

TEST(MhDecoder, BitsSkippedBetweenCodesAreLeftOut) {
  // A line's codes are kept without the bits skipped between them: zeros in front of an extended make-up
  // code (seven zeros and a 1) start no code and are slid over.
  const std::string w1792 = convert::T4Code(Colour::White, 91).bits;
  const std::string b2560 = convert::T4Code(Colour::Black, 103).bits;
  const std::string line = w1792 + convert::T4Code(Colour::White, 8).bits + b2560 + RunCodes(Colour::Black, 504) +
                           RunCodes(Colour::White, 0);  // 1800 white, 3064 black, 0 white
  const std::string damaged = "0" + w1792 + convert::T4Code(Colour::White, 8).bits + "000" + b2560 +
                              RunCodes(Colour::Black, 504) + RunCodes(Colour::White, 0);
  const std::string stream = kEolBits + damaged + kEolBits + line + kEolBits + std::string(16, '0');
  const MhPage page = DecodeBoth(PackBits(stream), 4864);
  EXPECT_EQ(page.lineCount, 2u);
  EXPECT_TRUE(Bytes(page) == CleanedPage({line, line}));
}

TEST(MhDecoder, WidthZeroAcceptsEmptyLinesLikeTheLiteralAlgorithm) {
  const std::string stream = "0101" + kEolBits + kEolBits + LineCodes({5}) + kEolBits + std::string(16, '0');
  EXPECT_EQ(DecodeBoth(PackBits(stream), 0).lineCount, 2u);
}

// The decoder takes several short codes per table step and loads the window once per four steps; these
// streams put short lines, lines that end exactly at the width inside one step, make-up + terminating pairs
// and EOLs at every bit position relative to those steps.
TEST(MhDecoder, ShortLinesAtEveryBitOffset) {
  const auto codes = [](const std::vector<uint32_t>& runs) {
    std::string bits;
    for (size_t i = 0; i < runs.size(); ++i) bits += RunCodes(i % 2 ? Colour::Black : Colour::White, runs[i]);
    return bits;
  };
  const std::vector<std::vector<uint32_t>> lines = {
      {2, 3},            // "0111" "10": both colours in six bits
      {0, 2, 2, 3},      // white 0 first
      {3, 2, 2, 2, 2},
      {64, 2},           // make-up + terminating in nine bits
      {128, 3, 64, 0},   // make-ups of both colours
      {1728},
      {2560},            // extended make-up: one code of 12 bits
  };
  for (std::vector<uint32_t> runs : lines) {
    const std::string line = codes(runs);
    SCOPED_TRACE(line);
    uint32_t width = 0;
    for (const uint32_t r : runs) width += r;
    runs.push_back(2);
    const std::string longer = codes(runs);  // passes the width inside the step that reaches it
    // The line, the longer one (dropped), the line again with fill before its EOL.
    std::string body;
    for (int k = 0; k < 9; ++k) body += line + kEolBits + longer + kEolBits + line + std::string(k, '0') + kEolBits;
    for (size_t offset = 0; offset < 64; ++offset) {
      const std::string stream = std::string(offset, '1') + kEolBits + body + kEolBits + std::string(16, '0');
      const MhPage page = DecodeBoth(PackBits(stream), width);
      ASSERT_EQ(page.lineCount, 18u) << "offset " << offset;
    }
  }
}

TEST(MhDecoder, RandomShortLinesAndSmallWidths) {
  std::mt19937 rng(20261218);
  for (const uint32_t width : {0u, 1u, 2u, 5u, 13u, 63u, 64u, 65u, 200u}) {
    SCOPED_TRACE(width);
    std::string bits(rng() % 40, rng() % 2 ? '0' : '1');
    for (int line = 0; line < 300; ++line) {
      uint32_t left = width + (rng() % 5 == 0 ? 1 : 0);
      bool white = true;
      do {  // a line always has a white code, even of 0
        const uint32_t run = std::min(left, uint32_t(rng() % (rng() % 4 ? 8 : 140)));
        bits += RunCodes(white ? Colour::White : Colour::Black, run);
        white = !white;
        left -= run;
      } while (left > 0 || rng() % 6 == 0);
      if (rng() % 10 == 0) bits += rng() % 2 ? "1" : "0011";  // garbage
      bits += std::string(rng() % 3 ? 0 : rng() % 20, '0') + kEolBits;
    }
    DecodeBoth(PackBits(bits + std::string(16, '0')), width);
  }
}

// Real pages: every line comes back, and libtiff decodes the cleaned data to the page that was encoded.
void CheckCleanPage(const Bitmap& image, EncodeOptions options) {
  const std::vector<uint8_t> mh = EncodeMh(image, options);
  const MhPage page = DecodeBoth(mh, image.width);
  EXPECT_EQ(page.lineCount, image.height);
  EXPECT_TRUE(DecodeMhWithLibtiff(Bytes(page), image.width, page.lineCount) == image);
}

TEST(MhDecoderDifferential, ItuCharts) {
  if (ItuDir().empty()) GTEST_SKIP() << "ITU charts not found (set ORVA_ITU_DIR)";
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE("itu" + std::to_string(n));
    const Bitmap chart = LoadItuChart(n);
    ASSERT_EQ(chart.width, 1728u);
    CheckCleanPage(chart, {});
    if (n % 3 == 1) CheckCleanPage(chart, {.byteAlignedEol = true});
  }
}

TEST(MhDecoderDifferential, SyntheticPagesOfEveryWidth) {
  for (const uint32_t width : {1728u, 2048u, 2432u, 3456u, 4096u, 4864u}) {
    SCOPED_TRACE(width);
    CheckCleanPage(SyntheticPage(width, 300, width), {});
    CheckCleanPage(SyntheticPage(width, 120, width + 1), {.byteAlignedEol = true});
  }
}

TEST(MhDecoderDifferential, EveryRunLengthInBothColours) {
  Bitmap image = Bitmap::Blank(4864, 4864 / 7 + 2);
  for (uint32_t y = 0; y < image.height; ++y) {  // row y: white 7y, then black up to 2560 + y % 64
    const uint32_t whiteRun = std::min(7 * y, image.width);
    for (uint32_t x = whiteRun; x < std::min(image.width, whiteRun + 2561 + y % 64); ++x) image.Set(x, y);
  }
  CheckCleanPage(image, {});
}

// Damaged and random streams: the table decoder keeps exactly what the literal algorithm keeps.
class Mutations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const Bitmap chart = LoadItuChart(2);
    page_ = new Bitmap(chart.width ? chart : SyntheticPage(1728, 800, 2));
    mh_ = new std::vector<uint8_t>(EncodeMh(*page_));
  }
  static void TearDownTestSuite() {
    delete page_;
    delete mh_;
  }
  static inline Bitmap* page_ = nullptr;
  static inline std::vector<uint8_t>* mh_ = nullptr;
  std::mt19937 rng_{20261217};
};

TEST_F(Mutations, FlippedBits) {
  for (const uint32_t flips : {1u, 3u, 40u, 400u}) {
    std::vector<uint8_t> data = *mh_;
    for (uint32_t i = 0; i < flips; ++i) data[rng_() % data.size()] ^= uint8_t(1u << (rng_() % 8));
    const MhPage page = DecodeBoth(data, 1728);
    EXPECT_LE(page.lineCount, page_->height);
    EXPECT_GE(page.lineCount + 4 * flips, page_->height);  // a flip costs a line or two, not the page
  }
}

TEST_F(Mutations, TruncatedData) {
  for (int i = 0; i < 6; ++i) DecodeBoth({mh_->begin(), mh_->begin() + long(rng_() % mh_->size())}, 1728);
  // A short page cut at every byte offset: the end of the data falls at every point of a line and a step.
  const std::vector<uint8_t> page = EncodeMh(SyntheticPage(1728, 24, 7));
  for (size_t cut = 0; cut <= page.size(); ++cut) {
    SCOPED_TRACE(cut);
    DecodeBoth({page.begin(), page.begin() + long(cut)}, 1728);
  }
}

TEST_F(Mutations, LongFillRuns) {
  const std::string bits = UnpackBits(*mh_);
  static constexpr size_t kFill[] = {0, 1, 7, 64, 13, 2000, 12, 11};
  std::string filled;
  size_t from = 0;
  for (size_t eols = 0;; ++eols) {  // zeros before every EOL
    const size_t at = bits.find(kEolBits, from);
    if (at == std::string::npos) break;
    filled += bits.substr(from, at - from) + std::string(kFill[eols % 8], '0') + kEolBits;
    from = at + kEolBits.size();
  }
  filled += bits.substr(from);
  const MhPage page = DecodeBoth(PackBits(filled), 1728);
  EXPECT_EQ(page.lineCount, page_->height);
  EXPECT_TRUE(DecodeMhWithLibtiff(Bytes(page), 1728, page.lineCount) == *page_);
}

TEST_F(Mutations, AnEolAfterTheMiddleThatTheWalkRunsThrough) {
  // A long page is cleaned as two walks, the second from the first EOL after the middle. Here that EOL
  // follows a stray 1 and the line after it begins with the code of white 1, "000111": a walk from the
  // start reads the 1 as the end of a code, slides into the EOL's zeros and takes its 1 with the next three
  // zeros as an extended make-up code, so it never sees that EOL and drops the line after it, which a walk
  // begun after the EOL would keep.
  const std::string bits = UnpackBits(*mh_);
  const size_t half = bits.find(kEolBits, bits.size() / 2);
  ASSERT_NE(half, std::string::npos);
  const std::string line = LineCodes({1, 1727});
  bool metOne = false;
  for (int lead = 0; lead < 4; ++lead) {  // lines in front move the middle past one EOL or the other
    std::string block;
    for (int i = 0; i < lead; ++i) block += kEolBits + line;
    for (int i = 0; i < 100; ++i) block += "1" + kEolBits + line + kEolBits + line;
    const std::string damaged = bits.substr(0, half) + block + bits.substr(half);
    const size_t split = damaged.find(kEolBits, damaged.size() / 2);
    metOne |= damaged[split - 1] == '1' && damaged.compare(split + kEolBits.size(), 6, "000111") == 0;
    DecodeBoth(PackBits(damaged), 1728);
  }
  EXPECT_TRUE(metOne);
}

TEST_F(Mutations, RandomStreams) {
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> data(1 + rng_() % 3000);
    const int density = i % 3;  // random bytes, sparse bits, mostly zero bytes
    for (uint8_t& b : data) {
      b = uint8_t(rng_());
      if (density >= 1) b &= uint8_t(rng_());
      if (density == 2 && rng_() % 4) b = 0;
    }
    DecodeBoth(data, i % 5 == 0 ? 0 : 1728);
  }
}

TEST_F(Mutations, RandomLinesNearTheWidth) {
  // Lines of random runs that add up to the width or miss it by one, with fill and stray bits between, and
  // zeros in front of extended make-up codes (slid over inside a line that is kept).
  std::string bits;
  for (int line = 0; line < 400; ++line) {
    uint32_t left = 4864;
    if (rng_() % 4 == 0) left += rng_() % 2 ? 1 : -1;
    bool white = true;
    while (left > 0) {
      const uint32_t run = std::min(left, uint32_t(rng_() % (rng_() % 2 ? 40 : 3000)));
      const std::string codes = RunCodes(white ? Colour::White : Colour::Black, run);
      if (codes.rfind("00000001", 0) == 0 && rng_() % 2) bits += std::string(1 + rng_() % 3, '0');
      bits += codes;
      white = !white;
      left -= run;
    }
    if (rng_() % 8 == 0) bits += rng_() % 2 ? "1" : "011";
    bits += std::string(rng_() % 16, '0') + kEolBits;
  }
  EXPECT_GT(DecodeBoth(PackBits(bits + std::string(16, '0')), 4864).lineCount, 200u);
}

}  // namespace
}  // namespace convert_test
