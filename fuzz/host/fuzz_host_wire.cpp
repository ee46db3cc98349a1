// The host transport's wire record: any datagram a peer may send.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name;
  int64_t w = 0, l = 0;
  std::string_view d(reinterpret_cast<const char*>(data), size);
  if (plat::HostTransport::Decode(d, &name, &w, &l)) {
    // What decodes is exactly what the sender's encoder makes of it.
    if (plat::HostTransport::Encode(name, w, l) != d) __builtin_trap();
  }
  return 0;
}
