// Multi-page TIFF (little-endian, CCITT Group 3 one-dimensional, one strip per page) built in one pass: per
// page a 256-byte directory block followed by the page's strip; the block's variable fields are patched once
// the page is decoded.
#pragma once

#include <array>
#include <cstdint>

#include "convert/hooks.h"
#include "platform/file.h"

namespace convert {

inline constexpr uint32_t kPageBlockSize = 256;
using PageBlock = std::array<uint8_t, kPageBlockSize>;

struct PagePatch {
  uint32_t width = 0;
  uint32_t lineCount = 0;
  uint32_t byteCount = 0;
  uint32_t xResolution = 0;
  uint32_t yResolution = 0;
  uint32_t nextDirectory = 0;
};

PageBlock UnpatchedPageBlock();
// The ten patched fields of the block that starts at file offset blockOffset.
void ApplyPatch(PageBlock& block, uint32_t blockOffset, const PagePatch& patch);

using plat::File;

// Appends the unpatched block at the end of the file. Failed writes go to fileError; writing goes on.
void AppendPageBlock(File& tiff, const FileErrorFn& fileError);
// Writes the patched fields of the block at blockOffset.
void PatchPageBlock(File& tiff, uint32_t blockOffset, const PagePatch& patch, const FileErrorFn& fileError);
// Rewrites only the next-directory offset of the block at blockOffset.
void PatchNextDirectory(File& tiff, uint32_t blockOffset, uint32_t nextDirectory, const FileErrorFn& fileError);

}  // namespace convert
