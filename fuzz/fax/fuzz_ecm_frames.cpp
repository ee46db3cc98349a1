// The bit stream of an error-correction block, as the modem delivers it: the first byte says where to cut the
// rest into two pushes. Every frame reported is at most a 256-octet frame with its header; the frames of the
// block are stored and read back by number. Nothing may crash or read outside what arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fax/ecm_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = size > 1 ? 1 + data[0] % (size - 1) : 1;
  fax::HdlcBitReceiver rx;
  fax::EcmBlock block;
  auto onFrame = [&](const std::string& frame, bool good) {
    if (frame.size() > 4 + 256) std::abort();
    if (good) block.TakeFcd(frame);
  };
  rx.Push(data + 1, cut - 1, onFrame);
  rx.Push(data + cut, size - cut, onFrame);
  std::array<uint8_t, 32> map{};
  const int missing = block.Missing(256, map);
  if (missing + block.Count() != 256) std::abort();
  (void)block.Data(256);
  return 0;
}
