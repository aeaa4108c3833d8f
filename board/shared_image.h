#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/mapped_bytes.h"

// A large byte image (the NAND image of a ROM set) kept in an anonymous
// memory file. A device that starts from the image maps a private view of
// it: the view shares the image's pages until it writes one, so powering the
// NAND on costs neither a copy nor a page touch, and the pages the game never
// writes exist once however often the board is powered on.
class shared_image {
 public:
  shared_image() = default;
  shared_image(const shared_image &other);
  shared_image &operator=(const shared_image &other);
  shared_image(shared_image &&other) noexcept;
  shared_image &operator=(shared_image &&other) noexcept;
  ~shared_image() { clear(); }

  // n bytes of `value`. False, and empty, when the memory cannot be had.
  bool assign(size_t n, uint8_t value);
  // n bytes for the caller to fill; pages not written read as zero.
  bool allocate(size_t n);
  void clear();

  uint8_t *data() { return map_.get(); }
  const uint8_t *data() const { return map_.get(); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.size() == 0; }
  uint8_t &operator[](size_t i) { return map_[i]; }
  const uint8_t &operator[](size_t i) const { return map_[i]; }
  uint8_t *begin() { return map_.get(); }
  uint8_t *end() { return map_.get() + map_.size(); }
  const uint8_t *begin() const { return map_.get(); }
  const uint8_t *end() const { return map_.get() + map_.size(); }

  // Writes bytes at `at` (inside the image). Into a memory file they go
  // without mapping its pages into this process, which is much cheaper than
  // taking a page fault per page.
  void write(size_t at, const uint8_t *bytes, size_t length);

  // A writable copy of the whole image: a private mapping of the memory file
  // where there is one, else a plain copy. Empty when neither can be had.
  mapped_bytes private_view() const;

 private:
  int fd_ = -1;       // the memory file, or -1 where the system has none
  mapped_bytes map_;  // the memory file mapped shared, or plain memory
};
