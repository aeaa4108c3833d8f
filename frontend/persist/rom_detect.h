#pragma once
#include <cstdint>

// Finding, loading and checking the ROM sets of the game versions, taking a
// file the player picked or dropped, and switching from one version to another.

// Status of a version's ROM set.
enum rom_status : int32_t {
  ROM_READY = 1,
  ROM_NOT_SET = 2,
  ROM_NOT_USABLE = 3,
  ROM_NOT_PLAYABLE = 4,
};

// Fills `path` (2048 bytes) with the first archive named `hint` found in the
// usual places, unless it already names an existing file or folder.
void autodetect_rom(const char *hint, char *path);
// Loads the current version's ROM set (writing the previous game's NVRAM
// first and restoring this one's after); true when it is loaded.
bool load_rom(const char *path);
// Recomputes every version's status and text (with an application record).
void refresh_rom_status();
// A file chosen in the ROM browser or dropped on the window.
void select_rom_file(const char *path);
// Makes version v current.
void switch_version(int32_t v);
// The end of a ROM switch that select_rom_file asked about, once the game
// is left (leave_game, which makes its autosave): loads the ROM set at
// `path` and shows the Main Menu, or says why it cannot.
void finish_rom_switch(const char *path);
// The end of a switch to version v, once the game is left (leave_game), or
// at once while no game runs: switches and shows the Main Menu on its first
// row.
void finish_version_switch(int32_t v);
