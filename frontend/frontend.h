#pragma once
// The frontend's one state block and the records, bindings and tables it is
// made of.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "frontend/game_adapter.h"
#include "frontend/persist/files.h"
#include "frontend/persist/paths.h"
#include "frontend/persist/profiles.h"
#include "frontend/persist/settings_store.h"
#include "frontend/shell/command_line.h"

constexpr int32_t HOTKEY_COUNT = 11;
constexpr int32_t MAX_CONTROLLERS = 8;
constexpr int32_t GADGET_COUNT = 3 + MAX_INFO_LINES;
constexpr int32_t SLOT_COUNT = 11;
constexpr size_t NVRAM_BUFFER_SIZE = 1048576;

enum hotkey_id : int32_t {
  HOTKEY_MENU = 0,
  HOTKEY_QUICK_SAVE = 1,
  HOTKEY_QUICK_LOAD = 2,
  HOTKEY_SLOT_PREV = 3,
  HOTKEY_SLOT_NEXT = 4,
  HOTKEY_SCREENSHOT = 5,
  HOTKEY_FULLSCREEN = 6,
  HOTKEY_REWIND = 7,
  HOTKEY_PAUSE = 8,
  HOTKEY_TOGGLE_FPS = 9,
  HOTKEY_RESET = 10,
};

enum menu_screen : int32_t {
  SCREEN_MAIN = 0,
  SCREEN_PAUSED = 1,
  SCREEN_DISPLAY = 2,
  SCREEN_AUDIO = 3,
  SCREEN_CONTROLS = 4,
  SCREEN_PLAYER_CONTROLLERS = 5,
  SCREEN_HOTKEYS = 6,
  SCREEN_GAMEPLAY = 7,
  SCREEN_GADGETS = 8,
  SCREEN_EXTRAS = 9,
  SCREEN_ABOUT = 10,
  SCREEN_SAVE_STATE = 11,
  SCREEN_LOAD_STATE = 12,
  SCREEN_ROM_SELECTION = 13,
  SCREEN_CONFIRM = 14,
  SCREEN_MESSAGE = 15,
  SCREEN_CAPTURE = 16,
  SCREEN_GADGET_EDITOR = 17,
  SCREEN_SELECT_VERSION = 18,
  SCREEN_ROM_CONFIG = 19,
};

struct input_binding {
  int32_t key;      // SDL scancode 0..511, -1 none
  int32_t alt_key;  // SDL scancode 0..511, -1 none
  int32_t pad;      // button 0..99, 100 + 2 x axis (+1 positive), -1 none
};

struct menu_input {
  int32_t up, down, left, right, accept, back, page_up, page_down;
  int32_t action;  // 0 none, 1 Tab or controller Y, 2 Delete or controller X
  int32_t mouse_x, mouse_y;
  int32_t mouse_moved, click, wheel;
};

struct gadget {
  int32_t on, position, size, offset_x, offset_y;
};
// The gadget editor's range of the offsets, in hundredths of the UI unit.
constexpr int32_t GADGET_OFFSET_X_MIN = -400, GADGET_OFFSET_X_MAX = 400;
constexpr int32_t GADGET_OFFSET_Y_MIN = -300, GADGET_OFFSET_Y_MAX = 300;

struct menu_state {
  int32_t stack[16];
  int32_t depth;
  int32_t cursor[20];
  int32_t scroll[20];
  float highlight_y;
  uint64_t transition_start;
  int32_t item_index, item_count;
  int32_t row_height, list_x, list_width, list_top, list_bottom, visible_rows;
  int32_t screen;
  int32_t ui_unit;
  char toast_text[160];
  // How many bytes at the end of toast_text are a failure's reason, " (REASON)",
  // which a toast shortened for the window keeps whole; 0 for other toasts.
  int32_t toast_reason_length;
  // Where in toast_text its path begins (the "..." of one that lost its
  // start), which the window's fitting gives way first; where the reason
  // begins when it has none.
  int32_t toast_path_start;
  uint64_t toast_until;
  int32_t confirm_type, confirm_value;
  char confirm_text[256];
  char message_title[64];
  char message_text[700];
  int32_t capture_index, capture_kind, capture_hotkey;
  uint64_t capture_start;
  int32_t gadget_edit;
  char hint[256];

  // Where a screen's cursor starts. `opening` marks a screen that has been
  // pushed, opened, or uncovered by a closing screen (not by a closing
  // dialog) and has not yet been drawn on top since; its first pass on top
  // then starts on the row it asks for, or where it was left, and never on a
  // disabled row while an enabled one exists.
  int32_t opening[20];
  // The program has just started: the Main Menu's first opening starts on
  // "Continue" when a valid autosave waits.
  int32_t start_on_continue;
  // What the screen being drawn issued in this pass, for choosing its start
  // row: the row it asks to start on (-1 none), the first enabled row (-1
  // none), and whether the row it asks for, the cursor's row and the last row
  // issued are enabled. `start_pass` is set while a screen is run without
  // drawing or input to learn them.
  int32_t start_row, first_enabled_row;
  int32_t start_row_enabled, cursor_row_enabled, last_row_enabled;
  int32_t start_pass;
};

struct slot_info {
  int32_t present, valid;
  // The errno of a read that found the slot's file but could not read it
  // (present, not valid); 0 otherwise.
  int32_t read_error;
  char error[160];
  int64_t saved_time;
  uint32_t frames;
  int32_t thumb_width, thumb_height;
  SDL_Texture *thumbnail;
};

// One remembered ROM-set check: checking reads the whole archive, and the
// menus ask for every version's status each time they open, so an answer is
// kept until its file changes (size, modification time or identity).
struct rom_check {
  bool (*validate)(const char *, char *, size_t);
  char path[PATH_BUFFER];
  int64_t size, mtime_ns;
  uint64_t inode, device;
  bool ok;
  char error[300];
  bool used;
};
constexpr int32_t ROM_CHECK_COUNT = 16;

// What of the window's look changes with the clock alone: whether the toast
// shows, whether the menu still fades in, and the half-seconds left in the
// binding capture's countdown (INT32_MIN when it is not shown).
struct timed_look {
  int32_t toast, fading, capture;
};

struct rewind_ring {
  void **entries;
  size_t *sizes;
  int32_t capacity, head, count;
  size_t total_bytes, budget_bytes;
  int32_t rewinding;
  int32_t capture_failed;  // the last snapshot could not be taken (logged once)
};

// How the sound output holds the device queue near its target depth
// (frontend/shell/audio_out.cpp): the frames' clock follows the device's, and the
// sound's rate moves a little while the clock catches up.
struct audio_pace {
  int32_t primed;  // the queue got its cushion since the last open or flush
  int32_t follow;  // the frames run on the game-rate clock, which takes `clock`
  double depth;    // smoothed queue depth in bytes, taken before each block
  double learnt;   // how much faster the device plays than the frames run, learnt over time
  double clock;    // how much faster the frames run now: `learnt` and a share of the depth error
};

struct audio_resampler;
struct ui_font;

// The frontend's one state block: zeroed at entry, used only from the main
// thread. Settings values are members under their settings.ini key names.
struct frontend_state {
  // Records.
  const frontend_app *app;
  const game_adapter *adapter;  // always &adapter_copy
  game_adapter adapter_copy;
  int32_t version_index;

  // Folders and files.
  char base_dir[PATH_BUFFER];
  char data_dir[PATH_BUFFER];
  char settings_path[PATH_BUFFER];
  char states_dir[PATH_BUFFER];
  char screenshots_dir[PATH_BUFFER];
  char nvram_dir[PATH_BUFFER];
  char movies_dir[PATH_BUFFER];
  char log_path[PATH_BUFFER];
  // frontend.log while log_ready is 1 (log_open to log_close).
  int32_t log_fd, log_ready;

  // SDL objects.
  SDL_Window *window;
  SDL_Renderer *renderer;
  ui_font *font;  // ui_font_create to ui_font_destroy; null without a font
  SDL_Texture *game_texture, *scanline_texture, *mask_texture, *glow_texture;
  int32_t mask_cache_width, mask_cache_height, mask_cache_type, mask_cache_strength;

  // Picture and sound buffers, sized for the largest record.
  uint32_t *frame_rgb;
  uint16_t *frame_16;
  uint32_t *frame_out;
  int16_t *audio_buf;
  uint8_t levels[256];
  int32_t levels_dirty;

  uint64_t perf_freq;
  int32_t quit_after_frames;
  char exit_screenshot_path[PATH_BUFFER];

  // Run state.
  int32_t running, paused, menu_open, quit, rom_loaded;
  uint64_t last_pass;
  double pace_acc_ms;
  uint64_t frame_counter;
  uint64_t quit_counter;  // what --frames counts: game frames, and passes without a game in front
  // Frames run since the game began from the state it was given (begin_running).
  uint64_t frames_since_begin;
  // Since when the window's close requests have been quiet (menu clock): the
  // last close request that came, or the opening of the question whether to
  // exit without saving, whichever came later; 0 = neither yet.
  uint64_t close_quiet_since;
  double frame_ms_avg;
  uint64_t rate_start;
  int32_t rate_game_frames, rate_presented_frames;
  double game_fps, present_fps;
  // What the last draw started from, so that a pass in which nothing on
  // screen changed neither draws nor presents: the whole state block as it
  // was (owned by the main loop; null while no loop runs, and then every
  // pass draws) and what of the look followed the clock alone.
  frontend_state *drawn_state;
  timed_look drawn_look;
  // Display sync without a blocking present: when the next pass is due (0 = not counting).
  uint64_t pace_due;

  // ROM and versions.
  char rom_path[PATH_BUFFER];
  char status_text[512];
  char version_rom_paths[MAX_VERSIONS][PATH_BUFFER];
  int64_t last_played[MAX_VERSIONS];
  int32_t config_version;
  // A ROM path from the command line is tried without replacing the
  // configured one: until it loads, the settings keep the configured path.
  int32_t keep_configured_rom;
  char configured_rom_path[PATH_BUFFER];

  // Profile and features.
  game_profile profile;
  int32_t feature_enabled[FEATURE_COUNT];
  char feature_summary[400];

  // Settings (see settings_keys.h for keys, defaults and ranges).
  settings_store settings;
  // 0, or the errno of the last settings write, which failed: the same
  // failure again is not logged again.
  int32_t settings_save_error;
  // 0, or the errno of the start-up read of settings.ini when the file is
  // there but could not be read: it is then never replaced, and no settings
  // are written in this run.
  int32_t settings_read_error;
  char browse_dir[PATH_BUFFER];
  int32_t accent, autosave_exit, autosave_menu, pause_on_focus_loss;
  int32_t rewind, rewind_mb, current_slot;
  int32_t fullscreen, window_scale, scale_mode, aspect_mode, filter, vsync, pacing;
  // The scale the window has in this run (window_scale lowered to fit the
  // display) and the window_scale it was fitted from. window_scale stays the
  // player's, which settings.ini keeps.
  int32_t window_fit_scale, window_fit_for;
  int32_t scanlines, mask, mask_strength, brightness, gamma, border, rotation;
  int32_t volume, mute, latency_ms;
  char device[256];
  int32_t deadzone, menu_combo;
  int32_t player_controller[4];
  uint16_t dip_words[DIP_WORDS];
  gadget gadgets[GADGET_COUNT];

  // Input.
  input_binding input_bindings[MAX_INPUTS];
  input_binding hotkey_bindings[HOTKEY_COUNT];
  SDL_GameController *controllers[MAX_CONTROLLERS];
  int32_t controller_count;
  input_word last_input_word;
  int32_t pulse_left[MAX_INPUTS];
  int32_t input_was_active[MAX_INPUTS];
  int32_t hold_until_release;
  int32_t combo_was_held;
  struct menu_input menu_input;

  // Sound.
  SDL_AudioDeviceID audio_device;
  audio_resampler *audio_stream;  // converts the game's rate to the device's; owned, made at open_audio
  SDL_AudioSpec audio_spec;
  int32_t underruns, drops;
  struct audio_pace audio_pace;
  // Why no device is open, short: the last failed open's SDL error; "" while
  // one is open.
  char audio_off_reason[160];

  // Menus, slots, movies, rewind.
  struct menu_state menu_state;
  slot_info slot_table[SLOT_COUNT];
  int32_t slots_dirty;
  FILE *movie_file;
  uint8_t *movie_buffer;
  size_t movie_size, movie_pos;
  char movie_status[128];
  // The recording's path, for the message when its data could not be written
  // and for the check at its end that the file is still there.
  char movie_path[PATH_BUFFER];
  int32_t movie_write_failed;  // 0, or the errno of the first write that failed
  struct rewind_ring rewind_ring;

  // Input and sound: pointer and stick state of the menu signals, kept
  // across passes (outside the per-pass menu_input).
  int32_t mouse_known, mouse_last_x, mouse_last_y;
  int32_t stick_direction;  // 0 none, 1 up, 2 down, 3 left, 4 right
  uint64_t stick_next_repeat;

  // Persistence: ROM status per version, and the ROM path that waits for the
  // player to confirm a switch (a path of its own, never cut to a message).
  int32_t version_status[MAX_VERSIONS];
  char version_status_text[MAX_VERSIONS][300];
  char pending_rom_path[PATH_BUFFER];
  // Why the autosave failed, while the player is asked whether to leave without it.
  char leave_unsaved_reason[160];

  // Menus: the ROM browser's listing and the version cards.
  dir_entry *browse_list;
  int32_t browse_count, browse_roots, browse_show_all;
  // The folder the browser has just gone up from: its row takes the cursor.
  char browse_left[512];
  game_profile version_profiles[MAX_VERSIONS];
  int32_t version_profiles_loaded;

  // Menus: how many times menu_draw has run, and the count at which the ROM
  // browser was last drawn (a gap means it is entered afresh).
  uint64_t menu_draws;
  uint64_t browse_last_drawn;

  // ROM detection: remembered checks, the oldest replaced first.
  rom_check rom_checks[ROM_CHECK_COUNT];
  int32_t next_rom_check;

  // NVRAM: the buffer the adapter writes its image into, kept between saves
  // so that the periodic save allocates nothing once it has the size it needs.
  uint8_t *nvram_buffer;
  size_t nvram_capacity;
  // 1 while the NVRAM file of the loaded game is one the adapter refused: the
  // first save keeps it beside as "<name>.bad" before it writes a new one.
  int32_t nvram_refused;
  // 1 from then until a new file is written: the new file takes the
  // permission bits and group of the one kept beside.
  int32_t nvram_replacing;
  file_access nvram_replaced_access;
  // 0, or the errno of a read of the loaded game's NVRAM file that found it
  // there but could not read it: that file is never replaced, so nothing is
  // saved for this game; told once (nvram_read_error_told).
  int32_t nvram_read_error;
  int32_t nvram_read_error_told;
  // The writes of the loaded game's NVRAM file that failed since the last one
  // that succeeded, and the reason of the last of them (0, an errno, or
  // NVRAM_IMAGE_GREW); while any failed, each periodic save writes again,
  // changed or not, since the game's changes are not on disk yet.
  int32_t nvram_failed_saves;
  int32_t nvram_save_error;
  // The file the last of those writes failed on (the file itself or the
  // "<name>.bad" beside it), for the line at exit that says it is not saved.
  char nvram_failed_path[PATH_BUFFER];

  // Main loop: the FE_PROFILE totals over the current 120 passes.
  double profile_draw_ms, profile_pass_ms;
  uint64_t profile_last_draw_start;
  int32_t profile_passes;
};

extern frontend_state frontend;
