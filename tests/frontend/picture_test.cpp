#include "frontend/shell/picture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Levels, IdentityAndSaturation) {
  uint8_t levels[256];
  build_levels(levels, 100, 100);
  for (int i = 0; i < 256; i++) EXPECT_EQ(levels[i], i) << i;
  build_levels(levels, 150, 100);
  // From 170 up the product reaches 1.
  EXPECT_LT(levels[168], 255);
  for (int i = 170; i < 256; i++) EXPECT_EQ(levels[i], 255) << i;
  EXPECT_EQ(levels[100], 150);
  // Gamma 200 is the square root; 50 squares.
  build_levels(levels, 100, 200);
  EXPECT_EQ(levels[64], 128);  // sqrt(64/255) x 255 = 127.75
  build_levels(levels, 100, 50);
  EXPECT_EQ(levels[128], 64);  // (128/255)^2 x 255 = 64.25
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[255], 255);
}

TEST(Levels, CorrectionSetsAlphaAndLooksUpEachChannel) {
  uint8_t levels[256];
  for (int i = 0; i < 256; i++) levels[i] = uint8_t(255 - i);
  uint32_t in[2] = {0x00102030, 0xAB000000}, out[2];
  correct_pixels(in, out, 2, levels);
  EXPECT_EQ(out[0], 0xFFEFDFCFu);
  EXPECT_EQ(out[1], 0xFFFFFFFFu);  // the unused top byte is ignored
}

TEST(PixelFormat, Xrgb1555KeepsFullAndZero) {
  const uint16_t in[] = {0x7FFF, 0x0000, 0x7C00, 0x03E0, 0x001F, 0x8421, 0x4210};
  uint32_t out[7];
  expand_xrgb1555(in, out, 7);
  EXPECT_EQ(out[0], 0xFFFFFFu);
  EXPECT_EQ(out[1], 0x000000u);
  EXPECT_EQ(out[2], 0xFF0000u);
  EXPECT_EQ(out[3], 0x00FF00u);
  EXPECT_EQ(out[4], 0x0000FFu);
  EXPECT_EQ(out[5], 0x080808u);  // the x bit is ignored; 1 -> 8
  EXPECT_EQ(out[6], 0x848484u);  // 16 -> 128 | 4
}

struct rect_case {
  const char *name;
  picture_layout layout;
  int area_w, area_h;
  picture_rect expected;
};

TEST(PicturePlacement, EveryRotationAndMode) {
  const double a43 = 4.0 / 3.0;
  const rect_case cases[] = {
      {"fit 1080p", {320, 240, a43, 0, 0, 0}, 1920, 1080, {240, 0, 1440, 1080}},
      {"integer 1080p", {320, 240, a43, 0, 1, 0}, 1920, 1080, {320, 60, 1280, 960}},
      {"fit rot3 portrait", {320, 240, a43, 0, 0, 3}, 1080, 1920, {-180, 420, 1440, 1080}},
      {"fit rot1 portrait", {320, 240, a43, 0, 0, 1}, 1080, 1920, {-180, 420, 1440, 1080}},
      {"fit rot2 1080p", {320, 240, a43, 0, 0, 2}, 1920, 1080, {240, 0, 1440, 1080}},
      // Turned into a landscape area, the picture is limited by the height.
      {"fit rot3 landscape", {320, 240, a43, 0, 0, 3}, 1280, 800, {240, 100, 800, 600}},
      {"integer rot1 landscape", {320, 240, a43, 0, 1, 1}, 1280, 960, {160, 120, 960, 720}},
      // Too narrow for the full height: limited by the width.
      {"fit narrow", {320, 240, a43, 0, 0, 0}, 400, 1000, {0, 350, 400, 300}},
      {"square pixels integer", {320, 224, 2.0, 1, 1, 0}, 1000, 700, {20, 14, 960, 672}},
      {"square pixels fit", {300, 100, 1.0, 1, 0, 0}, 900, 900, {0, 300, 900, 300}},
      // The integer mode never goes below 1: a small window crops the picture.
      {"integer too small", {320, 240, a43, 0, 1, 0}, 200, 100, {-60, -70, 320, 240}},
      // Integer with aspect: 4 x 240 = 960 tall gives 1280 wide, too wide for 1200.
      {"integer width bound", {320, 240, a43, 0, 1, 0}, 1200, 1000, {120, 140, 960, 720}},
  };
  for (const rect_case &c : cases) {
    picture_rect r = place_picture(c.layout, c.area_w, c.area_h);
    EXPECT_EQ(r.x, c.expected.x) << c.name;
    EXPECT_EQ(r.y, c.expected.y) << c.name;
    EXPECT_EQ(r.w, c.expected.w) << c.name;
    EXPECT_EQ(r.h, c.expected.h) << c.name;
  }
}

TEST(PicturePlacement, ExtremeAspectStaysInRange) {
  // A game profile may name any aspect; the sizes stay finite and inside the area.
  for (double aspect : {1e300, 1e-300, 0.0, -2.0}) {
    for (int32_t mode : {0, 1}) {
      picture_rect r = place_picture({320, 240, aspect, 0, mode, 0}, 1920, 1080);
      EXPECT_LE(r.w, 1 << 24) << aspect;
      EXPECT_LE(r.h, 1 << 24) << aspect;
      EXPECT_GE(r.w, -(1 << 24)) << aspect;
    }
    window_fit f = fit_window(320, 240, aspect, 0, 3, {true, 1920, 1080});
    EXPECT_LE(f.width, 65536) << aspect;
    EXPECT_GE(f.scale, 1) << aspect;
  }
}

TEST(Overlays, ScanlineStripAlternates) {
  std::vector<uint32_t> strip(480);
  build_scanline_strip(strip.data(), 240);
  for (int r = 0; r < 480; r++) EXPECT_EQ(strip[r], (r & 1) ? 0xFF000000u : 0u) << r;
}

uint32_t px(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

TEST(Overlays, MaskPixels) {
  // Dim level: 255 at strength 0, 205 at 30, 85 at 100.
  EXPECT_EQ(mask_pixel(1, 0, 0, 1), px(255, 255, 255));
  EXPECT_EQ(mask_pixel(1, 30, 0, 0), px(255, 205, 205));
  EXPECT_EQ(mask_pixel(1, 30, 7, 4), px(205, 255, 205));
  EXPECT_EQ(mask_pixel(1, 100, 3, 5), px(85, 85, 255));
  // Shadow mask: the triad shifts by two columns on rows 2 and 3 of every
  // four, and odd rows are 9/10 as bright.
  EXPECT_EQ(mask_pixel(2, 30, 0, 0), px(255, 205, 205));
  EXPECT_EQ(mask_pixel(2, 30, 2, 0), px(205, 205, 255));
  EXPECT_EQ(mask_pixel(2, 30, 1, 1), px(184, 229, 184));
  EXPECT_EQ(mask_pixel(2, 30, 3, 1), px(229, 184, 184));
  // Slot mask: on rows 1 mod 4 the odd triads go dark, on rows 3 mod 4 the even ones.
  EXPECT_EQ(mask_pixel(3, 30, 0, 3), px(255, 205, 205));
  EXPECT_EQ(mask_pixel(3, 30, 1, 3), px(205, 205, 205));
  EXPECT_EQ(mask_pixel(3, 30, 1, 2), px(205, 205, 255));
  EXPECT_EQ(mask_pixel(3, 30, 3, 2), px(205, 205, 205));
  EXPECT_EQ(mask_pixel(3, 30, 3, 5), px(205, 205, 255));
  EXPECT_EQ(mask_pixel(3, 30, 2, 4), px(205, 255, 205));
  std::vector<uint32_t> pixels(6 * 4);
  build_mask_pixels(pixels.data(), 6, 4, 3, 30);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 6; j++) EXPECT_EQ(pixels[i * 6 + j], mask_pixel(3, 30, i, j));
}

TEST(WindowFit, DesktopAndScale) {
  const double a43 = 4.0 / 3.0;
  // Scale 3 with an odd rotation on 1280 x 800 is 720 x 960: too tall, so 2.
  window_fit f = fit_window(320, 240, a43, 3, 3, {true, 1280, 800});
  EXPECT_EQ(f.scale, 2);
  EXPECT_EQ(f.width, 480);
  EXPECT_EQ(f.height, 640);
  f = fit_window(320, 240, a43, 0, 3, {true, 1920, 1080});
  EXPECT_EQ(f.scale, 3);
  EXPECT_EQ(f.width, 960);
  EXPECT_EQ(f.height, 720);
  // Never below 1, even on a desktop smaller than the picture.
  f = fit_window(320, 240, a43, 0, 5, {true, 300, 200});
  EXPECT_EQ(f.scale, 1);
  EXPECT_EQ(f.width, 320);
  EXPECT_EQ(f.height, 240);
  // Without a desktop the scale stands (it is not limited to 8).
  f = fit_window(320, 240, a43, 0, 12, {false, 0, 0});
  EXPECT_EQ(f.scale, 12);
  EXPECT_EQ(f.height, 2880);
  EXPECT_EQ(f.width, 3840);
  // A huge scale neither overflows nor takes long to fit.
  f = fit_window(320, 240, a43, 1, 2147483647, {true, 3840, 2160});
  EXPECT_EQ(f.scale, 6);  // 1920 x 1440 turned: 1440 x 1920 fits 3800 x 2080
  EXPECT_EQ(f.width, 1440);
  EXPECT_EQ(f.height, 1920);
  f = fit_window(320, 240, a43, 0, 2147483647, {false, 0, 0});
  EXPECT_GT(f.scale, 0);
  EXPECT_LE(f.height, 16384);
  EXPECT_GT(f.width, 0);
  window_fit w = window_size_for_scale(320, 240, a43, 1, 2);
  EXPECT_EQ(w.width, 480);
  EXPECT_EQ(w.height, 640);
}

TEST(WindowFit, UsableAreaLowersTheScaleWithoutMargins) {
  const double a43 = 4.0 / 3.0;
  const struct {
    int32_t rotation, scale, area_w, area_h;
    int32_t want_scale, want_w, want_h;
  } cases[] = {
      // 3x turned is 720 x 960: on 1280 x 800 less a 25-pixel title bar only 2x fits.
      {3, 3, 1280, 775, 2, 480, 640},
      // The area is the limit itself: 720 x 960 fits 720 x 960 exactly.
      {1, 3, 720, 960, 3, 720, 960},
      {1, 3, 720, 959, 2, 480, 640},
      // Upright 4x (1280 x 960) in a 1920 x 1040 work area keeps its scale.
      {0, 4, 1920, 1040, 4, 1280, 960},
      {0, 8, 1920, 1040, 4, 1280, 960},
      // Nothing fits: never below 1.
      {0, 3, 200, 100, 1, 320, 240},
  };
  for (const auto &c : cases) {
    const window_fit f = fit_window_to_area(320, 240, a43, c.rotation, c.scale, c.area_w, c.area_h);
    EXPECT_EQ(f.scale, c.want_scale) << c.area_w << "x" << c.area_h << " scale " << c.scale;
    EXPECT_EQ(f.width, c.want_w) << c.area_w << "x" << c.area_h;
    EXPECT_EQ(f.height, c.want_h) << c.area_w << "x" << c.area_h;
  }
}

TEST(WindowFit, AnExactSizeKeepsItsShapeInsideTheRoom) {
  // clang-format off
  const struct {
    window_size asked;
    int32_t room_w, room_h;
    window_size want;
  } cases[] = {
      {{480, 640}, 760, 520, {390, 520}},     // 800 x 600 less the frame's room: the height decides
      {{480, 960}, 1240, 720, {360, 720}},     // 1280 x 800 less the same room
      {{1280, 800}, 760, 520, {760, 475}},    // the width decides
      {{480, 640}, 480, 640, {480, 640}},     // fits exactly: unchanged
      {{1920, 1080}, 3800, 2080, {1920, 1080}},
      {{2000, 400}, 760, 520, {760, 240}},    // 760 x 152 would be below the least height
      {{400, 3000}, 760, 520, {320, 520}},    // 69 x 520 would be below the least width
      {{640, 480}, 200, 100, {320, 240}},     // no room at all: the least window
  };
  // clang-format on
  for (const auto &c : cases) {
    const window_size got = fit_window_size(c.asked, c.room_w, c.room_h);
    EXPECT_EQ(got.width, c.want.width) << c.asked.width << "x" << c.asked.height << " in " << c.room_w << "x"
                                       << c.room_h;
    EXPECT_EQ(got.height, c.want.height) << c.asked.width << "x" << c.asked.height << " in " << c.room_w << "x"
                                         << c.room_h;
  }
}

TEST(WindowFit, WindowIsMovedInsideTheArea) {
  const window_frame frame{25, 2, 4, 3};     // top, left, bottom, right
  const screen_area area{0, 30, 1280, 770};  // a 30-pixel panel above
  // clang-format off
  const struct {
    window_place at;
    int32_t w, h;
    window_place want;
  } cases[] = {
      {{400, 80}, 480, 640, {400, 80}},      // inside: unchanged
      {{400, 300}, 480, 640, {400, 156}},    // past the bottom: 156 + 640 + 4 = 800
      {{400, 30}, 480, 640, {400, 55}},      // under the panel: the title bar comes down
      {{1000, 80}, 480, 640, {797, 80}},     // past the right: 797 + 480 + 3 = 1280
      {{-50, 80}, 480, 640, {2, 80}},        // left of the screen
      {{100, 100}, 2000, 2000, {2, 55}},     // larger than the area: the frame's top left stays in
  };
  // clang-format on
  for (const auto &c : cases) {
    const window_place p = keep_window_inside(c.at, c.w, c.h, frame, area);
    EXPECT_EQ(p.x, c.want.x) << c.at.x << "," << c.at.y;
    EXPECT_EQ(p.y, c.want.y) << c.at.x << "," << c.at.y;
  }
}

}  // namespace
