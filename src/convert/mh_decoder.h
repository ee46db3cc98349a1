// Modified Huffman page cleaner: walks the received T.4 one-dimensional data code by code, keeps the scan
// lines whose runs add up to the page width and re-packs them with byte-aligned EOLs. The output is MH again:
// EOL, line, EOL, ..., line, EOL (no RTC), first bit of the stream in bit 0 of a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace convert {

// Colours of the code tables; the synchronisation table holds only the EOL.
enum class Colour : uint8_t { Black = 0, White = 1, Sync = 2 };

inline constexpr int kCodeSlots = 105;   // 0..63 terminating, 64..90 make-up, 91..103 extended, 104 EOL
inline constexpr int kEolSlot = 104;
inline constexpr uint16_t kEolRun = 9999;

// One slot of a T.4 code table: the code as '0'/'1' text in transmission order (empty when unused).
struct CodeSlot {
  const char* bits;
  uint16_t run;
};
CodeSlot T4Code(Colour colour, int slot);

// The decoder's look-up tables are computed at compile time; this start-up step has nothing left to do.
void BuildCodeTables();

// The cleaned data of one page.
struct MhPage {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  uint32_t lineCount = 0;
  // Lines that had codes but whose runs did not add up to the width (dropped), and the most of them in a row.
  uint32_t badLines = 0;
  uint32_t longestBadRun = 0;
  std::span<const uint8_t> strip() const { return {bytes.get(), size}; }
};

// The leading EOL every page's output begins with.
inline constexpr uint8_t kLeadingEol[2] = {0x00, 0x80};

// Cleans one page of MH data for lines of `width` pixels. Allocates at most 2 * data.size() + 128 bytes;
// throws std::bad_alloc when that fails.
MhPage DecodePage(std::span<const uint8_t> data, uint32_t width);

}  // namespace convert
