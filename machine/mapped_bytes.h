#pragma once
// Large buffers that start zeroed and cost nothing until they are used:
// video memory, the blitter's copy of main RAM, the rewind base of video
// memory, the NAND array and its shared ROM image. The system hands out each
// page zeroed on first touch, so a mostly empty 128 MiB buffer costs only
// the pages written into it.
#include <cstddef>
#include <cstdint>

// Memory obtained with mmap and given back with munmap, owned by value.
class mapped_bytes {
 public:
  mapped_bytes() = default;
  mapped_bytes(uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}
  mapped_bytes(const mapped_bytes &) = delete;
  mapped_bytes &operator=(const mapped_bytes &) = delete;
  mapped_bytes(mapped_bytes &&other) noexcept;
  mapped_bytes &operator=(mapped_bytes &&other) noexcept;
  ~mapped_bytes() { reset(); }

  // n zero bytes; the kernel supplies each page on first touch. Empty when
  // the memory cannot be had.
  static mapped_bytes zeroed(size_t n);

  void reset();
  uint8_t *get() const { return bytes_; }
  size_t size() const { return size_; }
  uint8_t &operator[](size_t i) const { return bytes_[i]; }
  explicit operator bool() const { return bytes_ != nullptr; }

 private:
  uint8_t *bytes_ = nullptr;
  size_t size_ = 0;
};
