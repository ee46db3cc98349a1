// The cost of one Trace call on a thread other than the user-interface thread, and the event log's throughput
// (lines per second, file logging on) on the user-interface thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/main_dialog.h"
#include "core/messages.h"
#include "log/event_log.h"
#include "log/trace.h"
#include "platform/loop.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "ui/headless/headless_ui.h"

namespace {

// Takes trace lines on its own thread and frees them, as the event-log window would after handling.
class Sink : public plat::Window {
 public:
  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override {
    if (msg == core::WM_APP_EVENTLOG && w == 1) {
      core::TakePayload(l);
      handled.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
  }
  void DiscardMessage(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override {
    if (msg == core::WM_APP_EVENTLOG && w == 1) core::TakePayload(l);
  }
  std::atomic<long> handled{0};
};

void BM_TraceOnWorkerThread(benchmark::State& state) {
  Sink sink;
  std::atomic<plat::HWND> hwnd{0};
  plat::PollLoop* loopPtr = nullptr;
  std::atomic<bool> ready{false};
  std::thread ui([&] {
    plat::PollLoop loop;
    loopPtr = &loop;
    hwnd = plat::CreateWindowFor(&sink, loop);
    ready = true;
    loop.Run();
    plat::DestroyWindow(hwnd);
  });
  while (!ready) std::this_thread::yield();
  logging::SetTraceWindow(hwnd);
  long sent = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Trace("ST%d: modem line %s, count %d", 10016, "CONNECT", static_cast<int>(sent)));
    // Keep the queue short, as a live program does.
    if ((++sent & 1023) == 0)
      while (sink.handled.load(std::memory_order_relaxed) < sent - 512) std::this_thread::yield();
  }
  logging::SetTraceWindow(0);
  loopPtr->Quit();
  ui.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceOnWorkerThread);

// The formatting part alone (cut check and time stamp), without the post.
void BM_StampTraceLine(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "ST%d: modem line %s, count %d", 10016, "CONNECT", n++);
    benchmark::DoNotOptimize(logging::StampTraceLine(buf, plat::WallClockMs()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StampTraceLine);

void BM_EventLogLinesWithFiles(benchmark::State& state) {
  char tmpl[] = "/tmp/orva-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  setenv("ORVA_REGISTRY_DIR", (root + "/registry").c_str(), 1);
  ui::HeadlessUi headless;
  plat::SetUi(&headless);
  {
    plat::VirtualLoop loop;
    core::CORVADlg dlg(loop);
    dlg.Create();
    loop.ServeReady();
    dlg.st().g_eventFileLog = 1;
    int n = 0;
    for (auto _ : state) {
      Trace("FAX 受信 ページ %d: 2048 bytes of page data, EOL %d", n, n * 3);
      ++n;
      loop.ServeReady();
    }
    state.SetItemsProcessed(state.iterations());
  }
  plat::SetUi(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_EventLogLinesWithFiles);

}  // namespace

BENCHMARK_MAIN();
