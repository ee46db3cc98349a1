// Files as the converter uses them: failures carry the file layer's cause numbers (0 = no error) and texts.
// Kept here until the platform's file layer offers the same mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace convert {

int FileErrorCause(int errnum);                                // errno -> cause 1..14
std::string FileErrorText(int cause, std::string_view path);  // the cause's text, "%1" -> path

// Random-access input: a file, or bytes in memory (tests, fuzzing).
class RandomReader {
 public:
  virtual ~RandomReader() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to n bytes at offset (fewer only at the end of the data) into buf, the count into got;
  // returns the cause, 0 on success.
  virtual int ReadAt(uint64_t offset, void* buf, size_t n, size_t& got) = 0;
};

class MemoryReader final : public RandomReader {
 public:
  MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buf, size_t n, size_t& got) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// A binary file on a descriptor. Every operation returns the cause, 0 on success.
class BinaryFile final : public RandomReader {
 public:
  BinaryFile() = default;
  ~BinaryFile() override;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  int OpenReadWrite(const std::string& path);       // existing file
  int CreateTruncate(const std::string& path);      // created if missing, emptied if present
  int Close();
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  uint64_t Size() const override { return size_; }  // as seen at open plus our own writes
  int ReadAt(uint64_t offset, void* buf, size_t n, size_t& got) override;
  int WriteAt(uint64_t offset, const void* buf, size_t n);
  int Append(const void* buf, size_t n) { return WriteAt(size_, buf, n); }
  int Truncate(uint64_t size);

 private:
  int Open(const std::string& path, int flags);
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string path_;
};

}  // namespace convert
