// The menu system driven frame by frame with scripted menu input, drawn by
// SDL's software renderer into a surface.
#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/persist/movies.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/persist/settings_store.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/presentation.h"
#include "frontend/shell/shell_services.h"
#include "frontend/test_hooks.h"
#include "frontend/ui/gadgets.h"
#include "frontend/ui/menu.h"
#include "frontend/ui/slot_screens.h"
#include "frontend/ui/ui_draw.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

uint64_t fake_now;
uint64_t fake_clock() { return fake_now; }
uint64_t freq() { return SDL_GetPerformanceFrequency(); }

struct row {
  int32_t screen, index;
  std::string label, value;
  bool has_value, enabled, drawn;
  std::string drawn_label, drawn_value;
};
std::vector<row> rows_seen;

void observe(int32_t index, const char *label, const char *value, bool enabled, const char *drawn_label,
             const char *drawn_value) {
  rows_seen.push_back(row{frontend.menu_state.screen, index, label, value ? value : "", value != nullptr, enabled,
                          drawn_label != nullptr, drawn_label ? drawn_label : "", drawn_value ? drawn_value : ""});
}

menu_input no_input() {
  menu_input in{};
  in.mouse_x = in.mouse_y = -1;
  return in;
}

struct key {
  int32_t menu_input::*field;
  int32_t value;
};

game_adapter records[2];
frontend_app app;

class Menus : public ::testing::Test {
 protected:
  SDL_Surface *surf = nullptr;
  std::string dir;

  void SetUp() override { start(1280, 800, false); }

  void start(int w, int h, bool with_app) {
    finish();
    std::memset(static_cast<void *>(&frontend), 0, sizeof frontend);
    test_reset_counters();
    test_adapter_records(records);
    app = test_app(records, 2);
    frontend.app = with_app ? &app : nullptr;
    frontend.adapter_copy = records[0];
    frontend.adapter = &frontend.adapter_copy;
    dir = test_support::make_temp_dir("femenus");
    auto set = [&](char *out, const char *name) {
      const std::string p = dir + "/" + name;
      std::filesystem::create_directories(p);
      path_copy(out, PATH_BUFFER, p.c_str());
    };
    path_copy(frontend.data_dir, PATH_BUFFER, dir.c_str());
    path_copy(frontend.settings_path, PATH_BUFFER, (dir + "/settings.ini").c_str());
    set(frontend.states_dir, "states");
    set(frontend.nvram_dir, "nvram");
    set(frontend.screenshots_dir, "screenshots");
    set(frontend.movies_dir, "movies");
    frontend.perf_freq = freq();
    default_settings();
    default_input_bindings();
    default_hotkey_bindings();
    for (int i = 0; i < FEATURE_COUNT; i++) frontend.feature_enabled[i] = 1;
    surf = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(surf, nullptr);
    frontend.renderer = SDL_CreateSoftwareRenderer(surf);
    ASSERT_NE(frontend.renderer, nullptr);
    ASSERT_TRUE(ui_font_create(frontend.renderer));
    fake_now = 1000 * freq();
    test_hooks.menu_clock = fake_clock;
    test_hooks.menu_item_observer = observe;
  }

  void finish() {
    test_hooks.menu_item_observer = nullptr;
    test_hooks.menu_hint_observer = nullptr;
    test_hooks.notice_observer = nullptr;
    test_hooks.menu_clock = nullptr;
    if (frontend.renderer) {
      destroy_picture_textures();
      ui_font_destroy();
      SDL_DestroyRenderer(frontend.renderer);
      frontend.renderer = nullptr;
    }
    if (surf) SDL_FreeSurface(surf);
    surf = nullptr;
    rom_browser_close();
    nvram_buffer_free();
    settings_clear(&frontend.settings);
    if (!dir.empty()) test_support::remove_tree(dir);
    dir.clear();
  }

  void TearDown() override { finish(); }

  void load_test_rom() {
    const std::string rom = dir + "/alpha.rom";
    ASSERT_TRUE(test_write_rom(rom.c_str()));
    ASSERT_TRUE(load_rom(rom.c_str()));
  }

  // A running game (its ROM loaded first when it is not) whose picture is
  // one colour, 0xRRGGBB, or the test game's own four colours (`own`).
  std::vector<uint32_t> picture_rgb, picture_out;
  void show_game_picture(uint32_t colour, bool own = false) {
    if (!frontend.rom_loaded) load_test_rom();
    frontend.running = 1;
    frontend.border = 0;
    const game_adapter &a = *frontend.adapter;
    picture_rgb.assign(size_t(a.width) * size_t(a.height), colour);
    picture_out.assign(picture_rgb.size(), 0);
    frontend.frame_rgb = picture_rgb.data();
    frontend.frame_out = picture_out.data();
    frontend.levels_dirty = 1;
    if (!frontend.game_texture)
      frontend.game_texture = SDL_CreateTexture(frontend.renderer, SDL_PIXELFORMAT_ARGB8888,
                                                SDL_TEXTUREACCESS_STREAMING, a.width, a.height);
    ASSERT_NE(frontend.game_texture, nullptr);
    if (own) a.get_frame32(frontend.frame_rgb);
    upload_frame();
  }

  // The window as the last frame left it, 0xAABBGGRR a pixel.
  std::vector<uint32_t> window_pixels() {
    SDL_RenderFlush(frontend.renderer);
    std::vector<uint32_t> out(size_t(surf->w) * size_t(surf->h));
    for (int y = 0; y < surf->h; y++)
      std::memcpy(&out[size_t(y) * size_t(surf->w)],
                  static_cast<const uint8_t *>(surf->pixels) + size_t(y) * size_t(surf->pitch), size_t(surf->w) * 4);
    return out;
  }

  // One frame drawn twice at the same moment: as it is, and without any text
  // (no font), so that the pixels where the two differ are the text's and
  // the second shows what lies beneath them.
  void frame_with_and_without_text(std::vector<uint32_t> *with, std::vector<uint32_t> *without) {
    const menu_state kept = frontend.menu_state;
    const uint64_t now = fake_now;
    frame();
    *with = window_pixels();
    frontend.menu_state = kept;
    fake_now = now;
    ui_font_destroy();
    const auto notices = test_hooks.notice_observer;
    test_hooks.notice_observer = nullptr;
    frame();
    test_hooks.notice_observer = notices;
    *without = window_pixels();
    ASSERT_TRUE(ui_font_create(frontend.renderer));
  }

  // One pass of the menu: input, draw, 16 ms later.
  void frame(menu_input in = no_input()) {
    rows_seen.clear();
    frontend.menu_input = in;
    frontend_draw_frame();
    fake_now += freq() / 60;
  }
  void press(int32_t menu_input::*field, int32_t value = 1) {
    menu_input in = no_input();
    in.*field = value;
    frame(in);
  }
  int32_t top() const {
    return frontend.menu_state.depth ? frontend.menu_state.stack[frontend.menu_state.depth - 1] : -1;
  }
  int32_t cursor(int32_t screen) const { return frontend.menu_state.cursor[screen]; }
  // The rows the given screen issued in the last frame.
  std::vector<row> rows(int32_t screen) const {
    std::vector<row> out;
    for (const row &r : rows_seen)
      if (r.screen == screen) out.push_back(r);
    return out;
  }
  std::vector<std::string> labels(int32_t screen) const {
    std::vector<std::string> out;
    for (const row &r : rows(screen)) out.push_back(r.label);
    return out;
  }
  int32_t row_of(int32_t screen, const std::string &label) const {
    for (const row &r : rows(screen))
      if (r.label == label) return r.index;
    return -1;
  }
  // Moves the cursor of the top screen to the labelled row and accepts it.
  void choose(const std::string &label) {
    const int32_t screen = top();
    const int32_t i = row_of(screen, label);
    ASSERT_GE(i, 0) << label;
    frontend.menu_state.cursor[screen] = i;
    frame();  // the list scrolls to the cursor first
    press(&menu_input::accept);
  }
};

TEST_F(Menus, MainMenuRowsFollowTheState) {
  struct state_case {
    const char *name;
    bool app, rom, running, save_states;
    std::vector<std::string> first;
    std::string first_disabled;
  };
  // clang-format off
  const std::vector<state_case> cases = {
      {"no ROM", false, false, false, true, {"Start Game", "Continue", "Load State", "ROM Selection"}, "Start Game"},
      {"running", false, true, true, true,
       {"Resume", "Start New Game", "Continue", "Load State", "Save State", "ROM Selection"}, "Continue"},
      {"application", true, true, false, true, {"Start Game", "Select Game", "Continue", "Load State",
       "ROM Configuration"}, "Continue"},
      {"no save states", false, true, true, false, {"Resume", "Start New Game", "ROM Selection"}, ""},
  };
  // clang-format on
  for (const state_case &c : cases) {
    SCOPED_TRACE(c.name);
    start(1280, 800, c.app);
    if (c.rom) {
      load_test_rom();
    }
    frontend.running = c.running;
    frontend.feature_enabled[FEATURE_SAVE_STATES] = c.save_states;
    open_menu(SCREEN_MAIN);
    frame();
    std::vector<std::string> got = labels(SCREEN_MAIN);
    ASSERT_GE(got.size(), c.first.size() + 8);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(c.first.size())), c.first);
    const std::vector<std::string> rest = {"Display Settings",
                                           "Audio Settings",
                                           "Controller Settings",
                                           "Gameplay Settings",
                                           "Gadgets",
                                           "Extras",
                                           "About",
                                           "Exit"};
    EXPECT_EQ(std::vector<std::string>(got.begin() + long(c.first.size()), got.end()), rest);
    for (const row &r : rows(SCREEN_MAIN))
      if (r.label == c.first_disabled) {
        EXPECT_FALSE(r.enabled) << r.label;
      }
  }
}

TEST_F(Menus, UpDownWrapPagingAndWheelStop) {
  load_test_rom();  // so that the first row is enabled and the cursor starts there
  open_menu(SCREEN_MAIN);
  frame();
  ASSERT_EQ(frontend.menu_state.item_count, 12);
  struct step {
    key k;
    int32_t expect;
  };
  // clang-format off
  const step steps[] = {
      {{&menu_input::up, 1}, 11},       {{&menu_input::down, 1}, 0},      {{&menu_input::page_up, 1}, 0},
      {{&menu_input::wheel, -1}, 1},    {{&menu_input::wheel, 5}, 0},     {{&menu_input::page_down, 1}, 11},
      {{&menu_input::down, 1}, 0},      {{&menu_input::wheel, -20}, 11},  {{&menu_input::page_down, 1}, 11},
      {{&menu_input::up, 1}, 10},
  };
  // clang-format on
  for (const step &s : steps) {
    press(s.k.field, s.k.value);
    EXPECT_EQ(cursor(SCREEN_MAIN), s.expect);
  }
}

TEST_F(Menus, ScrollFollowsTheCursorOnALongScreen) {
  start(640, 300, false);
  open_menu(SCREEN_DISPLAY);
  frame();
  const int32_t count = frontend.menu_state.item_count, visible = frontend.menu_state.visible_rows;
  ASSERT_EQ(count, 16);
  ASSERT_EQ(visible, 9);
  press(&menu_input::page_down);
  EXPECT_EQ(cursor(SCREEN_DISPLAY), 9);
  EXPECT_EQ(frontend.menu_state.scroll[SCREEN_DISPLAY], 1);
  press(&menu_input::page_down);
  EXPECT_EQ(cursor(SCREEN_DISPLAY), 15);
  EXPECT_EQ(frontend.menu_state.scroll[SCREEN_DISPLAY], 7);
  frame();
  // Only the visible window of rows is drawn; the others still count.
  int32_t drawn = 0, first = -1;
  for (const row &r : rows(SCREEN_DISPLAY))
    if (r.drawn) {
      drawn++;
      if (first < 0) first = r.index;
    }
  EXPECT_EQ(drawn, visible);
  EXPECT_EQ(first, 7);
  press(&menu_input::down);
  EXPECT_EQ(cursor(SCREEN_DISPLAY), 0);
  EXPECT_EQ(frontend.menu_state.scroll[SCREEN_DISPLAY], 0);
}

TEST_F(Menus, ShrinkingScreenKeepsTheCursorInRange) {
  load_test_rom();
  frontend.running = 1;
  open_menu(SCREEN_MAIN);
  frame();
  const int32_t before = frontend.menu_state.item_count;
  frontend.menu_state.cursor[SCREEN_MAIN] = before - 1;
  frontend.running = 0;  // Resume and Save State disappear
  frame();
  EXPECT_EQ(frontend.menu_state.item_count, before - 2);
  EXPECT_EQ(cursor(SCREEN_MAIN), before - 3);
}

TEST_F(Menus, StackHoldsSixteenScreens) {
  open_menu(SCREEN_MAIN);
  for (int i = 0; i < 20; i++) menu_push(SCREEN_ABOUT);
  EXPECT_EQ(frontend.menu_state.depth, 16);
  fake_now += freq();
  menu_push(SCREEN_AUDIO);
  EXPECT_EQ(frontend.menu_state.depth, 16);
  EXPECT_EQ(top(), SCREEN_ABOUT);
  EXPECT_EQ(frontend.menu_state.transition_start, fake_now);  // the transition restarts anyway
  EXPECT_LT(frontend.menu_state.highlight_y, 0);
}

TEST_F(Menus, ScreenBeneathADialogDrawsButDoesNotAct) {
  load_test_rom();
  frontend.running = 1;
  frontend.slot_table[1].present = 1;
  frontend.slot_table[1].valid = 1;
  frontend.slot_table[1].saved_time = 1700000000;
  frontend.slots_dirty = 0;  // the table above stands for the slot files
  open_menu(SCREEN_PAUSED);
  menu_push(SCREEN_LOAD_STATE);
  frame();
  const std::vector<std::string> load_rows = labels(SCREEN_LOAD_STATE);
  ASSERT_EQ(load_rows.size(), 11u);
  EXPECT_EQ(load_rows[0], "Autosave");
  EXPECT_FALSE(rows(SCREEN_LOAD_STATE)[0].enabled);
  EXPECT_TRUE(rows(SCREEN_LOAD_STATE)[1].enabled);
  frontend.menu_state.cursor[SCREEN_LOAD_STATE] = 1;
  press(&menu_input::accept);
  ASSERT_EQ(top(), SCREEN_CONFIRM);
  EXPECT_EQ(frontend.menu_state.confirm_type, CONFIRM_LOAD_SLOT);
  EXPECT_EQ(frontend.menu_state.confirm_value, 1);
  EXPECT_STREQ(frontend.menu_state.confirm_text, "Load Slot 1? Unsaved progress will be lost.");
  EXPECT_EQ(cursor(SCREEN_CONFIRM), 1);  // "No" has the focus

  // With the dialog on top, the slot screen is drawn beneath it but the
  // accept and the delete key reach only the dialog.
  frame();
  EXPECT_EQ(rows(SCREEN_LOAD_STATE).size(), 11u);
  menu_input in = no_input();
  in.accept = 1;
  in.action = 2;
  frame(in);
  EXPECT_EQ(top(), SCREEN_LOAD_STATE);
  EXPECT_EQ(frontend.menu_state.depth, 2);
  EXPECT_STREQ(frontend.menu_state.toast_text, "");  // "No": nothing loaded
  EXPECT_EQ(frontend.menu_open, 1);

  // Delete on the autosave row is not offered; on a present slot it asks.
  frontend.menu_state.cursor[SCREEN_LOAD_STATE] = 0;
  press(&menu_input::action, 2);
  EXPECT_EQ(top(), SCREEN_LOAD_STATE);
  frontend.menu_state.cursor[SCREEN_LOAD_STATE] = 1;
  press(&menu_input::action, 2);
  EXPECT_EQ(top(), SCREEN_CONFIRM);
  EXPECT_STREQ(frontend.menu_state.confirm_text, "Delete slot 1?");
  press(&menu_input::back);
  EXPECT_EQ(top(), SCREEN_LOAD_STATE);
}

// The question before a load names the slot as the row does, without the
// mark of the current slot that the row carries.
TEST_F(Menus, TheLoadQuestionNamesTheSlotWithoutItsMark) {
  load_test_rom();
  frontend.running = 1;
  for (const int32_t slot : {0, 3, 7}) {
    frontend.slot_table[slot].present = 1;
    frontend.slot_table[slot].valid = 1;
    frontend.slot_table[slot].saved_time = 1700000000;
  }
  frontend.slots_dirty = 0;  // the table above stands for the slot files
  frontend.current_slot = 3;
  struct load_case {
    int32_t slot;
    const char *row, *question;
  };
  const load_case cases[] = {
      {0, "Autosave", "Load Autosave? Unsaved progress will be lost."},
      {3, "Slot 3  *", "Load Slot 3? Unsaved progress will be lost."},
      {7, "Slot 7", "Load Slot 7? Unsaved progress will be lost."},
  };
  for (const load_case &c : cases) {
    SCOPED_TRACE(c.row);
    open_menu(SCREEN_PAUSED);
    menu_push(SCREEN_LOAD_STATE);
    frame();
    frontend.menu_state.cursor[SCREEN_LOAD_STATE] = row_of(SCREEN_LOAD_STATE, c.row);
    ASSERT_GE(frontend.menu_state.cursor[SCREEN_LOAD_STATE], 0);
    press(&menu_input::accept);
    ASSERT_EQ(top(), SCREEN_CONFIRM);
    EXPECT_EQ(frontend.menu_state.confirm_value, c.slot);
    EXPECT_STREQ(frontend.menu_state.confirm_text, c.question);
  }
}

TEST_F(Menus, ConfirmationFlowsFromThePausedScreen) {
  struct flow {
    const char *row;
    bool yes;
    int32_t expect_top;  // -1: menu closed
    int32_t running, quit;
    uint32_t resets;
  };
  const flow flows[] = {
      {"Return to Main Menu", true, SCREEN_MAIN, 0, 0, 0},
      {"Return to Main Menu", false, SCREEN_PAUSED, 1, 0, 0},
      {"Exit", true, SCREEN_PAUSED, 0, 1, 0},
      {"Restart Game", true, -1, 1, 0, 1},
      {"Restart Game", false, SCREEN_PAUSED, 1, 0, 0},
  };
  for (const flow &fl : flows) {
    SCOPED_TRACE(std::string(fl.row) + (fl.yes ? " yes" : " no"));
    start(1280, 800, false);
    load_test_rom();
    frontend.running = 1;
    open_menu(SCREEN_PAUSED);
    frame();
    choose(fl.row);
    ASSERT_EQ(top(), SCREEN_CONFIRM);
    if (fl.yes) press(&menu_input::left);
    press(&menu_input::accept);
    EXPECT_EQ(frontend.menu_open ? top() : -1, fl.expect_top);
    if (fl.expect_top == SCREEN_MAIN) {
      EXPECT_EQ(frontend.menu_state.depth, 1);
    }
    EXPECT_EQ(frontend.running, fl.running);
    EXPECT_EQ(frontend.quit, fl.quit);
    EXPECT_EQ(test_counters.resets, fl.resets);
  }
}

TEST_F(Menus, BackOnPausedAndMainResumesTheGame) {
  load_test_rom();
  frontend.running = 1;
  for (int32_t screen : {SCREEN_PAUSED, SCREEN_MAIN}) {
    open_menu(screen);
    frame();
    press(&menu_input::back);
    EXPECT_EQ(frontend.menu_open, 0) << screen;
    EXPECT_EQ(frontend.hold_until_release, 1);
  }
  frontend.running = 0;
  open_menu(SCREEN_MAIN);
  press(&menu_input::back);
  EXPECT_EQ(frontend.menu_open, 1);
}

TEST_F(Menus, MessageDialogOpensTheMenuAndClosesToTheRightPlace) {
  load_test_rom();
  frontend.running = 1;
  show_error("The game stopped", "line one\n\nline two with a long path /a/b/c/d/e/f/g/h/i/j/k/l/m/n");
  EXPECT_EQ(frontend.menu_open, 1);
  EXPECT_EQ(frontend.menu_state.depth, 1);
  EXPECT_EQ(top(), SCREEN_MESSAGE);
  frame();
  press(&menu_input::accept);
  EXPECT_EQ(frontend.menu_open, 0);  // back to the running game

  frontend.running = 0;
  show_error("ROM not usable", "%s", "x");
  frame();
  press(&menu_input::click);
  EXPECT_EQ(frontend.menu_open, 1);
  EXPECT_EQ(top(), SCREEN_MAIN);
  EXPECT_EQ(frontend.menu_state.depth, 1);
}

TEST_F(Menus, CaptureStartsByKindAndTimesOutAfterFiveSeconds) {
  struct capture_case {
    key k;
    int32_t kind;
  };
  const capture_case cases[] = {{{&menu_input::accept, 1}, 0},
                                {{&menu_input::right, 1}, 1},
                                {{&menu_input::action, 1}, 2}};
  for (const capture_case &c : cases) {
    SCOPED_TRACE(c.kind);
    open_menu(SCREEN_CONTROLS);
    frame();
    const int32_t start_row = row_of(SCREEN_CONTROLS, "Start");
    ASSERT_GE(start_row, 0);
    frontend.menu_state.cursor[SCREEN_CONTROLS] = start_row;
    const uint64_t t0 = fake_now;
    press(c.k.field, c.k.value);
    ASSERT_EQ(top(), SCREEN_CAPTURE);
    EXPECT_EQ(frontend.menu_state.capture_kind, c.kind);
    EXPECT_EQ(frontend.menu_state.capture_index, 2);
    EXPECT_EQ(frontend.menu_state.capture_hotkey, 0);
    EXPECT_EQ(frontend.menu_state.capture_start, t0);
    fake_now = t0 + freq() * 49 / 10;
    frame();
    EXPECT_EQ(top(), SCREEN_CAPTURE);
    fake_now = t0 + freq() * 5 + 1;
    frame();
    EXPECT_EQ(top(), SCREEN_CONTROLS);
  }
  // Delete clears all three parts of the binding.
  frontend.menu_state.cursor[SCREEN_CONTROLS] = row_of(SCREEN_CONTROLS, "Start");
  press(&menu_input::action, 2);
  EXPECT_EQ(frontend.input_bindings[2].key, -1);
  EXPECT_EQ(frontend.input_bindings[2].alt_key, -1);
  EXPECT_EQ(frontend.input_bindings[2].pad, -1);
  frame();
  EXPECT_EQ(rows(SCREEN_CONTROLS)[size_t(row_of(SCREEN_CONTROLS, "Start"))].value, "- / -   |   -");
}

TEST_F(Menus, NewToastReplacesTheOldOne) {
  show_toast("first %d", 1);
  const uint64_t t0 = fake_now;
  EXPECT_EQ(frontend.menu_state.toast_until, t0 + 2 * freq());
  fake_now += freq();
  show_toast("second");
  EXPECT_STREQ(frontend.menu_state.toast_text, "second");
  EXPECT_EQ(frontend.menu_state.toast_until, t0 + 3 * freq());
}

TEST_F(Menus, DisplayChangeTakesEffectAndIsSaved) {
  open_menu(SCREEN_MAIN);
  frame();
  choose("Display Settings");
  ASSERT_EQ(top(), SCREEN_DISPLAY);
  frame();
  // Disabled rows follow the state, and the native turn is marked.
  auto find = [&](const char *label) {
    for (const row &r : rows(SCREEN_DISPLAY))
      if (r.label == label) return r;
    ADD_FAILURE() << label;
    return row{};
  };
  EXPECT_FALSE(find("Mask Strength").enabled);
  EXPECT_TRUE(find("Window Size").enabled);
  EXPECT_EQ(find("Rotation").value, "0 (original)");
  frontend.menu_state.cursor[SCREEN_DISPLAY] = row_of(SCREEN_DISPLAY, "Scanlines");
  press(&menu_input::right);
  EXPECT_EQ(frontend.scanlines, 10);
  press(&menu_input::right);
  press(&menu_input::left);
  press(&menu_input::right);
  EXPECT_EQ(frontend.scanlines, 20);
  frontend.menu_state.cursor[SCREEN_DISPLAY] = row_of(SCREEN_DISPLAY, "Phosphor Mask");
  press(&menu_input::left);  // wraps from Off to Slot mask
  EXPECT_EQ(frontend.mask, 3);
  frontend.menu_state.cursor[SCREEN_DISPLAY] = row_of(SCREEN_DISPLAY, "Mode");
  press(&menu_input::accept);
  EXPECT_EQ(frontend.fullscreen, 1);
  frame();
  EXPECT_FALSE(find("Window Size").enabled);
  EXPECT_TRUE(find("Mask Strength").enabled);
  press(&menu_input::back);
  EXPECT_EQ(top(), SCREEN_MAIN);
  settings_store stored{};
  ASSERT_TRUE(settings_load(&stored, frontend.settings_path));
  EXPECT_EQ(settings_get_int(&stored, "display", "scanlines", -1), 20);
  EXPECT_EQ(settings_get_int(&stored, "display", "mask", -1), 3);
  EXPECT_EQ(settings_get_int(&stored, "display", "fullscreen", -1), 1);
  settings_clear(&stored);
}

TEST_F(Menus, DisplayRestoreDefaultsTouchesOnlyDisplaySettings) {
  frontend.scanlines = 70;
  frontend.gamma = 150;
  frontend.volume = 20;
  frontend.current_slot = 7;
  open_menu(SCREEN_DISPLAY);
  frame();
  choose("Restore Defaults");
  EXPECT_EQ(frontend.scanlines, 0);
  EXPECT_EQ(frontend.gamma, 100);
  EXPECT_EQ(frontend.volume, 20);
  EXPECT_EQ(frontend.current_slot, 7);
  EXPECT_STREQ(frontend.menu_state.toast_text, "Display settings restored");
}

// The Audio screen says when no sound device is open instead of a format;
// a reopen from it that fails again tells why, one that opens shows the
// device's format again. The device is SDL's disk driver, which opens
// nothing where its file cannot be made.
TEST_F(Menus, AudioScreenSaysWhenNoDeviceIsOpen) {
  const std::string missing = dir + "/missing/device.raw", writable = dir + "/device.raw";
  setenv("SDL_DISKAUDIODELAY", "2", 1);
  ASSERT_EQ(SDL_AudioInit("disk"), 0) << SDL_GetError();
  const struct device_case {
    const char *what;
    std::string file;
    const char *format;
    bool notice;
  } cases[] = {
      {"no folder for the device's file", missing, "No sound device", true},
      {"a file it can make", writable, "16000 Hz -> 48000 Hz", false},
      {"the folder gone again", missing, "No sound device", true},
  };
  open_menu(SCREEN_AUDIO);
  frame();
  auto value = [&](const char *label) {
    for (const row &r : rows(SCREEN_AUDIO))
      if (r.label == label) return r.value;
    ADD_FAILURE() << label;
    return std::string();
  };
  for (const device_case &c : cases) {
    SCOPED_TRACE(c.what);
    setenv("SDL_DISKAUDIOFILE", c.file.c_str(), 1);
    frontend.menu_state.toast_text[0] = '\0';
    frontend.menu_state.cursor[SCREEN_AUDIO] = row_of(SCREEN_AUDIO, "Latency Target");
    press(&menu_input::right);  // reopens the device
    frame();
    EXPECT_EQ(frontend.audio_device != 0, !c.notice);
    EXPECT_EQ(value("Output Format"), c.format);
    // The counts since start stay as they are.
    EXPECT_EQ(value("Diagnostics"), "0 underruns, 0 drops");
    const std::string toast = frontend.menu_state.toast_text;
    if (c.notice) {
      EXPECT_EQ(toast, std::string("Sound is off: ") + frontend.audio_off_reason);
      EXPECT_NE(toast.find("missing/device.raw"), std::string::npos) << toast;
    } else {
      EXPECT_EQ(toast, "");
    }
  }
  close_audio();
  SDL_AudioQuit();
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
}

TEST_F(Menus, AccentIndexFoldsOntoTheWholeTable) {
  struct accent_case {
    int32_t setting;
    const char *profile;
    uint32_t colour;
  };
  // clang-format off
  const accent_case cases[] = {
      {0, nullptr, 0xFFFF9C40u}, {5, nullptr, 0xFFECE6E6u}, {6, nullptr, 0xFFFF9C40u}, {6, "Jade", 0xFF84CE40u},
      {6, "jade", 0xFFFF9C40u},  {7, "Jade", 0xFFFF9C40u},  {8, nullptr, 0xFF2EB0FFu}, {13, "Violet", 0xFFFF70A8u},
      {-1, "Crimson", 0xFF5848ECu}, {-2, nullptr, 0xFFECE6E6u}, {-7, nullptr, 0xFFFF9C40u},
      {INT32_MIN, "Amber", 0xFFECE6E6u},
  };
  // clang-format on
  for (const accent_case &c : cases) {
    frontend.accent = c.setting;
    frontend.profile = game_profile{};
    if (c.profile) {
      frontend.profile.loaded = 1;
      std::snprintf(frontend.profile.accent, sizeof frontend.profile.accent, "%s", c.profile);
    }
    EXPECT_EQ(accent_colour(), c.colour) << c.setting << " " << (c.profile ? c.profile : "-");
  }
}

TEST_F(Menus, LongLabelsAndValuesAreShortened) {
  start(600, 400, false);
  open_menu(SCREEN_ABOUT);  // any screen id: rows are issued by hand below
  frame();
  menu_header("Test", nullptr);
  const std::string long_label(200, 'W');
  const std::string long_value = "/very/long/value/" + std::string(150, 'v');
  rows_seen.clear();
  menu_item(long_label.c_str(), nullptr, true, nullptr, nullptr);
  menu_item("Short", long_value.c_str(), true, nullptr, nullptr);
  menu_item("Short", "ok", true, nullptr, nullptr);
  menu_item("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", "value", true, nullptr, nullptr);
  ASSERT_EQ(rows_seen.size(), 4u);
  const int32_t u = frontend.menu_state.ui_unit, width = frontend.menu_state.list_width;
  const row &a = rows_seen[0];
  ASSERT_GT(a.drawn_label.size(), 3u);
  EXPECT_EQ(a.drawn_label.substr(a.drawn_label.size() - 3), "...");
  EXPECT_LE(ui_text_width(a.drawn_label.c_str(), ui_measure(u, 17)), width - ui_measure(u, 16));
  EXPECT_EQ(long_label.compare(0, a.drawn_label.size() - 3, a.drawn_label, 0, a.drawn_label.size() - 3), 0);
  const row &b = rows_seen[1];
  EXPECT_EQ(b.drawn_value.substr(b.drawn_value.size() - 3), "...");
  EXPECT_EQ(b.drawn_value.compare(0, 6, "/very/"), 0);
  EXPECT_LT(b.drawn_value.size(), long_value.size());
  EXPECT_EQ(rows_seen[2].drawn_value, "ok");
  EXPECT_EQ(rows_seen[3].drawn_value, "value");
  EXPECT_EQ(rows_seen[3].drawn_label.substr(rows_seen[3].drawn_label.size() - 3), "...");
  menu_footer();
}

TEST_F(Menus, BindingNames) {
  // clang-format off
  const std::pair<int32_t, const char *> cases[] = {
      {-1, "-"},        {-7, "-"},         {0, "A"},        {6, "Start"},     {14, "D-Right"},
      {20, "Touchpad"}, {21, "Button 21"}, {99, "Button 99"}, {100, "leftx-"}, {101, "leftx+"},
      {105, "rightx+"}, {110, "righttrigger-"}, {112, "axis-"}, {100001, "axis+"},
  };
  // clang-format on
  for (const auto &c : cases) {
    char buffer[48];
    binding_name(c.first, buffer);
    EXPECT_STREQ(buffer, c.second) << c.first;
  }
}

TEST_F(Menus, PlayerControllersStepAndStop) {
  open_menu(SCREEN_PLAYER_CONTROLLERS);
  frame();
  EXPECT_EQ(labels(SCREEN_PLAYER_CONTROLLERS),
            (std::vector<std::string>{"Player 1", "Player 2", "No controllers connected"}));
  EXPECT_EQ(rows(SCREEN_PLAYER_CONTROLLERS)[0].value, "Controller 1 (not connected)");
  frontend.menu_state.cursor[SCREEN_PLAYER_CONTROLLERS] = 0;
  press(&menu_input::left);
  press(&menu_input::left);
  EXPECT_EQ(frontend.player_controller[0], -1);
  frame();
  EXPECT_EQ(rows(SCREEN_PLAYER_CONTROLLERS)[0].value, "Automatic");
  for (int i = 0; i < 12; i++) press(&menu_input::right);
  EXPECT_EQ(frontend.player_controller[0], 7);
  frame();
  EXPECT_EQ(rows(SCREEN_PLAYER_CONTROLLERS)[0].value, "Controller 8 (not connected)");
}

TEST_F(Menus, ExtrasRowsFollowTheState) {
  open_menu(SCREEN_EXTRAS);
  frame();
  auto find = [&](const char *label) {
    for (const row &r : rows(SCREEN_EXTRAS))
      if (r.label == label) return r;
    ADD_FAILURE() << label;
    return row{};
  };
  EXPECT_FALSE(find("Record Input Movie").enabled);
  EXPECT_FALSE(find("Rewind Memory Limit").enabled);
  EXPECT_FALSE(find("Play Latest Movie").enabled);
  frontend.menu_state.cursor[SCREEN_EXTRAS] = row_of(SCREEN_EXTRAS, "Rewind");
  press(&menu_input::accept);
  EXPECT_EQ(frontend.rewind, 1);
  frame();
  EXPECT_TRUE(find("Rewind Memory Limit").enabled);
  frontend.feature_enabled[FEATURE_REWIND] = 0;
  frame();
  EXPECT_EQ(find("Rewind").value, "Unsupported");
  EXPECT_FALSE(find("Rewind").enabled);
  EXPECT_EQ(find("Data Folder").value, dir);
}

// Play Latest Movie asks before it gives up the running game only when
// there is a movie to play; without one it says so at once and the game and
// the Extras screen stay as they were.
TEST_F(Menus, PlayLatestMovieWithoutAMovieDoesNotAsk) {
  struct movie_case {
    const char *what;
    std::vector<std::string> files;  // in the movies folder
    bool asks;
  };
  const movie_case cases[] = {
      {"no movie", {}, false},
      {"another game's movie only", {"movie-beta-20260101-120000.femv"}, false},
      {"a movie of this game", {"movie-alpha-20260101-120000.femv"}, true},
  };
  for (const movie_case &c : cases) {
    SCOPED_TRACE(c.what);
    start(1280, 800, false);
    load_test_rom();
    start_game();
    for (const std::string &name : c.files) std::ofstream(std::string(frontend.movies_dir) + "/" + name) << "FEMOVIE1";
    open_menu(SCREEN_EXTRAS);
    frame();
    frontend.menu_state.toast_text[0] = '\0';
    choose("Play Latest Movie");
    EXPECT_EQ(frontend.running, 1);
    if (c.asks) {
      ASSERT_EQ(top(), SCREEN_CONFIRM);
      EXPECT_STREQ(frontend.menu_state.confirm_text, "Play the latest movie? Unsaved progress will be lost.");
      EXPECT_STREQ(frontend.menu_state.toast_text, "");
    } else {
      EXPECT_EQ(top(), SCREEN_EXTRAS);
      EXPECT_STREQ(frontend.menu_state.toast_text, "No recorded movies yet");
    }
  }
}

TEST_F(Menus, StopRecordingReportsTheOutcomeOnce) {
  struct stop_case {
    bool write_failed;
    const char *toast_start;
  };
  const stop_case cases[] = {{false, "Recording saved"}, {true, "Cannot write "}};
  for (const stop_case &c : cases) {
    SCOPED_TRACE(c.toast_start);
    start(1280, 800, false);
    load_test_rom();
    start_game();
    const std::string log_path = dir + "/movie.log";
    log_open(log_path.c_str());
    start_recording();
    ASSERT_NE(frontend.movie_file, nullptr);
    frontend.movie_write_failed = c.write_failed;
    open_menu(SCREEN_EXTRAS);
    frame();
    choose("Stop Recording");
    log_close();
    EXPECT_EQ(frontend.movie_file, nullptr);
    EXPECT_EQ(std::string(frontend.menu_state.toast_text).rfind(c.toast_start, 0), 0u)
        << frontend.menu_state.toast_text;
    const std::vector<uint8_t> bytes = test_support::read_file(log_path);
    const std::string log(bytes.begin(), bytes.end());
    size_t saved = 0;
    for (size_t at = log.find("Recording saved"); at != std::string::npos; at = log.find("Recording saved", at + 1))
      saved++;
    EXPECT_EQ(saved, c.write_failed ? 0u : 1u) << log;
  }
}

TEST_F(Menus, GameplaySwitchesChangeTheirBitsOnly) {
  open_menu(SCREEN_GAMEPLAY);
  frame();
  EXPECT_EQ(labels(SCREEN_GAMEPLAY), (std::vector<std::string>{"Difficulty", "Lives", "Restore Defaults"}));
  EXPECT_EQ(rows(SCREEN_GAMEPLAY)[0].value, "Hard");
  const uint16_t before = frontend.dip_words[0];
  frontend.menu_state.cursor[SCREEN_GAMEPLAY] = 0;
  press(&menu_input::right);
  EXPECT_EQ(frontend.dip_words[0], uint16_t((before & ~0x0003) | 0x0003));
  frame();
  EXPECT_EQ(rows(SCREEN_GAMEPLAY)[0].value, "Easy");
  choose("Restore Defaults");
  EXPECT_EQ(frontend.dip_words[0], before);
}

TEST_F(Menus, GadgetsScreenAndEditor) {
  open_menu(SCREEN_GADGETS);
  frame();
  EXPECT_EQ(labels(SCREEN_GADGETS),
            (std::vector<std::string>{"FPS", "Frame Time", "Input Display", "Frames", "Hidden"}));
  EXPECT_EQ(rows(SCREEN_GADGETS)[0].value, "Off");
  frontend.menu_state.cursor[SCREEN_GADGETS] = 0;
  press(&menu_input::right);
  EXPECT_EQ(frontend.gadgets[0].on, 1);
  frame();
  EXPECT_EQ(rows(SCREEN_GADGETS)[0].value, "On  -  Top right");
  frontend.menu_state.cursor[SCREEN_GADGETS] = 3;
  press(&menu_input::accept);
  ASSERT_EQ(top(), SCREEN_GADGET_EDITOR);
  EXPECT_EQ(frontend.menu_state.gadget_edit, 3);
  frame();
  frontend.menu_state.cursor[SCREEN_GADGET_EDITOR] = row_of(SCREEN_GADGET_EDITOR, "Offset X");
  for (int i = 0; i < 60; i++) press(&menu_input::right);
  EXPECT_EQ(frontend.gadgets[3].offset_x, 400);
  frontend.menu_state.cursor[SCREEN_GADGET_EDITOR] = row_of(SCREEN_GADGET_EDITOR, "Position");
  press(&menu_input::left);
  EXPECT_EQ(frontend.gadgets[3].position, 1);  // from bottom left (2)
  press(&menu_input::back);
  EXPECT_EQ(top(), SCREEN_GADGETS);
  settings_store stored{};
  ASSERT_TRUE(settings_load(&stored, frontend.settings_path));
  EXPECT_STREQ(settings_get(&stored, "gadgets", "frames"), "0,1,1,400,0");
  settings_clear(&stored);
}

}  // namespace

namespace {

void touch(const std::string &path, const char *text = "x") {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string value_of(const std::vector<row> &rs, const std::string &label) {
  for (const row &r : rs)
    if (r.label == label) return r.value;
  return "(missing)";
}

TEST_F(Menus, RomBrowserListsFiltersAndUsesTheFolderRom) {
  const std::string roms = dir + "/roms";
  std::filesystem::create_directories(roms + "/sub");
  ASSERT_TRUE(test_write_rom((roms + "/alpha.rom").c_str()));
  touch(roms + "/game.ZIP");
  touch(roms + "/notes.txt");
  path_copy(frontend.browse_dir, PATH_BUFFER, roms.c_str());
  open_menu(SCREEN_MAIN);
  frame();
  choose("ROM Selection");
  ASSERT_EQ(top(), SCREEN_ROM_SELECTION);
  frame();
  EXPECT_EQ(labels(SCREEN_ROM_SELECTION), (std::vector<std::string>{".. (parent folder)", "Use this folder's ROM",
                                                                    "Use this folder", "Show", "sub/", "game.ZIP"}));
  std::vector<row> rs = rows(SCREEN_ROM_SELECTION);
  EXPECT_EQ(value_of(rs, "Use this folder's ROM"), "alpha.rom");
  EXPECT_EQ(value_of(rs, "Use this folder"), "unzipped set");
  EXPECT_EQ(value_of(rs, "Show"), "ZIP archives");
  EXPECT_EQ(value_of(rs, "sub/"), "folder");
  EXPECT_EQ(value_of(rs, "game.ZIP"), "zip");

  choose("Show");
  frame();
  rs = rows(SCREEN_ROM_SELECTION);
  EXPECT_EQ(value_of(rs, "Show"), "All files");
  EXPECT_EQ(value_of(rs, "alpha.rom"), "expected name");
  EXPECT_EQ(value_of(rs, "notes.txt"), "");
  choose("Show");

  // The game's own endings, compared as suffixes without regard to case.
  frontend.adapter_copy.rom_file_types = ".txt;.BIN";
  frame();
  rs = rows(SCREEN_ROM_SELECTION);
  EXPECT_EQ(value_of(rs, "Show"), "Game files");
  EXPECT_EQ(value_of(rs, "notes.txt"), "zip");
  EXPECT_EQ(value_of(rs, "alpha.rom"), "(missing)");

  choose("Use this folder's ROM");
  EXPECT_EQ(frontend.rom_loaded, 1);
  EXPECT_EQ(std::string(frontend.rom_path), roms + "/alpha.rom");
  EXPECT_EQ(top(), SCREEN_MAIN);
  EXPECT_EQ(frontend.browse_list, nullptr);
}

TEST_F(Menus, RomBrowserFoldersRootsAndFailures) {
  const std::string roms = dir + "/roms";
  std::filesystem::create_directories(roms + "/sub");
  path_copy(frontend.browse_dir, PATH_BUFFER, roms.c_str());
  open_menu(SCREEN_ROM_SELECTION);
  frame();
  choose("sub/");
  EXPECT_EQ(std::string(frontend.browse_dir), roms + "/sub");
  frame();
  // A folder that is not a ROM set: the message names the file and the expected set.
  choose("Use this folder");
  ASSERT_EQ(top(), SCREEN_MESSAGE);
  EXPECT_STREQ(frontend.menu_state.message_title, "ROM not usable");
  EXPECT_NE(std::strstr(frontend.menu_state.message_text, "Expected: alpha.rom"), nullptr);
  press(&menu_input::accept);
  ASSERT_EQ(top(), SCREEN_ROM_SELECTION);
  choose(".. (parent folder)");
  EXPECT_EQ(std::string(frontend.browse_dir), roms);
  frame();
  // A folder that vanished: empty list and a toast.
  std::filesystem::remove(roms + "/sub");
  choose("sub/");
  EXPECT_EQ(frontend.browse_count, 0);
  EXPECT_EQ(std::string(frontend.menu_state.toast_text), "Cannot open " + roms + "/sub");
  // Listed once: later frames neither list again nor toast again, and the cursor moves.
  const uint64_t toast_until = frontend.menu_state.toast_until;
  press(&menu_input::down);
  press(&menu_input::down);
  EXPECT_EQ(frontend.menu_state.toast_until, toast_until);
  EXPECT_EQ(cursor(SCREEN_ROM_SELECTION), 2);
  EXPECT_EQ(std::string(frontend.browse_dir), roms + "/sub");

  // At "/" the parent row switches to the locations; "/" itself reads "//".
  path_copy(frontend.browse_dir, PATH_BUFFER, "/");
  rom_browser_close();
  frame();
  choose(".. (parent folder)");
  EXPECT_EQ(frontend.browse_roots, 1);
  frame();
  const std::vector<std::string> got = labels(SCREEN_ROM_SELECTION);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "(locations)");
  EXPECT_NE(std::find(got.begin(), got.end(), "//"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "Use this folder"), got.end());
  press(&menu_input::back);
  EXPECT_EQ(frontend.browse_roots, 0);
  EXPECT_EQ(frontend.browse_list, nullptr);
}

TEST_F(Menus, RomSwitchKeepsAPathLongerThanAMessage) {
  // A path well beyond the 700 bytes of the message text.
  std::string deep = dir;
  for (int i = 0; i < 5; i++) deep += "/" + std::string(200, char('a' + i));
  std::filesystem::create_directories(deep);
  ASSERT_GT(deep.size(), 1000u);
  ASSERT_TRUE(test_write_rom((deep + "/alpha.rom").c_str()));
  load_test_rom();
  frontend.running = 1;
  path_copy(frontend.browse_dir, PATH_BUFFER, deep.c_str());
  open_menu(SCREEN_PAUSED);
  menu_push(SCREEN_ROM_SELECTION);
  frame();
  choose("Use this folder's ROM");
  ASSERT_EQ(top(), SCREEN_CONFIRM);
  EXPECT_EQ(frontend.menu_state.confirm_type, CONFIRM_SWITCH_ROM);
  EXPECT_STREQ(frontend.menu_state.confirm_text, "Switch to alpha.rom? The current game will end.");
  press(&menu_input::left);
  press(&menu_input::accept);
  EXPECT_EQ(frontend.running, 0);
  EXPECT_EQ(frontend.rom_loaded, 1);
  EXPECT_EQ(std::string(frontend.rom_path), deep + "/alpha.rom");
  EXPECT_STREQ(frontend.menu_state.toast_text, "ROM ready: alpha.rom");
  EXPECT_EQ(top(), SCREEN_MAIN);
  EXPECT_EQ(frontend.menu_state.depth, 1);
}

TEST_F(Menus, VersionScreensShowStatusAndRouteChoices) {
  start(1280, 800, true);
  load_test_rom();
  open_menu(SCREEN_MAIN);
  frame();
  choose("ROM Configuration");
  ASSERT_EQ(top(), SCREEN_ROM_CONFIG);
  frame();
  std::vector<row> rs = rows(SCREEN_ROM_CONFIG);
  EXPECT_EQ(value_of(rs, "Alpha Test"), "alpha.rom");
  EXPECT_EQ(value_of(rs, "Beta Test"), "not set");
  press(&menu_input::back);
  frame();
  choose("Select Game");
  ASSERT_EQ(top(), SCREEN_SELECT_VERSION);
  frame();
  rs = rows(SCREEN_SELECT_VERSION);
  EXPECT_EQ(value_of(rs, "Alpha Test"), "selected");
  EXPECT_EQ(value_of(rs, "Beta Test"), "ROM not set");
  choose("Beta Test");
  EXPECT_EQ(top(), SCREEN_ROM_SELECTION);
  EXPECT_EQ(frontend.config_version, 1);
  EXPECT_STREQ(frontend.menu_state.toast_text, "Pick the ROM set for Beta Test");
  frame();
  EXPECT_EQ(rows(SCREEN_ROM_SELECTION).size() > 0, true);
  press(&menu_input::back);
  ASSERT_EQ(top(), SCREEN_SELECT_VERSION);
  frame();
  choose("Alpha Test");  // the current version: back where we came from
  EXPECT_EQ(top(), SCREEN_MAIN);

  // A ready version asks first while a game runs.
  const std::string beta = dir + "/beta.rom";
  ASSERT_TRUE(test_write_rom(beta.c_str()));
  path_copy(frontend.version_rom_paths[1], PATH_BUFFER, beta.c_str());
  frontend.running = 1;
  frame();
  choose("Select Game");
  frame();
  EXPECT_EQ(value_of(rows(SCREEN_SELECT_VERSION), "Beta Test"), "ready");
  EXPECT_EQ(labels(SCREEN_SELECT_VERSION).back(), "Save State First");
  choose("Beta Test");
  ASSERT_EQ(top(), SCREEN_CONFIRM);
  EXPECT_EQ(frontend.menu_state.confirm_type, CONFIRM_SWITCH_VERSION);
  EXPECT_EQ(frontend.menu_state.confirm_value, 1);
  EXPECT_STREQ(frontend.menu_state.confirm_text, "Switch to Beta Test? This game ends and is autosaved first.");
  frontend.menu_state.cursor[SCREEN_MAIN] = 5;
  press(&menu_input::left);
  press(&menu_input::accept);
  EXPECT_EQ(frontend.running, 0);
  EXPECT_EQ(top(), SCREEN_MAIN);
  EXPECT_EQ(frontend.menu_state.depth, 1);
  EXPECT_EQ(cursor(SCREEN_MAIN), 0);
}

// Where the cursor starts when a screen opens: on "Continue" when the program
// starts with an autosave waiting, on the current slot in the slot screens, on
// the folder just left in the ROM browser, and never on a disabled row while
// an enabled one exists. The first frame of the screen already shows it there.
TEST_F(Menus, CursorStartsOnTheRowThePlayerWants) {
  auto autosave = [&] {
    load_test_rom();
    frontend.slots_dirty = 0;  // the table stands for the slot files
    slot_info &s = frontend.slot_table[0];
    s.present = s.valid = 1;
    s.saved_time = 1700000000;
  };
  // A running game with slots 1 to 4 saved; the slot screen opened from the Paused screen.
  auto slot_screen = [&](const char *row, int32_t current) {
    load_test_rom();
    frontend.running = 1;
    frontend.current_slot = current;
    open_menu(SCREEN_PAUSED);
    frame();
    choose(row);
    frontend.slots_dirty = 0;
    for (int32_t slot = 1; slot <= 4; slot++) {
      slot_info &s = frontend.slot_table[slot];
      s.present = s.valid = 1;
      s.saved_time = 1700000000 + slot;
    }
  };
  struct start_case {
    const char *name;
    bool app;
    std::function<void()> open;
    int32_t screen;
    std::string row;
  };
  const std::vector<start_case> cases = {
      {"start-up with an autosave", false,
       [&] {
         autosave();
         open_start_menu();
       },
       SCREEN_MAIN, "Continue"},
      {"start-up with an autosave and versions", true,
       [&] {
         autosave();
         open_start_menu();
       },
       SCREEN_MAIN, "Continue"},
      {"Main Menu later, with an autosave", false,
       [&] {
         autosave();
         open_menu(SCREEN_MAIN);
       },
       SCREEN_MAIN, "Start Game"},
      {"start-up, fresh install", false, [&] { open_start_menu(); }, SCREEN_MAIN, "ROM Selection"},
      {"start-up, fresh install with versions", true, [&] { open_start_menu(); }, SCREEN_MAIN, "Select Game"},
      {"Load State", false, [&] { slot_screen("Load State", 3); }, SCREEN_LOAD_STATE, "Slot 3  *"},
      {"Load State, current slot empty", false, [&] { slot_screen("Load State", 7); }, SCREEN_LOAD_STATE, "Slot 1"},
      {"Save State", false, [&] { slot_screen("Save State", 3); }, SCREEN_SAVE_STATE, "Slot 3  *"},
      {"Display, window size disabled in fullscreen", false,
       [&] {
         frontend.fullscreen = 1;
         frontend.menu_state.cursor[SCREEN_DISPLAY] = 1;  // "Window Size", where it was left
         open_menu(SCREEN_DISPLAY);
       },
       SCREEN_DISPLAY, "Mode"},
      {"ROM browser, parent folder", false,
       [&] {
         // More folders before the one left than the window shows rows.
         const std::string roms = dir + "/roms";
         for (int i = 0; i < 20; i++) std::filesystem::create_directories(roms + "/a" + std::to_string(10 + i));
         std::filesystem::create_directories(roms + "/sub");
         std::filesystem::create_directories(roms + "/zzz");
         path_copy(frontend.browse_dir, PATH_BUFFER, (roms + "/sub").c_str());
         open_menu(SCREEN_ROM_SELECTION);
         frame();
         choose(".. (parent folder)");
       },
       SCREEN_ROM_SELECTION, "sub/"},
  };
  // The texts the drawing layer is told of in a frame: the run that chooses
  // the row tells it of nothing either.
  static std::vector<std::string> told;
  const auto tell = [](const ui_piece &p) {
    if (p.text) told.push_back(std::string(p.content) + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
  };
  auto frame_told = [&] {
    told.clear();
    test_hooks.ui_piece_observer = tell;
    frame();
    test_hooks.ui_piece_observer = nullptr;
    return told;
  };
  for (const start_case &c : cases) {
    SCOPED_TRACE(c.name);
    start(1280, 800, c.app);
    c.open();
    const std::vector<std::string> first_told = frame_told();
    ASSERT_EQ(top(), c.screen);
    const menu_state &m = frontend.menu_state;
    const int32_t at = cursor(c.screen);
    std::string label = "(none)";
    for (const row &r : rows(c.screen))
      if (r.index == at && r.drawn) label = r.label;
    EXPECT_EQ(label, c.row);
    // The highlight is on that row from the first frame, not gliding there,
    // and the rows look as they do in the next frame: the run that chose the
    // row drew nothing.
    EXPECT_EQ(int32_t(m.highlight_y), m.list_top + (at - m.scroll[c.screen]) * m.row_height);
    const std::vector<uint32_t> first = window_pixels();
    EXPECT_EQ(first_told, frame_told());
    const std::vector<uint32_t> second = window_pixels();
    const size_t rows_from = size_t(m.list_top) * size_t(surf->w);
    EXPECT_TRUE(std::equal(first.begin() + long(rows_from), first.end(), second.begin() + long(rows_from)));
  }
}

// Every value and hint comes from the state of the pass that draws it: a ROM
// picked in the browser, or a configured ROM file that went away, shows at
// once on the screens that list the versions.
TEST_F(Menus, VersionRowsFollowTheRomsOfTheirPass) {
  // Each case starts afresh in a folder of its own: the path is taken then.
  const auto roms = [&] { return dir + "/roms"; };
  struct stale_case {
    const char *name;
    const char *entry;  // the Main Menu row that opens the screen
    int32_t screen;
    std::function<void()> prepare, change;
    const char *row;
    std::string value, hint;
  };
  auto beta_configured = [&] {
    load_test_rom();
    const std::string beta = dir + "/beta.rom";
    ASSERT_TRUE(test_write_rom(beta.c_str()));
    path_copy(frontend.version_rom_paths[1], PATH_BUFFER, beta.c_str());
  };
  auto beta_removed = [&] { std::filesystem::remove(dir + "/beta.rom"); };
  const std::vector<stale_case> cases = {
      {"a ROM picked for the current version", "ROM Configuration", SCREEN_ROM_CONFIG,
       [&] {
         std::filesystem::create_directories(roms());
         ASSERT_TRUE(test_write_rom((roms() + "/alpha.rom").c_str()));
         path_copy(frontend.browse_dir, PATH_BUFFER, roms().c_str());
       },
       [&] {
         choose("Alpha Test");
         ASSERT_EQ(top(), SCREEN_ROM_SELECTION);
         frame();
         choose("Use this folder's ROM");
         EXPECT_STREQ(frontend.menu_state.toast_text, "ROM ready: alpha.rom");
       },
       "Alpha Test", "alpha.rom", "/roms/alpha.rom"},
      {"another version's ROM removed", "ROM Configuration", SCREEN_ROM_CONFIG, beta_configured, beta_removed,
       "Beta Test", "beta.rom  (not usable)", "not a test ROM set"},
      {"another version's ROM removed, Select Game", "Select Game", SCREEN_SELECT_VERSION, beta_configured,
       beta_removed, "Beta Test", "ROM not usable", "not a test ROM set"},
  };
  for (const stale_case &c : cases) {
    SCOPED_TRACE(c.name);
    start(1280, 800, true);
    c.prepare();
    open_menu(SCREEN_MAIN);
    frame();
    choose(c.entry);
    ASSERT_EQ(top(), c.screen);
    frame();
    c.change();
    ASSERT_EQ(top(), c.screen);
    frontend.menu_state.cursor[c.screen] = row_of(c.screen, c.row);
    frame();
    EXPECT_EQ(value_of(rows(c.screen), c.row), c.value);
    EXPECT_NE(std::string(frontend.menu_state.hint).find(c.hint), std::string::npos) << frontend.menu_state.hint;
  }
}

// ---------------------------------------------------------------------------
// Gadgets and the frame

TEST_F(Menus, GadgetPlacesAndOffsets) {
  const int32_t w = 1000, h = 600, u = 100, pw = 80, ph = 30, m = 16;
  struct place_case {
    int32_t position, offset_x, offset_y, x, y;
  };
  // clang-format off
  const place_case cases[] = {
      {0, 0, 0, m, m},           {1, 0, 0, w - pw - m, m},           {2, 0, 0, m, h - m - ph},
      {3, 0, 0, w - pw - m, h - m - ph}, {4, 0, 0, (w - pw) / 2, m}, {5, 0, 0, (w - pw) / 2, h - m - ph},
      {-1, 0, 0, 0, 0},          {7, 0, 0, w - pw - m, m},           {0, 50, -25, m + 50, m - 25},
  };
  // clang-format on
  for (const place_case &c : cases) {
    frontend.gadgets[0] = gadget{1, c.position, 1, c.offset_x, c.offset_y};
    const gadget_box b = gadget_place(0, pw, ph, w, h, u);
    EXPECT_EQ(b.x, c.x) << c.position;
    EXPECT_EQ(b.y, c.y) << c.position;
  }
  EXPECT_EQ(gadget_factor(0), 18);
  EXPECT_EQ(gadget_factor(1), 24);
  EXPECT_EQ(gadget_factor(2), 34);
  EXPECT_EQ(gadget_factor(9), 34);
}

uint32_t pixel(SDL_Surface *s, int x, int y) {
  return static_cast<const uint32_t *>(s->pixels)[size_t(y) * size_t(s->pitch / 4) + size_t(x)];
}

TEST_F(Menus, GadgetsSkipHiddenLinesAndShowPlayerRows) {
  const int32_t u = ui_unit_from_output(1280, 800), m = ui_measure(u, 16);
  frontend.menu_state.ui_unit = u;
  for (gadget &g : frontend.gadgets) g.on = 0;
  auto draw = [&]() {
    SDL_SetRenderDrawColor(frontend.renderer, 0, 0, 0, 255);
    SDL_RenderClear(frontend.renderer);
    draw_gadgets(1280, 800);
    SDL_RenderFlush(frontend.renderer);
  };
  // The info line that answers false leaves no panel.
  frontend.gadgets[4] = gadget{1, 0, 1, 0, 0};
  draw();
  EXPECT_EQ(pixel(surf, m + 4, m + 4) & 0xFFFFFF, 0u);
  frontend.gadgets[3] = gadget{1, 0, 1, 0, 0};
  draw();
  EXPECT_NE(pixel(surf, m + 4, m + 4) & 0xFFFFFF, 0u);
  frontend.gadgets[3].on = frontend.gadgets[4].on = 0;

  // Input display: rows for 1..4 players (2 when the record says 0).
  frontend.gadgets[2] = gadget{1, 0, 1, 0, 0};
  const int32_t G = 24 * u, s = G / 100, g = G / 300;
  for (int32_t players : {0, 3, 4}) {
    frontend.adapter_copy.players = players;
    draw();
    const int32_t n = players <= 0 ? 2 : players;
    const int32_t bottom = m + g + n * (s + g);
    EXPECT_NE(pixel(surf, m + 4, bottom - 2) & 0xFFFFFF, 0u) << players;
    EXPECT_EQ(pixel(surf, m + 4, bottom + 2) & 0xFFFFFF, 0u) << players;
  }

  // Eight boxes per row at most.
  adapter_input nine[9];
  for (int k = 0; k < 9; k++) nine[k] = adapter_input{"i", "I", 1, 1u << k, -1, -1, -1, 0};
  frontend.adapter_copy.inputs = nine;
  frontend.adapter_copy.input_count = 9;
  frontend.adapter_copy.players = 1;
  frontend.last_input_word = 0x1FF;
  draw();
  const int32_t row_y = m + g + s / 4;
  auto box_x = [&](int k) { return m + 2 * s + k * (s + g) + s / 2; };
  EXPECT_EQ(pixel(surf, box_x(7), row_y), accent_colour());
  EXPECT_NE(pixel(surf, box_x(8), row_y), accent_colour());
  frontend.last_input_word = 0x0FE;
  draw();
  EXPECT_EQ(pixel(surf, box_x(0), row_y), 0xFF423632u);
}

TEST_F(Menus, GameStaysVisibleBehindPausedOnly) {
  show_game_picture(0, true);
  // (1000, 200) lies in the green quadrant of the fitted picture.
  for (int32_t screen : {SCREEN_PAUSED, SCREEN_AUDIO}) {
    open_menu(screen);
    frame();
    const uint32_t p = pixel(surf, 1000, 200);
    const uint32_t r = p & 0xFF, g = (p >> 8) & 0xFF;
    if (screen == SCREEN_PAUSED)
      EXPECT_GT(g, r + 0x20) << std::hex << p;
    else
      EXPECT_LT(g, 0x30u) << std::hex << p;
  }
  // Without a menu the picture is not dimmed.
  frontend.menu_open = 0;
  frame();
  EXPECT_EQ((pixel(surf, 1000, 200) >> 8) & 0xFF, 0xF0u);
  SDL_DestroyTexture(frontend.game_texture);
  frontend.game_texture = nullptr;
  frontend.frame_rgb = frontend.frame_out = nullptr;
}

// ---------------------------------------------------------------------------
// Notices keep clear of each other

struct placed_notice {
  int32_t kind, index;
  gadget_box box;
  std::string text;
};
std::vector<placed_notice> notices_seen;

void observe_notice(int32_t kind, int32_t index, const gadget_box &b, const char *text) {
  notices_seen.push_back(placed_notice{kind, index, b, text});
}

std::string describe(const placed_notice &n) {
  return "kind " + std::to_string(n.kind) + " #" + std::to_string(n.index) + " (" + std::to_string(n.box.x) + "," +
         std::to_string(n.box.y) + " " + std::to_string(n.box.w) + "x" + std::to_string(n.box.h) + ")";
}

// Worked out here rather than with boxes_overlap, so that a fault in it cannot hide one.
bool share_pixel(const gadget_box &a, const gadget_box &b) {
  return std::max(a.x, b.x) < std::min(a.x + a.w, b.x + b.w) && std::max(a.y, b.y) < std::min(a.y + a.h, b.y + b.h);
}

// Every pair of notices of the last frame that share a pixel, and every
// notice that leaves the window, as text ("" when there is none).
std::string crowding(int32_t w, int32_t h) {
  std::string out;
  for (size_t i = 0; i < notices_seen.size(); i++) {
    const gadget_box &b = notices_seen[i].box;
    if (b.x < 0 || b.y < 0 || b.x + b.w > w || b.y + b.h > h) out += describe(notices_seen[i]) + " leaves the window; ";
    for (size_t j = 0; j < i; j++)
      if (share_pixel(b, notices_seen[j].box))
        out += describe(notices_seen[j]) + " under " + describe(notices_seen[i]) + "; ";
  }
  return out;
}

const placed_notice *seen_notice(int32_t kind, int32_t index = 0) {
  for (const placed_notice &n : notices_seen)
    if (n.kind == kind && n.index == index) return &n;
  return nullptr;
}

// The toast as the frame that `draw_frame` draws places it; null when it
// places none.
template <typename Draw>
const placed_notice *drawn_toast(Draw draw_frame) {
  test_hooks.notice_observer = observe_notice;
  notices_seen.clear();
  draw_frame();
  test_hooks.notice_observer = nullptr;
  return seen_notice(NOTICE_TOAST);
}

TEST_F(Menus, PlayNoticesKeepClearOfEachOther) {
  struct size_case {
    int w, h;
  };
  for (const size_case &c : {size_case{480, 640}, size_case{1280, 800}, size_case{640, 480}, size_case{1920, 1080},
                             size_case{800, 1280}, size_case{320, 240}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    start(c.w, c.h, false);
    test_hooks.notice_observer = observe_notice;
    frontend.running = 1;
    frontend.paused = 1;
    frontend.rewind_ring.rewinding = 1;
    frontend.game_fps = 60.02;
    std::snprintf(frontend.movie_status, sizeof frontend.movie_status, "REC movie-2026-12-14-13-39-07.inp");
    // Large panels, two of them sharing the bottom right with the status line.
    frontend.gadgets[0] = gadget{1, 0, 2, 0, 0};
    frontend.gadgets[1] = gadget{1, 0, 2, 0, 0};
    frontend.gadgets[2] = gadget{1, 3, 2, 0, 0};
    frontend.gadgets[3] = gadget{1, 3, 1, 0, 0};
    frontend.gadgets[4] = gadget{1, 3, 1, 0, 0};  // answers false: no panel
    show_toast("Screenshot saved: shot-2026-12-14-13-39-07.png");
    notices_seen.clear();
    frame();
    test_hooks.notice_observer = nullptr;
    for (int32_t i = 0; i < 4; i++) EXPECT_NE(seen_notice(NOTICE_GADGET, i), nullptr) << i;
    for (int32_t kind : {NOTICE_PAUSED, NOTICE_REWIND, NOTICE_MOVIE, NOTICE_TOAST})
      EXPECT_NE(seen_notice(kind), nullptr) << kind;
    EXPECT_EQ(notices_seen.size(), 8u);
    EXPECT_EQ(crowding(c.w, c.h), "");
  }
}

TEST_F(Menus, NoticesWithRoomStayInTheirPlaces) {
  for (const int32_t width : {480, 1280}) {
    const int32_t height = width == 480 ? 640 : 800;
    start(width, height, false);
    test_hooks.notice_observer = observe_notice;
    const int32_t u = ui_unit_from_output(width, height);
    frontend.running = 1;
    frontend.paused = 1;
    std::snprintf(frontend.movie_status, sizeof frontend.movie_status, "REC a.inp");
    show_toast("Slot 3");
    notices_seen.clear();
    frame();
    test_hooks.notice_observer = nullptr;
    ASSERT_EQ(notices_seen.size(), 3u);
    const int32_t e = ui_measure(u, 22), b = ui_measure(u, 40) + ui_text_width("Slot 3", e);
    const int32_t v = ui_measure(u, 18) + ui_line_height(e);
    const gadget_box toast = seen_notice(NOTICE_TOAST)->box;
    EXPECT_EQ(toast.x, (width - b) / 2);
    EXPECT_EQ(toast.y, height - ui_measure(u, 40) - v);
    // The labels' texts keep their places; their panels lie around them.
    const int32_t s = ui_measure(u, 18);
    const gadget_box movie = seen_notice(NOTICE_MOVIE)->box;
    EXPECT_EQ(movie.x + s / 2, width - ui_measure(u, 24) - ui_text_width("REC a.inp", s));
    EXPECT_EQ(movie.y + s / 4, height - ui_measure(u, 40));
    const int32_t p = ui_measure(u, 40);
    const gadget_box paused = seen_notice(NOTICE_PAUSED)->box;
    EXPECT_EQ(paused.x + p / 2, width / 2 - ui_text_width("PAUSED", p) / 2);
    EXPECT_EQ(paused.y + p / 4, ui_measure(u, 30));
  }
}

// A toast too long for its 160 bytes keeps a failure's reason whole, and
// the words before a path; the path gives up whole folders from its start,
// and a file name too long beside the words keeps its end. Only words that
// leave no room for the path go, and then the whole path behind "..." is
// tried first. A text without a path keeps its start. The log line is whole.
TEST_F(Menus, AToastLongerThanItsBufferKeepsWordsReasonAndThePathsEnd) {
  const std::string home = "/home/marguerite.vellacourt-delacroix/accounts/arcade-preservation-society/cabinet-04";
  const std::string words(150, 'w'), reason = " (Not a directory)";
  struct buffer_case {
    const char *what;
    int error;  // 0: a plain toast
    std::string text, buffer;
  };
  const buffer_case cases[] = {
      {"a long folder goes whole, and the one before it", 0,
       "Save failed: cannot write /data/" + std::string(150, 'd') + "/caf\xC3\xA9/states/alpha-7E570000/slot01.fest",
       "Save failed: cannot write .../caf\xC3\xA9/states/alpha-7E570000/slot01.fest"},
      {"a text without a path keeps its start", 0, std::string(200, 'w') + " no path", std::string(159, 'w')},
      {"a folder longer than the buffer allows", ENOTDIR,
       "Save failed: cannot write /home/" + std::string(70, 'p') +
           "/.local/share/Larkspindle/Corvessa/states/vellacrd-15321B30/slot01.fest",
       "Save failed: cannot write .../.local/share/Larkspindle/Corvessa/states/vellacrd-15321B30/slot01.fest" + reason},
      {"a long HOME", ENOTDIR,
       "Save failed: cannot write " + home +
           "/.local/share/Larkspindle/Corvessa/states/vellacrd-15321B30/autosave.fest",
       "Save failed: cannot write .../arcade-preservation-society/cabinet-04/.local/share/Larkspindle/Corvessa/"
       "states/vellacrd-15321B30/autosave.fest" +
           reason},
      {"long words keep their place while the file name fits beside them", 0, words + " /a/b/c/d/e/f/g/h",
       words + " .../g/h"},
      {"words that leave the file name no room go, and the whole path shows", ENOTDIR, words + " /a/b/c/d/e/f/g/h",
       ".../a/b/c/d/e/f/g/h" + reason},
      {"a file name too long beside the words keeps its end", ENOTDIR,
       "Cannot write /x/" + std::string(200, 'n') + ".femv",
       "Cannot write ..." + std::string(120, 'n') + ".femv" + reason},
  };
  for (const buffer_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log_path = dir + "/toast.log";
    std::filesystem::remove(log_path);
    log_open(log_path.c_str());
    if (c.error)
      show_failure_toast(c.error, "%s", c.text.c_str());
    else
      show_toast("%s", c.text.c_str());
    log_close();
    EXPECT_EQ(frontend.menu_state.toast_text, c.buffer);
    const std::vector<uint8_t> bytes = test_support::read_file(log_path);
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("] " + c.text + (c.error ? reason : "") + "\n"), std::string::npos) << log;
  }
}

// Whether a text is whole UTF-8 characters: every lead byte followed by as
// many continuation bytes as it announces, and no continuation byte alone.
bool utf8_valid(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = uint8_t(text[i]);
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// A notice without a path that is too long for its buffer is cut at its
// end, between characters: what is left is the text's start, whole
// characters of 2, 3 or 4 bytes, as long as the buffer allows, with a
// failure's reason after it.
TEST_F(Menus, ANoticeWithoutAPathIsCutBetweenCharacters) {
  struct cut_case {
    const char *what;
    std::string lead, character;  // the text: the lead, then the character again and again
    int error;                    // 0: a plain notice
  };
  const cut_case cases[] = {
      {"2-byte characters", "", "\xC3\xA5", 0},
      {"3-byte characters", "x", "\xE3\x83\x87", 0},
      {"4-byte characters", "xy", "\xF0\x9D\x84\x9E", 0},
      {"3-byte characters before a reason", "x", "\xE3\x83\x87", ENOTDIR},
      {"4-byte characters before a reason", "xy", "\xF0\x9D\x84\x9E", ENOTDIR},
  };
  for (const cut_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.lead;
    while (text.size() < 170) text += c.character;
    const std::string reason = c.error ? std::string(" (") + error_text(c.error) + ")" : "";
    const size_t room = sizeof frontend.menu_state.toast_text - 1 - reason.size();
    ASSERT_FALSE(utf8_valid(text.substr(0, room))) << "the case would not show a cut inside a character";
    if (c.error)
      show_failure_toast(c.error, "%s", text.c_str());
    else
      show_toast("%s", text.c_str());
    const std::string toast = frontend.menu_state.toast_text;
    EXPECT_TRUE(utf8_valid(toast)) << toast;
    ASSERT_TRUE(toast.ends_with(reason)) << toast;
    const std::string kept = toast.substr(0, toast.size() - reason.size());
    EXPECT_TRUE(text.starts_with(kept)) << toast;
    EXPECT_GT(kept.size() + c.character.size(), room) << "cut shorter than the buffer needs";
  }
}

TEST_F(Menus, GadgetsSharingAPlaceStack) {
  start(480, 640, false);
  const int32_t u = ui_unit_from_output(480, 640);
  frontend.menu_state.ui_unit = u;
  frontend.running = 1;
  test_hooks.notice_observer = observe_notice;
  for (const int32_t position : {0, 1, 2, 3, 4, 5, -1}) {
    SCOPED_TRACE(position);
    for (int32_t i = 0; i < 4; i++) frontend.gadgets[i] = gadget{1, position, 1, 0, 0};
    notices_seen.clear();
    frame();
    ASSERT_EQ(notices_seen.size(), 4u);
    EXPECT_EQ(crowding(480, 640), "");
    // The first keeps its place; the others follow it away from its edge.
    const gadget_box first = notices_seen[0].box;
    const gadget_box own = gadget_place(0, first.w, first.h, 480, 640, u);
    EXPECT_EQ(first.x, own.x);
    EXPECT_EQ(first.y, own.y);
    const bool up = position == 2 || position == 3 || position == 5;
    for (size_t k = 1; k < notices_seen.size(); k++) {
      const gadget_box a = notices_seen[k - 1].box, b = notices_seen[k].box;
      if (up)
        EXPECT_LT(b.y + b.h, a.y + 1) << k;
      else
        EXPECT_GT(b.y, a.y + a.h - 1) << k;
    }
  }
  test_hooks.notice_observer = nullptr;
}

TEST_F(Menus, AToastOverAMenuLeavesTheFooterVisible) {
  for (const int32_t width : {480, 1280}) {
    const int32_t height = width == 480 ? 640 : 800;
    SCOPED_TRACE(width);
    start(width, height, false);
    open_menu(SCREEN_CONTROLS);
    frontend.menu_state.cursor[SCREEN_CONTROLS] = 4;  // the first input: a long hint in the footer
    for (int i = 0; i < 12; i++) frame();
    SDL_RenderFlush(frontend.renderer);
    const int32_t u = frontend.menu_state.ui_unit;
    const int32_t footer_y = height - ui_measure(u, 52) - u / 10;
    auto band = [&]() {
      std::vector<uint32_t> px;
      for (int y = footer_y; y < height; y++)
        for (int x = 0; x < width; x++) px.push_back(pixel(surf, x, y));
      return px;
    };
    const std::vector<uint32_t> without = band();
    show_toast("Z is also P1 Button A - and a few more words to make it wide");
    test_hooks.notice_observer = observe_notice;
    notices_seen.clear();
    frame();
    test_hooks.notice_observer = nullptr;
    SDL_RenderFlush(frontend.renderer);
    EXPECT_TRUE(band() == without);
    const placed_notice *toast = seen_notice(NOTICE_TOAST), *footer = seen_notice(NOTICE_FOOTER);
    ASSERT_NE(toast, nullptr);
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->box.y, footer_y);
    EXPECT_LE(toast->box.y + toast->box.h, footer_y);
    EXPECT_EQ(crowding(width, height), "");
  }
}

TEST_F(Menus, FrameRateHoldsWhileTheGameIsHeld) {
  load_test_rom();
  struct held_case {
    const char *name;
    bool paused, menu;
  };
  for (const held_case &c : {held_case{"paused", true, false}, held_case{"menu", false, true}}) {
    SCOPED_TRACE(c.name);
    frontend.running = 1;
    frontend.paused = c.paused;
    frontend.menu_open = 0;
    if (c.menu) open_menu(SCREEN_PAUSED);
    frontend.gadgets[0] = gadget{1, 1, 1, 0, 0};
    frontend.game_fps = 59.9;
    frontend.rate_game_frames = 0;
    // A rate window that began long before: closing it would read 0 frames.
    frontend.last_pass = SDL_GetPerformanceCounter();
    frontend.rate_start = frontend.last_pass - 2 * freq();
    test_hooks.notice_observer = observe_notice;
    notices_seen.clear();
    frontend_pass();
    test_hooks.notice_observer = nullptr;
    EXPECT_DOUBLE_EQ(frontend.game_fps, 59.9);
    const placed_notice *fps = seen_notice(NOTICE_GADGET, 0);
    if (c.paused) {
      ASSERT_NE(fps, nullptr);
      EXPECT_EQ(fps->text, "59.9 fps");
    } else {
      EXPECT_EQ(fps, nullptr);  // no gadgets over a menu
    }
  }
}

// ---------------------------------------------------------------------------
// Text over the game picture stays readable

// WCAG 2 relative luminance of a colour 0x..BBGGRR, and the contrast ratio of two.
double linear(uint32_t v) {
  const double c = double(v & 0xFF) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(uint32_t c) { return 0.2126 * linear(c) + 0.7152 * linear(c >> 8) + 0.0722 * linear(c >> 16); }
double contrast(uint32_t a, uint32_t b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// A text colour 0xAABBGGRR as its alpha blends it over a background pixel.
uint32_t blend_over(uint32_t text, uint32_t below) {
  const uint32_t a = text >> 24;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t t = text >> shift & 0xFF, b = below >> shift & 0xFF;
    out |= ((t * a + b * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

// A text of the frame: a box around it and the colour it is drawn in.
struct placed_text {
  gadget_box box;
  uint32_t colour;
};

// The lowest contrast between a text's colour and what lies beneath any
// pixel it draws on (the frame drawn with and without text), and how many
// pixels it draws on.
struct text_contrast {
  double worst;
  int pixels;
};
text_contrast contrast_of(const placed_text &t, const std::vector<uint32_t> &with, const std::vector<uint32_t> &without,
                          int w, int h) {
  text_contrast out{1e9, 0};
  for (int y = std::max(0, t.box.y); y < std::min(h, t.box.y + t.box.h); y++)
    for (int x = std::max(0, t.box.x); x < std::min(w, t.box.x + t.box.w); x++) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      if (with[i] == without[i]) continue;
      out.pixels++;
      out.worst = std::min(out.worst, contrast(blend_over(t.colour, without[i]), without[i]));
    }
  return out;
}

int32_t unit(int32_t n) { return ui_measure(frontend.menu_state.ui_unit, n); }

const char footer_help[] = "Enter/A  Select     Esc/B  Back     Left/Right  Change";

// The footer's key help, right-aligned at (width - 0.40u, height - 0.52u), size 0.18u.
placed_text key_help(int w, int h) {
  const int32_t tw = ui_text_width(footer_help, unit(18));
  return placed_text{{w - unit(40) - tw, h - unit(52), tw, ui_line_height(unit(18))}, 0xFF82746Eu};
}

// The footer's hint, left of the key help from 0.40u.
placed_text footer_hint(int w, int h) {
  const int32_t room = w - unit(40) - unit(80) - ui_text_width(footer_help, unit(18));
  return placed_text{{unit(40), h - unit(52), room, ui_line_height(unit(19))}, 0xFFBEB0AAu};
}

// The value of the Paused screen's "Save State" row ("Slot 1"), right-aligned
// in the list at 0.22u; not the cursor's row.
placed_text save_state_value(int, int) {
  const menu_state &m = frontend.menu_state;
  for (const row &r : rows_seen) {
    if (r.screen != SCREEN_PAUSED || r.label != "Save State" || !r.drawn) continue;
    const int32_t y = m.list_top + (r.index - m.scroll[SCREEN_PAUSED]) * m.row_height;
    const int32_t inner = m.row_height - unit(6), right = m.list_x + m.list_width - unit(16);
    const int32_t tw = ui_text_width(r.drawn_value.c_str(), unit(22));
    return placed_text{{right - tw, y + (inner - ui_line_height(unit(24))) / 2, tw, ui_line_height(unit(24))},
                       0xFFB6A6A0u};
  }
  ADD_FAILURE() << "no Save State row drawn";
  return placed_text{};
}

// The line below the Load State preview: a valid slot's time and frames.
placed_text slot_details(int w, int h) {
  const int32_t ax = w * 52 / 100;
  const SDL_Rect pic = menu_fit_picture(ax, unit(150), w - unit(60) - ax, h - unit(160) - unit(150));
  const int32_t size = frontend.menu_state.ui_unit / 5;
  return placed_text{{pic.x, pic.y + pic.h + frontend.menu_state.ui_unit / 5, w - pic.x, ui_line_height(size)},
                     0xFFCEC2BEu};
}

placed_text mark(int32_t kind, uint32_t colour) {
  const placed_notice *n = seen_notice(kind);
  if (!n) {
    ADD_FAILURE() << "no notice of kind " << kind;
    return placed_text{};
  }
  return placed_text{n->box, colour};
}
placed_text paused_mark(int, int) { return mark(NOTICE_PAUSED, 0xE6FFFFFFu); }
placed_text rewind_mark(int, int) { return mark(NOTICE_REWIND, accent_colour()); }
placed_text movie_mark(int, int) { return mark(NOTICE_MOVIE, 0xDC5A5AFFu); }

void paused_screen() { open_menu(SCREEN_PAUSED); }
void main_menu_without_game() {
  frontend.running = 0;
  open_menu(SCREEN_MAIN);
}
void load_state_over_game() {
  open_menu(SCREEN_PAUSED);
  menu_push(SCREEN_LOAD_STATE);
  frontend.slots_dirty = 0;  // the table below stands for the slot files
  slot_info &s = frontend.slot_table[1];
  s.present = s.valid = 1;
  s.saved_time = 1700000000;
  s.frames = 123456;
  frontend.menu_state.cursor[SCREEN_LOAD_STATE] = 1;  // slot 1, also the current slot
}
void marks_over_game() {
  frontend.paused = 1;
  frontend.rewind_ring.rewinding = 1;
  std::snprintf(frontend.movie_status, sizeof frontend.movie_status, "REC movie-alpha-20260101-120000.femv");
}

// Every text drawn over the game reads over a bright picture (white, the
// test game's four colours, white under scanlines and a phosphor mask): the
// menus' own text as the key help reads on the Main Menu without a game (its
// dimmest text on its own backdrop, 4.27:1; the first case), the coloured
// marks on their panels at least at WCAG's floor of 3:1.
TEST_F(Menus, TextOverTheGameKeepsItsContrast) {
  struct picture_case {
    const char *name;
    uint32_t colour;
    bool own, crt;
  };
  const picture_case pictures[] = {
      {"white", 0xFFFFFF, false, false},
      {"the test game's colours", 0, true, false},
      {"white under scanlines and a mask", 0xFFFFFF, false, true},
  };
  constexpr double menu_text = 4.0, coloured_mark = 3.0;
  struct text_case {
    const char *name;
    int w, h;
    void (*open)();
    placed_text (*find)(int w, int h);
    double minimum;
  };
  const text_case cases[] = {
      {"key help on the Main Menu", 1280, 800, main_menu_without_game, key_help, menu_text},
      {"Paused key help", 1280, 800, paused_screen, key_help, menu_text},
      {"Paused key help, default window", 480, 640, paused_screen, key_help, menu_text},
      {"Paused key help, 1x", 320, 240, paused_screen, key_help, menu_text},
      {"Paused hint", 1280, 800, paused_screen, footer_hint, menu_text},
      {"Slot value, 1x", 320, 240, paused_screen, save_state_value, menu_text},
      {"Slot value, 1x turned", 240, 320, paused_screen, save_state_value, menu_text},
      {"Load State details", 1280, 800, load_state_over_game, slot_details, menu_text},
      {"Load State key help", 1280, 800, load_state_over_game, key_help, menu_text},
      {"PAUSED", 1280, 800, marks_over_game, paused_mark, coloured_mark},
      {"REWIND", 1280, 800, marks_over_game, rewind_mark, coloured_mark},
      {"movie status", 1280, 800, marks_over_game, movie_mark, coloured_mark},
      {"movie status, default window", 480, 640, marks_over_game, movie_mark, coloured_mark},
  };
  for (const text_case &c : cases) {
    for (const picture_case &p : pictures) {
      SCOPED_TRACE(std::string(c.name) + " over " + p.name);
      start(c.w, c.h, false);
      ui_font_tinting(false);  // no tinted copies of the atlas to make again for every font
      show_game_picture(p.colour, p.own);
      if (p.crt) {
        frontend.scanlines = 50;
        frontend.mask = 1;
        frontend.mask_strength = 100;
      }
      c.open();
      frame();
      fake_now += freq();  // past the fade-in
      frame();
      notices_seen.clear();
      test_hooks.notice_observer = observe_notice;
      std::vector<uint32_t> with, without;
      frame_with_and_without_text(&with, &without);
      test_hooks.notice_observer = nullptr;
      const text_contrast got = contrast_of(c.find(c.w, c.h), with, without, c.w, c.h);
      EXPECT_GE(got.pixels, 20);
      EXPECT_GE(got.worst, c.minimum);
    }
  }
}

// ---------------------------------------------------------------------------
// Golden pictures: MENU_GOLDEN_UPDATE=1 rewrites them.

bool write_png(const std::string &path, SDL_Surface *s) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(s->w);
  image.height = png_uint_32(s->h);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, s->pixels, s->pitch, nullptr) != 0;
}

bool read_png(const std::string &path, std::vector<uint8_t> *pixels, int *w, int *h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  pixels->resize(PNG_IMAGE_SIZE(image));
  *w = int(image.width);
  *h = int(image.height);
  return png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
}

class MenuGolden : public Menus {
 protected:
  void check(const char *name) {
    for (int i = 0; i < 12; i++) frame();  // past the fade-in and the highlight's glide
    SDL_RenderFlush(frontend.renderer);
    const std::string path = std::string(MENU_GOLDEN_DIR) + "/" + name + ".png";
    if (std::getenv("MENU_GOLDEN_UPDATE")) {
      std::filesystem::create_directories(MENU_GOLDEN_DIR);
      ASSERT_TRUE(write_png(path, surf));
      return;
    }
    std::vector<uint8_t> want;
    int w = 0, h = 0;
    ASSERT_TRUE(read_png(path, &want, &w, &h)) << path << " (run with MENU_GOLDEN_UPDATE=1 to create it)";
    ASSERT_EQ(w, surf->w);
    ASSERT_EQ(h, surf->h);
    int bad = 0;
    for (int y = 0; y < h; y++) {
      const uint8_t *got = static_cast<const uint8_t *>(surf->pixels) + size_t(y) * size_t(surf->pitch);
      const uint8_t *exp = want.data() + size_t(y) * size_t(w) * 4;
      for (int x = 0; x < w * 4; x++)
        if (std::abs(int(got[x]) - int(exp[x])) > 3) bad++;
    }
    EXPECT_EQ(bad, 0) << name;
    if (bad) write_png(std::string(name) + "_actual.png", surf);
  }
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    start(1280, 800, true);
  }
};

TEST_F(MenuGolden, MainMenuWithRom) {
  load_test_rom();
  open_menu(SCREEN_MAIN);
  check("main_menu");
}

// The default window: the unit at its floor, where most text is 8 to 10
// pixels and the footer's help and hint 6 to 8.
TEST_F(MenuGolden, MainMenuInTheDefaultWindow) {
  start(480, 640, true);
  load_test_rom();
  open_menu(SCREEN_MAIN);
  check("main_menu_480x640");
}

TEST_F(MenuGolden, DisplayScreen) {
  open_menu(SCREEN_MAIN);
  menu_push(SCREEN_DISPLAY);
  frontend.menu_state.cursor[SCREEN_DISPLAY] = 8;
  check("display");
}

TEST_F(MenuGolden, ConfirmOverLoadState) {
  load_test_rom();
  for (int32_t s = 0; s < 4; s++) {
    frontend.slot_table[s].present = 1;
    frontend.slot_table[s].valid = s != 2;
    frontend.slot_table[s].saved_time = 1700000000 + s * 3600;
    std::snprintf(frontend.slot_table[s].error, sizeof frontend.slot_table[s].error,
                  "file is damaged (checksum mismatch)");
  }
  open_menu(SCREEN_MAIN);
  menu_push(SCREEN_LOAD_STATE);
  frontend.slots_dirty = 0;
  frame();  // opens on the current slot
  frontend.menu_state.cursor[SCREEN_LOAD_STATE] = 2;
  frontend.menu_state.highlight_y = -1;
  frame();
  ask_confirm(CONFIRM_DELETE_SLOT, 2, "Delete slot %d?", 2);
  check("confirm_load_state");
}

TEST_F(MenuGolden, MessageAndToast) {
  show_error("ROM not usable",
             "alpha.zip\n\nThe archive holds no file named like the program ROM.\n\nExpected: alpha.rom (original ROM "
             "set, unmodified). A long path that must wrap at a separator: /home/player/roms/arcade/collection/alpha");
  show_toast("ROM ready: alpha.rom");
  check("message");
}

}  // namespace

namespace {

TEST_F(Menus, HintsShrinkThenLoseTheirStartOrEnd) {
  frontend.menu_state.ui_unit = 100;
  const int32_t room = 300;
  char out[300];
  struct hint_case {
    std::string hint;
    bool fits_whole;
    const char *kind;  // "whole", "path", "text"
  };
  const std::string path = "/home/player/some/long/folder/names/here/and/more/alpha-original.zip";
  const std::string text = "This hint is a sentence that goes on far longer than the room the footer leaves it.";
  const std::string small = "Fits.";
  {
    const int32_t size = menu_fit_hint(small.c_str(), room, out, sizeof out);
    EXPECT_EQ(size, 19);
    EXPECT_EQ(std::string(out), small);
  }
  {
    const int32_t size = menu_fit_hint(path.c_str(), room, out, sizeof out);
    EXPECT_EQ(size, 15);
    const std::string got(out);
    ASSERT_EQ(got.compare(0, 3, "..."), 0) << got;
    EXPECT_EQ(got.substr(got.size() - 18), "alpha-original.zip");
    EXPECT_LE(ui_text_width(out, size), room);
    // The longest end that fits: one more byte would not.
    const std::string one_more = "..." + path.substr(path.size() - (got.size() - 3) - 1);
    EXPECT_GT(ui_text_width(one_more.c_str(), size), room);
  }
  {
    const int32_t size = menu_fit_hint(text.c_str(), room, out, sizeof out);
    const std::string got(out);
    EXPECT_EQ(got.substr(got.size() - 3), "...");
    EXPECT_EQ(text.compare(0, got.size() - 3, got, 0, got.size() - 3), 0);
    EXPECT_LE(ui_text_width(out, size), room);
  }
  // Between 0.15u and 0.19u the size shrinks until the text fits.
  const std::string medium = "Twenty-some characters here";
  const int32_t size = menu_fit_hint(medium.c_str(), ui_text_width(medium.c_str(), 17), out, sizeof out);
  EXPECT_EQ(size, 17);
  EXPECT_EQ(std::string(out), medium);
}

struct drawn_hint {
  std::string hint, drawn;
  int32_t size, room;
};
std::vector<drawn_hint> hints_drawn;
void observe_hint(const char *hint, const char *drawn, int32_t size, int32_t room) {
  hints_drawn.push_back(drawn_hint{hint, drawn, size, room});
}

// Every footer hint of the Display, Audio and Extras screens, row by row, at
// the default window and other sizes: drawn at 0.15u to 0.19u, shrunk only as
// far as it must, and when it still does not fit cut to the room with "...":
// a path keeps its end, other text its start, each as much as fits.
TEST_F(Menus, FooterHintsKeepTheirMinimumSizeAndAreCut) {
  struct window {
    int w, h;
  };
  const window windows[] = {{480, 640}, {640, 480}, {800, 600}, {1280, 800}, {1920, 1080}};
  const int32_t screens[] = {SCREEN_DISPLAY, SCREEN_AUDIO, SCREEN_EXTRAS};
  for (const window &win : windows) {
    start(win.w, win.h, true);
    load_test_rom();
    // Where screenshots go, as long as a real data folder's path.
    path_copy(frontend.screenshots_dir, PATH_BUFFER,
              "/home/player/.local/share/Larkspindle/Corvessa - Test_Build/screenshots");
    test_hooks.menu_hint_observer = observe_hint;
    const int32_t u = ui_unit_from_output(win.w, win.h);
    int cut = 0;
    for (int32_t screen : screens) {
      open_menu(SCREEN_MAIN);
      menu_push(screen);
      frame();
      const int32_t count = frontend.menu_state.item_count;
      ASSERT_GT(count, 3);
      for (int32_t row = 0; row < count; row++) {
        SCOPED_TRACE(testing::Message() << win.w << "x" << win.h << " screen " << screen << " row " << row);
        frontend.menu_state.cursor[screen] = row;
        hints_drawn.clear();
        frame();
        if (hints_drawn.empty()) continue;  // a row without a hint
        ASSERT_EQ(hints_drawn.size(), 1u);
        const drawn_hint &d = hints_drawn[0];
        EXPECT_GE(d.size, ui_measure(u, 15));
        EXPECT_LE(d.size, ui_measure(u, 19));
        if (d.drawn == d.hint) {
          EXPECT_LE(ui_text_width(d.drawn.c_str(), d.size), d.room);
          if (d.size < ui_measure(u, 19)) {
            EXPECT_GT(ui_text_width(d.hint.c_str(), d.size + 1), d.room);
          }
          continue;
        }
        cut++;
        EXPECT_EQ(d.size, ui_measure(u, 15));
        EXPECT_GT(ui_text_width(d.hint.c_str(), d.size), d.room);
        EXPECT_LE(ui_text_width(d.drawn.c_str(), d.size), d.room) << d.drawn;
        const size_t kept = d.drawn.size() - 3;
        ASSERT_GE(d.drawn.size(), 4u) << d.drawn;
        if (d.hint.find('/') != std::string::npos) {
          ASSERT_EQ(d.drawn.compare(0, 3, "..."), 0) << d.drawn;
          EXPECT_EQ(d.drawn.substr(3), d.hint.substr(d.hint.size() - kept)) << d.drawn;
          const std::string longer = "..." + d.hint.substr(d.hint.size() - kept - 1);
          EXPECT_GT(ui_text_width(longer.c_str(), d.size), d.room) << d.drawn;
        } else {
          ASSERT_EQ(d.drawn.compare(kept, 3, "..."), 0) << d.drawn;
          EXPECT_EQ(d.drawn.substr(0, kept), d.hint.substr(0, kept)) << d.drawn;
          const std::string longer = d.hint.substr(0, kept + 1) + "...";
          EXPECT_GT(ui_text_width(longer.c_str(), d.size), d.room) << d.drawn;
        }
      }
    }
    // The longest hints of these screens do not fit the default window.
    if (win.w == 480) {
      EXPECT_GE(cut, 2);
    }
    test_hooks.menu_hint_observer = nullptr;
  }
}

// A save on the Save State screen: to an empty slot, and over a present one,
// which asks first.
struct save_case {
  const char *row;
  int32_t slot;
  bool asks;
};
constexpr save_case SAVE_CASES[] = {{"Slot 3", 3, false}, {"Slot 2", 2, true}};

TEST_F(Menus, SavingToEmptyAndPresentSlots) {
  load_test_rom();
  frontend.running = 1;
  frontend.slot_table[2].present = 1;
  frontend.slot_table[2].valid = 1;
  frontend.slot_table[2].saved_time = 1700000000;
  setenv("TZ", "UTC", 1);
  tzset();
  for (const save_case &c : SAVE_CASES) {
    SCOPED_TRACE(c.row);
    open_menu(SCREEN_PAUSED);
    frame();
    choose("Save State");
    ASSERT_EQ(top(), SCREEN_SAVE_STATE);
    frontend.slots_dirty = 0;  // the hand-made table stands for the slot files
    frontend.slot_table[2].present = 1;
    frontend.slot_table[2].valid = 1;
    frontend.slot_table[2].saved_time = 1700000000;
    frame();
    EXPECT_EQ(labels(SCREEN_SAVE_STATE).front(), std::string("Slot 1") + (frontend.current_slot == 1 ? "  *" : ""));
    EXPECT_EQ(labels(SCREEN_SAVE_STATE).size(), 10u);
    choose(c.row);
    if (c.asks) {
      ASSERT_EQ(top(), SCREEN_CONFIRM);
      EXPECT_STREQ(frontend.menu_state.confirm_text, "Overwrite slot 2 (saved 2023-11-14 22:13)?");
      press(&menu_input::left);
      press(&menu_input::accept);
    }
    EXPECT_EQ(frontend.current_slot, c.slot);
    EXPECT_EQ(frontend.menu_open, 0);  // back to the game from the Paused screen
  }
}

// A save from the Save State screen that fails (here the states folder is a
// file) keeps the player on the slots with its notice, the current slot as
// it was, whether the slot was empty or asked about; once the folder is
// usable again the same choice saves and play resumes.
TEST_F(Menus, ASaveThatFailsKeepsTheSlotsOpen) {
  load_test_rom();
  start_game();
  frontend.current_slot = 1;
  const std::string states = frontend.states_dir;
  for (const save_case &c : SAVE_CASES) {
    SCOPED_TRACE(c.row);
    std::filesystem::remove_all(states);
    std::ofstream(states) << "not a folder";
    open_menu(SCREEN_PAUSED);
    frame();
    choose("Save State");
    ASSERT_EQ(top(), SCREEN_SAVE_STATE);
    // Chooses the row, and Yes when it asks.
    auto save = [&] {
      frontend.slots_dirty = 0;  // the hand-made table stands for a slot file
      frontend.slot_table[2].present = 1;
      frontend.slot_table[2].valid = 1;
      frame();
      choose(c.row);
      if (!c.asks) return;
      ASSERT_EQ(top(), SCREEN_CONFIRM);
      press(&menu_input::left);
      press(&menu_input::accept);
    };
    save();
    EXPECT_EQ(frontend.menu_open, 1);
    EXPECT_EQ(top(), SCREEN_SAVE_STATE);
    EXPECT_EQ(frontend.current_slot, 1);
    const std::string toast = frontend.menu_state.toast_text;
    EXPECT_TRUE(toast.starts_with("Save failed: ")) << toast;
    EXPECT_TRUE(toast.ends_with(" (Not a directory)")) << toast;

    std::filesystem::remove(states);
    save();
    EXPECT_EQ(frontend.current_slot, c.slot);
    EXPECT_EQ(frontend.menu_open, 0);
    frontend.current_slot = 1;
  }
}

// A slot whose file is there but cannot be read, the autosave among them,
// says so on the slot screens and on Continue, whole in its row at the
// smallest and the default window, with the reason as the row's hint. It
// cannot be loaded, and saving to it asks nothing: the save refuses it and
// says why, the player still on the slots and the file as it was.
TEST_F(Menus, ASlotThatCannotBeReadSaysSoOnTheScreens) {
  if (geteuid() != 0) GTEST_SKIP() << "a file only root may read, read as nobody, needs root";
  const std::string denied = std::string(" (") + std::strerror(EACCES) + ")";
  struct window {
    int w, h;
  };
  // Everything the player sees, seen as nobody.
  auto reading_as_nobody = [&] {
    test_support::as_nobody nobody;
    ASSERT_TRUE(nobody.ok);
    open_menu(SCREEN_LOAD_STATE);
    frame();
    const std::vector<row> loads = rows(SCREEN_LOAD_STATE);
    ASSERT_EQ(loads.size(), 11u);
    for (int32_t slot : {0, 3}) {
      SCOPED_TRACE(slot);
      const row &r = loads[size_t(slot)];
      EXPECT_EQ(r.value, "Unreadable");
      EXPECT_EQ(r.drawn_value, "Unreadable");
      EXPECT_FALSE(r.enabled);
      frontend.menu_state.cursor[SCREEN_LOAD_STATE] = slot;
      hints_drawn.clear();
      frame();
      ASSERT_FALSE(hints_drawn.empty());
      const std::string told = (slot == 0 ? "Cannot read the autosave" : "Cannot read slot 3") + denied;
      EXPECT_EQ(hints_drawn.back().hint, told);
      EXPECT_EQ(hints_drawn.back().drawn, told);
    }
    EXPECT_EQ(loads[4].value, "Empty");

    menu_main_alone();
    frontend.slots_dirty = 1;
    frame();
    const int32_t at = row_of(SCREEN_MAIN, "Continue");
    ASSERT_GE(at, 0);
    const row cont = rows(SCREEN_MAIN)[size_t(at)];
    EXPECT_EQ(cont.value, "unreadable");
    EXPECT_FALSE(cont.enabled);

    open_menu(SCREEN_PAUSED);
    frame();
    choose("Save State");
    ASSERT_EQ(top(), SCREEN_SAVE_STATE);
    frame();
    const row save = rows(SCREEN_SAVE_STATE)[2];
    EXPECT_EQ(save.label, "Slot 3");
    EXPECT_EQ(save.drawn_value, "Unreadable");
    choose("Slot 3");
    EXPECT_EQ(top(), SCREEN_SAVE_STATE);
    const std::string toast = frontend.menu_state.toast_text;
    EXPECT_TRUE(toast.starts_with("Save failed: cannot read ")) << toast;
    EXPECT_TRUE(toast.ends_with(denied)) << toast;
  };
  for (const window &win : {window{640, 480}, window{1280, 800}}) {
    SCOPED_TRACE(std::to_string(win.w) + "x" + std::to_string(win.h));
    start(win.w, win.h, true);
    load_test_rom();
    start_game();
    char slot0[PATH_BUFFER], slot3[PATH_BUFFER];
    ASSERT_TRUE(slot_path(0, slot0) && slot_path(3, slot3));
    ASSERT_TRUE(save_slot(0));
    ASSERT_TRUE(save_slot(3));
    const std::vector<uint8_t> bytes = test_support::read_file(slot3);
    for (const std::string &folder :
         {dir, std::string(frontend.states_dir), std::filesystem::path(slot3).parent_path().string()})
      ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    for (const char *path : {slot0, slot3}) ASSERT_EQ(chmod(path, 0), 0);
    test_hooks.menu_hint_observer = observe_hint;
    reading_as_nobody();
    test_hooks.menu_hint_observer = nullptr;
    EXPECT_EQ(test_support::read_file(slot3), bytes);
    EXPECT_FALSE(std::filesystem::exists(std::string(slot3) + ".bak"));
  }
}

}  // namespace

namespace {

TEST_F(MenuGolden, SelectVersionCard) {
  load_test_rom();
  open_menu(SCREEN_MAIN);
  frame();
  choose("Select Game");
  frontend.menu_state.cursor[SCREEN_SELECT_VERSION] = 1;
  check("select_version");
}

TEST_F(MenuGolden, GadgetsOverTheGame) {
  show_game_picture(0, true);
  frontend.game_fps = 60.02;
  frontend.frame_ms_avg = 1.234;
  frontend.last_input_word = INPUT_P1_UP | INPUT_P1_START | INPUT_P2_A;
  frontend.gadgets[0] = gadget{1, 1, 1, 0, 0};
  frontend.gadgets[1] = gadget{1, 0, 0, 0, 0};
  frontend.gadgets[2] = gadget{1, 3, 2, 0, 0};
  frontend.gadgets[3] = gadget{1, 2, 1, 40, -20};
  frontend.gadgets[4] = gadget{1, 4, 1, 0, 0};  // answers false: no panel
  frontend.paused = 1;
  show_toast("Slot 3");
  check("gadgets");
  SDL_DestroyTexture(frontend.game_texture);
  frontend.game_texture = nullptr;
  frontend.frame_rgb = frontend.frame_out = nullptr;
}

}  // namespace

namespace {

TEST_F(Menus, SlotThumbnailIsTurnedWithThePicture) {
  load_test_rom();
  const uint32_t red = 0xFF0000F0u, green = 0xFF00F000u, blue = 0xFFF00000u, white = 0xFFF0F0F0u;  // 0xAABBGGRR
  std::vector<uint32_t> quads(32 * 24);
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 32; x++) quads[size_t(y * 32 + x)] = y < 12 ? (x < 16 ? red : green) : (x < 16 ? blue : white);
  SDL_Texture *t = SDL_CreateTexture(frontend.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 32, 24);
  ASSERT_NE(t, nullptr);
  SDL_UpdateTexture(t, nullptr, quads.data(), 32 * 4);
  slot_info &s = frontend.slot_table[4];
  s.present = s.valid = 1;
  s.thumbnail = t;
  s.thumb_width = 32;
  s.thumb_height = 24;
  open_menu(SCREEN_LOAD_STATE);
  frontend.slots_dirty = 0;
  frontend.menu_state.cursor[SCREEN_LOAD_STATE] = 4;
  struct turn {
    int32_t rotation;
    uint32_t top_left, top_right, bottom_left, bottom_right;
  };
  for (const turn &c :
       {turn{0, red, green, blue, white}, turn{1, blue, red, white, green}, turn{2, white, blue, green, red}}) {
    frontend.rotation = c.rotation;
    frame();
    SDL_RenderFlush(frontend.renderer);
    const int32_t u = frontend.menu_state.ui_unit, w = 1280, h = 800;
    const int32_t ax = w * 52 / 100;
    const SDL_Rect pic = menu_fit_picture(ax, ui_measure(u, 150), w - ui_measure(u, 60) - ax,
                                          h - ui_measure(u, 160) - ui_measure(u, 150));
    const int dx = pic.w / 4, dy = pic.h / 4;
    EXPECT_EQ(pixel(surf, pic.x + dx, pic.y + dy), c.top_left) << c.rotation;
    EXPECT_EQ(pixel(surf, pic.x + pic.w - dx, pic.y + dy), c.top_right) << c.rotation;
    EXPECT_EQ(pixel(surf, pic.x + dx, pic.y + pic.h - dy), c.bottom_left) << c.rotation;
    EXPECT_EQ(pixel(surf, pic.x + pic.w - dx, pic.y + pic.h - dy), c.bottom_right) << c.rotation;
  }
  SDL_DestroyTexture(t);
  s.thumbnail = nullptr;
}

}  // namespace

namespace {

TEST_F(Menus, ResetConfirmationsRestoreWhatTheySay) {
  struct reset_case {
    int32_t screen;
    const char *row;
    const char *toast;
    bool all;  // every setting, or only the controls
  };
  const reset_case cases[] = {
      {SCREEN_EXTRAS, "Reset All Settings", "All settings restored", true},
      {SCREEN_CONTROLS, "Restore Default Controls", "Default controls restored", false},
  };
  for (const reset_case &c : cases) {
    SCOPED_TRACE(c.row);
    start(1280, 800, false);
    load_test_rom();
    const std::string rom = frontend.rom_path;
    frontend.volume = 5;
    frontend.deadzone = 70;
    frontend.menu_combo = 2;
    frontend.input_bindings[0] = input_binding{1, 2, 3};
    frontend.hotkey_bindings[HOTKEY_PAUSE] = input_binding{-1, -1, -1};
    open_menu(c.screen);
    frame();
    choose(c.row);
    ASSERT_EQ(top(), SCREEN_CONFIRM);
    press(&menu_input::up);  // "Yes"
    press(&menu_input::accept);
    EXPECT_EQ(top(), c.screen);
    EXPECT_STREQ(frontend.menu_state.toast_text, c.toast);
    EXPECT_EQ(frontend.deadzone, 30);
    EXPECT_EQ(frontend.menu_combo, 0);
    EXPECT_EQ(frontend.input_bindings[0].key, 82);
    EXPECT_EQ(frontend.hotkey_bindings[HOTKEY_PAUSE].key, 72);
    EXPECT_EQ(frontend.volume, c.all ? 80 : 5);
    EXPECT_EQ(std::string(frontend.rom_path), rom);
    settings_store stored{};
    ASSERT_TRUE(settings_load(&stored, frontend.settings_path));
    EXPECT_EQ(settings_get_int(&stored, "input", "deadzone", -1), 30);
    settings_clear(&stored);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout: every screen at the window sizes players use, as the pieces the
// drawing layer reports. Nothing lies over anything else unless it is drawn
// on it (a text on its backing panel, a card's contents on the card), nothing
// sticks out of what it is drawn on, and nothing leaves the window.

namespace {

struct seen_piece {
  ui_piece piece;
  std::string content;
};
std::vector<seen_piece> pieces_seen;

void observe_piece(const ui_piece &p) { pieces_seen.push_back(seen_piece{p, p.content ? p.content : ""}); }

std::string describe(const seen_piece &s) {
  const ui_piece &p = s.piece;
  return (p.text ? "'" + s.content + "'" : std::string("shape")) + " (" + std::to_string(p.x) + "," +
         std::to_string(p.y) + " " + std::to_string(p.w) + "x" + std::to_string(p.h) + ")";
}

// Whether two pieces share a pixel. A text's rows already take in the pixel
// or two its glyphs' edges may reach, so texts that meet share one.
bool pieces_meet(const ui_piece &a, const ui_piece &b) {
  return std::max(a.x, b.x) < std::min(a.x + a.w, b.x + b.w) && std::max(a.y, b.y) < std::min(a.y + a.h, b.y + b.h);
}

// Every fault of the last frame's pieces, as text ("" when there is none).
std::string layout_faults(int32_t w, int32_t h) {
  std::map<int32_t, const seen_piece *> by_id;
  for (const seen_piece &s : pieces_seen) by_id[s.piece.id] = &s;
  // Whether b is drawn on a, directly or on something that is.
  auto on = [&](const ui_piece &b, const ui_piece &a) {
    for (int32_t at = b.on; at >= 0;) {
      if (at == a.id) return true;
      const auto it = by_id.find(at);
      at = it == by_id.end() ? -1 : it->second->piece.on;
    }
    return false;
  };
  std::string out;
  for (size_t i = 0; i < pieces_seen.size(); i++) {
    const ui_piece &p = pieces_seen[i].piece;
    if (p.ground) continue;
    if (p.x < 0 || p.y < 0 || p.x + p.w > w || p.y + p.h > h) out += describe(pieces_seen[i]) + " leaves the window; ";
    const auto panel = by_id.find(p.on);
    if (panel != by_id.end()) {
      const ui_piece &q = panel->second->piece;
      if (p.x < q.x || p.y < q.y || p.x + p.w > q.x + q.w || p.y + p.h > q.y + q.h)
        out += describe(pieces_seen[i]) + " sticks out of " + describe(*panel->second) + "; ";
    }
    for (size_t j = 0; j < i; j++) {
      const ui_piece &o = pieces_seen[j].piece;
      if (o.ground || o.layer != p.layer || !pieces_meet(p, o) || on(p, o) || on(o, p)) continue;
      out += describe(pieces_seen[j]) + " meets " + describe(pieces_seen[i]) + "; ";
    }
  }
  return out;
}

struct window_case {
  int32_t w, h;
};

class MenuLayout : public Menus, public ::testing::WithParamInterface<window_case> {
 protected:
  void SetUp() override {}
  void TearDown() override {
    test_hooks.ui_piece_observer = nullptr;
    Menus::TearDown();
  }

  // The long texts of a real program: an about text of several long lines,
  // a description, slots of every kind, a movie being recorded.
  void prepare(bool rom, bool running) {
    start(GetParam().w, GetParam().h, true);
    app.about =
        "Corvessa plays the games of one arcade board on this computer (processor, blitter and sound chip\n"
        "emulated in software). The program is recompiled to native code as it runs; the interpreter is there\n"
        "as a fallback. Requires your own ROM sets; no game data is distributed with the program.\n"
        "Every library it uses keeps its own licence; their full texts are in the LICENSES folder.";
    records[0].description = "Test game: a picture in four quadrants, a square-wave tone and a small state blob.";
    frontend.adapter_copy.description = records[0].description;
    records[1].subtitle =
        "Test board - the second record, with a picture turned three quarters, its own frame rate and its own "
        "sound rate";
    if (rom) {
      load_test_rom();
    } else {
      std::snprintf(frontend.status_text, sizeof frontend.status_text,
                    "No ROM set for Alpha Test. Open ROM Configuration and pick alpha.rom.");
    }
    refresh_rom_status();  // the version screens' values and badges
    for (int32_t s = 0; s < 4; s++) {
      slot_info &slot = frontend.slot_table[s];
      slot.present = 1;
      slot.valid = s != 2;
      slot.saved_time = 1700000000 + s * 3600;
      slot.frames = 123456;
      std::snprintf(slot.error, sizeof slot.error, "file is damaged (checksum mismatch in the machine state)");
    }
    if (!running) return;
    show_game_picture(0, true);
    std::snprintf(frontend.movie_status, sizeof frontend.movie_status, "REC movie-2026-12-14-13-39-07.inp");
  }

  // Opens a screen over the Main Menu (or the Paused screen while a game
  // runs), with a dialog over it when one is given, and checks its last frame.
  void check_screen(int32_t screen, int32_t dialog, int32_t cursor) {
    SCOPED_TRACE("screen " + std::to_string(screen) + (dialog >= 0 ? " under " + std::to_string(dialog) : ""));
    const int32_t base = frontend.running ? SCREEN_PAUSED : SCREEN_MAIN;
    open_menu(base);
    if (screen != base) menu_push(screen);
    frontend.slots_dirty = 0;  // the hand-made slot table stands for the files
    frame();                   // the screen opens on the row it starts on; the case's row comes after
    frontend.menu_state.cursor[screen] = cursor;
    frontend.menu_state.highlight_y = -1;  // on that row at once, not gliding there
    // The longest question a confirmation asks (a switch to a ROM set with a
    // long file name), with the longest reason.
    if (dialog == SCREEN_CONFIRM)
      ask_confirm(CONFIRM_LEAVE_UNSAVED, destination_to_question(leave_destination{leave_to::rom_set}),
                  "Switch to %s without saving?\nThe autosave failed (%s).", "Vellacorde Dovrin Tenebrine",
                  "could not serialize the game state");
    if (dialog == SCREEN_MESSAGE)
      show_error("ROM not usable", "alpha.zip\n\nThe archive holds no file named like the program ROM.");
    if (dialog == SCREEN_CAPTURE) {
      frontend.menu_state.capture_kind = 2;
      frontend.menu_state.capture_start = menu_now();
      menu_push(SCREEN_CAPTURE);
    }
    for (int i = 0; i < 3; i++) frame();
    test_hooks.ui_piece_observer = observe_piece;
    pieces_seen.clear();
    frame();
    test_hooks.ui_piece_observer = nullptr;
    EXPECT_GT(pieces_seen.size(), 5u);
    EXPECT_EQ(layout_faults(GetParam().w, GetParam().h), "");
    frontend.menu_state.depth = 0;
  }
};

TEST_P(MenuLayout, NothingCoversAnythingElseOrLeavesTheWindow) {
  struct screen_case {
    int32_t screen, dialog, cursor;
    bool needs_game;
  };
  // clang-format off
  const screen_case screens[] = {
      {SCREEN_MAIN, -1, 0, false},          {SCREEN_PAUSED, -1, 3, true},       {SCREEN_DISPLAY, -1, 0, false},
      {SCREEN_AUDIO, -1, 6, false},         {SCREEN_CONTROLS, -1, 4, false},    {SCREEN_PLAYER_CONTROLLERS, -1, 0, false},
      {SCREEN_HOTKEYS, -1, 0, false},       {SCREEN_GAMEPLAY, -1, 0, false},    {SCREEN_GADGETS, -1, 2, false},
      {SCREEN_EXTRAS, -1, 9, false},        {SCREEN_ABOUT, -1, 0, false},       {SCREEN_SAVE_STATE, -1, 1, true},
      {SCREEN_LOAD_STATE, -1, 2, false},    {SCREEN_LOAD_STATE, -1, 1, false},  {SCREEN_ROM_SELECTION, -1, 0, false},
      {SCREEN_GADGET_EDITOR, -1, 3, false}, {SCREEN_SELECT_VERSION, -1, 1, false}, {SCREEN_ROM_CONFIG, -1, 0, false},
      {SCREEN_LOAD_STATE, SCREEN_CONFIRM, 2, false}, {SCREEN_MAIN, SCREEN_MESSAGE, 0, false},
      {SCREEN_CONTROLS, SCREEN_CAPTURE, 4, false},
  };
  // clang-format on
  struct state_case {
    const char *name;
    bool rom, running;
  };
  for (const state_case &state : {state_case{"without a ROM", false, false}, state_case{"without a game", true, false},
                                  state_case{"with a game running", true, true}}) {
    SCOPED_TRACE(state.name);
    prepare(state.rom, state.running);
    for (const screen_case &c : screens)
      if (state.running || !c.needs_game) check_screen(c.screen, c.dialog, c.cursor);
    frontend.game_texture = nullptr;  // the renderer takes it along
    frontend.frame_rgb = frontend.frame_out = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MenuLayout,
                         ::testing::Values(window_case{320, 240}, window_case{240, 320}, window_case{480, 640},
                                           window_case{1280, 800}, window_case{1920, 1080},
                                           // just room for the cards and previews beside the rows
                                           window_case{400, 240}, window_case{640, 360}),
                         [](const ::testing::TestParamInfo<window_case> &info) {
                           return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

}  // namespace

// ---------------------------------------------------------------------------
// Toasts fitted to the window: one table of notices, each drawn in the
// windows players use and held to one set of rules.

namespace {

// A notice: the words before a path, the path and what follows it; a failure
// ends with its reason, " (REASON)", in the toast and in the log.
struct notice_case {
  const char *what;
  std::vector<SDL_Point> windows;
  int error;           // 0: a plain toast
  std::string reason;  // " (REASON)" for the error
  std::string words, path, after;
  // In the first window the drawn notice (its lines joined by a line feed)
  // starts and ends so.
  std::string first_start, first_end;
  std::string text() const { return words + path + after; }
};

std::string without_trailing_blanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> toast_lines_of(const std::string &drawn) {
  std::vector<std::string> lines;
  for (size_t at = 0;;) {
    const size_t feed = drawn.find('\n', at);
    lines.push_back(drawn.substr(at, feed == std::string::npos ? std::string::npos : feed - at));
    if (feed == std::string::npos) return lines;
    at = feed + 1;
  }
}

// A text without a path: whole, or broken at a blank into two lines whose
// first holds every word that fits; a second line too long keeps its start
// and the reason, "..." between them.
std::string wrap_faults(const notice_case &c, const std::vector<std::string> &lines,
                        const std::function<bool(const std::string &)> &fits) {
  const std::string text = c.text(), whole = text + c.reason;
  if (lines.size() == 1) {  // the buffer: its start, then the reason
    const std::string kept = lines[0].substr(0, lines[0].size() - c.reason.size());
    return text.starts_with(kept) ? "" : "'" + lines[0] + "' is not the text's start; ";
  }
  std::string out;
  const std::string joined = lines[0] + " " + lines[1];
  if (joined != whole) {
    const std::string cut = "..." + c.reason;
    if (!joined.ends_with(cut) || !text.starts_with(joined.substr(0, joined.size() - cut.size())))
      out += "the lines are not the text broken at a blank; ";
  }
  const size_t next = whole.find(' ', lines[0].size() + 1);
  if (whole.starts_with(lines[0] + " ") && fits(whole.substr(0, next)))
    out += "the first line has room for the next word; ";
  return out;
}

// What is wrong with a notice as fitted into one or two lines, each of
// which `fits` a line or not; "" when nothing is. The reason and the words
// stay whole: the words on the path's line while they leave room for "..."
// and the file name, else on a line of their own above it (in a single line,
// gone only when they leave no room for "..." and a character). The path
// shows whole or as its end behind "...": the most of it that fits, giving
// up whole folders, the last one too, and only a file name too wide to show
// whole is cut, keeping its end.
std::string fit_faults(const notice_case &c, const std::vector<std::string> &lines,
                       const std::function<bool(const std::string &)> &fits) {
  const std::string whole = c.text() + c.reason;
  std::string out;
  for (const std::string &line : lines) {
    if (!fits(line)) out += "'" + line + "' does not fit; ";
    if (!utf8_valid(line)) out += "'" + line + "' cuts a character; ";
  }
  if (lines.size() == 1 && lines[0] == whole) return out;
  if (fits(whole)) out += "shortened although it fits; ";
  if (lines.empty() || lines.size() > 2) return out + "not one or two lines; ";
  const std::string &last = lines.back();
  if (!last.ends_with(c.reason)) return out + "the reason is not whole at the end; ";
  if (c.path.empty()) return out + wrap_faults(c, lines, fits);

  // What follows the path stays with its file name, as the notice has it.
  const std::string full = c.path + c.after;
  const size_t name = full.find_last_of("/\\");
  const std::string file = full.substr(name);
  const bool own_line = lines.size() == 2;
  std::string kept;  // the words before the path on its line
  if (own_line) {
    if (lines[0] != without_trailing_blanks(c.words)) out += "the first line is not the words; ";
    if (fits(c.words + "..." + file + c.reason)) out += "two lines although one would do; ";
  } else if (last.starts_with(c.words)) {
    kept = c.words;
  } else {
    size_t end = full.size() - 1;  // the path's last character
    while (end > 0 && (uint8_t(full[end]) & 0xC0) == 0x80) end--;
    if (!last.starts_with("...") || fits(c.words + "..." + full.substr(end) + c.reason)) out += "the words are gone; ";
  }
  const bool words_gone = !own_line && kept.empty() && !c.words.empty();
  const std::string shown = last.substr(kept.size(), last.size() - kept.size() - c.reason.size());
  if (shown == full) return out;
  if (!shown.starts_with("...") || !full.ends_with(shown.substr(3)))
    return out + "'" + shown + "' is not the path's end behind \"...\"; ";
  const size_t p = full.size() - (shown.size() - 3);
  const bool in_name = p > name;
  if (!in_name && full[p] != '/' && full[p] != '\\') out += "a folder is cut inside; ";
  // One step more of the path: a character of a name too wide to show
  // whole, else a whole folder, else the whole path.
  size_t q = p;
  if (in_name) {
    do q--;
    while (q > 0 && (uint8_t(full[q]) & 0xC0) == 0x80);
  } else {
    do q--;
    while (q > 0 && full[q] != '/' && full[q] != '\\');
  }
  const std::string more = q == 0 && !words_gone ? full : "..." + full.substr(q);
  if (fits(kept + more + c.reason)) out += "'" + kept + more + c.reason + "' would fit as well; ";
  return out;
}

}  // namespace

TEST_F(Menus, AToastFitsItsWindowKeepingWordsReasonAndThePathsEnd) {
  const std::string data = "/.local/share/Larkspindle/Corvessa";
  const std::string home = "/home/player" + data;
  const std::string long_home =
      "/home/marguerite.vellacourt-delacroix/accounts/arcade-preservation-society/cabinet-04" + data;
  const std::string sorted = home + "/screenshots/sorted/by/year/and/month/and/then/by/the/day";
  const std::string deep = "/data/" + std::string(150, 'd') + "/states/alpha-7E570000/";
  const std::string wide = "/home/pl\xC3\xA5yer/.local/share/Larkspindle/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF/" +
                           std::string(40, 'x') + "/\xE5\x86\x99\xE7\x9C\x9F/";
  const std::string not_dir = " (Not a directory)";
  const std::vector<SDL_Point> players = {{320, 240}, {400, 300}, {640, 480}, {1280, 800}, {1920, 1080}};
  const std::vector<SDL_Point> small_and_large = {{320, 240}, {1280, 800}};
  const std::vector<SDL_Point> portrait = {{480, 640}, {640, 640}, {1280, 640}};
  const notice_case cases[] = {
      // The failures players meet with a folder made unusable.
      {"autosave", players, ENOTDIR, not_dir, "Save failed: cannot write ",
       home + "/states/vellacrd-15321B30/autosave.fest", "", "Save failed: cannot write ...", "/autosave.fest"},
      {"NVRAM", players, ENOTDIR, not_dir, "NVRAM save failed: ", home + "/nvram/vellacrd-15321B30.nv", "",
       "NVRAM save failed: ", "/vellacrd-15321B30.nv"},
      {"recording", players, ENOTDIR, not_dir,
       "Cannot start recording: ", home + "/movies/movie-vellacrd-20260314-215530.femv", "",
       "Cannot start recording:\n...", "/movie-vellacrd-20260314-215530.femv"},
      {"autosave, long HOME", players, ENOTDIR, not_dir, "Save failed: cannot write ",
       long_home + "/states/vellacrd-15321B30/autosave.fest", "", "Save failed: cannot write ...", "/autosave.fest"},
      {"NVRAM, long HOME", players, ENOTDIR, not_dir, "NVRAM save failed: ", long_home + "/nvram/vellacrd-15321B30.nv",
       "", "NVRAM save failed: ", "/vellacrd-15321B30.nv"},
      {"recording, long HOME", players, ENOTDIR, not_dir,
       "Cannot start recording: ", long_home + "/movies/movie-vellacrd-20260314-215530.femv", "",
       "Cannot start recording:\n...", "/movie-vellacrd-20260314-215530.femv"},
      // Plain toasts: a path with words, one in the middle of the text, one
      // alone, and a text without a path.
      {"a plain notice's path", portrait, 0, "", "Screenshot failed: ", sorted + "/alpha-shot-20260101-120000-456.png",
       "", "Screenshot failed: ...", "/alpha-shot-20260101-120000-456.png"},
      {"a path inside the text", portrait, 0, "", "--state ", sorted + "/slot01.fest", " rejected: cannot read file",
       "--state ...", "/slot01.fest rejected: cannot read file"},
      {"a path without words", portrait, 0, "", "", sorted + "/movie.femv", "", "...", "/movie.femv"},
      {"a text without a path", portrait, 0, "",
       "A message without a single path in it that goes on and on, well past the width of a small window, and then "
       "some more words still",
       "", "", "A message without", "words still"},
      // Failures with paths of every kind.
      {"a short path", small_and_large, ENOTDIR, not_dir, "Save failed: cannot write ", "/tmp/st/slot01.fest", "",
       "Save failed: cannot write /tmp/st/slot01.fest", "/slot01.fest"},
      {"a path that fills the buffer", small_and_large, ENOTDIR, not_dir, "Save failed: cannot write ",
       deep + "autosave.fest", "", "Save failed: cannot write ...", "/autosave.fest"},
      {"a multibyte path", small_and_large, ENOSPC, " (No space left on device)", "Screenshot failed: ",
       wide + "\xE7\x94\xBB-20260101-120000.png", "", "Screenshot failed:\n...", "/\xE7\x94\xBB-20260101-120000.png"},
      {"out of memory", small_and_large, ENOMEM, " (out of memory)", "Cannot write ",
       deep + "movie-alpha-20260101.femv", "", "Cannot write ...", "/movie-alpha-20260101.femv"},
      {"Not a regular file", small_and_large, NOT_A_REGULAR_FILE, " (Not a regular file)", "Save failed: cannot write ",
       "/srv/slot10.fest", "", "Save failed: cannot write /srv/slot10.fest", "/slot10.fest"},
      {"a name wider than a small window", small_and_large, ENOTDIR, not_dir, "Screenshot failed: ",
       deep + std::string(120, 'n') + "-shot.png", "", "Screenshot failed:\n...", "nnnnnnnnn-shot.png"},
      {"the failing folder",
       {{800, 600}},
       ENOTDIR,
       not_dir,
       "Save failed: cannot write ",
       home + "/states/vellacrd-15321B30/slot01.fest",
       "",
       "Save failed: cannot write .../",
       "/states/vellacrd-15321B30/slot01.fest"},
      {"the last folder gives way before the words",
       {{320, 240}},
       ENOTDIR,
       not_dir,
       "Save failed: cannot write ",
       home + "/states/vellacrd-15321B30/slot01.fest",
       "",
       "Save failed: cannot write .../",
       "/slot01.fest"},
      {"multibyte folders",
       {{800, 600}},
       ENOTDIR,
       not_dir,
       "Save failed: cannot write ",
       "/home/pl\xC3\xA5yer/.local/share/Larkspindle/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x83\x87\xE3\x83\xBC\xE3"
       "\x82\xBF/caf\xC3\xA9-caf\xC3\xA9-caf\xC3\xA9/\xE5\x86\x99\xE7\x9C\x9F/states/vellacrd-15321B30/slot01.fest",
       "",
       "Save failed: cannot write .../",
       "/\xE5\x86\x99\xE7\x9C\x9F/states/vellacrd-15321B30/slot01.fest"},
      {"a folder longer than the buffer allows",
       {{1280, 800}},
       ENOTDIR,
       not_dir,
       "Save failed: cannot write ",
       "/home/" + std::string(70, 'p') + data + "/states/vellacrd-15321B30/slot01.fest",
       "",
       "Save failed: cannot write .../",
       "/Corvessa/states/vellacrd-15321B30/slot01.fest"},
      {"a last folder too wide beside the name",
       {{320, 240}},
       ENOTDIR,
       not_dir,
       "Save failed: cannot write ",
       "/x/" + std::string(60, 'f') + "\xE3\x83\x87/slot01.fest",
       "",
       "Save failed: cannot write .../slot01.fest",
       "/slot01.fest"},
  };
  for (const notice_case &c : cases) {
    for (const SDL_Point &window : c.windows) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(window.x) + "x" + std::to_string(window.y));
      start(window.x, window.y, false);
      frontend.running = 1;
      const bool first = &window == &c.windows.front();
      if (first) log_open((dir + "/notices.log").c_str());
      if (c.error)
        show_failure_toast(c.error, "%s", c.text().c_str());
      else
        show_toast("%s", c.text().c_str());
      if (first) {
        log_close();
        const std::vector<uint8_t> bytes = test_support::read_file(dir + "/notices.log");
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("] " + c.text() + c.reason + "\n"), std::string::npos)
            << "the log line is whole";
        EXPECT_EQ(fit_faults(c, {frontend.menu_state.toast_text},
                             [](const std::string &s) { return s.size() < sizeof frontend.menu_state.toast_text; }),
                  "")
            << "in the buffer: " << frontend.menu_state.toast_text;
      }

      test_hooks.ui_piece_observer = observe_piece;
      pieces_seen.clear();
      const placed_notice *toast = drawn_toast([&] { frame(); });
      test_hooks.ui_piece_observer = nullptr;
      ASSERT_NE(toast, nullptr);
      EXPECT_EQ(crowding(window.x, window.y), "");
      EXPECT_EQ(layout_faults(window.x, window.y), "");
      const int32_t u = ui_unit_from_output(window.x, window.y), size = ui_measure(u, 22);
      const int32_t room = window.x - ui_measure(u, 40) - 2 * ui_measure(u, 16);
      EXPECT_EQ(fit_faults(c, toast_lines_of(toast->text),
                           [&](const std::string &s) { return ui_text_width(s.c_str(), size) <= room; }),
                "")
          << "as drawn: " << toast->text;
      if (first) {
        EXPECT_TRUE(toast->text.starts_with(c.first_start)) << toast->text;
        EXPECT_TRUE(toast->text.ends_with(c.first_end + c.reason)) << toast->text;
      }
    }
  }
}

// A recording that cannot start leaves the player in Extras on the row they
// chose, its notice over the menu; one that starts closes the menu.
TEST_F(Menus, ARecordingThatCannotStartKeepsTheMenuOpen) {
  for (const SDL_Point window : {SDL_Point{320, 240}, SDL_Point{1280, 800}}) {
    SCOPED_TRACE(std::to_string(window.x) + "x" + std::to_string(window.y));
    start(window.x, window.y, false);
    load_test_rom();
    start_game();
    const std::string movies = frontend.movies_dir;
    std::filesystem::remove_all(movies);
    std::ofstream(movies) << "not a folder";
    open_menu(SCREEN_EXTRAS);
    frame();
    const int32_t depth = frontend.menu_state.depth, row = row_of(SCREEN_EXTRAS, "Record Input Movie");
    frontend.menu_state.cursor[SCREEN_EXTRAS] = row;
    frontend.menu_state.highlight_y = -1;  // on the row at once, not gliding there
    frame();
    test_hooks.ui_piece_observer = observe_piece;
    pieces_seen.clear();
    const placed_notice *toast = drawn_toast([&] { press(&menu_input::accept); });
    test_hooks.ui_piece_observer = nullptr;
    EXPECT_EQ(frontend.movie_file, nullptr);
    EXPECT_EQ(frontend.menu_open, 1);
    EXPECT_EQ(frontend.menu_state.depth, depth);
    EXPECT_EQ(top(), SCREEN_EXTRAS);
    EXPECT_EQ(cursor(SCREEN_EXTRAS), row);
    const std::string text = frontend.menu_state.toast_text;
    EXPECT_TRUE(text.starts_with("Cannot start recording: " + movies + "/movie-alpha-")) << text;
    EXPECT_TRUE(text.ends_with(".femv (Not a directory)")) << text;
    ASSERT_NE(toast, nullptr) << "the notice shows over the menu";
    EXPECT_TRUE(toast->text.starts_with("Cannot start recording:")) << toast->text;
    EXPECT_EQ(layout_faults(window.x, window.y), "");
    frame();
    EXPECT_EQ(top(), SCREEN_EXTRAS) << "and the menu stays";

    std::filesystem::remove(movies);
    choose("Record Input Movie");
    EXPECT_NE(frontend.movie_file, nullptr);
    EXPECT_EQ(frontend.menu_open, 0);
    end_movies();
  }
}
