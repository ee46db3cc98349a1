// .reg text of any bytes: applying it never fails, and what is formatted reads back to the same tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orva::platform::RegNode;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RegNode cu, lm;
  orva::platform::ApplyRegText(text, &cu, &lm);
  const std::string first = orva::platform::FormatRegText(cu, "HKEY_CURRENT_USER");
  RegNode again;
  orva::platform::ApplyRegText(first, &again, nullptr);
  if (orva::platform::FormatRegText(again, "HKEY_CURRENT_USER") != first) __builtin_trap();
  return 0;
}
