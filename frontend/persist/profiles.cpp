/*
 * Reads a game profile's JSON into a game_profile, finds the profile file among a few folders, and
 * merges the profile with the game's adapter record to decide which features are enabled.
 * profile_parse sets the "not given" values, then hands the top-level object to profile_key, which
 * passes the "display", "features" and "theme" objects to their own key handlers; ranges are
 * checked only after the whole object is read. apply_profile chains the search, the load, the id
 * check, the overrides and the per-feature decision, and logs each step.
 */
#include "frontend/persist/profiles.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/log.h"
#include "frontend/owned.h"
#include "frontend/persist/files.h"
#include "frontend/persist/paths.h"

namespace {

// The order must follow feature_index, because one index serves both the names and the features
// arrays.
constexpr const char *FEATURE_NAMES[FEATURE_COUNT] = {"save_states", "rewind",        "nvram",       "input_movies",
                                                      "gadgets",     "input_display", "screenshots", "widescreen"};

game_profile &as_profile(void *p) { return *static_cast<game_profile *>(p); }

// Peeking past white space lets "year" and "aspect" accept either a string or a number.
bool next_is_string(json_cursor *c) {
  json_skip_space(c);
  return c->pos < c->end && *c->pos == '"';
}

}  // namespace

const char *feature_name(int index) { return index >= 0 && index < FEATURE_COUNT ? FEATURE_NAMES[index] : "?"; }

void profile_key(json_cursor *c, const char *key, void *target) {
  game_profile &p = as_profile(target);
  if (!std::strcmp(key, "id")) {
    json_string(c, p.id, sizeof p.id);
  } else if (!std::strcmp(key, "title")) {
    json_string(c, p.title, sizeof p.title);
  } else if (!std::strcmp(key, "subtitle")) {
    json_string(c, p.subtitle, sizeof p.subtitle);
  } else if (!std::strcmp(key, "manufacturer")) {
    json_string(c, p.manufacturer, sizeof p.manufacturer);
  } else if (!std::strcmp(key, "rom_hint")) {
    json_string(c, p.rom_hint, sizeof p.rom_hint);
  } else if (!std::strcmp(key, "year")) {
    // A numeric year such as 1985 is stored as the text "1985"; nothing is written when the number
    // failed to parse.
    if (next_is_string(c)) {
      json_string(c, p.year, sizeof p.year);
    } else {
      double v = json_number(c);
      if (!c->failed) std::snprintf(p.year, sizeof p.year, "%d", json_to_i32(v));
    }
  } else if (!std::strcmp(key, "players")) {
    p.players = json_to_i32(json_number(c));
  } else if (!std::strcmp(key, "display")) {
    json_object(c, target, profile_display_key);
  } else if (!std::strcmp(key, "features")) {
    json_object(c, target, profile_features_key);
  } else if (!std::strcmp(key, "theme")) {
    json_object(c, target, profile_theme_key);
  } else {
    // Unknown keys are skipped, so an extra key never fails the parse.
    json_skip_value(c, 0);
  }
}

void profile_display_key(json_cursor *c, const char *key, void *target) {
  game_profile &p = as_profile(target);
  if (!std::strcmp(key, "aspect")) {
    if (next_is_string(c)) {
      char text[32];
      // A string that cannot be read leaves the aspect unset.
      if (!json_string(c, text, sizeof text)) return;
      double w = 0, h = 0;
      // "16:9" gives about 1.778; "4:0" or "wide" fails the parse with this message.
      if (std::sscanf(text, "%lf:%lf", &w, &h) == 2 && w > 0 && h > 0)
        p.aspect = w / h;
      else
        json_fail(c, "display.aspect must look like \"4:3\"");
    } else {
      // A plain number is taken as the ratio itself; its range is checked only after the object is
      // read.
      p.aspect = json_number(c);
    }
  } else if (!std::strcmp(key, "rotation")) {
    p.rotation = json_to_i32(json_number(c));
  } else if (!std::strcmp(key, "integer_scale")) {
    p.integer_scale = json_tristate(c);
  } else {
    json_skip_value(c, 0);
  }
}

void profile_features_key(json_cursor *c, const char *key, void *target) {
  game_profile &p = as_profile(target);
  // A name that is not in the list falls through and is skipped like any unknown key.
  for (int i = 0; i < FEATURE_COUNT; ++i) {
    if (!std::strcmp(key, FEATURE_NAMES[i])) {
      p.features[i] = json_tristate(c);
      return;
    }
  }
  json_skip_value(c, 0);
}

void profile_theme_key(json_cursor *c, const char *key, void *target) {
  game_profile &p = as_profile(target);
  if (!std::strcmp(key, "accent"))
    json_string(c, p.accent, sizeof p.accent);
  else
    json_skip_value(c, 0);
}

bool profile_parse(game_profile *profile, const char *text, size_t length) {
  // Zero stands for "not given" on aspect and players, and -1 on rotation, integer_scale and each
  // feature.
  std::memset(profile, 0, sizeof *profile);
  profile->rotation = -1;
  profile->integer_scale = -1;
  for (int32_t &f : profile->features) f = -1;

  json_cursor c;
  json_init(&c, text, length);
  json_object(&c, profile, profile_key);
  json_skip_space(&c);
  // Only one object is allowed; anything but white space after it is an error.
  if (!c.failed && c.pos < c.end) json_fail(&c, "trailing data after the profile object");
  if (c.failed) {
    std::snprintf(profile->error, sizeof profile->error, "line %d: %s", json_error_line(&c), c.message);
    return false;
  }
  // Zero passes this test, since it means "not given".
  if (profile->players < 0 || profile->players > 8) {
    std::snprintf(profile->error, sizeof profile->error, "players must be 1-8");
    return false;
  }
  // An aspect of 0 means "not given"; anything above 4 is refused.
  if (profile->aspect < 0 || profile->aspect > 4) {
    std::snprintf(profile->error, sizeof profile->error, "display.aspect is out of range");
    return false;
  }
  profile->loaded = 1;
  return true;
}

bool profile_load(game_profile *profile, const char *path) {
  size_t length = 0;
  const malloc_ptr<char> text(file_read_all(path, &length));
  if (!text) {
    std::memset(profile, 0, sizeof *profile);
    // The message becomes "cannot read " followed by the path, which path_copy cuts to the space
    // left in `error`.
    static const char prefix[] = "cannot read ";
    std::memcpy(profile->error, prefix, sizeof prefix - 1);
    path_copy(profile->error + sizeof prefix - 1, sizeof profile->error - (sizeof prefix - 1), path);
    return false;
  }
  const bool ok = profile_parse(profile, text.get(), length);
  // The path is recorded only for a profile that parsed and passed its checks.
  if (ok) path_copy(profile->path, sizeof profile->path, path);
  return ok;
}

const char *find_profile(const char *explicit_path, const profile_search &where, char *out, size_t out_size) {
  // An explicit path that is not a regular file is passed over silently, and the search continues.
  if (explicit_path && path_is_file(explicit_path)) {
    path_copy(out, out_size, explicit_path);
    return out;
  }
  char file[PATH_BUFFER];
  std::snprintf(file, sizeof file, "%s.json", where.stem);

  // SDL is asked only when no base folder was given; its string is freed once the folder names are
  // built.
  char *sdl_base = where.base_dir ? nullptr : SDL_GetBasePath();
  const char *base = where.base_dir ? where.base_dir : sdl_base ? sdl_base : "";

  char folders[3][PATH_BUFFER];
  int folder_count = 0;
  // A path that does not fit is cut and would name some other file: skip it.
  if (path_join(folders[folder_count], PATH_BUFFER, where.data_dir, "profiles")) ++folder_count;
  if (base[0]) {
    if (path_join(folders[folder_count], PATH_BUFFER, base, "profiles")) ++folder_count;
    // The base is expected to end in a separator: "/usr/bin/" with app id "x" gives
    // "/usr/bin/../share/x/profiles".
    int n = std::snprintf(folders[folder_count], PATH_BUFFER, "%s../share/%s/profiles", base, where.app_id);
    if (n >= 0 && n < static_cast<int>(PATH_BUFFER)) ++folder_count;
  }
  SDL_free(sdl_base);

  for (int i = 0; i < folder_count; ++i) {
    char candidate[PATH_BUFFER];
    // Folders are tried in order, and the first one holding a regular file with that name wins.
    if (path_join(candidate, sizeof candidate, folders[i], file) && path_is_file(candidate)) {
      path_copy(out, out_size, candidate);
      return out;
    }
  }
  return nullptr;
}

void profile_feature_support(const profile_game &game, int32_t supported[FEATURE_COUNT]) {
  // Rewind and input movies need the same three state callbacks that save states need.
  int32_t states = game.has_save_state && game.has_load_state && game.has_check_state;
  supported[FEATURE_SAVE_STATES] = states;
  supported[FEATURE_REWIND] = states;
  supported[FEATURE_NVRAM] = game.has_nvram_save && game.has_nvram_load;
  supported[FEATURE_INPUT_MOVIES] = states;
  supported[FEATURE_GADGETS] = 1;
  supported[FEATURE_INPUT_DISPLAY] = 1;
  supported[FEATURE_SCREENSHOTS] = 1;
  supported[FEATURE_WIDESCREEN] = 0;
}

void apply_profile(const char *explicit_path, const profile_search &where, profile_game *game, game_profile *profile,
                   int32_t feature_enabled[FEATURE_COUNT], char *feature_summary) {
  int32_t supported[FEATURE_COUNT];
  profile_feature_support(*game, supported);

  // The record is cleared first, so a failed or missing profile leaves the zero record that means
  // "no profile".
  std::memset(profile, 0, sizeof *profile);
  char path[PATH_BUFFER];
  if (find_profile(explicit_path, where, path, sizeof path)) {
    if (!profile_load(profile, path)) {
      log_printf("profile %s rejected: %s (using adapter defaults)", path, profile->error);
      std::memset(profile, 0, sizeof *profile);
    } else {
      log_printf("profile: %s", path);
    }
  } else {
    log_printf("profile: none found for '%s' (using adapter defaults)", where.stem);
  }

  // A profile with an empty id is accepted for any game.
  if (profile->loaded && profile->id[0] && std::strcmp(profile->id, game->id) != 0) {
    log_printf("profile id '%s' does not match game '%s'; ignoring it", profile->id, game->id);
    std::memset(profile, 0, sizeof *profile);
  }

  if (profile->loaded) {
    // The game now points into `profile`'s own strings.
    if (profile->title[0]) game->title = profile->title;
    if (profile->subtitle[0]) game->subtitle = profile->subtitle;
    if (profile->rom_hint[0]) game->rom_hint = profile->rom_hint;
    if (profile->aspect > 0) game->aspect = profile->aspect;
    // The player count is only compared and logged, never applied.
    if (profile->players > 0 && profile->players != game->players)
      log_printf("profile asks for %d players; the adapter defines %d (adapter wins)", profile->players, game->players);
    if (profile->rotation >= 0) {
      // Whole turns fold into quarter turns: 270 gives 3, and 450 gives 5 & 3 = 1. A negative
      // angle other than -1 is never applied.
      if (profile->rotation % 90 == 0)
        game->rotation = (profile->rotation / 90) & 3;
      else
        log_printf("profile rotation %d is not a multiple of 90; ignored", profile->rotation);
    }
  }

  size_t used = 0;
  feature_summary[0] = '\0';
  for (int i = 0; i < FEATURE_COUNT; ++i) {
    int32_t requested = profile->loaded ? profile->features[i] : -1;
    // A supported feature is on unless the profile explicitly says 0. An unsupported one is
    // "unsupported" when it was asked for, and "n/a" otherwise.
    bool enabled = supported[i] && requested != 0;
    feature_enabled[i] = enabled ? 1 : 0;
    const char *result = enabled ? "on" : supported[i] ? "off" : requested == 1 ? "unsupported" : "n/a";
    log_printf("feature %-14s requested=%s supported=%s -> %s", feature_name(i),
               requested < 0 ? "-"
               : requested   ? "yes"
                             : "no",
               supported[i] ? "yes" : "no", result);
    // The summary fills 400 bytes; after 359 of them nothing more is added. When snprintf cuts an
    // entry, `used` becomes 399, which also ends the additions.
    if (used <= 359) {
      int n = std::snprintf(feature_summary + used, 400 - used, "%s%s: %s", i ? ",  " : "", feature_name(i), result);
      if (n > 0) used += static_cast<size_t>(n) < 400 - used ? static_cast<size_t>(n) : 399 - used;
    }
  }
}
