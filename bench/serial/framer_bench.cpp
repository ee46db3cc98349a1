// Modem framer throughput in page-data mode, in the reader's 256-byte chunks, with the blocks taken as the
// user-interface thread would take them. The line delivers at most 1,800 bytes/s (14,400 bit/s).
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <vector>

#include "serial/framer.h"

namespace {

struct NullSink : serial::FrameSink {
  void BoxText(std::string) override {}
  void BoxAck(int) override {}
  void ModemLine(std::string) override {}
  void HdlcFrame(std::string) override {}
  void PageBuffer(int) override { ++blocks; }
  void Trace(const char*) override {}
  long blocks = 0;
};

// Page-like data: mostly white runs, an EOL now and then, DLEs doubled as the modem sends them.
std::vector<uint8_t> PageData(size_t n) {
  std::mt19937 rng(7);
  std::vector<uint8_t> out;
  while (out.size() < n) {
    uint8_t b = static_cast<uint8_t>(rng());
    if (rng() % 40 == 0) {
      out.push_back(0x00);
      out.push_back(0x80);  // 11+ zeros then a one: an EOL, never six in a row
    }
    out.push_back(b);
    if (b == 0x10) out.push_back(0x10);
  }
  out.resize(n);
  if (out.back() == 0x10) out.back() = 0x11;
  return out;
}

void BM_PageDataFraming(benchmark::State& state) {
  NullSink sink;
  std::atomic<int> training{0}, page{1};
  serial::ModemFramer framer(sink, training, page);
  framer.AllocatePageBuffers();
  const std::vector<uint8_t> data = PageData(64 * 1024);
  serial::PageBlock block;
  for (auto _ : state) {
    for (size_t i = 0; i < data.size(); i += 256) {
      framer.FrameReceivedBytes(data.data() + i, std::min<size_t>(256, data.size() - i));
      if (!page.load()) page.store(1);
    }
    while (framer.TakePageBlock(block)) benchmark::DoNotOptimize(block.bytes.data());
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["x_line_rate"] = benchmark::Counter(bytes / 1800.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PageDataFraming)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
