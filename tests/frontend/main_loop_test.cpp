// Passes of the main loop on a clock of the test's own: the frontend runs
// whole, in this process, with the test game under SDL's dummy drivers (whose
// software renderer returns from present at once, as a display that ignores
// vsync does). Every pass ends in the test's wait, which moves the clock on
// by the pass's sleep and some work, records what the pass did and acts.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/persist/save_states.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/quit_signals.h"
#include "frontend/shell/startup.h"
#include "frontend/test_hooks.h"
#include "frontend/ui/menu.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

struct pass_record {
  uint64_t start_ms;  // on the test's clock
  uint32_t sleep_ms;
  int32_t presents;
  uint32_t frames;  // game frames run in the pass
  int32_t screen;   // the menu's top screen after it, -1 without a menu
};

// The run under way: its clock, what each pass did, and what the test does
// after pass n (0-based; return false to end the run).
struct loop_run {
  uint64_t now = 0, freq = 1, started = 0;
  double work_ms = 0;
  std::vector<pass_record> passes;
  std::function<bool(size_t)> after_pass;
  int32_t count_seen = 0;
  uint64_t window_seen = 0;
  uint32_t frames_seen = 0;
  uint64_t pass_start = 0;
};
loop_run *current = nullptr;

uint64_t test_clock() { return current->now; }

void end_of_pass(uint32_t ms) {
  loop_run &r = *current;
  const frontend_state &f = frontend;
  // The rate window starts its count again when it closes, before the draw.
  const int32_t presents =
      f.rate_start != r.window_seen ? f.rate_presented_frames : f.rate_presented_frames - r.count_seen;
  r.count_seen = f.rate_presented_frames;
  r.window_seen = f.rate_start;
  r.passes.push_back(pass_record{(r.pass_start - r.started) * 1000 / r.freq, ms, presents,
                                 uint32_t(test_counters.total_frames) - r.frames_seen,
                                 f.menu_open ? menu_top_screen() : -1});
  r.frames_seen = uint32_t(test_counters.total_frames);
  r.now += uint64_t((double(ms) + r.work_ms) * double(r.freq) / 1000.0);
  r.pass_start = r.now;
  if (!r.after_pass(r.passes.size() - 1)) frontend.quit = 1;
}

void push_key(SDL_Scancode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = key;
  e.key.keysym.sym = SDL_GetKeyFromScancode(key);
  e.key.state = SDL_PRESSED;
  SDL_PushEvent(&e);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  SDL_PushEvent(&e);
}

void push_axis(SDL_GameControllerAxis axis, int16_t value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.axis = uint8_t(axis);
  e.caxis.value = value;
  SDL_PushEvent(&e);
}

void push_window_event(SDL_WindowEventID what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  SDL_PushEvent(&e);
}

// What a window's close button or Alt+F4 gives: a window event and a quit
// event together.
void push_close_request() {
  push_window_event(SDL_WINDOWEVENT_CLOSE);
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

// A file dropped on the window.
void push_drop(const std::string &path) {
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = SDL_strdup(path.c_str());
  SDL_PushEvent(&e);
}

// What the test does after given passes; each event is taken in the pass after.
using steps = std::map<size_t, std::function<void()>>;

steps then(steps first, const steps &more) {
  first.insert(more.begin(), more.end());
  return first;
}

void up() { push_key(SDL_SCANCODE_UP); }
void down() { push_key(SDL_SCANCODE_DOWN); }
void left() { push_key(SDL_SCANCODE_LEFT); }
void enter() { push_key(SDL_SCANCODE_RETURN); }
void escape() { push_key(SDL_SCANCODE_ESCAPE); }

// The questions of the ways out, asked from pass b on. Esc opens the Paused
// menu on Resume; Up wraps to its last row, Exit, and once more to Return to
// Main Menu, once more to Switch Game, whose screen opens on the current game
// with the other one below it. Each question opens on No.
steps asks_exit(size_t b) { return {{b, escape}, {b + 5, up}, {b + 10, enter}}; }
steps asks_main_menu(size_t b) { return {{b, escape}, {b + 5, up}, {b + 7, up}, {b + 10, enter}}; }
steps asks_switch_game(size_t b) {
  return {{b, escape}, {b + 5, up}, {b + 7, up}, {b + 9, up}, {b + 11, enter}, {b + 15, down}, {b + 17, enter}};
}
steps answers_yes(size_t b) { return {{b, left}, {b + 5, enter}}; }

// The settings under which Switch Game has the other game to go to.
const char *const OTHER_GAME = "[paths]\nrom_beta=ROM\n";
const char *const EXIT_QUESTION = "Exit without saving?\nThe autosave failed (Not a directory).";

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

int32_t presents_in(const std::vector<pass_record> &passes, size_t from, size_t to) {
  int32_t n = 0;
  for (size_t i = from; i < to && i < passes.size(); i++) n += passes[i].presents;
  return n;
}

class MainLoop : public ::testing::Test {
 protected:
  std::string dir, rom, data_dir;
  game_adapter records[2];
  frontend_app app{};
  loop_run run_state;
  // A file where the states folder goes: every save state fails to be written.
  bool states_unusable = false;

  void TearDown() override {
    test_hooks.menu_clock = nullptr;
    test_hooks.pass_wait_hook = nullptr;
    current = nullptr;
    unsetenv("SDL_DISKAUDIOFILE");
    if (!dir.empty()) test_support::remove_tree(dir);
  }

  // Runs the frontend afresh (a new data folder with these display settings
  // and a test ROM at `rom`) with these arguments on the test's clock, each
  // pass taking work_ms besides its sleep. "ROM" in the arguments and the
  // settings stands for the test ROM's path.
  void run(std::string display_settings, std::vector<std::string> args, double work_ms,
           std::function<bool(size_t)> after_pass) {
    if (!dir.empty()) test_support::remove_tree(dir);
    dir = test_support::make_temp_dir("feloop");
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // No sound device: the frames' clock follows a playing device's, and a
    // device plays on the real clock, not on the test's. The disk driver
    // opens nothing where its file cannot be made.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/missing/device.raw").c_str(), 1);
    rom = dir + "/alpha.rom";
    ASSERT_TRUE(test_write_rom(rom.c_str()));
    data_dir = dir + "/Larkspindle/Corvessa - Test_Build";
    std::filesystem::create_directories(data_dir);
    if (states_unusable) std::ofstream(data_dir + "/states") << "not a folder";
    for (size_t at = display_settings.find("ROM"); at != std::string::npos; at = display_settings.find("ROM", at))
      display_settings.replace(at, 3, rom);
    std::ofstream(data_dir + "/settings.ini") << "[display]\n" << display_settings;
    for (std::string &a : args)
      if (a == "ROM") a = rom;
    test_config = test_adapter_config{};
    test_reset_counters();

    run_state = loop_run{};
    run_state.freq = SDL_GetPerformanceFrequency();
    run_state.now = run_state.started = run_state.pass_start = 1000 * run_state.freq;
    run_state.work_ms = work_ms;
    run_state.after_pass = std::move(after_pass);
    current = &run_state;
    test_hooks.menu_clock = test_clock;
    test_hooks.pass_wait_hook = end_of_pass;
    test_adapter_records(records);
    app = test_app(records, 2);
    args.insert(args.begin(), "loop_test");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(frontend_run(&app, int(args.size()), argv.data()), 0);
  }

  // A ROM set (spare.rom, made then) dropped on the window over the Paused menu.
  steps asks_switch_rom(size_t b) {
    return {{b, escape}, {b + 5, [this] {
                            ASSERT_TRUE(test_write_rom((dir + "/spare.rom").c_str()));
                            push_drop(dir + "/spare.rom");
                          }}};
  }

  // Runs the game (--no-menu) and takes these steps; the run ends after pass `last`.
  void play(const std::string &settings, const steps &act, size_t last = 120) {
    run(settings, {"--rom", "ROM", "--no-menu"}, 0.5, [&](size_t n) {
      const auto step = act.find(n);
      if (step != act.end()) step->second();
      return n < last;
    });
  }
  bool quit_before_the_end(size_t last = 120) const { return run_state.passes.size() < last + 1; }

  std::string log() const {
    const std::vector<uint8_t> bytes = test_support::read_file(data_dir + "/frontend.log");
    return std::string(bytes.begin(), bytes.end());
  }
  // The autosaves that failed, by their "Save failed" lines.
  size_t autosave_failures() const {
    const std::string text = log();
    size_t failures = 0;
    for (size_t at = text.find("Save failed: cannot write "); at != std::string::npos;
         at = text.find("Save failed: cannot write ", at + 1)) {
      failures++;
      const std::string line = text.substr(at, text.find('\n', at) - at), end = "/autosave.fest (Not a directory)";
      EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end);
    }
    return failures;
  }
  // The lines that say a game was left without its autosave.
  size_t left_unsaved_lines() const {
    const std::string text = log(), line = "] game left without its autosave (Not a directory)\n";
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
  }
  bool autosave_written() const {
    bool found = false;
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(data_dir + "/states", ec))
      found = found || e.path().filename() == "autosave.fest";
    return found;
  }
};

// What the question on top of the menu is, with the ROM set waiting beside it.
struct open_question {
  int32_t depth = 0, type = -1, value = 0;
  std::vector<int32_t> stack;
  std::string text, pending;
  bool operator==(const open_question &o) const {
    return depth == o.depth && type == o.type && value == o.value && stack == o.stack && text == o.text &&
           pending == o.pending;
  }
};
open_question question_now() {
  const menu_state &m = frontend.menu_state;
  open_question q;
  if (!frontend.menu_open || !is_top(SCREEN_CONFIRM)) return q;
  q.depth = m.depth;
  q.type = m.confirm_type;
  q.value = m.confirm_value;
  q.stack.assign(m.stack, m.stack + m.depth);
  q.text = m.confirm_text;
  q.pending = frontend.pending_rom_path;
  return q;
}

// The Main Menu without a ROM set: once its fade-in is over it presents
// nothing; what changes the picture presents, and then it is still again.
TEST_F(MainLoop, IdleMenuPresentsOnlyWhatChanges) {
  struct stimulus {
    const char *what;
    std::function<void()> act;
    int32_t at_least, at_most;  // presents in the 60 passes that follow
  } cases[] = {
      {"nothing", [] {}, 0, 0},
      {"a window exposed", [] { push_window_event(SDL_WINDOWEVENT_EXPOSED); }, 1, 1},
      {"the window resized", [] { push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED); }, 1, 1},
      {"focus gained", [] { push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED); }, 1, 1},
      {"a key the menu does not use", [] { push_key(SDL_SCANCODE_F8); }, 0, 0},
      {"a controller's stick inside its dead zone", [] { push_axis(SDL_CONTROLLER_AXIS_LEFTY, 900); }, 0, 0},
      // The key pass, the cursor drawn where it went, and the highlight's glide.
      {"Down", [] { push_key(SDL_SCANCODE_DOWN); }, 3, 40},
      // Return on Select Version opens that screen, which fades in.
      {"Return",
       [] {
         frontend.menu_state.cursor[SCREEN_MAIN] = 1;
         push_key(SDL_SCANCODE_RETURN);
       },
       10, 60},
  };
  for (const stimulus &c : cases) {
    SCOPED_TRACE(c.what);
    run("", {}, 0.2, [&](size_t n) {
      if (n == 59) c.act();
      return n < 200;
    });
    const std::vector<pass_record> &p = run_state.passes;
    ASSERT_EQ(p.size(), 201u);
    // Every pass draws while the menu fades in (160 ms).
    for (size_t i = 0; p[i].start_ms <= 160; i++) EXPECT_EQ(p[i].presents, 1) << "pass " << i;
    EXPECT_EQ(presents_in(p, 30, 60), 0) << "a still menu presents nothing";
    const int32_t after = presents_in(p, 60, 120);
    EXPECT_GE(after, c.at_least);
    EXPECT_LE(after, c.at_most);
    if (c.at_least > 0) {
      EXPECT_EQ(p[60].presents, 1) << "the change shows in its own pass";
    }
    EXPECT_EQ(presents_in(p, 120, p.size()), 0) << "still again";
    for (const pass_record &r : p) EXPECT_EQ(r.sleep_ms, 8u);
  }
}

// Every screen over a running game comes to rest: nothing it draws changes
// the state it draws from for good.
TEST_F(MainLoop, EveryScreenComesToRest) {
  for (int32_t screen = SCREEN_MAIN; screen <= SCREEN_ROM_CONFIG; screen++) {
    if (screen == SCREEN_CAPTURE) continue;  // it counts down and closes
    SCOPED_TRACE(screen);
    run("", {"--rom", "ROM", "--no-menu"}, 0.2, [&](size_t n) {
      if (n == 9) open_menu(screen);
      return n < 100;
    });
    const std::vector<pass_record> &p = run_state.passes;
    EXPECT_EQ(p[10].screen, screen);
    EXPECT_EQ(presents_in(p, 70, p.size()), 0);
  }
}

TEST_F(MainLoop, KeysMoveTheMenuAtOnce) {
  int32_t cursor_before_key = -1, cursor_after_key = -1;
  run("", {}, 0.2, [&](size_t n) {
    if (n == 40) {
      cursor_before_key = frontend.menu_state.cursor[SCREEN_MAIN];
      push_key(SDL_SCANCODE_DOWN);
    }
    if (n == 41) cursor_after_key = frontend.menu_state.cursor[SCREEN_MAIN];
    return n < 60;
  });
  EXPECT_EQ(cursor_before_key, 1);  // Select Game: without a ROM set, Start Game is disabled
  EXPECT_EQ(cursor_after_key, 2);
  EXPECT_EQ(run_state.passes[41].presents, 1);
}

// The binding capture counts down in whole seconds and gives up after five
// (in its own draw) with nothing else happening: it presents when the
// count changes, not every pass.
TEST_F(MainLoop, CaptureCountsDownAndGivesUp) {
  run("", {}, 0.2, [&](size_t n) {
    if (n == 59) {
      menu_state &m = frontend.menu_state;
      m.capture_index = HOTKEY_MENU;
      m.capture_kind = 0;
      m.capture_hotkey = 1;
      m.capture_start = menu_now();
      menu_push(SCREEN_CAPTURE);
    }
    return n < 800;
  });
  const std::vector<pass_record> &p = run_state.passes;
  ASSERT_EQ(p[60].screen, SCREEN_CAPTURE);
  size_t closed = 60;
  while (closed < p.size() && p[closed].screen == SCREEN_CAPTURE) closed++;
  ASSERT_LT(closed, p.size()) << "the capture never gave up";
  const double shown_ms = double(p[closed].start_ms - p[59].start_ms);
  EXPECT_GE(shown_ms, 5000.0);
  EXPECT_LE(shown_ms, 5000.0 + 2 * 8.2);
  // The fade-in (20 passes) and eleven half-second marks.
  const int32_t shown = presents_in(p, 60, closed);
  EXPECT_GE(shown, 25);
  EXPECT_LE(shown, 40);
  EXPECT_EQ(p[closed].screen, SCREEN_MAIN);
}

// A toast presents when it appears and once more when it expires, and
// nothing while it merely shows.
TEST_F(MainLoop, ToastPresentsWhenItComesAndGoes) {
  size_t expiry_pass = 0;
  uint64_t until = 0;
  run("", {}, 0.2, [&](size_t n) {
    if (n == 40) {
      show_toast("Saved slot 3");
      until = frontend.menu_state.toast_until;
    }
    if (until && !expiry_pass && current->now > until) expiry_pass = n + 1;
    return n < 400;
  });
  const std::vector<pass_record> &p = run_state.passes;
  ASSERT_GT(expiry_pass, 41u);
  EXPECT_EQ(p[41].presents, 1);
  EXPECT_EQ(presents_in(p, 42, expiry_pass), 0);
  EXPECT_EQ(p[expiry_pass].presents, 1);
  EXPECT_EQ(presents_in(p, expiry_pass + 1, p.size()), 0);
}

// A running game at the game's rate, with vsync on a renderer that does not
// block and with vsync off (and display sync asked for on a display of
// unknown refresh, which falls back to the game's rate): as many frames as
// the clock owes, a present for every pass that ran one, and every pass
// without a frame sleeps.
TEST_F(MainLoop, RunningGameFramesFollowTheClock) {
  struct pace_case {
    const char *settings;
    double work_ms;
  } cases[] = {{"vsync=1\n", 0.5},
               {"vsync=1\n", 6.0},
               {"vsync=0\n", 0.5},
               {"vsync=0\n", 6.0},
               {"vsync=1\npacing=1\n", 2.0}};
  for (const pace_case &c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " work " + std::to_string(c.work_ms));
    run(c.settings, {"--rom", "ROM", "--no-menu"}, c.work_ms,
        [&](size_t n) { return run_state.passes[n].start_ms < 3000; });
    const std::vector<pass_record> &p = run_state.passes;
    uint32_t frames = 0;
    int32_t idle_presents = 0;
    for (size_t i = 0; i < p.size(); i++) {
      frames += p[i].frames;
      EXPECT_LE(p[i].frames, 4u);
      if (p[i].frames > 0) {
        EXPECT_EQ(p[i].presents, 1) << "pass " << i;
        continue;
      }
      idle_presents += p[i].presents;
      EXPECT_GE(p[i].sleep_ms, 1u) << "pass " << i << " spins";
    }
    // The test game runs at 60 Hz: 180 frames are owed by the last pass's
    // start, give or take the one in progress.
    const double owed = double(p.back().start_ms) * 60.0 / 1000.0;
    EXPECT_NEAR(double(frames), owed, 1.5);
    // The first pass, and the frame rate's window closing once a second.
    EXPECT_LE(idle_presents, 5);
    EXPECT_LT(double(p.size()), 2.5 * frames) << "passes without frames";
  }
}

// --frames N runs exactly N game frames, also when every pass is late and
// owes several at once.
TEST_F(MainLoop, FrameLimitHoldsWhenPassesCatchUp) {
  for (int32_t limit : {1, 5, 30}) {
    SCOPED_TRACE(limit);
    run("vsync=0\n", {"--rom", "ROM", "--no-menu", "--frames", std::to_string(limit)}, 45.0,
        [&](size_t n) { return n < 1000; });
    uint32_t frames = 0, most = 0;
    for (const pass_record &r : run_state.passes) {
      frames += r.frames;
      most = std::max(most, r.frames);
    }
    if (limit > 1) {
      EXPECT_GT(most, 1u) << "no pass caught up";
    }
    EXPECT_EQ(frames, uint32_t(limit));
    EXPECT_LT(run_state.passes.size(), 1000u) << "the run did not end by itself";
  }
}

// Pausing stops the frames and, once the picture shows "PAUSED", the
// presents; the loop then sleeps a period less 1 ms per pass. Unpausing runs
// again.
TEST_F(MainLoop, PausedGameIsQuiet) {
  for (const char *settings : {"vsync=1\n", "vsync=0\n"}) {
    SCOPED_TRACE(settings);
    run(settings, {"--rom", "ROM", "--no-menu"}, 1.0, [&](size_t n) {
      if (n == 30 || n == 130) push_key(SDL_SCANCODE_P);
      return n < 160;
    });
    const std::vector<pass_record> &p = run_state.passes;
    EXPECT_EQ(p[31].presents, 1) << "the pass that pauses shows it";
    for (size_t i = 32; i < 131; i++) {
      EXPECT_EQ(p[i].frames, 0u) << "pass " << i;
      EXPECT_EQ(p[i].sleep_ms, 15u) << "pass " << i;
    }
    // The frame rate's window closing may change the (hidden) rate twice.
    EXPECT_LE(presents_in(p, 32, 131), 2);
    EXPECT_GT(presents_in(p, 131, p.size()), 10);
  }
}

// Every way out the player asks for (the window's close request, Paused ->
// Exit, Return to Main Menu, Switch Game, a ROM set dropped on the window)
// whose autosave fails keeps the game and asks whether to go on without it,
// the focus on No. Yes goes where the player was going without another
// save; No goes back to the Paused menu, the same game and ROM set kept; a
// second close request or a signal ends the run as a quit that never asks,
// its autosave tried once more and logged. A made autosave, or none asked
// for, goes at once.
TEST_F(MainLoop, AnExitWhoseAutosaveFailsAsksFirst) {
  const steps close{{10, push_close_request}};
  const steps menu_exit = then(asks_exit(10), answers_yes(25));
  const steps main_menu = then(asks_main_menu(10), answers_yes(25));
  const steps switch_game = then(asks_switch_game(10), answers_yes(30));
  const steps switch_rom = then(asks_switch_rom(10), answers_yes(20));
  const steps yes = answers_yes(60), no{{60, enter}};
  const steps set_gone{{55, [this] { std::filesystem::remove(dir + "/spare.rom"); }}};
  // 130 passes over the menu after the first close: more than a second, when
  // the question it asked has stood long enough for a close to answer it.
  const steps close_again{{140, push_close_request}}, signal{{60, [] { frontend_quit_signal(SIGTERM); }}};
  const char *const other_game = OTHER_GAME;
  const char *const exit_question = "Exit without saving?\nThe autosave failed (Not a directory).";
  const char *const leave_question = "Leave the game without saving?\nThe autosave failed (Not a directory).";
  const char *const game_question = "Switch to Beta Test without saving?\nThe autosave failed (Not a directory).";
  const char *const rom_question = "Switch to spare.rom without saving?\nThe autosave failed (Not a directory).";
  struct exit_case {
    const char *what;
    bool states_unusable;
    std::string settings;
    steps act;
    const char *question;  // the question seen over the Paused menu, "" for none
    bool quits;
    int32_t screen;  // the menu's top screen at the end of a run that goes on
    bool running;
    size_t failures;  // "Save failed" lines logged
    bool autosaved;
    int32_t version = 0;                 // the game at the end
    const char *rom_file = "alpha.rom";  // and its ROM set, "" for none loaded
    const char *pending = "";            // the ROM set still waiting for an answer
  };
  const exit_case cases[] = {
      {"window close, autosave fails", true, "", close, exit_question, false, SCREEN_CONFIRM, true, 1, false},
      {"... Yes", true, "", then(close, yes), exit_question, true, -1, false, 1, false},
      {"... No", true, "", then(close, no), exit_question, false, SCREEN_PAUSED, true, 1, false},
      {"... closed again", true, "", then(close, close_again), exit_question, true, -1, false, 2, false},
      {"... a signal", true, "", then(close, signal), exit_question, true, -1, false, 2, false},
      {"window close, autosave made", false, "", close, "", true, -1, false, 0, true},
      {"window close, autosave off", true, "[ui]\nautosave_exit=0\n", close, "", true, -1, false, 0, false},
      {"Paused, Exit, Yes, autosave fails", true, "", menu_exit, exit_question, false, SCREEN_CONFIRM, true, 1, false},
      {"... Yes", true, "", then(menu_exit, yes), exit_question, true, -1, false, 1, false},
      {"Return to Main Menu, autosave fails", true, "", main_menu, leave_question, false, SCREEN_CONFIRM, true, 1,
       false},
      {"... Yes", true, "", then(main_menu, yes), leave_question, false, SCREEN_MAIN, false, 1, false},
      {"... No", true, "", then(main_menu, no), leave_question, false, SCREEN_PAUSED, true, 1, false},
      {"Return to Main Menu, autosave made", false, "", main_menu, "", false, SCREEN_MAIN, false, 0, true},
      {"Switch Game, autosave fails", true, other_game, switch_game, game_question, false, SCREEN_CONFIRM, true, 1,
       false},
      {"... Yes", true, other_game, then(switch_game, yes), game_question, false, SCREEN_MAIN, false, 1, false, 1},
      {"... No", true, other_game, then(switch_game, no), game_question, false, SCREEN_PAUSED, true, 1, false},
      // A close while another way out is asked about asks about the desktop
      // (ACloseWhileAnotherWayOutIsAskedAboutAsksAboutTheDesktop).
      {"... closed", true, other_game, then(switch_game, close_again), game_question, false, SCREEN_CONFIRM, true, 2,
       false},
      {"Switch Game, autosave made", false, other_game, switch_game, "", false, SCREEN_MAIN, false, 0, true, 1},
      {"Switch Game, autosave off", true, other_game + std::string("[ui]\nautosave_menu=0\n"), switch_game, "", false,
       SCREEN_MAIN, false, 0, false, 1},
      {"ROM switch, autosave fails", true, "", switch_rom, rom_question, false, SCREEN_CONFIRM, true, 1, false, 0,
       "alpha.rom", "spare.rom"},
      {"... Yes", true, "", then(switch_rom, yes), rom_question, false, SCREEN_MAIN, false, 1, false, 0, "spare.rom"},
      {"... No", true, "", then(switch_rom, no), rom_question, false, SCREEN_PAUSED, true, 1, false},
      {"... Yes, the set gone meanwhile", true, "", then(then(switch_rom, set_gone), yes), rom_question, false,
       SCREEN_MESSAGE, false, 1, false, 0, ""},
      {"ROM switch, autosave made", false, "", switch_rom, "", false, SCREEN_MAIN, false, 0, true, 0, "spare.rom"},
      {"ROM switch, autosave off", true, "[ui]\nautosave_menu=0\n", switch_rom, "", false, SCREEN_MAIN, false, 0, false,
       0, "spare.rom"},
  };
  for (const exit_case &c : cases) {
    SCOPED_TRACE(c.what);
    states_unusable = c.states_unusable;
    std::string question;
    int32_t focus = -1;
    run(c.settings, {"--rom", "ROM", "--no-menu"}, 0.5, [&](size_t n) {
      const menu_state &m = frontend.menu_state;
      // The Paused menu is never left without a game to pause (but for the
      // last pass of a run that quits).
      if (frontend.menu_open && !frontend.running && !frontend.quit) {
        EXPECT_NE(m.stack[0], SCREEN_PAUSED) << "pass " << n;
      }
      if (question.empty() && frontend.menu_open && is_top(SCREEN_CONFIRM) && m.confirm_type == CONFIRM_LEAVE_UNSAVED) {
        question = m.confirm_text;
        focus = m.cursor[SCREEN_CONFIRM];
        EXPECT_EQ(m.stack[0], SCREEN_PAUSED);
        EXPECT_EQ(m.depth, 2);
        EXPECT_NE(std::string(m.toast_text).find("autosave.fest (Not a directory)"), std::string::npos) << m.toast_text;
      }
      const auto step = c.act.find(n);
      if (step != c.act.end()) step->second();
      return n < 200;
    });
    EXPECT_EQ(question, c.question);
    if (!question.empty()) {
      EXPECT_EQ(focus, 1) << "the focus starts on No";
    }
    EXPECT_EQ(quit_before_the_end(200), c.quits) << "passes: " << run_state.passes.size();
    if (!c.quits) {
      EXPECT_EQ(frontend.menu_open ? menu_top_screen() : -1, c.screen);
      EXPECT_EQ(frontend.version_index, c.version);
      EXPECT_STREQ(frontend.rom_loaded ? path_basename(frontend.rom_path) : "", c.rom_file);
      EXPECT_STREQ(path_basename(frontend.pending_rom_path), c.pending);
    }
    EXPECT_EQ(frontend.running != 0, c.running);
    EXPECT_EQ(autosave_failures(), c.failures) << log();
    EXPECT_EQ(autosave_written(), c.autosaved);
    // A game that ended while its autosave failed was left without it.
    EXPECT_EQ(left_unsaved_lines(), c.failures > 0 && !c.running ? 1u : 0u) << log();
  }
}

// A window close while the player is asked about another way out (the Main
// Menu, another game or ROM set; before or after its autosave failed) is a
// first close toward the desktop: the autosave is tried for it and, failing,
// the question becomes whether to exit without saving, with no ROM set left
// waiting. Only a further close then quits unasked.
TEST_F(MainLoop, ACloseWhileAnotherWayOutIsAskedAboutAsksAboutTheDesktop) {
  states_unusable = true;
  const steps close{{80, push_close_request}}, close_again{{210, push_close_request}};
  struct close_case {
    const char *what;
    std::string settings;
    steps asks;
    int32_t type;                      // the question open at the close
    size_t failures_before_the_close;  // its own autosave's
  };
  const close_case cases[] = {
      {"Exit's question", "", asks_exit(10), CONFIRM_EXIT, 0},
      {"Return to Main Menu's question", "", asks_main_menu(10), CONFIRM_MAIN_MENU, 0},
      {"Switch Game's question", OTHER_GAME, asks_switch_game(10), CONFIRM_SWITCH_VERSION, 0},
      {"a ROM switch's question", "", asks_switch_rom(10), CONFIRM_SWITCH_ROM, 0},
      {"Return to Main Menu without saving", "", then(asks_main_menu(10), answers_yes(25)), CONFIRM_LEAVE_UNSAVED, 1},
      {"Switch Game without saving", OTHER_GAME, then(asks_switch_game(10), answers_yes(30)), CONFIRM_LEAVE_UNSAVED, 1},
      {"a ROM switch without saving", "", then(asks_switch_rom(10), answers_yes(20)), CONFIRM_LEAVE_UNSAVED, 1},
  };
  for (const close_case &c : cases) {
    SCOPED_TRACE(c.what);
    open_question before, after;
    steps act = then(then(c.asks, close), close_again);
    act[79] = [&] { before = question_now(); };
    act[209] = [&] { after = question_now(); };
    play(c.settings, act, 260);
    EXPECT_EQ(before.type, c.type);
    EXPECT_NE(before.text, EXIT_QUESTION);
    EXPECT_EQ(after.text, EXIT_QUESTION);
    EXPECT_EQ(after.type, CONFIRM_LEAVE_UNSAVED);
    EXPECT_EQ(after.stack, (std::vector<int32_t>{SCREEN_PAUSED, SCREEN_CONFIRM}));
    EXPECT_EQ(after.pending, "") << "the ROM set of a question no longer asked still waits";
    EXPECT_TRUE(quit_before_the_end(260)) << "the second close did not quit";
    EXPECT_EQ(test_counters.loads, 1u) << "another ROM set was loaded";
    // The close's autosave and the quit's.
    EXPECT_EQ(autosave_failures(), c.failures_before_the_close + 2);
  }
}

// Close requests in a burst are one request: the question the first one
// asks (the autosave failing), or that Exit asked, is answered only by a
// close that comes after it has stood on screen a second with no close
// request in between. Clicks in a row and a held Alt+F4 (X repeats a held
// key after 660 ms, then every 40 ms) leave the game at the question.
TEST_F(MainLoop, ABurstOfClosesNeverAnswersTheExitQuestion) {
  states_unusable = true;
  std::vector<double> held;  // after the press that asked
  for (double ms = 660; ms <= 1000; ms += 40) held.push_back(ms);
  const auto and_then = [](std::vector<double> burst, double ms) {
    burst.push_back(ms);
    return burst;
  };
  const steps by_close{{10, push_close_request}}, by_exit = then(asks_exit(10), answers_yes(25));
  struct burst_case {
    const char *what;
    const steps &asks;
    std::vector<double> closes;  // ms after the question opened
    bool quits;
  };
  const burst_case cases[] = {
      {"a double click", by_close, {120}, false},
      {"two clicks 550 ms apart", by_close, {550}, false},
      {"three clicks 300 ms apart", by_close, {300, 600}, false},
      {"five clicks 150 ms apart", by_close, {150, 300, 450, 600}, false},
      {"Alt+F4 held for a second", by_close, held, false},
      {"a close after the question stood a moment", by_close, {1100}, true},
      {"... after three clicks", by_close, {300, 600, 1700}, true},
      {"... after Alt+F4 was held", by_close, and_then(held, 2100), true},
      {"a close just after Exit asked", by_exit, {300}, false},
      {"a close a moment after Exit asked", by_exit, {1100}, true},
  };
  for (const burst_case &c : cases) {
    SCOPED_TRACE(c.what);
    double opened_ms = -1;
    size_t next = 0;
    std::string asked;
    run("", {"--rom", "ROM", "--no-menu"}, 0.5, [&](size_t n) {
      const auto step = c.asks.find(n);
      if (step != c.asks.end()) step->second();
      if (opened_ms < 0 && question_now().text == EXIT_QUESTION) {
        opened_ms = double(run_state.passes.back().start_ms);
        asked = EXIT_QUESTION;
      }
      // An event pushed now is taken at the next pass, which starts at the clock's now.
      const double now_ms = double(current->now - current->started) * 1000.0 / double(current->freq);
      if (opened_ms >= 0 && next < c.closes.size() && now_ms >= opened_ms + c.closes[next]) {
        push_close_request();
        next++;
      }
      return n < 400;
    });
    EXPECT_EQ(asked, EXIT_QUESTION);
    EXPECT_EQ(next, c.closes.size()) << "closes left unsent";
    EXPECT_EQ(quit_before_the_end(400), c.quits);
    EXPECT_EQ(frontend.running, c.quits ? 0 : 1);
    if (!c.quits) {
      EXPECT_EQ(question_now().text, EXIT_QUESTION);
    }
    // The first autosave, and the quit's.
    EXPECT_EQ(autosave_failures(), c.quits ? 2u : 1u);
    EXPECT_EQ(left_unsaved_lines(), c.quits ? 1u : 0u) << log();
  }
}

// A file dropped on the window while a question is open is not taken: the
// question, the screens beneath it and the ROM set waiting with it stay as
// they were, and the answer does what the question said.
TEST_F(MainLoop, ADropWhileAQuestionIsOpenLeavesTheQuestion) {
  struct drop_case {
    const char *what;
    bool states_unusable;
    std::string settings;
    steps asks;
    int32_t type;
    const char *pending;
  };
  const steps close{{10, push_close_request}};
  const drop_case cases[] = {
      {"Exit's question", false, "", asks_exit(10), CONFIRM_EXIT, ""},
      {"Return to Main Menu's question", false, "", asks_main_menu(10), CONFIRM_MAIN_MENU, ""},
      {"Switch Game's question", false, OTHER_GAME, asks_switch_game(10), CONFIRM_SWITCH_VERSION, ""},
      {"a ROM switch's question", false, "", asks_switch_rom(10), CONFIRM_SWITCH_ROM, "spare.rom"},
      {"exit without saving", true, "", close, CONFIRM_LEAVE_UNSAVED, ""},
      {"return to Main Menu without saving", true, "", then(asks_main_menu(10), answers_yes(25)), CONFIRM_LEAVE_UNSAVED,
       ""},
      {"switch game without saving", true, OTHER_GAME, then(asks_switch_game(10), answers_yes(30)),
       CONFIRM_LEAVE_UNSAVED, ""},
      {"a ROM switch without saving", true, "", then(asks_switch_rom(10), answers_yes(20)), CONFIRM_LEAVE_UNSAVED,
       "spare.rom"},
  };
  for (const drop_case &c : cases) {
    SCOPED_TRACE(c.what);
    states_unusable = c.states_unusable;
    open_question before, after, after_back;
    steps act = c.asks;
    act[59] = [&] { before = question_now(); };
    act[60] = [this] {
      ASSERT_TRUE(test_write_rom((dir + "/other.rom").c_str()));
      push_drop(dir + "/other.rom");
    };
    act[79] = [&] { after = question_now(); };
    play(c.settings, act, 80);
    EXPECT_EQ(before.type, c.type);
    EXPECT_EQ(path_basename(before.pending.c_str()), std::string(c.pending));
    EXPECT_TRUE(after == before) << "before: " << before.text << " (" << before.pending << "), depth " << before.depth
                                 << "\nafter: " << after.text << " (" << after.pending << "), depth " << after.depth;
    EXPECT_EQ(frontend.running, 1);
    EXPECT_NE(log().find("other.rom dropped while a question is open: not taken"), std::string::npos) << log();
  }
  // Answered after the drop, a ROM switch goes to the set it asked about.
  states_unusable = false;
  play("",
       then(then(asks_switch_rom(10), {{20,
                                        [this] {
                                          ASSERT_TRUE(test_write_rom((dir + "/other.rom").c_str()));
                                          push_drop(dir + "/other.rom");
                                        }}}),
            answers_yes(30)),
       60);
  EXPECT_STREQ(path_basename(frontend.rom_path), "spare.rom");
  EXPECT_EQ(frontend.rom_loaded, 1);
  EXPECT_EQ(frontend.running, 0);
}

// A switch to a ROM set without a path is refused whichever way it comes:
// the game stays with its ROM set, no autosave is made for it, and the
// player is told.
TEST_F(MainLoop, ASwitchToNoRomSetIsRefused) {
  struct refuse_case {
    const char *what;
    steps act;
  };
  const refuse_case cases[] = {
      {"leave_game, empty path",
       {{20,
         [] {
           leave_game(leave_destination{leave_to::rom_set, 0, ""});
         }}}},
      {"leave_game, no path", {{20, [] { leave_game(leave_destination{leave_to::rom_set}); }}}},
      {"leave_game without the autosave, empty path",
       {{20,
         [] {
           leave_game(leave_destination{leave_to::rom_set, 0, ""}, leave_autosave::given_up);
         }}}},
      {"Yes to a switch's question with no set waiting",
       then({{20,
              [] {
                open_menu(SCREEN_PAUSED);
                ask_confirm(CONFIRM_SWITCH_ROM, 0, "Switch to %s? The current game will end.", "");
              }}},
            answers_yes(25))},
      {"Yes to a switch without saving with no set waiting",
       then({{20,
              [] {
                open_menu(SCREEN_PAUSED);
                ask_confirm(CONFIRM_LEAVE_UNSAVED, destination_to_question(leave_destination{leave_to::rom_set}),
                            "Switch to %s without saving?\nThe autosave failed (%s).", "", "Not a directory");
              }}},
            answers_yes(25))},
  };
  for (const refuse_case &c : cases) {
    SCOPED_TRACE(c.what);
    play("", c.act, 60);
    EXPECT_EQ(frontend.running, 1);
    EXPECT_EQ(frontend.rom_loaded, 1);
    EXPECT_STREQ(path_basename(frontend.rom_path), "alpha.rom");
    EXPECT_FALSE(autosave_written());
    EXPECT_TRUE(frontend.menu_open && is_top(SCREEN_MESSAGE));
    EXPECT_STREQ(frontend.menu_state.message_title, "ROM not usable");
    EXPECT_STREQ(frontend.menu_state.message_text, "No ROM selected.");
  }
}

// Every way out of a game that has run no frame since it began (a reset, or
// a slot loaded after play) leaves the autosave and its backup byte for
// byte: the game is still a power-on or a state already on disk. After one
// frame each way out autosaves, the previous autosave kept as the backup.
TEST_F(MainLoop, ALeaveBeforeTheFirstFrameKeepsTheAutosave) {
  enum began { reset_then_0_frames, reset_then_1_frame, slot_loaded_then_0_frames };
  struct way_out {
    const char *what;
    std::string settings;
    std::function<steps()> steps_from_0;
  };
  const way_out ways[] = {
      {"signal", "",
       [] {
         return steps{{0, [] { frontend_quit_signal(SIGTERM); }}};
       }},
      {"window close", "",
       [] {
         return steps{{0, push_close_request}};
       }},
      {"Exit", "", [] { return then(asks_exit(0), answers_yes(15)); }},
      {"Return to Main Menu", "", [] { return then(asks_main_menu(0), answers_yes(15)); }},
      {"Switch Game", OTHER_GAME, [] { return then(asks_switch_game(0), answers_yes(20)); }},
      {"ROM switch", "", [this] { return then(asks_switch_rom(0), answers_yes(10)); }},
  };
  const std::vector<uint8_t> old_autosave{'o', 'l', 'd'}, old_backup{'o', 'l', 'd', 'e', 'r'};
  for (const way_out &w : ways) {
    for (const began b : {reset_then_0_frames, reset_then_1_frame, slot_loaded_then_0_frames}) {
      SCOPED_TRACE(std::string(w.what) + (b == reset_then_0_frames  ? ", 0 frames"
                                          : b == reset_then_1_frame ? ", 1 frame"
                                                                    : ", a slot loaded, 0 frames"));
      const steps way = w.steps_from_0();
      std::string autosave;
      size_t base = SIZE_MAX;
      uint64_t frames_at_leave = 0;
      run(w.settings, {"--rom", "ROM", "--no-menu"}, 0.5, [&](size_t n) {
        if (base == SIZE_MAX && (b == reset_then_0_frames || test_counters.total_frames >= 1)) {
          base = n;
          frames_at_leave = test_counters.total_frames;
          char path[PATH_BUFFER];
          EXPECT_TRUE(slot_path(0, path));
          autosave = path;
          write_bytes(autosave, old_autosave);
          write_bytes(autosave + ".bak", old_backup);
          if (b == slot_loaded_then_0_frames) {
            EXPECT_TRUE(save_slot(1));
            EXPECT_TRUE(load_slot(1));
          }
        }
        if (base != SIZE_MAX) {
          const auto step = way.find(n - base);
          if (step != way.end()) step->second();
        }
        return n < 80;
      });
      ASSERT_FALSE(autosave.empty());
      EXPECT_EQ(test_counters.total_frames, frames_at_leave) << "frames ran on the way out";
      const std::vector<uint8_t> now = test_support::read_file(autosave),
                                 backup = test_support::read_file(autosave + ".bak");
      if (b == reset_then_1_frame) {
        EXPECT_EQ(frames_at_leave, 1u);
        ASSERT_GE(now.size(), 8u);
        EXPECT_EQ(std::string(now.begin(), now.begin() + 8), "FESTATE1");
        EXPECT_EQ(backup, old_autosave);
      } else {
        EXPECT_EQ(now, old_autosave);
        EXPECT_EQ(backup, old_backup);
        EXPECT_NE(log().find("no autosave: the game has run no frame since it began"), std::string::npos) << log();
      }
    }
  }
}

}  // namespace
