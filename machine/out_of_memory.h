#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Running out of memory while a game loads or is saved: the one message
// every part of those paths gives for it, whichever allocation failed, and a
// test hook that makes any of the large allocations fail.

// The error of a ROM check or load, a power-on or a compile that found no
// memory.
constexpr const char *OUT_OF_MEMORY_MESSAGE = "out of memory";

// Test hook for the large allocations of a game load: the ROM regions and
// the archive read, the board's RAMs, the NAND's view of its image, video
// memory and the shadow RAM, and the translation cache; and of its saves:
// the state stream, main RAM's packing buffer, the room for video memory in
// the stream, the rewind bases, lists, packing chunks and snapshot, the NVRAM
// image, the adapter's copy for the frontend, the frontend's state container
// and a screenshot's picture and PNG buffers. When set to n > 0, the n-th of
// them from then on fails as if memory had run out, and the hook disarms
// itself. Tests use it where the address space cannot be limited (under the
// address sanitizer). Main thread only.
inline uint32_t alloc_fault_countdown = 0;

// Asked first by each of those allocations: true when this one is to fail.
inline bool alloc_fault_due() { return alloc_fault_countdown != 0 && --alloc_fault_countdown == 0; }

// malloc for the hooked allocations of the frontend and its adapter: null,
// with errno ENOMEM, when the hook says this one fails or memory ran out.
inline void *fallible_malloc(size_t n) {
  void *p = alloc_fault_due() ? nullptr : std::malloc(n);
  if (!p) errno = ENOMEM;
  return p;
}

// The same for a zero-filled block of n bytes.
inline void *fallible_calloc(size_t n) {
  void *p = alloc_fault_due() ? nullptr : std::calloc(1, n);
  if (!p) errno = ENOMEM;
  return p;
}
