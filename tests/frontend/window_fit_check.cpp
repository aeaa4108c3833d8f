// The window against a real desktop: under Xvfb at 1280 x 800 with a window
// manager (openbox), the frontend runs the test game turned like the arcade
// monitor (so 3x is 720 x 960, taller than the screen) in a child process;
// this process presses real keys through XTEST to step Display > Window Size
// through every value, moves the window towards the bottom right corner,
// chooses Extras > Reset All Settings, and goes fullscreen and back. After
// each step it reads the window manager's frame back from the X server and
// checks that the whole frame lies inside the work area. Then it starts the
// frontend again with an exact window size taller than the work area. Exits 0
// when the window always stayed inside.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/game_adapter.h"
#include "tests/frontend/window_capture.h"
#include "tests/support/test_support.h"

using namespace window_capture;

namespace {

struct box {
  long x = 0, y = 0, w = 0, h = 0;
  bool operator==(const box &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
  bool operator!=(const box &o) const { return !(*this == o); }
};

// A CARDINAL list property of a window; empty when it is not set.
std::vector<long> cardinals(Display *d, Window w, const char *name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32)
    out.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + count);
  if (data) XFree(data);
  return out;
}

// The window's outer frame: the ancestor that is a child of the root, as the
// window manager placed it.
box frame_of(Display *d, Window w) {
  Window root = DefaultRootWindow(d), parent = w, *children = nullptr;
  unsigned int n = 0;
  for (Window at = w; at && at != root; at = parent) {
    Window r;
    if (!XQueryTree(d, at, &r, &parent, &children, &n)) return box{};
    if (children) XFree(children);
    children = nullptr;
    if (parent == root) {
      w = at;
      break;
    }
  }
  XWindowAttributes a;
  if (!w || !XGetWindowAttributes(d, w, &a)) return box{};
  return box{a.x, a.y, a.width + 2L * a.border_width, a.height + 2L * a.border_width};
}

box client_size(frontend_window &f) {
  const capture now = grab(f);  // follows the window should SDL have replaced it
  return box{0, 0, now.w, now.h};
}

// The window manager places the frame after the frontend has drawn at its
// new size: the frame counts as placed once it has kept still this long.
constexpr std::chrono::milliseconds FRAME_QUIET{500};

box placed_frame(frontend_window &f) {
  box last = frame_of(f.display, f.window);
  auto since = std::chrono::steady_clock::now();
  wait_for(f, "the window manager to place the frame", [&] {
    const box now = frame_of(f.display, f.window);
    const auto t = std::chrono::steady_clock::now();
    if (now != last || now.w == 0) {
      last = now;
      since = t;
      return false;
    }
    return t - since >= FRAME_QUIET;
  });
  return last;
}

// What the window showed after the last key.
capture menu;

// One key, answered on screen (it moves the cursor, changes a value or the
// window's size), then the window still.
void press(frontend_window &f, KeySym sym) { menu = press_and_wait(f, sym, menu, 10); }

// A key that may change nothing on screen (a larger size that would not fit
// leaves the value as it is): taken by the frontend, then the window still.
void press_unseen(frontend_window &f, KeySym sym) {
  key(f, sym);
  menu = settle(f);
}

void check_inside(frontend_window &f, const char *step, const box &frame, const box &area, const box &client) {
  const bool inside = frame.w > 0 && frame.x >= area.x && frame.y >= area.y && frame.x + frame.w <= area.x + area.w &&
                      frame.y + frame.h <= area.y + area.h;
  std::fprintf(stderr, "%-28s window %ld x %ld, frame %ld x %ld at %ld,%ld\n", step, client.w, client.h, frame.w,
               frame.h, frame.x, frame.y);
  if (!inside) fail(f, "%s: the frame is outside the desktop", step);
}

void expect_size(frontend_window &f, const char *step, const box &client, long w, long h) {
  if (client.w != w || client.h != h)
    fail(f, "%s: the window is %ld x %ld, expected %ld x %ld", step, client.w, client.h, w, h);
}

bool window_manager_running(Display *d) {
  return !cardinals(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK").empty();
}

// The window manager announces itself before it has read its configuration,
// and a window mapped in that time can stay unmapped for good (SDL then waits
// for its first window forever). So probe windows are mapped until the
// manager frames one within a second: then it is at work.
bool framed(Display *d, Window w) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  XWindowAttributes a;
  const bool in_frame = XQueryTree(d, w, &root, &parent, &children, &n) && parent != root &&
                        XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  if (children) XFree(children);
  return in_frame;
}

bool window_manager_framing(Display *d) {
  return test_support::wait_until(
      [&] {
        const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0);
        XMapWindow(d, probe);
        XSync(d, False);
        const bool ok = test_support::wait_until([&] { return framed(d, probe); }, std::chrono::seconds(1),
                                                 std::chrono::milliseconds(20));
        XDestroyWindow(d, probe);
        XSync(d, False);
        return ok;
      },
      STEP_LIMIT, std::chrono::milliseconds(0));
}

// The test game turned like the arcade monitor: 320 x 240 at 4:3 is
// 240 x 320 per scale step.
void turn_first_record(game_adapter *records) { records[0].rotation = 3; }

// Ends the frontend, so that its files are whole, and returns the last line
// of the file `name` in its data folder that holds `what` ("" for none).
std::string line_after_the_end(frontend_window &f, const char *name, const char *what) {
  if (f.display) XCloseDisplay(f.display);
  f.display = nullptr;
  end_child(f);
  std::ifstream file(f.dir + "/Larkspindle/Corvessa - Test_Build/" + name);
  std::string line, last;
  while (std::getline(file, line))
    if (line.find(what) != std::string::npos) last = line;
  return last;
}

// The steps through the menus, checked after each.
void run(frontend_window &f, const box &area) {
  menu = start(f, "window_fit", "[display]\nwindow_scale=2\nvsync=0\n", nullptr, turn_first_record);
  if (menu.w == 0) return;
  Display *d = f.display;
  // The pointer rests in a corner that the window never reaches, so that
  // no row takes the cursor by hovering.
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, int(area.x + area.w - 1), int(area.y + 1));
  XRaiseWindow(d, f.window);
  XSetInputFocus(d, f.window, RevertToParent, CurrentTime);
  XSync(d, False);
  menu = settle(f);
  box frame = placed_frame(f);
  check_inside(f, "start (2x)", frame, area, client_size(f));
  expect_size(f, "start (2x)", client_size(f), 480, 640);

  // Main Menu: Start Game (disabled without a ROM set), Select Game (where
  // the cursor starts), Continue, Load State, ROM Configuration, Display
  // Settings. Then the Display screen's second row.
  for (int i = 0; i < 4; i++) press(f, XK_Down);
  press(f, XK_Return);
  press(f, XK_Down);
  char step[64];
  for (int s = 3; s <= 8; s++) {
    press_unseen(f, XK_Right);
    frame = placed_frame(f);
    std::snprintf(step, sizeof step, "Window Size step to %dx", s);
    check_inside(f, step, frame, area, client_size(f));
    expect_size(f, step, client_size(f), 480, 640);  // 3x and up do not fit 800 lines: the value stays
  }
  press(f, XK_Left);
  frame = placed_frame(f);
  check_inside(f, "Window Size down to 1x", frame, area, client_size(f));
  // 240 x 320, widened to the window's least width of 320.
  expect_size(f, "Window Size down to 1x", client_size(f), 320, 320);

  // Towards the bottom right corner, then larger again: the window is
  // brought back inside as it grows.
  const box before = frame;
  XMoveWindow(d, f.window, int(area.x + area.w - 260), int(area.y + area.h - 340));
  XSync(d, False);
  wait_for(f, "the window manager to move the window", [&] { return frame_of(d, f.window) != before; });
  frame = placed_frame(f);
  if (frame.x + 482 <= area.x + area.w) fail(f, "the window did not move to the corner (%ld,%ld)", frame.x, frame.y);
  press(f, XK_Right);
  frame = placed_frame(f);
  check_inside(f, "Window Size up from the corner", frame, area, client_size(f));
  expect_size(f, "Window Size up from the corner", client_size(f), 480, 640);
  press(f, XK_Left);

  // Back to the Main Menu (the cursor is still on Display Settings), down
  // five rows to Extras; its last row is Reset All Settings, and Yes is
  // the left button of the question.
  press(f, XK_Escape);
  for (int i = 0; i < 5; i++) press(f, XK_Down);
  press(f, XK_Return);
  press(f, XK_Up);
  press(f, XK_Return);
  press(f, XK_Left);
  press(f, XK_Return);
  frame = placed_frame(f);
  check_inside(f, "Reset All Settings", frame, area, client_size(f));
  expect_size(f, "Reset All Settings", client_size(f), 480, 640);

  // Display > Mode to fullscreen and back to a window.
  press(f, XK_Escape);
  for (int i = 0; i < 5; i++) press(f, XK_Up);
  press(f, XK_Return);
  press(f, XK_Up);
  press(f, XK_Return);
  expect_size(f, "fullscreen", client_size(f), 1280, 800);
  press(f, XK_Return);
  frame = placed_frame(f);
  check_inside(f, "back to a window", frame, area, client_size(f));
  expect_size(f, "back to a window", client_size(f), 480, 640);

  // The scale kept is the player's: the default that Reset All Settings
  // chose, not the 2x the window was fitted to on this desktop.
  const std::string kept = line_after_the_end(f, "settings.ini", "window_scale");
  if (kept != "window_scale = 3") fail(f, "settings.ini keeps '%s', expected window_scale = 3", kept.c_str());
}

// An exact size taller than the work area (--window, like a portrait
// handheld's screen): the window keeps that shape at the height that fits,
// its frame inside the work area, and the log says that it was fitted.
void run_exact_size(frontend_window &f, const box &area) {
  const capture first =
      start(f, "window_fit --window", "[display]\nvsync=0\n", nullptr, nullptr, {"--window", "600x1000"});
  if (first.w == 0) return;
  const box frame = placed_frame(f);
  const box client = client_size(f);
  check_inside(f, "--window 600x1000", frame, area, client);
  // The room start-up leaves for the frame and panels: 40 across, 80 down.
  const long room_w = area.w - 40, room_h = area.h - 80;
  if (client.h > room_h || client.w > room_w) fail(f, "the window is larger than %ld x %ld", room_w, room_h);
  if (client.h < room_h - 1 && client.w < room_w - 1) fail(f, "the window was made smaller than it had to be");
  if (std::abs(double(client.w) / double(client.h) - 0.6) > 0.01)
    fail(f, "the window %ld x %ld lost the shape of 600 x 1000", client.w, client.h);
  const std::string said = line_after_the_end(f, "frontend.log", "--window 600x1000");
  const std::string fitted = "fitted to " + std::to_string(client.w) + "x" + std::to_string(client.h);
  if (said.find(fitted) == std::string::npos)
    fail(f, "the log does not say '%s' (it says '%s')", fitted.c_str(), said.c_str());
}

}  // namespace

int main() {
  if (!have_display()) return 1;
  const std::string home = test_support::make_temp_dir("fewinfit");
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const pid_t wm = fork();
  if (wm == 0) {
    setenv("HOME", home.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
    _exit(127);
  }
  if (!test_support::wait_until([&] { return window_manager_running(d); }, STEP_LIMIT, std::chrono::milliseconds(50)) ||
      !window_manager_framing(d)) {
    std::fprintf(stderr, "openbox did not start (is it installed?)\n");
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    return 1;
  }
  const std::vector<long> work = cardinals(d, DefaultRootWindow(d), "_NET_WORKAREA");
  const box area =
      work.size() >= 4 ? box{work[0], work[1], work[2], work[3]} : box{0, 0, DisplayWidth(d, 0), DisplayHeight(d, 0)};
  std::fprintf(stderr, "work area %ld x %ld at %ld,%ld\n", area.w, area.h, area.x, area.y);
  XCloseDisplay(d);  // before the frontend's child is forked

  frontend_window f;
  run(f, area);
  int failures = stop(f);
  run_exact_size(f, area);
  failures += stop(f);
  kill(wm, SIGTERM);
  waitpid(wm, nullptr, 0);
  test_support::remove_tree(home);
  return verdict(failures);
}
