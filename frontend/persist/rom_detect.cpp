/*
 * Finds, checks and loads ROM sets for the current game, and switches an application between its
 * game versions. load_rom is the central path: it stops the game, saves the old set's NVRAM and
 * unloads it, asks the adapter to load the new set, and restores NVRAM on success.
 * refresh_rom_status fills each version's status, using a small ring of cached validation results
 * keyed by the file's identity. select_rom_file and finish_rom_switch are the menu's entry points.
 * switch_version swaps the adapter copy and rebuilds profile, input, textures, audio and slots
 * before loading the version's configured set; all of them share the global frontend state.
 */
#include "frontend/persist/rom_detect.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/persist/files.h"
#include "frontend/persist/movies.h"
#include "frontend/persist/nvram_files.h"
#include "frontend/persist/save_states.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/presentation.h"
#include "frontend/shell/rewind_ring.h"
#include "frontend/shell/shell_services.h"
#include "frontend/shell/startup.h"

namespace {

// A cached result is reused only when the validator, path, size, modification time in nanoseconds,
// inode and device all match. When stat fails, the validator runs uncached.
bool validate_cached(const game_adapter &r, const char *path, char *error, size_t error_size) {
  struct stat st {};
  if (stat(path, &st) != 0) return r.validate_rom(path, error, error_size);
  const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  frontend_state &f = frontend;
  for (const rom_check &c : f.rom_checks)
    if (c.used && c.validate == r.validate_rom && c.size == int64_t(st.st_size) && c.mtime_ns == mtime &&
        c.inode == uint64_t(st.st_ino) && c.device == uint64_t(st.st_dev) && std::strcmp(c.path, path) == 0) {
      std::snprintf(error, error_size, "%s", c.error);
      return c.ok;
    }
  // The ring overwrites its oldest entry, and the index wraps modulo ROM_CHECK_COUNT.
  rom_check &c = f.rom_checks[f.next_rom_check];
  f.next_rom_check = (f.next_rom_check + 1) % ROM_CHECK_COUNT;
  // Cleared first, so a validator that writes no message caches an empty one.
  error[0] = '\0';
  c.ok = r.validate_rom(path, error, error_size);
  c.validate = r.validate_rom;
  path_copy(c.path, sizeof c.path, path);
  c.size = int64_t(st.st_size);
  c.mtime_ns = mtime;
  c.inode = uint64_t(st.st_ino);
  c.device = uint64_t(st.st_dev);
  std::snprintf(c.error, sizeof c.error, "%s", error);
  c.used = true;
  return c.ok;
}

const game_adapter &version_record(int32_t v) {
  // The current version uses adapter_copy, which carries the profile's overrides; every other
  // version uses the application's record.
  return v == frontend.version_index ? frontend.adapter_copy : frontend.app->adapters[v];
}

}  // namespace

void autodetect_rom(const char *hint, char *path) {
  // A path that already names a file or folder is kept as it is.
  if (path[0] && (path_is_file(path) || path_is_dir(path))) return;
  if (!hint || !hint[0]) return;
  // At most seven candidates are filled: base folder, data folder, data/roms, ~/Downloads, ~/roms,
  // the AppImage's folder, and the bare hint.
  char candidates[8][PATH_BUFFER];
  int n = 0;
  char folder[PATH_BUFFER];
  if (frontend.base_dir[0]) path_join(candidates[n++], PATH_BUFFER, frontend.base_dir, hint);
  path_join(candidates[n++], PATH_BUFFER, frontend.data_dir, hint);
  path_join(folder, sizeof folder, frontend.data_dir, "roms");
  path_join(candidates[n++], PATH_BUFFER, folder, hint);
  char home[PATH_BUFFER];
  if (home_dir(home, sizeof home)) {
    path_join(folder, sizeof folder, home, "Downloads");
    path_join(candidates[n++], PATH_BUFFER, folder, hint);
    path_join(folder, sizeof folder, home, "roms");
    path_join(candidates[n++], PATH_BUFFER, folder, hint);
  }
  const char *appimage = std::getenv("APPIMAGE");
  if (appimage && appimage[0]) {
    path_parent(appimage, folder, sizeof folder);
    path_join(candidates[n++], PATH_BUFFER, folder, hint);
  }
  // The bare hint, relative to the working folder, is tried last.
  path_copy(candidates[n++], PATH_BUFFER, hint);
  for (int i = 0; i < n; i++) {
    if (!path_is_file(candidates[i])) continue;
    // The first regular file wins and is stored absolute, so `path` must hold PATH_BUFFER bytes.
    path_absolute(candidates[i], path, PATH_BUFFER);
    log_printf("found %s at %s", hint, path);
    return;
  }
}

bool load_rom(const char *path_in) {
  frontend_state &f = frontend;
  char path[PATH_BUFFER];
  // It is copied first because the caller may pass f.rom_path itself, which is overwritten once
  // the set is loaded.
  path_copy(path, sizeof path, path_in ? path_in : "");
  // Checking and loading a full set takes seconds: say so before it starts.
  if (path[0]) present_loading_frame(path);
  f.running = 0;
  // NVRAM is saved while the previous set is still loaded, before unload runs.
  save_nvram_last("before another ROM set was loaded");
  if (f.adapter->unload) f.adapter->unload();
  f.rom_loaded = 0;
  // An empty path still unloads the old set and leaves no ROM set loaded.
  if (!path[0]) {
    std::snprintf(f.status_text, sizeof f.status_text, "No ROM selected.");
    return false;
  }
  char error[512] = "";
  if (!f.adapter->load_rom || !f.adapter->load_rom(path, error, sizeof error)) {
    // A missing callback gets its own message; otherwise the adapter's message is shown and
    // logged.
    if (!f.adapter->load_rom) std::snprintf(error, sizeof error, "this game cannot load ROM sets");
    std::snprintf(f.status_text, sizeof f.status_text, "%s", error);
    log_printf("ROM %s rejected: %s", path, error);
    return false;
  }
  path_copy(f.rom_path, PATH_BUFFER, path);
  f.keep_configured_rom = 0;
  f.rom_loaded = 1;
  f.status_text[0] = '\0';
  // NVRAM is restored only after a successful load, as the NVRAM file's fingerprint names this
  // set.
  restore_nvram();
  f.slots_dirty = 1;
  log_printf("ROM loaded: %s (fingerprint %08X)", path, f.adapter->rom_fingerprint ? f.adapter->rom_fingerprint() : 0u);
  return true;
}

void refresh_rom_status() {
  frontend_state &f = frontend;
  if (!f.app) return;
  // The current version's entry is synced first so that its status reflects the set actually in
  // use.
  path_copy(f.version_rom_paths[f.version_index], PATH_BUFFER, f.rom_path);
  for (int32_t v = 0; v < f.app->adapter_count && v < MAX_VERSIONS; v++) {
    const game_adapter &r = version_record(v);
    char *text = f.version_status_text[v];
    text[0] = '\0';
    const char *path = f.version_rom_paths[v];
    if (r.not_playable_reason) {
      f.version_status[v] = ROM_NOT_PLAYABLE;
      std::snprintf(text, 300, "%s", r.not_playable_reason);
    } else if (!path[0]) {
      f.version_status[v] = ROM_NOT_SET;
      std::snprintf(text, 300, "No ROM set configured (expected %s).", r.rom_hint ? r.rom_hint : "");
    } else if ((v == f.version_index && f.rom_loaded) || !r.validate_rom || validate_cached(r, path, text, 300)) {
      f.version_status[v] = ROM_READY;
      text[0] = '\0';
    } else {
      f.version_status[v] = ROM_NOT_USABLE;
    }
  }
}

void select_rom_file(const char *path) {
  frontend_state &f = frontend;
  if (!path) return;
  // The current version is targeted when there is no application or the configured index is the
  // current one or out of range.
  const bool current =
      !f.app || f.config_version == f.version_index || f.config_version < 0 || f.config_version >= f.app->adapter_count;
  const game_adapter &target = current ? f.adapter_copy : f.app->adapters[f.config_version];
  const char *base = path_basename(path);
  char error[512] = "";
  if (target.validate_rom && !target.validate_rom(path, error, sizeof error)) {
    show_error("ROM not usable", "%s\n\n%s\n\nExpected: %s (original ROM set, unmodified).", base, error,
               target.rom_hint ? target.rom_hint : "");
    return;
  }
  if (current) {
    // While a game runs, the path waits in pending_rom_path and the user is asked first;
    // finish_rom_switch completes the switch.
    if (f.running) {
      path_copy(f.pending_rom_path, PATH_BUFFER, path);
      ask_confirm(CONFIRM_SWITCH_ROM, 0, "Switch to %s? The current game will end.", base);
      return;
    }
    if (!load_rom(path)) {
      show_error("ROM not usable", "%s", f.status_text);
      return;
    }
    save_settings();
    show_toast("ROM ready: %s", base);
  } else {
    // Another version only gets its path recorded and its status refreshed; nothing is loaded.
    path_copy(f.version_rom_paths[f.config_version], PATH_BUFFER, path);
    save_settings();
    refresh_rom_status();
    show_toast("%s: %s ready", target.title, base);
  }
  menu_pop();
}

void finish_rom_switch(const char *path) {
  frontend_state &f = frontend;
  if (load_rom(path)) {
    save_settings();
    show_toast("ROM ready: %s", path_basename(path));
    menu_main_alone();
  } else {
    // The ROM browser stays open; but the Paused menu, where the question
    // after a failed autosave was answered, has no game left to pause.
    if (is_top(SCREEN_PAUSED)) menu_main_alone();
    show_error("ROM not usable", "%s", f.status_text);
  }
}

void finish_version_switch(int32_t v) {
  frontend_state &f = frontend;
  // The cursor and scroll are reset because the new version's main menu may have other entries.
  switch_version(v);
  f.menu_state.cursor[SCREEN_MAIN] = 0;
  f.menu_state.scroll[SCREEN_MAIN] = 0;
  menu_main_alone();
}

void switch_version(int32_t v) {
  frontend_state &f = frontend;
  if (!f.app || v < 0 || v >= f.app->adapter_count) return;
  // Settings, NVRAM and movies are saved or ended for the old version before its adapter is
  // unloaded.
  save_settings();
  save_nvram_last("before the switch to another game");
  end_movies();

  if (f.adapter->unload) f.adapter->unload();
  f.rom_loaded = 0;
  f.running = 0;
  // The old size and rate are kept to decide afterwards which resources must be rebuilt.
  const double old_rate = f.adapter->sample_rate;
  const int32_t old_width = f.adapter->width, old_height = f.adapter->height;

  f.version_index = v;
  // A copy, so that the profile's overrides never touch the application's record.
  f.adapter_copy = f.app->adapters[v];
  f.adapter = &f.adapter_copy;

  // The profile is cleared, then applied again with no explicit path, for the new game.
  f.profile = game_profile{};
  apply_game_profile(nullptr);
  load_dip_settings();
  load_input_bindings_from_store();
  default_info_line_gadgets();
  load_gadget_settings(false);

  const game_adapter &a = *f.adapter;
  // Textures are rebuilt only when the picture size changes; the scanline and mask overlays are
  // dropped to be rebuilt later.
  if (a.width != old_width || a.height != old_height) {
    if (f.game_texture) SDL_DestroyTexture(f.game_texture);
    f.game_texture = f.renderer ? SDL_CreateTexture(f.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                                    a.width, a.height)
                                : nullptr;
    if (f.game_texture) SDL_SetTextureScaleMode(f.game_texture, f.filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    if (f.scanline_texture) SDL_DestroyTexture(f.scanline_texture);
    if (f.mask_texture) SDL_DestroyTexture(f.mask_texture);
    f.scanline_texture = f.mask_texture = nullptr;
    f.mask_cache_width = f.mask_cache_height = 0;
    f.levels_dirty = 1;
  }
  // Unequal, or either not a number: the device is opened again.
  if (!(a.sample_rate == old_rate)) open_audio();

  // The new version starts from its own configured ROM path.
  path_copy(f.rom_path, PATH_BUFFER, f.version_rom_paths[v]);
  f.keep_configured_rom = 0;
  rewind_ring_reset();

  clear_input_state();
  f.hold_until_release = 1;
  flush_audio();

  destroy_slot_thumbnails();
  // Each save slot entry is emptied and marked dirty so that it is read again for the new game.
  for (slot_info &s : f.slot_table) s = slot_info{};
  f.slots_dirty = 1;

  f.status_text[0] = '\0';
  // A version that cannot be played never loads; one with no configured set only tells where to
  // pick one.
  if (a.not_playable_reason)
    std::snprintf(f.status_text, sizeof f.status_text, "%s", a.not_playable_reason);
  else if (f.rom_path[0])
    load_rom(f.rom_path);
  else
    std::snprintf(f.status_text, sizeof f.status_text, "No ROM set for %s. Open ROM Configuration and pick %s.",
                  a.title, a.rom_hint);

  // The old picture is cleared to black at the new size.
  if (f.frame_rgb) {
    std::memset(f.frame_rgb, 0, size_t(a.width) * size_t(a.height) * sizeof(uint32_t));
    upload_frame();
  }
  if (f.window) {
    char title[512];
    std::snprintf(title, sizeof title, "%s - %s", f.app->app_name, a.title);
    SDL_SetWindowTitle(f.window, title);
  }
  // Saved again so that the settings record the new version and its load.
  save_settings();
  log_printf("version: %s (%s)", a.title, a.id);
  show_toast("%s: %s", f.app->version_noun ? f.app->version_noun : "Version", a.title);
}
