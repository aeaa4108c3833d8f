#pragma once
#include <cstddef>

#include "frontend/game_adapter.h"

// The frontend's public entry points. The program builds a frontend_app and
// calls frontend_run once; everything else happens on this thread until it
// returns the exit code.
int frontend_run(const frontend_app *app, int argc, char **argv);
// The same for one record without an application around it.
int frontend_run_single(const game_adapter *adapter, int argc, char **argv);
// The configured ROM path of the version with this id; "" when unknown.
const char *frontend_rom_path(const char *version_id);
// Start-up, main loop and shutdown for the record already chosen.
int frontend_main(int argc, char **argv);
// Finds and applies the current record's game profile (start-up and version switch).
void apply_game_profile(const char *explicit_path);

// Largest picture and sound block over the records the frontend may run.
struct buffer_sizes {
  size_t pixels;        // width x height
  size_t audio_values;  // 2 x max_audio_frames + 16
};
buffer_sizes frontend_buffer_sizes();
