#include "convert/tiff_writer.h"

namespace convert {
namespace {

enum : uint16_t { kLong = 4, kShort = 3, kRational = 5 };

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Offsets in the block of the patched values (entry i's value sits at 10 + 12 * i + 8).
constexpr size_t ValueOf(int entry) { return 10 + 12 * entry + 8; }
constexpr size_t kWidthAt = ValueOf(1), kLengthAt = ValueOf(2), kStripOffsetAt = ValueOf(7),
                 kRowsAt = ValueOf(9), kByteCountAt = ValueOf(10), kXResAt = ValueOf(11), kYResAt = ValueOf(12);
constexpr size_t kNextAt = 202, kXRational = 206, kYRational = 214;
static_assert(kWidthAt == 30 && kLengthAt == 42 && kStripOffsetAt == 102 && kRowsAt == 126 && kByteCountAt == 138 &&
              kXResAt == 150 && kYResAt == 162);

constexpr int64_t kAtEnd = -1;

// Writes at offset (kAtEnd: at the end); a failure goes to the file layer's error box.
void WriteAt(File& tiff, int64_t offset, const void* data, size_t size, const FileErrorFn& fileError) {
  const bool ok = (offset < 0 ? tiff.SeekToEnd() : tiff.Seek(offset, plat::SeekFrom::Begin)) >= 0 &&
                  tiff.Write(data, size);
  if (!ok && fileError) fileError(tiff.LastError().cause, tiff.Path());
}

}  // namespace

PageBlock UnpatchedPageBlock() {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  static constexpr Entry kEntries[16] = {
      {254, kLong, 1, 2},   // NewSubfileType: page of a multi-page document
      {256, kLong, 1, 0},   // ImageWidth
      {257, kLong, 1, 0},   // ImageLength
      {258, kShort, 1, 1},  // BitsPerSample
      {259, kShort, 1, 3},  // Compression: CCITT Group 3
      {262, kShort, 1, 0},  // PhotometricInterpretation: white is zero
      {266, kShort, 1, 2},  // FillOrder: first bit in the least significant bit
      {273, kLong, 1, 2},   // StripOffsets
      {277, kShort, 1, 1},  // SamplesPerPixel
      {278, kLong, 1, 0},   // RowsPerStrip
      {279, kLong, 1, 0},   // StripByteCounts
      {282, kRational, 1, 1},  // XResolution
      {283, kRational, 1, 1},  // YResolution
      {292, kLong, 1, 0},   // T4Options
      {296, kShort, 1, 2},  // ResolutionUnit: inch
      {297, kShort, 2, 0},  // PageNumber 0, 0
  };
  PageBlock block{};
  block[0] = block[1] = 'I';
  Put16(&block[2], 42);
  Put32(&block[4], 8);
  Put16(&block[8], 16);
  for (int i = 0; i < 16; ++i) {
    uint8_t* e = &block[10 + 12 * i];
    Put16(e, kEntries[i].tag);
    Put16(e + 2, kEntries[i].type);
    Put32(e + 4, kEntries[i].count);
    Put32(e + 8, kEntries[i].value);
  }
  return block;
}

void ApplyPatch(PageBlock& block, uint32_t blockOffset, const PagePatch& patch) {
  Put32(&block[kWidthAt], patch.width);
  Put32(&block[kLengthAt], patch.lineCount);
  Put32(&block[kStripOffsetAt], blockOffset + kPageBlockSize);
  Put32(&block[kRowsAt], patch.lineCount);
  Put32(&block[kByteCountAt], patch.byteCount);
  Put32(&block[kXResAt], blockOffset + kXRational);
  Put32(&block[kXRational], patch.xResolution);
  Put32(&block[kXRational + 4], 1);
  Put32(&block[kYResAt], blockOffset + kYRational);
  Put32(&block[kYRational], patch.yResolution);
  Put32(&block[kYRational + 4], 1);
  Put32(&block[kNextAt], patch.nextDirectory);
}

void AppendPageBlock(File& tiff, const FileErrorFn& fileError) {
  const PageBlock block = UnpatchedPageBlock();
  WriteAt(tiff, kAtEnd, block.data(), block.size(), fileError);
}

void PatchPageBlock(File& tiff, uint32_t blockOffset, const PagePatch& patch, const FileErrorFn& fileError) {
  // Only the patched bytes are written: from the width value up to the end of the Y rational.
  PageBlock block = UnpatchedPageBlock();
  ApplyPatch(block, blockOffset, patch);
  const size_t end = kYRational + 8;
  WriteAt(tiff, int64_t(blockOffset) + int64_t(kWidthAt), &block[kWidthAt], end - kWidthAt, fileError);
}

void PatchNextDirectory(File& tiff, uint32_t blockOffset, uint32_t nextDirectory, const FileErrorFn& fileError) {
  uint8_t value[4];
  Put32(value, nextDirectory);
  WriteAt(tiff, int64_t(blockOffset) + int64_t(kNextAt), value, sizeof value, fileError);
}

}  // namespace convert
