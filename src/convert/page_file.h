// The page file of one call as the converter sees it: "MHDT" header, then chained "MHPG" page records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/random_reader.h"
#include "convert/hooks.h"

namespace convert {

inline constexpr uint32_t kFileHeaderSize = 32;
inline constexpr uint32_t kRecordHeaderSize = 16;

struct PageMode {
  uint16_t width;
  uint16_t xResolution;
  uint16_t yResolution;
};
// Width and resolutions for a page record's parameter value. A value outside the table takes the width of
// the nearest defined row (1728 for width bits 3) at 200 x 200.
PageMode ModeFor(uint16_t modeCode);

struct PageEntry {
  uint16_t modeCode = 0;
  uint32_t dataOffset = 0;
  uint32_t dataLength = 0;
  uint16_t width = 0;
  uint16_t xResolution = 0;
  uint16_t yResolution = 0;
};

struct PageTable {
  std::vector<PageEntry> entries;
  int readCause = 0;  // non-zero: a read failed (file-error cause)
};

// Follows the record chain from offset 32. The chain ends (with a trace) at a record header that does not fit
// in the file, a record length below 16, or a next offset that points back into the record; data that runs
// past the end of the file is cut there. The table grows as long as the chain goes on.
PageTable ReadPageTable(RandomReader& file, const TraceFn& trace);

}  // namespace convert

namespace convert {

// What CutBackPageFile found and did.
struct CutBack {
  int pages = 0;          // complete records kept; 0: none (the file is left as it was)
  int lastPageParams = 0;  // the parameter value of the last kept record
  uint64_t size = 0;       // the file's size afterwards
  bool closed = false;     // the file was finished by its call (size field = file size, chain ended there)
  bool changed = false;    // records, or bytes after the last kept one, were cut off
  std::string error;       // non-empty: reading or writing failed (the system's text)
};

// Keeps the first maxPages complete page records of the page file at path (all of them when maxPages < 0) and
// cuts the file back after the last one, as if the call had received only those pages: that record's next
// field 0, the header's size field the new size, nothing after it. A record is complete when its magic, its
// length and its data are there (the record of a page being received has length 0). "MHDT" is required.
CutBack CutBackPageFile(const std::string& path, int maxPages);

}  // namespace convert
