#pragma once
#include <cstddef>
#include <cstdint>

// The arithmetic of the picture path, kept apart from SDL so that it can be
// checked on its own: colour correction, placement of the picture in an area,
// the CRT overlay pixels, pixel-format expansion and the window size.

// The brightness and gamma table: entry i is brightness/100 x (i/255)^(100/gamma),
// saturated at 1 and rounded to 0..255.
void build_levels(uint8_t levels[256], int32_t brightness, int32_t gamma);

// 0x00RRGGBB in, 0xFFRRGGBB out with every channel looked up in `levels`.
void correct_pixels(const uint32_t *in, uint32_t *out, size_t count, const uint8_t levels[256]);

// xRGB1555 to 0x00RRGGBB, each 5-bit channel c becoming (c << 3) | (c >> 2) so
// that full intensity stays full.
void expand_xrgb1555(const uint16_t *in, uint32_t *out, size_t count);

// Where the unrotated picture goes inside an area of area_w x area_h. With an
// odd rotation the rectangle is laid out in the turned space and may extend
// past the area; turned about its centre it then fits.
struct picture_rect {
  int32_t x, y, w, h;
};
struct picture_layout {
  int32_t native_width, native_height;
  double aspect;        // the record's display aspect
  int32_t aspect_mode;  // non-zero: square pixels
  int32_t scale_mode;   // 1 integer multiples, else fit
  int32_t rotation;     // quarter turns clockwise
};
picture_rect place_picture(const picture_layout &layout, int32_t area_w, int32_t area_h);

// The scanline strip: 1 x 2h pixels, clear on even rows and opaque black on
// odd ones, so that stretched over h game lines each line gets a dark half.
void build_scanline_strip(uint32_t *out, int32_t native_height);

// One ARGB pixel of a phosphor mask (1 aperture grille, 2 shadow mask, 3 slot
// mask) at row i, column j, with the strength in percent.
uint32_t mask_pixel(int32_t type, int32_t strength, int32_t i, int32_t j);
void build_mask_pixels(uint32_t *out, int32_t width, int32_t height, int32_t type, int32_t strength);

// The window for a picture of native size at `scale` native heights: fitted
// to a desktop (when one is known) with room left for the window frame and
// panels, and lowered one scale step at a time while it does not fit. The
// result's scale is what the settings keep.
struct window_fit {
  int32_t width, height, scale;
};
struct desktop_size {
  bool known;
  int32_t width, height;
};
// What a window fitted to the desktop leaves free of it for its frame: the
// title bar and borders the window manager adds.
constexpr int32_t WINDOW_FRAME_ROOM_WIDTH = 40, WINDOW_FRAME_ROOM_HEIGHT = 80;
window_fit fit_window(int32_t native_width, int32_t native_height, double aspect, int32_t rotation, int32_t scale,
                      desktop_size desktop);
// The same lowering of the scale against an area that the window itself must
// fit in (a desktop's usable area less the window's frame), without margins.
window_fit fit_window_to_area(int32_t native_width, int32_t native_height, double aspect, int32_t rotation,
                              int32_t scale, int32_t area_width, int32_t area_height);
// A window size asked for exactly (--window) made to fit a room: both sides
// scaled down by the same factor, so that its shape stays, but never below
// the least window of 320 x 240. A size that fits stays as it is.
struct window_size {
  int32_t width, height;
};
window_size fit_window_size(window_size asked, int32_t room_width, int32_t room_height);
// The window's position (its inside's top left) moved as little as it takes
// for the window and its frame to lie inside the area; where it cannot fit,
// the frame's top left stays inside so that the title bar can be reached.
struct window_place {
  int32_t x, y;
};
struct screen_area {
  int32_t x, y, w, h;
};
struct window_frame {
  int32_t top, left, bottom, right;
};
window_place keep_window_inside(window_place at, int32_t width, int32_t height, window_frame frame, screen_area area);
// The window size for a scale, swapped for an odd rotation (no fitting).
window_fit window_size_for_scale(int32_t native_width, int32_t native_height, double aspect, int32_t rotation,
                                 int32_t scale);
