#pragma once
#include <cstddef>

// The game's non-volatile memory in nvram/<id>-<fingerprint>.nv: written when
// due, read back right after a ROM set is loaded. The frontend never looks
// inside the image; the adapter produces and checks it.

// Whether `name` is the NVRAM file of the game `id` (of any ROM set).
bool is_nvram_file_name(const char *name, const char *id);
// "<nvram folder>/<id>-%08X.nv" for the current record and ROM set.
void nvram_file_path(char *out, size_t size);
// Writes the file when it is missing or the adapter reports a change.
void save_nvram();
// The last save of a game that goes (`when`: "at exit", or before another
// ROM set or game takes its place): when the file still could not be
// written, the log says so with the reason and the number of failed attempts,
// since the game's changes since the last save that succeeded are gone. Said
// once: the game's NVRAM is given up here.
void save_nvram_last(const char *when);
// Hands the file, when there is one, to the adapter (after a ROM set loaded).
// A file that is there but cannot be read is never replaced: the game's
// NVRAM is then not saved, which its first save tells.
void restore_nvram();
// The buffer the adapter writes its image into: 1 MiB at first, grown when an
// image needs more. Released at exit.
size_t nvram_buffer_capacity();
void nvram_buffer_free();
