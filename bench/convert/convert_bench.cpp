// The eight ITU test charts (fine, A4, as a sender encodes them), each pass all eight pages:
//   Cleaner          the program's MH cleaner: line totals and re-packed MH bits, no pixels
//   RowDecoder       a decoder of our own that writes every row of pixels (bench only: the like-for-like peer)
//   LibtiffG3Decode  libtiff decoding the same pages as Group 3 strips into rows (the reference)
//   PageFileToTiff   the whole conversion, page file to TIFF file, through the file system
//   LiteralAlgorithm the cleaner's definition, character window and code texts
// Rates and ratios all come from wall-clock time per pass; MB/s counts 10^6 bytes of MH data. By default
// every benchmark runs 7 times, interleaved in random order, and the ratios use the medians (pin the run to
// one core with taskset). Heap peak is per pass. `--passes NAME N` runs N passes of one without the
// framework (for callgrind: see instructions_per_code).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <map>
#include <set>
#include <memory>

#include "convert/converter.h"
#include "convert/mh_decoder.h"
#include "fax_images.h"
#include "heap_meter.h"
#include "mh_oracle.h"
#include "mh_rows.h"

namespace convert_bench {
namespace {

using convert_test::Bitmap;

struct Pages {
  std::vector<std::vector<uint8_t>> mh;  // one page each, with EOLs and RTC as received
  std::vector<Bitmap> images;
  size_t bytes = 0;
};

const Pages& ItuPages() {
  static const Pages pages = [] {
    Pages p;
    for (int n = 1; n <= 8; ++n) {
      Bitmap image = convert_test::LoadItuChart(n);
      if (image.width == 0) image = convert_test::SyntheticPage(1728, 2376, uint32_t(n));  // charts not found
      p.mh.push_back(convert_test::EncodeMh(image));
      p.bytes += p.mh.back().size();
      p.images.push_back(std::move(image));
    }
    return p;
  }();
  return pages;
}

void Rates(benchmark::State& state, size_t heapBefore) {
  const Pages& pages = ItuPages();
  state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * double(pages.bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["pages/s"] = benchmark::Counter(double(state.iterations() * pages.mh.size()), benchmark::Counter::kIsRate);
  state.counters["heap_peak_KiB"] = double(HeapPeak() - heapBefore) / 1024;
}

// The whole conversion from a page file of the eight pages to the TIFF file, through the file system.
class PageFileRun {
 public:
  PageFileRun() {
    std::vector<convert_test::PageSpec> specs;
    for (const auto& mh : ItuPages().mh) specs.push_back({4, mh});
    char dir[] = "/tmp/orva-bench-XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    pageFile_ = dir_ + "/RGuest@20261217105411.dat";
    tiff_ = dir_ + "/out.tif";
    const std::vector<uint8_t> file = convert_test::BuildPageFile(specs);
    std::FILE* f = std::fopen(pageFile_.c_str(), "wb");
    if (!f) return;
    ok_ = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    ok_ &= std::fclose(f) == 0;
  }
  ~PageFileRun() {
    std::remove(pageFile_.c_str());
    std::remove(tiff_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  bool Pass() const { return ok_ && convert::ConvertPageFile(pageFile_, tiff_, {}).pagesWritten == int(ItuPages().mh.size()); }
  // The program always writes a new TIFF file (it moves each one away); emptying the last pass's output
  // instead would cost the truncation of its pages, work a conversion never does.
  void RemoveOutput() const { std::remove(tiff_.c_str()); }

 private:
  std::string dir_, pageFile_, tiff_;
  bool ok_ = false;
};

const PageFileRun& PageFile() {
  static const PageFileRun run;
  return run;
}

// Both row writers decode into one reused image buffer, the size of the largest page (counted in their heap
// peak: each run starts without it).
std::vector<uint8_t> rows;

// One pass of each contender over the eight pages; false when its output is not what it should be.
struct Contender {
  const char* name;
  const char* label;
  std::function<bool()> pass;
};

std::vector<Contender>& Contenders() {
  static std::vector<Contender> all = [] {
    const Pages& pages = ItuPages();
    std::vector<Contender> c;
    c.push_back({"Cleaner", "line totals and re-packed MH bits, no pixels", [&pages] {
                   bool ok = true;
                   for (size_t i = 0; i < pages.mh.size(); ++i) {
                     const convert::MhPage page = convert::DecodePage(pages.mh[i], 1728);
                     ok &= page.lineCount == pages.images[i].height;
                     benchmark::DoNotOptimize(page.bytes.get());
                   }
                   return ok;
                 }});
    c.push_back({"RowDecoder", "rows of pixels, our own decode (bench only)", [&pages] {
                   bool ok = true;
                   for (size_t i = 0; i < pages.mh.size(); ++i) {
                     const Bitmap& image = pages.images[i];
                     if (rows.size() < image.bits.size() + 8) rows.resize(image.bits.size() + 8);
                     ok &= DecodeRows(pages.mh[i], image.width, image.height, image.stride(), rows.data()) == image.height;
                     benchmark::DoNotOptimize(rows.data());
                   }
                   return ok;
                 }});
    static std::vector<std::unique_ptr<convert_test::MemoryTiff>> tiffs;
    for (size_t i = 0; i < pages.mh.size(); ++i)
      tiffs.push_back(std::make_unique<convert_test::MemoryTiff>(pages.mh[i], 1728, pages.images[i].height));
    c.push_back({"LibtiffG3Decode", "rows of pixels, TIFFReadEncodedStrip", [] {
                   bool ok = true;
                   for (auto& tiff : tiffs) {
                     ok &= tiff->DecodeStrip(rows) >= 0;
                     benchmark::DoNotOptimize(rows.data());
                   }
                   return ok;
                 }});
    c.push_back({"PageFileToTiff", "page file to TIFF file, real files", [] { return PageFile().Pass(); }});
    c.push_back({"LiteralAlgorithm", "the definition, character window", [&pages] {
                   for (const auto& mh : pages.mh) benchmark::DoNotOptimize(convert_test::LiteralDecodePage(mh, 1728).bytes.data());
                   return true;
                 }});
    return c;
  }();
  return all;
}

// Each row writer decodes every page to the very image that was encoded, or its figures mean nothing.
bool RowWritersAgree() {
  const Pages& pages = ItuPages();
  for (size_t i = 0; i < pages.mh.size(); ++i) {
    const Bitmap& image = pages.images[i];
    std::vector<uint8_t> ours(image.bits.size() + 8), theirs;
    DecodeRows(pages.mh[i], image.width, image.height, image.stride(), ours.data());
    convert_test::MemoryTiff tiff(pages.mh[i], image.width, image.height);
    if (tiff.DecodeStrip(theirs) < 0) return false;
    ours.resize(image.bits.size());
    theirs.resize(image.bits.size());
    if (ours != image.bits || theirs != image.bits) {
      std::fprintf(stderr, "page %zu: the %s decode differs from the image\n", i + 1, ours != image.bits ? "row" : "libtiff");
      return false;
    }
  }
  return true;
}

void Run(benchmark::State& state, const Contender* c) {
  std::vector<uint8_t>().swap(rows);
  const size_t heap = HeapInUse();
  ResetHeapPeak();
  c->pass();  // warm caches and files
  const bool pageFile = std::string(c->name) == "PageFileToTiff";
  for (auto _ : state) {
    if (pageFile) {
      state.PauseTiming();
      PageFile().RemoveOutput();
      state.ResumeTiming();
    }
    if (!c->pass()) return state.SkipWithError("wrong output");
  }
  Rates(state, heap);
  state.SetLabel(c->label);
}

// Keeps each benchmark's time per pass (the median when repeated) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      Figures& f = figures_[run.run_name.function_name];
      f.seconds.push_back(run.real_accumulated_time / double(run.iterations));
      if (const auto heap = run.counters.find("heap_peak_KiB"); heap != run.counters.end())
        f.heapKiB = std::max(f.heapKiB, double(heap->second));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    const auto libtiff = figures_.find("LibtiffG3Decode");
    if (libtiff == figures_.end()) return;
    const Pages& pages = ItuPages();
    const double reference = Median(libtiff->second.seconds);
    std::printf("\nPer pass of %zu pages (%zu bytes of MH), wall clock, median of %zu runs; speed relative to libtiff's "
                "decode:\n", pages.mh.size(), pages.bytes, libtiff->second.seconds.size());
    std::printf("  %-17s %9s %9s %10s %9s %14s\n", "", "ms/pass", "MB/s", "x libtiff", "noise cv", "heap peak KiB");
    for (const Contender& c : Contenders()) {
      const auto f = figures_.find(c.name);
      if (f == figures_.end()) continue;
      const double s = Median(f->second.seconds);
      std::printf("  %-17s %9.3f %9.1f %10.2f %8.1f%% %14.0f   %s\n", c.name, s * 1e3, double(pages.bytes) / s / 1e6,
                  reference / s, Cv(f->second.seconds) * 100, f->second.heapKiB, c.label);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("process peak RSS: %ld KiB\n", usage.ru_maxrss);
  }

 private:
  struct Figures {
    std::vector<double> seconds;  // per pass, one value per run
    double heapKiB = 0;
  };
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  static double Cv(const std::vector<double>& v) {  // standard deviation over mean
    if (v.size() < 2) return 0;
    double mean = 0, sq = 0;
    for (const double x : v) mean += x / double(v.size());
    for (const double x : v) sq += (x - mean) * (x - mean) / double(v.size() - 1);
    return std::sqrt(sq) / mean;
  }
  std::map<std::string, Figures> figures_;
};

}  // namespace
}  // namespace convert_bench

int main(int argc, char** argv) {
  using namespace convert_bench;
  if (argc == 4 && std::strcmp(argv[1], "--passes") == 0) {  // N passes of one contender, no framework
    for (const Contender& c : Contenders()) {
      if (c.name != std::string(argv[2])) continue;
      const int n = std::atoi(argv[3]);
      for (int i = 0; i < n; ++i) {
        if (std::string(c.name) == "PageFileToTiff") PageFile().RemoveOutput();
        if (!c.pass()) return 1;
      }
      return 0;
    }
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "--codes") == 0) {  // codes (runs and EOLs) per pass
    uint64_t codes = 0;
    for (size_t i = 0; i < ItuPages().mh.size(); ++i)
      codes += CountCodes(ItuPages().mh[i], ItuPages().images[i].width, ItuPages().images[i].height);
    std::printf("%llu\n", static_cast<unsigned long long>(codes));
    return 0;
  }
  // Repeated, interleaved runs unless told otherwise.
  std::vector<char*> args(argv, argv + argc);
  bool repetitions = false;
  for (int i = 1; i < argc; ++i) repetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  static char reps[] = "--benchmark_repetitions=7", interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitions) args.insert(args.begin() + 1, {reps, interleave});
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  if (!RowWritersAgree()) return 1;
  for (const Contender& c : Contenders()) {
    auto* b = benchmark::RegisterBenchmark(c.name, Run, &c)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (std::string(c.name) == "LiteralAlgorithm") b->Iterations(2);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
