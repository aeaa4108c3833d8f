#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "tests/board/synthetic_roms.h"

// The synthetic game of the board tests: its program (tests/board/
// synthetic_game.c), a made-up NAND image and the synthetic sets' sound ROM,
// whose one phrase the program plays on a looping channel, put straight into
// a board's ROM images as the first set would be.
namespace board_game {

// Mailbox words the program writes (0x0C001000 + 4 x index).
enum : uint32_t {
  MB_MAGIC = 0,
  MB_IRQ_COUNT = 1,
  MB_FRAMES = 2,
  MB_NAND_ID = 3,
  MB_NAND_PAGE = 4,
  MB_NAND_PROG = 8,
  MB_NAND_ERASED = 12,
  MB_NAND_STATUS = 13,
  MB_RTC = 14,
  MB_EEPROM_BACK = 21,
  MB_EEPROM_BLANK = 22,
  MB_HIGH_SUM = 23,
  MB_BLIT_POLLS = 24,
  MB_INPUT_C = 25,
  MB_INPUT_D = 26,
  MB_INPUT_F = 27,
  MB_INPUT_L = 28,
  MB_INPUT_E = 29,
  MB_SOUND_FRAME = 30,
  MB_BUSY_MODE = 31,
  MB_BUSY_WORK = 32,
  MB_DONE = 33,
};
constexpr uint32_t MAILBOX = 0x0C001000;
constexpr uint32_t PHRASE_OFFSET = synthetic_roms::PHRASE_OFFSET;
constexpr uint32_t NAND_TEST_BLOCKS = 8;

// NAND byte of page p, column k inside the test blocks.
inline uint8_t nand_byte(uint32_t page, uint32_t column) { return static_cast<uint8_t>(page + column * 3); }

// The program image (big-endian bytes, linked at the reset address).
std::vector<uint8_t> program_image();
// The AMM phrase placed at PHRASE_OFFSET of the sound ROM.
std::vector<uint8_t> phrase();
// Fills `rom` as the loader would for game 0: program and its mirror, NAND, sound.
void fill_rom(rom_images &rom);

inline uint32_t mailbox(board &b, uint32_t index) { return b.read32(MAILBOX + 4 * index); }

}  // namespace board_game
