// The menus in a real X window (under Xvfb): the frontend runs with the test
// game and no ROM set in a child process; this process presses real keys
// through the X server's XTEST extension (Down x4, Return, Escape), captures
// the window after each step and checks that ROM Configuration opened and
// that Escape went back to the same Main Menu picture. Exits 0 when it did.
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/frontend/window_capture.h"
#include "tests/support/test_support.h"

using namespace window_capture;

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no X display (run under xvfb-run)\n");
    return 1;
  }
  const std::string dir = test_support::make_temp_dir("femenuwin");
  const pid_t child = start_frontend(dir, "[display]\nwindow_scale=3\nvsync=0\n", nullptr, 6000);

  int failures = 0;
  Display *d = XOpenDisplay(nullptr);
  count_x_errors();
  const Window win = wait_for_window(d);
  if (!win) {
    std::fprintf(stderr, "the frontend's window never appeared\n");
    failures++;
  } else {
    const capture first = first_menu(d, win);
    // Start Game, Select Game, Continue, Load State, then ROM Configuration.
    capture main_menu = first;
    for (int i = 0; i < 4; i++) main_menu = press_and_wait(d, win, XK_Down, main_menu, 100);
    const capture config = press_and_wait(d, win, XK_Return, main_menu, 500);
    key(d, XK_Escape);
    capture back = settle(d, win);
    for (int i = 0; i < 100 && differing(main_menu, back) > 50; i++) {
      usleep(100 * 1000);
      back = settle(d, win);
    }
    save(main_menu, "menu_window_main.png");
    save(config, "menu_window_rom_configuration.png");
    save(back, "menu_window_back.png");
    const int w = main_menu.w, h = main_menu.h;
    std::fprintf(stderr, "window %d x %d\n", w, h);
    // The cursor moved: the list differs from the first picture.
    const long moved = differing(first, main_menu, area{0, h / 6, w, h * 9 / 10});
    // Return opened another screen: the title band changed.
    const long title = differing(main_menu, config, area{0, 0, w, h / 6});
    // Escape came back to the same screen with the cursor where it was.
    const long returned = differing(main_menu, back);
    std::fprintf(stderr, "moved %ld, title %ld, returned %ld differing pixels\n", moved, title, returned);
    if (moved <= 100) failures++, std::fprintf(stderr, "Down did not move the cursor\n");
    if (title <= 500) failures++, std::fprintf(stderr, "Return did not open ROM Configuration\n");
    if (returned < 0 || returned > 50) failures++, std::fprintf(stderr, "Escape did not return to the Main Menu\n");
    // A focus request may race the window manager-less server; it is not what is checked.
    if (x_error_count()) std::fprintf(stderr, "%d X errors (ignored)\n", x_error_count());
  }
  if (d) XCloseDisplay(d);
  if (!stop_frontend(child)) {
    std::fprintf(stderr, "the frontend did not end cleanly\n");
    failures++;
  }
  test_support::remove_tree(dir);
  std::fprintf(stderr, "%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
