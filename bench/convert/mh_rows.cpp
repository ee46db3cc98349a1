#include "mh_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "convert/mh_decoder.h"

namespace convert_bench {
namespace {

using convert::Colour;

// 12-bit look-ups per colour. fast: code length << 12 | run, 0 for a code longer than 12 bits, an EOL or no
// code (the 13-bit table `full` decides those: kEol / kNone). pair: two terminating codes, this colour's and
// the other's, in 12 bits: second run << 10 | first run << 4 | bits used, else 0.
constexpr uint32_t kEol = 0xFFF, kNone = 0xFFE;
struct Tables {
  uint16_t fast[2][1 << 12];
  uint16_t full[2][1 << 13];
  uint16_t pair[2][1 << 12];
  Tables() {
    for (const Colour c : {Colour::Black, Colour::White}) {
      std::fill(std::begin(fast[int(c)]), std::end(fast[int(c)]), uint16_t(0));
      std::fill(std::begin(full[int(c)]), std::end(full[int(c)]), uint16_t(kNone));
      for (int slot = 0; slot < convert::kCodeSlots; ++slot) {
        const convert::CodeSlot code = convert::T4Code(c, slot);
        const unsigned len = unsigned(std::strlen(code.bits));
        uint32_t key = 0;
        for (unsigned i = 0; i < len; ++i) key |= uint32_t(code.bits[i] == '1') << i;
        const uint32_t run = slot == convert::kEolSlot ? kEol : code.run;
        for (uint32_t high = 0; high < (1u << (13 - len)); ++high) full[int(c)][key | high << len] = uint16_t(len << 12 | run);
        if (len <= 12 && run != kEol)
          for (uint32_t high = 0; high < (1u << (12 - len)); ++high) fast[int(c)][key | high << len] = uint16_t(len << 12 | run);
      }
    }
    for (int c = 0; c < 2; ++c) {
      for (uint32_t index = 0; index < (1u << 12); ++index) {
        pair[c][index] = 0;
        const uint32_t first = fast[c][index], len1 = first >> 12, run1 = first & 0xFFF;
        if (first == 0 || run1 >= 64) continue;
        const uint32_t second = fast[c ^ 1][index >> len1], len2 = second >> 12, run2 = second & 0xFFF;
        if (second == 0 || run2 >= 64 || len1 + len2 > 12) continue;
        pair[c][index] = uint16_t(run2 << 10 | run1 << 4 | (len1 + len2));
      }
    }
  }
};
const Tables g_tables;

uint64_t Load64(const uint8_t* d, size_t n, size_t i) {
  uint64_t w = 0;
  if (i + 8 <= n) {
    std::memcpy(&w, d + i, 8);
  } else {
    for (size_t k = 0; i + k < n && k < 8; ++k) w |= uint64_t(d[i + k]) << (8 * k);
  }
  return w;
}

// Sets pixels [x, x + r) of a row (8 bytes of scratch after the row's end), r >= 1.
inline void Paint(uint8_t* row, uint32_t x, uint32_t r) {
  uint8_t* b = row + (x >> 3);
  const unsigned off = x & 7;
  if (off + r <= 64) {
    uint64_t w;
    std::memcpy(&w, b, 8);
    const uint64_t mask = (~0ull >> off) ^ (off + r == 64 ? 0 : ~0ull >> (off + r));
    w |= std::endian::native == std::endian::little ? __builtin_bswap64(mask) : mask;
    std::memcpy(b, &w, 8);
    return;
  }
  *b++ |= uint8_t(0xFF >> off);
  r -= 8 - off;
  std::memset(b, 0xFF, r >> 3);
  b += r >> 3;
  if (r & 7) *b |= uint8_t(0xFF00 >> (r & 7));
}

// The walk shared by both entry points; Row(y) gives the row to paint or nullptr to only count.
template <bool kPaint>
uint32_t Walk(std::span<const uint8_t> mh, uint32_t width, uint32_t rows, size_t stride, uint8_t* out, uint64_t* codes) {
  const uint8_t* d = mh.data();
  const size_t n = mh.size();
  const uint64_t bits = uint64_t(n) * 8;
  uint64_t p = 0;
  // Synchronise on the first EOL.
  while (p + 12 <= bits && ((Load64(d, n, size_t(p >> 3)) >> (p & 7)) & 0xFFF) != 0x800) ++p;
  p += 12;
  if (kPaint) std::memset(out, 0, size_t(rows) * stride);
  uint32_t y = 0;
  uint64_t count = 0;
  while (y < rows && p < bits) {
    uint8_t* row = out + size_t(y) * stride;
    uint32_t x = 0;
    unsigned colour = unsigned(Colour::White);
    for (;;) {
      uint64_t window = Load64(d, n, size_t(p >> 3)) >> (p & 7);  // 57 bits or more
      uint32_t e = 0;
      int k = 0;
      for (; k < 4; ++k) {  // four pairs of codes in at most 12 bits each
        e = g_tables.pair[colour][window & 0xFFF];
        if (e == 0) break;
        const unsigned used = e & 15;
        const uint32_t first = (e >> 4) & 63, second = e >> 10;
        window >>= used;
        p += used;
        if constexpr (!kPaint) {
          count += 2;
        } else if (colour == unsigned(Colour::White)) {
          x += first;
          if (second && x < width) Paint(row, x, std::min(second, width - x));
          x += second;
        } else {
          if (first && x < width) Paint(row, x, std::min(first, width - x));
          x += first + second;
        }
      }
      if (k == 4) continue;
      // One code.
      e = g_tables.fast[colour][window & 0xFFF];
      if (e != 0) {
        const unsigned len = e >> 12;
        const uint32_t run = e & 0xFFF;
        p += len;
        if constexpr (!kPaint) ++count;
        if (kPaint && colour == unsigned(Colour::Black) && run && x < width) Paint(row, x, std::min(run, width - x));
        x += run;
        colour ^= unsigned(run < 64);
        continue;
      }
      e = g_tables.full[colour][window & 0x1FFF];
      const uint32_t run = e & 0xFFF;
      if (run == kEol) {
        p += 12;
        if constexpr (!kPaint) ++count;
        break;
      }
      if (run == kNone) {  // fill bits before an EOL, or damage: slide
        if (++p >= bits) break;
        continue;
      }
      p += e >> 12;
      if constexpr (!kPaint) ++count;
      if (kPaint && colour == unsigned(Colour::Black) && x < width) Paint(row, x, std::min(run, width - x));
      x += run;
      colour ^= unsigned(run < 64);
    }
    ++y;
  }
  if (codes) *codes = count;
  return y;
}

}  // namespace

uint32_t DecodeRows(std::span<const uint8_t> mh, uint32_t width, uint32_t rows, size_t stride, uint8_t* out) {
  return Walk<true>(mh, width, rows, stride, out, nullptr);
}

uint64_t CountCodes(std::span<const uint8_t> mh, uint32_t width, uint32_t rows) {
  uint64_t codes = 0;
  Walk<false>(mh, width, rows, 0, nullptr, &codes);
  return codes;
}

}  // namespace convert_bench
