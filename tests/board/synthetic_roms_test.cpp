// The synthetic sets against the real catalogue, and the catalogue's own
// messages, letter for letter.
#include "tests/board/synthetic_roms.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "board/rom_sets.h"
#include "tests/board/rom_test_files.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace rom_test;
using synthetic_roms::synthetic_rom_set;

namespace {

// img.program packs the image into 64-bit words read highest byte first, so address a sits in word
// a >> 3 at shift (7 - (a & 7)) * 8; for a = 9 that is word 1, shift 48, its second-highest byte.
uint8_t program_byte(const rom_images &img, uint32_t a) { return uint8_t(img.program[a >> 3] >> ((7 - (a & 7)) * 8)); }

TEST(SyntheticRoms, ForcedCrcReachesAnyValue) {
  std::vector<uint8_t> data = pattern("force", 1000);
  // Targets include all-zero and all-one CRCs.
  const uint32_t targets[] = {0, 0xFFFFFFFF, 0x15321B30, 0x08C6FD62, 0x80000001};
  // The places include the first byte and 996, the last start that still leaves four bytes in a
  // 1000-byte buffer.
  const size_t places[] = {0, 1, 500, 996};
  for (uint32_t t : targets)
    for (size_t at : places) {
      std::vector<uint8_t> d = data;
      synthetic_roms::force_crc32(d, at, t);
      EXPECT_EQ(crc_of(d), t) << at;
      // Only the four bytes moved.
      for (size_t i = 0; i < d.size(); i++) {
        // Only the four patched bytes may differ from the original.
        if (i < at || i >= at + 4) {
          ASSERT_EQ(d[i], data[i]);
        }
      }
    }
  uint8_t tail[4];
  // crc32_patch is checked separately: it must produce four bytes that, fed after the running CRC
  // of the data, continue it to the target.
  uLong head = crc32_z(0, data.data(), data.size());
  synthetic_roms::crc32_patch(uint32_t(head), 0xDEADBEEF, tail);
  EXPECT_EQ(crc32_z(head, tail, 4), 0xDEADBEEFu);
}

class SyntheticSet : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SyntheticSet, ChecksAsFolderAndZipAndLoadsFromTheZip) {
  uint32_t game = GetParam();
  const rom_set_info &set = rom_set_by_index(game);
  const auto &paths = synthetic_rom_set(game);
  for (const std::string &p : {paths.folder, paths.zip}) {
    std::string error;
    // Preset to 9 so that a call which never writes `other` fails the -1 check.
    int32_t other = 9;
    EXPECT_TRUE(rom_check_set(game, p.c_str(), error, &other)) << p << ": " << error;
    EXPECT_EQ(other, -1);
  }
  rom_images img;
  std::string error;
  // Loading goes through the zip, so it also checks that a stored program and deflated files are
  // read back correctly.
  ASSERT_TRUE(rom_load_set(game, paths.zip.c_str(), img, error)) << error;
  EXPECT_EQ(img.game_index, int32_t(game));
  EXPECT_EQ(img.program_crc32, set.files[0].crc32);
  // The boot program stands at the reset address as the processor reads it,
  // and again in the mirror.
  std::vector<uint8_t> boot = synthetic_roms::boot_program();
  // Each boot byte must appear both from address 0 and at the same offset past 0x200000.
  for (uint32_t a = 0; a < boot.size(); a++) {
    ASSERT_EQ(program_byte(img, a), boot[a]) << a;
    ASSERT_EQ(program_byte(img, 0x200000 + a), boot[a]) << a;
  }
  // The NAND pages carry their own numbers, straight.
  EXPECT_EQ(img.nand[2112 * 5 + 3], 5);
  // Each NAND page starts with its own number, big-endian. Page 300 is 0x12C, so byte 2 is 1 and
  // byte 3 is 0x2C.
  EXPECT_EQ(img.nand[2112 * 300 + 2], 300 >> 8);
  EXPECT_EQ(img.nand[2112 * 300 + 3], 300 & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Games, SyntheticSet, ::testing::Values(0u, 1u, 2u));

// The columns of unzip -v give each member's length, method and CRC, which must match the
// catalogue: the program stored and the other files deflated.
TEST(SyntheticRoms, UnzipListsTheCatalogueCrcs) {
  for (uint32_t game = 0; game < 3; game++) {
    const rom_set_info &set = rom_set_by_index(game);
    const std::vector<std::string> listing =
        test_support::command_lines("unzip -v " + shell_quote(synthetic_rom_set(game).zip));
    int seen = 0;
    for (const std::string &line : listing) {
      std::istringstream words(line);
      std::string length, method, size, ratio, date, time, crc, name;
      // Lines that do not split into eight words are skipped, and so are lines whose name matches
      // no catalogue file.
      if (!(words >> length >> method >> size >> ratio >> date >> time >> crc >> name)) continue;
      for (const rom_file_info *f = set.files; f->name; f++) {
        if (name != f->name) continue;
        char want[16];
        std::snprintf(want, sizeof want, "%08x", f->crc32);
        EXPECT_EQ(crc, want) << name;
        EXPECT_EQ(length, std::to_string(f->size)) << name;
        EXPECT_EQ(method, f->region == ROM_REGION_PROGRAM ? "Stored" : "Defl:N") << name;
        seen++;
      }
    }
    // Each archive must list four catalogue files.
    EXPECT_EQ(seen, 4) << ::testing::PrintToString(listing);
  }
}

class CatalogueMessages : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override { dir = test_support::make_temp_dir("romcat"); }
  void TearDown() override { test_support::remove_tree(dir); }

  // A folder of links to files of the synthetic sets: {game, catalogue name, name in the folder}.
  struct link {
    uint32_t game;
    const char *file;
    const char *as;
  };
  // Builds a folder of symlinks under the temporary dir, which TearDown removes. The link targets
  // come from the shared synthetic sets, so those sets are never copied or changed.
  std::string linked(const std::string &name, const std::vector<link> &links) {
    std::string p = dir + "/" + name;
    fs::create_directories(p);
    for (const link &l : links) fs::create_symlink(synthetic_rom_set(l.game).folder + "/" + l.file, p + "/" + l.as);
    return p;
  }
};

TEST_F(CatalogueMessages, EveryExampleComesOutLetterForLetter) {
  std::string text = dir + "/readme.txt";
  // This file is not a ZIP, so the check fails with the "cannot open" message instead of a list of
  // missing files.
  write_file(text, {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'});
  struct example {
    uint32_t game;
    std::string path;
    std::string message;
  };
  const example examples[] = {
      {0, linked("two", {{0, "vellacrd_u4", "vellacrd_u4"}, {0, "u23", "u23"}}),
       "Vellacorde (ROM set 'vellacrd'): missing vellacrd_u2, u24"},
      {0,
       linked("bad", {{0, "vellacrd_u4", "vellacrd_u4"},
                      {0, "vellacrd_u2", "vellacrd_u2"},
                      {1, "u23", "u23"},
                      {0, "u24", "u24"}}),
       "Vellacorde (ROM set 'vellacrd'): wrong size or CRC: u23"},
      {0, synthetic_rom_set(1).folder,
       "Vellacorde (ROM set 'vellacrd'): missing vellacrd_u4, vellacrd_u2; wrong size or CRC: u23, u24"
       " - this looks like the set for Vellacorde Dovrin Ver 1.5"},
      {1, synthetic_rom_set(2).folder,
       "Vellacorde Dovrin Ver 1.5 (ROM set 'dovrin15'): missing dovrin15_u4, dovrin15_u2"
       " - this looks like the set for Vellacorde Dovrin Tenebrine"},
      {2, synthetic_rom_set(1).zip,
       "Vellacorde Dovrin Tenebrine (ROM set 'dovrintn'): missing dovrintni_u4, dovrintnk_u2"
       " - this looks like the set for Vellacorde Dovrin Ver 1.5"},
      {2, synthetic_rom_set(0).zip,
       "Vellacorde Dovrin Tenebrine (ROM set 'dovrintn'): missing dovrintni_u4, dovrintnk_u2;"
       " wrong size or CRC: u23, u24 - this looks like the set for Vellacorde"},
      {1, text, "cannot open " + text},
  };
  for (const example &e : examples) {
    SCOPED_TRACE(e.path);
    std::string error;
    int32_t other = 9;
    EXPECT_FALSE(rom_check_set(e.game, e.path.c_str(), error, &other));
    EXPECT_EQ(error, e.message);
  }
}

TEST_F(CatalogueMessages, RenamedProgramIsFoundByContentsAndLoads) {
  // The program's name gives no clue and two names differ only in case, so the loader has to find
  // these files by size and CRC rather than by name.
  std::string p = linked(
      "renamed",
      {{0, "vellacrd_u4", "program.bin"}, {0, "vellacrd_u2", "VELLACRD_U2"}, {0, "u23", "u23"}, {0, "u24", "U24"}});
  rom_images img;
  std::string error;
  ASSERT_TRUE(rom_load_set(0, p.c_str(), img, error)) << error;
  std::vector<uint8_t> prog = test_support::read_file(p + "/program.bin");
  std::vector<uint8_t> u24 = test_support::read_file(p + "/U24");
  ASSERT_EQ(prog.size(), 0x200000u);
  ASSERT_EQ(u24.size(), 0x400000u);
  EXPECT_EQ(img.program_crc32, 0x15321B30u);
  // The CRC is of the file as stored, before the loader swaps it.
  EXPECT_EQ(crc_of(prog), 0x15321B30u) << "the fingerprint is the CRC of the file before the swap";
  EXPECT_EQ(program_byte(img, 0), prog[1]);
  EXPECT_EQ(program_byte(img, 1), prog[0]);
  for (uint32_t a = 0; a < 0x200000; a += 0x1357) {
    // The stored program is byte-swapped in pairs, so image address a reads file byte a ^ 1, both
    // at the reset address and in the mirror.
    ASSERT_EQ(program_byte(img, a), prog[a ^ 1]) << a;
    ASSERT_EQ(program_byte(img, 0x200000 + a), prog[a ^ 1]) << a;
  }
  // u24 fills the upper half of the sound region from 0x400000, also swapped in pairs.
  for (uint32_t i = 0; i < 0x400000; i += 0x2467) ASSERT_EQ(img.sound[0x400000 + i], u24[i ^ 1]) << i;
  // The last sound byte, 0x7FFFFF, is u24's byte 0x3FFFFF; swapped, 0x3FFFFF ^ 1 gives 0x3FFFFE.
  EXPECT_EQ(img.sound[0x7FFFFF], u24[0x3FFFFE]);
}

}  // namespace
