#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/shared_image.h"
#include "machine/out_of_memory.h"

// The catalogue of the three ROM sets, the check of a user's archive or
// folder against it, and the loader into the board's ROM images.

enum : uint32_t { ROM_REGION_PROGRAM = 0, ROM_REGION_NAND = 1, ROM_REGION_SOUND = 2 };

constexpr uint32_t ROM_PROGRAM_REGION_SIZE = 0x400000;
constexpr uint32_t ROM_NAND_REGION_SIZE = 0x8400000;
constexpr uint32_t ROM_SOUND_REGION_SIZE = 0x800000;
// Files larger than this cannot be part of any set; they are never listed,
// so no size check can see them wrap around 32 bits.
constexpr uint64_t ROM_MAX_FILE_SIZE = 0x10000000;
// An archive, or a folder file read whole, may be at most this large.
constexpr uint64_t ROM_MAX_READ_SIZE = 0x20000000;

struct rom_file_info {
  const char *name;  // null ends a set's file list
  uint32_t size;
  uint32_t crc32;
  uint32_t region;
  uint32_t offset;  // where the file starts in its region
  uint8_t swap;     // XOR applied to the byte index while copying
};

struct rom_set_info {
  uint32_t game_index;
  const char *id;
  const char *set_name;
  const char *title;
  const char *description;
  const char *archive_name;
  const rom_file_info *files;
  uint32_t idle_poll_offset;
  uint32_t idle_loop_pc;
};

// A list of sets; the check and loader take one so that other catalogues
// (with contents that can be made up) go through exactly the same code.
struct rom_catalogue {
  const rom_set_info *sets;
  uint32_t count;
};

const rom_catalogue &rom_default_catalogue();

// Callers pass only indices below the catalogue's count.
const rom_set_info &rom_set_by_index(uint32_t game_index, const rom_catalogue &cat = rom_default_catalogue());

struct rom_images {
  int32_t game_index = 0;
  std::vector<uint64_t> program;  // 0x80000 big-endian 64-bit words
  shared_image nand;              // shared with the NAND flash's array until the game writes a page
  std::vector<uint8_t> sound;
  uint32_t program_crc32 = 0;  // CRC-32 of the program file as stored: the ROM fingerprint
};

struct rom_entry {
  std::string name;  // base name of the file
  uint32_t size = 0;
  uint32_t crc32 = 0;
  int32_t archive_index = -1;  // -1 in a folder
  uint8_t crc_known = 0;
};

struct zip;

// One opened archive or folder.
struct rom_source {
  uint8_t is_archive = 0;
  uint8_t opened = 0;
  std::string folder;
  std::vector<uint8_t> archive_data;
  struct zip *reader = nullptr;  // reads from archive_data, which must not move
  std::vector<rom_entry> entries;

  rom_source() = default;
  rom_source(const rom_source &) = delete;
  rom_source &operator=(const rom_source &) = delete;
  ~rom_source();

  // The entry's CRC-32; folder files are read for it once.
  uint32_t entry_crc(rom_entry &entry);
  // The entry's whole contents.
  bool read_entry(const rom_entry &entry, std::vector<uint8_t> &out);
  // True when the entry holds exactly `size` bytes; they go to dst.
  bool read_entry_exact(const rom_entry &entry, uint8_t *dst, uint64_t size);
  // The same handed to `put` a piece at a time (`at` is the piece's place
  // in the file), with the CRC-32 of the bytes read in *crc. An archive
  // member whose bytes do not match its directory's CRC-32 is refused.
  bool stream_entry(const rom_entry &entry, uint64_t size,
                    const std::function<bool(uint64_t at, const uint8_t *piece, size_t length)> &put, uint32_t *crc);
};

using rom_source_list = std::vector<std::unique_ptr<rom_source>>;

// Opening, finding and reading throw std::bad_alloc when memory runs out, the
// zip and zlib readers' own shortage included; the check and the loaders
// below answer OUT_OF_MEMORY_MESSAGE then.

void rom_open_source(rom_source_list &sources, const char *path);

// The matching entry or null; *source_out names the source that holds it.
rom_entry *rom_find_file(rom_source_list &sources, const rom_file_info &file, rom_source **source_out);

// other_set, when given, receives the index of another set that the path
// passes as, or -1.
bool rom_check_set(uint32_t game_index, const char *path, std::string &error, int32_t *other_set = nullptr,
                   const rom_catalogue &cat = rom_default_catalogue());

// Check, then load, from one opening of the path: an archive is read once.
bool rom_load_set(uint32_t game_index, const char *path, rom_images &out, std::string &error,
                  const rom_catalogue &cat = rom_default_catalogue());

// The load after a passing check. Files can change in between, so every one
// is verified again: "cannot read" + its name when it no longer matches.
bool rom_load_checked(uint32_t game_index, const char *path, rom_images &out, std::string &error,
                      const rom_catalogue &cat = rom_default_catalogue());
