#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/rom_sets.h"

// Synthetic ROM sets that pass the catalogue check: the project's own boot
// program, made-up NAND data and a sound ROM with one real phrase, each
// file's CRC-32 forced to the catalogue's value through its last four bytes
// (which nothing reads).
namespace synthetic_roms {

// The sound region: entry 0 of the phrase table points at PHRASE_OFFSET,
// where a phrase of a 500 Hz tone lies (four AMM frames of 16 kHz mono made
// at build time, the last one short so that the phrase ends there); every
// other byte is zero. The tone's period divides the decoder's 32-sample rows,
// so the phrase repeats without a seam on a looping channel.
constexpr uint32_t PHRASE_OFFSET = 0x1000;
constexpr double PHRASE_TONE_HZ = 500.0;
std::vector<uint8_t> sound_phrase();
// mpg123's decoding of the phrase's frames: what one pass of the phrase plays
// once the decoder's history holds the phrase itself.
std::vector<int16_t> sound_phrase_reference();
// The whole sound region as the loader leaves it, but for the files' CRC
// patches.
std::vector<uint8_t> sound_region();

struct rom_set_paths {
  std::string folder;  // the set's files under their catalogue names
  std::string zip;     // the same files in a ZIP: the program stored, the rest deflated
};

// Builds game `game_index`'s set on first use and returns where it lies. The
// sets live in the build tree and are shared by every test process: the
// first caller builds them under a lock, later callers reuse them.
const rom_set_paths &synthetic_rom_set(uint32_t game_index);

// The image of the boot program as the processor sees it (big-endian).
std::vector<uint8_t> boot_program();

// Overwrites data[at..at+4) so that the CRC-32 of the whole buffer is `target`.
void force_crc32(std::vector<uint8_t> &data, size_t at, uint32_t target);

// The four bytes to append to data whose CRC-32 so far is `crc_so_far`
// so that the CRC-32 becomes `target`.
void crc32_patch(uint32_t crc_so_far, uint32_t target, uint8_t out[4]);

// Puts the catalogue files of `set` that lie in `folder` into the archive
// `zip`, made anew, as users keep them: the program stored, the other files
// deflated, links followed. Throws when zip fails.
void zip_set_folder(const rom_set_info &set, const std::string &folder, const std::string &zip);

// Contents of one catalogue file as it is stored (byte-swapped where the
// catalogue says so), CRC forced. The NAND file is 132 MiB: callers that can
// stream should use write_rom_file.
std::vector<uint8_t> make_rom_file(const rom_set_info &set, const rom_file_info &file);
bool write_rom_file(const rom_set_info &set, const rom_file_info &file, const std::string &path);

}  // namespace synthetic_roms
