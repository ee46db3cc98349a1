// The page file of one call: "MHDT" file header, then one chained "MHPG" record per page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fax/fax_state.h"

namespace fax {

inline constexpr int64_t kFileHeaderSize = 32;
inline constexpr int64_t kPageHeaderSize = 16;

class PageFile {
 public:
  explicit PageFile(PageFileState& p) : p_(p) {}

  // Creates (truncating) the file for reading and writing, other writers denied.
  bool Open(const std::string& path);
  // "MHDT" and 28 zero bytes at offset 0; both header offsets become 32.
  bool WriteFileHeader();
  // A new record at g_nextHeaderOffset: length 0, next field = its own data offset.
  bool StartRecord(int pageParams);
  // Page data appended at the end of the file.
  bool AppendData(const void* data, size_t size);
  // Reads back size bytes written at offset.
  bool ReadAt(int64_t offset, void* data, size_t size);
  // Completes the record at g_nextHeaderOffset: length and next field = end of file.
  bool EndPage(int pageParams, int64_t& size);
  // The last completed record's next field 0, the file size in the header, then closed (also after a failure).
  bool Finish();
  // Closes without finishing (the data stay for recovery).
  void CloseOnly();
  // The last completed record (at g_pageHeaderOffset) cut off the file: the next one starts where it did.
  bool DropLastPage();
  // A record read back whole from offset to the end of the file, and one written back there (ending the file).
  bool ReadTail(int64_t offset, std::vector<uint8_t>& bytes);
  bool ReplaceTail(int64_t offset, const std::vector<uint8_t>& bytes);
  void AddTraining();
  bool IsOpen() const { return p_.pageFileOpen == 1; }
  // The system's text for the last failure.
  std::string ErrorText() const { return p_.pageFile.LastError().Text(); }

 private:
  bool WriteAt(int64_t offset, const void* data, size_t size);

  PageFileState& p_;
};

void PutLe32(uint8_t* at, uint32_t value);
uint32_t GetLe32(const uint8_t* at);

}  // namespace fax
