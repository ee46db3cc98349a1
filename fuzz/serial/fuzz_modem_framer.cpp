// Modem port framing in every mode: the input also carries the call's mode changes and hand-over calls.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckingSink sink;
  std::atomic<int> training{0}, page{0};
  serial::ModemFramer framer(sink, training, page);
  framer.AllocatePageBuffers();
  size_t i = 0;
  while (i < size) {
    // A control byte: low bits pick an action, the rest a chunk length.
    const uint8_t op = data[i++];
    switch (op & 7) {
      case 0: framer.Arm(serial::ArmedMode::Training); break;
      case 1: framer.Arm(serial::ArmedMode::PageData); break;
      case 2: page.store(1); break;
      case 3: training.store(1); break;
      case 4: framer.FlushPageData(); break;
      case 5: framer.Leave(); break;
      default: break;
    }
    serial::PageBlock b;
    while (framer.TakePageBlock(b)) {
      if (b.bytes.size() > serial::kPageBlockSize) std::abort();
    }
    const size_t n = std::min<size_t>((op >> 3) * 8 + 1, size - i);
    sink.fed += n;
    framer.FrameReceivedBytes(data + i, n);
    i += n;
  }
  framer.FreePageBuffers();
  return 0;
}
