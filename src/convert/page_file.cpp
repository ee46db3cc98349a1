/*
 * Walks the chain of page records in a page file, once to list the pages and once to shorten the
 * file. Both walks start at offset 32 and follow each record's next field, decoding header fields
 * as little-endian. The listing walk only reads, and it keeps a record whose data is cut short.
 * The shortening walk opens the file itself, counts whole records only, and then patches two
 * headers and truncates.
 */
#include "convert/page_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/file.h"

namespace convert {
namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string Num(uint64_t v) { return std::to_string(v); }

}  // namespace

PageMode ModeFor(uint16_t modeCode) {
  static constexpr uint16_t kWidths[4] = {1728, 2048, 2432, 1728};
  static constexpr uint16_t kWideWidths[4] = {3456, 4096, 4864, 1728};
  // The low two bits pick the column: 21 gives column 1, so 2048 wide at 200 x 200, and 65 gives
  // 4096 at 400 x 400.
  const unsigned widthBits = modeCode & 3;
  switch (modeCode) {
    case 0: case 1: case 2: return {kWidths[widthBits], 200, 100};
    case 4: case 5: case 6: case 20: case 21: case 22: return {kWidths[widthBits], 200, 200};
    case 16: case 17: case 18: return {kWidths[widthBits], 200, 400};
    case 64: case 65: case 66: return {kWideWidths[widthBits], 400, 400};
    // Bit 0x40 still chooses the wide row here, but the resolution stays 200 x 200: 68 gives 3456
    // wide, 67 gives 1728.
    default: return {(modeCode & 0x40) ? kWideWidths[widthBits] : kWidths[widthBits], 200, 200};
  }
}

PageTable ReadPageTable(RandomReader& file, const TraceFn& trace) {
  PageTable table;
  const uint64_t size = file.Size();
  uint64_t offset = kFileHeaderSize;
  for (;;) {
    uint8_t header[kRecordHeaderSize];
    size_t got = 0;
    // The second test keeps dataOffset within 32 bits. A file of just the 32-byte header ends here
    // with no entries and readCause 0.
    if (offset + kRecordHeaderSize > size || offset + kRecordHeaderSize > UINT32_MAX) {
      trace("[PageTable] record at " + Num(offset) + " beyond the end of the file (" + Num(size) + "): chain ends");
      break;
    }
    if (const int cause = file.ReadAt(offset, header, sizeof header, got); cause != 0 || got != sizeof header) {
      table.readCause = cause != 0 ? cause : 14;  // shorter than the size said: the file shrank
      break;
    }
    const uint32_t mode = Le32(header + 4);
    const uint32_t length = Le32(header + 8);
    const uint32_t next = Le32(header + 12);
    // The length counts the 16-byte header too, so a smaller value would wrap in the subtraction
    // below.
    if (length < kRecordHeaderSize) {
      trace("[PageTable] record at " + Num(offset) + " with length " + Num(length) + ": chain ends");
      break;
    }
    PageEntry entry;
    entry.modeCode = uint16_t(mode);
    entry.dataOffset = uint32_t(offset + kRecordHeaderSize);
    // With length 116 at offset 32 in a 100-byte file, 100 data bytes are claimed but only 52
    // remain after offset 48, so 52 are kept.
    entry.dataLength = uint32_t(std::min<uint64_t>(length - kRecordHeaderSize, size - entry.dataOffset));
    if (entry.dataLength != length - kRecordHeaderSize)
      trace("[PageTable] record at " + Num(offset) + " cut to " + Num(entry.dataLength) + " bytes at the end of the file");
    const PageMode m = ModeFor(entry.modeCode);
    entry.width = m.width;
    entry.xResolution = m.xResolution;
    entry.yResolution = m.yResolution;
    try {
      table.entries.push_back(entry);
    } catch (const std::bad_alloc&) {
      trace("[PageTable] no memory for page " + Num(table.entries.size() + 1) + ": chain ends");
      break;
    }
    if (next == 0) break;
    // Each accepted offset lies past the previous header, so even a chain that loops back comes to
    // an end.
    if (next < uint64_t(entry.dataOffset) + entry.dataLength) {
      trace("[PageTable] record at " + Num(offset) + " points back to " + Num(next) + ": chain ends");
      break;
    }
    offset = next;
  }
  return table;
}

}  // namespace convert

namespace convert {

CutBack CutBackPageFile(const std::string& path, int maxPages) {
  CutBack r;
  plat::File file;
  if (!file.Open(path, plat::kFileReadWrite | plat::kFileNotShared)) {
    r.error = file.LastError().Text();
    return r;
  }
  const int64_t length = file.Length();
  uint8_t head[kFileHeaderSize];
  if (length < 0 || (length >= int64_t(kFileHeaderSize) &&
                      (file.Seek(0, plat::SeekFrom::Begin) < 0 || !file.ReadExact(head, sizeof head)))) {
    r.error = file.LastError().Text();
    return r;
  }
  if (length < int64_t(kFileHeaderSize)) return r;
  // A short file or a wrong magic is not reported as an error: pages stays 0 and error stays
  // empty.
  if (std::memcmp(head, "MHDT", 4) != 0) return r;
  const uint64_t size = uint64_t(length);
  uint64_t offset = kFileHeaderSize, lastOffset = 0, end = 0;
  uint8_t last[kRecordHeaderSize] = {};
  while (maxPages < 0 || r.pages < maxPages) {
    uint8_t rec[kRecordHeaderSize];
    if (offset + kRecordHeaderSize > size || file.Seek(int64_t(offset), plat::SeekFrom::Begin) < 0 ||
        !file.ReadExact(rec, sizeof rec))
      break;
    const uint32_t recordLength = Le32(rec + 8);
    if (std::memcmp(rec, "MHPG", 4) != 0 || recordLength < kRecordHeaderSize || offset + recordLength > size) break;
    ++r.pages;
    lastOffset = offset;
    end = offset + recordLength;
    std::memcpy(last, rec, sizeof rec);
    const uint32_t next = Le32(rec + 12);
    // The record is already counted, so a bad next field ends the chain without losing the page.
    if (next == 0 || next < end) break;
    offset = next;
  }
  if (r.pages == 0) return r;
  r.lastPageParams = int(Le32(last + 4));
  // Must be computed before put() overwrites the very fields it compares.
  r.closed = Le32(head + 4) == size && Le32(last + 12) == 0 && end == size;
  r.size = end;
  // A file already in its final form is not written to, so repeating a successful cut changes
  // nothing.
  if (Le32(last + 12) == 0 && Le32(head + 4) == end && end == size) return r;
  r.changed = true;
  auto put = [](uint8_t* at, uint64_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
  };
  put(last + 12, 0);
  put(head + 4, end);
  // The && chain truncates only after both headers are written. changed and size are already set
  // by now, so they hold only if error is empty.
  const bool ok = file.Seek(int64_t(lastOffset), plat::SeekFrom::Begin) >= 0 && file.Write(last, sizeof last) &&
                  file.Seek(0, plat::SeekFrom::Begin) >= 0 && file.Write(head, sizeof head) &&
                  file.SetLength(int64_t(end));
  if (!ok) r.error = file.LastError().Text();
  // Close runs in either case, but its error never replaces an earlier one.
  if (!file.Close() && r.error.empty()) r.error = file.LastError().Text();
  return r;
}

}  // namespace convert
