// Video memory: the dirty-tile walk and the copy of the displayed window.
#include <algorithm>
#include <cstring>

#include "blitter/blitter.h"

namespace {

// Marks the tiles of pixel rectangle (x0..x1, y0..y1), inclusive and inside video memory.
void mark_rect(std::vector<uint8_t> &tiles, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  const int64_t tx0 = x0 / VRAM_TILE_PIXELS, tx1 = x1 / VRAM_TILE_PIXELS;
  for (int64_t ty = y0 / VRAM_TILE_PIXELS; ty <= y1 / VRAM_TILE_PIXELS; ty++)
    std::memset(&tiles[static_cast<size_t>(ty * VRAM_TILE_COLUMNS + tx0)], 1, static_cast<size_t>(tx1 - tx0 + 1));
}

}  // namespace

void blitter::mark_used(int32_t x0, int32_t x1, int32_t y0, int32_t y1) { mark_rect(used_tiles, x0, x1, y0, y1); }

void blitter::mark_dirty_tiles() {
  const uint8_t *ram = shadow_ram.get();
  // Every tile the list may write is both dirty and used.
  auto mark = [this](int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
    mark_rect(dirty_tiles, x0, x1, y0, y1);
    mark_rect(used_tiles, x0, x1, y0, y1);
  };
  uint32_t a = worker_list_address & 0x1FFFFFFF;
  clip_rect c = window_clip();
  for (uint32_t ops = 0; ops < BLIT_MAX_LIST_OPS; ops++) {
    const uint32_t op = list_word(ram, a) >> 12;
    if (op == BLIT_OP_UPLOAD) {
      const int64_t dx = list_word(ram, a + 8) & 0x1FFF;
      const int64_t dy = list_word(ram, a + 10) & 0xFFF;
      const int64_t width = (list_word(ram, a + 12) & 0x1FFF) + 1;
      const int64_t height = (list_word(ram, a + 14) & 0xFFF) + 1;
      if (dx + width <= VRAM_WIDTH)
        mark(dx, dx + width - 1, dy, std::min<int64_t>(dy + height - 1, VRAM_HEIGHT - 1));
      else  // the rows spill into the next rows
        mark(0, VRAM_WIDTH - 1, dy, std::min<int64_t>(dy + height, VRAM_HEIGHT - 1));
      a += static_cast<uint32_t>(16 + 2 * width * height);
    } else if (op == BLIT_OP_DRAW) {
      const int64_t dx = static_cast<int16_t>(list_word(ram, a + 8));
      const int64_t dy = static_cast<int16_t>(list_word(ram, a + 10));
      const int64_t width = (list_word(ram, a + 12) & 0x1FFF) + 1;
      const int64_t height = (list_word(ram, a + 14) & 0xFFF) + 1;
      a += 20;
      const int64_t left = std::max<int64_t>({dx, c.min_x, 0});
      const int64_t right = std::min<int64_t>({dx + width - 1, c.max_x, VRAM_WIDTH - 1});
      const int64_t top = std::max<int64_t>({dy, c.min_y, 0});
      const int64_t bottom = std::min<int64_t>({dy + height - 1, c.max_y, VRAM_HEIGHT - 1});
      if (left <= right && top <= bottom) mark(left, right, top, bottom);
    } else if (op == BLIT_OP_CLIP) {
      const uint16_t flag = list_word(ram, a + 2);
      a += 4;
      c = flag ? window_clip() : whole_clip();
    } else {
      return;
    }
  }
}

void blitter::copy_screen(vram_bitmap &destination, const clip_rect &area) {
  wait_idle();
  if (area.min_y > area.max_y) return;
  const uint32_t *src = vram->pixels;
  const auto sx0 = static_cast<uint32_t>(scroll0_x), sy0 = static_cast<uint32_t>(scroll0_y);
  for (int64_t y = area.min_y; y <= area.max_y; y++) {
    // The moduli divide 2^32, so wrapping 32-bit sums masked to the size give
    // the same result as the signed remainder, without overflow.
    const uint32_t sy = (static_cast<uint32_t>(y) + sy0) & (VRAM_HEIGHT - 1);
    const uint32_t *row = src + static_cast<size_t>(sy) * VRAM_WIDTH;
    uint32_t *out = destination.pixels + y * destination.pitch;
    int64_t x = area.min_x;
    while (x <= area.max_x) {
      const uint32_t sx = (static_cast<uint32_t>(x) + sx0) & (VRAM_WIDTH - 1);
      // Copy up to the right edge of video memory in one run.
      const int64_t run = std::min<int64_t>(area.max_x - x + 1, VRAM_WIDTH - sx);
      std::memcpy(out + x, row + sx, static_cast<size_t>(run) * 4);
      x += run;
    }
  }
}
