// The menus in a real X window (under Xvfb): the frontend runs with the test
// game and no ROM set in a child process; this process presses real keys
// through the X server's XTEST extension (Down x4, Return, Escape), captures
// the window after each step and checks that ROM Configuration opened and
// that Escape went back to the same Main Menu picture. Exits 0 when it did.
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/png_writer.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

// From libXtst (its header is not needed for this one call).
extern "C" int XTestFakeKeyEvent(Display *display, unsigned int keycode, int is_press, unsigned long delay);

namespace {

// Frames the frontend in the child has presented, in memory shared with this
// process. The window counts as still once one picture has stayed through
// STILL_FRAMES of them, however slowly a loaded machine runs the frontend:
// the highlight's glide holds a position for at most three frames.
std::atomic<uint32_t> *presented = nullptr;
constexpr uint32_t STILL_FRAMES = 10;

}  // namespace

// The frontend's presents land here first (a definition in the program takes
// precedence over the library's) and are counted once the window has them.
extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
  using present_fn = void (*)(SDL_Renderer *);
  static const present_fn next = reinterpret_cast<present_fn>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
  next(renderer);
  if (presented) presented->fetch_add(1);
}

namespace {

int x_errors = 0;
int count_x_error(Display *, XErrorEvent *) {
  x_errors++;
  return 0;
}

// The first mapped top-level window of a usable size.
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

struct capture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

capture grab(Display *d, Window win) {
  capture c;
  XSync(d, False);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, win, &a)) return c;  // the window is gone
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

// Pixels that differ by more than a little in a band of rows.
long differing(const capture &a, const capture &b, int y0, int y1) {
  if (a.w != b.w || a.h != b.h) return -1;
  long n = 0;
  for (int y = y0; y < y1 && y < a.h; y++)
    for (int x = 0; x < a.w; x++) {
      const size_t i = (size_t(y) * size_t(a.w) + size_t(x)) * 3;
      for (int k = 0; k < 3; k++)
        if (std::abs(int(a.rgb[i + k]) - int(b.rgb[i + k])) > 8) {
          n++;
          break;
        }
    }
  return n;
}

// Any pixel brighter than the menu's dark background: the menu has been drawn.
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

// Each wait for the window below ends after this long with a failure: the
// whole check must stay well inside its time limit when one step hangs.
constexpr std::chrono::seconds STEP_LIMIT{15};
constexpr std::chrono::milliseconds GRAB_EVERY{100};
int failures = 0;

// Waits for `done`, looking at the window every GRAB_EVERY; counts a failure
// named `what` when STEP_LIMIT passes first.
template <typename Done>
void wait_for(const char *what, Done done) {
  if (test_support::wait_until(done, STEP_LIMIT, GRAB_EVERY)) return;
  std::fprintf(stderr, "%s: not within %lld s\n", what, static_cast<long long>(STEP_LIMIT.count()));
  failures++;
}

// Captures until the picture has stayed the same through STILL_FRAMES
// presents, or through QUIET_TIME without any present: a menu at rest is not
// drawn again, while its fade-in and the highlight's glide present every pass.
constexpr std::chrono::milliseconds QUIET_TIME{1000};

capture settle(Display *d, Window win) {
  capture last = grab(d, win), next;
  uint32_t since = presented->load(), seen = since;
  auto seen_at = std::chrono::steady_clock::now();
  wait_for("the window to keep still", [&] {
    const uint32_t now = presented->load();
    const auto t = std::chrono::steady_clock::now();
    if (now != seen) {
      seen = now;
      seen_at = t;
    }
    next = grab(d, win);
    if (next.w > 0 && differing(last, next, 0, next.h) == 0)
      return now - since >= STILL_FRAMES || t - seen_at >= QUIET_TIME;
    last = next;
    since = now;
    return false;
  });
  return next;
}

// Presses a key and waits until the window differs from `before` by more
// than `pixels`, then until it is still. Each key is let through alone, so
// that no two land in one pass of the menu.
capture press_and_wait(Display *d, Window win, KeySym sym, const capture &before, long pixels) {
  key(d, sym);
  wait_for("the window to answer a key", [&] { return differing(before, grab(d, win), 0, before.h) > pixels; });
  return settle(d, win);
}

void save(const capture &c, const char *name) {
  if (c.w > 0) write_png_rgb(name, c.rgb.data(), c.w, c.h);
}

int run_frontend(const std::string &dir) {
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  game_adapter records[2];
  test_adapter_records(records);
  frontend_app app = test_app(records, 2);
  std::string args[] = {"menu_window_check", "--frames", "6000"};
  char *av[4] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  return frontend_run(&app, 3, av);
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no X display (run under xvfb-run)\n");
    return 1;
  }
  const std::string dir = test_support::make_temp_dir("femenuwin");
  const std::string data = dir + "/Larkspindle/Corvessa - Test_Build";
  std::filesystem::create_directories(data);
  {
    std::ofstream ini(data + "/settings.ini");
    ini << "[display]\nwindow_scale=3\nvsync=0\n";
  }
  void *shared = mmap(nullptr, sizeof *presented, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::fprintf(stderr, "no shared memory for the frame count\n");
    return 1;
  }
  presented = new (shared) std::atomic<uint32_t>(0);
  const pid_t child = fork();
  if (child == 0) _exit(run_frontend(dir));

  Display *d = XOpenDisplay(nullptr);
  XSetErrorHandler(count_x_error);
  Window win = 0;
  // SDL may replace its first window when the renderer asks for another
  // kind, so the window is looked up anew until one shows the menu.
  const bool shown = d && test_support::wait_until(
                              [&] {
                                win = find_window(d);
                                return win && drawn(grab(d, win));
                              },
                              STEP_LIMIT, GRAB_EVERY);
  if (!shown) {
    std::fprintf(stderr, "the frontend's window never showed the menu\n");
    failures++;
  } else {
    capture first = settle(d, win);
    // The pointer rests at the right edge, away from the rows, and holds the focus there.
    XWarpPointer(d, None, win, 0, 0, 0, 0, first.w - 4, first.h / 2);
    XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XSync(d, False);
    first = settle(d, win);
    // Start Game, Select Game, Continue, Load State, then ROM Configuration.
    capture main_menu = first;
    for (int i = 0; i < 4; i++) main_menu = press_and_wait(d, win, XK_Down, main_menu, 100);
    const capture config = press_and_wait(d, win, XK_Return, main_menu, 500);
    key(d, XK_Escape);
    capture back;
    wait_for("the Main Menu to come back", [&] {
      back = settle(d, win);
      const long n = differing(main_menu, back, 0, back.h);
      return n >= 0 && n <= 50;
    });
    save(main_menu, "menu_window_main.png");
    save(config, "menu_window_rom_configuration.png");
    save(back, "menu_window_back.png");
    const int h = main_menu.h;
    std::fprintf(stderr, "window %d x %d\n", main_menu.w, h);
    // The cursor moved: the list differs from the first picture.
    const long moved = differing(first, main_menu, h / 6, h * 9 / 10);
    // Return opened another screen: the title band changed.
    const long title = differing(main_menu, config, 0, h / 6);
    // Escape came back to the same screen with the cursor where it was.
    const long returned = differing(main_menu, back, 0, h);
    std::fprintf(stderr, "moved %ld, title %ld, returned %ld differing pixels\n", moved, title, returned);
    if (moved <= 100) failures++, std::fprintf(stderr, "Down did not move the cursor\n");
    if (title <= 500) failures++, std::fprintf(stderr, "Return did not open ROM Configuration\n");
    if (returned < 0 || returned > 50) failures++, std::fprintf(stderr, "Escape did not return to the Main Menu\n");
    // A focus request may race the window manager-less server; it is not what is checked.
    if (x_errors) std::fprintf(stderr, "%d X errors (ignored)\n", x_errors);
  }
  if (d) XCloseDisplay(d);
  kill(child, SIGTERM);  // SDL turns it into a quit request
  int status = 0;
  if (!test_support::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, STEP_LIMIT, GRAB_EVERY)) {
    std::fprintf(stderr, "the frontend did not quit on SIGTERM\n");
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    failures++;
  }
  test_support::remove_tree(dir);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the frontend ended with status %d\n", status);
    failures++;
  }
  std::fprintf(stderr, "%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
