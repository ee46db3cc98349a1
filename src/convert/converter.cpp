#include "convert/converter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "convert/delivery.h"
#include "convert/mh_decoder.h"
#include "convert/page_file.h"
#include "convert/tiff_writer.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace convert {
namespace {

using plat::FileErrorText;

// The page file as the page table reader reads it.
class FileReader final : public RandomReader {
 public:
  // The size is taken once, here. A negative length is clamped to 0, since it would otherwise
  // become a huge unsigned size.
  explicit FileReader(File& file) : file_(file), size_(uint64_t(std::max<int64_t>(file.Length(), 0))) {}
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buf, size_t n, size_t& got) override {
    got = 0;
    if (file_.Seek(int64_t(offset), plat::SeekFrom::Begin) < 0) return file_.LastError().cause;
    const long r = file_.Read(buf, n);
    if (r < 0) return file_.LastError().cause;
    // A short read still returns 0, so the caller has to go by got and not by n.
    got = size_t(r);
    return 0;
  }

 private:
  File& file_;
  uint64_t size_;
};

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const std::string_view p : parts) s += p;
  return s;
}

// The page's cleaned strip; a page whose data cannot be read or held yields no line.
MhPage DecodeEntry(FileReader& pageFile, const std::string& path, const PageEntry& entry, size_t index,
                   const ConvertHooks& hooks) {
  // Both the buffer for the page's data and the larger one DecodePage allocates can throw
  // bad_alloc. Catching it here costs the one page, not the whole conversion.
  try {
    // Not zero-filled: only the bytes read are decoded.
    const std::unique_ptr<uint8_t[]> data(new uint8_t[entry.dataLength]);
    size_t got = 0;
    if (const int cause = pageFile.ReadAt(entry.dataOffset, data.get(), entry.dataLength, got); cause != 0) {
      hooks.fileError(cause, path);
      got = 0;  // decoding nothing yields no line
    }
    return DecodePage(std::span<const uint8_t>(data.get(), got), entry.width);
  } catch (const std::bad_alloc&) {
    hooks.trace(Concat({"[MHtoTIFF] page ", std::to_string(index + 1), ": no memory for ",
                        std::to_string(entry.dataLength), " Byte"}));
    // The null bytes pointer makes ConvertPageFile put kLeadingEol in place of the strip.
    return {};
  }
}

// Current length of the file being written.
uint64_t EndOf(File& tiff, const ConvertHooks& hooks) {
  const int64_t end = tiff.Length();
  if (end >= 0) return uint64_t(end);
  hooks.fileError(tiff.LastError().cause, tiff.Path());
  return 0;
}

}  // namespace

TiffConversion ConvertPageFile(const std::string& P, const std::string& T, const ConvertHooks& hooks) {
  using namespace plat;
  TiffConversion r;
  const std::string done = Concat({"TIFF コンバート完了 MH:", P, " -->> TIFF:", T});
  File pageFile;
  if (!pageFile.Open(P, kFileReadWrite | kFileNotShared)) {
    const std::string text = pageFile.LastError().Text();
    hooks.trace(Concat({"ＦＡＸデータファイル:", P, " オープン失敗  理由:", text}));
    r.lastErrorText = Concat({"MHFileOpen:", P, " ", text});
    hooks.trace(done);
    r.result = kPageFileNotOpened;
    return r;
  }
  File tiff;  // emptied when it exists: a file left from an earlier failure must not stay under the pages
  // A fax is for its owner: private to the user who received it.
  if (!tiff.Open(T, kFileWrite | kFileCreate | kFileNotShared | kFilePrivate)) {
    const std::string text = tiff.LastError().Text();
    hooks.trace(Concat({"ＦＡＸ変換ファイル:", T, " オープン失敗  理由:", text}));
    r.lastErrorText = Concat({"TiffFileOpen:", T, " ", text});
    hooks.trace(done);
    r.result = kTiffFileNotOpened;
    return r;
  }

  FileReader reader(pageFile);
  const PageTable table = ReadPageTable(reader, hooks.trace);
  if (table.readCause != 0) {
    const std::string text = FileErrorText(table.readCause, P);
    hooks.trace(Concat({"ＦＡＸデータファイル:", P, " 読み込み失敗  理由:", text}));
    r.lastErrorText = Concat({"MHFileRead:", P, " ", text});
    r.result = kPageFileUnreadable;
    return r;
  }

  uint64_t block = EndOf(tiff, hooks);
  uint64_t lastBlock = 0;
  bool lastInTableKept = false;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const PageEntry& entry = table.entries[i];
    AppendPageBlock(tiff, hooks.fileError);
    const MhPage page = DecodeEntry(reader, P, entry, i, hooks);
    const std::span<const uint8_t> strip =
        page.bytes ? page.strip() : std::span<const uint8_t>(kLeadingEol, sizeof kLeadingEol);
    if (!tiff.Write(strip.data(), strip.size())) hooks.fileError(tiff.LastError().cause, T);
    const uint64_t end = EndOf(tiff, hooks);
    const bool isLast = i + 1 == table.entries.size();
    if (strip.size() < 6 || end + 8 > UINT32_MAX) {  // no line (or past what TIFF offsets reach)
      if (strip.size() >= 6)
        hooks.trace(Concat({"[MHtoTIFF] page ", std::to_string(i + 1), " left out: the TIFF file would pass 4 GiB"}));
      if (!tiff.SetLength(int64_t(block))) hooks.fileError(tiff.LastError().cause, T);
      continue;
    }
    PagePatch patch;
    patch.width = entry.width;
    patch.lineCount = page.lineCount;
    patch.byteCount = uint32_t(strip.size());
    patch.xResolution = entry.xResolution;
    patch.yResolution = entry.yResolution;
    patch.nextDirectory = isLast ? 0 : uint32_t(end + 8);
    PatchPageBlock(tiff, uint32_t(block), patch, hooks.fileError);
    ++r.pagesWritten;
    lastBlock = block;
    lastInTableKept = isLast;
    block = end;
  }
  // Pages dropped at the end: the chain must end at the last page in the file.
  if (r.pagesWritten > 0 && !lastInTableKept) PatchNextDirectory(tiff, uint32_t(lastBlock), 0, hooks.fileError);
  if (!tiff.Close()) hooks.fileError(tiff.LastError().cause, T);
  return r;
}

ConversionOutcome RunConversionJob(const ConversionJob& job, const ConvertHooks& hooks) {
  ConversionOutcome out;
  const std::string& P = job.pageFilePath;
  const std::string T = TiffPathFor(P);
  out.tiffPath = T;
  out.publicLine = ParsePageFileName(P).publicLine;
  hooks.trace(Concat({"TIFF コンバート MH:", P, " -->> TIFF:", T}));

  const TiffConversion converted = ConvertPageFile(P, T, hooks);
  out.result = converted.result;
  out.pagesWritten = converted.pagesWritten;
  out.lastErrorText = converted.lastErrorText;
  // Nothing has been deleted at this point, so the page file can be converted again.
  if (out.result != kConvertDone) return out;  // both files stay in faxtmp

  hooks.trace(Concat({"TIFF コンバート完了 MH:", P, " -->> TIFF:", T}));
  // RedeliverStranded passes over a TIFF whose page file still exists, so this deletion is what
  // lets T be retried if the move below fails.
  plat::DeleteFile(P);
  hooks.trace("TIFF ファイル移動");
  // The result stays kConvertDone even though no page was kept; the caller recognises this case by
  // pagesWritten 0 and an empty destinationPath.
  if (out.pagesWritten == 0) {
    plat::DeleteFile(T);
    hooks.trace("MH変換失敗");
    hooks.trace(Concat({"TIFF ファイル完了 ", T, " -->> "}));
    return out;
  }
  const std::string D = DestinationPath(job.names, P, hooks.trace);
  const MoveResult moved = MoveToFreeName(T, D);
  if (!moved.moved) {
    const std::string text = moved.error.Text();
    hooks.trace(Concat({"TIFF ファイル移動失敗:", T, " -->> ", D, "  理由:", text, " (", plat::SystemErrorText(moved.error.osError), ")"}));
    out.lastErrorText = Concat({"TiffFileMove:", D, " ", text});
    // Set for a failed move only, whereas lastErrorText also carries open and read failures. The
    // result stays kConvertDone because the conversion itself succeeded.
    out.moveErrorText = out.lastErrorText;
    return out;
  }
  if (moved.path != D) hooks.trace(Concat({"[MHtoTIFF] ", D, " exists: delivered as ", moved.path}));
  out.destinationPath = moved.path;
  out.deliveredName = std::string(FileNameOf(moved.path));
  hooks.trace(Concat({"TIFF ファイル完了 ", T, " -->> ", moved.path}));
  return out;
}

namespace {

// "<kind><number>@<14 digits>" followed by ext.
bool IsCallFileName(std::string_view name, std::string_view ext) {
  const size_t at = name.rfind('@');
  if (name.size() < 2 + 14 + ext.size() || at == std::string_view::npos || at == 0) return false;
  if (name.substr(name.size() - ext.size()) != ext || name.size() - ext.size() - at - 1 != 14) return false;
  const auto isWord = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!std::all_of(name.begin(), name.begin() + static_cast<long>(at), isWord)) return false;
  return std::all_of(name.begin() + static_cast<long>(at) + 1, name.end() - static_cast<long>(ext.size()),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsStrandedTiffName(std::string_view name) { return IsCallFileName(name, ".tif"); }

bool IsPageFileName(std::string_view name) { return IsCallFileName(name, ".dat"); }

std::vector<Redelivery> RedeliverStranded(const std::string& dir, const NameSettings& names, const std::string& skip,
                                          const ConvertHooks& hooks) {
  std::vector<Redelivery> done;
  std::string folder = dir;
  if (!folder.empty() && !plat::IsPathSep(folder.back())) folder += plat::kPathSep;
  for (const plat::FoundFile& f : plat::FindFiles(folder, "*.tif")) {
    if (f.isDirectory || !IsStrandedTiffName(f.name)) continue;
    const std::string T = folder + f.name;
    // The name check guarantees the four characters cut here. P need not exist, as
    // ParsePageFileName and DestinationPath use only its text.
    const std::string P = T.substr(0, T.size() - 4) + ".dat";
    // skip is compared as text, so it must be spelled with the same folder prefix as T to match.
    if (T == skip || plat::FileExists(P)) continue;
    Redelivery r;
    r.tiffPath = T;
    r.publicLine = ParsePageFileName(P).publicLine;
    const std::string D = DestinationPath(names, P, hooks.trace);
    const MoveResult moved = MoveToFreeName(T, D);
    if (!moved.moved) {
      const std::string text = moved.error.Text();
      hooks.trace(Concat({"TIFF ファイル再移動失敗:", T, " -->> ", D, "  理由:", text}));
      r.moveErrorText = Concat({"TiffFileMove:", D, " ", text});
    } else {
      r.destinationPath = moved.path;
      r.deliveredName = std::string(FileNameOf(moved.path));
      hooks.trace(Concat({"TIFF ファイル再移動完了 ", T, " -->> ", moved.path}));
    }
    // Failed moves are returned as well as successful ones; files passed over above are not.
    done.push_back(std::move(r));
  }
  return done;
}

std::vector<NameMessage> FileNameMessages(std::string_view nameBytes, bool publicLine) {
  std::vector<NameMessage> messages{{0, 0}};
  // The cast makes bytes from 0x80 up negative whether or not char is signed: 0x83 gives -125, 'A'
  // gives 65. An empty name still yields the opening and closing messages.
  for (const char c : nameBytes) messages.push_back({1, int32_t(int8_t(c))});
  messages.push_back({publicLine ? 3u : 2u, 0});
  return messages;
}

// Each job handed out here or by Finished needs one Finished call when it ends, failed or not;
// without it busy_ stays set and later jobs only pile up in waiting_.
std::optional<ConversionJob> ConversionQueue::Submit(ConversionJob job, const TraceFn& trace) {
  if (busy_) {
    if (trace) trace("MHtoTIFF_Thread Busy");
    waiting_.push_back(std::move(job));
    return std::nullopt;
  }
  busy_ = true;
  return job;
}

std::optional<ConversionJob> ConversionQueue::Finished() {
  busy_ = false;
  if (waiting_.empty()) return std::nullopt;
  // The queue stays busy across the handover, so a job submitted next lines up behind this one.
  busy_ = true;
  ConversionJob next = std::move(waiting_.front());
  waiting_.pop_front();
  return next;
}

}  // namespace convert
