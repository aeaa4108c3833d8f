// Runs the frontend with the test game in a real X window (under Xvfb) and
// checks a screenshot of that window: the picture must be turned as
// settings.ini says. Exits 0 when it is.
#include <X11/Xlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "frontend/frontend.h"
#include "frontend/shell/startup.h"
#include "tests/frontend/test_adapter.h"
#include "tests/frontend/window_capture.h"

namespace {

// The window is captured at these frames until one capture matches: a
// capture under heavy load may catch the window before the X server has
// shown the latest present.
constexpr uint32_t CAPTURE_FRAMES[] = {30, 60, 90};
constexpr int RUN_FRAMES = 100;
int captures = 0;
bool matched = false;
int failures = 0;
std::string shot_path;

void expect_colour(const window_capture::capture &shot, int x, int y, uint32_t expected, const char *where) {
  const uint32_t got = shot.pixel(x, y);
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
  Display *display = nullptr;
  Window window = 0;
  if (!window_capture::x11_window(frontend.window, &display, &window)) {
    failures++;
    return;
  }
  window_capture::count_x_errors();
  const window_capture::capture shot = window_capture::grab(display, window);
  if (shot.w == 0 || window_capture::x_error_count()) {
    std::fprintf(stderr, "XGetImage failed\n");
    failures++;
    return;
  }
  const int w = shot.w, h = shot.h;
  std::fprintf(stderr, "window %d x %d\n", w, h);
  if (w != 480 || h != 640) {
    std::fprintf(stderr, "window size %d x %d, expected 480 x 640\n", w, h);
    failures++;
  }
  // A quarter turn clockwise: the picture's top left (red) is now at the top
  // right, its top right (green) at the bottom right, and so on.
  expect_colour(shot, w / 4, h / 4, TEST_BLUE, "top left");
  expect_colour(shot, 3 * w / 4, h / 4, TEST_RED, "top right");
  expect_colour(shot, w / 4, 3 * h / 4, TEST_WHITE, "bottom left");
  expect_colour(shot, 3 * w / 4, 3 * h / 4, TEST_GREEN, "bottom right");
  window_capture::save(shot, shot_path);
  matched = failures == 0;
}

}  // namespace

int main() {
  if (!window_capture::have_display()) return 1;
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
