#include "mh_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "convert/mh_decoder.h"

namespace convert_bench {
namespace {

using convert::Colour;

// 12-bit look-ups per colour. fast: code length << 12 | run, 0 for a code longer than 12 bits, an EOL or no
// code (the 13-bit table `full` decides those: kEol / kNone). step: the codes the next 12 bits hold, up to two
// runs: A pixels of this colour, then B of the other (make-up codes added to their run), as
// (B >> 6) << 25 | A << 13 | the colour after them << 12 | (B & 63) << 6 | bits used, so that an entry is a
// shift count as it stands and its colour bit the offset of the next look-up's half; 0 bits used leaves the
// code to `full`. codes: how many codes a step entry takes.
constexpr uint32_t kEol = 0xFFF, kNone = 0xFFE;
struct Tables {
  uint16_t fast[2][1 << 12];
  uint16_t full[2][1 << 13];
  uint32_t step[2 << 12];  // colour << 12 | next 12 bits
  uint8_t codes[2 << 12];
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
    for (unsigned c = 0; c < 2; ++c) {
      for (uint32_t index = 0; index < (1u << 12); ++index) {
        unsigned used = 0, taken = 0, segment = 0, colour = c;
        uint32_t runs[2] = {0, 0};
        while (segment < 2) {
          const uint32_t f = fast[colour][index >> used], len = f >> 12, run = f & 0xFFF;
          if (f == 0 || used + len > 12) break;
          used += len;
          ++taken;
          runs[segment] += run;
          if (run < 64) {  // a terminating code ends the segment's run
            colour ^= 1;
            ++segment;
          }
        }
        step[c << 12 | index] = (runs[1] >> 6) << 25 | runs[0] << 13 | colour << 12 | (runs[1] & 63) << 6 | used;
        codes[c << 12 | index] = uint8_t(taken);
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

// A line being decoded, 64 pixels a word, the first pixel in the most significant bit: runs are OR'd into
// aligned words, so a word painted again is read back from the store just made, and the finished line goes
// to its row in whole words.
class LineBits {
 public:
  explicit LineBits(uint32_t width) : words_((size_t(width) + 63) / 64), bits_(new uint64_t[words_ + 2]()) {}

  // Pixels [x, x + r) for x <= width; r == 0 changes nothing.
  void Paint(uint32_t x, uint32_t r) {
    uint64_t* w = bits_.get() + (x >> 6);
    unsigned off = x & 63;
    if (off + r > 127) [[unlikely]] {  // longer than the two words at x can hold
      for (; r >= 64 - off; r -= 64 - off, off = 0) *w++ |= ~0ull >> off;
      if (r) *w |= ~0ull >> off ^ ~0ull >> (off + r);
      return;
    }
    const unsigned end = off + r;
    w[0] |= ~0ull >> off ^ (end < 64 ? ~0ull >> end : 0);
    w[1] |= end > 64 ? ~0ull << (128 - end) : 0;
  }

  // Writes the line to a row of `stride` bytes (up to 7 bytes past it) and clears it for the next.
  void Store(uint8_t* row, size_t stride) {
    size_t i = 0;
    for (; i < words_; ++i) {
      const uint64_t v = std::endian::native == std::endian::little ? __builtin_bswap64(bits_[i]) : bits_[i];
      std::memcpy(row + 8 * i, &v, 8);
      bits_[i] = 0;
    }
    bits_[i] = 0;
    if (8 * words_ < stride) std::memset(row + 8 * words_, 0, stride - 8 * words_);
  }

 private:
  size_t words_;
  std::unique_ptr<uint64_t[]> bits_;
};

// The walk shared by both entry points: with kPaint it paints each line and stores it into `out`, else it only counts.
template <bool kPaint>
uint32_t Walk(std::span<const uint8_t> mh, uint32_t width, uint32_t rows, size_t stride, uint8_t* out, uint64_t* codes) {
  const uint8_t* d = mh.data();
  const size_t n = mh.size();
  const uint64_t bits = uint64_t(n) * 8;
  uint64_t p = 0;
  // Synchronise on the first EOL.
  while (p + 12 <= bits && ((Load64(d, n, size_t(p >> 3)) >> (p & 7)) & 0xFFF) != 0x800) ++p;
  p += 12;
  uint32_t y = 0;
  uint64_t count = 0;
  LineBits line(kPaint ? width : 0);
  // The bits from p on: `have` of them in `window` (zeros above), the stream's bits from q on still to load.
  // The refill's load address is known a whole round of steps ahead; the first step of a round looks its
  // code up in the bits already there (at least 15) while the refill is on its way.
  uint64_t window = (Load64(d, n, size_t(p >> 3)) >> (p & 7)) & ~0ull >> 8, q = p + 56;
  unsigned have = 56;
  const auto take = [&](unsigned used) {
    window >>= used;
    have -= used;
    p += used;
  };
  while (y < rows && p < bits) {
    uint8_t* row = out + size_t(y) * stride;
    uint32_t x = 0;
    unsigned colour = unsigned(Colour::White);
    for (;;) {
      const uint64_t ahead = window;
      window |= (Load64(d, n, size_t(q >> 3)) >> (q & 7)) << have;  // 7 <= have < 64: all 64 bits now
      q += 64 - have;
      have = 64;
      // Four steps of at most 12 bits each. A step that leaves its code to the single look-ups changes
      // nothing, so the steps after it change nothing either and none of them needs a branch.
      const uint32_t* half = g_tables.step + (colour << 12);
      uint32_t e = 0;
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        const uint32_t bitsNow = uint32_t((k == 0 ? ahead : window) & 0xFFF);
        e = half[bitsNow];
        const uint32_t a = (e >> 13) & 0xFFF, b = (e >> 25) << 6 | ((e >> 6) & 63);
        const uint32_t index = uint32_t(half - g_tables.step) | bitsNow;
        take(e & 63);
        if constexpr (!kPaint) {
          count += g_tables.codes[index];
        } else {
          const bool white = colour == unsigned(Colour::White);
          const uint32_t bx = std::min(white ? x + a : x, width);
          line.Paint(bx, std::min(white ? b : a, width - bx));
          x += a + b;
        }
        colour = (e >> 12) & 1;
        half = g_tables.step + (e & 0x1000);
#if defined(__GNUC__)
        asm("" : "+r"(half));  // the half's address first, off the chain; the look-up then adds only the bits
#endif
      }
      if (e & 63) continue;
      // One code.
      e = g_tables.fast[colour][window & 0xFFF];
      if (e != 0) {
        const uint32_t run = e & 0xFFF;
        take(e >> 12);
        if constexpr (!kPaint) ++count;
        if (kPaint && colour == unsigned(Colour::Black) && x < width) line.Paint(x, std::min(run, width - x));
        x += run;
        colour ^= unsigned(run < 64);
        continue;
      }
      e = g_tables.full[colour][window & 0x1FFF];
      const uint32_t run = e & 0xFFF;
      if (run == kEol) {
        take(12);
        if constexpr (!kPaint) ++count;
        break;
      }
      if (run == kNone) {  // fill bits before an EOL, or damage: slide
        take(1);
        if (p >= bits) break;
        continue;
      }
      take(e >> 12);
      if constexpr (!kPaint) ++count;
      if (kPaint && colour == unsigned(Colour::Black) && x < width) line.Paint(x, std::min(run, width - x));
      x += run;
      colour ^= unsigned(run < 64);
    }
    if constexpr (kPaint) line.Store(row, stride);
    ++y;
  }
  if (kPaint) std::memset(out + size_t(y) * stride, 0, size_t(rows - y) * stride);  // rows never reached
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
