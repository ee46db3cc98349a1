// A Modified Huffman decoder that writes rows of pixels, for the benchmark only: the like-for-like peer of
// libtiff's Group 3 decode (the program itself never needs pixels; its cleaner only checks line totals).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace convert_bench {

// Decodes MH page data (EOL before each line, first bit in bit 0) into `rows` rows of `width` pixels,
// `stride` bytes apart, 1 = black, first pixel in the most significant bit, as libtiff delivers a
// min-is-white strip. `out` holds rows * stride + 8 bytes (the last 8 are scratch). A line whose runs do
// not reach the width keeps what it had; runs past the width are cut. Returns the rows completed.
uint32_t DecodeRows(std::span<const uint8_t> mh, uint32_t width, uint32_t rows, size_t stride, uint8_t* out);

// The number of codes (runs and EOLs) DecodeRows reads for these pages, for figures per code.
uint64_t CountCodes(std::span<const uint8_t> mh, uint32_t width, uint32_t rows);

}  // namespace convert_bench
