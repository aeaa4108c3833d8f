// Weak versions of the persistence operations the menus call (ROM status and
// selection, version switching, slots, movies, screenshots). The persistence
// files define the real ones, which take precedence at link time; these keep
// the menus usable and honest where those are absent: each either does the
// small part that needs nothing else or says that the feature is missing.
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/main_loop.h"
#include "frontend/menu.h"
#include "frontend/settings_keys.h"
#include "frontend/shell_services.h"
#include "frontend/slot_screens.h"

// Each function below marked with this attribute gives way to a non-weak definition of the same
// name anywhere in the link.
#define MENU_WEAK __attribute__((weak))

// Runs after the version or its path changes. It first makes rom_path follow the selected version,
// then gives each listed version, up to MAX_VERSIONS, a status and a message.
MENU_WEAK void refresh_rom_status() {
  frontend_state &f = frontend;
  if (!f.app) return;
  path_copy(f.version_rom_paths[f.version_index], PATH_BUFFER, f.rom_path);
  for (int32_t v = 0; v < f.app->adapter_count && v < MAX_VERSIONS; v++) {
    const game_adapter &r = f.app->adapters[v];
    char *text = f.version_status_text[v];
    text[0] = '\0';
    if (r.not_playable_reason) {
      // The reason the version cannot be played comes first, so it wins even when a ROM path is
      // set.
      f.version_status[v] = 4;
      std::snprintf(text, 300, "%s", r.not_playable_reason);
    } else if (!f.version_rom_paths[v][0]) {
      f.version_status[v] = 2;
      std::snprintf(text, 300, "No ROM set configured (expected %s).", r.rom_hint ? r.rom_hint : "");
    } else if ((v == f.version_index && f.rom_loaded) ||
               (r.validate_rom && r.validate_rom(f.version_rom_paths[v], text, 300))) {
      f.version_status[v] = 1;
      // validate_rom wrote into the same buffer, so a ready version is left with no message.
      text[0] = '\0';
    } else {
      // The message validate_rom wrote stays. Without a validate_rom the message is empty.
      f.version_status[v] = 3;
    }
  }
}

MENU_WEAK void select_rom_file(const char *path_in) {
  frontend_state &f = frontend;
  char path[PATH_BUFFER];
  path_copy(path, sizeof path, path_in);
  // A config_version that is negative or past adapter_count, such as -1, falls back to the active
  // adapter.
  const bool current = !f.app || f.config_version == f.version_index || f.config_version < 0 ||
                       f.config_version >= f.app->adapter_count;
  const game_adapter &target = current ? *f.adapter : f.app->adapters[f.config_version];
  char error[512] = "";
  // An adapter with no validate_rom accepts any path.
  if (target.validate_rom && !target.validate_rom(path, error, sizeof error)) {
    show_error("ROM not usable", "%s\n\n%s\n\nExpected: %s (original ROM set, unmodified).", path_basename(path), error,
               target.rom_hint ? target.rom_hint : "");
    return;
  }
  if (current) {
    if (f.running) {
      // While a game runs, the path waits in pending_rom_path for confirm_rom_switch. The browser
      // stays open until the answer comes.
      path_copy(f.pending_rom_path, PATH_BUFFER, path);
      ask_confirm(CONFIRM_SWITCH_ROM, 0, "Switch to %s? The current game will end.", path_basename(path));
      return;
    }
    if (!load_rom(path)) {
      show_error("ROM not usable", "%s", f.status_text);
      return;
    }
    save_settings();
    show_toast("ROM ready: %s", path_basename(path));
  } else {
    // Another version only has its path recorded and its status refreshed. Nothing is loaded.
    path_copy(f.version_rom_paths[f.config_version], PATH_BUFFER, path);
    save_settings();
    refresh_rom_status();
    show_toast("%s: %s ready", target.title, path_basename(path));
  }
  // The browser closes only after a successful load or after the path is recorded.
  rom_browser_close();
  menu_pop();
}

MENU_WEAK void switch_version(int32_t version) {
  (void)version;
  // confirm_version_switch calls this after it has already ended the game.
  show_toast("Switching versions is not available in this build");
}

MENU_WEAK bool slot_path(int32_t slot, char *out) {
  (void)slot;
  // Callers get an empty path along with false.
  out[0] = '\0';
  return false;
}

MENU_WEAK void confirm_rom_switch() {
  frontend_state &f = frontend;
  char path[PATH_BUFFER];
  path_copy(path, sizeof path, f.pending_rom_path);
  // The pending path is cleared before the load, so a failed load does not leave it behind.
  f.pending_rom_path[0] = '\0';
  end_game(f.autosave_menu != 0);
  if (load_rom(path)) {
    save_settings();
    show_toast("ROM ready: %s", path_basename(path));
    menu_main_alone();
  } else {
    show_error("ROM not usable", "%s", f.status_text);
  }
}

MENU_WEAK void confirm_version_switch(int32_t version) {
  frontend_state &f = frontend;
  end_game(f.autosave_menu != 0);
  switch_version(version);
  // The main screen opens again at its top entry.
  f.menu_state.cursor[SCREEN_MAIN] = 0;
  f.menu_state.scroll[SCREEN_MAIN] = 0;
  menu_main_alone();
}

MENU_WEAK void save_slot(int32_t slot) {
  (void)slot;
  show_toast("Save states are not available in this build");
}

MENU_WEAK bool load_slot(int32_t slot) {
  (void)slot;
  show_toast("Save states are not available in this build");
  return false;
}

MENU_WEAK void start_recording() { show_toast("Input movies are not available in this build"); }
// Ending playback and recording is left to end_movies.
MENU_WEAK void stop_recording() { end_movies(); }
MENU_WEAK bool play_latest_movie() {
  show_toast("Input movies are not available in this build");
  return false;
}
MENU_WEAK void take_screenshot() { show_toast("Screenshots are not available in this build"); }
