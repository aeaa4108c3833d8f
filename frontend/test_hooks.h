#pragma once
#include <cstdint>

struct gadget_box;
struct ui_piece;

// Up to this many nested panel scopes are told apart (see ui_panel_scope).
constexpr int32_t PIECE_PANEL_DEPTH = 8;

// What the drawing layer's open scopes make of the next piece drawn, kept
// for the piece observer alone.
struct ui_piece_scopes {
  int32_t next_id;
  int32_t layer;
  int32_t ground;                    // open ground scopes
  int32_t quiet;                     // inside a shape drawn as smaller fills, reported once as a whole
  int32_t depth;                     // open panel scopes, of which the innermost PIECE_PANEL_DEPTH count
  int32_t panel[PIECE_PANEL_DEPTH];  // per open scope, its panel's id; -1 until one is drawn
};

// Where tests reach into the frontend: observers of what it draws, and
// stand-ins for its clock, its wait between passes and the hotkeys' actions.
// All null in the program, where the observers cost a few counters at most.
// Kept apart from frontend_state, which every run starts by zeroing, so that
// a test sets them before it runs the frontend.
struct frontend_test_hooks {
  // The performance-counter clock the menus read (toasts, transitions, the
  // capture timeout) and the main loop paces by; null means SDL's counter.
  uint64_t (*menu_clock)();
  // The wait at the end of a pass, in ms (0 = none); null means SDL_Delay.
  // With menu_clock a test runs the loop on a clock of its own.
  void (*pass_wait_hook)(uint32_t ms);
  // What the quick-save, quick-load and screenshot hotkeys call; null means
  // save_slot, load_slot and take_screenshot.
  bool (*hotkey_save_hook)(int32_t slot);
  bool (*hotkey_load_hook)(int32_t slot);
  void (*hotkey_screenshot_hook)();
  // Every row a menu issues: its index, the texts as given, whether it is
  // enabled and, when the row is on screen, the label and value as drawn
  // (after shortening; null when off screen).
  void (*menu_item_observer)(int32_t index, const char *label, const char *value, bool enabled, const char *drawn_label,
                             const char *drawn_value);
  // Every hint the footer draws: as given, as drawn (after fitting), the size
  // it is drawn at and the room the footer left it.
  void (*menu_hint_observer)(const char *hint, const char *drawn, int32_t size, int32_t room);
  // Every notice a frame places, with where it went and its text ("" for the
  // input display and the footer).
  void (*notice_observer)(int32_t kind, int32_t index, const gadget_box &box, const char *text);
  // Everything the drawing layer draws, so that a test can check a whole
  // screen: nothing drawn over something else, nothing off the window.
  void (*ui_piece_observer)(const ui_piece &piece);
  ui_piece_scopes piece_scopes;
  // The display as start-up and the window's resizing see it: its desktop and
  // its usable area are both width x height (at 0, 0); false when it says
  // nothing. Null means SDL's display 0 or the window's display.
  bool (*desktop_hook)(int32_t *width, int32_t *height);
  // How long after a quit signal a further one takes the run for stuck and
  // ends the process, in ms; 0 means the program's QUIT_STUCK_SECONDS.
  int32_t quit_stuck_ms;
};

extern frontend_test_hooks test_hooks;
