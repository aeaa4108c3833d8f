// The menu system driven frame by frame with scripted menu input, drawn by
// SDL's software renderer into a surface.
#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/gadgets.h"
#include "frontend/main_loop.h"
#include "frontend/menu.h"
#include "frontend/settings_keys.h"
#include "frontend/settings_store.h"
#include "frontend/shell_services.h"
#include "frontend/slot_screens.h"
#include "frontend/ui_draw.h"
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
    menu_clock = fake_clock;
    menu_item_observer = observe;
  }

  void finish() {
    menu_item_observer = nullptr;
    menu_clock = nullptr;
    if (frontend.renderer) {
      ui_font_destroy();
      SDL_DestroyRenderer(frontend.renderer);
      frontend.renderer = nullptr;
    }
    if (surf) SDL_FreeSurface(surf);
    surf = nullptr;
    rom_browser_close();
    if (!dir.empty()) test_support::remove_tree(dir);
    dir.clear();
  }

  void TearDown() override { finish(); }

  void load_test_rom() {
    const std::string rom = dir + "/alpha.rom";
    ASSERT_TRUE(test_write_rom(rom.c_str()));
    ASSERT_TRUE(load_rom(rom.c_str()));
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
  int32_t top() const { return frontend.menu_state.depth ? frontend.menu_state.stack[frontend.menu_state.depth - 1] : -1; }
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
  const std::vector<state_case> cases = {
      {"no ROM", false, false, false, true, {"Start Game", "Continue", "Load State", "ROM Selection"}, "Start Game"},
      {"running", false, true, true, true,
       {"Resume", "Start New Game", "Continue", "Load State", "Save State", "ROM Selection"}, "Continue"},
      {"application", true, true, false, true, {"Start Game", "Select Game", "Continue", "Load State",
       "ROM Configuration"}, "Continue"},
      {"no save states", false, true, true, false, {"Resume", "Start New Game", "ROM Selection"}, ""},
  };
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
    const std::vector<std::string> rest = {"Display Settings", "Audio Settings", "Controller Settings",
                                           "Gameplay Settings", "Gadgets", "Extras", "About", "Exit"};
    EXPECT_EQ(std::vector<std::string>(got.begin() + long(c.first.size()), got.end()), rest);
    for (const row &r : rows(SCREEN_MAIN))
      if (r.label == c.first_disabled) {
        EXPECT_FALSE(r.enabled) << r.label;
      }
  }
}

TEST_F(Menus, UpDownWrapPagingAndWheelStop) {
  open_menu(SCREEN_MAIN);
  frame();
  ASSERT_EQ(frontend.menu_state.item_count, 12);
  struct step {
    key k;
    int32_t expect;
  };
  const step steps[] = {
      {{&menu_input::up, 1}, 11},       {{&menu_input::down, 1}, 0},      {{&menu_input::page_up, 1}, 0},
      {{&menu_input::wheel, -1}, 1},    {{&menu_input::wheel, 5}, 0},     {{&menu_input::page_down, 1}, 11},
      {{&menu_input::down, 1}, 0},      {{&menu_input::wheel, -20}, 11},  {{&menu_input::page_down, 1}, 11},
      {{&menu_input::up, 1}, 10},
  };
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
  EXPECT_STREQ(frontend.menu_state.confirm_text, "Load Slot 1  *? Unsaved progress will be lost.");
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
  const capture_case cases[] = {{{&menu_input::accept, 1}, 0}, {{&menu_input::right, 1}, 1}, {{&menu_input::action, 1}, 2}};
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

TEST_F(Menus, AccentIndexFoldsOntoTheWholeTable) {
  struct accent_case {
    int32_t setting;
    const char *profile;
    uint32_t colour;
  };
  const accent_case cases[] = {
      {0, nullptr, 0xFFFF9C40u}, {5, nullptr, 0xFFECE6E6u}, {6, nullptr, 0xFFFF9C40u}, {6, "Jade", 0xFF84CE40u},
      {6, "jade", 0xFFFF9C40u},  {7, "Jade", 0xFFFF9C40u},  {8, nullptr, 0xFF2EB0FFu}, {13, "Violet", 0xFFFF70A8u},
      {-1, "Crimson", 0xFF5848ECu}, {-2, nullptr, 0xFFECE6E6u}, {-7, nullptr, 0xFFFF9C40u},
      {INT32_MIN, "Amber", 0xFFECE6E6u},
  };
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
  const std::pair<int32_t, const char *> cases[] = {
      {-1, "-"},        {-7, "-"},         {0, "A"},        {6, "Start"},     {14, "D-Right"},
      {20, "Touchpad"}, {21, "Button 21"}, {99, "Button 99"}, {100, "leftx-"}, {101, "leftx+"},
      {105, "rightx+"}, {110, "righttrigger-"}, {112, "axis-"}, {100001, "axis+"},
  };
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
  EXPECT_EQ(labels(SCREEN_GADGETS), (std::vector<std::string>{"FPS", "Frame Time", "Input Display", "Frames", "Hidden"}));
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
