// Conversion of one page file into a multi-page TIFF and its delivery into the host's folder: everything the
// conversion worker does except its messages, which the worker sends from the outcome.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/dest_name.h"
#include "convert/hooks.h"

namespace convert {

// Result codes of a conversion (end message lParam).
inline constexpr int kConvertDone = 0;
inline constexpr int kPageFileUnreadable = 3;
inline constexpr int kPageFileNotOpened = 101;
inline constexpr int kTiffFileNotOpened = 102;

// Everything a conversion needs, copied on the user-interface thread when it is handed over.
struct ConversionJob {
  std::string pageFilePath;  // g_pageFilePath; empty: only the stranded TIFFs are retried
  NameSettings names;        // folders, name formats and order switches
  std::string strandedDir;   // under "/r": the faxtmp folder whose stranded TIFFs are retried; empty: none
};

struct TiffConversion {
  int result = kConvertDone;
  int pagesWritten = 0;
  std::string lastErrorText;  // non-empty: the worker sets g_lastErrorText to it
};

// Converts the page file P into the TIFF file T (created or emptied). Traces and reports as the worker does up
// to closing both files; deletes nothing.
TiffConversion ConvertPageFile(const std::string& pageFilePath, const std::string& tiffPath, const ConvertHooks& hooks);

struct ConversionOutcome {
  int result = kConvertDone;
  int pagesWritten = 0;
  std::string tiffPath;         // T, next to the page file
  std::string destinationPath;  // where the TIFF was delivered; empty when it was not
  std::string deliveredName;    // the file name of destinationPath, for the name messages
  bool publicLine = false;      // fax from the public line (end code 3) or the local fax machine (2)
  std::string lastErrorText;    // non-empty: the worker sets g_lastErrorText to it
  std::string moveErrorText;    // the move into the host's folder failed: the status text says why
  bool delivered() const { return !destinationPath.empty(); }
};

// The worker's work: convert, delete the page file, deliver under the configured name. A failed move leaves
// T in faxtmp and delivers nothing; an existing destination gives a free name derived from it.
ConversionOutcome RunConversionJob(const ConversionJob& job, const ConvertHooks& hooks);

// A TIFF left in faxtmp by a conversion whose move failed: "<kind><number>@<14 digits>.tif".
bool IsStrandedTiffName(std::string_view name);
// A call's page file: "<kind><number>@<14 digits>.dat".
bool IsPageFileName(std::string_view name);

// One retried move of a stranded TIFF.
struct Redelivery {
  std::string tiffPath;
  std::string destinationPath;  // empty: it stays (moveErrorText says why)
  std::string deliveredName;
  bool publicLine = false;
  std::string moveErrorText;
};
// Moves every stranded TIFF of `dir` to its destination under the job's names, except `skip` (the TIFF this
// conversion has just failed to move) and a TIFF whose page file is still there (its conversion has not ended).
std::vector<Redelivery> RedeliverStranded(const std::string& dir, const NameSettings& names, const std::string& skip,
                                          const ConvertHooks& hooks);

// The name messages (WM_APP+0x16) for a delivered file: code 0; code 1 per byte of the name, the byte taken
// as signed 8-bit; then 3 (public line) or 2 (local fax machine). nameBytes is the host's (CP932) form.
struct NameMessage {
  uint32_t code;
  int32_t lParam;
};
std::vector<NameMessage> FileNameMessages(std::string_view nameBytes, bool publicLine);

// One conversion at a time. A page file handed over while one runs waits for it (instead of staying in
// faxtmp unconverted). Used on the user-interface thread only.
class ConversionQueue {
 public:
  // StartConversion: the job to start now, or nothing when a conversion runs (the job then waits, traced
  // "MHtoTIFF_Thread Busy").
  std::optional<ConversionJob> Submit(ConversionJob job, const TraceFn& trace);
  // The end message of the running conversion: the next job to start now, if one waits.
  std::optional<ConversionJob> Finished();
  bool busy() const { return busy_; }  // converterBusy
  size_t waiting() const { return waiting_.size(); }

 private:
  bool busy_ = false;
  std::deque<ConversionJob> waiting_;
};

}  // namespace convert
