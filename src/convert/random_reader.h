// Random-access input of the page table reader: the page file, or bytes in memory (tests, fuzzing).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace convert {

class RandomReader {
 public:
  virtual ~RandomReader() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to n bytes at offset (fewer only at the end of the data) into buf, the count into got;
  // returns the file-error cause, 0 on success.
  virtual int ReadAt(uint64_t offset, void* buf, size_t n, size_t& got) = 0;
};

class MemoryReader final : public RandomReader {
 public:
  MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  int ReadAt(uint64_t offset, void* buf, size_t n, size_t& got) override {
    got = offset >= size_ ? 0 : size_t(std::min<uint64_t>(n, size_ - offset));
    if (got) std::memcpy(buf, data_ + offset, got);
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace convert
