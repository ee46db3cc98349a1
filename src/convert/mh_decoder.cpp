#include "convert/mh_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

// Look-up tables, indexed by the next bits of the stream (earliest bit in bit 0), one per colour
// ([Colour::Black] / [Colour::White]); computed at compile time from the code texts above.
//
// single: one code in 13 bits. An entry is the code's length << 12 | its run, or kNoCode / kEolCode.
// multi: as many whole codes as the next 12 bits hold, decoded one after the other as the single table
//   would, colour changes included. An entry is the run sum << 16 | the colour after the codes << 12 | the
//   bits they use, so that it serves as a shift count as it stands and its colour bit as the offset of the
//   next look-up's colour half: neither needs an operation on the chain from one look-up to the next. 0 bits
//   used means the next code is an EOL, longer than what is left, or no code at all, and the single table
//   decides; such an entry changes nothing when applied.
constexpr unsigned kSingleBits = 13, kMultiBits = 12;
constexpr uint32_t kSingleMask = (1u << kSingleBits) - 1, kMultiMask = (1u << kMultiBits) - 1;
constexpr uint32_t kNoCode = 0xFFE, kEolCode = 0xFFF;
constexpr uint32_t kMaxMultiRun = 0x7FF;
constexpr uint32_t kMultiUsed = 63, kMultiColour = 1u << kMultiBits;
constexpr unsigned kMultiRunShift = 16;

struct LookupTables {
  uint16_t single[2][1u << kSingleBits];
  uint32_t multi[2 << kMultiBits];  // colour << 12 | next 12 bits
};

constexpr unsigned TextLength(const char* s) {
  unsigned n = 0;
  while (s[n]) ++n;
  return n;
}

constexpr void FillSingle(uint16_t (&table)[1u << kSingleBits], const char* const (&bits)[kCodeSlots]) {
  for (uint16_t& e : table) e = kNoCode;
  for (int slot = 0; slot < kCodeSlots; ++slot) {
    const unsigned len = TextLength(bits[slot]);
    uint32_t key = 0;
    for (unsigned i = 0; i < len; ++i) key |= uint32_t(bits[slot][i] == '1') << i;
    const uint16_t entry = uint16_t(len << 12 | (slot == kEolSlot ? kEolCode : RunOfSlot(slot)));
    for (uint32_t high = 0; high < (1u << (kSingleBits - len)); ++high) table[key | high << len] = entry;
  }
}

constexpr uint32_t MultiEntry(const LookupTables& t, size_t colour, uint32_t index) {
  unsigned used = 0;
  uint32_t sum = 0;
  for (;;) {
    // Bits above the 12 known ones read as zeros: a code found within the known bits is the code whatever
    // follows, as no code is a prefix of another.
    const uint32_t e = t.single[colour][(index >> used) & kSingleMask];
    const uint32_t run = e & 0xFFF, len = e >> 12;
    if (run >= kNoCode || used + len > kMultiBits || sum + run > kMaxMultiRun) break;
    used += len;
    sum += run;
    if (run < 64) colour ^= 1;  // terminating code
  }
  return uint32_t(sum << kMultiRunShift | colour << kMultiBits | used);
}

constexpr LookupTables MakeTables() {
  LookupTables t{};
  FillSingle(t.single[size_t(Colour::Black)], kBlackBits);
  FillSingle(t.single[size_t(Colour::White)], kWhiteBits);
  for (size_t colour = 0; colour < 2; ++colour)
    for (uint32_t index = 0; index <= kMultiMask; ++index) t.multi[colour << kMultiBits | index] = MultiEntry(t, colour, index);
  return t;
}

constexpr LookupTables kTables = MakeTables();
static_assert(kTables.multi[1 << kMultiBits | 0b1110] == (2u << kMultiRunShift | 0u << kMultiBits | 4u), "white 2 \"0111\"");
static_assert(kTables.multi[0 << kMultiBits | 0b0001'11] == (5u << kMultiRunShift | 0u << kMultiBits | 6u), "black 2, white 3");

// Random access to the bits of a byte buffer, least significant bit first.
class BitStream {
 public:
  explicit BitStream(std::span<const uint8_t> data) : d_(data.data()), n_(data.size()), bits_(uint64_t(n_) * 8) {}
  uint64_t bits() const { return bits_; }

  // Eight bytes from byte i on as a little-endian number, zeros past the end.
  uint64_t Load64(size_t i) const {
    uint64_t w = 0;
    if (std::endian::native == std::endian::little && i + 8 <= n_) {
      std::memcpy(&w, d_ + i, 8);
    } else {
      for (size_t k = 0; i + k < n_ && k < 8; ++k) w |= uint64_t(d_[i + k]) << (8 * k);
    }
    return w;
  }

  uint32_t Peek13(uint64_t p) const { return uint32_t(Load64(size_t(p >> 3)) >> (p & 7)) & kSingleMask; }

  // Copies the bits [from, from + count) to out, byte-aligned, zero fill in the last byte; returns the end.
  // Stores whole words: up to 7 bytes past the end are overwritten with garbage.
  uint8_t* CopyBits(uint8_t* out, uint64_t from, uint64_t count) const {
    size_t i = size_t(from >> 3);
    const unsigned shift = unsigned(from & 7);
    uint8_t* const end = out + size_t((count + 7) >> 3);
    for (; out < end; i += 7, out += 7) {  // 56 bits at a time
      const uint64_t w = Load64(i) >> shift;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &w, 8);
      } else {
        for (int k = 0; k < 8; ++k) out[k] = uint8_t(w >> (8 * k));
      }
    }
    if (count & 7) end[-1] &= uint8_t((1u << (count & 7)) - 1);
    return end;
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

void BuildCodeTables() {}  // the tables are constant data

namespace {

// Appends the codes of a line that had bits skipped between them, walking it again from its start up to its
// EOL at `eol`: the same steps as the decoder, keeping the codes' bits this time.
uint8_t* AppendLineCodes(uint8_t* out, const BitStream& in, uint64_t p, uint64_t eol) {
  size_t colour = size_t(Colour::White);
  uint64_t acc = 0;
  unsigned nacc = 0;
  while (p < eol) {
    const uint32_t w = in.Peek13(p);
    const uint32_t e = kTables.single[colour][w];
    if ((e & 0xFFF) == kNoCode) {
      p = w != 0 ? p + 1 : in.NextEol(p);
      continue;
    }
    const unsigned len = e >> 12;
    acc |= uint64_t(w & ((1u << len) - 1)) << nacc;
    nacc += len;
    for (; nacc >= 8; nacc -= 8, acc >>= 8) *out++ = uint8_t(acc);
    p += len;
    colour ^= size_t((e & 0xFFF) < 64);
  }
  if (nacc > 0) *out++ = uint8_t(acc);
  return out;
}

// One walk over the codes of a page, from the bit after an EOL on, as a 16-bit window sliding over the
// stream would see them: a code is looked for only where 16 bits remain, bits that start no code are
// skipped one at a time (a run of 13 or more zeros at once, up to the EOL that ends it), and a line is kept
// if its EOL finds the run total equal to the width. Away from the end of the data, up to four steps of the
// multi-code table follow each load of the window; the single-code table takes what they leave (EOLs, long
// codes, bits that start no code) and the last bits of the page. A kept line's codes are copied from the
// input in one piece, or walked again when bits between them were skipped.
class Walk {
 public:
  Walk(const BitStream& in, uint64_t last, uint32_t width, uint64_t p, uint8_t* o)
      : in_(in), last_(last), width_(width), p_(p), lineStart_(p), o_(o) {
    Load();
  }
  uint64_t p() const { return p_; }
  uint64_t lastEol() const { return lastEol_; }
  uint8_t* out() const { return o_; }
  uint32_t lines() const { return lines_; }
  uint32_t bad() const { return bad_; }
  uint32_t longestBad() const { return longestBad_; }
  // Bad lines before the first good one, and after the last one.
  uint32_t leadingBad() const { return leadingBad_; }
  uint32_t trailingBad() const { return badRun_; }
  bool Going() const { return p_ <= last_; }

  // One round: a refill and up to four multi-code steps, or one code.
  [[gnu::always_inline]] inline void Round() {
    // At the top of a round the window holds at least 15 bits: the first step looks its code up in them
    // while the refill, which waits for the bit count of the last step, is still on its way.
    const uint64_t ahead = window_;
    window_ |= (in_.Load64(size_t(q_ >> 3)) >> (q_ & 7)) << have_;  // 7 <= have < 64: all 64 bits now
    q_ += 64 - have_;
    have_ = 64;

    // Four multi-code steps use at most 48 bits, and every code they take starts with 16 bits left. A step
    // that cannot go on changes nothing, so the steps after it change nothing either. The entries are
    // summed as they come: bits used, colours (in bits 12 and 13) and run sums do not run into each other.
    if (p_ + 48 <= last_) [[likely]] {
      const uint32_t* half = kTables.multi + (colour_ << kMultiBits);
      uint32_t e = 0, sum = 0;
#pragma GCC unroll 4
      for (int step = 0; step < 4; ++step) {
        e = half[(step == 0 ? ahead : window_) & kMultiMask];
        window_ >>= e & kMultiUsed;
        sum += e;
        half = kTables.multi + (e & kMultiColour);
#if defined(__GNUC__)
        asm("" : "+r"(half));  // the half's address first, off the chain; the look-up then adds only the bits
#endif
      }
      const unsigned used = sum & kMultiUsed;
      colour_ = (e & kMultiColour) >> kMultiBits;
      total_ += sum >> kMultiRunShift;
      p_ += used;
      have_ -= used;
      if (e & kMultiUsed) return;
    }
    OneCode();
  }

 private:
  // At least 28 bits of the window are left; at least 15 after the code.
  [[gnu::always_inline]] inline void OneCode() {
    const uint32_t e = kTables.single[colour_][window_ & kSingleMask];
    const uint32_t run = e & 0xFFF;
    if (run == kEolCode) {
      if (total_ == width_) {
        // Skipped bits are fill bits before the EOL unless codes follow them: then the line is walked again.
        const uint64_t codeBits = p_ - lineStart_ - skipped_;
        o_ = skipped_ != 0 && firstSkip_ - lineStart_ != codeBits ? AppendLineCodes(o_, in_, lineStart_, p_)
                                                                  : in_.CopyBits(o_, lineStart_, codeBits);
        *o_++ = kLeadingEol[0];
        *o_++ = kLeadingEol[1];
        ++lines_;
        goodSeen_ = true;
        badRun_ = 0;
      } else if (total_ != 0) {  // an empty line (fill, the EOLs of RTC) is no damage
        ++bad_;
        ++badRun_;
        if (!goodSeen_) leadingBad_ = badRun_;
        if (badRun_ > longestBad_) longestBad_ = badRun_;
      }
      lastEol_ = p_;
      p_ += 12;
      window_ >>= 12;
      have_ -= 12;
      lineStart_ = p_;
      skipped_ = 0;
      total_ = 0;
      colour_ = size_t(Colour::White);
    } else if (run != kNoCode) {
      const unsigned len = e >> 12;
      p_ += len;
      window_ >>= len;
      have_ -= len;
      total_ += run;
      colour_ ^= size_t(run < 64);  // a terminating code ends the run: the other colour follows
    } else if ((window_ & kSingleMask) != 0) {  // slide one bit
      Skip(p_ + 1);
      window_ >>= 1;
      --have_;
    } else {  // 13 zeros: no code starts before the EOL at the end of this zero run
      Skip(in_.NextEol(p_));
      Load();
    }
  }

  [[gnu::always_inline]] inline void Load() {  // 56 bits, so that the refill that follows has room
    window_ = (in_.Load64(size_t(p_ >> 3)) >> (p_ & 7)) & (~0ull >> 8);
    have_ = 56;
    q_ = p_ + have_;
  }
  [[gnu::always_inline]] inline void Skip(uint64_t to) {
    if (skipped_ == 0) firstSkip_ = p_;
    skipped_ += to - p_;
    p_ = to;
  }

  const BitStream& in_;
  const uint64_t last_;
  const uint32_t width_;
  // The bits from p on: `have` of them in `window` (zeros above), the stream's bits from q on still to load.
  uint64_t p_, window_ = 0, q_ = 0;
  unsigned have_ = 0;
  uint64_t total_ = 0;  // run total of the line; 64 bits never overflow here
  size_t colour_ = size_t(Colour::White);
  // The line's bits so far are [lineStart, p): its codes, and `skipped` bits that start no code, the first
  // of them at firstSkip. Only the paths that skip bits keep count, not the steps that take codes.
  uint64_t lineStart_, skipped_ = 0, firstSkip_ = 0;
  uint64_t lastEol_ = UINT64_MAX;
  uint8_t* o_;
  uint32_t lines_ = 0;
  uint32_t bad_ = 0, badRun_ = 0, longestBad_ = 0, leadingBad_ = 0;
  bool goodSeen_ = false;
};

// Pages at least this long are walked as two halves at once, for two chains of look-ups in flight.
constexpr size_t kSplitBytes = 4096;

}  // namespace

// A page of kSplitBytes or more is walked as two halves at once: the second from the first EOL after the
// middle on, the first up to that EOL. When the first walk meets that EOL (it always does on data a sender
// coded, as no run of codes holds eleven zeros in a row), both walks see what one walk would; when it does
// not, the second walk's result is thrown away and the first goes on alone.
MhPage DecodePage(std::span<const uint8_t> data, uint32_t width) {
  MhPage page;
  // An accepted line of cb code bits writes at most (cb + 23) / 8 bytes for its cb + 12 input bits, so the
  // lines of the bits [a, b) write at most (b - a) / 4 bytes, and the word stores of CopyBits 7 more. The
  // second walk writes from kSecondGap bytes past the split's share on, beyond what the first walk can
  // write before it stops (its last round may take up to 60 bits past the split); at the end its lines
  // move down behind the first walk's.
  constexpr size_t kSecondGap = 64;
  page.bytes.reset(new uint8_t[2 * data.size() + 2 * kSecondGap]);
  uint8_t* const out = page.bytes.get();
  uint8_t* o = out;
  *o++ = kLeadingEol[0];
  *o++ = kLeadingEol[1];

  const BitStream in(data);
  const uint64_t last = in.bits() < 16 ? 0 : in.bits() - 16;  // the last position with a full window
  uint64_t p = in.bits() < 16 ? in.bits() : in.NextEol(0);      // synchronisation: nothing but the EOL counts
  uint32_t lines = 0;
  if (p <= last && width == 0) {  // the synchronising EOL ends an empty line too
    *o++ = kLeadingEol[0];
    *o++ = kLeadingEol[1];
    ++lines;
  }
  p += 12;

  Walk first(in, last, width, p, o);
  const uint64_t split = data.size() >= kSplitBytes ? in.NextEol(in.bits() / 2) : in.bits();
  if (split > p && split + 12 + 64 <= last) {
    uint8_t* const secondOut = out + 2 * size_t(split >> 3) + kSecondGap;
    Walk second(in, last, width, split + 12, secondOut);
    while (first.p() <= split && second.Going()) {
      first.Round();
      second.Round();
    }
    while (first.p() <= split) first.Round();
    if (first.lastEol() == split) {
      while (second.Going()) second.Round();
      const size_t n = size_t(second.out() - secondOut);
      std::memmove(first.out(), secondOut, n);
      page.size = size_t(first.out() - out) + n;
      page.lineCount = lines + first.lines() + second.lines();
      page.badLines = first.bad() + second.bad();
      // A run of bad lines across the split: the first walk's last ones and the second's first ones.
      const uint32_t across = first.trailingBad() + second.leadingBad();
      page.longestBadRun = std::max({first.longestBad(), second.longestBad(), across});
      return page;
    }
  }
  while (first.Going()) first.Round();
  page.size = size_t(first.out() - out);  // an unfinished line is dropped
  page.lineCount = lines + first.lines();
  page.badLines = first.bad();
  page.longestBadRun = first.longestBad();
  return page;
}

}  // namespace convert
