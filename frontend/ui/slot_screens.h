#pragma once
#include <cstdint>

// The screens that choose from a list built from the disk or the versions:
// the save-state slots, the ROM browser, Select Version and ROM Configuration.

void menu_slots(bool save);
// Saves the slot chosen on the Save State screen (or confirmed over it): once
// saved, the screen closes and play resumes when it was opened from Paused;
// a save that fails keeps the screen open with its notice.
void save_from_slot_screen(int32_t slot);
void menu_rom_browser();
void menu_select_version();
void menu_rom_config();
// Frees the ROM browser's listing and leaves its root mode.
void rom_browser_close();
// Whether the browser lists a file of this name: ".zip" always, the game's
// own ';'-separated endings, or everything when all files are shown (case ignored).
bool rom_browser_shows(const char *name, const char *types, bool show_all);
