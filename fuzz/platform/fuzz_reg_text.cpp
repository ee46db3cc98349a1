// .reg text of any bytes: applying it never fails, and what is formatted reads back to the same tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using plat::RegNode;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RegNode cu, lm;
  plat::ApplyRegText(text, &cu, &lm);
  const std::string first = plat::FormatRegText(cu, "HKEY_CURRENT_USER");
  RegNode again;
  plat::ApplyRegText(first, &again, nullptr);
  if (plat::FormatRegText(again, "HKEY_CURRENT_USER") != first) __builtin_trap();
  return 0;
}
