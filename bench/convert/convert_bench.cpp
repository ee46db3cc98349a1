// Cleaning the eight ITU test charts (fine, A4, as a sender encodes them) side by side with libtiff decoding
// the same pages as Group 3 and with the literal window algorithm; rates in pages/s and MB/s of MH data,
// heap peak per pass. The ratios to libtiff are printed at the end (from the medians when run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true, steadier on a busy machine).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <set>
#include <memory>

#include "convert/converter.h"
#include "convert/mh_decoder.h"
#include "fax_images.h"
#include "heap_meter.h"
#include "mh_oracle.h"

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
  state.SetBytesProcessed(int64_t(state.iterations() * pages.bytes));
  state.counters["pages/s"] = benchmark::Counter(double(state.iterations() * pages.mh.size()), benchmark::Counter::kIsRate);
  state.counters["heap_peak_KiB"] = double(HeapPeak() - heapBefore) / 1024;
}

void TableDecoder(benchmark::State& state) {
  const Pages& pages = ItuPages();
  convert::BuildCodeTables();
  const size_t heap = HeapInUse();
  ResetHeapPeak();
  for (auto _ : state) {
    for (const auto& mh : pages.mh) {
      const convert::MhPage page = convert::DecodePage(mh, 1728);
      benchmark::DoNotOptimize(page.bytes.get());
    }
  }
  Rates(state, heap);
}

void LibtiffG3Decode(benchmark::State& state) {
  const Pages& pages = ItuPages();
  std::vector<std::unique_ptr<convert_test::MemoryTiff>> tiffs;
  for (size_t i = 0; i < pages.mh.size(); ++i)
    tiffs.push_back(std::make_unique<convert_test::MemoryTiff>(pages.mh[i], 1728, pages.images[i].height));
  std::vector<uint8_t> image;
  const size_t heap = HeapInUse();
  ResetHeapPeak();
  for (auto _ : state) {
    for (auto& tiff : tiffs) {
      if (tiff->DecodeStrip(image) < 0) state.SkipWithError("libtiff failed");
      benchmark::DoNotOptimize(image.data());
    }
  }
  Rates(state, heap);
}

void LiteralAlgorithm(benchmark::State& state) {
  const Pages& pages = ItuPages();
  const size_t heap = HeapInUse();
  ResetHeapPeak();
  for (auto _ : state) {
    for (const auto& mh : pages.mh) benchmark::DoNotOptimize(convert_test::LiteralDecodePage(mh, 1728).bytes.data());
  }
  Rates(state, heap);
}

// The whole conversion from a page file of the eight pages to the TIFF file, through the file system.
void PageFileToTiff(benchmark::State& state) {
  const Pages& pages = ItuPages();
  std::vector<convert_test::PageSpec> specs;
  for (const auto& mh : pages.mh) specs.push_back({4, mh});
  char dir[] = "/tmp/orva-bench-XXXXXX";
  if (!::mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
  const std::string P = std::string(dir) + "/RGuest@20261217105411.dat", T = std::string(dir) + "/out.tif";
  const std::vector<uint8_t> file = convert_test::BuildPageFile(specs);
  std::FILE* f = std::fopen(P.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  const size_t heap = HeapInUse();
  ResetHeapPeak();
  for (auto _ : state) {
    if (convert::ConvertPageFile(P, T, {}).pagesWritten != 8) state.SkipWithError("conversion failed");
  }
  Rates(state, heap);
  std::remove(P.c_str());
  std::remove(T.c_str());
  ::rmdir(dir);
}

BENCHMARK(TableDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(LibtiffG3Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(LiteralAlgorithm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PageFileToTiff)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per pass (the median when repeated) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[name] = run.GetAdjustedRealTime();
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians_.count(name)) {
        seconds_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    const auto libtiff = seconds_.find("LibtiffG3Decode");
    if (libtiff == seconds_.end()) return;
    std::printf("\nTime per pass relative to libtiff's Group 3 decode (lower is faster):\n");
    for (const auto& [name, t] : seconds_)
      std::printf("  %-18s %8.3f  (%.2fx the speed)\n", name.c_str(), t / libtiff->second, libtiff->second / t);
    std::printf("MH data per pass: %zu bytes in %zu pages\n", ItuPages().bytes, ItuPages().mh.size());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("process peak RSS: %ld KiB\n", usage.ru_maxrss);
  }

 private:
  std::map<std::string, double> seconds_;
  std::set<std::string> medians_;
};

}  // namespace
}  // namespace convert_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  convert_bench::ItuPages();
  convert_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
