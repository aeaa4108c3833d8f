#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The game adapter: the three game records (adapter_records.cpp) and the
// callbacks behind them (adapter.cpp), which keep the one board of the
// running game for the frontend; its sound hand-out is audio_pacer.h. Only
// plain types cross this header, so it can sit beside either the frontend's
// or the board's headers (both name the input bits).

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
// blocks. Empty when no game is booted; false, and empty, when memory ran
// out.
bool adapter_build_nvram_image(std::vector<uint8_t> &out);

// The board the adapter holds, powered on, or null; still owned by the
// adapter. A load powers its board on at once; power-ons asked for by an
// NVRAM restore or a reset are done when the board is next used, here or by
// a callback, and one that finds no memory drops the board.
board *adapter_board();
// Destroys the held board, if any (the program's last step).
void adapter_release_board();

// ---- the NVRAM image's layout: the magic, the EEPROM, then the changed
// NAND blocks as a block list (board/nand_change_block.h)
constexpr size_t NVRAM_EEPROM_BYTES = 512;
constexpr size_t NVRAM_HEADER_BYTES = 4 + NVRAM_EEPROM_BYTES;     // magic + EEPROM
constexpr size_t NVRAM_MIN_IMAGE_BYTES = NVRAM_HEADER_BYTES + 4;  // with a change count of 0

// True when `data` is a whole image: the magic, exactly 520 + N x (4 +
// NAND_BLOCK_BYTES) bytes with N the stored count, block indices in range
// and ascending. Otherwise false with the reason in `why`. NVRAM files are
// outside input.
bool nvram_image_valid(const uint8_t *data, size_t size, std::string &why);
