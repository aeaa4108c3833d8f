/*
 * Builds the synthetic game's ROM images for the board tests. The program image is read from disk
 * and written twice into a region filled with 0xFF, then packed into 64-bit words. NAND pages get
 * a pattern from nand_byte, and the sound region comes from synthetic_roms.
 */
#include "tests/board/board_game.h"

#include <stdexcept>

#include "tests/support/test_support.h"

namespace board_game {

std::vector<uint8_t> program_image() {
  std::vector<uint8_t> img = test_support::read_file(std::string(SH3_IMAGE_DIR) + "/synthetic_game.bin");
  if (img.empty()) throw std::runtime_error("synthetic game image missing");
  return img;
}

std::vector<uint8_t> phrase() { return synthetic_roms::sound_phrase(); }

void fill_rom(rom_images &rom) {
  rom.game_index = 0;
  const std::vector<uint8_t> img = program_image();
  // The image must fit below 0x200000, where its mirror copy starts.
  if (img.size() > 0x200000) throw std::runtime_error("program too large");
  std::vector<uint8_t> bytes(ROM_PROGRAM_REGION_SIZE, 0xFF);
  std::copy(img.begin(), img.end(), bytes.begin());
  std::copy(img.begin(), img.end(), bytes.begin() + 0x200000);
  rom.program.assign(ROM_PROGRAM_REGION_SIZE / 8, 0);
  // Byte i lands in word i/8 at shift (7 - i%8)*8, most significant first; byte 9 goes to word 1,
  // bits 48-55.
  for (size_t i = 0; i < bytes.size(); i++)
    rom.program[i >> 3] |= static_cast<uint64_t>(bytes[i]) << ((7 - (i & 7)) * 8);

  // 8 blocks of 64 pages make 512 pages. Only the first 2048 bytes of each 2112-byte page get the
  // pattern; the last 64 stay 0xFF.
  const uint32_t page_size = 2112, pages = NAND_TEST_BLOCKS * 64;
  rom.nand.assign(static_cast<size_t>(pages) * page_size, 0xFF);
  for (uint32_t p = 0; p < pages; p++)
    for (uint32_t k = 0; k < 2048; k++) rom.nand[static_cast<size_t>(p) * page_size + k] = nand_byte(p, k);

  rom.sound = synthetic_roms::sound_region();
}

}  // namespace board_game
