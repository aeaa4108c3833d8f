/*
 * Owns an anonymous private mapping. zeroed creates it, and a move hands over pointer and size
 * while emptying the source. reset unmaps with the size that was mapped.
 */
#include "machine/mapped_bytes.h"

#include <sys/mman.h>

#include <utility>

mapped_bytes::mapped_bytes(mapped_bytes &&other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

mapped_bytes &mapped_bytes::operator=(mapped_bytes &&other) noexcept {
  // Without this check, a self-move would unmap the buffer it is about to keep.
  if (this != &other) {
    reset();
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

mapped_bytes mapped_bytes::zeroed(size_t n) {
  if (n == 0) return {};
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return {};
  return {static_cast<uint8_t *>(p), n};
}

void mapped_bytes::reset() {
  if (bytes_) munmap(bytes_, size_);
  bytes_ = nullptr;
  size_ = 0;
}
