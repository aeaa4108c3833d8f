/*
 * Builds the frontend's record for each of the three game sets. All three share one input layout,
 * the two info lines and the callbacks in adapter.cpp. Per game, only the settings-key prefix, the
 * id and the ROM validate and load callbacks differ, and those callbacks fix the game index. The
 * title, description and ROM hint come from the ROM set table, while the screen, timing and sound
 * figures are the same for every game. adapter_fill_descriptor zeroes a record before filling it,
 * so any field it does not set stays null or zero.
 */
#include <cstring>

#include "app/adapter.h"
#include "app/audio_pacer.h"
#include "board/rom_sets.h"
#include "frontend/game_adapter.h"

namespace {

// Must equal the number of rows INPUT_ROWS expands to. It sizes each table and is reported as
// input_count, so adding a row without raising it will not compile.
constexpr int32_t INPUT_COUNT = 23;

// One input table per game: the rows are shared, only the settings keys
// carry the game's prefix. SDL scancodes and game-controller buttons.
// clang-format off
#define INPUT_ROWS(P)                                                              \
  {                                                                                \
    {P "p1_up", "P1 Up", 1, INPUT_P1_UP, 82, -1, 11, 0},                           \
    {P "p1_down", "P1 Down", 1, INPUT_P1_DOWN, 81, -1, 12, 0},                     \
    {P "p1_left", "P1 Left", 1, INPUT_P1_LEFT, 80, -1, 13, 0},                     \
    {P "p1_right", "P1 Right", 1, INPUT_P1_RIGHT, 79, -1, 14, 0},                  \
    {P "p1_b1", "P1 Button A", 1, INPUT_P1_A, 29, -1, 0, 0},                       \
    {P "p1_b2", "P1 Button B", 1, INPUT_P1_B, 27, -1, 1, 0},                       \
    {P "p1_b3", "P1 Button C", 1, INPUT_P1_C, 6, -1, 2, 0},                        \
    {P "p1_b4", "P1 Button D", 1, INPUT_P1_D, 25, -1, 3, 0},                       \
    {P "p1_start", "P1 Start", 1, INPUT_P1_START, 40, 30, 6, 0},                   \
    {P "p2_up", "P2 Up", 2, INPUT_P2_UP, 12, -1, 11, 0},                           \
    {P "p2_down", "P2 Down", 2, INPUT_P2_DOWN, 14, -1, 12, 0},                     \
    {P "p2_left", "P2 Left", 2, INPUT_P2_LEFT, 13, -1, 13, 0},                     \
    {P "p2_right", "P2 Right", 2, INPUT_P2_RIGHT, 15, -1, 14, 0},                  \
    {P "p2_b1", "P2 Button A", 2, INPUT_P2_A, 9, -1, 0, 0},                        \
    {P "p2_b2", "P2 Button B", 2, INPUT_P2_B, 10, -1, 1, 0},                       \
    {P "p2_b3", "P2 Button C", 2, INPUT_P2_C, 11, -1, 2, 0},                       \
    {P "p2_b4", "P2 Button D", 2, INPUT_P2_D, 23, -1, 3, 0},                       \
    {P "p2_start", "P2 Start", 2, INPUT_P2_START, 31, -1, 6, 0},                   \
    {P "coin1", "Coin 1", 1, INPUT_COIN1, 34, -1, 4, 5},                           \
    {P "coin2", "Coin 2", 2, INPUT_COIN2, 35, -1, 4, 5},                           \
    {P "service1", "Service Coin", 0, INPUT_SERVICE_COIN, 38, -1, -1, 5},          \
    {P "service2", "Test Button (JAMMA)", 0, INPUT_TEST_BUTTON, 58, -1, -1, 0},    \
    {P "test", "Test Switch (S3)", 0, INPUT_TEST_SWITCH, 59, -1, -1, 0},           \
  }
// clang-format on

const adapter_input inputs_game0[INPUT_COUNT] = INPUT_ROWS("vella_");
const adapter_input inputs_game1[INPUT_COUNT] = INPUT_ROWS("d15_");
const adapter_input inputs_game2[INPUT_COUNT] = INPUT_ROWS("dtn_");
#undef INPUT_ROWS

// Both lines report only once a game is booted; each callback returns false otherwise.
const adapter_info_line info_lines[] = {
    {"version", "Current Game", adapter_info_current_game},
    {"native", "Recompiled Code", adapter_info_recompiled_code},
};

// Holds what differs between games. The record's ROM callbacks take no game index, so each game
// points at the wrapper that passes its own index.
struct game_constants {
  const char *id;
  const adapter_input *inputs;
  bool (*validate_rom)(const char *, char *, size_t);
  bool (*load_rom)(const char *, char *, size_t);
};

// Indexed directly by game_index, so only 0, 1 and 2 are valid.
const game_constants games[3] = {
    {"vellacrd", inputs_game0, adapter_validate_rom_game0, adapter_load_rom_game0},
    {"dovrin15", inputs_game1, adapter_validate_rom_game1, adapter_load_rom_game1},
    {"dovrintn", inputs_game2, adapter_validate_rom_game2, adapter_load_rom_game2},
};

}  // namespace

void adapter_fill_descriptor(game_adapter *out, int32_t game_index) {
  std::memset(out, 0, sizeof *out);
  const rom_set_info &set = rom_set_by_index(static_cast<uint32_t>(game_index));
  const game_constants &g = games[game_index];
  game_adapter &a = *out;
  a.id = g.id;
  a.profile_id = g.id;
  a.title = set.title;
  a.subtitle = "Quorvane RZ4400-K - SH-3 program recompiled to native code";
  a.description = set.description;
  a.rom_hint = set.archive_name;
  a.width = 320;
  a.height = 240;
  a.aspect = 4.0 / 3.0;
  a.rotation = 3;  // a vertical monitor: three quarter turns clockwise
  // These two rates are the ones AUDIO_FRAME_SHARE is derived from (16,000 / 60.024 ≈ 266.56
  // samples per frame). Changing either here leaves that constant stale, and only the pacer's 1/32
  // backlog correction would make up the difference.
  a.frame_rate = 60.024;
  a.sample_rate = 16000.0;
  // This is the same cap hand_out enforces, so one call never writes more than 4,096 stereo
  // frames.
  a.max_audio_frames = AUDIO_MAX_FRAMES;
  a.dip_word_count = 0;
  a.players = 2;
  a.inputs = g.inputs;
  a.input_count = INPUT_COUNT;
  a.dips = nullptr;
  a.dip_count = 0;
  a.info_lines = info_lines;
  // Must match the two entries of info_lines.
  a.info_line_count = 2;

  a.validate_rom = g.validate_rom;
  a.load_rom = g.load_rom;
  a.unload = adapter_unload;
  a.reset = adapter_reset;
  a.set_dips = adapter_set_dips;
  a.set_inputs = adapter_set_inputs;
  a.run_frame = adapter_run_frame;
  // Pictures go out only as 32-bit pixels through get_frame32.
  a.get_frame16 = nullptr;
  a.get_frame32 = adapter_get_frame32;
  a.save_state = adapter_save_state;
  a.check_state = adapter_check_state;
  a.rewind_capture = adapter_rewind_capture;
  a.rewind_restore = adapter_rewind_restore;
  a.load_state = adapter_load_state;
  a.rom_fingerprint = adapter_rom_fingerprint;
  a.adapter_version = "0.1.0";
  a.nvram_save = adapter_nvram_save;
  a.nvram_load = adapter_nvram_load;
  a.nvram_changed = adapter_nvram_changed;
  a.rewind_reset = adapter_rewind_reset;
  a.not_playable_reason = nullptr;
  a.rom_file_types = nullptr;
}
