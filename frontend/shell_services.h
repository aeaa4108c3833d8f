#pragma once
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "frontend/frontend.h"
#include "frontend/movies.h"
#include "frontend/nvram_files.h"
#include "frontend/rewind_ring.h"
#include "frontend/rom_detect.h"
#include "frontend/save_states.h"
#include "frontend/screenshots.h"

// The services that start-up, the main loop and shutdown call: input
// bindings and controllers, sound output, the menu stack and the frame, and
// (through the headers included above) ROM sets, save states, NVRAM files,
// screenshots, movies and the rewind ring. The menus here are only the two
// screens that let a game be started, resumed and left.

// Input bindings, hotkeys and controllers.
const char *hotkey_settings_key(int32_t id);
void default_input_bindings();
void default_hotkey_bindings();
void rescan_controllers();
void close_controllers();
bool binding_active(const input_binding &binding, int32_t player, const uint8_t *keys);
bool menu_combo_held();
input_word build_input_word();
void clear_input_state();
void handle_hotkey_event(const SDL_Event &event);
void handle_menu_event(const SDL_Event &event);

// Sound output.
void open_audio();
void close_audio();
void flush_audio();
void queue_audio_block(const int16_t *samples, int32_t frames);

// Menu stack, messages and the frame.
void menu_push(int32_t screen);
void menu_pop();
void resume_game();
void show_toast(const char *format, ...) __attribute__((format(printf, 1, 2)));
void show_error(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));
uint32_t accent_colour();
void menu_draw();
void frontend_draw_frame();
