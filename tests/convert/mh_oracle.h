// The MH page cleaner exactly as the design describes it, for comparison: a 16-character window of '0'/'1'
// text, codes found by comparing code texts in slot order, one bit slid when none fits. Slow on purpose.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace convert_test {

struct OraclePage {
  std::vector<uint8_t> bytes;
  uint32_t lineCount = 0;
  uint32_t badLines = 0;       // lines with codes whose runs missed the width
  uint32_t longestBadRun = 0;
};

OraclePage LiteralDecodePage(std::span<const uint8_t> data, uint32_t width);

}  // namespace convert_test
