#include "convert/mh_decoder.h"

#include <array>
#include <bit>
#include <cstring>
#include <mutex>

namespace convert {
namespace {

// T.4 one-dimensional codes, transmission order. Slots 0..63 terminating, 64..90 make-up 64..1728,
// 91..103 the extended make-up codes 1792..2560 (shared by both colours), 104 EOL.
#define T4_EXTENDED                                                                                   \
  "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",        \
      "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", \
      "000000011111"
constexpr const char* kEol = "000000000001";

constexpr const char* kWhiteBits[kCodeSlots] = {
    // terminating 0..63
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100", "00111",
    "01000", "001000", "000011", "110100", "110101", "101010", "101011", "0100111", "0001100", "0001000",
    "0010111", "0000011", "0000100", "0101000", "0101011", "0010011", "0100100", "0011000", "00000010",
    "00000011", "00011010", "00011011", "00010010", "00010011", "00010100", "00010101", "00010110",
    "00010111", "00101000", "00101001", "00101010", "00101011", "00101100", "00101101", "00000100",
    "00000101", "00001010", "00001011", "01010010", "01010011", "01010100", "01010101", "00100100",
    "00100101", "01011000", "01011001", "01011010", "01011011", "01001010", "01001011", "00110010",
    "00110011", "00110100",
    // make-up 64..1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101", "01101000",
    "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110",
    "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001",
    "010011010", "011000", "010011011",
    T4_EXTENDED, kEol};

constexpr const char* kBlackBits[kCodeSlots] = {
    // terminating 0..63
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101", "000100", "0000100",
    "0000101", "0000111", "00000100", "00000111", "000011000", "0000010111", "0000011000", "0000001000",
    "00001100111", "00001101000", "00001101100", "00000110111", "00000101000", "00000010111",
    "00000011000", "000011001010", "000011001011", "000011001100", "000011001101", "000001101000",
    "000001101001", "000001101010", "000001101011", "000011010010", "000011010011", "000011010100",
    "000011010101", "000011010110", "000011010111", "000001101100", "000001101101", "000011011010",
    "000011011011", "000001010100", "000001010101", "000001010110", "000001010111", "000001100100",
    "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000",
    "000000100111", "000000101000", "000001011000", "000001011001", "000000101011", "000000101100",
    "000001011010", "000001100110", "000001100111",
    // make-up 64..1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
    T4_EXTENDED, kEol};
#undef T4_EXTENDED

constexpr uint16_t RunOfSlot(int slot) {
  return slot < 64 ? uint16_t(slot) : slot < kEolSlot ? uint16_t((slot - 63) * 64) : kEolRun;
}

// Look-up by the next 13 bits of the stream (earliest bit in bit 0): code length << 12 | run,
// 0 when no code starts there. The EOL carries run kLookupEol.
constexpr unsigned kPeekBits = 13;
constexpr uint32_t kPeekMask = (1u << kPeekBits) - 1;
constexpr uint16_t kLookupEol = 0xFFF;
using LookupTable = std::array<uint16_t, 1u << kPeekBits>;
std::array<LookupTable, 2> g_lookup;  // indexed by Colour::Black / Colour::White
std::once_flag g_tablesBuilt;

void Fill(LookupTable& table, const char* const (&bits)[kCodeSlots]) {
  for (int slot = 0; slot < kCodeSlots; ++slot) {
    const unsigned len = unsigned(std::strlen(bits[slot]));
    uint32_t key = 0;
    for (unsigned i = 0; i < len; ++i) key |= uint32_t(bits[slot][i] == '1') << i;
    const uint16_t run = slot == kEolSlot ? kLookupEol : RunOfSlot(slot);
    for (uint32_t high = 0; high < (1u << (kPeekBits - len)); ++high)
      table[key | high << len] = uint16_t(len << 12 | run);
  }
}

// Random access to the bits of a byte buffer, least significant bit first.
class BitStream {
 public:
  explicit BitStream(std::span<const uint8_t> data) : d_(data.data()), n_(data.size()), bits_(uint64_t(n_) * 8) {}
  uint64_t bits() const { return bits_; }

  uint32_t Peek13(uint64_t p) const {
    const size_t i = size_t(p >> 3);
    uint32_t w = 0;
    if (i + 4 <= n_) {
      w = uint32_t(d_[i]) | uint32_t(d_[i + 1]) << 8 | uint32_t(d_[i + 2]) << 16 | uint32_t(d_[i + 3]) << 24;
    } else {
      for (size_t k = 0; i + k < n_ && k < 4; ++k) w |= uint32_t(d_[i + k]) << (8 * k);
    }
    return (w >> (p & 7)) & kPeekMask;
  }

  // Position of the first 1 bit at or after p, or bits() if there is none.
  uint64_t NextOne(uint64_t p) const {
    size_t i = size_t(p >> 3);
    if (i >= n_) return bits_;
    if (const unsigned b = unsigned(d_[i]) >> (p & 7)) return p + unsigned(std::countr_zero(b));
    for (++i; i + 8 <= n_; i += 8) {
      uint64_t w;
      std::memcpy(&w, d_ + i, 8);
      if (w) {
        if constexpr (std::endian::native == std::endian::little)
          return uint64_t(i) * 8 + unsigned(std::countr_zero(w));
        break;  // big-endian host: find the byte below
      }
    }
    for (; i < n_; ++i)
      if (d_[i]) return uint64_t(i) * 8 + unsigned(std::countr_zero(unsigned(d_[i])));
    return bits_;
  }

  // Position of the first EOL (eleven 0 bits and a 1) at or after p, or bits() if there is none.
  uint64_t NextEol(uint64_t p) const {
    for (;;) {
      const uint64_t one = NextOne(p);
      if (one >= bits_) return bits_;
      if (one - p >= 11) return one - 11;
      p = one + 1;
    }
  }

 private:
  const uint8_t* d_;
  size_t n_;
  uint64_t bits_;
};

}  // namespace

CodeSlot T4Code(Colour colour, int slot) {
  if (slot < 0 || slot >= kCodeSlots) return {"", 0};
  switch (colour) {
    case Colour::Black: return {kBlackBits[slot], RunOfSlot(slot)};
    case Colour::White: return {kWhiteBits[slot], RunOfSlot(slot)};
    case Colour::Sync: break;
  }
  return slot == kEolSlot ? CodeSlot{kEol, kEolRun} : CodeSlot{"", 0};
}

void BuildCodeTables() {
  std::call_once(g_tablesBuilt, [] {
    Fill(g_lookup[size_t(Colour::Black)], kBlackBits);
    Fill(g_lookup[size_t(Colour::White)], kWhiteBits);
  });
}

// Decodes as a 16-bit window sliding over the stream would: a code is looked for only where 16 bits remain,
// bits that start no code are skipped one at a time (a run of 13 or more zeros at once, up to the EOL that
// ends it), and a line's codes are copied to the output as they are read and kept only if its EOL finds the
// run total equal to the width.
MhPage DecodePage(std::span<const uint8_t> data, uint32_t width) {
  BuildCodeTables();
  MhPage page;
  page.bytes.reset(new uint8_t[2 * data.size() + 16]);  // bound: see the accounting in the loop
  uint8_t* const out = page.bytes.get();
  size_t o = 0;
  out[o++] = kLeadingEol[0];
  out[o++] = kLeadingEol[1];

  const BitStream in(data);
  if (in.bits() < 16) {
    page.size = o;
    return page;
  }
  const uint64_t last = in.bits() - 16;  // the last position with a full window

  // Output of the current line: whole bytes from `mark`, then `nacc` bits in `acc`. An accepted line of cb
  // code bits writes at most (cb + 23) / 8 bytes for its cb + 12 input bits, so the output stays below
  // 2 + 2 * data.size().
  size_t mark = o;
  uint64_t acc = 0;
  unsigned nacc = 0;
  uint64_t total = 0;  // run total of the line; 64 bits never overflow here
  uint32_t lines = 0;
  auto endLine = [&] {
    if (total == width) {
      for (; nacc > 0; nacc = nacc > 8 ? nacc - 8 : 0, acc >>= 8) out[o++] = uint8_t(acc);
      out[o++] = kLeadingEol[0];
      out[o++] = kLeadingEol[1];
      ++lines;
    } else {
      o = mark;
    }
    mark = o;
    acc = 0;
    nacc = 0;
    total = 0;
  };

  uint64_t p = in.NextEol(0);  // synchronisation: nothing but the EOL counts
  if (p <= last) {
    p += 12;
    endLine();
    size_t colour = size_t(Colour::White);
    while (p <= last) {
      const uint32_t w = in.Peek13(p);
      const uint16_t e = g_lookup[colour][w];
      if (e == 0) {
        if (w != 0) {
          ++p;
        } else {  // 13 zeros: no code starts before the EOL at the end of this zero run
          const uint64_t eol = in.NextEol(p);
          if (eol > last) break;
          p = eol;
        }
        continue;
      }
      const unsigned len = e >> 12;
      const unsigned run = e & 0xFFF;
      p += len;
      if (run == kLookupEol) {
        endLine();
        colour = size_t(Colour::White);
        continue;
      }
      acc |= uint64_t(w & ((1u << len) - 1)) << nacc;
      nacc += len;
      if (nacc >= 32) {
        out[o] = uint8_t(acc);
        out[o + 1] = uint8_t(acc >> 8);
        out[o + 2] = uint8_t(acc >> 16);
        out[o + 3] = uint8_t(acc >> 24);
        o += 4;
        acc >>= 32;
        nacc -= 32;
      }
      total += run;
      if (run < 64) colour ^= 1;  // a terminating code ends the run: the other colour follows
    }
  }
  page.size = mark;  // an unfinished line is dropped
  page.lineCount = lines;
  return page;
}

}  // namespace convert
