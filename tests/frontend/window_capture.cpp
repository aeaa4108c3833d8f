#include "tests/frontend/window_capture.h"

#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "frontend/frontend.h"
#include "frontend/png_writer.h"
#include "tests/frontend/test_adapter.h"

// From libXtst (its header is not needed for this one call).
extern "C" int XTestFakeKeyEvent(Display *display, unsigned int keycode, int is_press, unsigned long delay);

namespace window_capture {

namespace {

int x_errors = 0;
int on_x_error(Display *, XErrorEvent *) {
  x_errors++;
  return 0;
}

Window find_window(Display *d) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width >= 200 && a.height >= 200)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

pid_t start_frontend(const std::string &dir, const char *settings_ini, const char *renderer, int frames) {
  const std::string data = dir + "/Larkspindle/Corvessa - Test_Build";
  std::filesystem::create_directories(data);
  {
    std::ofstream ini(data + "/settings.ini");
    ini << settings_ini;
  }
  const pid_t child = fork();
  if (child != 0) return child;
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (renderer) setenv("SDL_RENDER_DRIVER", renderer, 1);
  game_adapter records[2];
  test_adapter_records(records);
  frontend_app app = test_app(records, 2);
  std::string args[] = {"window_capture", "--frames", std::to_string(frames)};
  char *av[4] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  _exit(frontend_run(&app, 3, av));
}

bool stop_frontend(pid_t child) {
  kill(child, SIGTERM);  // SDL turns it into a quit request
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void count_x_errors() { XSetErrorHandler(on_x_error); }
int x_error_count() { return x_errors; }

Window wait_for_window(Display *d) {
  Window win = 0;
  for (int i = 0; i < 200 && d && !win; i++) {
    usleep(50 * 1000);
    win = find_window(d);
  }
  return win;
}

capture grab(Display *d, Window win) {
  capture c;
  XSync(d, False);
  XWindowAttributes a;
  XGetWindowAttributes(d, win, &a);
  XImage *image = XGetImage(d, win, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!image) return c;
  c.w = a.width;
  c.h = a.height;
  c.rgb.resize(size_t(c.w) * size_t(c.h) * 3);
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      const uint32_t p = uint32_t(XGetPixel(image, x, y));
      uint8_t *q = &c.rgb[(size_t(y) * size_t(c.w) + size_t(x)) * 3];
      q[0] = uint8_t(p >> 16);
      q[1] = uint8_t(p >> 8);
      q[2] = uint8_t(p);
    }
  XDestroyImage(image);
  return c;
}

long differing(const capture &a, const capture &b, area where) {
  if (a.w != b.w || a.h != b.h) return -1;
  long n = 0;
  for (int y = std::max(where.y0, 0); y < where.y1 && y < a.h; y++)
    for (int x = std::max(where.x0, 0); x < where.x1 && x < a.w; x++) {
      const size_t i = (size_t(y) * size_t(a.w) + size_t(x)) * 3;
      for (int k = 0; k < 3; k++)
        if (std::abs(int(a.rgb[i + k]) - int(b.rgb[i + k])) > 8) {
          n++;
          break;
        }
    }
  return n;
}

long differing(const capture &a, const capture &b) { return differing(a, b, area{0, 0, a.w, a.h}); }

bool drawn(const capture &c) {
  for (uint8_t v : c.rgb)
    if (v > 0xC0) return true;
  return false;
}

void key(Display *d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 30);
  XSync(d, False);
}

capture settle(Display *d, Window win) {
  capture last = grab(d, win);
  for (int i = 0; i < 100; i++) {
    usleep(100 * 1000);
    capture next = grab(d, win);
    if (differing(last, next) == 0) return next;
    last = next;
  }
  return last;
}

capture first_menu(Display *d, Window win) {
  capture first = settle(d, win);
  for (int i = 0; i < 100 && !drawn(first); i++) {
    usleep(100 * 1000);
    first = settle(d, win);
  }
  XWarpPointer(d, None, win, 0, 0, 0, 0, first.w - 4, first.h / 2);
  XSetInputFocus(d, win, RevertToParent, CurrentTime);
  XSync(d, False);
  return settle(d, win);
}

capture press_and_wait(Display *d, Window win, KeySym sym, const capture &before, long pixels) {
  key(d, sym);
  for (int i = 0; i < 100; i++) {
    usleep(100 * 1000);
    if (differing(before, grab(d, win)) > pixels) break;
  }
  return settle(d, win);
}

void save(const capture &c, const std::string &name) {
  if (c.w > 0) write_png_rgb(name.c_str(), c.rgb.data(), c.w, c.h);
}

}  // namespace window_capture
