#pragma once
#include <cstdint>

// The main loop and the operations that start, stop and suspend a game.

// Runs passes until `quit` is set.
void frontend_main_loop();
// One pass: events, frames, picture, draw and present, sleep. A pass in
// which nothing on screen changed draws and presents nothing, while the main
// loop runs (a pass called on its own always draws).
void frontend_pass();
// One emulated frame with its input, sound, rewind and NVRAM duties.
void frontend_step_frame();
// Starts (or restarts) the current game from reset; nothing without a ROM set.
void start_game();
// Stops the running game, with the autosave when asked for.
void end_game(bool autosave);
// The game runs from the state it has just been given: a reset (start_game)
// or a loaded state (--state, Continue, a slot, a movie's start). No frame
// has run since, so until one does, leaving it has nothing to autosave.
void begin_running();
// Where the player leaves a running game for.
enum class leave_to : int32_t { desktop, main_menu, rom_set, version };
struct leave_destination {
  leave_to where = leave_to::desktop;
  int32_t version = 0;             // leave_to::version: that version's index
  const char *rom_path = nullptr;  // leave_to::rom_set: the set to load, held by the caller
};
// What a way out does about the autosave.
enum class leave_autosave : int32_t {
  // Made first, as the way out's setting says (autosave_exit for the desktop,
  // autosave_menu for the others); when it fails the game stays, over the
  // Paused menu with the failure's toast, and the player is asked, with the
  // reason, whether to go on without it, the focus on No. A ROM set's path
  // waits in pending_rom_path until the answer.
  as_set,
  // None: the player chose to go on without the autosave that failed, which
  // the log says with the reason.
  given_up,
};
// Leaves the running game as the player asked, every way out the same: to
// the desktop (Exit, the window's close request), which quits; to the Main
// Menu; to another ROM set or another version. A ROM set without a path is
// refused and the game stays.
void leave_game(const leave_destination &to, leave_autosave autosave = leave_autosave::as_set);
// The confirmation value that the question after a failed autosave keeps
// for its destination, and back (with the ROM set's path that waited beside
// the question).
int32_t destination_to_question(const leave_destination &to);
leave_destination question_to_destination(int32_t question_value, const char *rom_path);
// Opens the menu with this screen alone on the stack.
void open_menu(int32_t screen);
// The menu the program starts with when no game runs: the Main Menu, on
// "Continue" when a valid autosave waits (and a ROM set is loaded).
void open_start_menu();
// Forgets all held inputs and sends an empty input word.
void release_inputs();
// Copies the adapter's newest picture into frame_rgb (expanding xRGB1555
// when the record offers only 16-bit frames) and uploads it.
void fetch_frame();
