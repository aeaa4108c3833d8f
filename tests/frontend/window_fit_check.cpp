// The window against a real desktop: under Xvfb at 1280 x 800 with a window
// manager (openbox), the frontend runs the test game turned like the arcade
// monitor (so 3x is 720 x 960, taller than the screen) in a child process;
// this process presses real keys through XTEST to step Display > Window Size
// through every value, moves the window towards the bottom right corner,
// chooses Extras > Reset All Settings, and goes fullscreen and back. After
// each step it reads the window manager's frame back from the X server and
// checks that the whole frame lies inside the work area. Exits 0 when it
// always did.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

// From libXtst (its header is not needed for this one call).
extern "C" int XTestFakeKeyEvent(Display *display, unsigned int keycode, int is_press, unsigned long delay);

namespace {

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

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

// The frontend's client window: the first one the window manager lists.
Window find_client(Display *d) {
  const std::vector<long> clients = cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST");
  return clients.empty() ? 0 : Window(clients[0]);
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
  if (!XGetWindowAttributes(d, w, &a)) return box{};
  return box{a.x, a.y, a.width + 2L * a.border_width, a.height + 2L * a.border_width};
}

box client_size(Display *d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return box{};
  return box{0, 0, a.width, a.height};
}

void key(Display *d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 40);
  XSync(d, False);
  usleep(150 * 1000);  // one key per pass of the menu
}

// Waits (at most two seconds) for the frame to change from `before`, then
// until it holds still for half a second.
box settle(Display *d, Window w, const box &before) {
  box now = frame_of(d, w);
  for (int i = 0; i < 20 && now == before; i++) {
    usleep(100 * 1000);
    now = frame_of(d, w);
  }
  for (int still = 0, i = 0; still < 5 && i < 60; i++) {
    usleep(100 * 1000);
    const box next = frame_of(d, w);
    still = next == now ? still + 1 : 0;
    now = next;
  }
  return now;
}

int failures = 0;

void check_inside(const char *step, const box &frame, const box &area, const box &client) {
  const bool inside = frame.w > 0 && frame.x >= area.x && frame.y >= area.y && frame.x + frame.w <= area.x + area.w &&
                      frame.y + frame.h <= area.y + area.h;
  std::fprintf(stderr, "%-28s window %ld x %ld, frame %ld x %ld at %ld,%ld%s\n", step, client.w, client.h, frame.w,
               frame.h, frame.x, frame.y, inside ? "" : "  OUTSIDE THE DESKTOP");
  if (!inside) failures++;
}

void expect_size(const char *step, const box &client, long w, long h) {
  if (client.w == w && client.h == h) return;
  std::fprintf(stderr, "%s: the window is %ld x %ld, expected %ld x %ld\n", step, client.w, client.h, w, h);
  failures++;
}

bool window_manager_running(Display *d) {
  return !cardinals(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK").empty();
}

// The test game turned like the arcade monitor: 320 x 240 at 4:3 is
// 240 x 320 per scale step.
void turn_first_record(game_adapter records[2]) { records[0].rotation = 3; }

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no X display (run under xvfb-run)\n");
    return 1;
  }
  const std::string dir = test_support::make_temp_dir("fewinfit");
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  const pid_t wm = fork();
  if (wm == 0) {
    setenv("HOME", dir.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && !window_manager_running(d); i++) usleep(100 * 1000);
  if (!window_manager_running(d)) {
    std::fprintf(stderr, "openbox did not start (is it installed?)\n");
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    return 1;
  }
  const std::vector<long> work = cardinals(d, DefaultRootWindow(d), "_NET_WORKAREA");
  const box area = work.size() >= 4 ? box{work[0], work[1], work[2], work[3]}
                                     : box{0, 0, DisplayWidth(d, 0), DisplayHeight(d, 0)};
  std::fprintf(stderr, "work area %ld x %ld at %ld,%ld\n", area.w, area.h, area.x, area.y);

  const std::string data = dir + "/Larkspindle/Corvessa - Test_Build";
  const pid_t child = test_fork_in_window("window_fit_check", dir.c_str(), "[display]\nwindow_scale=2\nvsync=0\n",
                                          100000, turn_first_record);

  Window win = 0;
  for (int i = 0; i < 200 && !win; i++) {
    usleep(50 * 1000);
    win = find_client(d);
  }
  if (!win) {
    std::fprintf(stderr, "the frontend's window never appeared\n");
    failures++;
  } else {
    // The pointer rests in a corner that the window never reaches, so that
    // no row takes the cursor by hovering.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, int(area.x + area.w - 1), int(area.y + 1));
    sleep(1);  // the menu's first frames
    XRaiseWindow(d, win);
    XSetInputFocus(d, win, RevertToParent, CurrentTime);
    box frame = settle(d, win, box{});
    check_inside("start (2x)", frame, area, client_size(d, win));
    expect_size("start (2x)", client_size(d, win), 480, 640);

    // Main Menu: Start Game, Select Game, Continue, Load State, ROM
    // Configuration, Display Settings. Then the Display screen's second row.
    for (int i = 0; i < 5; i++) key(d, XK_Down);
    key(d, XK_Return);
    key(d, XK_Down);
    char step[64];
    for (int s = 3; s <= 8; s++) {
      key(d, XK_Right);
      frame = settle(d, win, frame);
      std::snprintf(step, sizeof step, "Window Size step to %dx", s);
      check_inside(step, frame, area, client_size(d, win));
      expect_size(step, client_size(d, win), 480, 640);  // 3x and up do not fit 800 lines
    }
    key(d, XK_Left);
    frame = settle(d, win, frame);
    check_inside("Window Size down to 1x", frame, area, client_size(d, win));
    // 240 x 320, widened to the window's least width of 320.
    expect_size("Window Size down to 1x", client_size(d, win), 320, 320);

    // Towards the bottom right corner, then larger again: the window is
    // brought back inside as it grows.
    XMoveWindow(d, win, int(area.x + area.w - 260), int(area.y + area.h - 340));
    XSync(d, False);
    frame = settle(d, win, frame);
    if (frame.x + 482 <= area.x + area.w) {
      std::fprintf(stderr, "the window did not move to the corner (%ld,%ld)\n", frame.x, frame.y);
      failures++;
    }
    key(d, XK_Right);
    frame = settle(d, win, frame);
    check_inside("Window Size up from the corner", frame, area, client_size(d, win));
    expect_size("Window Size up from the corner", client_size(d, win), 480, 640);
    key(d, XK_Left);
    frame = settle(d, win, frame);

    // Back to the Main Menu (the cursor is still on Display Settings), down
    // five rows to Extras; its last row is Reset All Settings, and Yes is
    // the left button of the question.
    key(d, XK_Escape);
    for (int i = 0; i < 5; i++) key(d, XK_Down);
    key(d, XK_Return);
    key(d, XK_Up);
    key(d, XK_Return);
    key(d, XK_Left);
    key(d, XK_Return);
    frame = settle(d, win, frame);
    check_inside("Reset All Settings", frame, area, client_size(d, win));
    expect_size("Reset All Settings", client_size(d, win), 480, 640);

    // Display > Mode to fullscreen and back to a window.
    key(d, XK_Escape);
    for (int i = 0; i < 5; i++) key(d, XK_Up);
    key(d, XK_Return);
    key(d, XK_Up);
    key(d, XK_Return);
    frame = settle(d, win, frame);
    expect_size("fullscreen", client_size(d, win), 1280, 800);
    key(d, XK_Return);
    frame = settle(d, win, frame);
    check_inside("back to a window", frame, area, client_size(d, win));
    expect_size("back to a window", client_size(d, win), 480, 640);
  }
  kill(child, SIGTERM);  // SDL turns it into a quit request
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the frontend ended with status %d\n", status);
    failures++;
  }
  // The scale kept is the one the window has.
  std::ifstream ini(data + "/settings.ini");
  std::string line, kept;
  while (std::getline(ini, line))
    if (line.rfind("window_scale", 0) == 0) kept = line;
  if (kept != "window_scale = 2") {
    std::fprintf(stderr, "settings.ini keeps '%s', expected window_scale = 2\n", kept.c_str());
    failures++;
  }
  XCloseDisplay(d);
  kill(wm, SIGTERM);
  waitpid(wm, nullptr, 0);
  test_support::remove_tree(dir);
  std::fprintf(stderr, "%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
