// The menus in a real X window (under Xvfb): the frontend runs with the test
// game and no ROM set in a child process; this process presses real keys
// through the X server's XTEST extension (Down x3, Return, Escape), captures
// the window after each step and checks that ROM Configuration opened and
// that Escape went back to the same Main Menu picture. Exits 0 when it did.
#include <X11/keysym.h>

#include <cstdio>

#include "tests/frontend/window_capture.h"

using namespace window_capture;

int main() {
  if (!have_display()) return 1;
  frontend_window f;
  const capture first = start(f, "menu", "[display]\nwindow_scale=3\nvsync=0\n", nullptr);
  if (first.w > 0) {
    // Without a ROM set the cursor starts on Select Game, the first enabled
    // row (Start Game is not); then Continue, Load State, ROM Configuration.
    capture main_menu = first;
    for (int i = 0; i < 3; i++) main_menu = press_and_wait(f, XK_Down, main_menu, 100);
    const capture config = press_and_wait(f, XK_Return, main_menu, 500);
    key(f, XK_Escape);
    capture back;
    wait_for(f, "the Main Menu to come back", [&] {
      back = settle(f);
      const long n = differing(main_menu, back);
      return n >= 0 && n <= 50;
    });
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
    if (moved <= 100) fail(f, "Down did not move the cursor");
    if (title <= 500) fail(f, "Return did not open ROM Configuration");
    if (returned < 0 || returned > 50) fail(f, "Escape did not return to the Main Menu");
    // A focus request may race the window manager-less server; it is not what is checked.
    if (x_error_count()) std::fprintf(stderr, "%d X errors (ignored)\n", x_error_count());
  }
  return verdict(stop(f));
}
