#pragma once
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "frontend/frontend.h"

// The services that start-up, the main loop and shutdown call: input
// bindings and controllers, sound output, ROM loading, the save-state reader,
// NVRAM files, movies, the rewind ring, the menu stack and the frame. Each
// does what the shell needs of it; the menus here are only the two screens
// that let a game be started, resumed and left.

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

// ROM detection and loading.
void autodetect_rom(const char *hint, char *path);
bool load_rom(const char *path);

// Save-state container reader: the payload inside `data`, or null with a message.
const uint8_t *parse_state_container(const uint8_t *data, size_t size, slot_info *slot, size_t *payload_size,
                                     char *message, size_t message_size);
void scan_slots();
void destroy_slot_thumbnails();

// NVRAM file, written when missing or changed.
void save_nvram();

// Input movies.
void end_movies();
bool movie_input(input_word *word);
void movie_record(input_word word);

// Rewind ring.
void rewind_ring_reset();
void rewind_ring_free();
void rewind_push();
bool rewind_step_back();

// Menu stack, dialogs, toasts, screens and the frame.
#include "frontend/gadgets.h"
#include "frontend/menu.h"
#include "frontend/slot_screens.h"
