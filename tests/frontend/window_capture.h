#pragma once
// Checks of the frontend in a real X window (under Xvfb).
//
// Out of process: start() runs the whole frontend with the test game and no
// ROM set in a child process; this process finds the child's window, presses
// real keys through the X server's XTEST extension and captures what the
// window shows. It waits on what the frontend has presented, never on a fixed
// delay: every wait is a named step with a deadline, and a step that misses
// it prints "<check>: <step>: not within N s" and counts as a failure.
//
//   frontend_window f;
//   capture menu = start(f, "menu", "[display]\nvsync=0\n", nullptr);
//   if (menu.w > 0) menu = press_and_wait(f, XK_Down, menu, 100);
//   return verdict(stop(f));
//
// A check that runs another program in its child calls prepare() before it
// forks and attach() with the child's id after, instead of start().
//
// In process: checks that act from the test game's frame callback reach the
// frontend's own window with x11_window() and capture it with grab().
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SDL_Window;
struct game_adapter;

namespace window_capture {

struct capture {
  int w = 0, h = 0;          // 0 x 0 when the window could not be read
  std::vector<uint8_t> rgb;  // row after row, three bytes a pixel
  // The pixel at (x, y) as 0xRRGGBB.
  uint32_t pixel(int x, int y) const;
};

// A band of a capture: columns x0..x1 - 1 of rows y0..y1 - 1.
struct area {
  int x0, y0, x1, y1;
};

// How long one step may wait: long enough for a loaded sanitizer build, short
// enough that a whole check stays inside its time limit when one step hangs.
constexpr std::chrono::seconds STEP_LIMIT{15};

// A frontend running in a child process and this process's view of it.
struct frontend_window {
  const char *name = "";  // starts every message about this run
  std::string dir;        // the child's home and data folder, removed by stop()
  pid_t child = -1;
  Display *display = nullptr;
  Window window = 0;  // looked up again whenever SDL replaces it
  int failures = 0;
  // A step missed its deadline: the frontend hangs or lost a key, so later
  // steps look once instead of waiting, and the check ends inside its limit.
  bool stalled = false;
};

// True when an X display is there; says so on standard error when not.
bool have_display();
// Prints "passed" or "FAILED" and returns the exit code for that many failures.
int verdict(int failures);

// Starts the frontend with `settings_ini` as its settings.ini and `renderer`
// (when not null) as SDL's render driver, its two test records changed by
// `adjust` when given and `arguments` added to its command line, in a child
// process with its data folder in f.dir; then attach().
capture start(frontend_window &f, const char *name, const char *settings_ini, const char *renderer,
              void (*adjust)(game_adapter *records) = nullptr, const std::vector<std::string> &arguments = {});
// A fresh run named `name` whose presents are counted from now on: call it
// before forking the child. False, with the failure counted, when it cannot.
bool prepare(frontend_window &f, const char *name);
// Opens this process's display connection, waits until the window of `child`
// shows the menu, rests the pointer at the window's right edge (away from the
// rows), gives the window the focus and returns the first still picture:
// 0 x 0, with the failure counted, when the menu never showed.
capture attach(frontend_window &f, pid_t child);
// Asks the child to quit (killing it when it ignores that) and reaps it;
// counts a failure when it did not end with code 0. Its folder stays.
void end_child(frontend_window &f);
// Closes the display, ends the child and removes its folder. Returns the
// run's failure count.
int stop(frontend_window &f);

// Prints "<name>: <message>" and counts a failure.
void fail(frontend_window &f, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Polls `done` until it holds, for at most STEP_LIMIT; true when it did, else
// a failure of the step named `step`. Once stalled it only looks once.
bool wait_for(frontend_window &f, const char *step, const std::function<bool()> &done);

// What the window shows now.
capture grab(frontend_window &f);
// Captures until one picture has stayed through several presented frames,
// or through several passes or a second without any: fades and the
// highlight's glide are over.
capture settle(frontend_window &f);
// Presses and releases a key, and waits until the frontend has taken it and
// finished that pass's reading, so that the next key reaches another pass.
void key(frontend_window &f, KeySym sym);
// Presses (down) or lets go of a key, and leaves it so.
void hold_key(frontend_window &f, KeySym sym, bool down);
// Presses a key, waits until the window differs from `before` by more than
// `pixels` or has another size, then until it is still. Each key is let through alone, so that no
// two land in one pass of the menu.
capture press_and_wait(frontend_window &f, KeySym sym, const capture &before, long pixels);

// Pixels that differ by more than a little inside an area (the whole picture
// without one); -1 when the sizes differ.
long differing(const capture &a, const capture &b, area where);
long differing(const capture &a, const capture &b);
// Any pixel brighter than the menu's dark background: the menu has been drawn.
bool drawn(const capture &c);
// Writes a capture as a PNG file; nothing for an empty one.
void save(const capture &c, const std::string &name);

// The X connection and window of an SDL window in this process; false, with
// a message, when it is not an X11 window.
bool x11_window(SDL_Window *window, Display **display, Window *x_window);
// What `win` on `d` shows now.
capture grab(Display *d, Window win);
// Counts X errors instead of ending the process on them (a window that SDL
// has just replaced answers with one).
void count_x_errors();
int x_error_count();

}  // namespace window_capture
