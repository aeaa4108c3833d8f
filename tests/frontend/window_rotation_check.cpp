// Runs the frontend with the test game in a real X window (under Xvfb) and
// checks a screenshot of that window: the picture must be turned as
// settings.ini says. Exits 0 when it is.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/png_writer.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

// The window is captured at these frames until one capture matches: a
// capture under heavy load may catch the window before the X server has
// shown the latest present.
constexpr uint32_t CAPTURE_FRAMES[] = {30, 60, 90};
constexpr int RUN_FRAMES = 100;
int x_errors = 0;
int captures = 0;
bool matched = false;
int failures = 0;
std::string shot_path;

int count_x_error(Display *, XErrorEvent *) {
  x_errors++;
  return 0;
}

void expect_colour(XImage *image, int x, int y, uint32_t expected, const char *where) {
  const uint32_t got = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
  if (got != expected) {
    std::fprintf(stderr, "%s (%d, %d): 0x%06X, expected 0x%06X\n", where, x, y, got, expected);
    failures++;
  }
}

// Called by the test game before each frame, on the frontend's thread; by
// then earlier frames have been presented in the window.
void capture(uint32_t frame) {
  if (matched) return;
  bool due = false;
  for (uint32_t f : CAPTURE_FRAMES) due |= frame == f;
  if (!due) return;
  captures++;
  failures = 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(frontend.window, &info) || info.subsystem != SDL_SYSWM_X11) {
    std::fprintf(stderr, "not an X11 window\n");
    failures++;
    return;
  }
  Display *display = info.info.x11.display;
  XSync(display, False);
  XSetErrorHandler(count_x_error);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, info.info.x11.window, &attributes);
  const int w = attributes.width, h = attributes.height;
  XImage *image = XGetImage(display, info.info.x11.window, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!image || x_errors) {
    std::fprintf(stderr, "XGetImage failed\n");
    failures++;
    return;
  }
  std::fprintf(stderr, "window %d x %d\n", w, h);
  if (w != 480 || h != 640) {
    std::fprintf(stderr, "window size %d x %d, expected 480 x 640\n", w, h);
    failures++;
  }
  // A quarter turn clockwise: the picture's top left (red) is now at the top
  // right, its top right (green) at the bottom right, and so on.
  expect_colour(image, w / 4, h / 4, TEST_BLUE, "top left");
  expect_colour(image, 3 * w / 4, h / 4, TEST_RED, "top right");
  expect_colour(image, w / 4, 3 * h / 4, TEST_WHITE, "bottom left");
  expect_colour(image, 3 * w / 4, 3 * h / 4, TEST_GREEN, "bottom right");
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint32_t p = uint32_t(XGetPixel(image, x, y));
      uint8_t *q = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      q[0] = uint8_t(p >> 16);
      q[1] = uint8_t(p >> 8);
      q[2] = uint8_t(p);
    }
  write_png_rgb(shot_path.c_str(), rgb.data(), w, h);
  XDestroyImage(image);
  matched = failures == 0;
}

}  // namespace

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no X display (run under xvfb-run)\n");
    return 1;
  }
  shot_path = std::filesystem::current_path().string() + "/window_rotation.png";
  test_config.on_frame = capture;
  const int code = test_run_in_window("window_rotation_check", "fewindow",
                                      "[display]\nrotation=1\nwindow_scale=2\nvsync=0\nborder=0\n", RUN_FRAMES);
  if (code != 0) {
    std::fprintf(stderr, "frontend_run returned %d\n", code);
    return 1;
  }
  if (captures == 0) {
    std::fprintf(stderr, "the capture frames never ran\n");
    return 1;
  }
  std::fprintf(stderr, "%s after %d capture(s); screenshot in %s\n", matched ? "passed" : "FAILED", captures,
               shot_path.c_str());
  return matched ? 0 : 1;
}
