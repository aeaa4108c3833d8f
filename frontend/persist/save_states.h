#pragma once
#include <cstddef>
#include <cstdint>

#include "frontend/frontend.h"

// Save states: the "FESTATE1" container (header naming the game version and
// ROM set, a half-size RGB565 thumbnail, the adapter's state blob and a
// CRC-32 trailer) and the eleven slot files per game and ROM set, slot 0
// being the autosave.

constexpr uint32_t STATE_CONTAINER_VERSION = 2;
constexpr uint32_t STATE_THUMB_MAX = 1024;

// Builds a container of the running game into a malloc'd buffer (the caller
// frees it) and reports its size; null when the game cannot be saved, with
// the reason in `message` when one is given and errno ENOMEM (otherwise 0)
// when memory ran out.
uint8_t *build_state_container(size_t *size, char *message = nullptr, size_t message_size = 0);

// Checks a container in the order the format requires and returns its
// payload (inside `data`) with its size, or null with the reason in
// `message`. With a slot record, its time, frames and thumbnail size are
// filled in, and its thumbnail texture is made when a renderer exists.
const uint8_t *parse_state_container(const uint8_t *data, size_t size, slot_info *slot, size_t *payload_size,
                                     char *message, size_t message_size);

// Whether `name` is the folder of the game `id`'s slots in states/ (of any
// ROM set), and whether it is a slot file or a slot's backup there.
bool is_slot_folder_name(const char *name, const char *id);
bool is_slot_file_name(const char *name);
// The file of slot 0-10 in states/<id>-<fingerprint>/ (the folder is made);
// false for another slot number or a path that does not fit.
bool slot_path(int32_t slot, char *out);
// Fills the slot table from the slot files.
void scan_slots();
// Writes a slot (the previous file kept as "<file>.bak"), with its toast;
// false when the slot file was not written, with the short reason ("Not a
// directory", "out of memory", "could not serialize the game state") in
// `reason` when one is given. A slot file that is there but cannot be read
// is never replaced.
bool save_slot(int32_t slot, char *reason = nullptr, size_t reason_size = 0);
// Loads a slot into the running game; false (with its dialog or toast) when
// it cannot.
bool load_slot(int32_t slot);
// Destroys the slot table's thumbnail textures.
void destroy_slot_thumbnails();
