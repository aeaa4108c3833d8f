// Input bindings, hotkeys, menu signals, binding capture and controllers,
// against SDL's virtual game controllers.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/shell/input.h"
#include "frontend/shell/shell_services.h"
#include "frontend/shell/startup.h"
#include "frontend/test_hooks.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

// The hotkeys' targets, recorded here in place of the slot and screenshot
// code through the hotkey hooks, while the real ones stay in the library.
namespace {
std::vector<std::string> actions;
bool record_save(int32_t slot) {
  actions.push_back("save " + std::to_string(slot));
  return true;
}
bool record_load(int32_t slot) {
  actions.push_back("load " + std::to_string(slot));
  return true;
}
void record_screenshot() { actions.push_back("screenshot"); }
}  // namespace

namespace {

// Test record inputs (see test_adapter.cpp): Up (player 1, key Up, D-pad up),
// A (player 1, Z, button A), Start (player 1, Return / 1, Start), Coin
// (player 1, 5, Back, 5-frame pulse), P2 A (player 2, F, button A).
constexpr int32_t IN_UP = 0, IN_A = 1, IN_START = 2;
// The Hotkeys screen, beneath the capture.
constexpr int32_t SCREEN_HOTKEYS = 6;

struct virtual_pad {
  int index;
  SDL_Joystick *joystick;
};

// A virtual game controller: 15 buttons and 6 axes in SDL's order, both
// triggers at rest; opened here so that the test can move it.
virtual_pad attach_virtual_pad(const char *name) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = 6;
  d.nbuttons = 15;
  d.name = name;
  const int index = SDL_JoystickAttachVirtualEx(&d);
  EXPECT_GE(index, 0) << SDL_GetError();
  SDL_Joystick *j = SDL_JoystickOpen(index);
  EXPECT_NE(j, nullptr) << SDL_GetError();
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  return virtual_pad{index, j};
}

class Input : public ::testing::Test {
 protected:
  game_adapter records[2];
  std::vector<virtual_pad> pads;
  uint8_t keys[512];

  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    test_config = test_adapter_config{};
    test_adapter_records(records);
    frontend_state &f = frontend;
    f.adapter = &records[0];
    f.deadzone = 30;
    f.menu_combo = 0;
    for (int32_t &p : f.player_controller) p = -1;
    f.current_slot = 1;
    f.running = 1;
    f.menu_open = 0;
    f.paused = 0;
    f.rom_loaded = 0;
    f.hold_until_release = 0;
    f.menu_state = menu_state{};
    f.menu_input = menu_input{};
    f.mouse_known = 0;
    f.stick_direction = 0;
    f.stick_next_repeat = 0;
    for (int32_t &x : f.feature_enabled) x = 1;
    for (int32_t j = 0; j < MAX_INPUTS; j++) f.pulse_left[j] = f.input_was_active[j] = 0;
    default_input_bindings();
    default_hotkey_bindings();
    std::memset(keys, 0, sizeof keys);
    actions.clear();
    test_hooks.hotkey_save_hook = record_save;
    test_hooks.hotkey_load_hook = record_load;
    test_hooks.hotkey_screenshot_hook = record_screenshot;
  }

  void TearDown() override {
    test_hooks.hotkey_save_hook = nullptr;
    test_hooks.hotkey_load_hook = nullptr;
    test_hooks.hotkey_screenshot_hook = nullptr;
    close_controllers();
    for (const virtual_pad &p : pads) SDL_JoystickClose(p.joystick);
    // Detach newest first: indices shift down as pads go.
    for (size_t i = pads.size(); i-- > 0;) SDL_JoystickDetachVirtual(pads[i].index);
    pads.clear();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
  }

  // Attaches a virtual controller and returns its position.
  int attach_pad() {
    pads.push_back(attach_virtual_pad("virtual pad"));
    update();
    return int(pads.size()) - 1;
  }
  void axis(int pad, int a, int16_t value) {
    SDL_JoystickSetVirtualAxis(pads[size_t(pad)].joystick, a, value);
    update();
  }
  void button(int pad, int b, bool down) {
    SDL_JoystickSetVirtualButton(pads[size_t(pad)].joystick, b, down ? 1 : 0);
    update();
  }
  static void update() { SDL_GameControllerUpdate(); }

  static SDL_Event key_down(SDL_Scancode sc, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.repeat = repeat ? 1 : 0;
    return e;
  }
  static SDL_Event button_down(int b) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = uint8_t(b);
    return e;
  }
  static SDL_Event axis_motion(int a, int16_t value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = uint8_t(a);
    e.caxis.value = value;
    return e;
  }
  static int32_t top() {
    const menu_state &m = frontend.menu_state;
    return m.depth ? m.stack[m.depth - 1] : -1;
  }
  // The capture screen over the Hotkeys screen, waiting for this target.
  static void begin_capture(int32_t hotkey, int32_t index, int32_t kind) {
    frontend_state &f = frontend;
    f.menu_open = 1;
    f.menu_state.depth = 0;
    menu_push(SCREEN_HOTKEYS);
    menu_push(SCREEN_CAPTURE);
    f.menu_state.capture_hotkey = hotkey;
    f.menu_state.capture_index = index;
    f.menu_state.capture_kind = kind;
  }
};

TEST_F(Input, DeadZoneAxesAndTheLeftStickForTheDpad) {
  attach_pad();
  rescan_controllers();
  ASSERT_EQ(frontend.controller_count, 1);
  struct row {
    int32_t deadzone;
    int axis;
    int16_t value;
    int32_t pad;     // binding tested
    int32_t player;  // 0 any controller
    bool held;
  };
  const row rows[] = {
      // deadzone 30: T = 9830; the stick stands in for the D-pad of a player's controller.
      {30, SDL_CONTROLLER_AXIS_LEFTX, 9830, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1, false},
      {30, SDL_CONTROLLER_AXIS_LEFTX, 9831, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1, true},
      {30, SDL_CONTROLLER_AXIS_LEFTX, -9831, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, true},
      {30, SDL_CONTROLLER_AXIS_LEFTX, -9830, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, false},
      {30, SDL_CONTROLLER_AXIS_LEFTY, -9831, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, true},
      {30, SDL_CONTROLLER_AXIS_LEFTY, 9831, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1, true},
      {30, SDL_CONTROLLER_AXIS_LEFTY, 9831, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, false},
      // ...but not for "any controller" bindings.
      {30, SDL_CONTROLLER_AXIS_LEFTX, 32767, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0, false},
      // Axis bindings, both directions, for any controller and for a player.
      {30, SDL_CONTROLLER_AXIS_LEFTX, 9831, 101, 0, true},
      {30, SDL_CONTROLLER_AXIS_LEFTX, 9831, 100, 0, false},
      {30, SDL_CONTROLLER_AXIS_RIGHTY, -9831, 106, 1, true},
      {30, SDL_CONTROLLER_AXIS_RIGHTY, -9830, 106, 1, false},
      // Other dead zones: 5 gives 1638, 90 gives 29490.
      {5, SDL_CONTROLLER_AXIS_RIGHTX, 1639, 105, 0, true},
      {5, SDL_CONTROLLER_AXIS_RIGHTX, 1638, 105, 0, false},
      {90, SDL_CONTROLLER_AXIS_LEFTX, 29490, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1, false},
      {90, SDL_CONTROLLER_AXIS_LEFTX, 29491, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1, true},
      // An axis the controller does not have never holds.
      {30, SDL_CONTROLLER_AXIS_LEFTX, 32767, 113, 0, false},
  };
  for (const row &r : rows) {
    frontend.deadzone = r.deadzone;
    axis(0, r.axis, r.value);
    EXPECT_EQ(binding_active(input_binding{-1, -1, r.pad}, r.player, keys), r.held)
        << "deadzone " << r.deadzone << " axis " << r.axis << " value " << r.value << " pad " << r.pad << " player "
        << r.player;
    axis(0, r.axis, 0);
  }
}

TEST_F(Input, TriggersAndButtons) {
  attach_pad();
  rescan_controllers();
  const input_binding right_trigger{-1, -1, 111}, left_trigger{-1, -1, 109}, start{-1, -1, 6};
  EXPECT_FALSE(binding_active(right_trigger, 0, keys));
  EXPECT_FALSE(binding_active(left_trigger, 0, keys));
  axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  EXPECT_TRUE(binding_active(right_trigger, 0, keys));
  EXPECT_TRUE(binding_active(right_trigger, 1, keys));
  EXPECT_FALSE(binding_active(left_trigger, 0, keys));
  EXPECT_FALSE(binding_active(start, 1, keys));
  button(0, SDL_CONTROLLER_BUTTON_START, true);
  EXPECT_TRUE(binding_active(start, 1, keys));
  EXPECT_TRUE(binding_active(start, 0, keys));
  // A D-pad button pressed holds whatever the stick says.
  button(0, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  axis(0, SDL_CONTROLLER_AXIS_LEFTY, 32767);
  EXPECT_TRUE(binding_active(input_binding{-1, -1, SDL_CONTROLLER_BUTTON_DPAD_UP}, 1, keys));
}

TEST_F(Input, KeysOutOfRangeAndNegativePadsNeverHold) {
  keys[511] = 1;
  keys[SDL_SCANCODE_Z] = 1;
  struct row {
    input_binding binding;
    bool held;
  };
  const row rows[] = {
      {{511, -1, -1}, true},
      {{-1, SDL_SCANCODE_Z, -1}, true},
      {{SDL_SCANCODE_X, SDL_SCANCODE_Z, -1}, true},
      {{SDL_SCANCODE_X, -1, -1}, false},
      {{512, -1, -1}, false},
      {{-1, 4096, -1}, false},
      {{-5, -1, -1}, false},
      {{-1, -1, -7}, false},
  };
  for (const row &r : rows)
    EXPECT_EQ(binding_active(r.binding, 1, keys), r.held) << r.binding.key << " " << r.binding.alt_key;
  // No controller: pads never hold.
  EXPECT_FALSE(binding_active(input_binding{-1, -1, 0}, 0, keys));
}

TEST_F(Input, PlayersFindTheirControllers) {
  attach_pad();
  attach_pad();
  rescan_controllers();
  ASSERT_EQ(frontend.controller_count, 2);
  struct row {
    int32_t setting[4];
    int32_t player;
    int pressed;  // pad with button A down; -1 none
    bool held;
  };
  // clang-format off
  const row rows[] = {
      {{-1, -1, -1, -1}, 1, 0, true},   // automatic: player 1 uses the first
      {{-1, -1, -1, -1}, 1, 1, false},
      {{-1, -1, -1, -1}, 2, 1, true},   // player 2 the second
      {{-1, -1, -1, -1}, 2, 0, false},
      {{-1, 5, -1, -1}, 2, 1, false},   // position 5 does not exist: no controller
      {{-1, 5, -1, -1}, 2, 0, false},
      {{1, 0, -1, -1}, 1, 1, true},     // swapped
      {{1, 0, -1, -1}, 2, 0, true},
      {{-1, -1, -1, -1}, 3, 0, false},  // automatic position 2 does not exist
      {{-1, -1, 0, 0}, 4, 0, true},
      {{0, 0, 0, 0}, 5, 0, false},      // players above 4 have no controller
      {{0, 0, 0, 0}, 0, 1, true},       // player 0: any controller
  };
  // clang-format on
  for (const row &r : rows) {
    for (int i = 0; i < 4; i++) frontend.player_controller[i] = r.setting[i];
    button(r.pressed, SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(binding_active(input_binding{-1, -1, SDL_CONTROLLER_BUTTON_A}, r.player, keys), r.held)
        << "player " << r.player << " pad " << r.pressed << " setting "
        << r.setting[r.player > 0 && r.player < 5 ? r.player - 1 : 0];
    button(r.pressed, SDL_CONTROLLER_BUTTON_A, false);
  }
  // Keys still work for a player without a controller.
  frontend.player_controller[1] = 5;
  keys[SDL_SCANCODE_F] = 1;
  EXPECT_TRUE(binding_active(input_binding{SDL_SCANCODE_F, -1, 0}, 2, keys));
}

TEST_F(Input, AtMostEightControllersOpen) {
  for (int i = 0; i < 9; i++) attach_pad();
  rescan_controllers();
  EXPECT_EQ(frontend.controller_count, MAX_CONTROLLERS);
  // Rescanning closes what was open first.
  rescan_controllers();
  EXPECT_EQ(frontend.controller_count, MAX_CONTROLLERS);
  button(8, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_FALSE(binding_active(input_binding{-1, -1, SDL_CONTROLLER_BUTTON_A}, 0, keys));
  button(7, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_TRUE(binding_active(input_binding{-1, -1, SDL_CONTROLLER_BUTTON_A}, 0, keys));
}

TEST_F(Input, HotPlugEventsAndRescan) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
  rescan_controllers();
  EXPECT_EQ(frontend.controller_count, 0);
  attach_pad();
  SDL_PumpEvents();
  bool added = false;
  while (SDL_PollEvent(&e)) added |= e.type == SDL_CONTROLLERDEVICEADDED;
  EXPECT_TRUE(added);
  rescan_controllers();
  EXPECT_EQ(frontend.controller_count, 1);
  close_controllers();
  SDL_JoystickClose(pads[0].joystick);
  SDL_JoystickDetachVirtual(pads[0].index);
  pads.clear();
  SDL_PumpEvents();
  bool removed = false;
  while (SDL_PollEvent(&e)) removed |= e.type == SDL_CONTROLLERDEVICEREMOVED;
  EXPECT_TRUE(removed);
  rescan_controllers();
  EXPECT_EQ(frontend.controller_count, 0);
}

TEST_F(Input, MenuCombinations) {
  attach_pad();
  attach_pad();
  rescan_controllers();
  struct row {
    int32_t combo;
    std::vector<int> buttons;  // pressed on the second controller
    bool held;
  };
  const row rows[] = {
      {0, {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START}, true},
      {0, {SDL_CONTROLLER_BUTTON_START}, false},
      {1, {SDL_CONTROLLER_BUTTON_GUIDE}, true},
      {1, {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START}, false},
      {2, {SDL_CONTROLLER_BUTTON_RIGHTSTICK}, true},
      {2, {SDL_CONTROLLER_BUTTON_LEFTSTICK}, false},
      {3, {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK}, true},
      {3, {SDL_CONTROLLER_BUTTON_RIGHTSTICK}, false},
      {4, {SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_RIGHTSTICK}, false},
      {-1, {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START}, false},
  };
  for (const row &r : rows) {
    frontend.menu_combo = r.combo;
    for (int b : r.buttons) button(1, b, true);
    EXPECT_EQ(menu_combo_held(), r.held) << "combo " << r.combo;
    for (int b : r.buttons) button(1, b, false);
  }
  EXPECT_STREQ(menu_combo_label(2), "Right stick click");
  EXPECT_STREQ(menu_combo_label(4), "");
}

TEST_F(Input, PulseInputsPulseOncePerPress) {
  keys[SDL_SCANCODE_5] = 1;  // coin, 5-frame pulse
  std::vector<int> coin_frames;
  for (int frame = 1; frame <= 60; frame++)
    if (build_input_word_from(keys, false) & INPUT_COIN1) coin_frames.push_back(frame);
  EXPECT_EQ(coin_frames, (std::vector<int>{1, 2, 3, 4, 5}));
  // Let go in the middle of a pulse: the pulse still runs out.
  keys[SDL_SCANCODE_5] = 0;
  EXPECT_EQ(build_input_word_from(keys, false), 0u);
  keys[SDL_SCANCODE_5] = 1;
  EXPECT_TRUE(build_input_word_from(keys, false) & INPUT_COIN1);
  keys[SDL_SCANCODE_5] = 0;
  int more = 0;
  for (int frame = 0; frame < 10; frame++) more += (build_input_word_from(keys, false) & INPUT_COIN1) ? 1 : 0;
  EXPECT_EQ(more, 4);
  // A held input follows its key; opposite directions are left to the game.
  keys[SDL_SCANCODE_UP] = 1;
  keys[SDL_SCANCODE_Z] = 1;
  EXPECT_EQ(build_input_word_from(keys, false), INPUT_P1_UP | INPUT_P1_A);
  keys[SDL_SCANCODE_Z] = 0;
  EXPECT_EQ(build_input_word_from(keys, false), uint32_t(INPUT_P1_UP));
}

TEST_F(Input, HoldUntilReleaseAndTheMenuCombination) {
  // Start still held from the menu: nothing until every bound input is let go.
  clear_input_state();
  frontend.hold_until_release = 1;
  keys[SDL_SCANCODE_RETURN] = 1;
  for (int frame = 0; frame < 10; frame++) EXPECT_EQ(build_input_word_from(keys, false), 0u);
  EXPECT_EQ(frontend.hold_until_release, 1);
  // Another input pressed meanwhile does nothing either, and a pulse input
  // pressed now does not pulse later.
  keys[SDL_SCANCODE_Z] = 1;
  keys[SDL_SCANCODE_5] = 1;
  EXPECT_EQ(build_input_word_from(keys, false), 0u);
  keys[SDL_SCANCODE_RETURN] = 0;
  keys[SDL_SCANCODE_Z] = 0;
  keys[SDL_SCANCODE_5] = 0;
  EXPECT_EQ(build_input_word_from(keys, false), 0u);
  EXPECT_EQ(frontend.hold_until_release, 0);
  keys[SDL_SCANCODE_1] = 1;  // Start's alternate key
  EXPECT_EQ(build_input_word_from(keys, false), uint32_t(INPUT_P1_START));
  // While the menu combination is held no input adds anything, and a pulse
  // input held through it does not pulse when the combination ends.
  keys[SDL_SCANCODE_5] = 1;
  EXPECT_EQ(build_input_word_from(keys, true), 0u);
  EXPECT_EQ(build_input_word_from(keys, false) & INPUT_COIN1, uint32_t(INPUT_COIN1));
  // No inputs at all: word 0 and the hold ends.
  records[0].input_count = 0;
  frontend.hold_until_release = 1;
  EXPECT_EQ(build_input_word_from(keys, false), 0u);
  EXPECT_EQ(frontend.hold_until_release, 0);
}

TEST_F(Input, ControllerInputsInTheWord) {
  attach_pad();
  rescan_controllers();
  button(0, SDL_CONTROLLER_BUTTON_BACK, true);  // coin's pad
  axis(0, SDL_CONTROLLER_AXIS_LEFTY, -20000);   // stick up stands in for D-pad up
  EXPECT_EQ(build_input_word_from(keys, false), uint32_t(INPUT_P1_UP | INPUT_COIN1));
  // Button A is bound for player 1 and player 2; only player 1 has this pad.
  button(0, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(build_input_word_from(keys, false) & (INPUT_P1_A | INPUT_P2_A), uint32_t(INPUT_P1_A));
}

TEST_F(Input, HotkeysWhilePlaying) {
  frontend_state &f = frontend;
  // Escape opens the menu even when it is bound to another hotkey.
  f.hotkey_bindings[HOTKEY_QUICK_SAVE] = input_binding{SDL_SCANCODE_ESCAPE, -1, -1};
  handle_hotkey_event(key_down(SDL_SCANCODE_ESCAPE));
  EXPECT_EQ(f.menu_open, 1);
  EXPECT_EQ(top(), SCREEN_PAUSED);
  EXPECT_TRUE(actions.empty());
  default_hotkey_bindings();
  f.menu_open = 0;
  f.menu_state.depth = 0;

  // F3: the restart question above the Paused screen.
  handle_hotkey_event(key_down(SDL_SCANCODE_F3));
  EXPECT_EQ(f.menu_open, 1);
  ASSERT_EQ(f.menu_state.depth, 2);
  EXPECT_EQ(f.menu_state.stack[0], SCREEN_PAUSED);
  EXPECT_EQ(f.menu_state.stack[1], SCREEN_CONFIRM);
  EXPECT_EQ(f.menu_state.confirm_type, 3);
  EXPECT_STREQ(f.menu_state.confirm_text, "Restart the game? Unsaved progress will be lost.");
  f.menu_open = 0;
  f.menu_state.depth = 0;

  struct row {
    SDL_Event event;
    int32_t save_states;
    const char *action;  // "" none
    int32_t slot_after;
  };
  f.hotkey_bindings[HOTKEY_SCREENSHOT].pad = SDL_CONTROLLER_BUTTON_Y;
  f.hotkey_bindings[HOTKEY_QUICK_LOAD].pad = 101;  // a stick direction: never event-driven
  const row rows[] = {
      {key_down(SDL_SCANCODE_F5), 1, "save 1", 1},
      {key_down(SDL_SCANCODE_F5, true), 1, "", 1},
      {key_down(SDL_SCANCODE_F5), 0, "", 1},
      {key_down(SDL_SCANCODE_F9), 1, "load 1", 1},
      {key_down(SDL_SCANCODE_F9), 0, "", 1},
      {axis_motion(0, 32767), 1, "", 1},
      {key_down(SDL_SCANCODE_F6), 1, "", 10},
      {key_down(SDL_SCANCODE_F7), 1, "", 1},
      {key_down(SDL_SCANCODE_F7), 1, "", 2},
      {key_down(SDL_SCANCODE_F12), 1, "screenshot", 2},
      {button_down(SDL_CONTROLLER_BUTTON_Y), 1, "screenshot", 2},
      {button_down(SDL_CONTROLLER_BUTTON_X), 1, "", 2},
  };
  for (const row &r : rows) {
    actions.clear();
    f.feature_enabled[FEATURE_SAVE_STATES] = r.save_states;
    handle_hotkey_event(r.event);
    EXPECT_EQ(actions.empty() ? std::string() : actions[0], std::string(r.action))
        << "event " << r.event.type << " " << r.event.key.keysym.scancode;
    EXPECT_EQ(f.current_slot, r.slot_after);
    EXPECT_EQ(f.menu_open, 0);
  }
  EXPECT_STREQ(f.menu_state.toast_text, "Slot 2");

  // Pause and the frame-rate gadget toggle; P is pause's alternate key.
  handle_hotkey_event(key_down(SDL_SCANCODE_P));
  EXPECT_EQ(f.paused, 1);
  handle_hotkey_event(key_down(SDL_SCANCODE_PAUSE));
  EXPECT_EQ(f.paused, 0);
  const int32_t fps = f.gadgets[0].on;
  handle_hotkey_event(key_down(SDL_SCANCODE_F10));
  EXPECT_EQ(f.gadgets[0].on, !fps);

  // A controller button bound to the menu hotkey opens it.
  f.hotkey_bindings[HOTKEY_MENU].pad = SDL_CONTROLLER_BUTTON_GUIDE;
  handle_hotkey_event(button_down(SDL_CONTROLLER_BUTTON_GUIDE));
  EXPECT_EQ(f.menu_open, 1);
}

TEST_F(Input, HotkeyEventMatches) {
  frontend.hotkey_bindings[HOTKEY_PAUSE].pad = SDL_CONTROLLER_BUTTON_START;
  frontend.hotkey_bindings[HOTKEY_REWIND].pad = 103;
  struct row {
    SDL_Event event;
    int32_t id;
    bool match;
  };
  SDL_Event key_up = key_down(SDL_SCANCODE_PAUSE);
  key_up.type = SDL_KEYUP;
  const row rows[] = {
      {key_down(SDL_SCANCODE_PAUSE), HOTKEY_PAUSE, true},
      {key_down(SDL_SCANCODE_P), HOTKEY_PAUSE, true},
      {key_down(SDL_SCANCODE_P, true), HOTKEY_PAUSE, false},
      {key_up, HOTKEY_PAUSE, false},
      {button_down(SDL_CONTROLLER_BUTTON_START), HOTKEY_PAUSE, true},
      {button_down(SDL_CONTROLLER_BUTTON_START), HOTKEY_RESET, false},
      {axis_motion(1, 32767), HOTKEY_REWIND, false},
      {key_down(SDL_SCANCODE_F3), HOTKEY_RESET, true},
      {key_down(SDL_SCANCODE_F3), HOTKEY_COUNT, false},
      {key_down(SDL_SCANCODE_F3), -1, false},
  };
  for (const row &r : rows) EXPECT_EQ(hotkey_event_matches(r.event, r.id), r.match) << "hotkey " << r.id;
  EXPECT_STREQ(hotkey_settings_key(HOTKEY_TOGGLE_FPS), "toggle_fps");
  EXPECT_STREQ(hotkey_label(HOTKEY_REWIND), "Rewind (hold)");
}

TEST_F(Input, MenuSignals) {
  frontend.menu_open = 1;
  frontend.menu_state.stack[0] = SCREEN_PAUSED;
  frontend.menu_state.depth = 1;
  struct row {
    SDL_Event event;
    int32_t menu_input::*field;
    int32_t value;  // 0: the event sets nothing
  };
  const row rows[] = {
      {key_down(SDL_SCANCODE_RETURN), &menu_input::accept, 1},
      {key_down(SDL_SCANCODE_SPACE), &menu_input::accept, 1},
      {key_down(SDL_SCANCODE_KP_ENTER), &menu_input::accept, 1},
      {key_down(SDL_SCANCODE_RETURN, true), &menu_input::accept, 0},
      {key_down(SDL_SCANCODE_ESCAPE), &menu_input::back, 1},
      {key_down(SDL_SCANCODE_BACKSPACE), &menu_input::back, 1},
      {key_down(SDL_SCANCODE_ESCAPE, true), &menu_input::back, 0},
      {key_down(SDL_SCANCODE_TAB), &menu_input::action, 1},
      {key_down(SDL_SCANCODE_DELETE), &menu_input::action, 2},
      {key_down(SDL_SCANCODE_PAGEUP, true), &menu_input::page_up, 1},
      {key_down(SDL_SCANCODE_PAGEDOWN, true), &menu_input::page_down, 1},
      {key_down(SDL_SCANCODE_UP, true), &menu_input::up, 1},
      {key_down(SDL_SCANCODE_DOWN), &menu_input::down, 1},
      {key_down(SDL_SCANCODE_LEFT), &menu_input::left, 1},
      {key_down(SDL_SCANCODE_RIGHT, true), &menu_input::right, 1},
      {button_down(SDL_CONTROLLER_BUTTON_A), &menu_input::accept, 1},
      {button_down(SDL_CONTROLLER_BUTTON_B), &menu_input::back, 1},
      {button_down(SDL_CONTROLLER_BUTTON_Y), &menu_input::action, 1},
      {button_down(SDL_CONTROLLER_BUTTON_X), &menu_input::action, 2},
      {button_down(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), &menu_input::page_up, 1},
      {button_down(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), &menu_input::page_down, 1},
      {button_down(SDL_CONTROLLER_BUTTON_DPAD_UP), &menu_input::up, 1},
      {button_down(SDL_CONTROLLER_BUTTON_DPAD_DOWN), &menu_input::down, 1},
      {button_down(SDL_CONTROLLER_BUTTON_DPAD_LEFT), &menu_input::left, 1},
      {button_down(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), &menu_input::right, 1},
  };
  for (const row &r : rows) {
    frontend.menu_input = menu_input{};
    handle_menu_event(r.event);
    EXPECT_EQ(frontend.menu_input.*r.field, r.value)
        << "event " << r.event.type << " " << r.event.key.keysym.scancode << " " << int(r.event.cbutton.button);
  }

  // Pointer: the first motion only makes the position known.
  frontend.menu_input = menu_input{};
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 40;
  motion.motion.y = 50;
  handle_menu_event(motion);
  EXPECT_EQ(frontend.menu_input.mouse_moved, 0);
  EXPECT_EQ(frontend.menu_input.mouse_x, 40);
  handle_menu_event(motion);
  EXPECT_EQ(frontend.menu_input.mouse_moved, 0);
  motion.motion.y = 51;
  handle_menu_event(motion);
  EXPECT_EQ(frontend.menu_input.mouse_moved, 1);
  EXPECT_EQ(frontend.menu_input.mouse_y, 51);

  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_RIGHT;
  click.button.x = 7;
  click.button.y = 9;
  frontend.menu_input = menu_input{};
  handle_menu_event(click);
  EXPECT_EQ(frontend.menu_input.back, 1);
  EXPECT_EQ(frontend.menu_input.click, 0);
  EXPECT_EQ(frontend.menu_input.mouse_x, 7);
  click.button.button = SDL_BUTTON_LEFT;
  handle_menu_event(click);
  EXPECT_EQ(frontend.menu_input.click, 1);

  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -2;
  handle_menu_event(wheel);
  wheel.wheel.y = 3;
  handle_menu_event(wheel);
  EXPECT_EQ(frontend.menu_input.wheel, 1);
}

TEST_F(Input, BindingCaptureFromKeys) {
  frontend_state &f = frontend;
  struct row {
    int32_t hotkey, index, kind;
    SDL_Event event;
    bool popped;
    input_binding after;
  };
  const row rows[] = {
      // A game input's main key, alternate key and pad.
      {0, IN_A, 0, key_down(SDL_SCANCODE_K), true, {SDL_SCANCODE_K, -1, 0}},
      {0, IN_A, 1, key_down(SDL_SCANCODE_L), true, {SDL_SCANCODE_Z, SDL_SCANCODE_L, 0}},
      {0, IN_A, 2, key_down(SDL_SCANCODE_L), false, {SDL_SCANCODE_Z, -1, 0}},
      {0, IN_A, 0, key_down(SDL_SCANCODE_K, true), false, {SDL_SCANCODE_Z, -1, 0}},
      // Escape cancels...
      {0, IN_A, 0, key_down(SDL_SCANCODE_ESCAPE), true, {SDL_SCANCODE_Z, -1, 0}},
      {1, HOTKEY_PAUSE, 1, key_down(SDL_SCANCODE_ESCAPE), true, {72, 19, -1}},
      {0, IN_A, 2, key_down(SDL_SCANCODE_ESCAPE), true, {SDL_SCANCODE_Z, -1, 0}},
      // ...except for the menu hotkey, where it is a key like any other.
      {1, HOTKEY_MENU, 1, key_down(SDL_SCANCODE_ESCAPE), true, {41, 41, -1}},
      {1, HOTKEY_MENU, 0, key_down(SDL_SCANCODE_M), true, {SDL_SCANCODE_M, -1, -1}},
      // Pads: buttons and axes past 24000 either way.
      {0, IN_UP, 2, button_down(SDL_CONTROLLER_BUTTON_X), true, {82, -1, 2}},
      {0, IN_UP, 2, axis_motion(SDL_CONTROLLER_AXIS_LEFTY, -24001), true, {82, -1, 102}},
      {0, IN_UP, 2, axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 24001), true, {82, -1, 101}},
      {0, IN_UP, 2, axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 24000), false, {82, -1, 11}},
      {0, IN_UP, 2, axis_motion(SDL_CONTROLLER_AXIS_LEFTX, -24000), false, {82, -1, 11}},
      {0, IN_UP, 0, button_down(SDL_CONTROLLER_BUTTON_X), false, {82, -1, 11}},
      {1, HOTKEY_QUICK_SAVE, 2, axis_motion(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000), true, {62, -1, 111}},
  };
  for (const row &r : rows) {
    default_input_bindings();
    default_hotkey_bindings();
    begin_capture(r.hotkey, r.index, r.kind);
    f.menu_input = menu_input{};
    handle_menu_event(r.event);
    EXPECT_EQ(f.menu_state.depth, r.popped ? 1 : 2) << "row hotkey " << r.hotkey << " index " << r.index;
    const input_binding &b = r.hotkey ? f.hotkey_bindings[r.index] : f.input_bindings[r.index];
    EXPECT_EQ(b.key, r.after.key) << "row hotkey " << r.hotkey << " index " << r.index;
    EXPECT_EQ(b.alt_key, r.after.alt_key) << "row hotkey " << r.hotkey << " index " << r.index;
    EXPECT_EQ(b.pad, r.after.pad) << "row hotkey " << r.hotkey << " index " << r.index;
    // The capture takes the event: no menu signal comes of it.
    EXPECT_EQ(f.menu_input.back, 0);
  }
}

TEST_F(Input, BindingCaptureFromAVirtualTrigger) {
  attach_pad();
  rescan_controllers();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
  frontend.menu_open = 1;
  menu_push(SCREEN_PAUSED);
  menu_push(SCREEN_CAPTURE);
  frontend.menu_state.capture_hotkey = 0;
  frontend.menu_state.capture_index = IN_START;
  frontend.menu_state.capture_kind = 2;
  // A light touch of the trigger is not taken; pulling it past 24000 is.
  axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);  // about 16384 as a trigger reading
  SDL_PumpEvents();
  while (SDL_PollEvent(&e)) handle_menu_event(e);
  EXPECT_EQ(top(), SCREEN_CAPTURE);
  axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  SDL_PumpEvents();
  while (SDL_PollEvent(&e)) handle_menu_event(e);
  EXPECT_EQ(top(), SCREEN_PAUSED);
  EXPECT_EQ(frontend.input_bindings[IN_START].pad, 111);
}

TEST_F(Input, BindingCaptureNamesOrRefusesASharedKeyOrButton) {
  frontend_state &f = frontend;
  constexpr int32_t IN_P2_A = 4;
  const int32_t leftx_plus = 101;
  struct row {
    int32_t hotkey, index, kind;
    SDL_Event event;
    int32_t p2_controller;  // player 2's controller setting
    int32_t up_pad;         // the Up input's controller binding before the capture
    const char *toast;      // "" when the value is free
    bool stored;
  };
  const row rows[] = {
      // Free: taken without a word.
      {0, IN_A, 0, key_down(SDL_SCANCODE_K), 1, 11, "", true},
      // Shared with another game input or a hotkey that leaves the game alone: named, taken.
      {0, IN_UP, 0, key_down(SDL_SCANCODE_Z), 1, 11, "Z is also A", true},
      {0, IN_A, 1, key_down(SDL_SCANCODE_P), 1, 11, "P is also Pause", true},
      {1, HOTKEY_SCREENSHOT, 1, key_down(SDL_SCANCODE_Z), 1, 11, "Z is also A", true},
      {1, HOTKEY_PAUSE, 0, key_down(SDL_SCANCODE_F12), 1, 11, "F12 is also Screenshot", true},
      // Either side saves, loads, steps back, resets or leaves the game: refused.
      {1, HOTKEY_QUICK_LOAD, 1, key_down(SDL_SCANCODE_Z), 1, 11, "Z is already A; Quick Load unchanged", false},
      {1, HOTKEY_QUICK_SAVE, 0, key_down(SDL_SCANCODE_RETURN), 1, 11, "Return is already Start; Quick Save unchanged",
       false},
      {1, HOTKEY_MENU, 1, key_down(SDL_SCANCODE_Z), 1, 11, "Z is already A; Quick Menu unchanged", false},
      {1, HOTKEY_RESET, 1, key_down(SDL_SCANCODE_F), 1, 11, "F is already P2 A; Reset Game unchanged", false},
      {0, IN_A, 0, key_down(SDL_SCANCODE_F9), 1, 11, "F9 is already Quick Load; A unchanged", false},
      {0, IN_START, 1, key_down(SDL_SCANCODE_BACKSPACE), 1, 11, "Backspace is already Rewind (hold); Start unchanged",
       false},
      {1, HOTKEY_QUICK_LOAD, 0, key_down(SDL_SCANCODE_F12), 1, 11, "F12 is already Screenshot; Quick Load unchanged",
       false},
      // Controller buttons: a hotkey reads every controller, a player only theirs.
      {1, HOTKEY_QUICK_SAVE, 2, button_down(SDL_CONTROLLER_BUTTON_A), 1, 11, "A is already A; Quick Save unchanged",
       false},
      {1, HOTKEY_SCREENSHOT, 2, button_down(SDL_CONTROLLER_BUTTON_START), 1, 11, "Start is also Start", true},
      {0, IN_UP, 2, button_down(SDL_CONTROLLER_BUTTON_A), 1, 11, "A is also A", true},
      {0, IN_P2_A, 2, button_down(SDL_CONTROLLER_BUTTON_START), 1, 11, "", true},
      {0, IN_P2_A, 2, button_down(SDL_CONTROLLER_BUTTON_START), 0, 11, "Start is also Start", true},
      {0, IN_P2_A, 2, button_down(SDL_CONTROLLER_BUTTON_START), -1, 11, "", true},
      // A stick direction never fires an event hotkey, but it does hold Rewind.
      {1, HOTKEY_QUICK_LOAD, 2, axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 30000), 1, leftx_plus, "", true},
      {1, HOTKEY_REWIND, 2, axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 30000), 1, leftx_plus,
       "leftx+ is already Up; Rewind (hold) unchanged", false},
  };
  for (const row &r : rows) {
    default_input_bindings();
    default_hotkey_bindings();
    f.player_controller[1] = r.p2_controller;
    f.input_bindings[IN_UP].pad = r.up_pad;
    f.menu_state.toast_text[0] = '\0';
    begin_capture(r.hotkey, r.index, r.kind);
    input_binding &b = r.hotkey ? f.hotkey_bindings[r.index] : f.input_bindings[r.index];
    const input_binding before = b;
    handle_menu_event(r.event);
    SCOPED_TRACE(std::string("capture for ") + (r.hotkey ? hotkey_label(r.index) : records[0].inputs[r.index].label));
    EXPECT_EQ(f.menu_state.depth, 1);  // the capture ends either way
    EXPECT_STREQ(f.menu_state.toast_text, r.toast);
    const int32_t field = r.kind == 0 ? b.key : r.kind == 1 ? b.alt_key : b.pad;
    const int32_t old_field = r.kind == 0 ? before.key : r.kind == 1 ? before.alt_key : before.pad;
    const int32_t captured = r.event.type == SDL_KEYDOWN                ? int32_t(r.event.key.keysym.scancode)
                             : r.event.type == SDL_CONTROLLERBUTTONDOWN ? int32_t(r.event.cbutton.button)
                                                                        : leftx_plus;
    EXPECT_EQ(field, r.stored ? captured : old_field);
  }

  // After the refusal, fire during play still only fires.
  default_input_bindings();
  default_hotkey_bindings();
  begin_capture(1, HOTKEY_QUICK_LOAD, 1);
  handle_menu_event(key_down(SDL_SCANCODE_Z));
  f.menu_open = 0;
  handle_hotkey_event(key_down(SDL_SCANCODE_Z));
  EXPECT_TRUE(actions.empty());
  keys[SDL_SCANCODE_Z] = 1;
  EXPECT_EQ(build_input_word_from(keys, false), INPUT_P1_A);
}

TEST_F(Input, StickNavigationRepeats) {
  attach_pad();
  rescan_controllers();
  const uint64_t ms = SDL_GetPerformanceFrequency() / 1000;
  auto step = [&](uint64_t at_ms) {
    frontend.menu_input = menu_input{};
    menu_stick_navigation(1000 * ms + at_ms * ms);
    const menu_input &m = frontend.menu_input;
    return m.up ? 'U' : m.down ? 'D' : m.left ? 'L' : m.right ? 'R' : '-';
  };
  // Up and left at once navigate up.
  axis(0, SDL_CONTROLLER_AXIS_LEFTY, -20001);
  axis(0, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  std::string got;
  for (uint64_t t : {0, 349, 350, 459, 460, 570}) got += step(t);
  EXPECT_EQ(got, "U-U-UU");
  // A new direction steps at once and waits 350 ms again.
  axis(0, SDL_CONTROLLER_AXIS_LEFTY, 0);
  got.clear();
  for (uint64_t t : {571, 700, 921}) got += step(t);
  EXPECT_EQ(got, "L-L");
  // Released and pushed again: at once.
  axis(0, SDL_CONTROLLER_AXIS_LEFTX, 0);
  got = step(922);
  axis(0, SDL_CONTROLLER_AXIS_LEFTX, 20001);
  got += step(923);
  axis(0, SDL_CONTROLLER_AXIS_LEFTX, 20000);
  axis(0, SDL_CONTROLLER_AXIS_LEFTY, 20001);
  got += step(924);
  axis(0, SDL_CONTROLLER_AXIS_LEFTY, 20000);
  got += step(925);
  EXPECT_EQ(got, "-RD-");
  EXPECT_EQ(frontend.stick_direction, 0);
}

// The whole frontend under the dummy video driver: a controller plugged in
// and pulled out while the game runs.
struct hot_plug_run {
  int index = -1;
  SDL_Joystick *joystick = nullptr;
  int32_t count_after_attach = -1, count_after_detach = -1;
  input_word word_with_a = 0, word_after_release = 0;
  std::string toast_after_attach, toast_after_detach;
} plug;

void plug_on_frame(uint32_t frame) {
  if (frame == 10) {
    const virtual_pad pad = attach_virtual_pad("plugged pad");
    plug.index = pad.index;
    plug.joystick = pad.joystick;
  } else if (frame == 20) {
    plug.count_after_attach = frontend.controller_count;
    plug.toast_after_attach = frontend.menu_state.toast_text;
    SDL_JoystickSetVirtualButton(plug.joystick, SDL_CONTROLLER_BUTTON_A, 1);
  } else if (frame == 25) {
    plug.word_with_a = test_counters.last_input;
    SDL_JoystickClose(plug.joystick);
    SDL_JoystickDetachVirtual(plug.index);
  } else if (frame == 35) {
    plug.count_after_detach = frontend.controller_count;
    plug.toast_after_detach = frontend.menu_state.toast_text;
    plug.word_after_release = test_counters.last_input;
  }
}

TEST(InputRun, ControllerHotPlugWhilePlaying) {
  const std::string dir = test_support::make_temp_dir("feplug");
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The frontend ignores controllers while its window lacks focus, and a
  // dummy window never has it; the environment outranks the frontend's hint.
  setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
  const std::string rom = dir + "/alpha.rom";
  ASSERT_TRUE(test_write_rom(rom.c_str()));
  test_config = test_adapter_config{};
  test_config.on_frame = plug_on_frame;
  test_reset_counters();
  game_adapter records[2];
  test_adapter_records(records);
  frontend_app app = test_app(records, 2);
  std::vector<std::string> args = {"input_test", "--rom", rom, "--no-menu", "--frames", "45"};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  EXPECT_EQ(frontend_run(&app, int(args.size()), argv.data()), 0);
  std::ifstream in(dir + "/Larkspindle/Corvessa - Test_Build/frontend.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  test_support::remove_tree(dir);
  unsetenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS");
  EXPECT_EQ(plug.count_after_attach, 1);
  EXPECT_EQ(plug.toast_after_attach, "Controller connected");
  EXPECT_NE(log.find("controller 1: plugged pad"), std::string::npos) << log;
  EXPECT_EQ(plug.word_with_a & INPUT_P1_A, uint32_t(INPUT_P1_A));
  EXPECT_EQ(plug.count_after_detach, 0);
  EXPECT_EQ(plug.toast_after_detach, "Controller disconnected");
  EXPECT_EQ(plug.word_after_release, 0u);
}

}  // namespace
