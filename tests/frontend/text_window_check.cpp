// Menu text stays text when a setting changes the game picture's filtering,
// in a real X window (under Xvfb) on the OpenGL renderer: for each action the
// frontend starts afresh with the test game and no ROM set, real key presses
// (XTEST) reach the row, and the menu's label column is captured before and
// after the action. The labels must come back the same, not as blocks of
// another texture. Exits 0 when they do for every action.
#include <X11/keysym.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/frontend/window_capture.h"

using namespace window_capture;

namespace {

struct action_case {
  const char *name;
  const char *settings_ini;    // the filter starts where the action changes it
  std::vector<KeySym> to_row;  // from the Main Menu to the row
  std::vector<KeySym> action;  // what the user presses there
};

// Main Menu rows without a ROM: Start Game (disabled), Select Game (1, where
// the cursor starts), Continue, Load State, ROM Configuration, Display
// Settings (5), ..., Extras (10). Up on a first row wraps to the last:
// Restore Defaults on Display, Reset All Settings on Extras.
const action_case cases[] = {
    {"filtering",
     "[display]\nvsync=0\nfilter=0\n",
     {XK_Down, XK_Down, XK_Down, XK_Down, XK_Return, XK_Down, XK_Down, XK_Down, XK_Down},
     {XK_Right}},
    {"display_restore_defaults",
     "[display]\nvsync=0\nfilter=1\n",
     {XK_Down, XK_Down, XK_Down, XK_Down, XK_Return, XK_Up},
     {XK_Return}},
    {"reset_all_settings",
     "[display]\nvsync=0\nfilter=1\n",
     {XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Return, XK_Up},
     {XK_Return, XK_Left, XK_Return}},
};

// Bright pixels in an area: the menu's light text on its dark background.
long bright(const capture &c, area a) {
  long n = 0;
  for (int y = a.y0; y < a.y1 && y < c.h; y++)
    for (int x = a.x0; x < a.x1 && x < c.w; x++)
      if (c.rgb[(size_t(y) * size_t(c.w) + size_t(x)) * 3 + 1] > 0x90) n++;
  return n;
}

// Runs one action; the number of failed checks.
int run_case(const action_case &t) {
  frontend_window f;
  capture before = start(f, t.name, t.settings_ini, "opengl");
  if (before.w > 0) {
    // Every key shows on screen (the cursor moves, a value, dialog or notice
    // appears); one that does not was lost, and what follows would not test
    // the action.
    auto press = [&](KeySym k, capture &at) {
      capture next = press_and_wait(f, k, at, 50);
      if (differing(at, next) <= 50) fail(f, "%s had no visible effect", XKeysymToString(k));
      at = next;
    };
    for (KeySym k : t.to_row) press(k, before);
    capture after = before;
    for (KeySym k : t.action) press(k, after);
    save(before, std::string("text_window_") + t.name + "_before.png");
    save(after, std::string("text_window_") + t.name + "_after.png");
    // The labels of the rows and the title, left of every value, above the toast.
    const area labels{0, 0, before.w / 4, before.h * 3 / 4};
    const long text = bright(before, labels);
    const long changed = differing(before, after, labels);
    std::fprintf(stderr, "%s: window %d x %d, %ld text pixels, %ld changed by the action\n", t.name, before.w, before.h,
                 text, changed);
    if (text < 200) fail(f, "no menu text before the action");
    if (changed < 0 || changed > 20) fail(f, "the menu text changed");
  }
  return stop(f);
}

}  // namespace

int main() {
  if (!have_display()) return 1;
  int failures = 0;
  for (const action_case &t : cases) failures += run_case(t);
  return verdict(failures);
}
