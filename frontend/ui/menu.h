#pragma once
#include <cstddef>
#include <cstdint>

#include "frontend/frontend.h"
#include "frontend/ui/ui_draw.h"

// The menu system: a stack of screen ids drawn in immediate mode. Every frame
// the top screen calls menu_header, one menu_item per row (each row draws
// itself and reports whether it was chosen or changed) and menu_footer, which
// moves the cursor for the next frame. Dialogs are screens of the same stack
// drawn over the screen beneath them. Main thread only.

// Confirmation types: what "Yes" does in the confirmation dialog.
enum confirm_kind : int32_t {
  CONFIRM_PLAY_MOVIE = 0,
  CONFIRM_EXIT = 1,
  CONFIRM_MAIN_MENU = 2,
  CONFIRM_RESTART = 3,
  CONFIRM_LOAD_SLOT = 4,
  CONFIRM_OVERWRITE_SLOT = 5,
  CONFIRM_NEW_GAME = 6,
  CONFIRM_RESET_SETTINGS = 7,
  CONFIRM_DEFAULT_CONTROLS = 8,
  CONFIRM_DELETE_SLOT = 9,
  CONFIRM_SWITCH_ROM = 10,
  CONFIRM_SWITCH_VERSION = 11,
  // After a failed autosave: leave without it; the value is where to
  // (destination_to_question).
  CONFIRM_LEAVE_UNSAVED = 12,
};

// N hundredths of the current UI unit: every menu measure is written in it.
inline int32_t U(int32_t n) { return ui_measure(frontend.menu_state.ui_unit, n); }
// The screen on top of the stack; the Main Menu when the stack is empty.
inline int32_t menu_top_screen() {
  const menu_state &m = frontend.menu_state;
  return m.depth > 0 ? m.stack[m.depth - 1] : SCREEN_MAIN;
}
// Whether this screen is on top of a stack that is not empty.
inline bool is_top(int32_t screen) {
  const menu_state &m = frontend.menu_state;
  return m.depth > 0 && m.stack[m.depth - 1] == screen;
}

// Whether a screen id is one of the dialogs drawn over another screen.
inline bool menu_is_dialog(int32_t screen) {
  return screen == SCREEN_CONFIRM || screen == SCREEN_MESSAGE || screen == SCREEN_CAPTURE;
}
// Whether the open menu lies over the game picture (Paused, the slot screens
// and the dialogs while a game runs), which then shows beside it.
bool menu_over_game();
// How far from the left the shade over the game reaches in a window w pixels
// wide: 55 % of it, or further when the rows, their values and the scroll bar
// need more (a small window), so that no row lies on the bare picture.
int32_t menu_shade_width(int32_t w);

// Stack. A push onto a full stack (16) is dropped; both restart the transition.
// A pushed screen, and one uncovered when a screen other than a dialog is
// popped, is being opened (see menu_state::opening).
void menu_push(int32_t screen);
void menu_pop();
// The stack becomes the Main Menu alone, with a new transition.
void menu_main_alone();
// Marks a screen as being opened: its next pass on top chooses its start row.
void menu_mark_opening(int32_t screen);
// Called by a screen just before it issues the row that its cursor should
// start on when the screen opens.
void menu_prefer_next_row();

// Widgets.
void menu_header(const char *title, const char *subtitle);
// Returns 1 when the row was chosen this frame; stores -1 or +1 in *change
// for Left or Right (0 otherwise) when change is given.
int menu_item(const char *label, const char *value, bool enabled, int32_t *change, const char *hint);
void menu_footer();
// The footer's hint fitted into a width: the size shrinks from 0.19u to 0.15u;
// still too wide, a path (with '/' or '\') keeps its end behind "...", any
// other text keeps its start before "...". Returns the size to draw at.
int32_t menu_fit_hint(const char *hint, int32_t room, char *out, size_t out_size);
// A toast as drawn: one line, or two when one cannot hold it.
struct toast_lines {
  char line[2][sizeof(menu_state::toast_text) + 8];
  int32_t count;
};
// A toast's text fitted into a width at a size. Too wide, its last `reason`
// bytes (a failure's " (REASON)") and the words before its path, which
// begins at byte `path` (none when that is where the reason begins), stay
// whole: the path gives up whole folders from its start behind "...", its
// last folder too, down to the file name. When even the words, "..." and the
// file name beside the reason are too wide, the words take a line of their
// own and the path, fitted the same way, goes below them with the reason; a
// file name too wide there keeps its end, and a line too narrow for "..." and
// the name's last character beside the reason holds the reason alone. A text
// without a path breaks into two lines at a blank, the reason whole on the
// second.
void menu_fit_toast(const char *text, size_t path, size_t reason, int32_t size, int32_t room, toast_lines *out);

// Closes the menu and lets the game run again.
void resume_game();
// The toast, also logged. One too long for its 160 bytes keeps the words
// before a path and the end of the path, which gives up whole folders from
// its start down to its file name.
void show_toast(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same toast, whose log line also says why it appears: "text (why)".
void show_toast_because(const char *why, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A toast for a failure: the toast and its log line both end with the
// reason, as " (No space left on device)". Shortened for its buffer or the
// window, the toast keeps the reason whole and gives up the path's start.
void show_failure_toast(int error, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same for a reason in words of its own rather than an errno value.
void show_failure_toast_reason(const char *reason, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ask_confirm(int32_t type, int32_t value, const char *format, ...) __attribute__((format(printf, 3, 4)));
void show_error(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text of a controller binding into a buffer of 48 bytes.
void binding_name(int32_t pad, char *buffer);
uint32_t accent_colour();
// The colour of an accent by its name; Azure for any other name.
uint32_t accent_by_name(const char *name);
// Draws the top screen of the stack (or the Main Menu when it is empty).
void menu_draw();
// How many times menu_draw has run: a screen drawn in one pass and not in the
// pass before is being entered afresh.
uint64_t menu_draw_count();

// The performance-counter clock the menus read (toasts, transitions, the
// capture timeout) and the main loop paces by: SDL's counter, unless a test
// hook stands in for it.
uint64_t menu_now();
// How long a screen fades in after it is entered, in ms.
constexpr double MENU_FADE_MS = 160.0;
// Seconds the binding capture still waits for a key; it gives up at 0.
double capture_seconds_left();
// "Last played %Y-%m-%d %H:%M" (local time), "Last played: unknown" or "Never played".
void menu_last_played(int32_t version, char *out, size_t size);
// The picture's shape (the record's aspect, inverted for odd rotations) fitted
// and centred in an area.
SDL_Rect menu_fit_picture(int32_t x, int32_t y, int32_t w, int32_t h);
// The room a card or preview in the right half may take: from x to `right`
// and from y to `bottom`, but never nearer the list than the end of its
// scroll bar plus `frame` (what the card draws left of its area), so that it
// covers no row. Empty (0 x 0) when that is less than 2u wide or 1.50u high:
// the card is then left out. Call it after menu_header.
SDL_Rect menu_side_area(int32_t x, int32_t y, int32_t right, int32_t bottom, int32_t frame);
// Draws a texture of the picture turned by the rotation setting so that it fills `pic`.
void menu_draw_turned(SDL_Texture *texture, const SDL_Rect &pic);
// The renderer's output size.
void menu_output_size(int32_t *w, int32_t *h);
