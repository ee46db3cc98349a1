// Box port framing: arbitrary bytes in arbitrary chunks.
#include <cstddef>
#include <cstdint>

#include "sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckingSink sink;
  serial::BoxFramer framer(sink);
  // The first byte chooses the chunk size, so frames are cut at every position.
  const size_t chunk = size > 0 ? (data[0] % 64) + 1 : 1;
  for (size_t i = 1; i < size; i += chunk) {
    const size_t n = i + chunk <= size ? chunk : size - i;
    sink.fed += n;
    framer.FrameReceivedBytes(data + i, n);
  }
  return 0;
}
