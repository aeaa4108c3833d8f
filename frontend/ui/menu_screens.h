#pragma once
#include <cstdint>

// The menu tree and the settings screens, one function per screen; the
// slot, ROM and version screens are in slot_screens.h.

void menu_main();
void menu_pause();
void menu_display();
void menu_audio();
void menu_controls();
void menu_player_controllers();
void menu_hotkeys();
void menu_gameplay();
void menu_gadgets();
void menu_extras();
void menu_about();
void menu_gadget_editor();
// The name of a gadget: "FPS", "Frame Time", "Input Display" or the info line's label.
const char *gadget_name(int32_t index);
