/*
 * Plays the calling fax machine: spandsp's fax engine sends a TIFF document, and audio passes
 * block by block between it and the modem under test, with delay and noise added on the way. Start
 * must succeed before the first block, since it creates the engine and fills the delay queues.
 * While blocks are processed, spandsp calls back at its protocol phases, and those handlers write
 * answers, statistics and the final status into the shared call record. The rest is independent of
 * a call: one function checks a TIFF and counts its pages, another draws sample pages.
 */
#include "sender.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "log.h"
#include "spandsp_inc.h"

namespace devsim {

namespace {

// Positions in spandsp 0.0.6's modem fallback table (14400 V.17, 12000 V.17, 9600 V.17, 9600 V.29,
// 7200 V.17, 7200 V.29, 4800 V.27ter, 2400 V.27ter). spandsp offers no call to cap the starting
// rate below its modem's best, so the phase B handler moves the start down the table.
int FallbackIndexFor(int rate) {
  // Where two modems share a rate, the V.29 entry is chosen, because ModemsFor() leaves V.17 out
  // at 9600 and below: 9600 gives 3, not 2. A rate not listed starts at the top of the table.
  switch (rate) {
    case 12000: return 1;
    case 9600: return 3;
    case 7200: return 5;
    case 4800: return 6;
    case 2400: return 7;
    default: return 0;
  }
}

// The slower modems stay enabled so that training can still fall back: 12000 allows all three,
// 9600 allows V.29 and V.27ter, 4800 only V.27ter.
int ModemsFor(int rate) {
  if (rate > 9600) return T30_SUPPORT_V17 | T30_SUPPORT_V29 | T30_SUPPORT_V27TER;
  if (rate > 4800) return T30_SUPPORT_V29 | T30_SUPPORT_V27TER;
  return T30_SUPPORT_V27TER;
}

// spandsp takes plain functions, so the Sender travels in the user pointer. The returned status
// tells the engine to carry on without an error.
int PhaseBThunk(t30_state_t*, void* user, int result) {
  static_cast<Sender*>(user)->PhaseB(result);
  return T30_ERR_OK;
}

int PhaseDThunk(t30_state_t*, void* user, int result) {
  static_cast<Sender*>(user)->PhaseD(result);
  return T30_ERR_OK;
}

void PhaseEThunk(t30_state_t*, void* user, int code) { static_cast<Sender*>(user)->PhaseE(code); }

// Clamps instead of wrapping: a sum of 40000 becomes 32767, where a plain cast would flip it to
// -25536.
int16_t Sat(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

Sender::Sender(const SenderParams& params, CallRecord* record, std::function<int64_t()> nowMs)
    : params_(params), rec_(record), nowMs_(std::move(nowMs)) {}

Sender::~Sender() {
  if (fax_) fax_free(fax_);
  if (noiseToModem_) awgn_free(noiseToModem_);
  if (noiseToFax_) awgn_free(noiseToFax_);
}

bool Sender::Start(int logLevel, std::string& error) {
  fax_ = fax_init(nullptr, 1);  // calling party
  if (!fax_) {
    error = "fax_init failed";
    return false;
  }
  t30_state_t* t30 = fax_get_t30_state(fax_);
  // The two -1 values set no first or last page, so the whole document is sent.
  t30_set_tx_file(t30, params_.document.c_str(), -1, -1);
  if (!params_.ident.empty()) t30_set_tx_ident(t30, params_.ident.c_str());
  t30_set_supported_modems(t30, ModemsFor(params_.rate));
  t30_set_ecm_capability(t30, params_.ecm ? 1 : 0);
  // spandsp 0.0.6 hands the phase B handler the phase D user data, so both get the same pointer.
  t30_set_phase_b_handler(t30, PhaseBThunk, this);
  t30_set_phase_d_handler(t30, PhaseDThunk, this);
  t30_set_phase_e_handler(t30, PhaseEThunk, this);
  // Keeps the engine producing silence while it has nothing to send, so the line audio runs on
  // without gaps.
  fax_set_transmit_on_idle(fax_, 1);
  if (logLevel) {
    for (logging_state_t* l : {t30_get_logging_state(t30), fax_get_logging_state(fax_)}) {
      span_log_set_level(l, logLevel);
      span_log_set_tag(l, "FAX");
      span_log_set_message_handler(l, SpandspLogLine);
    }
  }
  if (params_.noise) {
    // The seeds are fixed, so a run can be repeated, and differ, so the two directions do not
    // carry identical noise.
    noiseToModem_ = awgn_init_dbm0(nullptr, 1234567, float(params_.noiseDbm0));
    noiseToFax_ = awgn_init_dbm0(nullptr, 7654321, float(params_.noiseDbm0));
  }
  // splitmix64 of the seed: neighbouring seeds give unrelated sequences, and the state is never 0.
  uint64_t z = params_.snrSeed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // A xorshift generator that reaches 0 stays there; the forced low bit rules that out.
  snrSeed_ = (z ^ (z >> 31)) | 1;
  // Telephone audio has 8 samples per millisecond, so 50 ms puts 400 zeros in each queue. A
  // negative delay counts as none.
  const size_t delay = size_t(std::max(0, params_.delayMs)) * 8;
  delayToFax_.assign(delay, 0);
  delayToModem_.assign(delay, 0);
  rec_->senderStarted = true;
  return true;
}

double Sender::Gaussian() {
  // Box-Muller on a xorshift generator: reproducible from run to run.
  auto uniform = [&] {
    snrSeed_ ^= snrSeed_ << 13;
    snrSeed_ ^= snrSeed_ >> 7;
    snrSeed_ ^= snrSeed_ << 17;
    // Takes the top 53 bits, as many as a double holds exactly. Adding 0.5 keeps the result above
    // 0, so the logarithm below stays finite.
    return (double((snrSeed_ >> 11) & ((1ull << 53) - 1)) + 0.5) / double(1ull << 53);
  };
  return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
}

// The local buffers hold 320 samples, so n must not exceed that.
void Sender::Block(const int16_t* fromModem, int16_t* toModem, int n, bool pathOpen) {
  int16_t faxOut[320];
  int16_t heard[320];
  int a[320];
  int b[320];
  const int got = fax_tx(fax_, faxOut, n);
  // The engine may deliver fewer samples than asked for; the remainder is silence, not leftover
  // stack contents.
  for (int i = std::max(got, 0); i < n; ++i) faxOut[i] = 0;
  double powerA = 0, powerB = 0;
  for (int i = 0; i < n; ++i) {
    // One sample goes in before one comes out, so each queue keeps its length, and that length is
    // the delay. With a delay of 0 the same sample comes straight back. After the path is cut,
    // silence goes in, but audio already under way is still heard until the queue has drained.
    delayToFax_.push_back(pathOpen ? fromModem[i] : 0);
    delayToModem_.push_back(pathOpen ? faxOut[i] : 0);
    a[i] = delayToFax_.front();
    b[i] = delayToModem_.front();
    delayToFax_.pop_front();
    delayToModem_.pop_front();
    powerA += double(a[i]) * a[i];
    powerB += double(b[i]) * b[i];
  }
  // Noise at a fixed distance below the block's own power: none on a silent line, so carrier detection works.
  const double scale = params_.snrDb > 0 ? std::pow(10.0, -params_.snrDb / 20.0) : 0;
  // For 20 dB the scale is 0.1, so a block with an RMS of 1000 gets noise with an RMS of about
  // 100. Each direction is measured separately.
  const double rmsA = std::sqrt(powerA / n) * scale, rmsB = std::sqrt(powerB / n) * scale;
  for (int i = 0; i < n; ++i) {
    int x = a[i], y = b[i];
    if (pathOpen && noiseToFax_) x += awgn(noiseToFax_);
    if (pathOpen && noiseToModem_) y += awgn(noiseToModem_);
    if (pathOpen && scale > 0) {
      x += int(std::lround(Gaussian() * rmsA));
      y += int(std::lround(Gaussian() * rmsB));
    }
    heard[i] = Sat(x);
    toModem[i] = Sat(y);
  }
  if (!finished_) fax_rx(fax_, heard, n);
}

void Sender::Terminate() {
  if (finished_ || !fax_) return;
  t30_terminate(fax_get_t30_state(fax_));
  // Terminating may already have run the phase E handler, which sets finished_. If it did not, the
  // result is recorded here from the engine's current status.
  if (!finished_) PhaseE(fax_get_t30_state(fax_)->current_status);
}

void Sender::PhaseB(int result) {
  t30_state_t* t30 = fax_get_t30_state(fax_);
  Say("sender: phase B, %s received", t30_frametype(uint8_t(result)));
  const int want = FallbackIndexFor(params_.rate);
  // The mask ignores the frame type's lowest bit. The index only ever moves down the table: for
  // 9600, 0 becomes 3, while a call that has already fallen back to 6 stays there.
  if ((result & 0xFE) == T30_DIS && t30->current_fallback < want) t30->current_fallback = want;
  StoreRemoteIdent();
}

void Sender::PhaseD(int result) {
  const char* name = t30_frametype(uint8_t(result));
  // Every answer is logged with its time, including those that change none of the counters below.
  rec_->phaseD.push_back({nowMs_(), name});
  // MCF and RTP both confirm the page; RTN asks for it again.
  if (result == T30_MCF || result == T30_RTP) ++rec_->pagesConfirmed;
  if (result == T30_RTP) ++rec_->rtp;
  if (result == T30_RTN) ++rec_->rtn;
  Say("sender: phase D, receiver answered %s (pages confirmed %d)", name, rec_->pagesConfirmed);
}

void Sender::PhaseE(int completionCode) {
  // Can be reached from spandsp's callback and from Terminate(); only the first call is recorded,
  // so a later one cannot overwrite the completion code.
  if (finished_) return;
  finished_ = true;
  rec_->phaseE = true;
  rec_->tPhaseE = nowMs_();
  rec_->completionCode = completionCode;
  rec_->completionText = t30_completion_code_to_str(completionCode);
  // Must come before the log line, which prints the page count and bit rate filled in here.
  Collect();
  Say("sender: phase E, %s (%d), pages sent %d, confirmed %d, %d bit/s", rec_->completionText.c_str(),
      completionCode, rec_->pagesSent, rec_->pagesConfirmed, rec_->bitRate);
}

void Sender::Collect() {
  t30_stats_t st{};
  t30_state_t* t30 = fax_get_t30_state(fax_);
  t30_get_transfer_statistics(t30, &st);
  rec_->pagesSent = st.pages_tx;
  rec_->pagesInFile = st.pages_in_file;
  rec_->bitRate = st.bit_rate;
  StoreRemoteIdent();
}

void Sender::StoreRemoteIdent() {
  // The CSI arrives space-padded to 20 characters.
  const char* id = t30_get_rx_ident(fax_get_t30_state(fax_));
  // Runs at phase B and again at the end of the call; an empty identifier leaves the one stored
  // earlier in place.
  if (!id || !*id) return;
  std::string s = id;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  rec_->remoteIdent = s;
}

// ---------------------------------------------------------------------------------------------------

int TiffPageCount(const std::string& path, std::string& error) {
  // Switches off libtiff's own messages for the whole process; failures are reported through the
  // error string instead.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    error = "cannot open " + path + " as a TIFF file";
    return -1;
  }
  int pages = 0;
  // TIFFOpen has already read the first directory, so the page is checked before moving on to the
  // next. A missing width tag leaves 0, which fails the width check.
  do {
    uint32_t width = 0;
    uint16_t bits = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits != 1) {
      error = path + ": page " + std::to_string(pages + 1) + " has " + std::to_string(bits) +
              " bits per pixel; a fax page has 1";
      TIFFClose(tif);
      return -1;
    }
    if (width != 1728 && width != 2048 && width != 2432) {
      error = path + ": page " + std::to_string(pages + 1) + " is " + std::to_string(width) +
              " pixels wide; a fax page is 1728, 2048 or 2432";
      TIFFClose(tif);
      return -1;
    }
    ++pages;
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

namespace {

// 5x7 glyphs for the digits and a few letters, drawn big on each sample page.
const char* Glyph(char c) {
  // Each string holds seven rows of five cells, top row first, with '1' for ink. Characters
  // without a glyph, such as the space, are blank but still take up a full cell in DrawText().
  switch (c) {
    case '0': return "01110100011001110101110011000101110";
    case '1': return "00100011000010000100001000010001110";
    case '2': return "01110100010000100010001000100011111";
    case '3': return "11111000100010000010000011000101110";
    case '4': return "00010001100101010010111110001000010";
    case '5': return "11111100001111000001000011000101110";
    case '6': return "00110010001000011110100011000101110";
    case '7': return "11111000010001000100010000100001000";
    case '8': return "01110100011000101110100011000101110";
    case '9': return "01110100011000101111000010001001100";
    case 'P': return "11110100011000111110100001000010000";
    case 'A': return "01110100011000111111100011000110001";
    case 'G': return "01110100011000010111100011000101111";
    case 'E': return "11111100001000011110100001000011111";
    case '/': return "00001000010001000100010001000010000";
    default: return "00000000000000000000000000000000000";
  }
}

void DrawText(std::vector<uint8_t>& bits, int width, int x0, int y0, int scale, const std::string& text) {
  for (size_t k = 0; k < text.size(); ++k) {
    const char* g = Glyph(text[k]);
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx) {
        if (g[gy * 5 + gx] != '1') continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            // A character cell is 6 * scale wide, five columns of glyph and one of gap: at scale
            // 14 from x0 = 120, the second character starts at 204. Pixels outside the page are
            // dropped by the check below.
            const int x = x0 + int(k) * 6 * scale + gx * scale + dx;
            const int y = y0 + gy * scale + dy;
            if (x >= 0 && x < width && y >= 0 && size_t(y) * size_t(width) + size_t(x) < bits.size())
              bits[size_t(y) * size_t(width) + size_t(x)] = 1;
          }
      }
  }
}

}  // namespace

bool MakeSampleTiff(const std::string& path, int pages, bool fine, int lines, std::string& error) {
  constexpr int kWidth = 1728;
  if (pages < 1 || pages > 99) {
    error = "pages must be 1 to 99";
    return false;
  }
  if (lines <= 0) lines = fine ? 2287 : 1143;  // A4 at 7.7 or 3.85 lines/mm
  if (lines < 100) lines = 100;
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) {
    error = "cannot create " + path;
    return false;
  }
  const int scale = fine ? 24 : 12;  // glyph pixels; vertical resolution halves on standard pages
  for (int p = 1; p <= pages; ++p) {
    // One byte per pixel while drawing; the rows are packed to bits only when written.
    std::vector<uint8_t> bits(size_t(kWidth) * size_t(lines), 0);
    auto set = [&](int x, int y) {
      if (x >= 0 && x < kWidth && y >= 0 && y < lines) bits[size_t(y) * kWidth + size_t(x)] = 1;
    };
    // Frame, a title, and ruled lines with a varying pattern so every page codes differently.
    for (int x = 40; x < kWidth - 40; ++x)
      for (int t = 0; t < 4; ++t) {
        set(x, 20 + t);
        set(x, lines - 24 + t);
      }
    for (int y = 20; y < lines - 20; ++y)
      for (int t = 0; t < 4; ++t) {
        set(40 + t, y);
        set(kWidth - 44 + t, y);
      }
    const std::string title = "PAGE " + std::to_string(p) + "/" + std::to_string(pages);
    DrawText(bits, kWidth, 120, 80, scale / 2 + 2, title);
    const int step = fine ? 40 : 20;
    // Starts one step below the title: 80 + 98 + 40 = 218 on fine pages, 80 + 56 + 20 = 156 on
    // standard ones.
    for (int y = 80 + 7 * (scale / 2 + 2) + step; y < lines - 60; y += step) {
      const int row = y / step;
      // A "text line": blocks of varying length, as words are.
      int x = 120;
      // Depends only on row and page number, so the same arguments draw the same pages every time,
      // while the pattern changes from page to page.
      unsigned seed = unsigned(row * 7919 + p * 104729);
      while (x < kWidth - 140) {
        seed = seed * 1103515245u + 12345u;
        // Words are 30 to 189 pixels wide. The upper bits are used because the low bits of such a
        // generator repeat after a short period.
        const int word = 30 + int((seed >> 16) % 160);
        for (int xx = x; xx < std::min(x + word, kWidth - 140); ++xx)
          for (int t = 0; t < (fine ? 12 : 6); ++t)
            if (((xx + t) % 5) != 0) set(xx, y + t);
        x += word + 24;
      }
    }
    // Tags belong to one directory, and TIFFWriteDirectory() below starts a fresh one, so they are
    // all set again for each page.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(lines));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, uint32_t(0));  // one-dimensional (MH)
    // A 0 bit is white, so a cleared row is blank paper and set bits are ink.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
    // The whole page is one strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(lines));
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(p - 1), uint16_t(pages));
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "orva-devsim");
    std::vector<uint8_t> row(kWidth / 8);
    for (int y = 0; y < lines; ++y) {
      // The row buffer is reused and the packing only sets bits, so the previous line must be
      // cleared first.
      std::fill(row.begin(), row.end(), 0);
      // The leftmost pixel goes into the highest bit: x = 9 sets 0x40 in byte 1.
      for (int x = 0; x < kWidth; ++x)
        if (bits[size_t(y) * kWidth + size_t(x)]) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) {
        error = "write error in " + path;
        TIFFClose(tif);
        return false;
      }
    }
    if (!TIFFWriteDirectory(tif)) {
      error = "write error in " + path;
      TIFFClose(tif);
      return false;
    }
  }
  TIFFClose(tif);
  return true;
}

}  // namespace devsim
