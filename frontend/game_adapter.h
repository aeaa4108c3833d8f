#pragma once
#include <cstddef>
#include <cstdint>

// The one interface between the generic frontend and a game: plain data that
// describes the game plus callbacks that load, run, save and restore it. A
// null callback means the feature is absent; the frontend hides or skips it.
// Failure across this interface is a false (or non-zero) result plus a
// message written into the caller's buffer of the stated size. Callbacks
// with no room for a message (save_state, rewind_capture, nvram_save) fail
// with a null blob or a size of 0 and say why in errno: ENOMEM when memory
// ran out, else another errno value or one of the reasons of
// machine/error_reasons.h.

// One bit per input, 1 = pressed; the frontend builds it each frame and input
// movies store it.
using input_word = uint32_t;

enum : input_word {
  INPUT_P1_UP = 0x1,
  INPUT_P1_DOWN = 0x2,
  INPUT_P1_LEFT = 0x4,
  INPUT_P1_RIGHT = 0x8,
  INPUT_P1_A = 0x10,
  INPUT_P1_B = 0x20,
  INPUT_P1_C = 0x40,
  INPUT_P1_D = 0x80,
  INPUT_P2_UP = 0x100,
  INPUT_P2_DOWN = 0x200,
  INPUT_P2_LEFT = 0x400,
  INPUT_P2_RIGHT = 0x800,
  INPUT_P2_A = 0x1000,
  INPUT_P2_B = 0x2000,
  INPUT_P2_C = 0x4000,
  INPUT_P2_D = 0x8000,
  INPUT_COIN1 = 0x10000,
  INPUT_COIN2 = 0x20000,
  INPUT_P1_START = 0x40000,
  INPUT_P2_START = 0x80000,
  INPUT_SERVICE_COIN = 0x100000,
  INPUT_TEST_BUTTON = 0x200000,
  INPUT_TEST_SWITCH = 0x400000,
  INPUT_ALL = 0x7FFFFF,  // bits 23-31 are always 0
};

struct adapter_input {
  const char *id;           // settings key
  const char *label;        // controls menu and input display
  int32_t player;           // 0 = any controller, 1-4 = that player's
  uint32_t bit;             // the input's bit in the input_word
  int32_t default_key;      // SDL scancode, -1 none
  int32_t default_alt_key;  // SDL scancode, -1 none
  int32_t default_pad;      // pad button 0-99, or 100 + 2 x axis (+1 positive), -1 none
  int32_t pulse_frames;     // 0 = follows the key; n > 0 = a fresh press drives the bit n frames
};

constexpr int ADAPTER_DIP_SETTINGS = 20;

struct adapter_dip_setting {
  const char *label;
  uint16_t value;  // OR-ed into the word under the mask
};

struct adapter_dip {
  const char *id;
  const char *label;
  int32_t word;
  uint16_t mask;
  uint16_t default_value;
  int32_t setting_count;  // at most ADAPTER_DIP_SETTINGS
  adapter_dip_setting settings[ADAPTER_DIP_SETTINGS];
};

struct adapter_info_line {
  const char *id;  // key of the gadget in the settings
  const char *label;
  bool (*text)(char *buffer, size_t size);  // false hides the line; the frontend passes 96 bytes
};

struct game_adapter {
  const char *id;
  const char *title;
  const char *subtitle;
  const char *description;
  const char *rom_hint;
  int32_t width;
  int32_t height;
  double aspect;
  int32_t rotation;  // quarter turns clockwise
  double frame_rate;
  double sample_rate;
  int32_t max_audio_frames;
  int32_t dip_word_count;
  int32_t players;
  const adapter_input *inputs;
  int32_t input_count;  // the frontend accepts at most 40
  const adapter_dip *dips;
  int32_t dip_count;
  const adapter_info_line *info_lines;
  int32_t info_line_count;  // at most 8

  bool (*validate_rom)(const char *path, char *error, size_t error_size);
  bool (*load_rom)(const char *path, char *error, size_t error_size);
  void (*unload)();
  void (*reset)();
  void (*set_dips)(const uint16_t *dip_words);
  void (*set_inputs)(input_word word);
  int32_t (*run_frame)(int16_t *sound, int32_t *frames, char *error, size_t error_size);
  void (*get_frame16)(uint16_t *pixels);
  void (*get_frame32)(uint32_t *pixels);
  void *(*save_state)(size_t *size);
  bool (*check_state)(const void *data, size_t size, char *error, size_t error_size);
  bool (*load_state)(const void *data, size_t size, char *error, size_t error_size);
  uint32_t (*rom_fingerprint)();
  const char *adapter_version;
  size_t (*nvram_save)(void *buffer, size_t capacity);
  bool (*nvram_load)(const void *data, size_t size);
  bool (*nvram_changed)();
  void *(*rewind_capture)(size_t *size);
  bool (*rewind_restore)(const void *data, size_t size, int32_t step_base);
  void (*rewind_reset)();
  const char *profile_id;           // null = use id
  const char *not_playable_reason;  // set = the game cannot be started
  const char *rom_file_types;       // ';'-separated endings; null = ZIP archives
};

struct frontend_app {
  const char *app_id;
  const char *app_name;
  const char *about;
  const game_adapter *adapters;
  int32_t adapter_count;  // 1 to 8
  const char *version_noun;
  const char *version_menu_title;
};
