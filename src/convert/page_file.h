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
