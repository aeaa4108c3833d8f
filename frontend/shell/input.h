#pragma once
#include <SDL.h>

#include <cstdint>

#include "frontend/frontend.h"

// Keyboard and game-controller input: the per-frame input word, the hotkeys
// while the game is shown, the menu signals while a menu is open, the
// controllers and the capture of new bindings. All of it runs on the main
// thread against the one state block.

// Settings key (section "hotkeys") and label of a hotkey.
const char *hotkey_settings_key(int32_t id);
const char *hotkey_label(int32_t id);
// Label of a menu_combo value ("Back + Start" ...); "" outside 0..3.
const char *menu_combo_label(int32_t value);

// Bindings from the current record's defaults, and the hotkeys' defaults.
void default_input_bindings();
void default_hotkey_bindings();

// Controllers: close every open one, then open up to MAX_CONTROLLERS again.
void rescan_controllers();
void close_controllers();

// Dead-zone threshold of the `deadzone` setting: deadzone x 32767 / 100.
int32_t deadzone_threshold();
// Whether the binding is held now. Player 0 is any controller, 1..4 the
// player's assigned controller; `keys` is indexed by scancode (0..511).
bool binding_active(const input_binding &binding, int32_t player, const uint8_t *keys);
// Whether the menu combination is held on any open controller.
bool menu_combo_held();
// Whether the event presses the hotkey (button-down or a key-down that is
// not a repeat; stick directions never match).
bool hotkey_event_matches(const SDL_Event &event, int32_t id);

// The input word of one frame from the keyboard state and the controllers.
input_word build_input_word();
// The same with the keyboard state and the menu combination given.
input_word build_input_word_from(const uint8_t *keys, bool combo);
// Forgets pulses and treats every input as held, so nothing pulses again
// until it has been let go.
void clear_input_state();

// Event handlers of the main loop: hotkeys while no menu is open, menu
// signals (or the binding capture when it is on top) while one is.
void handle_hotkey_event(const SDL_Event &event);
void handle_menu_event(const SDL_Event &event);
void handle_capture_event(const SDL_Event &event);
// Left-stick navigation, once per pass while a menu is open; `now` in
// performance-counter ticks.
void menu_stick_navigation(uint64_t now);
