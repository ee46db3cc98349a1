// INI text of any bytes: parsing, lookups and edits keep the line structure and never fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codec.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using plat::ProfileDocument;
  ProfileDocument doc = ProfileDocument::Parse(text);
  // Names taken from the input itself, so lookups hit as well as miss.
  const std::size_t cut = size / 3;
  const std::string section(text.substr(0, cut > 8 ? 8 : cut));
  const std::string key(text.substr(cut, 8));
  (void)doc.Get(section, key);
  (void)doc.Get("", key);
  const std::string once = doc.Serialize();
  // A serialized document parses back to the same text.
  if (ProfileDocument::Parse(once).Serialize() != once) __builtin_trap();
  doc.Set("CONFIG", "RING MAX", "1");
  if (doc.Get("CONFIG", "RING MAX") != std::string("1")) __builtin_trap();
  doc.DeleteSection(section);
  (void)doc.Serialize();
  (void)plat::Cp932ToUtf8(text);
  (void)plat::Cp932Truncate(std::string(text), size / 2);
  return 0;
}
