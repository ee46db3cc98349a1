/*
 * Cleans an MH page one input bit at a time, giving the decoder tests a result to hold against the
 * table decoder's. Bits gather in a text window until a code matches at its front. Run codes then
 * feed the pending line and its total, and each EOL found moves that line to the output or drops
 * it.
 */
#include "mh_oracle.h"

#include <algorithm>
#include <string>

#include "convert/mh_decoder.h"

namespace convert_test {
namespace {

using convert::Colour;
using convert::kCodeSlots;

struct Slot {
  std::string code;  // empty: unused
  int run = 0;
};

struct Tables {
  Slot slots[3][kCodeSlots];  // indexed by colour value: black 0, white 1, synchronisation 2
  Tables() {
    for (const Colour c : {Colour::Black, Colour::White}) {
      for (int k = 0; k < kCodeSlots; ++k) {
        slots[int(c)][k].code = convert::T4Code(c, k).bits;
        // Make-ups rise in steps of 64: slot 91 is 128 + 26 * 64 = 1792, slot 103 is 2560.
        slots[int(c)][k].run = k <= 64 ? k : k < 104 ? 128 + (k - 65) * 64 : 9999;
      }
    }
    // The one code known before the first EOL, so everything ahead of that EOL slides away.
    slots[int(Colour::Sync)][104] = {convert::T4Code(Colour::Sync, 104).bits, 9999};
  }
};

const Tables& CodeTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

OraclePage LiteralDecodePage(std::span<const uint8_t> data, uint32_t width) {
  const Tables& t = CodeTables();
  std::vector<uint8_t> buffer(data.size() + 1, 0);
  std::copy(data.begin(), data.end(), buffer.begin());

  OraclePage page;
  page.bytes = {0x00, 0x80};
  std::vector<uint8_t> line;
  std::string window;
  uint8_t acc = 0;
  int accBits = 0;
  int64_t total = 0;
  uint32_t badRun = 0;
  int colour = int(Colour::Sync);

  for (size_t i = 0; i < data.size(); ++i) {
    for (int b = 0; b < 8; ++b) {
      window += (buffer[i] >> b & 1) ? '1' : '0';
      // Even a short code waits for 16 bits, so an EOL with fewer than four bits after it goes
      // unseen.
      if (window.size() < 16) continue;
      int found = -1;
      for (int k = colour == int(Colour::Sync) ? 104 : 0; k < kCodeSlots; ++k) {
        const std::string& code = t.slots[colour][k].code;
        if (!code.empty() && window.compare(0, code.size(), code) == 0) {
          found = k;
          break;
        }
      }
      if (found < 0) {
        window.erase(0, 1);
      } else if (found < 104) {
        const Slot& s = t.slots[colour][found];
        for (const char bit : s.code) {
          acc |= uint8_t((bit == '1') << accBits);
          if (++accBits == 8) {
            line.push_back(acc);
            acc = 0;
            accBits = 0;
          }
        }
        window.erase(0, s.code.size());
        total += s.run;
        // A make-up keeps the colour, because its terminating code is still to come.
        if (found <= 63) colour = colour == int(Colour::White) ? int(Colour::Black) : int(Colour::White);
      } else {
        window.erase(0, 12);
        // Runs of 100, 27 and 1600 total 1727 and miss a width of 1728. Empty lines total 0:
        // unless the width is 0 they are neither kept nor bad, and they leave badRun running.
        if (total == int64_t(width)) {
          ++page.lineCount;
          page.bytes.insert(page.bytes.end(), line.begin(), line.end());
          if (accBits > 0) page.bytes.push_back(acc);
          page.bytes.push_back(0x00);
          page.bytes.push_back(0x80);
          badRun = 0;
        } else if (total != 0) {
          ++page.badLines;
          page.longestBadRun = std::max(page.longestBadRun, ++badRun);
        }
        line.clear();
        acc = 0;
        accBits = 0;
        total = 0;
        colour = int(Colour::White);
      }
    }
  }
  return page;
}

}  // namespace convert_test
