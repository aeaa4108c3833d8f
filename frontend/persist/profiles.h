#pragma once
#include <cstddef>
#include <cstdint>

#include "frontend/persist/json.h"

// A game profile: a small JSON file that adjusts how the frontend presents one
// game (names, picture shape, menu accent, features) without touching the
// game's adapter. A zero-filled record means there is no profile.

constexpr int FEATURE_COUNT = 8;
enum feature_index : int {
  FEATURE_SAVE_STATES = 0,
  FEATURE_REWIND = 1,
  FEATURE_NVRAM = 2,
  FEATURE_INPUT_MOVIES = 3,
  FEATURE_GADGETS = 4,
  FEATURE_INPUT_DISPLAY = 5,
  FEATURE_SCREENSHOTS = 6,
  FEATURE_WIDESCREEN = 7,
};

struct game_profile {
  int32_t loaded;  // 1 after a successful parse
  char path[512];
  char id[32];
  char title[96];
  char subtitle[128];
  char manufacturer[96];
  char year[16];
  char rom_hint[64];
  double aspect;          // 0 when not given
  int32_t rotation;       // degrees; -1 when not given
  int32_t players;        // 0 when not given
  int32_t integer_scale;  // 1, 0, or -1 when not given
  char accent[16];
  int32_t features[FEATURE_COUNT];  // 1 on, 0 off, -1 not given
  char error[256];                  // the message of the last failed load
};

// The feature's name, "?" beyond the last.
const char *feature_name(int index);

// Where profiles are looked for.
struct profile_search {
  const char *stem;      // the game's profile id, or its id when it has none
  const char *data_dir;  // the data folder
  const char *base_dir;  // the executable's folder ending in '/', "" when unknown; null asks SDL
  const char *app_id;    // the application id, or the game's id without an application record
};

// The first existing file of: the explicit path, <data>/profiles/<stem>.json,
// <base>/profiles/<stem>.json, <base>../share/<app id>/profiles/<stem>.json.
// Writes it into `out` and returns `out`, or null when none exists.
const char *find_profile(const char *explicit_path, const profile_search &where, char *out, size_t out_size);

// Reads and parses a profile file; true when it is usable.
bool profile_load(game_profile *profile, const char *path);
// Parses and checks profile text (need not be NUL-terminated); true on success,
// else `error` holds the reason.
bool profile_parse(game_profile *profile, const char *text, size_t length);

// Key handlers of the top-level object and of "display", "features" and "theme".
void profile_key(json_cursor *c, const char *key, void *profile);
void profile_display_key(json_cursor *c, const char *key, void *profile);
void profile_features_key(json_cursor *c, const char *key, void *profile);
void profile_theme_key(json_cursor *c, const char *key, void *profile);

// The part of the frontend's copy of a game's adapter record that a profile
// reads and overrides. Replaced texts point into the game_profile, which must
// outlive their use.
struct profile_game {
  const char *id;
  const char *title;
  const char *subtitle;
  const char *rom_hint;
  double aspect;
  int32_t rotation;  // quarter turns clockwise
  int32_t players;
  bool has_save_state, has_load_state, has_check_state;
  bool has_nvram_save, has_nvram_load;
};

// Which features the game's callbacks can support (1) or not (0).
void profile_feature_support(const profile_game &game, int32_t supported[FEATURE_COUNT]);

// The start-up and version-switch step: finds and loads the profile, drops one
// that fails or names another game, applies its overrides to `game`, resolves
// the eight features into `feature_enabled` and writes `feature_summary`
// (400 bytes), logging each step.
void apply_profile(const char *explicit_path, const profile_search &where, profile_game *game, game_profile *profile,
                   int32_t feature_enabled[FEATURE_COUNT], char *feature_summary);
