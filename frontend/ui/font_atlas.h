#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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
// The rows of a cell that letters and digits reach: the top row of the
// tallest ascender and the row just below the deepest descender.
constexpr int FONT_LETTERS_TOP = 11;
constexpr int FONT_LETTERS_END = 55;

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

// Text drawn far below the atlas's 44 pixels would be sampled by the linear
// filter at only a few of the texels under each output pixel, and thin strokes
// would drop out. So small text is drawn from smaller copies of the glyphs,
// each texel of which is the mean of the 2 x 2 or 4 x 4 atlas texels it
// covers: a sheet holds the atlas itself at the top and below it every glyph
// at half and at quarter size, each copy apart from its neighbours by a blank
// texel so the filter never mixes two glyphs.
constexpr int FONT_LEVELS = 3;  // the glyphs at 44, 22 and 11 pixels
constexpr int FONT_SHEET_WIDTH = FONT_ATLAS_WIDTH;

struct font_rect {
  int16_t x, y, w, h;
};

struct font_sheet {
  int height = 0;                       // rows of FONT_SHEET_WIDTH coverage bytes
  std::vector<unsigned char> coverage;  // rows top to bottom
  // Where each glyph lies at each level. A copy at level L stands for 2^L x 2^L
  // atlas texels per texel, starting at the glyph rectangle's top left corner;
  // its last column and row may reach past the rectangle, where coverage is 0.
  font_rect glyphs[FONT_LEVELS][FONT_GLYPH_COUNT];
};

// Builds the sheet from an inflated atlas (FONT_ATLAS_SIZE bytes); false when
// the memory cannot be had.
bool font_sheet_build(const unsigned char *atlas, font_sheet *out);

// The level that draws text of a size: the smallest copy whose own size is not
// below it, so every output pixel draws on at most about 2 x 2 texels.
inline int font_level_for_size(int size) {
  int level = 0;
  while (level + 1 < FONT_LEVELS && (FONT_PIXEL_SIZE >> (level + 1)) >= size) level++;
  return level;
}
