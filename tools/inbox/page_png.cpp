/*
 * Turns the first page of a TIFF into an 8-bit grey PNG. RenderFirstPage decodes the page to RGBA
 * in memory, works out the output size from the wanted width and the two resolutions, averages the
 * pixels down and hands the rows to WritePng. WritePng and WriteRows keep libpng's error jumps
 * away from the rest.
 */
#include "inbox/page_png.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

namespace inbox {

namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// libpng reports errors by longjmp: nothing here needs unwinding.
bool WriteRows(png_structp png, png_infop info, FILE* f, int w, int h, const std::vector<uint8_t>& grey) {
  // After an error inside libpng, control comes back here a second time with a nonzero value, so
  // the function returns false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&grey[static_cast<size_t>(y) * w]));
  png_write_end(png, nullptr);
  return true;
}

bool WritePng(const std::string& path, int w, int h, const std::vector<uint8_t>& grey, std::string* error) {
  // The temporary name lies in the same folder, so the rename stays within one file system and
  // replaces an older picture in one step.
  const std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    *error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = png && info && WriteRows(png, info, f, w, h, grey);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only at fclose, so a full disk can show up here first. The
  // result therefore counts like a write error.
  const bool closed = std::fclose(f) == 0;
  // Written whole, then renamed: a viewer never sees half a picture.
  if (!ok || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool RenderFirstPage(const std::string& tiffPath, const std::string& pngPath, int width, std::string* error) {
  // These handlers hold for the whole process: libtiff prints nothing from here on, and failures
  // are reported through *error instead.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(tiffPath.c_str(), "r"));
  if (!tif) {
    *error = tiffPath + ": not a readable TIFF file";
    return false;
  }
  uint32_t w = 0, h = 0;
  float xres = 0, yres = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  // A fax page is at most a few thousand pixels each way; anything larger is not one of ours.
  if (w == 0 || h == 0 || w > 10000 || h > 20000) {
    *error = tiffPath + ": no page of a usable size";
    return false;
  }
  std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
  // The orientation puts row 0 at the top, where the plain libtiff call would start at the bottom.
  // The last 0 lets decoding go on after an error where it can.
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
    *error = tiffPath + ": the first page cannot be decoded";
    return false;
  }
  const double aspect = TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres) &&
                                TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yres) && xres > 0 && yres > 0
                            ? static_cast<double>(xres) / yres
                            : 1.0;
  // The picture is never enlarged: a width of 0, or one not below the page's own, gives the page's
  // width.
  const int outW = width > 0 && static_cast<uint32_t>(width) < w ? width : static_cast<int>(w);
  const double scale = static_cast<double>(outW) / w;
  // A page of 1728 x 1100 at 204 x 98 dpi and width 432 has scale 0.25 and aspect 2.08, so its
  // height is 572 and not 275.
  const int outH = std::max(1, static_cast<int>(h * scale * aspect + 0.5));
  // Each output pixel is the mean of the source pixels it covers.
  std::vector<uint8_t> grey(static_cast<size_t>(outW) * outH);
  for (int oy = 0; oy < outH; ++oy) {
    const uint32_t y0 = static_cast<uint32_t>(static_cast<double>(oy) * h / outH);
    // At least one source row is taken. When 1100 rows become 2290, output rows 0, 1 and 2 all
    // start at source row 0, and the first two would otherwise cover nothing.
    const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(static_cast<double>(oy + 1) * h / outH));
    for (int ox = 0; ox < outW; ++ox) {
      const uint32_t x0 = static_cast<uint32_t>(static_cast<double>(ox) * w / outW);
      const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(static_cast<double>(ox + 1) * w / outW));
      uint64_t sum = 0, n = 0;
      for (uint32_t y = y0; y < y1 && y < h; ++y)
        for (uint32_t x = x0; x < x1 && x < w; ++x, ++n) sum += TIFFGetG(rgba[static_cast<size_t>(y) * w + x]);
      grey[static_cast<size_t>(oy) * outW + ox] = static_cast<uint8_t>(n ? sum / n : 255);
    }
  }
  return WritePng(pngPath, outW, outH, grey, error);
}

}  // namespace inbox
