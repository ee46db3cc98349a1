// MH streams written by hand for the converter's tests: code texts from the T.4 tables, packed first bit in
// bit 0 as the modem delivers them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "convert/mh_decoder.h"

namespace convert_test {

inline const std::string kEolBits = "000000000001";

// The codes of one run: 2560 make-ups while more than 2623 remain, then a make-up and the terminating code.
inline std::string RunCodes(convert::Colour colour, uint32_t run) {
  std::string bits;
  for (; run >= 2624; run -= 2560) bits += convert::T4Code(colour, 103).bits;
  if (run >= 64) bits += convert::T4Code(colour, int(63 + run / 64)).bits;
  return bits + convert::T4Code(colour, int(run % 64)).bits;
}

// The codes of a line of runs, white first (a line starting with black begins with a white run of 0).
inline std::string LineCodes(std::initializer_list<uint32_t> runs) {
  std::string bits;
  bool white = true;
  for (const uint32_t run : runs) {
    bits += RunCodes(white ? convert::Colour::White : convert::Colour::Black, run);
    white = !white;
  }
  return bits;
}

inline std::vector<uint8_t> PackBits(std::string_view bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') bytes[i / 8] |= uint8_t(1u << (i % 8));
  return bytes;
}

inline std::string UnpackBits(const std::vector<uint8_t>& bytes) {
  std::string bits;
  bits.reserve(bytes.size() * 8);
  for (const uint8_t b : bytes)
    for (int i = 0; i < 8; ++i) bits += (b >> i & 1) ? '1' : '0';
  return bits;
}

// The cleaner's output for these accepted lines: leading EOL, then each line's codes, zero fill, EOL.
inline std::vector<uint8_t> CleanedPage(std::initializer_list<std::string> lines) {
  std::vector<uint8_t> out{0x00, 0x80};
  for (const std::string& line : lines) {
    const std::vector<uint8_t> bytes = PackBits(line);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(0x00);
    out.push_back(0x80);
  }
  return out;
}

}  // namespace convert_test
