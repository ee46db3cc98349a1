// Fax page material for the converter's tests and benchmarks, made and checked with libtiff: bilevel images,
// MH page data as a modem delivers it (EOL before each line, RTC at the end), page files, TIFF read-back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace convert_test {

// 1 bit per pixel, 1 = black, rows of stride() bytes, first pixel in the most significant bit.
struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bits;
  size_t stride() const { return (width + 7) / 8; }
  bool operator==(const Bitmap&) const = default;
  void Set(uint32_t x, uint32_t y) { bits[y * stride() + x / 8] |= uint8_t(0x80 >> (x % 8)); }
  static Bitmap Blank(uint32_t width, uint32_t height) {
    return {width, height, std::vector<uint8_t>(size_t(height) * ((width + 7) / 8), 0)};
  }
};

// Folder of the ITU test charts itu1.tif .. itu8.tif ($ORVA_ITU_DIR, else the shared test data); empty if absent.
std::string ItuDir();
// Chart n (1..8), decoded; an empty bitmap when the chart is not there.
Bitmap LoadItuChart(int n);

// A page with text-like strokes, full-width black lines and long runs (deterministic in seed).
Bitmap SyntheticPage(uint32_t width, uint32_t height, uint32_t seed);

struct EncodeOptions {
  bool byteAlignedEol = false;  // fill bits so that every EOL ends on a byte boundary
};
// MH data of the whole page: EOL, line, EOL, ..., line, RTC; first bit in bit 0 (libtiff's encoder).
std::vector<uint8_t> EncodeMh(const Bitmap& image, EncodeOptions options = {});

// Decodes MH data (G3 one-dimensional, first bit in bit 0) of `lines` lines with libtiff; an empty bitmap
// when libtiff reports a problem.
Bitmap DecodeMhWithLibtiff(const std::vector<uint8_t>& mh, uint32_t width, uint32_t lines);

// Every page of a TIFF file, each decoded strip by strip with TIFFReadEncodedStrip.
struct TiffPage {
  Bitmap image;
  uint16_t compression = 0, fillOrder = 0, photometric = 0, resolutionUnit = 0;
  float xResolution = 0, yResolution = 0;
  uint32_t stripCount = 0;
  bool decoded = false;  // every strip decoded
};
struct TiffRead {
  bool opened = false;
  std::vector<TiffPage> pages;
  std::vector<std::string> messages;  // libtiff warnings and errors while reading
  // Opened, and every page decoded (warnings aside).
  bool Complete() const {
    for (const TiffPage& p : pages)
      if (!p.decoded) return false;
    return opened;
  }
};
TiffRead ReadTiff(const std::string& path);

// An in-memory TIFF holding the MH page as one strip, for libtiff to decode with TIFFReadEncodedStrip.
class MemoryTiff {
 public:
  MemoryTiff(const std::vector<uint8_t>& mh, uint32_t width, uint32_t lines);
  ~MemoryTiff();
  MemoryTiff(const MemoryTiff&) = delete;
  MemoryTiff& operator=(const MemoryTiff&) = delete;
  // Decodes the strip into out (resized to lines * stride bytes); returns the byte count or -1.
  long DecodeStrip(std::vector<uint8_t>& out);

 private:
  friend struct MemoryTiffIo;
  std::vector<uint8_t> file_;
  uint64_t pos_ = 0;
  void* tif_ = nullptr;
};

// A page file: "MHDT" header, then one "MHPG" record per page, chained, the last with next offset 0.
struct PageSpec {
  uint32_t mode = 4;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> BuildPageFile(const std::vector<PageSpec>& pages);
// What a call leaves of a page file when its process dies: the header's size field still 0, the last completed
// record's next field pointing at the end of its data, and (inProgress) the record of the page being received
// (length 0) with `partial` of its data.
std::vector<uint8_t> LeftByAKilledCall(std::vector<uint8_t> file, const std::vector<uint8_t>& partial, bool inProgress);

// The rows of b that differ from the same rows of a; all of b's rows when the sizes differ.
size_t DifferingRows(const Bitmap& a, const Bitmap& b);

// Runs a command through the shell; returns its exit status, its output (stdout and stderr) in *output.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace convert_test
