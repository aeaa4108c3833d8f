#pragma once
#include <cstddef>
#include <cstdint>

// The interface font: one pre-rendered coverage image (one byte per pixel,
// rows top to bottom) kept in the program as a zlib stream, and the table
// that locates each drawable character in it. Both are produced together by
// tools/font_atlas_gen.cpp; see frontend/font_atlas_data.cpp.

constexpr int FONT_ATLAS_WIDTH = 1024;
constexpr int FONT_ATLAS_HEIGHT = 348;
constexpr size_t FONT_ATLAS_SIZE = size_t(FONT_ATLAS_WIDTH) * FONT_ATLAS_HEIGHT;  // 356,352
constexpr int FONT_PIXEL_SIZE = 44;   // the size the glyphs were rendered at
constexpr int FONT_CELL_HEIGHT = 58;  // every glyph rectangle is this high
constexpr int FONT_GLYPH_COUNT = 191;
constexpr int FONT_FALLBACK_GLYPH = 31;  // '?'

struct font_glyph {
  int16_t x, y, w, h;  // source rectangle in the atlas
  float advance;       // pen advance at FONT_PIXEL_SIZE
  int16_t x_offset;    // rectangle's left edge relative to the pen at FONT_PIXEL_SIZE
  int16_t reserved;    // always 0
};

// Entries 0..94 are the characters 32..126, entries 95..190 the characters 160..255.
extern const font_glyph font_glyphs[FONT_GLYPH_COUNT];
extern const unsigned char font_atlas_zlib[];
extern const size_t font_atlas_zlib_size;

// The table entry that draws code point cp; anything outside the table draws '?'.
inline int font_glyph_index(uint32_t cp) {
  if (cp >= 32 && cp <= 126) return int(cp - 32);
  if (cp >= 160 && cp <= 255) return int(cp - 65);
  return FONT_FALLBACK_GLYPH;
}

// One-shot inflate of a stored atlas into out (FONT_ATLAS_SIZE bytes); true only
// when the stream is whole and yields exactly FONT_ATLAS_SIZE bytes.
bool font_atlas_inflate(const unsigned char *zdata, size_t zsize, unsigned char *out);
