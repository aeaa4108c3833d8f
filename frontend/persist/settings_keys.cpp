#include "frontend/persist/settings_keys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/persist/files.h"
#include "frontend/shell/shell_services.h"

namespace {

// One integer setting: its key, member, default and range. Ranges apply on
// load only; a value outside is replaced by the nearer bound. The table is in
// the order in which the values are written.
struct int_key {
  const char *section;
  const char *key;
  int32_t frontend_state::*member;
  int32_t fallback;
  bool ranged;
  int32_t low, high;
};

const int_key int_keys[] = {
    {"display", "fullscreen", &frontend_state::fullscreen, 0, false, 0, 0},
    {"display", "window_scale", &frontend_state::window_scale, 3, true, 1, 8},
    {"display", "scale_mode", &frontend_state::scale_mode, 0, true, 0, 1},
    {"display", "aspect_mode", &frontend_state::aspect_mode, 0, true, 0, 1},
    {"display", "filter", &frontend_state::filter, 0, true, 0, 1},
    {"display", "vsync", &frontend_state::vsync, 1, false, 0, 0},
    {"display", "pacing", &frontend_state::pacing, 0, false, 0, 0},
    {"display", "scanlines", &frontend_state::scanlines, 0, true, 0, 100},
    {"display", "mask", &frontend_state::mask, 0, true, 0, 3},
    {"display", "mask_strength", &frontend_state::mask_strength, 30, true, 0, 100},
    {"display", "brightness", &frontend_state::brightness, 100, true, 50, 150},
    {"display", "gamma", &frontend_state::gamma, 100, true, 50, 200},
    {"display", "border", &frontend_state::border, 1, true, 0, 2},
    {"display", "rotation", &frontend_state::rotation, 0, true, 0, 3},
    {"audio", "volume", &frontend_state::volume, 80, true, 0, 100},
    {"audio", "mute", &frontend_state::mute, 0, false, 0, 0},
    {"audio", "latency_ms", &frontend_state::latency_ms, 64, true, 16, 250},
    {"ui", "accent", &frontend_state::accent, 0, true, 0, 6},
    {"ui", "autosave_exit", &frontend_state::autosave_exit, 1, false, 0, 0},
    {"ui", "autosave_menu", &frontend_state::autosave_menu, 1, false, 0, 0},
    {"ui", "pause_on_focus_loss", &frontend_state::pause_on_focus_loss, 1, false, 0, 0},
    {"ui", "rewind", &frontend_state::rewind, 0, false, 0, 0},
    {"ui", "rewind_mb", &frontend_state::rewind_mb, 64, true, 16, 512},
    {"ui", "slot", &frontend_state::current_slot, 1, true, 1, 10},
    {"input", "deadzone", &frontend_state::deadzone, 30, true, 5, 90},
    {"input", "menu_combo", &frontend_state::menu_combo, 0, true, 0, 3},
};

const char *const controller_keys[4] = {"p1_controller", "p2_controller", "p3_controller", "p4_controller"};

bool steam_deck() { return std::getenv("SteamDeck") || std::getenv("STEAM_DECK"); }

bool read_binding(const char *section, const char *key, input_binding *binding) {
  const char *text = settings_get(&frontend.settings, section, key);
  int k, a, p;
  if (!text || std::sscanf(text, "%d,%d,%d", &k, &a, &p) != 3) return false;
  *binding = input_binding{k, a, p};
  return true;
}

void write_binding(const char *section, const char *key, const input_binding &b) {
  char text[48];
  std::snprintf(text, sizeof text, "%d,%d,%d", b.key, b.alt_key, b.pad);
  settings_set(&frontend.settings, section, key, text);
}

const char *gadget_key(int32_t index) {
  static const char *const builtin[3] = {"fps", "frame_time", "input_display"};
  if (index < 3) return builtin[index];
  const game_adapter &a = *frontend.adapter;
  return a.info_lines[index - 3].id;
}

int32_t gadget_count() { return 3 + (frontend.adapter->info_lines ? frontend.adapter->info_line_count : 0); }

void read_gadget(int32_t index) {
  const char *text = settings_get(&frontend.settings, "gadgets", gadget_key(index));
  if (!text) return;
  // The fields that read are taken; the rest keep their defaults.
  gadget &g = frontend.gadgets[index];
  int v[5] = {g.on, g.position, g.size, g.offset_x, g.offset_y};
  std::sscanf(text, "%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
  // Each field is held to what its editor can set, keeping its meaning: on
  // is any value but 0, a position counts by its remainder, a size past
  // medium is large. The offsets are multiplied by the UI unit when drawn.
  g.on = v[0] != 0;
  g.position = (v[1] % 6 + 6) % 6;
  g.size = v[2] == 0 || v[2] == 1 ? v[2] : 2;
  g.offset_x = std::clamp(v[3], GADGET_OFFSET_X_MIN, GADGET_OFFSET_X_MAX);
  g.offset_y = std::clamp(v[4], GADGET_OFFSET_Y_MIN, GADGET_OFFSET_Y_MAX);
}

// Every bit set, then each switch's default under its mask.
void dip_defaults() {
  frontend_state &f = frontend;
  for (int32_t i = 0; i < DIP_WORDS; i++) f.dip_words[i] = 0xFFFF;
  for (int32_t i = 0; f.adapter->dips && i < f.adapter->dip_count; i++) {
    const adapter_dip &d = f.adapter->dips[i];
    f.dip_words[d.word] = uint16_t((f.dip_words[d.word] & ~d.mask) | (d.default_value & d.mask));
  }
}

}  // namespace

void dip_section(char *out, size_t size) {
  if (frontend.app)
    std::snprintf(out, size, "gameplay.%s", frontend.adapter->id);
  else
    std::snprintf(out, size, "gameplay");
}

void default_info_line_gadgets() {
  static const int32_t positions[MAX_INFO_LINES] = {2, 0, 4, 5, 2, 0, 4, 5};
  for (int32_t k = 0; k < MAX_INFO_LINES; k++) frontend.gadgets[3 + k] = gadget{0, positions[k], 1, 0, 0};
}

void default_gadgets() {
  frontend.gadgets[0] = gadget{0, 1, 1, 0, 0};
  frontend.gadgets[1] = gadget{0, 0, 1, 0, 0};
  frontend.gadgets[2] = gadget{0, 3, 1, 0, 0};
  default_info_line_gadgets();
}

void default_settings() {
  frontend_state &f = frontend;
  for (const int_key &k : int_keys) f.*k.member = k.fallback;
  f.accent = f.app ? 6 : 0;
  f.rotation = f.adapter->rotation & 3;
  for (int32_t i = 0; i < 4; i++) f.player_controller[i] = i;
  f.device[0] = '\0';
  f.browse_dir[0] = '\0';
  default_gadgets();
  dip_defaults();
  if (steam_deck()) f.fullscreen = 1;
}

void load_dip_settings() {
  frontend_state &f = frontend;
  dip_defaults();
  char section[96];
  dip_section(section, sizeof section);
  for (int32_t w = 0; w < f.adapter->dip_word_count && w < DIP_WORDS; w++) {
    char key[16];
    std::snprintf(key, sizeof key, "dsw%d", w + 1);
    f.dip_words[w] = uint16_t(settings_get_int(&f.settings, section, key, f.dip_words[w]));
  }
}

void load_gadget_settings(bool builtin) {
  for (int32_t i = builtin ? 0 : 3; i < gadget_count(); i++) read_gadget(i);
}

void load_input_bindings_from_store() {
  default_input_bindings();
  for (int32_t j = 0; frontend.adapter->inputs && j < frontend.adapter->input_count; j++)
    read_binding("input", frontend.adapter->inputs[j].id, &frontend.input_bindings[j]);
}

void load_settings(bool read, int error) {
  frontend_state &f = frontend;
  if (!read) {
    // A missing file is a first start. What is not a file is never written
    // over anyway, and the saves say so; a file that is there but could not
    // be read is kept from every save of this run.
    if (!replaceable_after_failed_read(f.settings_path, error)) f.settings_read_error = error;
    return;
  }
  settings_store *s = &f.settings;

  if (f.app) {
    for (int32_t v = 0; v < f.app->adapter_count; v++) {
      char key[96];
      std::snprintf(key, sizeof key, "rom_%s", f.app->adapters[v].id);
      const char *text = settings_get(s, "paths", key);
      if (text) path_copy(f.version_rom_paths[v], PATH_BUFFER, text);
      std::snprintf(key, sizeof key, "last_played_%s", f.app->adapters[v].id);
      text = settings_get(s, "ui", key);
      if (text && *text) f.last_played[v] = std::strtoll(text, nullptr, 10);
    }
    path_copy(f.rom_path, PATH_BUFFER, f.version_rom_paths[f.version_index]);
  } else if (const char *text = settings_get(s, "paths", "rom")) {
    path_copy(f.rom_path, PATH_BUFFER, text);
  }
  if (const char *text = settings_get(s, "paths", "browse_dir")) path_copy(f.browse_dir, PATH_BUFFER, text);

  for (const int_key &k : int_keys) f.*k.member = settings_get_int(s, k.section, k.key, f.*k.member);
  // Held to what the Player Controllers screen steps through: any negative
  // value means automatic, and the screen counts from the stored number.
  for (int32_t i = 0; i < 4; i++)
    f.player_controller[i] =
        std::clamp(settings_get_int(s, "input", controller_keys[i], f.player_controller[i]), -1, MAX_CONTROLLERS - 1);
  if (const char *text = settings_get(s, "audio", "device")) std::snprintf(f.device, sizeof f.device, "%s", text);

  for (int32_t j = 0; f.adapter->inputs && j < f.adapter->input_count; j++)
    read_binding("input", f.adapter->inputs[j].id, &f.input_bindings[j]);
  for (int32_t h = 0; h < HOTKEY_COUNT; h++) read_binding("hotkeys", hotkey_settings_key(h), &f.hotkey_bindings[h]);

  load_dip_settings();
  load_gadget_settings(true);

  for (const int_key &k : int_keys) {
    if (!k.ranged) continue;
    int32_t &v = f.*k.member;
    // The slot is the one value that falls back to its default instead of a bound.
    if (k.member == &frontend_state::current_slot) {
      if (v < k.low || v > k.high) v = k.fallback;
    } else if (v < k.low) {
      v = k.low;
    } else if (v > k.high) {
      v = k.high;
    }
  }
  if (!f.feature_enabled[FEATURE_REWIND]) f.rewind = 0;
}

void tell_settings_not_saved() {
  const frontend_state &f = frontend;
  if (f.settings_read_error)
    show_failure_toast(f.settings_read_error, "Settings will not be saved: cannot read %s", f.settings_path);
}

void apply_command_line_settings(const command_line &cl) {
  if (cl.rotate >= 0) frontend.rotation = cl.rotate & 3;
  if (cl.fullscreen >= 0) frontend.fullscreen = cl.fullscreen;
  if (cl.scale > 0) frontend.window_scale = cl.scale;
}

void save_settings() {
  frontend_state &f = frontend;
  settings_store *s = &f.settings;
  char key[96], text[64];
  const char *rom = f.keep_configured_rom ? f.configured_rom_path : f.rom_path;
  if (f.app) {
    path_copy(f.version_rom_paths[f.version_index], PATH_BUFFER, rom);
    for (int32_t v = 0; v < f.app->adapter_count; v++) {
      std::snprintf(key, sizeof key, "rom_%s", f.app->adapters[v].id);
      settings_set(s, "paths", key, f.version_rom_paths[v]);
    }
    settings_set(s, "ui", "version", f.adapter->id);
    for (int32_t v = 0; v < f.app->adapter_count; v++) {
      std::snprintf(key, sizeof key, "last_played_%s", f.app->adapters[v].id);
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(f.last_played[v]));
      settings_set(s, "ui", key, text);
    }
  } else {
    settings_set(s, "paths", "rom", rom);
  }
  settings_set(s, "paths", "browse_dir", f.browse_dir);

  // The table holds display, then audio, then ui, then input's two numbers;
  // the device name follows the audio numbers.
  for (const int_key &k : int_keys) {
    int32_t value = f.*k.member;
    // --scale is not held to the key's range for its run; the file keeps
    // what the next start would read back from it anyway.
    if (k.member == &frontend_state::window_scale) value = std::clamp(value, k.low, k.high);
    settings_set_int(s, k.section, k.key, value);
    if (k.member == &frontend_state::latency_ms) settings_set(s, "audio", "device", f.device);
  }
  for (int32_t i = 0; i < 4; i++) settings_set_int(s, "input", controller_keys[i], f.player_controller[i]);
  for (int32_t j = 0; f.adapter->inputs && j < f.adapter->input_count; j++)
    write_binding("input", f.adapter->inputs[j].id, f.input_bindings[j]);
  for (int32_t h = 0; h < HOTKEY_COUNT; h++) write_binding("hotkeys", hotkey_settings_key(h), f.hotkey_bindings[h]);

  char section[96];
  dip_section(section, sizeof section);
  for (int32_t w = 0; w < f.adapter->dip_word_count && w < DIP_WORDS; w++) {
    std::snprintf(key, sizeof key, "dsw%d", w + 1);
    std::snprintf(text, sizeof text, "0x%04X", unsigned(f.dip_words[w]));
    settings_set(s, section, key, text);
  }
  for (int32_t i = 0; i < gadget_count(); i++) {
    const gadget &g = f.gadgets[i];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d", g.on, g.position, g.size, g.offset_x, g.offset_y);
    settings_set(s, "gadgets", gadget_key(i), text);
  }
  // The values above are kept in the store all the same: a version switch
  // reads them back from there.
  if (f.settings_read_error) return;
  // Settings are saved at many moments; a lasting failure is logged once,
  // and again once it has gone away and come back or its reason changed.
  if (settings_save(s, f.settings_path)) {
    f.settings_save_error = 0;
  } else if (const int error = errno ? errno : EIO; error != f.settings_save_error) {
    f.settings_save_error = error;
    log_printf("could not write settings to %s (%s)", f.settings_path, error_text(error));
  }
}
