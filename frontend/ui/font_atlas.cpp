#include "frontend/ui/font_atlas.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

bool font_atlas_inflate(const unsigned char *zdata, size_t zsize, unsigned char *out) {
  if (!zdata || !out) return false;
  uLongf out_len = FONT_ATLAS_SIZE;
  // uncompress refuses a stream that would overflow the buffer (Z_BUF_ERROR),
  // so only a short result needs the explicit length check.
  if (uncompress(out, &out_len, zdata, uLong(zsize)) != Z_OK) return false;
  return out_len == FONT_ATLAS_SIZE;
}

namespace {

// Lays out levels 1 and up below the atlas in rows of copies, each row as high
// as its level's cell plus a blank row; returns the sheet's height.
int lay_out_levels(font_sheet *sheet) {
  int y = FONT_ATLAS_HEIGHT + 1;
  for (int level = 1; level < FONT_LEVELS; level++) {
    const int f = 1 << level;
    int x = 0, row_height = 0;
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
      const font_glyph &g = font_glyphs[i];
      const int w = (g.w + f - 1) / f, h = (g.h + f - 1) / f;
      if (x + w > FONT_SHEET_WIDTH) {
        y += row_height + 1;
        x = 0;
        row_height = 0;
      }
      sheet->glyphs[level][i] = font_rect{int16_t(x), int16_t(y), int16_t(w), int16_t(h)};
      x += w + 1;
      row_height = std::max(row_height, h);
    }
    y += row_height + 1;
  }
  return y;
}

// One glyph's copy at a level: each texel the rounded mean of the f x f atlas
// texels it stands for, those outside the glyph's rectangle counting as 0.
void box_filter(const unsigned char *atlas, const font_glyph &g, const font_rect &to, int f, unsigned char *sheet) {
  for (int j = 0; j < to.h; j++)
    for (int i = 0; i < to.w; i++) {
      unsigned sum = 0;
      for (int b = 0; b < f && j * f + b < g.h; b++) {
        const unsigned char *row = atlas + size_t(g.y + j * f + b) * FONT_ATLAS_WIDTH + g.x;
        for (int a = 0; a < f && i * f + a < g.w; a++) sum += row[i * f + a];
      }
      const unsigned n = unsigned(f * f);
      sheet[size_t(to.y + j) * FONT_SHEET_WIDTH + size_t(to.x + i)] = (unsigned char)((sum + n / 2) / n);
    }
}

}  // namespace

bool font_sheet_build(const unsigned char *atlas, font_sheet *out) {
  if (!atlas || !out) return false;
  for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
    const font_glyph &g = font_glyphs[i];
    out->glyphs[0][i] = font_rect{g.x, g.y, g.w, g.h};
  }
  out->height = lay_out_levels(out);
  try {
    out->coverage.assign(size_t(FONT_SHEET_WIDTH) * size_t(out->height), 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  std::memcpy(out->coverage.data(), atlas, FONT_ATLAS_SIZE);
  for (int level = 1; level < FONT_LEVELS; level++)
    for (int i = 0; i < FONT_GLYPH_COUNT; i++)
      box_filter(atlas, font_glyphs[i], out->glyphs[level][i], 1 << level, out->coverage.data());
  return true;
}
