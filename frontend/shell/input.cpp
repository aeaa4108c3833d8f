/*
 * Turns keyboard and controller state into the game's input word and the menu's navigation flags,
 * fires hotkeys, and captures new bindings. The shared state lives in the global `frontend`:
 * bindings per game input and per hotkey, the open controllers, and the per-input pulse and edge
 * state that build_input_word_from carries from frame to frame. Controller values use one integer
 * scale: an SDL button index below PAD_AXIS_BASE, else a stick half-axis. A capture goes through
 * handle_capture_event, which encodes the pressed value and leaves the conflict check and the
 * write to store_capture.
 */
#include "frontend/shell/input.h"

#include <algorithm>
#include <cstdio>

#include "frontend/log.h"
#include "frontend/persist/save_states.h"
#include "frontend/persist/screenshots.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/audio_out.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/presentation.h"
#include "frontend/test_hooks.h"
#include "frontend/ui/menu.h"

namespace {

struct hotkey_default {
  const char *key;
  const char *label;
  input_binding binding;
};

// Indexed by hotkey id, so entry h gives id h its settings key, label and default {key, alternate
// key, controller value}, with -1 for none. Only Pause has a second key, and none has a controller
// default.
const hotkey_default hotkey_table[HOTKEY_COUNT] = {
    {"menu", "Quick Menu", {SDL_SCANCODE_ESCAPE, -1, -1}},
    {"quick_save", "Quick Save", {SDL_SCANCODE_F5, -1, -1}},
    {"quick_load", "Quick Load", {SDL_SCANCODE_F9, -1, -1}},
    {"slot_prev", "Previous Slot", {SDL_SCANCODE_F6, -1, -1}},
    {"slot_next", "Next Slot", {SDL_SCANCODE_F7, -1, -1}},
    {"screenshot", "Screenshot", {SDL_SCANCODE_F12, -1, -1}},
    {"fullscreen", "Toggle Fullscreen", {SDL_SCANCODE_F11, -1, -1}},
    {"rewind", "Rewind (hold)", {SDL_SCANCODE_BACKSPACE, -1, -1}},
    {"pause", "Pause", {SDL_SCANCODE_PAUSE, SDL_SCANCODE_P, -1}},
    {"toggle_fps", "Toggle FPS", {SDL_SCANCODE_F10, -1, -1}},
    {"reset", "Reset Game", {SDL_SCANCODE_F3, -1, -1}},
};

const char *const combo_labels[4] = {"Back + Start", "Guide", "Right stick click", "L3 + R3"};

// Controller values from here up are stick half-axes, 100 + 2 x axis, plus 1 for the positive
// side: the left stick's Y axis (1) pushed down is 103, and its X axis (0) pushed left is 100.
constexpr int32_t PAD_AXIS_BASE = 100;
// Measured against the axis range of ±32767: a capture needs the stick pushed about three quarters
// of the way, while a menu step needs a little over 60 per cent.
constexpr int32_t CAPTURE_AXIS_THRESHOLD = 24000;
constexpr int32_t STICK_NAV_THRESHOLD = 20000;
// A held stick steps once, again after 350 ms, then every 110 ms.
constexpr uint64_t STICK_FIRST_REPEAT_MS = 350;
constexpr uint64_t STICK_NEXT_REPEAT_MS = 110;

enum stick_direction : int32_t { STICK_NONE = 0, STICK_UP = 1, STICK_DOWN = 2, STICK_LEFT = 3, STICK_RIGHT = 4 };

// A null key array, or a -1 or out-of-range scancode, counts as not held.
bool key_held(int32_t key, const uint8_t *keys) { return key >= 0 && key < SDL_NUM_SCANCODES && keys && keys[key]; }

bool pad_held(SDL_GameController *c, int32_t pad, int32_t threshold) {
  if (pad < PAD_AXIS_BASE) return SDL_GameControllerGetButton(c, SDL_GameControllerButton(pad)) != 0;
  // Decodes the half-axis: 103 gives axis 1, and its odd value means the positive side must pass
  // the threshold.
  const int32_t axis = (pad - PAD_AXIS_BASE) / 2;
  if (axis >= SDL_CONTROLLER_AXIS_MAX) return false;
  const int32_t v = SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(axis));
  return (pad & 1) ? v > threshold : v < -threshold;
}

bool input_binding_active(int32_t j, const uint8_t *keys) {
  return binding_active(frontend.input_bindings[j], frontend.adapter->inputs[j].player, keys);
}

// The one comparison behind every event-driven hotkey: a controller button
// (never a stick direction) or a fresh key-down on the main or alternate key.
bool event_presses(const SDL_Event &e, const input_binding &b) {
  if (e.type == SDL_CONTROLLERBUTTONDOWN) return b.pad >= 0 && b.pad < PAD_AXIS_BASE && e.cbutton.button == b.pad;
  if (e.type == SDL_KEYDOWN && !e.key.repeat) {
    const int32_t sc = e.key.keysym.scancode;
    return (b.key >= 0 && sc == b.key) || (b.alt_key >= 0 && sc == b.alt_key);
  }
  return false;
}

// One bindable action: a game input of the current record or a hotkey.
struct bound_action {
  int32_t hotkey;  // 1 for a hotkey, 0 for a game input
  // Index into the hotkey bindings when `hotkey` is 1, else into the current record's inputs and
  // their bindings.
  int32_t index;
};

input_binding &binding_of(const bound_action &a) {
  return a.hotkey ? frontend.hotkey_bindings[a.index] : frontend.input_bindings[a.index];
}

const char *action_label(const bound_action &a) {
  if (a.hotkey) return hotkey_label(a.index);
  const char *label = frontend.adapter->inputs[a.index].label;
  return label ? label : "";
}

// Hotkeys that save, load, step back, reset or leave the game: one press that
// also fires one of them by accident can cost the game's state or a
// recording, so no capture lets them share a key or button.
bool changes_game(const bound_action &a) {
  if (!a.hotkey) return false;
  // clang-format off
  switch (a.index) {
    case HOTKEY_MENU: case HOTKEY_QUICK_SAVE: case HOTKEY_QUICK_LOAD: case HOTKEY_REWIND: case HOTKEY_RESET:
      return true;
    default:
      return false;
  }
  // clang-format on
}

// The controllers on which a controller binding of this action acts: -1 every
// one, 0..7 one position, -2 none. Event hotkeys take buttons from every
// controller but no stick direction (the rewind hotkey, tested as held, takes
// both); a game input reads its player's controller, or every one for player 0.
constexpr int32_t EVERY_CONTROLLER = -1, NO_CONTROLLER = -2;
int32_t pad_reach(const bound_action &a, int32_t pad) {
  if (a.hotkey) return pad < PAD_AXIS_BASE || a.index == HOTKEY_REWIND ? EVERY_CONTROLLER : NO_CONTROLLER;
  // A player numbered 1 to 4 reaches its assigned controller position, or position player - 1 by
  // default, as binding_active reads it. For example, player 2 with no assignment reaches position
  // 1.
  const int32_t player = frontend.adapter->inputs[a.index].player;
  if (player == 0) return EVERY_CONTROLLER;
  if (player < 1 || player > 4) return NO_CONTROLLER;
  const int32_t position = frontend.player_controller[player - 1];
  return position >= 0 ? position : player - 1;
}

// No controller meets nothing, and every controller meets any position. Two positions meet only
// when they are equal, so -1 and 3 clash while 2 and 3 do not.
bool reaches_meet(int32_t a, int32_t b) {
  if (a == NO_CONTROLLER || b == NO_CONTROLLER) return false;
  return a == EVERY_CONTROLLER || b == EVERY_CONTROLLER || a == b;
}

// Whether `other` already acts on the key (a capture kind 0 or 1) or the
// controller value (kind 2) that `target` is about to take.
bool shares(const bound_action &target, const bound_action &other, int32_t kind, int32_t value) {
  const input_binding &b = binding_of(other);
  // Both of the other action's keys count, since either one fires it. A controller value clashes
  // only where the two reaches overlap, so two players' inputs may share a button on different
  // controllers.
  if (kind != 2) return b.key == value || b.alt_key == value;
  return b.pad == value && reaches_meet(pad_reach(target, value), pad_reach(other, value));
}

// Another action that would act on the same key or controller value as the
// target: one that makes the pair refused when there is such, else the first
// in table order (game inputs, then hotkeys). False when there is none.
bool find_shared(const bound_action &target, int32_t kind, int32_t value, bound_action *found) {
  const game_adapter &a = *frontend.adapter;
  // The input count is clamped to the bindings table, and it is 0 when the record has no input
  // table.
  const int32_t inputs = a.inputs ? std::min(a.input_count, MAX_INPUTS) : 0;
  bool any = false;
  for (int32_t k = 0; k < inputs + HOTKEY_COUNT; k++) {
    const bound_action other = k < inputs ? bound_action{0, k} : bound_action{1, k - inputs};
    if ((other.hotkey == target.hotkey && other.index == target.index) || !shares(target, other, kind, value)) continue;
    // A refusing pair is returned at once, so it wins over any harmless share found earlier.
    if (changes_game(target) || changes_game(other)) {
      *found = other;
      return true;
    }
    // Only the first harmless share is kept; the loop goes on in case a later one is refusing.
    if (!any) *found = other;
    any = true;
  }
  return any;
}

// The capture's target; false when its index names no action.
bool capture_target(bound_action *target) {
  const menu_state &m = frontend.menu_state;
  const game_adapter &a = *frontend.adapter;
  // Uses the same clamp to MAX_INPUTS as find_shared, so an index the bindings table cannot hold
  // is never a target.
  const int32_t limit = m.capture_hotkey ? HOTKEY_COUNT : a.inputs ? std::min(a.input_count, MAX_INPUTS) : 0;
  if (m.capture_index < 0 || m.capture_index >= limit) return false;
  *target = bound_action{m.capture_hotkey ? 1 : 0, m.capture_index};
  return true;
}

// Stores a captured key or controller value in the capture's field and ends
// the capture. A value another action uses is named in a toast; when one of
// the two changes or leaves the game the value is refused and the old binding
// stays.
void store_capture(const bound_action &target, int32_t kind, int32_t value) {
  bound_action other{};
  if (find_shared(target, kind, value, &other)) {
    char name[48];
    if (kind == 2) {
      binding_name(value, name);
    } else {
      const char *key = SDL_GetScancodeName(SDL_Scancode(value));
      // A scancode that SDL gives no name shows as "?".
      std::snprintf(name, sizeof name, "%s", key && key[0] ? key : "?");
    }
    if (changes_game(target) || changes_game(other)) {
      show_toast("%s is already %s; %s unchanged", name, action_label(other), action_label(target));
      menu_pop();
      return;
    }
    // A harmless share is only reported, and both actions then keep the same value.
    show_toast("%s is also %s", name, action_label(other));
  }
  input_binding &b = binding_of(target);
  (kind == 0 ? b.key : kind == 1 ? b.alt_key : b.pad) = value;
  menu_pop();
}

}  // namespace

const char *hotkey_settings_key(int32_t id) { return id >= 0 && id < HOTKEY_COUNT ? hotkey_table[id].key : ""; }
const char *hotkey_label(int32_t id) { return id >= 0 && id < HOTKEY_COUNT ? hotkey_table[id].label : ""; }
const char *menu_combo_label(int32_t value) { return value >= 0 && value < 4 ? combo_labels[value] : ""; }

void default_input_bindings() {
  const game_adapter &a = *frontend.adapter;
  // Every slot is cleared first so that slots past the record's input count hold no binding; the
  // copy then stops at MAX_INPUTS.
  for (input_binding &b : frontend.input_bindings) b = input_binding{-1, -1, -1};
  for (int32_t j = 0; a.inputs && j < a.input_count && j < MAX_INPUTS; j++)
    frontend.input_bindings[j] =
        input_binding{a.inputs[j].default_key, a.inputs[j].default_alt_key, a.inputs[j].default_pad};
}

void default_hotkey_bindings() {
  for (int32_t h = 0; h < HOTKEY_COUNT; h++) frontend.hotkey_bindings[h] = hotkey_table[h].binding;
}

void close_controllers() {
  for (int32_t i = 0; i < frontend.controller_count; i++) SDL_GameControllerClose(frontend.controllers[i]);
  for (SDL_GameController *&c : frontend.controllers) c = nullptr;
  frontend.controller_count = 0;
}

void rescan_controllers() {
  // Closing first renumbers everything. Positions are given in open order, and only to devices SDL
  // recognises as game controllers, so a skipped joystick makes a position differ from its
  // joystick index. Entries in player_controller are not changed here and now refer to the new
  // order.
  close_controllers();
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count && frontend.controller_count < MAX_CONTROLLERS; i++) {
    if (!SDL_IsGameController(i)) continue;
    SDL_GameController *c = SDL_GameControllerOpen(i);
    if (!c) continue;
    frontend.controllers[frontend.controller_count++] = c;
    const char *name = SDL_GameControllerName(c);
    log_printf("controller %d: %s", frontend.controller_count, name ? name : "");
  }
}

// Turns the dead-zone percentage into axis units by integer division: 25 gives 819175 / 100 =
// 8191.
int32_t deadzone_threshold() { return frontend.deadzone * 32767 / 100; }

bool binding_active(const input_binding &b, int32_t player, const uint8_t *keys) {
  // Keys count the same for every player; the player only decides which controllers are read.
  if (key_held(b.key, keys) || key_held(b.alt_key, keys)) return true;
  if (b.pad < 0) return false;
  const int32_t threshold = deadzone_threshold();
  if (player == 0) {
    for (int32_t i = 0; i < frontend.controller_count; i++)
      if (pad_held(frontend.controllers[i], b.pad, threshold)) return true;
    return false;
  }
  if (player < 1 || player > 4) return false;
  int32_t position = frontend.player_controller[player - 1];
  if (position < 0) position = player - 1;
  // An assigned or default position with no controller open there reads as released.
  if (position >= frontend.controller_count) return false;
  SDL_GameController *c = frontend.controllers[position];
  if (pad_held(c, b.pad, threshold)) return true;
  // The left stick stands in for a D-pad that is not pressed.
  const int32_t lx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  const int32_t ly = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
  switch (b.pad) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return ly < -threshold;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return ly > threshold;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return lx < -threshold;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return lx > threshold;
    default: return false;
  }
}

bool menu_combo_held() {
  for (int32_t i = 0; i < frontend.controller_count; i++) {
    SDL_GameController *c = frontend.controllers[i];
    auto button = [&](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
    bool held = false;
    // Any one controller holding the chosen combo is enough, and an unknown setting is never held.
    switch (frontend.menu_combo) {
      case 0: held = button(SDL_CONTROLLER_BUTTON_BACK) && button(SDL_CONTROLLER_BUTTON_START); break;
      case 1: held = button(SDL_CONTROLLER_BUTTON_GUIDE); break;
      case 2: held = button(SDL_CONTROLLER_BUTTON_RIGHTSTICK); break;
      case 3: held = button(SDL_CONTROLLER_BUTTON_LEFTSTICK) && button(SDL_CONTROLLER_BUTTON_RIGHTSTICK); break;
      default: break;
    }
    if (held) return true;
  }
  return false;
}

bool hotkey_event_matches(const SDL_Event &e, int32_t id) {
  if (id < 0 || id >= HOTKEY_COUNT) return false;
  return event_presses(e, frontend.hotkey_bindings[id]);
}

input_word build_input_word() { return build_input_word_from(SDL_GetKeyboardState(nullptr), menu_combo_held()); }

input_word build_input_word_from(const uint8_t *keys, bool combo) {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  // With no inputs there is nothing to hold, so the hold is cleared and the word stays empty.
  if (!a.inputs || a.input_count <= 0) {
    f.hold_until_release = 0;
    return 0;
  }
  const int32_t count = a.input_count < MAX_INPUTS ? a.input_count : MAX_INPUTS;
  input_word word = 0;
  for (int32_t j = 0; j < count; j++) {
    const adapter_input &in = a.inputs[j];
    const bool active = input_binding_active(j, keys);
    int32_t was = active;
    // While the menu combo is held, or while hold_until_release is set and this input is held, the
    // input is muted and recorded as released. A pulse input still held when the mute ends
    // therefore fires as a fresh press.
    if (combo || (f.hold_until_release && active)) {
      was = 0;
    } else if (in.pulse_frames < 1) {
      if (active) word |= in.bit;
    } else if (active && !f.input_was_active[j]) {
      f.pulse_left[j] = in.pulse_frames;
    }
    // A pulse already begun runs out its frames whatever happens to the key.
    if (in.pulse_frames >= 1 && f.pulse_left[j] > 0) {
      word |= in.bit;
      f.pulse_left[j]--;
    }
    f.input_was_active[j] = was;
  }
  // The hold lifts only on a frame when none of the record's inputs is held, so keys released one
  // at a time stay muted until the last one is up.
  if (f.hold_until_release) {
    bool any = false;
    for (int32_t j = 0; j < count && !any; j++) any = input_binding_active(j, keys);
    if (!any) f.hold_until_release = 0;
  }
  return word;
}

void clear_input_state() {
  frontend.last_input_word = 0;
  for (int32_t j = 0; j < MAX_INPUTS; j++) {
    frontend.pulse_left[j] = 0;
    // Marked as held so that a key already down does not start a pulse on the next frame; running
    // pulses are cut off.
    frontend.input_was_active[j] = 1;
  }
}

void handle_hotkey_event(const SDL_Event &e) {
  frontend_state &f = frontend;
  // Escape always opens the menu, whatever it is bound to, so a user can
  // never lock themselves out of it.
  const bool escape = e.type == SDL_KEYDOWN && !e.key.repeat && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
  // Hotkeys are tried in a fixed order and the first match returns, so a key shared with the menu
  // hotkey only opens the menu. While the game is not running, that press does nothing at all.
  if (event_presses(e, f.hotkey_bindings[HOTKEY_MENU]) || escape) {
    if (f.running) open_menu(SCREEN_PAUSED);
    return;
  }
  if (event_presses(e, f.hotkey_bindings[HOTKEY_QUICK_SAVE])) {
    // Saving and loading do nothing while save states are turned off, and a test hook, when one is
    // set, replaces the real call.
    if (f.feature_enabled[FEATURE_SAVE_STATES]) {
      if (test_hooks.hotkey_save_hook)
        test_hooks.hotkey_save_hook(f.current_slot);
      else
        save_slot(f.current_slot);
    }
    return;
  }
  if (event_presses(e, f.hotkey_bindings[HOTKEY_QUICK_LOAD])) {
    if (f.feature_enabled[FEATURE_SAVE_STATES])
      (test_hooks.hotkey_load_hook ? test_hooks.hotkey_load_hook : load_slot)(f.current_slot);
    return;
  }
  if (event_presses(e, f.hotkey_bindings[HOTKEY_SLOT_PREV])) {
    // Slots run from 1 to 10 and wrap: previous from 1 gives 10, and next from 10 gives 1. A slot
    // outside that range becomes 10 on previous and 1 on next.
    f.current_slot = f.current_slot <= 1 ? 10 : f.current_slot - 1;
    show_toast("Slot %d", f.current_slot);
    return;
  }
  if (event_presses(e, f.hotkey_bindings[HOTKEY_SLOT_NEXT])) {
    f.current_slot = f.current_slot >= 10 ? 1 : f.current_slot + 1;
    show_toast("Slot %d", f.current_slot);
    return;
  }
  // From here one else-if chain fires at most one of the remaining hotkeys.
  if (hotkey_event_matches(e, HOTKEY_SCREENSHOT)) {
    (test_hooks.hotkey_screenshot_hook ? test_hooks.hotkey_screenshot_hook : take_screenshot)();
  } else if (hotkey_event_matches(e, HOTKEY_FULLSCREEN)) {
    f.fullscreen = !f.fullscreen;
    apply_window_mode();
    save_settings();
  } else if (hotkey_event_matches(e, HOTKEY_PAUSE)) {
    f.paused = !f.paused;
    // Game inputs are released and the sound queue emptied both on pausing and on resuming.
    release_inputs();
    flush_audio();
  } else if (hotkey_event_matches(e, HOTKEY_TOGGLE_FPS)) {
    f.gadgets[0].on = !f.gadgets[0].on;
  } else if (hotkey_event_matches(e, HOTKEY_RESET)) {
    // Reset asks for confirmation from the paused menu instead of restarting at once.
    open_menu(SCREEN_PAUSED);
    ask_confirm(CONFIRM_RESTART, 0, "Restart the game? Unsaved progress will be lost.");
  }
}

void handle_menu_event(const SDL_Event &e) {
  if (menu_top_screen() == SCREEN_CAPTURE) {
    handle_capture_event(e);
    return;
  }
  frontend_state &f = frontend;
  menu_input &m = f.menu_input;
  if (e.type == SDL_KEYDOWN) {
    // Accept, back and action take only the first key-down. Page and arrow keys also take
    // auto-repeat key-downs, so a held arrow keeps moving.
    const bool fresh = !e.key.repeat;
    // clang-format off
    switch (e.key.keysym.scancode) {
      case SDL_SCANCODE_RETURN: case SDL_SCANCODE_SPACE: case SDL_SCANCODE_KP_ENTER: if (fresh) m.accept = 1; break;
      case SDL_SCANCODE_ESCAPE: case SDL_SCANCODE_BACKSPACE: if (fresh) m.back = 1; break;
      case SDL_SCANCODE_TAB: if (fresh) m.action = 1; break;
      case SDL_SCANCODE_DELETE: if (fresh) m.action = 2; break;
      case SDL_SCANCODE_PAGEUP: m.page_up = 1; break;
      case SDL_SCANCODE_PAGEDOWN: m.page_down = 1; break;
      case SDL_SCANCODE_UP: m.up = 1; break;
      case SDL_SCANCODE_DOWN: m.down = 1; break;
      case SDL_SCANCODE_LEFT: m.left = 1; break;
      case SDL_SCANCODE_RIGHT: m.right = 1; break;
      default: break;
    }
    // clang-format on
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    switch (e.cbutton.button) {
      case SDL_CONTROLLER_BUTTON_A: m.accept = 1; break;
      case SDL_CONTROLLER_BUTTON_B: m.back = 1; break;
      case SDL_CONTROLLER_BUTTON_Y: m.action = 1; break;
      case SDL_CONTROLLER_BUTTON_X: m.action = 2; break;
      case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: m.page_up = 1; break;
      case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: m.page_down = 1; break;
      case SDL_CONTROLLER_BUTTON_DPAD_UP: m.up = 1; break;
      case SDL_CONTROLLER_BUTTON_DPAD_DOWN: m.down = 1; break;
      case SDL_CONTROLLER_BUTTON_DPAD_LEFT: m.left = 1; break;
      case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: m.right = 1; break;
      default: break;
    }
  } else if (e.type == SDL_MOUSEMOTION) {
    m.mouse_x = e.motion.x;
    m.mouse_y = e.motion.y;
    // A move counts only once an earlier position is known and the pointer is at a new spot, so
    // the first motion event while mouse_known is unset never flags one.
    if (f.mouse_known && (e.motion.x != f.mouse_last_x || e.motion.y != f.mouse_last_y)) m.mouse_moved = 1;
    f.mouse_known = 1;
    f.mouse_last_x = e.motion.x;
    f.mouse_last_y = e.motion.y;
  } else if (e.type == SDL_MOUSEBUTTONDOWN) {
    m.mouse_x = e.button.x;
    m.mouse_y = e.button.y;
    if (e.button.button == SDL_BUTTON_RIGHT) m.back = 1;
    if (e.button.button == SDL_BUTTON_LEFT) m.click = 1;
  } else if (e.type == SDL_MOUSEWHEEL) {
    m.wheel += e.wheel.y;
  }
}

void handle_capture_event(const SDL_Event &e) {
  menu_state &m = frontend.menu_state;
  bound_action target{};
  // A capture whose index names no action is dropped without reading the event.
  if (!capture_target(&target)) {
    menu_pop();
    return;
  }
  if (e.type == SDL_KEYDOWN && !e.key.repeat) {
    const int32_t sc = e.key.keysym.scancode;
    const bool menu_hotkey = target.hotkey && target.index == HOTKEY_MENU;
    // Escape cancels a capture, except when the menu hotkey itself is the target; there it is
    // taken as the key. A key-down while a controller value is awaited is swallowed.
    if (sc == SDL_SCANCODE_ESCAPE && !menu_hotkey)
      menu_pop();
    else if (m.capture_kind == 0 || m.capture_kind == 1)
      store_capture(target, m.capture_kind, sc);
    return;
  }
  if (m.capture_kind != 2) return;
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int32_t v = e.caxis.value;
    // Only a push past the capture threshold is taken, encoded as a half-axis: the left stick's X
    // axis pushed right gives 101.
    if (v > CAPTURE_AXIS_THRESHOLD || v < -CAPTURE_AXIS_THRESHOLD)
      store_capture(target, 2, PAD_AXIS_BASE + 2 * int32_t(e.caxis.axis) + (v > 0 ? 1 : 0));
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    store_capture(target, 2, e.cbutton.button);
  }
}

void menu_stick_navigation(uint64_t now) {
  frontend_state &f = frontend;
  int32_t direction = STICK_NONE;
  // The first controller whose stick is past the threshold decides the direction.
  for (int32_t i = 0; i < f.controller_count && direction == STICK_NONE; i++) {
    SDL_GameController *c = f.controllers[i];
    const int32_t x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    const int32_t y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    // Vertical first: a stick pushed diagonally moves through lists.
    if (y < -STICK_NAV_THRESHOLD)
      direction = STICK_UP;
    else if (y > STICK_NAV_THRESHOLD)
      direction = STICK_DOWN;
    else if (x < -STICK_NAV_THRESHOLD)
      direction = STICK_LEFT;
    else if (x > STICK_NAV_THRESHOLD)
      direction = STICK_RIGHT;
  }
  if (direction == STICK_NONE) {
    f.stick_direction = STICK_NONE;
    return;
  }
  // A new direction steps at once, while the same direction waits for its deadline.
  if (direction == f.stick_direction && now < f.stick_next_repeat) return;
  menu_input &m = f.menu_input;
  switch (direction) {
    case STICK_UP: m.up = 1; break;
    case STICK_DOWN: m.down = 1; break;
    case STICK_LEFT: m.left = 1; break;
    default: m.right = 1; break;
  }
  // The first step of a push schedules the next one after 350 ms, and later steps after 110 ms.
  // Centring the stick resets this, so the next push steps at once.
  const uint64_t ms = direction == f.stick_direction ? STICK_NEXT_REPEAT_MS : STICK_FIRST_REPEAT_MS;
  // Deadlines are kept in performance-counter ticks, so `now` must be in the same units: at a
  // frequency of 1,000,000, 350 ms is 350,000 ticks.
  f.stick_next_repeat = now + ms * SDL_GetPerformanceFrequency() / 1000;
  f.stick_direction = direction;
}
