#include "frontend/shell/picture.h"

#include <algorithm>
#include <cmath>

void build_levels(uint8_t levels[256], int32_t brightness, int32_t gamma) {
  // A zero gamma would divide by zero; the settings clamp it to 50..200, so
  // this only guards a caller that skipped the clamps.
  const double exponent = 100.0 / double(gamma > 0 ? gamma : 100);
  for (int i = 0; i < 256; i++) {
    double x = double(brightness) / 100.0 * std::pow(double(i) / 255.0, exponent);
    levels[i] = uint8_t(std::trunc(std::min(x, 1.0) * 255.0 + 0.5));
  }
}

void correct_pixels(const uint32_t *in, uint32_t *out, size_t count, const uint8_t levels[256]) {
  for (size_t i = 0; i < count; i++) {
    uint32_t p = in[i];
    out[i] = 0xFF000000u | uint32_t(levels[(p >> 16) & 0xFF]) << 16 | uint32_t(levels[(p >> 8) & 0xFF]) << 8 |
             uint32_t(levels[p & 0xFF]);
  }
}

void expand_xrgb1555(const uint16_t *in, uint32_t *out, size_t count) {
  for (size_t i = 0; i < count; i++) {
    uint32_t p = in[i];
    uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    out[i] = r << 16 | g << 8 | b;
  }
}

namespace {

// A size in pixels from real arithmetic. An aspect read from a game profile
// can be as large or as small as a double goes, and converting such a value
// to an integer is undefined; sizes are held to a range no display reaches.
int32_t to_pixels(double v) {
  constexpr double limit = double(1 << 24);
  if (!(v > -limit)) return v != v ? 0 : -(1 << 24);
  if (v > limit) return 1 << 24;
  return int32_t(std::trunc(v));
}

}  // namespace

picture_rect place_picture(const picture_layout &layout, int32_t area_w, int32_t area_h) {
  const int32_t nw = layout.native_width, nh = layout.native_height;
  const double x = layout.aspect_mode ? double(nw) / double(nh) : layout.aspect;
  const bool odd = (layout.rotation & 1) != 0;
  const int32_t aw = odd ? area_h : area_w;
  const int32_t ah = odd ? area_w : area_h;
  int32_t pw, ph;
  if (layout.scale_mode == 1) {
    int32_t n = std::max(1, ah / nh);
    ph = n * nh;
    auto width_for = [&] { return layout.aspect_mode ? n * nw : to_pixels(double(ph) * x + 0.5); };
    pw = width_for();
    while (n > 1 && (pw > aw || ph > ah)) {
      n--;
      ph -= nh;
      pw = width_for();
    }
  } else {
    pw = to_pixels(double(ah) * x + 0.5);
    ph = ah;
    if (pw > aw) {
      ph = to_pixels(double(aw) / x + 0.5);
      pw = aw;
    }
  }
  return picture_rect{(area_w - pw) / 2, (area_h - ph) / 2, pw, ph};
}

void build_scanline_strip(uint32_t *out, int32_t native_height) {
  for (int32_t r = 0; r < 2 * native_height; r++) out[r] = (r & 1) ? 0xFF000000u : 0x00000000u;
}

uint32_t mask_pixel(int32_t type, int32_t strength, int32_t i, int32_t j) {
  const int32_t dim = 255 - (2 * (strength * 255 / 100)) / 3;
  int32_t c[3] = {dim, dim, dim};
  switch (type) {
    case 1: c[j % 3] = 255; break;
    case 2:
      c[(j + (i & 2)) % 3] = 255;
      if (i & 1)
        for (int32_t &v : c) v = v * 9 / 10;
      break;
    case 3: {
      c[j % 3] = 255;
      const bool odd_triad = ((j / 3) & 1) != 0;
      // The slots: every other triad is dark on alternate line pairs,
      // staggered so the bright cells interlock like bricks.
      if ((i % 4 == 1 && odd_triad) || (i % 4 == 3 && !odd_triad)) c[0] = c[1] = c[2] = dim;
      break;
    }
    default: return 0xFFFFFFFFu;
  }
  return 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
}

void build_mask_pixels(uint32_t *out, int32_t width, int32_t height, int32_t type, int32_t strength) {
  for (int32_t i = 0; i < height; i++)
    for (int32_t j = 0; j < width; j++) out[size_t(i) * size_t(width) + size_t(j)] = mask_pixel(type, strength, i, j);
}

namespace {

// No window, texture or display goes beyond this many pixels on a side; a
// scale that would exceed it is lowered before any size is computed, so a
// huge --scale can neither overflow the arithmetic nor spin the fit loop.
constexpr int64_t WINDOW_SIDE_LIMIT = 16384;

struct size64 {
  int64_t w, h;
};

size64 size_for_scale(int32_t nw, int32_t nh, double aspect, int32_t rotation, int64_t scale) {
  (void)nw;
  int64_t h = int64_t(nh) * scale;
  int64_t w = std::min<int64_t>(to_pixels(double(h) * aspect + 0.5), WINDOW_SIDE_LIMIT * 4);
  if (rotation & 1) return {h, w};
  return {w, h};
}

// Lowers the scale one step at a time, never below 1, while the window does
// not fit the room (when one is given).
window_fit fit_scale(int32_t native_width, int32_t native_height, double aspect, int32_t rotation, int32_t scale,
                     bool bounded, int64_t room_width, int64_t room_height) {
  int64_t n = std::max<int64_t>(1, scale);
  const int64_t longest = std::max<int64_t>(1, native_height);
  n = std::min<int64_t>(n, std::max<int64_t>(1, WINDOW_SIDE_LIMIT / longest));
  size64 s = size_for_scale(native_width, native_height, aspect, rotation, n);
  while (bounded && n > 1 && (s.w > room_width || s.h > room_height)) {
    n--;
    s = size_for_scale(native_width, native_height, aspect, rotation, n);
  }
  return window_fit{int32_t(std::min(s.w, WINDOW_SIDE_LIMIT * 4)), int32_t(std::min(s.h, WINDOW_SIDE_LIMIT * 4)),
                    int32_t(n)};
}

}  // namespace

window_fit window_size_for_scale(int32_t native_width, int32_t native_height, double aspect, int32_t rotation,
                                 int32_t scale) {
  size64 s = size_for_scale(native_width, native_height, aspect, rotation, scale);
  return window_fit{int32_t(std::min(s.w, WINDOW_SIDE_LIMIT * 4)), int32_t(std::min(s.h, WINDOW_SIDE_LIMIT * 4)),
                    scale};
}

window_fit fit_window(int32_t native_width, int32_t native_height, double aspect, int32_t rotation, int32_t scale,
                      desktop_size desktop) {
  return fit_scale(native_width, native_height, aspect, rotation, scale, desktop.known,
                   int64_t(desktop.width) - WINDOW_FRAME_ROOM_WIDTH,
                   int64_t(desktop.height) - WINDOW_FRAME_ROOM_HEIGHT);
}

window_fit fit_window_to_area(int32_t native_width, int32_t native_height, double aspect, int32_t rotation,
                              int32_t scale, int32_t area_width, int32_t area_height) {
  return fit_scale(native_width, native_height, aspect, rotation, scale, true, area_width, area_height);
}

window_size fit_window_size(window_size asked, int32_t room_width, int32_t room_height) {
  if (asked.width <= room_width && asked.height <= room_height) return asked;
  const double k = std::min(double(room_width) / asked.width, double(room_height) / asked.height);
  return window_size{std::max<int32_t>(320, int32_t(asked.width * k)),
                     std::max<int32_t>(240, int32_t(asked.height * k))};
}

window_place keep_window_inside(window_place at, int32_t width, int32_t height, window_frame frame, screen_area area) {
  // In 64 bits: a frame or area from the window system is not trusted to be small.
  auto place = [](int64_t pos, int64_t before, int64_t size, int64_t after, int64_t start, int64_t length) {
    const int64_t last = start + length - after - size;  // the furthest the inside may go
    if (pos > last) pos = last;
    if (pos - before < start) pos = start + before;
    return int32_t(std::clamp<int64_t>(pos, INT32_MIN, INT32_MAX));
  };
  return window_place{place(at.x, frame.left, width, frame.right, area.x, area.w),
                      place(at.y, frame.top, height, frame.bottom, area.y, area.h)};
}
