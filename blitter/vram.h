#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/mapped_bytes.h"

// A 32-bit bitmap: the blitter's video memory and the board's screen copy.
// Pixel (x, y) is pixels[y * pitch + x].
struct vram_bitmap {
  uint32_t *pixels = nullptr;  // into `memory`
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  mapped_bytes memory;

  // A zeroed bitmap, replacing any earlier pixels. The mostly empty 128 MiB
  // video memory costs little until drawn into.
  bool allocate(int32_t w, int32_t h, int32_t row_pitch) {
    memory = mapped_bytes::zeroed(static_cast<size_t>(row_pitch) * static_cast<size_t>(h) * sizeof(uint32_t));
    pixels = reinterpret_cast<uint32_t *>(memory.get());
    width = pixels ? w : 0;
    height = pixels ? h : 0;
    pitch = pixels ? row_pitch : 0;
    return pixels != nullptr;
  }
};

// A rectangle with inclusive bounds; empty when min > max on either axis.
struct clip_rect {
  int32_t min_x = 0;
  int32_t max_x = 0;
  int32_t min_y = 0;
  int32_t max_y = 0;
};

constexpr int32_t VRAM_WIDTH = 8192;
constexpr int32_t VRAM_HEIGHT = 4096;
constexpr size_t VRAM_BYTES = static_cast<size_t>(VRAM_WIDTH) * VRAM_HEIGHT * 4;
constexpr uint32_t PIXEL_OPAQUE = 1u << 29;

// Video memory in tiles of 32 x 32 pixels, 256 tile columns by 128 tile
// rows; tile n is the one at tile row n / 256, tile column n % 256. The
// blitter's dirty and used maps, the state's tile bitmap and the rewind
// snapshots all count tiles this way.
constexpr int32_t VRAM_TILE_PIXELS = 32;
constexpr int32_t VRAM_TILE_COLUMNS = VRAM_WIDTH / VRAM_TILE_PIXELS;
constexpr int32_t VRAM_TILE_ROWS = VRAM_HEIGHT / VRAM_TILE_PIXELS;
constexpr uint32_t VRAM_TILE_COUNT = VRAM_TILE_COLUMNS * VRAM_TILE_ROWS;
constexpr uint32_t VRAM_TILE_ROW_BYTES = VRAM_TILE_PIXELS * 4;
constexpr uint32_t VRAM_TILE_BYTES = VRAM_TILE_PIXELS * VRAM_TILE_ROW_BYTES;

// Index, in pixels of a bitmap of this pitch, of row `row` of tile t.
constexpr size_t vram_tile_row_index(uint32_t t, uint32_t row, size_t pitch) {
  return (static_cast<size_t>(t / VRAM_TILE_COLUMNS) * VRAM_TILE_PIXELS + row) * pitch +
         static_cast<size_t>(t % VRAM_TILE_COLUMNS) * VRAM_TILE_PIXELS;
}

inline uint32_t *vram_tile_row(const vram_bitmap &v, uint32_t t, uint32_t row) {
  return v.pixels + vram_tile_row_index(t, row, static_cast<size_t>(v.pitch));
}

// Which tiles of tile row ty hold a non-zero pixel (nonzero[tx] 1). Only the
// tiles `used` (the row's VRAM_TILE_COLUMNS flags) marks are read: the others
// are zero, and most of them lie in pages of video memory never touched.
void nonzero_tiles_of_row(const vram_bitmap &v, const uint8_t *used, int32_t ty, uint8_t nonzero[VRAM_TILE_COLUMNS]);

// The indexes of every tile holding a non-zero pixel, in ascending order,
// into `tiles` (emptied first); `used` holds VRAM_TILE_COUNT flags, read as
// nonzero_tiles_of_row reads them. Throws std::bad_alloc when the list
// cannot grow.
void nonzero_tiles(const vram_bitmap &v, const std::vector<uint8_t> &used, std::vector<uint32_t> &tiles);

// Copies tile t's rows one after another into `out` (VRAM_TILE_BYTES).
void copy_tile_out(const vram_bitmap &v, uint32_t t, uint8_t *out);
