#include "tests/frontend/window_capture.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "frontend/frontend.h"
#include "frontend/persist/png_writer.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

// What the frontend in the child has done, in memory shared with this
// process; null until the first prepare().
struct child_counts {
  std::atomic<uint32_t> presented{0};  // frames presented
  std::atomic<uint32_t> keys{0};       // key presses (not repeats) taken from its event queue
  // `keys` as of the last time it found its queue empty: each of those has
  // gone into a pass of its own or an earlier one, and a key sent now can
  // only reach a later pass.
  std::atomic<uint32_t> keys_passed{0};
  std::atomic<uint32_t> passes{0};  // times it found its queue empty: once a pass
};
child_counts *counts = nullptr;

}  // namespace

// The frontend's calls land here first (a definition in the program takes
// precedence over the library's) and are counted once they are done.
extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
  using present_fn = void (*)(SDL_Renderer *);
  static const present_fn next = reinterpret_cast<present_fn>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
  next(renderer);
  if (counts) counts->presented.fetch_add(1);
}

extern "C" int SDL_PollEvent(SDL_Event *event) {
  using poll_fn = int (*)(SDL_Event *);
  static const poll_fn next = reinterpret_cast<poll_fn>(dlsym(RTLD_NEXT, "SDL_PollEvent"));
  const int got = next(event);
  if (counts && got && event && event->type == SDL_KEYDOWN && !event->key.repeat) counts->keys.fetch_add(1);
  if (counts && !got) {
    counts->keys_passed.store(counts->keys.load());
    counts->passes.fetch_add(1);
  }
  return got;
}

namespace window_capture {

namespace {

// The window counts as still once one picture has stayed through this many
// presents, however slowly a loaded machine runs the frontend: the
// highlight's glide holds a position for at most three frames. A menu at rest
// is not drawn again at all, so the same picture through as many passes
// without a present, or through QUIET_TIME without one, counts as still too.
constexpr uint32_t STILL_FRAMES = 10;
constexpr std::chrono::milliseconds QUIET_TIME{1000};
constexpr std::chrono::milliseconds POLL_EVERY{50};
// The child's own limit on passes, far beyond what any check needs: stop()
// ends it, and CTest ends the whole process tree when a check runs out of time.
constexpr int CHILD_FRAMES = 100000;

std::atomic<int> x_errors{0};
int on_x_error(Display *, XErrorEvent *) {
  x_errors++;
  return 0;
}

// The process that owns a window, as SDL records it there.
pid_t window_pid(Display *d, Window w) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char *data = nullptr;
  pid_t pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data && format == 32 && items == 1)
    pid = pid_t(*reinterpret_cast<const long *>(data));
  if (data) XFree(data);
  return pid;
}

// The child's mapped window of a usable size below `top`. Matching the owner
// keeps a window of an earlier run, not yet torn down by the server, out; the
// search goes down the tree because a window manager puts the window inside
// a frame of its own.
Window find_window(Display *d, Window top, pid_t owner) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(d, top, &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (a.width >= 200 && a.height >= 200 && window_pid(d, children[i]) == owner)
      found = children[i];
    else
      found = find_window(d, children[i], owner);
  }
  if (children) XFree(children);
  return found;
}

Window find_window(Display *d, pid_t owner) { return find_window(d, DefaultRootWindow(d), owner); }

// XTEST's key call, from the library when the system has it.
using fake_key_fn = int (*)(Display *, unsigned int, int, unsigned long);
fake_key_fn fake_key() {
  static const fake_key_fn fn = [] {
    void *lib = dlopen("libXtst.so.6", RTLD_NOW);
    return lib ? reinterpret_cast<fake_key_fn>(dlsym(lib, "XTestFakeKeyEvent")) : nullptr;
  }();
  return fn;
}

child_counts *shared_counts() {
  if (!counts) {
    void *shared = mmap(nullptr, sizeof *counts, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) counts = new (shared) child_counts;
  }
  return counts;
}

// A key event through XTEST, `delay` ms after the previous one.
void send_key(frontend_window &f, KeySym sym, bool down, unsigned long delay) {
  const fake_key_fn fake = fake_key();
  const KeyCode code = f.display ? XKeysymToKeycode(f.display, sym) : 0;
  if (!fake || !code || !fake(f.display, code, down, delay)) {
    fail(f, "XTEST cannot %s %s", down ? "press" : "let go of", XKeysymToString(sym));
    return;
  }
  XSync(f.display, False);
}

// The same picture: equal sizes and no pixel that differs.
bool same(const capture &a, const capture &b) { return a.w > 0 && differing(a, b) == 0; }

}  // namespace

uint32_t capture::pixel(int x, int y) const {
  const uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

bool have_display() {
  if (std::getenv("DISPLAY")) return true;
  std::fprintf(stderr, "no X display (run under xvfb-run)\n");
  return false;
}

int verdict(int failures) {
  std::fprintf(stderr, "%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}

void fail(frontend_window &f, const char *format, ...) {
  std::fprintf(stderr, "%s: ", f.name);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  f.failures++;
}

bool wait_for(frontend_window &f, const char *step, const std::function<bool()> &done) {
  if (f.stalled) return done();  // the missed step has failed the run and said why
  const auto begun = std::chrono::steady_clock::now();
  if (test_support::wait_until(done, STEP_LIMIT, POLL_EVERY)) {
    // A slow step that still made it shows how close a loaded machine came to the limit.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
    if (took > STEP_LIMIT / 3) std::fprintf(stderr, "%s: %s took %.1f s\n", f.name, step, took.count());
    return true;
  }
  fail(f, "%s: not within %lld s", step, static_cast<long long>(STEP_LIMIT.count()));
  f.stalled = true;
  return false;
}

bool prepare(frontend_window &f, const char *name) {
  f = frontend_window{};
  f.name = name;
  child_counts *c = shared_counts();
  if (!c) {
    fail(f, "no shared memory for the child's counts");
    return false;
  }
  c->presented.store(0);
  c->keys.store(0);
  c->keys_passed.store(0);
  c->passes.store(0);
  return true;
}

capture attach(frontend_window &f, pid_t child) {
  f.child = child;
  if (f.child < 0) {
    fail(f, "cannot start the frontend");
    return capture{};
  }
  f.display = XOpenDisplay(nullptr);
  if (!f.display) {
    fail(f, "cannot open the display");
    return capture{};
  }
  count_x_errors();
  // SDL may replace its first window when the renderer asks for another
  // kind, so the window is looked up anew until one shows the menu.
  if (!wait_for(f, "the frontend's window to show the menu", [&] {
        f.window = find_window(f.display, f.child);
        return f.window && drawn(grab(f.display, f.window));
      }))
    return capture{};
  const capture first = settle(f);
  if (first.w == 0) return first;
  XWarpPointer(f.display, None, f.window, 0, 0, 0, 0, first.w - 4, first.h / 2);
  XSetInputFocus(f.display, f.window, RevertToParent, CurrentTime);
  XSync(f.display, False);
  return settle(f);
}

capture start(frontend_window &f, const char *name, const char *settings_ini, const char *renderer,
              void (*adjust)(game_adapter *records), const std::vector<std::string> &arguments) {
  if (!prepare(f, name)) return capture{};
  f.dir = test_support::make_temp_dir("fewindow");
  // The child takes its render driver from the environment it inherits.
  const char *before = std::getenv("SDL_RENDER_DRIVER");
  const std::string kept = before ? before : "";
  if (renderer) setenv("SDL_RENDER_DRIVER", renderer, 1);
  const pid_t child = test_fork_in_window("window_check", f.dir.c_str(), settings_ini, CHILD_FRAMES, adjust, arguments);
  if (before)
    setenv("SDL_RENDER_DRIVER", kept.c_str(), 1);
  else
    unsetenv("SDL_RENDER_DRIVER");
  return attach(f, child);
}

void end_child(frontend_window &f) {
  if (f.child <= 0) return;
  kill(f.child, SIGTERM);  // the frontend ends its run on it
  int status = 0;
  if (!test_support::wait_until([&] { return waitpid(f.child, &status, WNOHANG) == f.child; }, STEP_LIMIT,
                                POLL_EVERY)) {
    fail(f, "the frontend did not quit on SIGTERM within %lld s", static_cast<long long>(STEP_LIMIT.count()));
    kill(f.child, SIGKILL);
    waitpid(f.child, &status, 0);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(f, "the frontend ended with status %d", status);
  f.child = -1;
}

int stop(frontend_window &f) {
  if (f.display) XCloseDisplay(f.display);
  f.display = nullptr;
  f.window = 0;
  end_child(f);
  if (!f.dir.empty()) test_support::remove_tree(f.dir);
  f.dir.clear();
  return f.failures;
}

capture grab(Display *d, Window win) {
  capture c;
  XSync(d, False);
  XWindowAttributes a;
  if (!win || !XGetWindowAttributes(d, win, &a)) return c;  // the window is gone
  XImage *image = XGetImage(d, win, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!image) return c;
  c.w = a.width;
  c.h = a.height;
  c.rgb.resize(size_t(c.w) * size_t(c.h) * 3);
  // A 24-bit screen keeps pixels as little-endian words; reading them straight
  // keeps a grab short enough to poll on a loaded sanitizer build.
  const bool words = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                     image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  for (int y = 0; y < c.h; y++) {
    const auto *row = reinterpret_cast<const uint8_t *>(image->data) + size_t(y) * size_t(image->bytes_per_line);
    uint8_t *q = &c.rgb[size_t(y) * size_t(c.w) * 3];
    for (int x = 0; x < c.w; x++, q += 3) {
      if (words) {
        q[0] = row[x * 4 + 2];
        q[1] = row[x * 4 + 1];
        q[2] = row[x * 4];
      } else {
        const uint32_t p = uint32_t(XGetPixel(image, x, y));
        q[0] = uint8_t(p >> 16);
        q[1] = uint8_t(p >> 8);
        q[2] = uint8_t(p);
      }
    }
  }
  XDestroyImage(image);
  return c;
}

capture grab(frontend_window &f) {
  if (!f.display) return capture{};
  capture c = grab(f.display, f.window);
  if (c.w > 0) return c;
  f.window = find_window(f.display, f.child);
  return grab(f.display, f.window);
}

capture settle(frontend_window &f) {
  capture last = grab(f), next;
  if (!counts) return last;
  uint32_t since = counts->presented.load(), seen = since, seen_pass = counts->passes.load();
  auto seen_at = std::chrono::steady_clock::now();
  wait_for(f, "the window to keep still", [&] {
    const uint32_t now = counts->presented.load(), pass = counts->passes.load();
    const auto t = std::chrono::steady_clock::now();
    if (now != seen) {
      seen = now;
      seen_pass = pass;
      seen_at = t;
    }
    next = grab(f);
    if (same(last, next))
      return now - since >= STILL_FRAMES || pass - seen_pass >= STILL_FRAMES || t - seen_at >= QUIET_TIME;
    last = next;
    since = now;
    return false;
  });
  return next;
}

void hold_key(frontend_window &f, KeySym sym, bool down) { send_key(f, sym, down, 0); }

void key(frontend_window &f, KeySym sym) {
  const uint32_t taken = counts ? counts->keys.load() : 0;
  send_key(f, sym, true, 0);
  send_key(f, sym, false, 30);  // the server lets the key go a little later
  // The menu merges the keys that reach it in one pass, so the next key waits
  // until the frontend has taken this one and finished reading its queue.
  if (!counts || f.child <= 0) return;
  const std::string step = std::string("the frontend to take ") + XKeysymToString(sym);
  wait_for(f, step.c_str(), [&] { return counts->keys_passed.load() > taken; });
}

capture press_and_wait(frontend_window &f, KeySym sym, const capture &before, long pixels) {
  key(f, sym);
  const std::string step = std::string("the window to answer ") + XKeysymToString(sym);
  // A new window size is an answer as well.
  wait_for(f, step.c_str(), [&] {
    const capture now = grab(f);
    return now.w > 0 && (now.w != before.w || now.h != before.h || differing(before, now) > pixels);
  });
  return settle(f);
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

void save(const capture &c, const std::string &name) {
  if (c.w > 0) write_png_rgb(name.c_str(), c.rgb.data(), c.w, c.h);
}

bool x11_window(SDL_Window *window, Display **display, Window *x_window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    std::fprintf(stderr, "not an X11 window\n");
    return false;
  }
  *display = info.info.x11.display;
  *x_window = info.info.x11.window;
  return true;
}

void count_x_errors() { XSetErrorHandler(on_x_error); }
int x_error_count() { return x_errors; }

}  // namespace window_capture
