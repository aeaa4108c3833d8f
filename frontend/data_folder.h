#pragma once
#include <cstddef>

#include "frontend/paths.h"

// Where the frontend keeps its files: settings.ini, states/, screenshots/,
// nvram/, movies/ and frontend.log. Set once at start-up, never changed.
struct data_folder_paths {
  char data_dir[PATH_BUFFER];
  char settings_path[PATH_BUFFER];
  char states_dir[PATH_BUFFER];
  char screenshots_dir[PATH_BUFFER];
  char nvram_dir[PATH_BUFFER];
  char movies_dir[PATH_BUFFER];
  char log_path[PATH_BUFFER];
};

// The per-user folder's application name made safe for a file name: ':'
// becomes " -" (a blank before the colon dropped), any of < > " / \ | ? *
// becomes '_', cut to 126 bytes.
void data_folder_app_name(const char *name, char *out, size_t out_size);

// Portable mode keeps everything beside the executable: asked for with
// --portable or a portable.txt there, never inside an AppImage (its folder is
// read-only) and never without a known executable folder.
bool data_folder_portable(const char *base_dir, bool portable_flag);

// Decides the data folder (the executable's folder in portable mode, else
// SDL's per-user folder of "Larkspindle" and the application name), creates it
// and its sub-folders (nvram/ only when the game keeps NVRAM), fills `out` and
// opens frontend.log. Call after SDL is initialised.
void data_folder_init(bool portable_flag, const char *app_name, bool has_nvram, data_folder_paths *out);

// The same with the executable's folder given; "" when it is unknown.
void data_folder_init_at(const char *base_dir, bool portable_flag, const char *app_name, bool has_nvram,
                         data_folder_paths *out);
