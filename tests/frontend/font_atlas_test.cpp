#include "frontend/ui/font_atlas.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::vector<unsigned char> &atlas() {
  static std::vector<unsigned char> img = [] {
    std::vector<unsigned char> out(FONT_ATLAS_SIZE);
    EXPECT_TRUE(font_atlas_inflate(font_atlas_zlib, font_atlas_zlib_size, out.data()));
    return out;
  }();
  return img;
}

// Rows of a glyph's rectangle that hold clear ink, relative to the rectangle's top.
struct ink_rows {
  int top = -1, bottom = -1;
};

ink_rows ink_of(uint32_t cp) {
  const font_glyph &g = font_glyphs[font_glyph_index(cp)];
  ink_rows r;
  for (int y = 0; y < g.h; y++)
    for (int x = 0; x < g.w; x++)
      if (atlas()[size_t(g.y + y) * FONT_ATLAS_WIDTH + size_t(g.x + x)] > 96) {
        if (r.top < 0) r.top = y;
        r.bottom = y;
      }
  return r;
}

// Whether some row between the glyph's first and last ink rows is empty: '?' and '!'
// have their dot apart from the stroke above it.
bool has_ink_gap(uint32_t cp) {
  const font_glyph &g = font_glyphs[font_glyph_index(cp)];
  ink_rows r = ink_of(cp);
  for (int y = r.top; y <= r.bottom; y++) {
    bool any = false;
    for (int x = 0; x < g.w; x++) any |= atlas()[size_t(g.y + y) * FONT_ATLAS_WIDTH + size_t(g.x + x)] > 16;
    if (!any) return true;
  }
  return false;
}

}  // namespace

TEST(font_atlas, stored_stream_inflates_to_exactly_the_atlas_size) {
  // Inflate with room to spare: the stream itself must end at the atlas size.
  std::vector<unsigned char> big(FONT_ATLAS_SIZE + 4096);
  uLongf len = uLongf(big.size());
  ASSERT_EQ(uncompress(big.data(), &len, font_atlas_zlib, uLong(font_atlas_zlib_size)), Z_OK);
  EXPECT_EQ(len, FONT_ATLAS_SIZE);
  EXPECT_EQ(len, 356352u);
  EXPECT_EQ(0, std::memcmp(big.data(), atlas().data(), FONT_ATLAS_SIZE));
}

TEST(font_atlas, inflate_refuses_streams_of_another_size_or_damaged) {
  std::vector<unsigned char> out(FONT_ATLAS_SIZE);
  auto compressed = [](size_t n) {
    std::vector<unsigned char> raw(n, 7), z(compressBound(uLong(n)));
    uLongf zl = uLongf(z.size());
    EXPECT_EQ(compress2(z.data(), &zl, raw.data(), uLong(n), 6), Z_OK);
    z.resize(zl);
    return z;
  };
  std::vector<unsigned char> small = compressed(FONT_ATLAS_SIZE - 1), large = compressed(FONT_ATLAS_SIZE + 1),
                             exact = compressed(FONT_ATLAS_SIZE);
  EXPECT_FALSE(font_atlas_inflate(small.data(), small.size(), out.data()));
  EXPECT_FALSE(font_atlas_inflate(large.data(), large.size(), out.data()));
  EXPECT_TRUE(font_atlas_inflate(exact.data(), exact.size(), out.data()));
  EXPECT_EQ(out[FONT_ATLAS_SIZE - 1], 7);
  // The real atlas cut short, and with a flipped byte in the middle (adler32 or inflate fails).
  EXPECT_FALSE(font_atlas_inflate(font_atlas_zlib, font_atlas_zlib_size - 10, out.data()));
  std::vector<unsigned char> bad(font_atlas_zlib, font_atlas_zlib + font_atlas_zlib_size);
  bad[bad.size() / 2] ^= 0x55;
  EXPECT_FALSE(font_atlas_inflate(bad.data(), bad.size(), out.data()));
  EXPECT_FALSE(font_atlas_inflate(nullptr, 0, out.data()));
}

TEST(font_atlas, glyph_rectangles_lie_in_six_rows_inside_the_atlas) {
  std::vector<unsigned char> covered(FONT_ATLAS_SIZE, 0);
  for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
    const font_glyph &g = font_glyphs[i];
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(g.h, FONT_CELL_HEIGHT);
    EXPECT_EQ(g.y % FONT_CELL_HEIGHT, 0);
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
    EXPECT_GT(g.w, 0);
    EXPECT_LE(g.x + g.w, FONT_ATLAS_WIDTH);
    EXPECT_LE(g.y + g.h, FONT_ATLAS_HEIGHT);
    EXPECT_GE(g.x_offset, -5);
    EXPECT_LE(g.x_offset, -2);
    EXPECT_EQ(g.reserved, 0);
    EXPECT_GT(g.advance, 0.f);
    if (g.x < 0 || g.y < 0 || g.x + g.w > FONT_ATLAS_WIDTH || g.y + g.h > FONT_ATLAS_HEIGHT) continue;
    for (int y = g.y; y < g.y + g.h; y++)
      for (int x = g.x; x < g.x + g.w; x++) {
        EXPECT_EQ(covered[size_t(y) * FONT_ATLAS_WIDTH + size_t(x)], 0) << "rectangles overlap at " << x << "," << y;
        covered[size_t(y) * FONT_ATLAS_WIDTH + size_t(x)] = 1;
      }
  }
  // No ink outside the rectangles: nothing of a glyph is lost when it is drawn.
  size_t stray = 0;
  for (size_t i = 0; i < FONT_ATLAS_SIZE; i++) stray += !covered[i] && atlas()[i] != 0;
  EXPECT_EQ(stray, 0u);
}

TEST(font_atlas, code_points_map_to_entries) {
  struct row {
    uint32_t cp;
    int entry;
  } rows[] = {{' ', 0},   {'!', 1},   {'?', 31},  {'~', 94},   {0xA0, 95},   {0xE9, 168},  {0xFF, 190},
              {0x1F, 31}, {0x7F, 31}, {0x9F, 31}, {0x100, 31}, {0x4E2D, 31}, {0xFFFD, 31}, {0x110000, 31}};
  for (const row &r : rows) EXPECT_EQ(font_glyph_index(r.cp), r.entry) << std::hex << r.cp;
}

TEST(font_atlas, glyphs_sit_in_character_order) {
  // The space is empty, everything else printable in ASCII has ink.
  EXPECT_LT(ink_of(' ').top, 0);
  for (uint32_t c = 33; c < 127; c++) EXPECT_GE(ink_of(c).top, 0) << char(c);

  // '?' and '!' have their dot apart from the stroke; their neighbours do not.
  EXPECT_TRUE(has_ink_gap('?'));
  EXPECT_TRUE(has_ink_gap('!'));
  EXPECT_FALSE(has_ink_gap('>'));
  EXPECT_FALSE(has_ink_gap('@'));
  EXPECT_FALSE(has_ink_gap('"'));

  // Lower-case letters: only these reach below the baseline, only these above the x-height.
  int baseline = ink_of('x').bottom, x_top = ink_of('x').top;
  for (char c = 'a'; c <= 'z'; c++) {
    ink_rows r = ink_of(uint32_t(c));
    bool descends = std::string("gjpqy").find(c) != std::string::npos;
    bool rises = std::string("bdfhijklt").find(c) != std::string::npos;
    EXPECT_EQ(r.bottom > baseline + 2, descends) << c;
    EXPECT_EQ(r.top < x_top - 2, rises) << c;
  }

  // Accented Latin-1 letters: the base letter's advance and baseline, and ink above it.
  struct pair {
    uint32_t accented, base;
  };
  std::vector<pair> pairs;
  for (uint32_t c = 0xC0; c <= 0xC5; c++) pairs.push_back({c, 'A'});
  for (uint32_t c = 0xC8; c <= 0xCB; c++) pairs.push_back({c, 'E'});
  for (uint32_t c = 0xD2; c <= 0xD6; c++) pairs.push_back({c, 'O'});
  for (uint32_t c = 0xD9; c <= 0xDC; c++) pairs.push_back({c, 'U'});
  pairs.push_back({0xD1, 'N'});
  pairs.push_back({0xDD, 'Y'});
  for (uint32_t c = 0xE0; c <= 0xE5; c++) pairs.push_back({c, 'a'});
  for (uint32_t c = 0xE8; c <= 0xEB; c++) pairs.push_back({c, 'e'});
  for (uint32_t c = 0xF2; c <= 0xF6; c++) pairs.push_back({c, 'o'});
  for (uint32_t c = 0xF9; c <= 0xFC; c++) pairs.push_back({c, 'u'});
  pairs.push_back({0xF1, 'n'});
  pairs.push_back({0xFD, 'y'});
  pairs.push_back({0xFF, 'y'});
  for (const pair &p : pairs) {
    const font_glyph &a = font_glyphs[font_glyph_index(p.accented)];
    const font_glyph &b = font_glyphs[font_glyph_index(p.base)];
    EXPECT_FLOAT_EQ(a.advance, b.advance) << std::hex << p.accented;
    EXPECT_EQ(ink_of(p.accented).bottom, ink_of(p.base).bottom) << std::hex << p.accented;
    EXPECT_LT(ink_of(p.accented).top, ink_of(p.base).top) << std::hex << p.accented;
  }
}

// The smaller copies: level 0 is the atlas itself; at level L every glyph's
// copy holds the glyph's ink (each texel the rounded mean of 2^L x 2^L atlas
// texels, so the sums agree within half a step per texel), lies inside the
// sheet, and has a blank ring around it, so no filter mixes two glyphs.
TEST(font_atlas, sheet_copies_keep_each_glyphs_ink_apart) {
  font_sheet sheet;
  ASSERT_TRUE(font_sheet_build(atlas().data(), &sheet));
  ASSERT_EQ(sheet.coverage.size(), size_t(FONT_SHEET_WIDTH) * size_t(sheet.height));
  EXPECT_EQ(std::memcmp(sheet.coverage.data(), atlas().data(), FONT_ATLAS_SIZE), 0);
  auto at = [&](int x, int y) -> int {
    if (x < 0 || y < 0 || x >= FONT_SHEET_WIDTH || y >= sheet.height) return 0;
    return sheet.coverage[size_t(y) * FONT_SHEET_WIDTH + size_t(x)];
  };
  EXPECT_EQ(font_level_for_size(6), 2);
  EXPECT_EQ(font_level_for_size(11), 2);
  EXPECT_EQ(font_level_for_size(12), 1);
  EXPECT_EQ(font_level_for_size(22), 1);
  EXPECT_EQ(font_level_for_size(23), 0);
  EXPECT_EQ(font_level_for_size(88), 0);
  for (int level = 0; level < FONT_LEVELS; level++) {
    const int f = 1 << level;
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
      const font_glyph &g = font_glyphs[i];
      const font_rect &r = sheet.glyphs[level][i];
      ASSERT_EQ(r.w, (g.w + f - 1) / f) << level << " " << i;
      ASSERT_EQ(r.h, (g.h + f - 1) / f) << level << " " << i;
      ASSERT_GE(r.x, 0);
      ASSERT_LE(r.x + r.w, FONT_SHEET_WIDTH);
      ASSERT_LE(r.y + r.h, sheet.height);
      long ink = 0, copy = 0;
      for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) ink += atlas()[size_t(g.y + y) * FONT_ATLAS_WIDTH + size_t(g.x + x)];
      for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++) copy += at(r.x + x, r.y + y);
      EXPECT_LE(std::labs(copy * f * f - ink), long(r.w) * r.h * f * f / 2) << "level " << level << ", glyph " << i;
      if (level == 0) continue;  // the atlas's own glyphs touch, as they always did
      long ring = 0;
      for (int x = r.x - 1; x <= r.x + r.w; x++) ring += at(x, r.y - 1) + at(x, r.y + r.h);
      for (int y = r.y; y < r.y + r.h; y++) ring += at(r.x - 1, y) + at(r.x + r.w, y);
      EXPECT_EQ(ring, 0) << "level " << level << ", glyph " << i;
    }
  }
}

TEST(font_atlas, letters_and_digits_reach_the_rows_the_layout_keeps_clear) {
  // Any ink at all counts here: a faint descender still touches what lies below.
  int top = FONT_CELL_HEIGHT, end = 0;
  for (const char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")) {
    const font_glyph &g = font_glyphs[font_glyph_index(uint32_t(c))];
    for (int y = 0; y < g.h; y++)
      for (int x = 0; x < g.w; x++)
        if (atlas()[size_t(g.y + y) * FONT_ATLAS_WIDTH + size_t(g.x + x)]) {
          top = std::min(top, y);
          end = std::max(end, y + 1);
        }
  }
  EXPECT_EQ(top, FONT_LETTERS_TOP);
  EXPECT_EQ(end, FONT_LETTERS_END);
}
