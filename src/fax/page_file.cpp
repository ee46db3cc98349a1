/*
 * Writes the page file of a call and edits its last records. A file goes through Open and
 * WriteFileHeader, then StartRecord, AppendData and EndPage for each page, and Finish at the end.
 * The offsets and both header images live in the shared PageFileState. EndPage does not move the
 * offsets on to the next record; that is left to the caller.
 */
#include "fax/page_file.h"

#include <cstring>

namespace fax {

using plat::SeekFrom;

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* at) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run
  // into the sign bit.
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

bool PageFile::Open(const std::string& path) {
  // A file still open is closed here without Finish. If the new one cannot be opened the flag
  // stays 0, and the other methods see no open file.
  p_.pageFile.Close();
  p_.pageFileOpen = 0;
  if (!p_.pageFile.Open(path, plat::kFileReadWrite | plat::kFileCreate | plat::kFileNotShared | plat::kFilePrivate))
    return false;
  p_.pageFileOpen = 1;
  return true;
}

bool PageFile::WriteAt(int64_t offset, const void* data, size_t size) {
  if (!IsOpen()) return false;
  if (p_.pageFile.Seek(offset, SeekFrom::Begin) < 0) return false;
  return p_.pageFile.Write(data, size);
}

bool PageFile::WriteFileHeader() {
  // This also zeroes the training count in bytes 16 and 17, so AddTraining has to come after this
  // call to be counted.
  p_.g_fileHeader.fill(0);
  std::memcpy(p_.g_fileHeader.data(), "MHDT", 4);
  if (!WriteAt(0, p_.g_fileHeader.data(), p_.g_fileHeader.size())) return false;
  p_.g_nextHeaderOffset = p_.g_pageHeaderOffset = p_.g_prevHeaderOffset = kFileHeaderSize;
  return true;
}

bool PageFile::StartRecord(int pageParams) {
  p_.g_pageHeader.fill(0);
  std::memcpy(p_.g_pageHeader.data(), "MHPG", 4);
  PutLe32(p_.g_pageHeader.data() + 4, static_cast<uint32_t>(pageParams));
  PutLe32(p_.g_pageHeader.data() + 8, 0);
  PutLe32(p_.g_pageHeader.data() + 12, static_cast<uint32_t>(p_.g_nextHeaderOffset + kPageHeaderSize));
  return WriteAt(p_.g_nextHeaderOffset, p_.g_pageHeader.data(), p_.g_pageHeader.size());
}

bool PageFile::AppendData(const void* data, size_t size) {
  if (!IsOpen()) return false;
  if (p_.pageFile.SeekToEnd() < 0) return false;
  return p_.pageFile.Write(data, size);
}

bool PageFile::ReadAt(int64_t offset, void* data, size_t size) {
  if (!IsOpen() || p_.pageFile.Seek(offset, SeekFrom::Begin) < 0) return false;
  return p_.pageFile.ReadExact(data, size);
}

bool PageFile::EndPage(int pageParams, int64_t& size) {
  if (!IsOpen()) return false;
  size = p_.pageFile.SeekToEnd();
  if (size < 0) return false;
  std::memcpy(p_.g_pageHeader.data(), "MHPG", 4);
  PutLe32(p_.g_pageHeader.data() + 4, static_cast<uint32_t>(pageParams));
  // The length includes the 16 header bytes: a header at 32 with 1000 data bytes ends at 1048,
  // giving length 1016 and next field 1048.
  PutLe32(p_.g_pageHeader.data() + 8, static_cast<uint32_t>(size - p_.g_nextHeaderOffset));
  PutLe32(p_.g_pageHeader.data() + 12, static_cast<uint32_t>(size));
  return WriteAt(p_.g_nextHeaderOffset, p_.g_pageHeader.data(), p_.g_pageHeader.size());
}

bool PageFile::Finish() {
  if (!IsOpen()) return true;
  bool ok = true;
  const int64_t size = p_.pageFile.SeekToEnd();
  if (size < 0) ok = false;
  // Only a file that holds a record gets its chain ended; before the first page there is none.
  if (ok && size > kFileHeaderSize && p_.g_pageHeaderOffset + kPageHeaderSize <= size) {
    // Read back from the file because g_pageHeader holds the record last started or ended, which
    // may be a later one.
    std::array<uint8_t, 16> record{};
    ok = p_.pageFile.Seek(p_.g_pageHeaderOffset, SeekFrom::Begin) >= 0 &&
         p_.pageFile.ReadExact(record.data(), record.size());
    if (ok && std::memcmp(record.data(), "MHPG", 4) == 0) {
      PutLe32(record.data() + 12, 0);
      ok = WriteAt(p_.g_pageHeaderOffset, record.data(), record.size());
    }
  }
  if (ok) {
    // Written after the chain is ended, so a size of 0 in the header marks a file that has not
    // been through Finish.
    PutLe32(p_.g_fileHeader.data() + 4, static_cast<uint32_t>(size));
    ok = WriteAt(0, p_.g_fileHeader.data(), p_.g_fileHeader.size());
  }
  if (!p_.pageFile.Close()) ok = false;
  p_.pageFileOpen = 0;
  return ok;
}

void PageFile::CloseOnly() {
  p_.pageFile.Close();
  p_.pageFileOpen = 0;
}

bool PageFile::DropLastPage() {
  // With previous, last and next at 32, 1048 and 2000, the file is cut to 1048, last becomes 32
  // and next 1048. If the cut fails, the offsets stay.
  if (!IsOpen() || !p_.pageFile.SetLength(p_.g_pageHeaderOffset)) return false;
  p_.g_nextHeaderOffset = p_.g_pageHeaderOffset;
  p_.g_pageHeaderOffset = p_.g_prevHeaderOffset;
  return true;
}

bool PageFile::ReadTail(int64_t offset, std::vector<uint8_t>& bytes) {
  if (!IsOpen()) return false;
  const int64_t end = p_.pageFile.SeekToEnd();
  if (end < offset) return false;
  bytes.resize(static_cast<size_t>(end - offset));
  return bytes.empty() || ReadAt(offset, bytes.data(), bytes.size());
}

bool PageFile::ReplaceTail(int64_t offset, const std::vector<uint8_t>& bytes) {
  // Cutting first keeps old bytes from remaining behind a shorter replacement; should the write
  // then fail, they are already gone.
  return IsOpen() && p_.pageFile.SetLength(offset) && WriteAt(offset, bytes.data(), bytes.size());
}

void PageFile::AddTraining() {
  // Changes only the header in memory, which Finish writes out. The 16-bit count wraps from 65535
  // to 0.
  const uint16_t count = static_cast<uint16_t>(p_.g_fileHeader[16] | p_.g_fileHeader[17] << 8) + 1;
  p_.g_fileHeader[16] = static_cast<uint8_t>(count);
  p_.g_fileHeader[17] = static_cast<uint8_t>(count >> 8);
}

}  // namespace fax
