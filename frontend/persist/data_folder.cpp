#include "frontend/persist/data_folder.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/log.h"
#include "frontend/owned.h"
#include "frontend/persist/files.h"
#include "frontend/persist/movies.h"
#include "frontend/persist/nvram_files.h"
#include "frontend/persist/save_states.h"
#include "frontend/persist/screenshots.h"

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

// The ids of the game versions whose files the data folder holds.
std::vector<const char *> record_ids(const frontend_state &p) {
  std::vector<const char *> ids;
  if (p.app) {
    for (int32_t v = 0; v < p.app->adapter_count; v++)
      if (p.app->adapters[v].id) ids.push_back(p.app->adapters[v].id);
  } else if (p.adapter && p.adapter->id) {
    ids.push_back(p.adapter->id);
  }
  return ids;
}

// Whether `name` is one of a game's names as `is_name` knows them, for any of `ids`.
bool of_any(const std::vector<const char *> &ids, const char *name, bool (*is_name)(const char *, const char *)) {
  for (const char *id : ids)
    if (is_name(name, id)) return true;
  return false;
}

}  // namespace

int remove_own_leftovers(const frontend_state &p) {
  const std::vector<const char *> ids = record_ids(p);
  auto ours = [&ids](bool (*is_name)(const char *, const char *)) {
    return [&ids, is_name](const char *target) { return of_any(ids, target, is_name); };
  };
  // Every file the frontend replaces through a temporary, by folder; the
  // names come from where each file's name is made. Nothing else there is
  // the frontend's, whatever it is called: the data folder may be the
  // executable's, and screenshots/ a link to the user's pictures.
  int removed =
      remove_leftover_temporaries(p.data_dir, [](const char *t) { return std::strcmp(t, SETTINGS_FILE_NAME) == 0; });
  removed += remove_leftover_temporaries(p.nvram_dir, ours(is_nvram_file_name));
  removed += remove_leftover_temporaries(p.screenshots_dir, ours(is_screenshot_name));
  removed += remove_leftover_temporaries(p.movies_dir, ours(is_movie_name));
  // states/ holds a folder of slot files for each game version and ROM set.
  dir_entry *listed = nullptr;
  const int count = dir_list(p.states_dir, &listed);
  const malloc_ptr<dir_entry> folders(listed);
  for (int i = 0; i < count; i++) {
    const dir_entry &e = folders.get()[i];
    char folder[PATH_BUFFER];
    if (!e.is_dir || !of_any(ids, e.name, is_slot_folder_name) ||
        !path_join(folder, sizeof folder, p.states_dir, e.name))
      continue;
    removed += remove_leftover_temporaries(folder, is_slot_file_name);
  }
  return removed;
}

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
  path_join(out->settings_path, sizeof out->settings_path, out->data_dir, SETTINGS_FILE_NAME);
  path_join(out->states_dir, sizeof out->states_dir, out->data_dir, "states");
  path_join(out->screenshots_dir, sizeof out->screenshots_dir, out->data_dir, "screenshots");
  path_join(out->nvram_dir, sizeof out->nvram_dir, out->data_dir, "nvram");
  path_join(out->movies_dir, sizeof out->movies_dir, out->data_dir, "movies");
  path_join(out->log_path, sizeof out->log_path, out->data_dir, "frontend.log");
  path_make_dirs(out->states_dir);
  path_make_dirs(out->screenshots_dir);
  path_make_dirs(out->movies_dir);
  if (has_nvram) path_make_dirs(out->nvram_dir);
  remove_own_leftovers(*out);
  log_open(out->log_path);
}
