#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

// A 32-bit bitmap: the blitter's video memory and the board's screen copy.
// Pixel (x, y) is pixels[y * pitch + x].
struct vram_bitmap {
  struct free_deleter {
    void operator()(void *p) const { std::free(p); }
  };
  std::unique_ptr<uint32_t[], free_deleter> pixels;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;

  // A zeroed bitmap. calloc lets the kernel hand out untouched zero pages,
  // so the mostly empty 128 MiB video memory costs little until drawn into.
  bool allocate(int32_t w, int32_t h, int32_t row_pitch) {
    pixels.reset(static_cast<uint32_t *>(std::calloc(static_cast<size_t>(row_pitch) * static_cast<size_t>(h), sizeof(uint32_t))));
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
constexpr uint32_t PIXEL_OPAQUE = 1u << 29;
