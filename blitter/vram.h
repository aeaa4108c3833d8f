#pragma once
#include <cstdint>
#include <cstdlib>

// A 32-bit bitmap: the blitter's video memory and the board's screen copy.
// Pixel (x, y) is pixels[y * pitch + x].
struct vram_bitmap {
  uint32_t *pixels = nullptr;  // owned; from calloc
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;

  vram_bitmap() = default;
  vram_bitmap(const vram_bitmap &) = delete;
  vram_bitmap &operator=(const vram_bitmap &) = delete;
  ~vram_bitmap() { std::free(pixels); }

  // A zeroed bitmap, replacing any earlier pixels. calloc lets the system hand
  // out untouched zero pages, so the mostly empty 128 MiB video memory costs
  // little until drawn into.
  bool allocate(int32_t w, int32_t h, int32_t row_pitch) {
    std::free(pixels);
    pixels =
        static_cast<uint32_t *>(std::calloc(static_cast<size_t>(row_pitch) * static_cast<size_t>(h), sizeof(uint32_t)));
    width = pixels ? w : 0;
    height = pixels ? h : 0;
    pitch = pixels ? row_pitch : 0;
    return pixels != nullptr;
  }

  struct free_deleter {
    void operator()(void *p) const { std::free(p); }
  };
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
constexpr uint32_t PIXEL_OPAQUE = 1u << 29;
