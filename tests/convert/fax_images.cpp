#include "fax_images.h"

#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

namespace convert_test {
namespace {

// The handlers installed below take no user pointer, so the current sink is passed through this
// variable. While it is null, messages are dropped.
thread_local std::vector<std::string>* g_messages = nullptr;

// The module name may be null. Longer messages are cut to fit the buffer, always with a
// terminating zero.
void Capture(const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (g_messages) g_messages->push_back(std::string(module ? module : "") + ": " + text);
}

// Collects libtiff's warnings and errors while it lives.
class LibtiffMessages {
 public:
  // The handlers are global to libtiff and stay installed. Only the sink is switched, and the
  // destructor puts the previous one back, so scopes may be nested but must end in reverse order.
  explicit LibtiffMessages(std::vector<std::string>& sink) : previous_(g_messages) {
    g_messages = &sink;
    TIFFSetErrorHandler(Capture);
    TIFFSetWarningHandler(Capture);
  }
  ~LibtiffMessages() { g_messages = previous_; }
  LibtiffMessages(const LibtiffMessages&) = delete;
  LibtiffMessages& operator=(const LibtiffMessages&) = delete;

 private:
  std::vector<std::string>* previous_;
};

std::string TempPath(const char* stem) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
  // mkstemp writes the chosen name into the string and creates the file, which reserves the name.
  // The descriptor is not needed, as libtiff opens the file by path; deleting it is left to the
  // caller.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return path;
}

// Describes a one-bit page with MH coding, white as 0 and the lowest bit of each byte first.
// Writing and decoding share these fields, so both sides agree on the bit order.
void SetG3Fields(TIFF* tif, uint32_t width, uint32_t lines, uint32_t options) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, lines);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, options);
  // Puts the whole page into strip 0, which the raw and decoding calls below rely on. A page
  // without lines still gets 1 here.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, lines ? lines : 1);
}

}  // namespace

// A non-empty environment variable takes precedence over the test data folder. An empty result
// means the first chart cannot be read there, which callers can take as "no charts available".
std::string ItuDir() {
  const char* env = std::getenv("ORVA_ITU_DIR");
  const std::string dir = env && *env ? env : std::string(ORVA_TESTDATA_DIR) + "/itu";
  return ::access((dir + "/itu1.tif").c_str(), R_OK) == 0 ? dir : std::string();
}

// Returns an empty bitmap when the charts are missing, the file does not open or a row fails to
// decode.
Bitmap LoadItuChart(int n) {
  const std::string dir = ItuDir();
  if (dir.empty()) return {};
  std::vector<std::string> messages;
  LibtiffMessages capture(messages);
  TIFF* tif = TIFFOpen((dir + "/itu" + std::to_string(n) + ".tif").c_str(), "r");
  if (!tif) return {};
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  Bitmap image = Bitmap::Blank(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, image.bits.data() + y * image.stride(), y) < 0) {
      // Drops the rows read so far, so that half a chart is never returned as a whole one.
      image = {};
      break;
    }
  }
  TIFFClose(tif);
  return image;
}

// The random generator is seeded from the argument, so the same arguments rebuild the same page
// and no image files are needed.
Bitmap SyntheticPage(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  Bitmap image = Bitmap::Blank(width, height);
  auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    // Clipping at both borders lets the callers below place blocks that reach past the page.
    for (uint32_t y = y0; y < std::min(height, y0 + h); ++y)
      for (uint32_t x = x0; x < std::min(width, x0 + w); ++x) image.Set(x, y);
  };
  // Bands start at rows 8, 24, 40 and so on while 12 more rows fit. A page of 60 rows gets three
  // bands, and one of 20 rows or fewer stays blank.
  for (uint32_t y = 8; y + 12 < height; y += 16) {
    for (uint32_t x = uint32_t(rng() % 64); x < width; x += 2 + uint32_t(rng() % 40))  // "text"
      fill(x, y, 1 + uint32_t(rng() % 9), 1 + uint32_t(rng() % 10));
    // True for the bands at 8, 264 and so on, giving black lines at rows 20 and 21 of the first.
    // The long runs below start at bands 72, 200 and onward.
    if (y % 256 == 8) fill(0, y + 12, width, 2);                                            // full-width lines
    if (y % 128 == 72) fill(uint32_t(rng() % width), y, uint32_t(rng() % width), 3);          // long runs
  }
  return image;
}

// libtiff does the encoding: the page is written to a temporary TIFF, and the strip is read back
// undecoded. If that read fails, only the closing RTC is returned.
std::vector<uint8_t> EncodeMh(const Bitmap& image, EncodeOptions options) {
  const std::string path = TempPath("orva-mh");
  std::vector<std::string> messages;
  LibtiffMessages capture(messages);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot write " + path);
  // The fill option pads with zero bits so that each EOL ends on a byte boundary.
  SetG3Fields(tif, image.width, image.height, options.byteAlignedEol ? GROUP3OPT_FILLBITS : 0);
  std::vector<uint8_t> row(image.stride());
  for (uint32_t y = 0; y < image.height; ++y) {
    // The row is copied because the image is const while the libtiff call takes a writable buffer.
    std::memcpy(row.data(), image.bits.data() + y * image.stride(), row.size());
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
  // Closing writes out the strip and the directory, so the file can be reopened for reading only
  // after this.
  TIFFClose(tif);
  std::vector<uint8_t> mh;
  if ((tif = TIFFOpen(path.c_str(), "r"))) {
    const tmsize_t size = TIFFRawStripSize(tif, 0);
    mh.resize(size_t(size > 0 ? size : 0));
    if (TIFFReadRawStrip(tif, 0, mh.data(), tmsize_t(mh.size())) < 0) mh.clear();
    TIFFClose(tif);
  }
  ::unlink(path.c_str());
  // libtiff's strip ends with the last line; the sender closes the page with RTC (six EOLs).
  static constexpr uint8_t kRtc[9] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
  // With the lowest bit first, 00 08 gives eleven zeros and a one, which is one EOL. The four
  // zeros left in 08 and the seven in 80 lead to the next one, so three bytes hold two EOLs and
  // nine hold six.
  mh.insert(mh.end(), kRtc, kRtc + sizeof kRtc);
  return mh;
}

// Callbacks that let libtiff use a MemoryTiff's byte vector as its file. The handle passed to each
// of them is the MemoryTiff itself.
struct MemoryTiffIo {
  static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(h);
    // The position may lie beyond the end after a seek; the check keeps the subtraction from
    // wrapping. At the end a short count is returned, as for a real file.
    const uint64_t avail = m->pos_ < m->file_.size() ? m->file_.size() - m->pos_ : 0;
    const size_t count = size_t(std::min<uint64_t>(uint64_t(n), avail));
    if (count) std::memcpy(buf, m->file_.data() + m->pos_, count);
    m->pos_ += count;
    return tmsize_t(count);
  }
  static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemoryTiff*>(h);
    // Grows the file as needed. Bytes skipped by an earlier seek past the end are filled with
    // zeros.
    if (m->pos_ + uint64_t(n) > m->file_.size()) m->file_.resize(size_t(m->pos_ + uint64_t(n)));
    if (n) std::memcpy(m->file_.data() + m->pos_, buf, size_t(n));
    m->pos_ += uint64_t(n);
    return n;
  }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    m->pos_ = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos_ + off : m->file_.size() + off;
    return m->pos_;
  }
  // Leaves the bytes alone, so what was written survives the close and can be opened again for
  // reading.
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<MemoryTiff*>(h)->file_.size(); }
  // Returning 0 says that mapping is not available, which makes libtiff go through Read.
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
  static TIFF* Open(MemoryTiff* m, const char* mode) {
    m->pos_ = 0;
    return TIFFClientOpen("memory", mode, m, Read, Write, Seek, Close, Size, Map, Unmap);
  }
};

// Wraps the MH data in a TIFF, closes it to complete the directory, then opens the same bytes for
// reading. libtiff keeps the object's address as its handle, so the object must stay where it is
// while tif_ is open.
MemoryTiff::MemoryTiff(const std::vector<uint8_t>& mh, uint32_t width, uint32_t lines) {
  TIFF* out = MemoryTiffIo::Open(this, "w");
  if (!out) throw std::runtime_error("TIFFClientOpen failed");
  SetG3Fields(out, width, lines, 0);
  TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(mh.data()), tmsize_t(mh.size()));
  TIFFClose(out);
  tif_ = MemoryTiffIo::Open(this, "rm");
  if (!tif_) throw std::runtime_error("TIFFClientOpen failed");
}

MemoryTiff::~MemoryTiff() {
  if (tif_) TIFFClose(static_cast<TIFF*>(tif_));
}

// The buffer only ever grows, so repeated calls with the same vector do not allocate again. A
// negative result means the strip could not be decoded.
long MemoryTiff::DecodeStrip(std::vector<uint8_t>& out) {
  TIFF* tif = static_cast<TIFF*>(tif_);
  const tmsize_t size = TIFFStripSize(tif);
  if (out.size() < size_t(size)) out.resize(size_t(size));
  return long(TIFFReadEncodedStrip(tif, 0, out.data(), size));
}

Bitmap DecodeMhWithLibtiff(const std::vector<uint8_t>& mh, uint32_t width, uint32_t lines) {
  Bitmap image = Bitmap::Blank(width, lines);
  if (lines == 0) return image;
  std::vector<std::string> messages;
  LibtiffMessages capture(messages);
  MemoryTiff tiff(mh, width, lines);
  // Any message counts as failure, because libtiff can report a bad line and still return data for
  // the strip.
  if (tiff.DecodeStrip(image.bits) < 0 || !messages.empty()) return {};
  return image;
}

// Walks through all directories and records one TiffPage for each. If the file does not open,
// opened keeps its initial value and only the messages tell why.
TiffRead ReadTiff(const std::string& path) {
  TiffRead read;
  LibtiffMessages capture(read.messages);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return read;
  read.opened = true;
  do {
    TiffPage page;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted calls supply the standard's value when a tag is absent. With the plain calls,
    // a missing tag leaves the field as TiffPage initialised it.
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &page.fillOrder);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &page.resolutionUnit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yResolution);
    page.stripCount = TIFFNumberOfStrips(tif);
    page.image = Bitmap::Blank(width, height);
    const tmsize_t size = TIFFStripSize(tif);
    std::vector<uint8_t> strip(size_t(size > 0 ? size : 0));
    size_t at = 0;  // where the next strip's rows go
    // A page without strips counts as not decoded, and the first strip that fails ends the loop.
    page.decoded = page.stripCount > 0;
    for (uint32_t s = 0; page.decoded && s < page.stripCount; ++s) {
      const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), size);
      page.decoded = n >= 0;
      // Limited to the space left in the bitmap, so strips that hold more than the stated height
      // cannot write past its end.
      const size_t count = page.decoded ? std::min(size_t(n), page.image.bits.size() - at) : 0;
      std::copy_n(strip.begin(), count, page.image.bits.begin() + std::ptrdiff_t(at));
      at += count;
    }
    // Added to libtiff's own messages, so a test that expects an empty list also catches this
    // case.
    if (!page.decoded) read.messages.push_back("page " + std::to_string(read.pages.size()) + ": strip not decoded");
    read.pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return read;
}

// Bitmaps of different size are not compared row by row; the result is then the full height of b.
size_t DifferingRows(const Bitmap& a, const Bitmap& b) {
  if (a.width != b.width || a.height != b.height) return b.height;
  size_t differing = 0;
  for (size_t at = 0; at < b.bits.size(); at += b.stride())
    differing += !std::equal(b.bits.begin() + std::ptrdiff_t(at), b.bits.begin() + std::ptrdiff_t(at + b.stride()),
                             a.bits.begin() + std::ptrdiff_t(at));
  return differing;
}

// Layout: a 32-byte file header, then for each page a 16-byte header and its data. One page of 500
// bytes starts at 32, has length 16 + 500 = 516 and makes a file of 548 bytes; a second page would
// start at 548.
std::vector<uint8_t> BuildPageFile(const std::vector<PageSpec>& pages) {
  std::vector<uint8_t> file(32, 0);
  // Writes the lowest byte first and works by index, since pointers into the vector would not
  // survive its growth.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  std::memcpy(file.data(), "MHDT", 4);
  file[16] = 1;  // training count
  for (size_t i = 0; i < pages.size(); ++i) {
    const size_t at = file.size();
    file.resize(at + 16);
    std::memcpy(&file[at], "MHPG", 4);
    put32(at + 4, pages[i].mode);
    put32(at + 8, uint32_t(16 + pages[i].data.size()));
    file.insert(file.end(), pages[i].data.begin(), pages[i].data.end());
    // Must follow the insertion, because only then does the file size equal the start of the next
    // page. The last page gets 0 as the end mark.
    put32(at + 12, i + 1 == pages.size() ? 0 : uint32_t(file.size()));
  }
  put32(4, uint32_t(file.size()));
  return file;
}

std::vector<uint8_t> LeftByAKilledCall(std::vector<uint8_t> file, const std::vector<uint8_t>& partial, bool inProgress) {
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  auto get32 = [&](size_t at) {
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
  };
  put32(4, 0);
  if (file.size() > 32) {
    uint32_t last = 32;
    while (get32(last + 12) != 0) last = get32(last + 12);
    put32(last + 12, uint32_t(file.size()));
  }
  if (inProgress) {
    const size_t at = file.size();
    file.resize(at + 16);
    std::memcpy(&file[at], "MHPG", 4);
    put32(at + 4, 4);
    put32(at + 12, uint32_t(at + 16));
    file.insert(file.end(), partial.begin(), partial.end());
  }
  return file;
}

// Returns the command's exit code, or -1 if it could not be started or did not exit normally. The
// redirection is appended to the text, so in a compound command it applies only to the last part.
int RunCommand(const std::string& command, std::string* output) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::string text;
  while (const size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  // Called after the output has been read to its end, so the command cannot be stuck on a full
  // pipe while its exit is awaited.
  const int status = ::pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace convert_test
