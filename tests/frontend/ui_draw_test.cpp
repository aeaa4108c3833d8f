#include "frontend/ui/ui_draw.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "frontend/test_hooks.h"
#include "frontend/ui/font_atlas.h"
#include "frontend/ui/utf8.h"
#include "ui_test_canvas.h"

namespace {

using namespace ui_test;

#define REQUIRE_CANVAS(c)       \
  ASSERT_NE((c).surf, nullptr); \
  ASSERT_NE((c).ren, nullptr)

int chan(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

// Alpha blending: out = src x a + dst x (1 - a) per colour channel.
bool blended_near(uint32_t got, uint32_t src, uint32_t dst) {
  double a = chan(src, 24) / 255.0;
  for (int s = 0; s < 24; s += 8)
    if (std::abs(chan(got, s) - (chan(src, s) * a + chan(dst, s) * (1 - a))) > 2) return false;
  return true;
}

}  // namespace

TEST(ui_unit, follows_the_output_size_with_a_floor) {
  struct row {
    int w, h, u;
  } rows[] = {{1280, 760, 100}, {2560, 1440, 189}, {3840, 2160, 284}, {1280, 800, 100},
              {640, 480, 50},   {320, 240, 45},    {1920, 760, 100},  {0, 0, 45}};
  for (const row &r : rows) EXPECT_EQ(ui_unit_from_output(r.w, r.h), r.u) << r.w << "x" << r.h;
  EXPECT_EQ(ui_measure(100, 40), 40);
  EXPECT_EQ(ui_measure(189, 22), 41);  // 41.58 truncates
  EXPECT_EQ(ui_measure(45, 4), 1);
}

TEST(ui_fill, opaque_overwrites_and_translucent_blends_once) {
  canvas c(64, 32);
  REQUIRE_CANVAS(c);
  ui_fill_rect(c.ren, 2, 3, 10, 5, 0xFF0000FF);
  EXPECT_EQ(c.px(2, 3), 0xFF0000FFu);
  EXPECT_EQ(c.px(11, 7), 0xFF0000FFu);
  EXPECT_EQ(c.px(12, 7), BG);
  EXPECT_EQ(c.px(11, 8), BG);
  EXPECT_EQ(c.px(1, 3), BG);
  // Alpha 255 overwrites even a translucent-looking target: the alpha byte is stored as given.
  ui_fill_rect(c.ren, 20, 0, 4, 4, 0x7F00FF00);
  EXPECT_TRUE(blended_near(c.px(21, 1), 0x7F00FF00, BG)) << std::hex << c.px(21, 1);
  ui_fill_round_rect(c.ren, 30, 0, 30, 30, 8, 0x80FF0000);
  uint32_t inside = c.px(45, 15);
  EXPECT_TRUE(blended_near(inside, 0x80FF0000, BG));
  // Every covered pixel got the colour exactly once: one value throughout.
  for (int y = 0; y < 30; y++)
    for (int x = 30; x < 60; x++) {
      uint32_t p = c.px(x, y);
      EXPECT_TRUE(p == BG || p == inside) << x << "," << y;
    }
  // Empty or negative sizes draw nothing.
  canvas d(16, 16);
  REQUIRE_CANVAS(d);
  ui_fill_rect(d.ren, 2, 2, 0, 5, 0xFFFFFFFF);
  ui_fill_rect(d.ren, 2, 2, 5, -3, 0xFFFFFFFF);
  ui_fill_round_rect(d.ren, 2, 2, -4, 5, 2, 0xFFFFFFFF);
  ui_fill_vgradient(d.ren, 2, 2, 5, 0, 0xFFFFFFFF, 0xFF000000);
  EXPECT_TRUE(d.ink().empty());
}

TEST(ui_fill, round_rect_shape) {
  constexpr uint32_t C = 0xFFE0D0C0;
  struct row {
    int w, h, radius;
  } rows[] = {{60, 40, 15}, {30, 100, 20}, {100, 31, 50}, {7, 7, 3}, {50, 20, 1}, {40, 40, 0}, {40, 20, -5}};
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " r" + std::to_string(r.radius));
    canvas c(r.w + 8, r.h + 8);
    REQUIRE_CANVAS(c);
    ui_fill_round_rect(c.ren, 4, 4, r.w, r.h, r.radius, C);
    int eff = std::min(std::max(r.radius, 0), std::min(r.h / 2, r.w / 2));
    int prev_span = 0;
    for (int y = 0; y < r.h + 8; y++) {
      // Each row is one run of the colour, mirrored about the middle.
      int first = -1, last = -1, count = 0;
      for (int x = 0; x < r.w + 8; x++)
        if (c.px(x, y) == C) {
          if (first < 0) first = x;
          last = x;
          count++;
        } else {
          EXPECT_EQ(c.px(x, y), BG) << x << "," << y;
        }
      if (y < 4 || y >= r.h + 4) {
        EXPECT_EQ(count, 0) << "row " << y;
        continue;
      }
      ASSERT_GT(count, 0) << "row " << y;
      EXPECT_EQ(count, last - first + 1) << "row " << y;
      EXPECT_EQ(first - 4, (r.w + 4 - 1) - last) << "row " << y;
      int j = y - 4, mirror = r.h - 1 - j;
      if (j < r.h / 2 + r.h % 2) {
        EXPECT_GE(count, prev_span) << "corners widen towards the middle, row " << y;
        prev_span = count;
        int mfirst = -1;
        for (int x = 0; x < r.w + 8 && mfirst < 0; x++)
          if (c.px(x, mirror + 4) == C) mfirst = x;
        EXPECT_EQ(first, mfirst) << "top and bottom mirror, row " << y;
      }
      if (j >= eff && j < r.h - eff) {
        EXPECT_EQ(count, r.w) << "full row " << y;
      }
    }
    if (eff >= 2) {
      EXPECT_EQ(c.px(4, 4), BG);
    }
    if (eff == 0) {
      EXPECT_EQ(c.px(4, 4), C);
    }
  }

  // Worked example, radius 15: row 0 is inset by 11 (15 - sqrt(15^2 - 14.5^2) = 11.16,
  // rounded), row 10 by 1 (0.69 + 0.5), row 11 not at all (0.41 + 0.5).
  canvas c(60, 40);
  REQUIRE_CANVAS(c);
  ui_fill_round_rect(c.ren, 0, 0, 60, 40, 15, C);
  EXPECT_EQ(c.px(10, 0), BG);
  EXPECT_EQ(c.px(11, 0), C);
  EXPECT_EQ(c.px(48, 0), C);
  EXPECT_EQ(c.px(49, 0), BG);
  EXPECT_EQ(c.px(0, 10), BG);
  EXPECT_EQ(c.px(1, 10), C);
  EXPECT_EQ(c.px(0, 11), C);
  EXPECT_EQ(c.px(0, 39 - 10), BG);
  EXPECT_EQ(c.px(0, 39 - 11), C);
  EXPECT_EQ(c.px(10, 39), BG);
  EXPECT_EQ(c.px(11, 39), C);

  // A radius beyond half the height draws the same as half the height.
  canvas big(40, 110), half(40, 110);
  REQUIRE_CANVAS(big);
  REQUIRE_CANVAS(half);
  ui_fill_round_rect(big.ren, 5, 5, 30, 100, 20, C);
  ui_fill_round_rect(half.ren, 5, 5, 30, 100, 15, C);
  EXPECT_EQ(big.pixels(), half.pixels());
}

TEST(ui_fill, gradient_bands) {
  struct row {
    int h, bands, band_h;  // band_h 0: heights vary
  } rows[] = {{10, 10, 1}, {640, 64, 10}, {64, 64, 1}, {100, 64, 0}, {1, 1, 1}, {3, 3, 1}};
  const uint32_t top = 0xFF102030, bottom = 0xFFF0C0A0;
  for (const row &r : rows) {
    SCOPED_TRACE("height " + std::to_string(r.h));
    canvas c(8, r.h + 4);
    REQUIRE_CANVAS(c);
    ui_fill_vgradient(c.ren, 1, 2, 6, r.h, top, bottom);
    EXPECT_FALSE(c.row_touched(0));
    EXPECT_FALSE(c.row_touched(1));
    EXPECT_FALSE(c.row_touched(r.h + 2));
    EXPECT_FALSE(c.row_touched(r.h + 3));
    // Runs of equal rows are the bands.
    std::vector<std::pair<uint32_t, int>> bands;
    for (int y = 2; y < r.h + 2; y++) {
      EXPECT_EQ(c.px(0, y), BG);
      EXPECT_EQ(c.px(7, y), BG);
      EXPECT_EQ(c.px(1, y), c.px(6, y));
      uint32_t p = c.px(3, y);
      if (bands.empty() || bands.back().first != p)
        bands.push_back({p, 1});
      else
        bands.back().second++;
    }
    ASSERT_EQ(int(bands.size()), r.bands);
    EXPECT_EQ(bands.front().first, top);
    for (int i = 0; i < r.bands; i++) {
      int want_lo = r.band_h ? r.band_h : r.h / r.bands, want_hi = r.band_h ? r.band_h : r.h / r.bands + 1;
      EXPECT_TRUE(bands[i].second == want_lo || bands[i].second == want_hi) << "band " << i;
      // Each channel moves i/n of the way, truncated toward the top colour.
      for (int s = 0; s < 24; s += 8) {
        double exact = chan(top, s) + double(i) * (chan(bottom, s) - chan(top, s)) / r.bands;
        EXPECT_EQ(chan(bands[i].first, s), int(exact)) << "band " << i << " shift " << s;
      }
    }
  }
  // Falling channels truncate toward zero, i.e. upwards: 0xFF to 0x00 over 3 bands is FF, AA, 55.
  canvas c(4, 3);
  REQUIRE_CANVAS(c);
  ui_fill_vgradient(c.ren, 0, 0, 4, 3, 0xFF0000FF, 0xFF000000);
  EXPECT_EQ(c.px(0, 0), 0xFF0000FFu);
  EXPECT_EQ(c.px(0, 1), 0xFF0000AAu);
  EXPECT_EQ(c.px(0, 2), 0xFF000055u);
  // A band whose alpha falls below 255 blends; the opaque first band overwrites.
  canvas t(4, 4);
  REQUIRE_CANVAS(t);
  ui_fill_vgradient(t.ren, 0, 0, 4, 4, 0xFF0000FF, 0x000000FF);
  EXPECT_EQ(t.px(0, 0), 0xFF0000FFu);
  EXPECT_TRUE(blended_near(t.px(0, 2), 0x800000FF, BG)) << std::hex << t.px(0, 2);
}

TEST(ui_text, measures_from_the_table) {
  EXPECT_EQ(ui_text_width(nullptr, 44), 0);
  EXPECT_EQ(ui_text_width("", 44), 0);
  for (int size : {10, 17, 22, 44, 61}) {
    double k = size / 44.0;
    double hello = 0;
    for (char ch : std::string("Hello")) hello += font_glyphs[ch - 32].advance;
    EXPECT_EQ(ui_text_width("Hello", size), int(hello * k + 0.5));
    // A lead byte cut off by the end measures as '?'.
    EXPECT_EQ(ui_text_width("A\xC3", size), ui_text_width("A?", size));
    EXPECT_EQ(ui_text_width("\xE4\xB8\xAD", size), ui_text_width("?", size));  // U+4E2D
    EXPECT_EQ(ui_text_width("\xC3\xA9", size), int(font_glyphs[168].advance * k + 0.5));
    EXPECT_EQ(ui_line_height(size), int(size / 44.0 * 58 + 0.5));
  }
  EXPECT_EQ(ui_line_height(44), 58);
  EXPECT_EQ(ui_line_height(22), 29);
}

TEST(ui_text, nothing_without_a_font) {
  canvas c(200, 60);
  REQUIRE_CANVAS(c);
  ui_font_destroy();
  EXPECT_EQ(ui_draw_text(c.ren, "Hello", 10, 10, 22, 0xFFFFFFFF, UI_ALIGN_LEFT), 0);
  EXPECT_EQ(draw_wrapped_text(c.ren, "a b c", 10, 10, 100, 22, 30, 0xFFFFFFFF, UI_ALIGN_LEFT), 40);
  EXPECT_TRUE(c.ink().empty());
}

TEST(ui_text, placement_alignment_and_colour) {
  const int size = 44;
  const char *text = "Hello, World";
  int w = ui_text_width(text, size);
  canvas left(600, 120, true);
  REQUIRE_CANVAS(left);
  ASSERT_TRUE(left.font);
  EXPECT_EQ(ui_draw_text(left.ren, text, 100, 20, size, 0xFF0000FF, UI_ALIGN_LEFT), w);
  canvas::box b = left.ink();
  ASSERT_FALSE(b.empty());
  // Ink stays within the line: from a few pixels before x to the width, y to y + line height.
  EXPECT_GE(b.x0, 100 - 5);
  EXPECT_LE(b.x0, 100 + 6);
  EXPECT_LE(b.x1, 100 + w + 2);
  EXPECT_GE(b.x1, 100 + w - 8);
  EXPECT_GE(b.y0, 20);
  EXPECT_LE(b.y1, 20 + ui_line_height(size) - 1);
  // Colour modulation: red text on the background only ever adds red.
  for (int y = b.y0; y <= b.y1; y++)
    for (int x = b.x0; x <= b.x1; x++) {
      uint32_t p = left.px(x, y);
      EXPECT_GE(chan(p, 0), chan(BG, 0));
      EXPECT_LE(chan(p, 8), chan(BG, 8));
      EXPECT_LE(chan(p, 16), chan(BG, 16));
    }

  // Centred and right-aligned text is the left-aligned text moved left by
  // half (rounded toward x) and all of its width.
  for (int sz : {21, 22, 23, 30, 31}) {
    int width = ui_text_width(text, sz);
    int half = (width % 2) ? (width - 1) / 2 : width / 2;
    auto at = [&](int x, int align) {
      return render(600, 120,
                    [&](SDL_Renderer *r) { EXPECT_EQ(ui_draw_text(r, text, x, 10, sz, 0xFFFFFFFF, align), width); });
    };
    EXPECT_EQ(at(300 - half, UI_ALIGN_LEFT), at(300, UI_ALIGN_CENTRE)) << "size " << sz;
    EXPECT_EQ(at(500 - width, UI_ALIGN_LEFT), at(500, UI_ALIGN_RIGHT)) << "size " << sz;
    EXPECT_NE(at(300, UI_ALIGN_LEFT), at(300, UI_ALIGN_CENTRE)) << "size " << sz;
  }
}

TEST(ui_text, characters_outside_the_font_draw_as_question_mark) {
  auto pic = [](const char *text) {
    return render(120, 80, [&](SDL_Renderer *r) { ui_draw_text(r, text, 10, 10, 44, 0xFFFFFFFF, UI_ALIGN_LEFT); });
  };
  std::vector<uint32_t> q = pic("?");
  EXPECT_NE(q, pic(""));
  EXPECT_EQ(q, pic("\xE4\xB8\xAD"));  // U+4E2D
  EXPECT_EQ(q, pic("\xF0\x9F\x98"));  // a sequence cut short
  // U+00E9 is its own glyph: an 'e' with something above it.
  auto ink_rows = [](const std::vector<uint32_t> &p) {
    int top = -1, bottom = -1;
    for (size_t i = 0; i < p.size(); i++)
      if (p[i] != BG) {
        if (top < 0) top = int(i / 120);
        bottom = int(i / 120);
      }
    return std::make_pair(top, bottom);
  };
  auto e = ink_rows(pic("e")), ea = ink_rows(pic("\xC3\xA9"));
  EXPECT_LT(ea.first, e.first);
  EXPECT_EQ(ea.second, e.second);
}

TEST(ui_text, clip_rectangle_holds_for_every_primitive) {
  canvas c(300, 120, true);
  REQUIRE_CANVAS(c);
  ASSERT_TRUE(c.font);
  SDL_Rect clip{50, 30, 120, 40};
  SDL_RenderSetClipRect(c.ren, &clip);
  ui_fill_rect(c.ren, 0, 0, 300, 50, 0x80FFFFFF);
  ui_fill_round_rect(c.ren, 100, 50, 150, 60, 20, 0xFF00FF00);
  ui_fill_vgradient(c.ren, 0, 60, 300, 60, 0xFF0000FF, 0xFFFF0000);
  ui_draw_text(c.ren, "Clipped text runs off", -20, 20, 44, 0xFFFFFFFF, UI_ALIGN_LEFT);
  canvas::box b = c.ink();
  ASSERT_FALSE(b.empty());
  EXPECT_GE(b.x0, clip.x);
  EXPECT_GE(b.y0, clip.y);
  EXPECT_LT(b.x1, clip.x + clip.w);
  EXPECT_LT(b.y1, clip.y + clip.h);
  SDL_RenderSetClipRect(c.ren, nullptr);
  // Drawing off the surface's edges is cut by the renderer without harm.
  ui_draw_text(c.ren, "Edge", 280, 100, 61, 0xFFFFFFFF, UI_ALIGN_LEFT);
  ui_fill_round_rect(c.ren, -30, -30, 60, 60, 25, 0xFFFFFFFF);
  EXPECT_EQ(c.px(0, 0), 0xFFFFFFFFu);
}

TEST(ui_text, tinted_copies_draw_like_colour_modulation) {
  // More colours than the copies kept, then the first again: every picture must
  // match the white atlas modulated by the same colour.
  std::vector<uint32_t> colours = {0xFFFF9C40, 0xFF2EB0FF, 0xFF5848EC, 0xFF84CE40, 0xFFFF70A8, 0xFFECE6E6,
                                   0xFFAC9C96, 0xFFFAF6F4, 0xFF706460, 0xFFDCD2CE, 0xFFB6A6A0, 0x80BEB0AA};
  for (uint32_t i = 0; i < 10; i++) colours.push_back(0xFF000000 | (i * 0x1A2B3C));
  colours.insert(colours.end(), {0xFFFF9C40, 0xFF2EB0FF, 0xFFFFFFFF, 0x40FFFFFF});
  canvas c(700, 60, true);
  REQUIRE_CANVAS(c);
  ASSERT_TRUE(c.font);
  auto draw_all = [&](bool tint) {
    ui_font_tinting(tint);
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t colour : colours) {
      SDL_FillRect(c.surf, nullptr, BG);
      ui_draw_text(c.ren, "Tinted text: 0123 \xC3\xA9", 10, 5, 30, colour, UI_ALIGN_LEFT);
      ui_draw_text(c.ren, "Tinted text: 0123 \xC3\xA9", 10, 5, 44, colour, UI_ALIGN_LEFT);
      out.push_back(c.pixels());
    }
    return out;
  };
  std::vector<std::vector<uint32_t>> tinted = draw_all(true), modulated = draw_all(false);
  for (size_t k = 0; k < tinted.size(); k++) {
    SCOPED_TRACE(colours[k]);
    const std::vector<uint32_t> &a = tinted[k], &b = modulated[k];
    int worst = 0, inked = 0;
    for (size_t i = 0; i < a.size(); i++) {
      inked += a[i] != BG;
      for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(chan(a[i], s) - chan(b[i], s)));
    }
    EXPECT_GT(inked, 500);
    EXPECT_LE(worst, 3);
  }
}

namespace {

// The reference for small text, worked out here without the drawing layer:
// the glyph's 44-pixel coverage averaged over the area that each output pixel
// covers at the scale s / 44, the glyph's rectangle placed where the text
// layer places it. Returns the region's values, 0..255, row after row.
std::vector<double> box_reference(const std::vector<unsigned char> &atlas, const font_glyph &g, double k, int left,
                                  int top, int w, int h) {
  // Overlap of output pixel p (from the rectangle's corner) with texel t, in texels.
  auto overlap = [k](int p, int t) {
    const double a = std::max(p / k, double(t)), b = std::min((p + 1) / k, double(t + 1));
    return std::max(0.0, b - a);
  };
  std::vector<double> out(size_t(w) * size_t(h), 0.0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int py = y - top, px = x - left;
      if (py < 0 || px < 0) continue;
      double sum = 0;
      for (int ty = int(py / k); ty < g.h && ty < (py + 1) / k; ty++) {
        const double wy = overlap(py, ty);
        for (int tx = int(px / k); tx < g.w && tx < (px + 1) / k; tx++)
          sum += wy * overlap(px, tx) * atlas[size_t(g.y + ty) * FONT_ATLAS_WIDTH + size_t(g.x + tx)];
      }
      out[size_t(y) * size_t(w) + size_t(x)] = sum * k * k;
    }
  return out;
}

}  // namespace

// Small text against that reference, glyph by glyph for every printable ASCII
// character. Two measures, both free of the half-pixel phase in which the
// renderer samples: the glyph's ink (its summed coverage) as a share of the
// reference's, which a filter that skips texels drives towards 0 for a lost
// stroke ('"' vanishes, "4" turns into "/") and up for a stroke doubled; and the
// difference from the reference after both are averaged over 3 x 3 pixels, as
// a share of the reference's ink. The bounds were measured; size 44 draws the
// atlas itself and checks the reference.
TEST(ui_text, small_text_follows_a_box_filtered_downscale) {
  std::vector<unsigned char> atlas(FONT_ATLAS_SIZE);
  ASSERT_TRUE(font_atlas_inflate(font_atlas_zlib, font_atlas_zlib_size, atlas.data()));
  struct bound {
    int size;
    double least_ink, most_ink;  // per glyph, share of the reference's ink
    double mean_error;           // over the glyphs, of the smoothed difference
  };
  const bound bounds[] = {{6, 0.70, 1.90, 0.47}, {9, 0.90, 1.35, 0.32}, {12, 0.90, 1.35, 0.20}, {44, 0.99, 1.01, 0.01}};
  constexpr int W = 96, H = 72;
  canvas c(W, H, true, 0xFF000000);
  REQUIRE_CANVAS(c);
  ASSERT_TRUE(c.font);
  const int pen = 20, top = 6;
  for (const bound &b : bounds) {
    const double k = double(b.size) / FONT_PIXEL_SIZE;
    double error_sum = 0;
    int glyphs = 0;
    for (char ch = 33; ch < 127; ch++) {
      const font_glyph &g = font_glyphs[font_glyph_index(uint32_t(ch))];
      SDL_SetRenderDrawColor(c.ren, 0, 0, 0, 255);
      SDL_RenderClear(c.ren);
      const char text[2] = {ch, 0};
      ui_draw_text(c.ren, text, pen, top, b.size, 0xFFFFFFFF, UI_ALIGN_LEFT);
      SDL_RenderFlush(c.ren);
      const std::vector<double> want = box_reference(atlas, g, k, int(g.x_offset * k + pen + 0.5), top, W, H);
      auto got = [&](int x, int y) { return double(chan(c.raw(x, y), 0)); };
      auto ref = [&](int x, int y) { return want[size_t(y) * W + size_t(x)]; };
      double ink = 0, drawn = 0, diff = 0;
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          ink += ref(x, y);
          drawn += got(x, y);
          if (x == 0 || y == 0 || x == W - 1 || y == H - 1) continue;
          double smooth = 0;
          for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) smooth += got(x + dx, y + dy) - ref(x + dx, y + dy);
          diff += std::abs(smooth) / 9;
        }
      ASSERT_GT(ink, 0) << ch;
      EXPECT_GE(drawn / ink, b.least_ink) << "size " << b.size << ", '" << ch << "'";
      EXPECT_LE(drawn / ink, b.most_ink) << "size " << b.size << ", '" << ch << "'";
      error_sum += diff / ink;
      glyphs++;
    }
    EXPECT_LE(error_sum / glyphs, b.mean_error) << "size " << b.size;
  }
}

namespace {

std::vector<ui_piece> pieces;
std::vector<std::string> piece_texts;
void keep_piece(const ui_piece &p) {
  pieces.push_back(p);
  piece_texts.push_back(p.content ? p.content : "");
}

}  // namespace

// The box of the pixels that white text has visibly lightened: by more than
// an eighth of the way from the background to white. The linear filter also
// leaves a trace along the edges that no eye sees.
canvas::box visible_ink(canvas &k) {
  SDL_RenderFlush(k.ren);
  canvas::box b;
  for (int y = 0; y < k.surf->h; y++)
    for (int x = 0; x < k.surf->w; x++) {
      const uint32_t p = k.raw(x, y);
      bool lit = false;
      for (int s = 0; s < 24; s += 8) lit |= chan(p, s) - chan(BG, s) > (255 - chan(BG, s)) / 8;
      if (!lit) continue;
      b.x0 = std::min(b.x0, x);
      b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x);
      b.y1 = std::max(b.y1, y);
    }
  return b;
}

TEST(ui_pieces, a_text_piece_covers_its_drawn_glyphs) {
  canvas k(420, 120, true);
  REQUIRE_CANVAS(k);
  ASSERT_TRUE(k.font);
  test_hooks.ui_piece_observer = keep_piece;
  for (const char *text : {"Main Menu", "gypsy jig", "x", "\xC3\x89t\xC3\xA9", "(a|b)", "Slot 1"})
    for (int size = 8; size <= 62; size++) {
      SCOPED_TRACE(std::string(text) + " at " + std::to_string(size));
      SDL_FillRect(k.surf, nullptr, BG);
      pieces.clear();
      piece_texts.clear();
      const int width = ui_draw_text(k.ren, text, 210, 20, size, 0xFFFFFFFF, UI_ALIGN_CENTRE);
      ASSERT_EQ(pieces.size(), 1u);
      const ui_piece &p = pieces[0];
      EXPECT_TRUE(p.text);
      EXPECT_EQ(piece_texts[0], text);
      EXPECT_EQ(p.x, 210 - width / 2);
      EXPECT_EQ(p.w, width);
      // Its rows hold every pixel the glyphs visibly touched, and at most
      // two more on either side.
      const canvas::box ink = visible_ink(k);
      ASSERT_FALSE(ink.empty());
      EXPECT_LE(p.y, ink.y0);
      EXPECT_GE(p.y, ink.y0 - 2);
      EXPECT_GE(p.y + p.h, ink.y1 + 1);
      EXPECT_LE(p.y + p.h, ink.y1 + 3);
    }
  test_hooks.ui_piece_observer = nullptr;
}

TEST(ui_pieces, scopes_say_what_is_drawn_on_what) {
  canvas k(200, 100, true);
  REQUIRE_CANVAS(k);
  pieces.clear();
  piece_texts.clear();
  test_hooks.ui_piece_observer = keep_piece;
  {
    ui_ground_scope ground;
    ui_fill_vgradient(k.ren, 0, 0, 200, 100, 0xFF101010, 0xFF000000);  // one piece, not 64
  }
  {
    ui_panel_scope card;
    ui_draw_text(k.ren, "before", 0, 0, 10, 0xFFFFFFFF, UI_ALIGN_LEFT);  // no panel yet
    ui_fill_round_rect(k.ren, 10, 10, 150, 80, 8, 0xFF202020);
    ui_draw_text(k.ren, "on card", 20, 20, 10, 0xFFFFFFFF, UI_ALIGN_LEFT);
    {
      ui_panel_scope badge;
      ui_fill_rect(k.ren, 20, 40, 60, 20, 0xFF404040);
      ui_draw_text(k.ren, "on badge", 22, 42, 10, 0xFFFFFFFF, UI_ALIGN_LEFT);
    }
    ui_fill_rect(k.ren, 20, 70, 0, 5, 0xFFFFFFFF);  // empty: nothing drawn, nothing told
    ui_draw_text(k.ren, "card again", 20, 70, 10, 0xFFFFFFFF, UI_ALIGN_LEFT);
  }
  ui_draw_text(k.ren, "loose", 0, 90, 8, 0xFFFFFFFF, UI_ALIGN_LEFT);
  ui_draw_text(k.ren, "   ", 0, 90, 8, 0xFFFFFFFF, UI_ALIGN_LEFT);  // no ink: no piece
  ui_next_layer();
  ui_note_picture(5, 5, 30, 20);
  test_hooks.ui_piece_observer = nullptr;

  struct expect {
    const char *text;  // null for a shape
    int on;            // index of the panel in this table, -1 for none
    bool ground;
    int layer;  // from the first piece's
  };
  const expect want[] = {{nullptr, -1, true, 0},      {"before", -1, false, 0}, {nullptr, -1, false, 0},
                         {"on card", 2, false, 0},    {nullptr, 2, false, 0},   {"on badge", 4, false, 0},
                         {"card again", 2, false, 0}, {"loose", -1, false, 0},  {nullptr, -1, false, 1}};
  ASSERT_EQ(pieces.size(), std::size(want));
  for (size_t i = 0; i < pieces.size(); i++) {
    SCOPED_TRACE(i);
    const ui_piece &p = pieces[i];
    EXPECT_EQ(p.text, want[i].text != nullptr);
    EXPECT_EQ(piece_texts[i], want[i].text ? want[i].text : "");
    EXPECT_EQ(p.on, want[i].on < 0 ? -1 : pieces[size_t(want[i].on)].id);
    EXPECT_EQ(p.ground, want[i].ground);
    EXPECT_EQ(p.layer - pieces[0].layer, want[i].layer);
    EXPECT_GT(p.id, i > 0 ? pieces[i - 1].id : -1);
  }
  EXPECT_EQ(pieces[0].h, 100);
  EXPECT_EQ(pieces[2].w, 150);
  EXPECT_EQ(pieces.back().x, 5);
  EXPECT_EQ(pieces.back().h, 20);
}
