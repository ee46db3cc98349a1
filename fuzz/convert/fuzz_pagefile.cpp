// Arbitrary bytes as a page file: the page table reader, then the MH cleaner on every page it finds; small
// inputs are also cleaned whole and compared with the literal window algorithm.
#include <cstdint>
#include <cstdlib>

#include "convert/mh_decoder.h"
#include "convert/page_file.h"
#include "convert/random_reader.h"
#include "mh_oracle.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Clean(std::span<const uint8_t> data, uint32_t width) {
  const convert::MhPage page = convert::DecodePage(data, width);
  Check(page.size >= 2 && page.size <= 2 * data.size() + 16);
  Check(page.bytes[0] == 0x00 && page.bytes[1] == 0x80);
  if (data.size() <= 512) {  // the literal algorithm is slow
    const convert_test::OraclePage literal = convert_test::LiteralDecodePage(data, width);
    Check(literal.lineCount == page.lineCount);
    Check(literal.bytes.size() == page.size && std::equal(literal.bytes.begin(), literal.bytes.end(), page.bytes.get()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  convert::MemoryReader reader(data, size);
  const convert::PageTable table = convert::ReadPageTable(reader, [](const std::string&) {});
  Check(table.readCause == 0);
  for (const convert::PageEntry& e : table.entries) {
    Check(uint64_t(e.dataOffset) + e.dataLength <= size);
    Check(e.width >= 1728);
    const convert::MhPage page = convert::DecodePage({data + e.dataOffset, e.dataLength}, e.width);
    Check(page.size <= 2 * uint64_t(e.dataLength) + 16);
  }
  // The same bytes as one page, for a width taken from the first byte (0 and a tiny width included).
  const uint32_t width = size == 0 ? 1728 : data[0] < 8 ? data[0] : data[0] < 128 ? 1728 : 1728 + data[0];
  Clean({data, size}, width);
  return 0;
}
