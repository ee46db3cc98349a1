/*
 * Checks how page files are read and repaired: the mode lookup, the walk along the record chain,
 * and the cutting back of a file to its first pages. Most tests build a sound file with
 * BuildPageFile, damage it at known offsets and compare what is still found. The offsets rest on a
 * 32-byte header followed by 16-byte records, each directly before its data, with the length at
 * byte 8 of the record and the next offset at byte 12.
 */
#include "convert/page_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fax_images.h"
#include "temp_dir.h"

namespace convert_test {
namespace {

using convert::ModeFor;
using convert::PageTable;

// In the unlisted modes the low two bits still choose the width and 0x40 the wide group: 0x46 has
// low bits 2 and 0x40 set, so it gets 4864, the width of mode 66, but not its 400 x 400.
TEST(ModeTable, DefinedRowsAndTheNearestRowForOthers) {
  struct Row {
    uint16_t mode, width, x, y;
  };
  const Row rows[] = {
      {0, 1728, 200, 100},  {1, 2048, 200, 100},  {2, 2432, 200, 100},  {4, 1728, 200, 200},
      {5, 2048, 200, 200},  {6, 2432, 200, 200},  {20, 1728, 200, 200}, {21, 2048, 200, 200},
      {22, 2432, 200, 200}, {16, 1728, 200, 400}, {17, 2048, 200, 400}, {18, 2432, 200, 400},
      {64, 3456, 400, 400}, {65, 4096, 400, 400}, {66, 4864, 400, 400},
      // not in the table: the width of the nearest row, 1728 for width bits 3, always 200 x 200
      {3, 1728, 200, 200},  {7, 1728, 200, 200},  {0x20, 1728, 200, 200}, {0x21, 2048, 200, 200},
      {0x13, 1728, 200, 200}, {0x46, 4864, 200, 200}, {0x45, 4096, 200, 200}, {0x43, 1728, 200, 200},
      {0x80, 1728, 200, 200}, {0xFFFF, 1728, 200, 200}, {0xFFFE, 4864, 200, 200},
  };
  for (const Row& r : rows) {
    const convert::PageMode m = ModeFor(r.mode);
    EXPECT_EQ(m.width, r.width) << r.mode;
    EXPECT_EQ(m.xResolution, r.x) << r.mode;
    EXPECT_EQ(m.yResolution, r.y) << r.mode;
  }
}

// Writes v with the low byte first, the byte order of the file's fields; the four bytes must
// already exist.
void Put32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
}

struct TableRead {
  PageTable table;
  std::vector<std::string> traces;
};
// Runs the table reader over a file in memory and collects its trace lines, so that a test can
// check both the pages found and whether the chain ended cleanly.
TableRead Read(const std::vector<uint8_t>& file) {
  TableRead r;
  convert::MemoryReader reader(file.data(), file.size());
  r.table = convert::ReadPageTable(reader, [&](const std::string& line) { r.traces.push_back(line); });
  return r;
}

// The second page has no data but still counts as an entry, because its record is complete and the
// chain goes on after it.
TEST(PageTable, FollowsTheChain) {
  const std::vector<uint8_t> file = BuildPageFile({{4, std::vector<uint8_t>(100, 1)}, {0x41, {}}, {2, {7, 7, 7}}});
  const TableRead r = Read(file);
  ASSERT_EQ(r.table.entries.size(), 3u);
  EXPECT_EQ(r.table.readCause, 0);
  EXPECT_TRUE(r.traces.empty());
  EXPECT_EQ(r.table.entries[0].dataOffset, 48u);
  EXPECT_EQ(r.table.entries[0].dataLength, 100u);
  EXPECT_EQ(r.table.entries[0].width, 1728);
  EXPECT_EQ(r.table.entries[1].dataOffset, 48u + 100 + 16);
  EXPECT_EQ(r.table.entries[1].dataLength, 0u);
  EXPECT_EQ(r.table.entries[1].modeCode, 0x41);
  EXPECT_EQ(r.table.entries[1].width, 4096);
  EXPECT_EQ(r.table.entries[2].dataLength, 3u);
  EXPECT_EQ(r.table.entries[2].yResolution, 100);
}

TEST(PageTable, DamagedChainsEndWithATrace) {
  const std::vector<uint8_t> good = BuildPageFile({{4, std::vector<uint8_t>(100, 1)}, {4, std::vector<uint8_t>(50, 2)}});
  // Start of the second record, 148; its data begins at 164 and runs to the end of the file.
  const size_t second = 32 + 16 + 100;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    size_t entries;
    uint32_t lastLength;
  };
  // Damage to a record's length or header can cost that page, while a bad next offset costs only
  // the pages after it. A length that is too large keeps the page with the 50 bytes that are
  // there.
  const Case cases[] = {
      // the first page of a call that the watchdog ended: length 0, next 0
      {"incomplete first page", [](auto& f) { Put32(f, 40, 0); Put32(f, 44, 0); }, 0, 0},
      {"length below 16", [&](auto& f) { Put32(f, second + 8, 15); }, 1, 100},
      {"data past the end", [&](auto& f) { Put32(f, second + 8, 0xFFFFFFFF); }, 2, 50},
      {"next points back", [&](auto& f) { Put32(f, second + 12, 32); }, 2, 50},
      {"next into its own data", [&](auto& f) { Put32(f, 44, 60); }, 1, 100},
      {"next beyond the end", [&](auto& f) { Put32(f, second + 12, 0xFFFFFFF0); }, 2, 50},
      {"header cut short", [&](auto& f) { f.resize(second + 10); }, 1, 100},
      {"no record at all", [](auto& f) { f.resize(32); }, 0, 0},
      {"not even a header", [](auto& f) { f.resize(5); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = good;
    c.damage(file);
    const TableRead r = Read(file);
    EXPECT_EQ(r.table.readCause, 0);
    ASSERT_EQ(r.table.entries.size(), c.entries);
    if (c.entries) {
      EXPECT_EQ(r.table.entries.back().dataLength, c.lastLength);
    }
    // Added in 64 bits so that a huge length can't wrap and pass: 164 + 0xFFFFFFFF would be 163 in
    // 32 bits.
    for (const convert::PageEntry& e : r.table.entries) EXPECT_LE(uint64_t(e.dataOffset) + e.dataLength, file.size());
    EXPECT_EQ(r.traces.size(), 1u);
  }
}

TEST(PageTable, GrowsPastFiveHundredPages) {
  const TableRead r = Read(BuildPageFile(std::vector<PageSpec>(1234, PageSpec{4, {1, 2, 3}})));
  EXPECT_EQ(r.table.entries.size(), 1234u);
}

TEST(PageTable, AReadErrorIsReported) {
  // Claims 1000 bytes so that the file does not look too short and a read is really tried; the
  // code that ReadAt returns must come back unchanged as readCause.
  struct FailingReader : convert::RandomReader {
    uint64_t Size() const override { return 1000; }
    int ReadAt(uint64_t, void*, size_t, size_t& got) override {
      got = 0;
      return 10;  // hardware I/O error
    }
  } reader;
  const PageTable table = convert::ReadPageTable(reader, [](const std::string&) {});
  EXPECT_EQ(table.readCause, 10);
  EXPECT_TRUE(table.entries.empty());
}

// Each case gives a file, a page limit (-1 for none) and the exact bytes expected afterwards,
// which are those of a file built from the kept pages alone.
TEST(CutBackPageFile, LeavesWhatACallOfOnlyTheKeptPagesWouldHaveLeft) {
  const PageSpec p1{4, std::vector<uint8_t>(300, 0x11)}, p2{4, std::vector<uint8_t>(70, 0x22)},
      p3{0, std::vector<uint8_t>(5000, 0x33)};
  const std::vector<uint8_t> one = BuildPageFile({p1}), two = BuildPageFile({p1, p2}),
                             three = BuildPageFile({p1, p2, p3});
  const std::vector<uint8_t> notAPageFile = {'M', 'H', 'D', 'X', 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int maxPages;
    int pages;  // records kept; 0: the file must stay as it was
    std::vector<uint8_t> after;
    bool closed;
  };
  // Here closed is expected only where the file already had its final form and nothing was cut. A
  // last page that lacks even one byte is dropped whole, unlike in ReadPageTable, which keeps the
  // bytes present.
  const Case cases[] = {
      {"closed, all kept", three, -1, 3, three, true},
      {"closed, the first of three kept", three, 1, 1, one, false},
      {"closed, more asked than there are", two, 5, 2, two, true},
      {"killed during page 3", LeftByAKilledCall(two, std::vector<uint8_t>(999, 0x33), true), -1, 2, two, false},
      {"killed during page 3, one kept", LeftByAKilledCall(two, {0x33}, true), 1, 1, one, false},
      {"killed between a page's end and the next record", LeftByAKilledCall(two, {}, false), -1, 2, two, false},
      // Finished at the call's end after the receive of page 2 failed: its empty record is still there.
      {"empty record after the kept page", [&] {
         std::vector<uint8_t> f = LeftByAKilledCall(one, {}, true);
         // Fills in the header's size field, which a killed call leaves at 0, so that only the
         // empty record marks the file as needing a cut.
         Put32(f, 4, uint32_t(f.size()));
         return f;
       }(), 1, 1, one, false},
      {"killed during page 1", LeftByAKilledCall(BuildPageFile({}), std::vector<uint8_t>(50, 0x11), true), -1, 0, {}, false},
      {"record cut short by the end of the file", std::vector<uint8_t>(two.begin(), two.end() - 1), -1, 1, one, false},
      {"not a page file", notAPageFile, -1, 0, {}, false},
      {"empty file", {}, -1, 0, {}, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "R0312345678@20261218100000.dat";
    WriteFile(path, c.file);
    const convert::CutBack cut = convert::CutBackPageFile(path, c.maxPages);
    EXPECT_TRUE(cut.error.empty()) << cut.error;
    EXPECT_EQ(cut.pages, c.pages);
    // With no page to keep, the file must stay untouched byte for byte, and the remaining result
    // fields are not checked.
    EXPECT_EQ(ReadFile(path), c.pages == 0 ? c.file : c.after);
    if (c.pages == 0) continue;
    EXPECT_EQ(cut.size, c.after.size());
    EXPECT_EQ(cut.closed, c.closed);
    EXPECT_EQ(cut.changed, c.after != c.file);
    // The mode of the last kept page: p3 has mode 0, p1 and p2 have mode 4.
    EXPECT_EQ(cut.lastPageParams, c.pages == 3 ? 0 : 4);
  }
  // A file that can't be opened sets error, whereas one without a usable page gives 0 pages and no
  // error; callers can tell the two apart only by error.
  const convert::CutBack missing = convert::CutBackPageFile(dir / "missing.dat", -1);
  EXPECT_EQ(missing.pages, 0);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace convert_test
