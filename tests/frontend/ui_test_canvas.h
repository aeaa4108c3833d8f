#pragma once
// A software renderer drawing into a surface, for tests of the interface layer.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "frontend/ui/ui_draw.h"

namespace ui_test {

constexpr uint32_t BG = 0xFF302010;  // opaque, 0xAABBGGRR

// A software renderer drawing into a surface whose packed pixels are 0xAABBGGRR,
// the interface's own colour layout, so pixels compare directly with colours.
struct canvas {
  SDL_Surface *surf = nullptr;
  SDL_Renderer *ren = nullptr;
  bool font = false;

  canvas(int w, int h, bool with_font = false, uint32_t bg = BG) {
    surf = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
    if (!surf) return;
    SDL_FillRect(surf, nullptr, bg);
    ren = SDL_CreateSoftwareRenderer(surf);
    if (ren && with_font) font = ui_font_create(ren);
  }
  ~canvas() {
    if (font) ui_font_destroy();
    if (ren) SDL_DestroyRenderer(ren);
    if (surf) SDL_FreeSurface(surf);
  }
  canvas(const canvas &) = delete;
  canvas &operator=(const canvas &) = delete;

  uint32_t px(int x, int y) {
    SDL_RenderFlush(ren);
    return raw(x, y);
  }
  // A pixel without flushing the renderer first: for loops after one flush.
  uint32_t raw(int x, int y) const {
    return static_cast<const uint32_t *>(surf->pixels)[size_t(y) * size_t(surf->pitch / 4) + size_t(x)];
  }
  // The pixels of the top rows (all rows by default), row after row.
  std::vector<uint32_t> pixels(int rows = -1) {
    SDL_RenderFlush(ren);
    if (rows < 0 || rows > surf->h) rows = surf->h;
    std::vector<uint32_t> out;
    out.reserve(size_t(surf->w) * size_t(rows));
    for (int y = 0; y < rows; y++) {
      const uint32_t *row = &static_cast<const uint32_t *>(surf->pixels)[size_t(y) * size_t(surf->pitch / 4)];
      out.insert(out.end(), row, row + surf->w);
    }
    return out;
  }
  bool row_touched(int y, uint32_t bg = BG) {
    SDL_RenderFlush(ren);
    for (int x = 0; x < surf->w; x++)
      if (raw(x, y) != bg) return true;
    return false;
  }
  struct box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
  };
  box ink(uint32_t bg = BG) {
    SDL_RenderFlush(ren);
    box b;
    for (int y = 0; y < surf->h; y++)
      for (int x = 0; x < surf->w; x++)
        if (raw(x, y) != bg) {
          b.x0 = std::min(b.x0, x);
          b.y0 = std::min(b.y0, y);
          b.x1 = std::max(b.x1, x);
          b.y1 = std::max(b.y1, y);
        }
    return b;
  }
};

// The font texture belongs to one renderer at a time, so pictures with text are
// drawn one after the other: each on a fresh canvas that owns the font meanwhile.
inline std::vector<uint32_t> render(int w, int h, const std::function<void(SDL_Renderer *)> &draw) {
  canvas c(w, h, true);
  if (!c.ren || !c.font) {
    ADD_FAILURE() << "no canvas with a font";
    return {};
  }
  draw(c.ren);
  return c.pixels();
}

}  // namespace ui_test
