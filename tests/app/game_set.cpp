/*
 * Builds ROM-set folders and an archive on disk for the tests from the first catalogued set.
 * make_set_with writes the program ROM and the sound file at offset 0 as real files through
 * stored_file, and links every other file to the shared synthetic set's copy. make_game_set and
 * make_counter_game_set differ only in the program image they pass in. make_game_set_zip builds a
 * set in a scratch folder, zips it, and removes the scratch folder whether the zip succeeds or
 * throws.
 */
#include "tests/app/game_set.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "board/rom_sets.h"
#include "tests/board/board_game.h"
#include "tests/board/synthetic_roms.h"
#include "tests/support/test_support.h"

namespace {

// The stored file: loaded bytes put back through the file's byte swap,
// then the CRC forced through the last four bytes (which nothing reads).
std::vector<uint8_t> stored_file(const rom_file_info &file, const std::vector<uint8_t> &logical) {
  std::vector<uint8_t> out(file.size);
  // XOR with the swap mask undoes the byte order used at load: with swap 1, out[0] takes
  // logical[1] and out[1] takes logical[0]; with 0 every byte stays in place.
  for (size_t i = 0; i < out.size(); i++) out[i] = logical[i ^ file.swap];
  synthetic_roms::force_crc32(out, out.size() - 4, file.crc32);
  return out;
}

void write_all(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  // A failed open, a short write or a failed close each throws, naming the path.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path);
}

// The set's files around `program`, a big-endian image linked at the reset address.
std::string make_set_with(const std::string &parent, const std::vector<uint8_t> &program) {
  const rom_set_info &set = rom_set_by_index(0);
  const synthetic_roms::rom_set_paths &shared = synthetic_roms::synthetic_rom_set(0);
  rom_images images;
  board_game::fill_rom(images);

  const std::string folder = parent + "/" + set.id;
  std::filesystem::create_directories(folder);
  // The file table ends at the entry whose name is null.
  for (const rom_file_info *f = set.files; f->name; f++) {
    const std::string path = folder + "/" + f->name;
    if (f->region == ROM_REGION_PROGRAM || (f->region == ROM_REGION_SOUND && f->offset == 0)) {
      // Bytes past the program or the sound phrase stay 0xFF, and the program must fit within
      // f->size.
      std::vector<uint8_t> logical(f->size, 0xFF);
      if (f->region == ROM_REGION_PROGRAM) {
        std::copy(program.begin(), program.end(), logical.begin());
      } else {
        std::copy(images.sound.begin(), images.sound.begin() + f->size, logical.begin());
      }
      write_all(path, stored_file(*f, logical));
    } else {
      std::filesystem::create_symlink(shared.folder + "/" + f->name, path);
    }
  }
  return folder;
}

}  // namespace

std::string make_game_set(const std::string &parent) { return make_set_with(parent, board_game::program_image()); }

std::string make_counter_game_set(const std::string &parent) {
  const std::vector<uint8_t> program = test_support::read_file(std::string(SH3_IMAGE_DIR) + "/counter_game.bin");
  if (program.empty()) throw std::runtime_error("counter game image missing");
  return make_set_with(parent, program);
}

void make_game_set_zip(const std::string &parent, const std::string &zip_path) {
  const std::string scratch = parent + "/zip_source";
  const std::string folder = make_game_set(scratch);
  // zip follows the links to the shared files and stores their contents.
  try {
    synthetic_roms::zip_set_folder(rom_set_by_index(0), folder, zip_path);
  } catch (...) {
    test_support::remove_tree(scratch);
    throw;
  }
  test_support::remove_tree(scratch);
}
