#pragma once
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "frontend/audio_out.h"
#include "frontend/frontend.h"
#include "frontend/input.h"

// The services that start-up, the main loop and shutdown call: input
// bindings and controllers, sound output, ROM loading, the save-state reader,
// NVRAM files, movies, the rewind ring, the menu stack and the frame. Each
// does what the shell needs of it; the menus here are only the two screens
// that let a game be started, resumed and left.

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

// Menu stack, messages and the frame.
void menu_push(int32_t screen);
void menu_pop();
void resume_game();
void show_toast(const char *format, ...) __attribute__((format(printf, 1, 2)));
void show_error(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));
uint32_t accent_colour();
void menu_draw();
void frontend_draw_frame();
