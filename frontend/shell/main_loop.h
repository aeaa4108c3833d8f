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
// Where the player leaves a running game for: the desktop, the Main Menu, the
// ROM set whose path waits in pending_rom_path, or (0 and up) that version.
enum leave_for : int32_t {
  LEAVE_FOR_DESKTOP = -1,
  LEAVE_FOR_MAIN_MENU = -2,
  LEAVE_FOR_ROM_SET = -3,
};
// Leaves the running game as the player asked, every way out the same: to
// the desktop (Exit, the window's close request), which quits; to the Main
// Menu; to another ROM set or another version. The autosave of that way out
// (autosave_exit for the desktop, autosave_menu for the others) is made
// first; when it fails the game stays, over the Paused menu with the
// failure's toast, and the player is asked, with the reason, whether to go
// on without it, the focus on No.
void leave_game(int32_t to);
// Leaving without the autosave: the answer Yes to that question.
void leave_game_unsaved(int32_t to);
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
