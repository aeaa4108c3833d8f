// The whole program as a player uses it, in a real X window under Xvfb: the
// program's entry, run in a child process, on a ROM set whose program shows
// its frame count and a record of its inputs in every picture
// (counter_game.c). Real key presses through the X server's XTEST extension
// start the game, hold the rewind key, record an input movie and play it back
// through the Extras menu, quick save and quick load, take a screenshot and
// close the window. What the window shows, the slot files, the movie file,
// the screenshot and the exit screenshot are each read back here, and they
// must agree. Exits 0 when they do.
//
// program_window_check [--keep] [--expect-window WxH] [-- program arguments]
// --keep leaves the data folder and the captures behind for a look.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/entry.h"
#include "tests/app/counter_game.h"
#include "tests/app/game_set.h"
#include "tests/frontend/window_capture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using window_capture::capture;

constexpr int NATIVE_W = 320, NATIVE_H = 240;
// The game's own rotation (a vertical monitor, three quarter turns), which
// the settings keep unless told otherwise.
constexpr int ROTATION = 3;
// Native columns whose displayed rows lie clear of the notices drawn over the
// top and bottom of the picture (pause mark, rewind mark, toast, movie status).
constexpr int CLEAR_X0 = 40, CLEAR_X1 = 280;

// A picture in the game's native orientation, pixels 0x00RRGGBB.
struct picture {
  std::vector<uint32_t> px = std::vector<uint32_t>(size_t(NATIVE_W) * NATIVE_H);
  uint32_t at(int x, int y) const { return px[size_t(y) * NATIVE_W + size_t(x)]; }
};

struct counters {
  uint32_t frames = 0, held = 0, hash = 0;
  bool operator==(const counters &o) const { return frames == o.frames && held == o.held && hash == o.hash; }
};

// A save-state container as this check reads it: its half-size RGB565 thumbnail.
struct container {
  int thumb_w = 0, thumb_h = 0;
  std::vector<uint16_t> thumb;
};

uint32_t le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// The pixel of the native picture that displayed pixel (x, y) shows, for
// rotation r in quarter turns clockwise.
void displayed_source(int r, int x, int y, int *sx, int *sy) {
  switch (r & 3) {
    case 0: *sx = x, *sy = y; break;
    case 1: *sx = y, *sy = NATIVE_H - 1 - x; break;
    case 2: *sx = NATIVE_W - 1 - x, *sy = NATIVE_H - 1 - y; break;
    default: *sx = NATIVE_W - 1 - y, *sy = x; break;
  }
}

constexpr int DISPLAYED_W = ROTATION & 1 ? NATIVE_H : NATIVE_W;
constexpr int DISPLAYED_H = ROTATION & 1 ? NATIVE_W : NATIVE_H;

// Turns a picture in displayed orientation (three bytes a pixel) back to native.
picture from_displayed(const std::vector<uint8_t> &rgb) {
  picture p;
  for (int y = 0; y < DISPLAYED_H; y++)
    for (int x = 0; x < DISPLAYED_W; x++) {
      int sx = 0, sy = 0;
      displayed_source(ROTATION, x, y, &sx, &sy);
      const uint8_t *q = &rgb[(size_t(y) * DISPLAYED_W + size_t(x)) * 3];
      p.px[size_t(sy) * NATIVE_W + size_t(sx)] = uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
    }
  return p;
}

bool is_frame_colour(uint32_t p) { return (p >> 16 & 0xFF) >= 0xC0 && (p >> 8 & 0xFF) <= 0x40 && (p & 0xFF) >= 0xC0; }

// The game's picture inside a capture of the window, found by its magenta
// frame and sampled at the centre of each displayed pixel. Nothing when the
// frame is missing or partly hidden (a menu over it, no game running).
std::optional<picture> window_picture(const capture &c) {
  int x0 = c.w, y0 = c.h, x1 = -1, y1 = -1;
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      const uint8_t *q = &c.rgb[(size_t(y) * size_t(c.w) + size_t(x)) * 3];
      if (!is_frame_colour(uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2])) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  const int pw = x1 - x0 + 1, ph = y1 - y0 + 1;
  if (pw < DISPLAYED_W || ph < DISPLAYED_H) return {};
  std::vector<uint8_t> rgb(size_t(DISPLAYED_W) * DISPLAYED_H * 3);
  for (int y = 0; y < DISPLAYED_H; y++)
    for (int x = 0; x < DISPLAYED_W; x++) {
      const int wx = x0 + (2 * x + 1) * pw / (2 * DISPLAYED_W), wy = y0 + (2 * y + 1) * ph / (2 * DISPLAYED_H);
      std::memcpy(&rgb[(size_t(y) * DISPLAYED_W + size_t(x)) * 3], &c.rgb[(size_t(wy) * size_t(c.w) + size_t(wx)) * 3],
                  3);
    }
  picture p = from_displayed(rgb);
  // The whole frame must be there: the outermost ring of the picture.
  int ring = 0, framed = 0;
  for (int y = 0; y < NATIVE_H; y++)
    for (int x = 0; x < NATIVE_W; x++) {
      if (x > 0 && y > 0 && x < NATIVE_W - 1 && y < NATIVE_H - 1) continue;
      ring++;
      framed += is_frame_colour(p.at(x, y));
    }
  if (framed * 100 < ring * 98) return {};
  return p;
}

// The three numbers the game draws; nothing when a cell is neither on nor off.
std::optional<counters> read_counters(const picture &p) {
  const int rows[3] = {COUNTER_ROW_FRAMES, COUNTER_ROW_HELD, COUNTER_ROW_HASH};
  uint32_t values[3] = {};
  for (int r = 0; r < 3; r++)
    for (int bit = 0; bit < COUNTER_BITS; bit++) {
      // An even point inside the cell, so that the half-size thumbnail has it too.
      const uint32_t px = p.at(COUNTER_CELL_X + bit * COUNTER_CELL_PITCH + 4, rows[r] + 4);
      const uint32_t g = px >> 8 & 0xFF, b = px & 0xFF;
      values[r] <<= 1;
      if (g >= 0xA0)
        values[r] |= 1;
      else if (g > 0x40 || b < 0x30)
        return {};
    }
  return counters{values[0], values[1], values[2]};
}

uint16_t rgb565(uint32_t p) { return uint16_t((p >> 19 & 0x1F) << 11 | (p >> 10 & 0x3F) << 5 | (p >> 3 & 0x1F)); }

// The thumbnail grown back to the native size (each pixel twice in both
// directions), its five and six bits widened by shifting.
picture thumbnail_picture(const container &c) {
  picture p;
  for (int y = 0; y < NATIVE_H; y++)
    for (int x = 0; x < NATIVE_W; x++) {
      const uint16_t t = c.thumb[size_t(y / 2) * size_t(c.thumb_w) + size_t(x / 2)];
      p.px[size_t(y) * NATIVE_W + size_t(x)] =
          uint32_t(t >> 11) << 19 | uint32_t(t >> 5 & 0x3F) << 10 | uint32_t(t & 0x1F) << 3;
    }
  return p;
}

// Whether a picture shows the thumbnail's frame: every even pixel of the
// native columns x0..x1 - 1, reduced to RGB565, equals the thumbnail's.
bool shows_thumbnail(const picture &p, const container &c, int x0, int x1) {
  for (int y = 0; y < NATIVE_H; y += 2)
    for (int x = x0; x < x1; x += 2)
      if (rgb565(p.at(x, y)) != c.thumb[size_t(y / 2) * size_t(c.thumb_w) + size_t(x / 2)]) return false;
  return true;
}

long differing_pixels(const picture &a, const picture &b, int x0, int x1) {
  long n = 0;
  for (int y = 0; y < NATIVE_H; y++)
    for (int x = x0; x < x1; x++) n += a.at(x, y) != b.at(x, y);
  return n;
}

// The container's checks that this test relies on; a message when one fails.
std::optional<container> read_container(const uint8_t *d, size_t n, std::string &why) {
  if (n < 104 || std::memcmp(d, "FESTATE1", 8) != 0) return why = "not a save state", std::nullopt;
  if (crc32(0, d, uInt(n - 4)) != le32(d + n - 4)) return why = "checksum mismatch", std::nullopt;
  if (le32(d + 8) != 2 || std::strncmp(reinterpret_cast<const char *>(d + 12), "vellacrd", 32) != 0)
    return why = "not a version 2 state of vellacrd", std::nullopt;
  container c;
  c.thumb_w = le16(d + 92);
  c.thumb_h = le16(d + 94);
  const size_t thumb_end = 96 + 2 * size_t(c.thumb_w) * size_t(c.thumb_h);
  if (c.thumb_w != NATIVE_W / 2 || c.thumb_h != NATIVE_H / 2 || thumb_end + 8 > n ||
      thumb_end + 8 + le32(d + thumb_end) != n)
    return why = "unexpected layout", std::nullopt;
  for (size_t i = 96; i < thumb_end; i += 2) c.thumb.push_back(le16(d + i));
  return c;
}

std::optional<container> read_container_file(const std::string &path, std::string &why) {
  const std::vector<uint8_t> bytes = test_support::read_file(path);
  return read_container(bytes.data(), bytes.size(), why);
}

// A PNG of 8-bit RGB through libpng; empty when it cannot be read (yet).
std::vector<uint8_t> read_png(const std::string &path, int &w, int &h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  w = int(image.width);
  h = int(image.height);
  return rgb;
}

std::vector<std::string> files_in(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(folder, ec)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string text_of(const std::string &path) {
  const std::vector<uint8_t> b = test_support::read_file(path);
  return std::string(b.begin(), b.end());
}

// Polls `ready` until it holds, for at most a step's time. Deadlines are
// generous: the sanitizer build runs the same steps many times slower.
template <class F>
bool in_time(F ready) {
  return test_support::wait_until(ready, std::chrono::seconds(60), std::chrono::milliseconds(20));
}

struct program_run {
  // The program's process, its window and the failures counted.
  window_capture::frontend_window f;
  std::string dir, data, set, exit_shot;
  bool keep = false;
  int captures_saved = 0;

  // What the window shows now, followed to another window should SDL have
  // replaced the one it opened first (the renderer can need another visual).
  capture grab() { return window_capture::grab(f); }

  bool fail(const std::string &what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    f.failures++;
    const capture c = grab();
    window_capture::save(c, dir + "/failure.png");
    return false;
  }

  void note_capture(const char *name) {
    if (keep) window_capture::save(grab(), dir + "/" + std::to_string(++captures_saved) + "-" + name + ".png");
  }

  // The counters the window shows now, with the picture they were read from.
  std::optional<counters> observe(picture *shown = nullptr) {
    const std::optional<picture> p = window_picture(grab());
    if (!p) return {};
    const std::optional<counters> c = read_counters(*p);
    if (c && shown) *shown = *p;
    return c;
  }

  std::optional<counters> wait_for(bool (*ok)(const counters &, const counters &), const counters &ref) {
    std::optional<counters> last;
    in_time([&] {
      last = observe();
      return last && ok(*last, ref);
    });
    return last && ok(*last, ref) ? last : std::nullopt;
  }

  void hold(KeySym sym, bool down) { window_capture::hold_key(f, sym, down); }

  // A key pressed while a menu is open: waits until the rows show its effect
  // and, unless it closes the menu, until the menu is still again.
  bool menu_key(KeySym sym, const char *what, bool closes_menu = false) {
    const capture before = grab();
    window_capture::key(f, sym);
    const window_capture::area rows{0, 0, before.w, before.h * 85 / 100};
    if (!in_time([&] { return window_capture::differing(before, grab(), rows) > 40; }))
      return fail(std::string("the menu did not react to ") + what);
    if (closes_menu) {
      if (!in_time([&] { return observe().has_value(); }))
        return fail(std::string("the game picture did not come back after ") + what);
    } else {
      window_capture::settle(f);
    }
    return true;
  }

  std::string states_folder() const {
    const std::vector<std::string> found = files_in(data + "/states");
    return found.size() == 1 ? found[0] : "";
  }
};

bool counter_above(const counters &now, const counters &ref) { return now.frames > ref.frames; }
bool held_reached(const counters &now, const counters &ref) { return now.held >= ref.held; }

// The counters after every frame of a movie, replaying its words as the game does.
counters replay(counters from, const std::vector<uint32_t> &words) {
  for (uint32_t w : words) {
    const uint32_t p1 = w & 0xFF;
    from.frames = (from.frames + 1) & 0xFFFF;
    if (p1) {
      from.held = (from.held + 1) & 0xFFFF;
      from.hash = (from.hash * 31 + p1) & 0xFFFF;
    }
  }
  return from;
}

// Waits until the player 1 inputs have been let go: the counter moves on and
// the input record stays.
std::optional<counters> settled_inputs(program_run &s) {
  std::optional<counters> first = s.observe(), now;
  const bool ok = in_time([&] {
    now = s.observe();
    if (!now) return false;
    if (!first || now->held != first->held || now->hash != first->hash) {
      first = now;
      return false;
    }
    return now->frames >= first->frames + 20;
  });
  return ok ? now : std::nullopt;
}

// The window opens at the size it should (none expected: 0 x 0) with the
// main menu (`menu`, as attach() found it); Return on its first row starts the game.
bool start_game(program_run &s, const capture &menu, int expect_w, int expect_h) {
  std::fprintf(stderr, "start the game from the main menu\n");
  if (menu.w == 0) return s.fail("the main menu was never drawn");
  s.note_capture("main-menu");
  std::fprintf(stderr, "window %d x %d\n", menu.w, menu.h);
  if (expect_w && (menu.w != expect_w || menu.h != expect_h))
    return s.fail("the window is not " + std::to_string(expect_w) + " x " + std::to_string(expect_h));
  if (!s.menu_key(XK_Return, "Return on Start Game", true)) return false;
  const std::optional<counters> now = s.wait_for(counter_above, counters{200, 0, 0});
  if (!now) return s.fail("the game did not reach frame 200");
  s.note_capture("playing");
  return true;
}

bool rewind_while_held(program_run &s) {
  const std::optional<counters> before = s.observe();
  if (!before) return s.fail("no picture before rewinding");
  std::fprintf(stderr, "hold Backspace at frame %u\n", before->frames);
  s.hold(XK_BackSpace, true);
  uint32_t lowest = before->frames;
  const bool back = in_time([&] {
    const std::optional<counters> now = s.observe();
    if (now) lowest = std::min(lowest, now->frames);
    return lowest + 60 <= before->frames;
  });
  s.note_capture("rewinding");
  s.hold(XK_BackSpace, false);
  std::fprintf(stderr, "the frame count went back to %u\n", lowest);
  if (!back) return s.fail("holding Backspace did not take the game back 60 frames");
  if (!s.wait_for(counter_above, counters{lowest + 30, 0, 0}))
    return s.fail("the game did not run on after Backspace was let go");
  return true;
}

// Records a movie from the Extras menu while player 1 presses A, then A and
// Right, then Right; pauses and quick saves where the recording ends.
bool record_movie(program_run &s, counters &end, container &saved) {
  std::fprintf(stderr, "record an input movie\n");
  if (!s.menu_key(XK_Escape, "Escape during play")) return false;
  s.note_capture("paused-menu");
  for (int i = 0; i < 8; i++)  // Resume, Restart, Save, Load, Display, Audio, Controllers, Gadgets: Extras
    if (!s.menu_key(XK_Down, "Down on the Paused screen")) return false;
  if (!s.menu_key(XK_Return, "Return on Extras")) return false;
  // Rewind, its memory limit, its history, three autosave and focus rows: Record Input Movie.
  for (int i = 0; i < 6; i++)
    if (!s.menu_key(XK_Down, "Down on the Extras screen")) return false;
  s.note_capture("extras-record");
  if (!s.menu_key(XK_Return, "Return on Record Input Movie", true)) return false;

  const std::optional<counters> start = s.observe();
  if (!start) return s.fail("no picture after the recording started");
  s.hold(XK_z, true);
  bool pressed = s.wait_for(held_reached, counters{0, start->held + 20, 0}).has_value();
  s.hold(XK_Right, true);
  pressed = pressed && s.wait_for(held_reached, counters{0, start->held + 40, 0}).has_value();
  s.hold(XK_z, false);
  pressed = pressed && s.wait_for(held_reached, counters{0, start->held + 60, 0}).has_value();
  s.hold(XK_Right, false);
  if (!pressed) return s.fail("player 1's keys did not reach the game");
  const std::optional<counters> let_go = settled_inputs(s);
  if (!let_go) return s.fail("the game did not settle after the keys were let go");

  // Pause, then quick save: the slot holds the frame on which the recording ends.
  window_capture::key(s.f, XK_Pause);
  window_capture::key(s.f, XK_F5);
  std::string slot, why;
  std::optional<container> c;
  if (!in_time([&] {
        slot = s.states_folder() + "/slot01.fest";
        c = read_container_file(slot, why);
        return c.has_value();
      }))
    return s.fail("F5 wrote no slot 1 (" + why + ")");
  saved = *c;
  const std::optional<counters> in_slot = read_counters(thumbnail_picture(saved));
  if (!in_slot) return s.fail("the slot's thumbnail shows no counters");
  end = *in_slot;
  std::fprintf(stderr, "recording ends at frame %u: %u frames held, hash %04X\n", end.frames, end.held, end.hash);
  if (end.held != let_go->held || end.hash != let_go->hash) return s.fail("the slot does not hold the game as played");
  // The paused window shows the saved frame.
  picture shown;
  if (!in_time([&] { return s.observe(&shown) && shows_thumbnail(shown, saved, CLEAR_X0, CLEAR_X1); }))
    return s.fail("the paused window does not show the frame in slot 1");
  s.note_capture("saved");
  return true;
}

bool stop_recording(program_run &s) {
  std::fprintf(stderr, "stop the recording\n");
  if (!s.menu_key(XK_Escape, "Escape while paused")) return false;
  // The menus keep their rows: Extras on the Paused screen, the movie row on Extras.
  if (!s.menu_key(XK_Return, "Return on Extras")) return false;
  s.note_capture("extras-stop");
  if (!s.menu_key(XK_Return, "Return on Stop Recording")) return false;
  if (!s.menu_key(XK_Escape, "Escape on Extras")) return false;
  if (!s.menu_key(XK_Escape, "Escape on the Paused screen", true)) return false;
  window_capture::key(s.f, XK_Pause);
  const std::optional<counters> now = s.observe();
  if (!now || !s.wait_for(counter_above, counters{now->frames + 10, 0, 0}))
    return s.fail("the game did not run on after the pause");
  return true;
}

// The recorded file, read here: its start state, its words, and what the
// game must show after replaying them.
bool check_movie_file(program_run &s, const counters &end, std::vector<uint32_t> &words) {
  const std::vector<std::string> movies = files_in(s.data + "/movies");
  if (movies.size() != 1) return s.fail("expected one movie, found " + std::to_string(movies.size()));
  const std::string name = fs::path(movies[0]).filename().string();
  if (name.rfind("movie-vellacrd-", 0) != 0 || fs::path(name).extension() != ".femv")
    return s.fail("unexpected movie name " + name);
  const std::vector<uint8_t> m = test_support::read_file(movies[0]);
  if (m.size() < 12 || std::memcmp(m.data(), "FEMOVIE1", 8) != 0) return s.fail("not a movie file: " + name);
  const uint32_t length = le32(&m[8]);
  std::string why;
  const std::optional<container> start =
      m.size() >= 12 + size_t(length) ? read_container(&m[12], length, why) : (why = "truncated", std::nullopt);
  if (!start) return s.fail("the movie's start state: " + why);
  if ((m.size() - 12 - length) % 4 != 0) return s.fail("the movie's words do not fill whole words");
  for (size_t at = 12 + length; at < m.size(); at += 4) words.push_back(le32(&m[at]));
  const std::optional<counters> from = read_counters(thumbnail_picture(*start));
  if (!from) return s.fail("the movie's thumbnail shows no counters");
  size_t a = 0, both = 0, right = 0;
  for (uint32_t w : words) a += w == 0x10, both += w == 0x18, right += w == 0x08;
  std::fprintf(stderr, "movie %s: from frame %u, %zu words: A alone on %zu, with Right on %zu, Right alone on %zu\n",
               name.c_str(), from->frames, words.size(), a, both, right);
  if (!a || !both || !right) return s.fail("the movie lacks the keys pressed while recording");
  // One word per frame run while recording, and they replay to the last frame recorded.
  if (!(replay(*from, words) == end)) return s.fail("the movie's words do not replay to the frame it ended on");
  return true;
}

bool play_movie(program_run &s, const counters &end) {
  // Move away from the recorded end first, so that only a replay can bring it back.
  const std::optional<counters> now = s.observe();
  if (!now) return s.fail("no picture before playing on");
  s.hold(XK_z, true);
  const bool moved = s.wait_for(held_reached, counters{0, end.held + 10, 0}).has_value();
  s.hold(XK_z, false);
  if (!moved || !settled_inputs(s)) return s.fail("player 1's A did not reach the game");

  std::fprintf(stderr, "play the latest movie\n");
  if (!s.menu_key(XK_Escape, "Escape during play")) return false;
  if (!s.menu_key(XK_Return, "Return on Extras")) return false;
  if (!s.menu_key(XK_Down, "Down on Record Input Movie")) return false;
  if (!s.menu_key(XK_Return, "Return on Play Latest Movie")) return false;
  s.note_capture("play-question");
  if (!s.menu_key(XK_Left, "Left on the question")) return false;
  if (!s.menu_key(XK_Return, "Return on Yes", true)) return false;
  const std::string log = s.data + "/frontend.log";
  if (!in_time([&] { return text_of(log).find("] movie playback finished") != std::string::npos; }))
    return s.fail("the playback did not finish");
  // The log line comes before the frame that ends the playback is shown.
  const std::optional<counters> after = s.wait_for(counter_above, counters{end.frames - 1, 0, 0});
  s.note_capture("played");
  if (!after) return s.fail("no picture after the playback");
  std::fprintf(stderr, "after the playback: frame %u, %u frames held, hash %04X\n", after->frames, after->held,
               after->hash);
  if (after->held != end.held || after->hash != end.hash || after->frames < end.frames)
    return s.fail("the playback did not end on the recorded frame's inputs");
  return true;
}

bool quick_load(program_run &s, const counters &end, const container &saved) {
  // Play on past the saved frame, which the playback has just shown again,
  // so that only the load can bring it back.
  if (!s.wait_for(counter_above, counters{end.frames + 30, 0, 0}))
    return s.fail("the game did not run on after the playback");
  std::fprintf(stderr, "pause and quick load\n");
  window_capture::key(s.f, XK_Pause);
  window_capture::key(s.f, XK_F9);
  picture shown;
  if (!in_time([&] { return s.observe(&shown) && shows_thumbnail(shown, saved, CLEAR_X0, CLEAR_X1); }))
    return s.fail("F9 did not bring back the frame in slot 1");
  s.note_capture("loaded");
  const std::optional<counters> c = read_counters(shown);
  if (!c || !(*c == end)) return s.fail("the loaded frame shows other counters");
  return true;
}

bool screenshot(program_run &s, const container &saved, picture &shot) {
  std::fprintf(stderr, "take a screenshot\n");
  window_capture::key(s.f, XK_F12);
  std::string path;
  if (!in_time([&] {
        for (const std::string &f : files_in(s.data + "/screenshots")) {
          int w = 0, h = 0;
          const std::vector<uint8_t> rgb = read_png(f, w, h);
          if (rgb.empty()) continue;
          if (w != DISPLAYED_W || h != DISPLAYED_H) return true;
          path = f;
          shot = from_displayed(rgb);
          return true;
        }
        return false;
      }))
    return s.fail("F12 wrote no screenshot");
  if (path.empty()) return s.fail("the screenshot is not the displayed picture's size");
  const std::string name = fs::path(path).filename().string();
  if (name.rfind("vellacrd-shot-", 0) != 0) return s.fail("unexpected screenshot name " + name);
  if (!shows_thumbnail(shot, saved, 0, NATIVE_W)) return s.fail("the screenshot is not the loaded frame");
  picture shown;
  if (!in_time([&] { return s.observe(&shown) && differing_pixels(shown, shot, CLEAR_X0, CLEAR_X1) == 0; }))
    return s.fail("the screenshot differs from the window: " +
                  std::to_string(differing_pixels(shown, shot, CLEAR_X0, CLEAR_X1)) + " pixels");
  return true;
}

bool close_window(program_run &s, const picture &shot) {
  std::fprintf(stderr, "close the window\n");
  XEvent e{};
  e.xclient.type = ClientMessage;
  Display *d = s.f.display;
  e.xclient.window = s.f.window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, s.f.window, False, NoEventMask, &e);
  XSync(d, False);
  int status = 0;
  if (!in_time([&] { return waitpid(s.f.child, &status, WNOHANG) == s.f.child; }))
    return s.fail("the program did not end when its window was closed");
  s.f.child = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return s.fail("the program ended with status " + std::to_string(status));
  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = read_png(s.exit_shot, w, h);
  if (w != NATIVE_W || h != NATIVE_H) return s.fail("no exit screenshot of the native size");
  picture exit_picture;
  for (size_t i = 0; i < exit_picture.px.size(); i++)
    exit_picture.px[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  if (differing_pixels(exit_picture, shot, 0, NATIVE_W) != 0)
    return s.fail("the exit screenshot differs from the screenshot of the same paused frame");
  // The game ran no frame since the quick load: it is slot 1's state, which
  // is on disk already, so closing it has nothing new to autosave.
  if (fs::exists(s.states_folder() + "/autosave.fest")) return s.fail("an autosave of the loaded state at exit");
  const std::string log = text_of(s.data + "/frontend.log");
  if (log.find("no autosave: the game has run no frame since it began") == std::string::npos)
    return s.fail("the exit does not say why it made no autosave");
  return true;
}

// The program in a child process: what its `main` does, with its own data
// folder, SDL's X11 video and dummy sound, its output in program.out. The
// child ends through exit, so that a sanitizer build checks the whole
// program's memory for leaks when it closes.
pid_t start_program(const program_run &s, const std::vector<std::string> &extra) {
  std::vector<std::string> args = {"corvessa", "--rom", s.set, "--screenshot", s.exit_shot};
  args.insert(args.end(), extra.begin(), extra.end());
  const std::string out = s.dir + "/program.out";
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("HOME", s.dir.c_str(), 1);
  setenv("XDG_DATA_HOME", s.dir.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (const char *name : {"APPIMAGE", "SteamDeck", "STEAM_DECK", "FE_PROFILE", "VELLA_INTERPRETER"}) unsetenv(name);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
  close(fd);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::exit(app_main(int(args.size()), argv.data()));
}

}  // namespace

int main(int argc, char **argv) {
  program_run s;
  int expect_w = 0, expect_h = 0;
  std::vector<std::string> extra;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--keep") {
      s.keep = true;
    } else if (a == "--expect-window" && i + 1 < argc) {
      std::sscanf(argv[++i], "%dx%d", &expect_w, &expect_h);
    } else if (a == "--") {
      extra.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  if (!window_capture::have_display()) return 1;
  s.dir = test_support::make_temp_dir("corvessa_window");
  s.data = s.dir + "/Larkspindle/Corvessa";
  s.exit_shot = s.dir + "/exit.png";
  fs::create_directories(s.data);
  {
    // Rewind is off until the player turns it on; vsync has nothing to wait for under Xvfb.
    std::ofstream ini(s.data + "/settings.ini");
    ini << "[display]\nvsync=0\n[ui]\nrewind=1\n";
  }
  s.set = make_counter_game_set(s.dir);
  // The program starts before this process opens its own connection, which
  // the child would otherwise inherit; its presents are counted from the start.
  if (!window_capture::prepare(s.f, "program_window")) return 1;
  const capture menu = window_capture::attach(s.f, start_program(s, extra));
  bool ready = s.f.display != nullptr;
  for (KeySym sym :
       {XK_Return, XK_Escape, XK_Down, XK_Left, XK_BackSpace, XK_z, XK_Right, XK_Pause, XK_F5, XK_F9, XK_F12})
    if (ready && !XKeysymToKeycode(s.f.display, sym))
      ready = s.fail(std::string("the X server's keymap has no ") + XKeysymToString(sym));
  if (ready) {
    counters end;
    container saved;
    std::vector<uint32_t> words;
    picture shot;
    (void)(start_game(s, menu, expect_w, expect_h) && rewind_while_held(s) && record_movie(s, end, saved) &&
           stop_recording(s) && check_movie_file(s, end, words) && play_movie(s, end) && quick_load(s, end, saved) &&
           screenshot(s, saved, shot) && close_window(s, shot));
  }
  const int failures = window_capture::stop(s.f);
  if (failures || s.keep) {
    std::fprintf(stderr, "program output:\n%s\ndata folder and captures kept in %s\n",
                 text_of(s.dir + "/program.out").c_str(), s.dir.c_str());
  } else {
    test_support::remove_tree(s.dir);
  }
  return window_capture::verdict(failures);
}
