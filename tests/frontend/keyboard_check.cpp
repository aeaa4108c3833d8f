// Runs the frontend with the test game in a real X window (under Xvfb) and
// sends it key events through the X server: the keys must reach SDL's
// keyboard state and from there the game's input word and picture. Exits 0
// when they do.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/shell/startup.h"
#include "tests/frontend/test_adapter.h"
#include "tests/frontend/window_capture.h"

namespace {

constexpr uint32_t PRESS_FRAME = 30, RELEASE_FRAME = 70;
constexpr int RUN_FRAMES = 100;
Display *sender = nullptr;
// From frame 2 on: the word each frame runs with (set before the frame), and
// picture pixel (1, 0) as the frontend last fetched it, before that frame.
std::vector<input_word> words;
std::vector<uint32_t> picture_bits;
int failures = 0;

void send_key(KeySym sym, bool press) {
  Display *frontend_display = nullptr;
  Window window = 0;
  if (!window_capture::x11_window(frontend.window, &frontend_display, &window)) {
    failures++;
    return;
  }
  XKeyEvent e{};
  e.type = press ? KeyPress : KeyRelease;
  e.display = sender;
  e.window = window;
  e.root = DefaultRootWindow(sender);
  e.subwindow = None;
  e.time = CurrentTime;
  e.same_screen = True;
  e.keycode = XKeysymToKeycode(sender, sym);
  XEvent event;
  event.xkey = e;
  XSendEvent(sender, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
  // Once the server has answered, it has passed the event on to the
  // frontend's connection, so the next pass of the loop reads it, however
  // late the server runs.
  XSync(sender, False);
}

// Called by the test game before each frame, on the frontend's thread.
void on_frame(uint32_t frame) {
  if (frame >= 2) {
    words.push_back(test_counters.last_input);
    picture_bits.push_back(frontend.frame_rgb[1] & 0xFFFFFF);
  }
  if (frame == PRESS_FRAME) {
    send_key(XK_z, true);  // A
    send_key(XK_5, true);  // Coin: a 5-frame pulse
  } else if (frame == RELEASE_FRAME) {
    send_key(XK_z, false);
    send_key(XK_5, false);
  }
}

}  // namespace

int main() {
  if (!window_capture::have_display()) return 1;
  sender = XOpenDisplay(nullptr);
  if (!sender) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  test_config.on_frame = on_frame;
  const int code = test_run_in_window("keyboard_check", "fekeys", "[display]\nvsync=0\n", RUN_FRAMES);
  XCloseDisplay(sender);
  if (code != 0) {
    std::fprintf(stderr, "frontend_run returned %d\n", code);
    return 1;
  }
  // words[i] and picture_bits[i] belong to frame i + 2.
  int a_frames = 0, coin_frames = 0, coin_runs = 0, first_a = -1, picture_a = 0;
  bool coin_before = false;
  for (size_t i = 0; i < words.size(); i++) {
    const input_word w = words[i];
    if (w & INPUT_P1_A) {
      a_frames++;
      if (first_a < 0) first_a = int(i) + 2;
    }
    const bool coin = (w & INPUT_COIN1) != 0;
    coin_frames += coin;
    coin_runs += coin && !coin_before;
    coin_before = coin;
    // The picture is fetched once per pass, after up to four frames: it
    // shows the word of one of the four frames before this one.
    bool shown = i == 0;
    for (size_t back = 1; back <= 4 && back <= i; back++) shown |= picture_bits[i] == (words[i - back] & 0xFFFFFF);
    if (!shown) {
      std::fprintf(stderr, "frame %zu: picture shows 0x%06X, the word was 0x%06X\n", i + 2, picture_bits[i],
                   unsigned(w));
      failures++;
    }
    if (picture_bits[i] & INPUT_P1_A) picture_a++;
  }
  std::fprintf(stderr, "A held on %d frames from frame %d; coin on %d frames in %d run(s)\n", a_frames, first_a,
               coin_frames, coin_runs);
  // The key is held from soon after PRESS_FRAME to soon after RELEASE_FRAME.
  if (first_a <= int(PRESS_FRAME) || first_a > int(PRESS_FRAME) + 5) failures++;
  if (a_frames < int(RELEASE_FRAME - PRESS_FRAME) - 5 || a_frames > int(RELEASE_FRAME - PRESS_FRAME) + 5) failures++;
  if (coin_frames != 5 || coin_runs != 1) failures++;
  if (picture_a < 10) failures++;
  return window_capture::verdict(failures);
}
