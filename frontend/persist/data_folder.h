#pragma once
#include <cstddef>

#include "frontend/frontend.h"
#include "frontend/persist/paths.h"

// settings.ini's name in the data folder.
constexpr char SETTINGS_FILE_NAME[] = "settings.ini";

// The per-user folder's application name made safe for a file name: ':'
// becomes " -" (a blank before the colon dropped), any of < > " / \ | ? *
// becomes '_', cut to 126 bytes.
void data_folder_app_name(const char *name, char *out, size_t out_size);

// Portable mode keeps everything beside the executable: asked for with
// --portable or a portable.txt there, never inside an AppImage (its folder is
// read-only) and never without a known executable folder.
bool data_folder_portable(const char *base_dir, bool portable_flag);

// Decides the data folder (the executable's folder `base_dir` in portable
// mode, else SDL's per-user folder of "Larkspindle" and the application
// name), creates it and its sub-folders (nvram/ only when the game keeps
// NVRAM), sets the data-folder paths of `out` (data_dir, settings_path,
// states_dir, screenshots_dir, nvram_dir, movies_dir, log_path) and opens
// frontend.log, after removing what killed runs left (remove_own_leftovers).
// `base_dir` is "" when the executable's folder is unknown. Call after SDL is
// initialised, with the records of `out` (app, adapter) set.
void data_folder_init(const char *base_dir, bool portable_flag, const char *app_name, bool has_nvram,
                      frontend_state *out);

// Removes the temporaries of the frontend's own files that a run killed
// mid-write left behind (older than ten minutes, held by no writer): of
// settings.ini in the data folder, of the slot files and their backups in
// each game's folder in states/, and of the NVRAM files, screenshots and
// movies of the records of `paths` in nvram/, screenshots/ and movies/.
// Everything else stays. Returns how many went.
int remove_own_leftovers(const frontend_state &paths);
