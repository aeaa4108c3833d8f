#pragma once
// Driving the frontend's menus in a real X window (under Xvfb): the frontend
// runs with the test game in a child process, this process finds its window,
// presses real keys through the X server's XTEST extension and captures what
// the window shows.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace window_capture {

struct capture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // row after row, three bytes a pixel
};

// A band of a capture: columns x0..x1 - 1 of rows y0..y1 - 1.
struct area {
  int x0, y0, x1, y1;
};

// Forks a child that runs the whole frontend with the test game and no ROM
// set for at most `frames` passes, its data folder below `dir` holding
// `settings_ini`, and `renderer` (when not null) as SDL's render driver.
pid_t start_frontend(const std::string &dir, const char *settings_ini, const char *renderer, int frames);
// Asks the child to quit and reaps it; true when it ended with code 0.
bool stop_frontend(pid_t child);

// Counts X errors instead of ending the process on them.
void count_x_errors();
int x_error_count();

// The first mapped top-level window of a usable size, waited for at most ten seconds.
Window wait_for_window(Display *d);
capture grab(Display *d, Window win);
// Pixels that differ by more than a little inside an area; -1 when the sizes differ.
long differing(const capture &a, const capture &b, area where);
long differing(const capture &a, const capture &b);
// Any pixel brighter than the menu's dark background: the menu has been drawn.
bool drawn(const capture &c);
void key(Display *d, KeySym sym);
// Captures until two in a row agree (fades and glides are over), for at most ten seconds.
capture settle(Display *d, Window win);
// The first settled picture with the menu on it, with the pointer resting at
// the window's right edge (away from the rows) and the focus in the window.
capture first_menu(Display *d, Window win);
// Presses a key and waits (at most ten seconds) until the window differs
// from `before` by more than `pixels`, then until it is still. Each key is
// let through alone, so that no two land in one pass of the menu.
capture press_and_wait(Display *d, Window win, KeySym sym, const capture &before, long pixels);
void save(const capture &c, const std::string &name);

}  // namespace window_capture
