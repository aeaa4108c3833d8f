#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The game adapter: the three game records and the callbacks behind them,
// which keep the one board of the running game for the frontend. Only plain
// types cross this header, so it can sit beside either the frontend's or the
// board's headers (both name the input bits).

struct game_adapter;
struct board;

// 1 runs every game on the interpreter; fixed before the frontend starts and
// read at every ROM load.
extern uint8_t interpreter_switch;

// Zeroes the record and fills it for game 0, 1 or 2.
void adapter_fill_descriptor(game_adapter *out, int32_t game_index);

// ---- callbacks of the records
bool adapter_validate_rom_index(int32_t game, const char *path, char *error, size_t error_size);
bool adapter_validate_rom_game0(const char *path, char *error, size_t error_size);
bool adapter_validate_rom_game1(const char *path, char *error, size_t error_size);
bool adapter_validate_rom_game2(const char *path, char *error, size_t error_size);
bool adapter_load_rom_index(int32_t game, const char *path, char *error, size_t error_size);
bool adapter_load_rom_game0(const char *path, char *error, size_t error_size);
bool adapter_load_rom_game1(const char *path, char *error, size_t error_size);
bool adapter_load_rom_game2(const char *path, char *error, size_t error_size);
void adapter_unload();
void adapter_reset();
void adapter_set_dips(const uint16_t *dip_words);
void adapter_set_inputs(uint32_t word);
int32_t adapter_run_frame(int16_t *sound, int32_t *frames, char *error, size_t error_size);
void adapter_get_frame32(uint32_t *pixels);
void *adapter_save_state(size_t *size);
bool adapter_check_state(const void *data, size_t size, char *error, size_t error_size);
bool adapter_load_state(const void *data, size_t size, char *error, size_t error_size);
uint32_t adapter_rom_fingerprint();
size_t adapter_nvram_save(void *buffer, size_t capacity);
bool adapter_nvram_load(const void *data, size_t size);
bool adapter_nvram_changed();
void *adapter_rewind_capture(size_t *size);
bool adapter_rewind_restore(const void *data, size_t size, int32_t step_base);
void adapter_rewind_reset();
bool adapter_info_current_game(char *buffer, size_t size);
bool adapter_info_recompiled_code(char *buffer, size_t size);

// The NVRAM image of the running board: "VELN", the EEPROM, the changed NAND
// blocks. Empty when no game is booted.
void adapter_build_nvram_image(std::vector<uint8_t> &out);

// The board the adapter holds, powered on, or null; still owned by the
// adapter. A load powers its board on at once; power-ons asked for by an
// NVRAM restore or a reset are done when the board is next used, here or by
// a callback, and one that finds no memory drops the board.
board *adapter_board();
// Destroys the held board, if any (the program's last step).
void adapter_release_board();

// ---- the NVRAM image's layout
constexpr size_t NVRAM_EEPROM_BYTES = 512;
constexpr size_t NVRAM_HEADER_BYTES = 4 + NVRAM_EEPROM_BYTES;     // magic + EEPROM
constexpr size_t NVRAM_MIN_IMAGE_BYTES = NVRAM_HEADER_BYTES + 4;  // with a change count of 0
constexpr size_t NVRAM_NAND_BLOCK_BYTES = 64 * 2112;
constexpr size_t NVRAM_NAND_ENTRY_BYTES = 4 + NVRAM_NAND_BLOCK_BYTES;
constexpr uint32_t NVRAM_NAND_BLOCKS = 1024;

// True when `data` is a whole image: the magic, exactly 520 + N x 135,172
// bytes with N the stored count, block indices in range and ascending.
// Otherwise false with the reason in `why`. NVRAM files are outside input.
bool nvram_image_valid(const uint8_t *data, size_t size, std::string &why);

// ---- sound hand-out
// Turns the board's 16 kHz mono float stream into the frontend's 16-bit
// stereo with a latency of its own: nothing until 1,200 samples have
// gathered, then per frame the frame's share of the second (with the
// fraction carried) plus 1/32 of the backlog's distance from 500 samples,
// so the backlog settles near 31 ms whatever the frontend's pacing.
struct audio_pacer {
  std::vector<float> backlog;
  uint8_t primed = 0;
  double carry = 0.0;

  void reset();
  // Appends one frame's samples, writes what is due as interleaved stereo
  // (at most 4,096 frames) and returns the number of frames written.
  int32_t hand_out(const float *samples, size_t count, int16_t *out);
};

constexpr double AUDIO_FRAME_SHARE = 266.5600426496068;  // 16,000 / 60.024
constexpr size_t AUDIO_PRIME_SAMPLES = 1200;
constexpr int32_t AUDIO_TARGET_BACKLOG = 500;
constexpr int32_t AUDIO_MAX_FRAMES = 4096;

// One float sample as the frontend's 16-bit value.
int16_t audio_sample_to_i16(float v);
