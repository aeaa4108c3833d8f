// Check and load against a small made-up catalogue, so that every rule of the
// search, the messages and the placement can be shown with tiny files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "board/rom_sets.h"
#include "tests/board/rom_test_files.h"

namespace fs = std::filesystem;
using namespace rom_test;

namespace {

// Fixture for the check and load tests. Each test gets a fresh temporary folder with set 0 written
// under alpha/ and set 1 under beta/, so any test can copy from either set or point a check
// straight at one of them.
class RomSetCheck : public ::testing::Test {
 protected:
  // Supplies the file descriptions as files[set][file], the raw bytes as contents[set][file], and
  // the catalogue cat.cat that every check, load and search here is run against.
  small_catalogue cat;
  std::string dir;

  void SetUp() override {
    dir = test_support::make_temp_dir("romsets");
    // A fatal failure in SetUp stops the test body from running, so no test writes into a path
    // built on an empty name.
    ASSERT_FALSE(dir.empty());
    fs::create_directories(dir + "/alpha");
    fs::create_directories(dir + "/beta");
    cat.write_set(0, dir + "/alpha");
    // The beta folder is needed by the case that points the alpha check at the other set's files.
    cat.write_set(1, dir + "/beta");
  }
  // Removes the whole tree, including every folder and archive the layouts and problems made
  // inside it.
  void TearDown() override { test_support::remove_tree(dir); }

  // Any nonzero set picks beta. For example, src(0, 2) is dir + "/alpha/" followed by the name of
  // file 2 of set 0.
  std::string src(int set, int file) const { return dir + (set ? "/beta/" : "/alpha/") + cat.files[set][file].name; }
  // A folder holding copies of files of the alpha set under the given names.
  std::string folder(const std::string &name, const std::vector<std::pair<int, std::string>> &files) const {
    // The folder is made directly under the test folder. Nested names such as "tree/ROMS/Alpha"
    // work because create_directories makes every missing parent.
    std::string path = dir + "/" + name;
    fs::create_directories(path);
    // With default options, copy_file fails if the target exists, so each folder name and each
    // copied name is used at most once per test.
    for (auto &[file, as] : files) fs::copy_file(src(0, file), path + "/" + as);
    return path;
  }

  // A layout is built only when its lambda is called, so a parameterized run creates only the one
  // layout it was given.
  struct layout {
    const char *what;
    std::function<std::string()> make;
  };
  // The index into this list is the test parameter, so the order is fixed and its length must
  // equal LAYOUT_COUNT.
  std::vector<layout> layouts() {
    // clang-format off
    return {
      {"folder", [&] { return dir + "/alpha"; }},
      {"folder with upper-case names",
       [&] { return folder("upper", {{0, "ALPHA_P"}, {1, "Alpha_N"}, {2, "SND_A"}, {3, "snd_B"}}); }},
      {"folder with the program under another name",
       [&] { return folder("renamed", {{0, "program.bin"}, {1, "alpha_n"}, {2, "snd_a"}, {3, "snd_b"}}); }},
      {"python zip, upper case, stored and deflated",
       [&] {
         std::string z = dir + "/upper.zip";
         // Member names differ from the catalogue's only in case, and the set must still pass, so
         // names are expected to match regardless of case.
         EXPECT_TRUE(python_zip(z, {{src(0, 0), "ALPHA_P", "stored"},
                                    {src(0, 1), "ALPHA_N", "deflated"},
                                    {src(0, 2), "Snd_A", "deflated"},
                                    {src(0, 3), "SND_B", "stored"}}));
         return z;
       }},
      {"python zip, sub-folders, backslashes and directory entries",
       [&] {
         std::string z = dir + "/nested.zip";
         // The "dir" rows have no source and write directory entries. One name uses backslashes
         // and snd_b sits at the top level, so each member has to be found by the last part of its
         // path.
         EXPECT_TRUE(python_zip(z, {{"", "roms/", "dir"},
                                    {"", "roms/alpha/", "dir"},
                                    {src(0, 0), "roms/alpha/alpha_p", "deflated"},
                                    {src(0, 1), "roms\\alpha\\alpha_n", "deflated"},
                                    {src(0, 2), "roms/alpha/snd_a", "stored"},
                                    {src(0, 3), "snd_b", "deflated"}}));
         return z;
       }},
      {"python zip64",
       [&] {
         std::string z = dir + "/z64.zip";
         EXPECT_TRUE(python_zip(z, {{src(0, 0), "alpha_p", "zip64"},
                                    {src(0, 1), "alpha_n", "zip64"},
                                    {src(0, 2), "snd_a", "zip64"},
                                    {src(0, 3), "snd_b", "zip64"}}));
         return z;
       }},
      {"python zip with the program under another name",
       [&] {
         std::string z = dir + "/renamed.zip";
         // The program file is present only as some/other.bin, so it can be found by size and CRC
         // alone, not by name.
         EXPECT_TRUE(python_zip(z, {{src(0, 1), "alpha_n", "deflated"},
                                    {src(0, 2), "snd_a", "deflated"},
                                    {src(0, 3), "snd_b", "deflated"},
                                    {src(0, 0), "some/other.bin", "deflated"}}));
         return z;
       }},
      {"zip tool, forced zip64 (end record and sizes)",
       [&] {
         std::string z = dir + "/tool64.zip";
         // -fz forces the zip64 form. The shell expands * inside the alpha folder, so the members
         // carry plain names.
         EXPECT_EQ(run("cd " + shell_quote(dir + "/alpha") + " && zip -q -fz " + shell_quote(z) + " *"), 0);
         return z;
       }},
      {"zip tool, tree with upper-case names, stored and deflated",
       [&] {
         folder("tree/ROMS/Alpha", {{0, "ALPHA_P"}, {2, "snd_a"}});
         folder("tree/misc", {{1, "alpha_n"}, {3, "SND_B"}});
         std::string z = dir + "/tool.zip";
         // The second zip command adds to the same archive. ROMS goes in stored (-0) and misc
         // deflated (-9), which gives upper-case paths and both methods in one file.
         EXPECT_EQ(run("cd " + shell_quote(dir + "/tree") + " && zip -q -r -0 " + shell_quote(z) +
                       " ROMS && zip -q -r -9 " + shell_quote(z) + " misc"),
                   0);
         return z;
       }},
    };
    // clang-format on
  }
};

// Every layout loads (and a load costs a 132 MiB NAND image), so each runs on its own.
class RomSetLayouts : public RomSetCheck, public ::testing::WithParamInterface<int> {};
// Checked against layouts().size() inside the test. Range(0, LAYOUT_COUNT) gives the parameters 0
// through 8.
constexpr int LAYOUT_COUNT = 9;

TEST_P(RomSetLayouts, SetPassesAndLoads) {
  std::vector<layout> all = layouts();
  ASSERT_EQ(all.size(), size_t(LAYOUT_COUNT));
  const layout &l = all[GetParam()];
  {
    SCOPED_TRACE(l.what);
    std::string path = l.make();
    // The preset values show that a passing check leaves the error text alone and sets the
    // other-set index to -1.
    std::string error = "untouched";
    int32_t other = 7;
    EXPECT_TRUE(rom_check_set(0, path.c_str(), error, &other, cat.cat));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(other, -1);
    rom_images img;
    // ASSERT rather than EXPECT, so the image comparison is not run on a failed load.
    ASSERT_TRUE(rom_load_set(0, path.c_str(), img, error, cat.cat)) << error;
    cat.expect_alpha_images(img);
  }
}

INSTANTIATE_TEST_SUITE_P(All, RomSetLayouts, ::testing::Range(0, LAYOUT_COUNT));

TEST_F(RomSetCheck, ProblemsAreReportedByName) {
  // Writes data under a name in a subfolder of the test folder, to plant wrong contents next to
  // correct copies.
  auto bad = [&](const std::string &where, const std::string &name, std::vector<uint8_t> data) {
    write_file(dir + "/" + where + "/" + name, data);
  };
  struct problem {
    const char *what;
    std::function<std::string()> make;
    const char *message;
  };
  // clang-format off
  const problem problems[] = {
      {"two files missing", [&] { return folder("two", {{0, "alpha_p"}, {2, "snd_a"}}); },
       "Alpha Game (ROM set 'alpha'): missing alpha_n, snd_b"},
      {"right size, other CRC",
       [&] {
         std::string p = folder("crc", {{0, "alpha_p"}, {1, "alpha_n"}, {3, "snd_b"}});
         // The planted file has 0x800 bytes, the same size as snd_a, so only the CRC can reject
         // it.
         bad("crc", "snd_a", pattern("other", 0x800));
         return p;
       },
       "Alpha Game (ROM set 'alpha'): wrong size or CRC: snd_a"},
      {"right CRC prefix, short file",
       [&] {
         std::string p = folder("short", {{0, "alpha_p"}, {1, "alpha_n"}, {2, "snd_a"}});
         auto d = cat.contents[0][3];
         d.resize(d.size() - 2);
         // The name matches in upper case, so the two-bytes-short file is reported as wrong, not
         // missing.
         bad("short", "SND_B", d);
         return p;
       },
       "Alpha Game (ROM set 'alpha'): wrong size or CRC: snd_b"},
      {"missing and wrong together",
       [&] {
         std::string p = folder("both", {{1, "alpha_n"}, {2, "snd_a"}});
         // Here 0x801 bytes means one byte more than snd_b. Missing names come first in the
         // message, then "; wrong size or CRC:".
         bad("both", "snd_b", pattern("x", 0x801));
         return p;
       },
       "Alpha Game (ROM set 'alpha'): missing alpha_p; wrong size or CRC: snd_b"},
      {"a name match wins over right contents under another name",
       [&] {
         std::string p = folder("name", {{0, "copy.bin"}, {1, "alpha_n"}, {2, "snd_a"}, {3, "snd_b"}});
         // copy.bin holds the right contents, but the file whose name matches is wrong, and it is
         // reported as such; the right contents under another name are not used.
         bad("name", "Alpha_P", pattern("y", 0x1000));
         return p;
       },
       "Alpha Game (ROM set 'alpha'): wrong size or CRC: alpha_p"},
      {"zip member with another CRC",
       [&] {
         std::string z = dir + "/wrong.zip";
         // The planted file has alpha_n's size of 0x3000 bytes, so the archive member is refused
         // for its CRC alone.
         bad("alpha", "fake", pattern("z", 0x3000));
         EXPECT_TRUE(python_zip(z, {{src(0, 0), "alpha_p", "deflated"},
                                    {dir + "/alpha/fake", "alpha_n", "deflated"},
                                    {src(0, 2), "snd_a", "stored"}}));
         return z;
       },
       "Alpha Game (ROM set 'alpha'): missing snd_b; wrong size or CRC: alpha_n"},
      {"the other set, which shares the sound files", [&] { return dir + "/beta"; },
       "Alpha Game (ROM set 'alpha'): missing alpha_p, alpha_n - this looks like the set for Beta Game"},
  };
  // clang-format on
  for (const problem &p : problems) {
    SCOPED_TRACE(p.what);
    std::string path = p.make();
    std::string error;
    EXPECT_FALSE(rom_check_set(0, path.c_str(), error, nullptr, cat.cat));
    std::string plain = p.message;
    // Without an other-set pointer the hint is left off. When the message has no hint, find
    // returns npos and substr keeps the whole string.
    plain = plain.substr(0, plain.find(" - this looks"));
    EXPECT_EQ(error, plain);
    int32_t other = 7;
    EXPECT_FALSE(rom_check_set(0, path.c_str(), error, &other, cat.cat));
    EXPECT_EQ(error, p.message);
    // The other-set index is 1 (beta) only when the hint names another set, and -1 otherwise.
    EXPECT_EQ(other, plain == p.message ? -1 : 1);
    rom_images img;
    // Preset bytes that a refused check must leave untouched, since the load stops before changing
    // the images.
    img.nand.assign(16, 1);
    EXPECT_FALSE(rom_load_set(0, path.c_str(), img, error, cat.cat));
    EXPECT_EQ(error, plain);
    EXPECT_EQ(img.nand.size(), 16u) << "a failed check leaves the images alone";
  }
}

TEST_F(RomSetCheck, LoadRefusesFilesChangedSinceTheCheck) {
  rom_images img;
  std::string error;
  // A full, successful load first, so the failure below must clear images that already held data.
  ASSERT_TRUE(rom_load_checked(0, (dir + "/alpha").c_str(), img, error, cat.cat));
  // Same size, other contents: only the CRC tells them apart.
  write_file(dir + "/alpha/snd_b", pattern("changed", 0x800));
  EXPECT_FALSE(rom_load_checked(0, (dir + "/alpha").c_str(), img, error, cat.cat));
  // The fault is found while reading, so the message is a read error, not a check report.
  EXPECT_EQ(error, "cannot read snd_b");
  EXPECT_TRUE(img.program.empty());
  EXPECT_TRUE(img.nand.empty());
  EXPECT_TRUE(img.sound.empty());
  EXPECT_EQ(img.program_crc32, 0u);
  // Grown after the check.
  auto grown = cat.contents[0][3];
  // One byte longer than the size the check saw.
  grown.push_back(0);
  write_file(dir + "/alpha/snd_b", grown);
  EXPECT_FALSE(rom_load_checked(0, (dir + "/alpha").c_str(), img, error, cat.cat));
  EXPECT_EQ(error, "cannot read snd_b");
}

TEST_F(RomSetCheck, OversizedFolderFilesCountAsMissing) {
  std::string p = folder("big", {{0, "alpha_p"}, {2, "snd_a"}, {3, "snd_b"}});
  // Sparse files: the limit is on the size the file system reports.
  write_file(p + "/alpha_n", {});
  // Just over ROM_MAX_FILE_SIZE, the file counts as missing. At exactly the limit (below) it
  // counts as found with the wrong size, so the limit is inclusive.
  fs::resize_file(p + "/alpha_n", ROM_MAX_FILE_SIZE + 1);
  std::string error;
  EXPECT_FALSE(rom_check_set(0, p.c_str(), error, nullptr, cat.cat));
  EXPECT_EQ(error, "Alpha Game (ROM set 'alpha'): missing alpha_n");
  fs::resize_file(p + "/alpha_n", ROM_MAX_FILE_SIZE);
  EXPECT_FALSE(rom_check_set(0, p.c_str(), error, nullptr, cat.cat));
  EXPECT_EQ(error, "Alpha Game (ROM set 'alpha'): wrong size or CRC: alpha_n");
}

TEST_F(RomSetCheck, LaterSourcesAnswerOnlyWithMatchingContents) {
  std::string wrong = folder("wrong", {});
  write_file(wrong + "/alpha_p", pattern("w", 0x1000));
  std::string right = folder("right", {{0, "ALPHA_P"}});
  std::string other = folder("other", {{0, "elsewhere"}});
  // The program file of set 0 is what every order below searches for.
  const rom_file_info &prog = cat.files[0][0];
  struct order {
    std::vector<std::string> paths;
    int answer;  // index of the source that answers, -1 for none
  };
  // clang-format off
  const order orders[] = {
      {{wrong, right}, 0},       // the first source's name match stands whatever it holds
      {{right, wrong}, 0},
      {{other, wrong}, 0},       // found by contents in the first source
      {{dir + "/nothing", wrong, right}, 2},  // a later name match must also match in contents
      {{dir + "/nothing", wrong}, -1},
      {{dir + "/nothing", wrong, other}, 2},
  };
  // clang-format on
  for (const order &o : orders) {
    rom_source_list sources;
    // Each path takes one slot, even when it does not exist. That is why answer 2 in {nothing,
    // wrong, right} picks the third path.
    for (const std::string &p : o.paths) rom_open_source(sources, p.c_str());
    rom_source *from = nullptr;
    // The rule these orders show: a name match in the first source stands whatever it holds, and a
    // later source answers only with matching contents.
    rom_entry *e = rom_find_file(sources, prog, &from);
    if (o.answer < 0) {
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(from, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(from, sources[o.answer].get());
    }
  }
}

TEST_F(RomSetCheck, FolderCrcIsReadOnlyForMatchingSizes) {
  // The files are copied under unrelated names, so every lookup has to go by size and CRC.
  std::string p = folder("lazy", {{0, "x"}, {1, "y"}});
  rom_source_list sources;
  rom_open_source(sources, p.c_str());
  ASSERT_TRUE(sources[0]->opened);
  ASSERT_EQ(sources[0]->entries.size(), 2u);
  // A null source pointer is accepted. No entry has the 2 KiB size, so no CRC needs reading.
  EXPECT_EQ(rom_find_file(sources, cat.files[0][2], nullptr), nullptr);  // no 2 KiB file
  // crc_known stays 0 until some search needs an entry's CRC.
  for (const rom_entry &e : sources[0]->entries) EXPECT_EQ(e.crc_known, 0) << e.name;
  EXPECT_NE(rom_find_file(sources, cat.files[0][0], nullptr), nullptr);
  // Only the entry whose size matched had its CRC computed; the other is still unread.
  EXPECT_EQ(sources[0]->entries[0].crc_known, 1);
  EXPECT_EQ(sources[0]->entries[1].crc_known, 0);
}

}  // namespace

namespace {

// The published layout of the three sets, typed in again here so that a slip
// in either copy shows.
TEST(RomCatalogue, HoldsThePublishedSets) {
  struct row {
    const char *name;
    uint32_t size, crc, region, offset;
    uint8_t swap;
  };
  struct set_row {
    const char *id, *title, *description, *archive;
    uint32_t idle_poll_offset, idle_loop_pc;
    // For u23 and u24, region 2 at offsets 0 and 0x400000, each 0x400000 bytes long, fill 0x800000
    // contiguous bytes. The 0x8400000 size is 132 MiB, the NAND size that RomSetLayouts mentions.
    row files[4];
  };
  const set_row sets[3] = {
      {"vellacrd",
       "Vellacorde",
       "Vella-Corde (2004/10/12.MASTER VER.)",
       "vellacrd.zip",
       0x24D8,
       0x0C04A2AA,
       {{"vellacrd_u4", 0x200000, 0x15321B30, 0, 0, 1},
        {"vellacrd_u2", 0x8400000, 0x4F0A842A, 1, 0, 0},
        {"u23", 0x400000, 0x138E2050, 2, 0, 1},
        {"u24", 0x400000, 0xE3D05C9F, 2, 0x400000, 1}}},
      {"dovrin15",
       "Vellacorde Dovrin Ver 1.5",
       "Vella-Corde Dovrin Ver 1.5 (2006/12/8.MASTER VER. 1.54.)",
       "dovrin15.zip",
       0x2310,
       0x0C05176A,
       {{"dovrin15_u4", 0x200000, 0xE8C5F128, 0, 0, 1},
        {"dovrin15_u2", 0x8400000, 0xB9EAE1FC, 1, 0, 0},
        {"u23", 0x400000, 0x39F1E1F4, 2, 0, 1},
        {"u24", 0x400000, 0xC631A766, 2, 0x400000, 1}}},
      {"dovrintn",
       "Vellacorde Dovrin Tenebrine",
       "Vella-Corde Dovrin Tenebrine - Another Ver (2009/11/27 INTERNATIONAL TN)",
       "dovrintn.zip",
       0x2310,
       0x0C05176A,
       {{"dovrintni_u4", 0x200000, 0x1971DD16, 0, 0, 1},
        {"dovrintnk_u2", 0x8400000, 0x08C6FD62, 1, 0, 0},
        {"u23", 0x400000, 0x39F1E1F4, 2, 0, 1},
        {"u24", 0x400000, 0xC631A766, 2, 0x400000, 1}}},
  };
  ASSERT_EQ(rom_default_catalogue().count, 3u);
  for (uint32_t g = 0; g < 3; g++) {
    const rom_set_info &s = rom_set_by_index(g);
    const set_row &w = sets[g];
    EXPECT_EQ(s.game_index, g);
    EXPECT_STREQ(s.id, w.id);
    // The set name is expected to equal the id for every set.
    EXPECT_STREQ(s.set_name, w.id);
    EXPECT_STREQ(s.title, w.title);
    EXPECT_STREQ(s.description, w.description);
    EXPECT_STREQ(s.archive_name, w.archive);
    EXPECT_EQ(s.idle_poll_offset, w.idle_poll_offset);
    EXPECT_EQ(s.idle_loop_pc, w.idle_loop_pc);
    for (int i = 0; i < 4; i++) {
      const rom_file_info &f = s.files[i];
      ASSERT_NE(f.name, nullptr);
      EXPECT_STREQ(f.name, w.files[i].name);
      EXPECT_EQ(f.size, w.files[i].size) << f.name;
      EXPECT_EQ(f.crc32, w.files[i].crc) << f.name;
      EXPECT_EQ(f.region, w.files[i].region) << f.name;
      EXPECT_EQ(f.offset, w.files[i].offset) << f.name;
      EXPECT_EQ(f.swap, w.files[i].swap) << f.name;
    }
    // After the four files, the list ends with an entry whose name is null.
    EXPECT_EQ(s.files[4].name, nullptr);
  }
}

}  // namespace
