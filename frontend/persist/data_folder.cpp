#include "frontend/persist/data_folder.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/log.h"
#include "frontend/persist/files.h"

void data_folder_app_name(const char *name, char *out, size_t out_size) {
  if (out_size == 0) return;
  size_t limit = out_size - 1 < 126 ? out_size - 1 : 126;
  size_t n = 0;
  for (const char *p = name; *p && n < limit; ++p) {
    char c = *p;
    if (c == ':') {
      if (n > 0 && out[n - 1] == ' ') --n;
      out[n++] = ' ';
      if (n < limit) out[n++] = '-';
    } else if (std::strchr("<>\"/\\|?*", c)) {
      out[n++] = '_';
    } else {
      out[n++] = c;
    }
  }
  out[n] = '\0';
}

namespace {

// The folders the frontend writes files in through temporaries: settings.ini's,
// states/ with its folder per game, nvram/, screenshots/ and movies/ (where a
// recording is put back). A run killed mid-write leaves a temporary there
// that nothing else would ever remove.
void remove_leftovers(const frontend_state &p) {
  const struct {
    const char *folder;
    bool sub_folders;
  } folders[] = {
      {p.data_dir, false},        {p.states_dir, true},  {p.nvram_dir, false},
      {p.screenshots_dir, false}, {p.movies_dir, false},
  };
  for (const auto &f : folders) remove_leftover_temporaries(f.folder, f.sub_folders);
}

}  // namespace

bool data_folder_portable(const char *base_dir, bool portable_flag) {
  if (base_dir[0] == '\0' || std::getenv("APPIMAGE")) return false;
  if (portable_flag) return true;
  char marker[PATH_BUFFER];
  return path_join(marker, sizeof marker, base_dir, "portable.txt") && path_is_file(marker);
}

void data_folder_init(const char *base_dir, bool portable_flag, const char *app_name, bool has_nvram,
                      frontend_state *out) {
  if (data_folder_portable(base_dir, portable_flag)) {
    path_copy(out->data_dir, sizeof out->data_dir, base_dir);
  } else {
    char name[128];
    data_folder_app_name(app_name ? app_name : "", name, sizeof name);
    char *pref = SDL_GetPrefPath("Larkspindle", name);
    path_copy(out->data_dir, sizeof out->data_dir, pref ? pref : base_dir);
    SDL_free(pref);
  }
  path_make_dirs(out->data_dir);
  path_join(out->settings_path, sizeof out->settings_path, out->data_dir, "settings.ini");
  path_join(out->states_dir, sizeof out->states_dir, out->data_dir, "states");
  path_join(out->screenshots_dir, sizeof out->screenshots_dir, out->data_dir, "screenshots");
  path_join(out->nvram_dir, sizeof out->nvram_dir, out->data_dir, "nvram");
  path_join(out->movies_dir, sizeof out->movies_dir, out->data_dir, "movies");
  path_join(out->log_path, sizeof out->log_path, out->data_dir, "frontend.log");
  path_make_dirs(out->states_dir);
  path_make_dirs(out->screenshots_dir);
  path_make_dirs(out->movies_dir);
  if (has_nvram) path_make_dirs(out->nvram_dir);
  remove_leftovers(*out);
  log_open(out->log_path);
}
