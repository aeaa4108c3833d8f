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
// Leaves the running game as the player asked: to the desktop (Exit, the
// window's close request), which quits, or to the Main Menu. The autosave of
// that way out (autosave_exit or autosave_menu) is made first; when it fails
// the game stays, over the Paused menu with the failure's toast, and the
// player is asked whether to leave without it, the focus on No.
void leave_game(bool to_desktop);
// Leaving without the autosave: the answer Yes to that question.
void leave_game_unsaved(bool to_desktop);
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
