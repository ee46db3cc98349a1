// The first page of a fax TIFF as a grey PNG picture, upright at its true proportions (a standard-resolution
// page is stretched to square pixels).
#pragma once

#include <string>

namespace inbox {

// width: pixels across the picture (0: the page's own width). False and a reason when the TIFF cannot be read
// or the PNG cannot be written.
bool RenderFirstPage(const std::string& tiffPath, const std::string& pngPath, int width, std::string* error);

}  // namespace inbox
