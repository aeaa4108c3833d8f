/*
 * Implements shared_image on top of allocate, which makes an anonymous memory file sized by
 * ftruncate and mapped shared, or else zeroed plain memory. write goes through pwrite where there
 * is a file, and private_view maps that file copy-on-write; without a file both fall back to
 * memcpy. Copies reallocate and copy the bytes; moves take the descriptor and leave the source at
 * -1.
 */
#include "board/shared_image.h"

#include "machine/out_of_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

shared_image::shared_image(const shared_image &other) { *this = other; }

shared_image &shared_image::operator=(const shared_image &other) {
  // allocate clears first, so a copy that cannot get memory leaves this image empty; the empty
  // test keeps memcpy away from a zero-size image.
  if (this != &other && allocate(other.size()) && !empty()) std::memcpy(data(), other.data(), size());
  return *this;
}

shared_image::shared_image(shared_image &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), map_(std::move(other.map_)) {}

shared_image &shared_image::operator=(shared_image &&other) noexcept {
  if (this != &other) {
    clear();
    fd_ = std::exchange(other.fd_, -1);
    map_ = std::move(other.map_);
  }
  return *this;
}

void shared_image::clear() {
  map_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool shared_image::allocate(size_t n) {
  clear();
  if (n == 0) return true;
  if (alloc_fault_due()) return false;
  // Without memory files (or with one that cannot grow) the image is plain
  // memory and every view a copy: slower, the same bytes.
  int fd = memfd_create("rom image", MFD_CLOEXEC);
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(n)) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Unlike a failed memfd_create or ftruncate, a failed mapping gives up without the
    // plain-memory fallback, leaving the image empty.
    if (p == MAP_FAILED) {
      close(fd);
      return false;
    }
    fd_ = fd;
    map_ = mapped_bytes{static_cast<uint8_t *>(p), n};
    return true;
  }
  map_ = mapped_bytes::zeroed(n);
  return static_cast<bool>(map_);
}

bool shared_image::assign(size_t n, uint8_t value) {
  if (!allocate(n)) return false;
  if (n) std::memset(data(), value, n);
  return true;
}

void shared_image::write(size_t at, const uint8_t *bytes, size_t length) {
  while (fd_ >= 0 && length > 0) {
    const ssize_t n = pwrite(fd_, bytes, length, static_cast<off_t>(at));
    if (n <= 0) break;
    at += static_cast<size_t>(n);
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  // Whatever pwrite did not place (all of it when there is no file, the rest after a zero or
  // failed write) is copied through the mapping, past the bytes already written.
  if (length) std::memcpy(data() + at, bytes, length);
}

mapped_bytes shared_image::private_view() const {
  if (empty() || alloc_fault_due()) return {};
  if (fd_ >= 0) {
    void *p = mmap(nullptr, size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd_, 0);
    if (p != MAP_FAILED) return {static_cast<uint8_t *>(p), size()};
  }
  mapped_bytes copy = mapped_bytes::zeroed(size());
  if (copy) std::memcpy(copy.get(), data(), size());
  return copy;
}
