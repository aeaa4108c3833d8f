#pragma once
// Helpers for the ROM-set tests: a small catalogue whose contents the tests
// make up, and archives written by the zip tool or by Python's zipfile.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/rom_sets.h"
#include "tests/support/test_support.h"

namespace rom_test {

inline std::vector<uint8_t> pattern(const std::string &seed, size_t size) {
  std::vector<uint8_t> out(size);
  uint32_t x = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef *>(seed.data()), seed.size())) | 1;
  for (size_t i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

inline uint32_t crc_of(const std::vector<uint8_t> &d) { return static_cast<uint32_t>(crc32_z(0, d.data(), d.size())); }

inline void write_file(const std::string &path, const std::vector<uint8_t> &data) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
  std::fclose(f);
}

inline std::string shell_quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline int run(const std::string &cmd) { return std::system(cmd.c_str()); }

// Writes an archive with Python's zipfile. Each member is
// {source file or "" for a directory, stored name, "stored" | "deflated" | "zip64" | "dir"}.
struct member {
  std::string source, name, method;
};
inline bool python_zip(const std::string &out, const std::vector<member> &members) {
  std::string script = out + ".py";
  FILE *f = std::fopen(script.c_str(), "w");
  if (!f) return false;
  std::fputs(
      "import sys, zipfile\n"
      "out = sys.argv[1]\n"
      "args = sys.argv[2:]\n"
      "with zipfile.ZipFile(out, 'w') as z:\n"
      "    for i in range(0, len(args), 3):\n"
      "        src, name, how = args[i], args[i + 1], args[i + 2]\n"
      "        if how == 'dir':\n"
      "            z.writestr(zipfile.ZipInfo(name), b'')\n"
      "            continue\n"
      "        data = open(src, 'rb').read()\n"
      "        info = zipfile.ZipInfo(name)\n"
      "        info.compress_type = zipfile.ZIP_STORED if how == 'stored' else zipfile.ZIP_DEFLATED\n"
      "        with z.open(info, 'w', force_zip64=(how == 'zip64')) as w:\n"
      "            w.write(data)\n",
      f);
  std::fclose(f);
  std::string cmd = PYTHON3 " " + shell_quote(script) + " " + shell_quote(out);
  for (const member &m : members) {
    cmd += ' ';
    cmd += shell_quote(m.source);
    cmd += ' ';
    cmd += shell_quote(m.name);
    cmd += ' ';
    cmd += m.method;
  }
  bool ok = run(cmd) == 0;
  std::remove(script.c_str());
  return ok;
}

// Two small sets laid out like the real ones: a swapped program, a straight
// NAND file placed at an offset, and two swapped sound files that both sets share.
struct small_catalogue {
  rom_file_info files[2][5];
  rom_set_info sets[2];
  rom_catalogue cat;
  std::vector<std::vector<uint8_t>> contents[2];

  small_catalogue() {
    const char *names[2][4] = {{"alpha_p", "alpha_n", "snd_a", "snd_b"}, {"beta_p", "beta_n", "snd_a", "snd_b"}};
    const uint32_t sizes[4] = {0x1000, 0x3000, 0x800, 0x800};
    const uint32_t regions[4] = {ROM_REGION_PROGRAM, ROM_REGION_NAND, ROM_REGION_SOUND, ROM_REGION_SOUND};
    const uint32_t offsets[4] = {0, 0x2000, 0, 0x400000};
    const uint8_t swaps[4] = {1, 0, 1, 1};
    for (int s = 0; s < 2; s++) {
      for (int i = 0; i < 4; i++) {
        contents[s].push_back(pattern(names[s][i], sizes[i]));
        files[s][i] = {names[s][i], sizes[i], crc_of(contents[s][i]), regions[i], offsets[i], swaps[i]};
      }
      files[s][4] = {nullptr, 0, 0, 0, 0, 0};
    }
    sets[0] = {0, "alpha", "alpha", "Alpha Game", "Alpha (test)", "alpha.zip", files[0], 0x100, 0x0C000000};
    sets[1] = {1, "beta", "beta", "Beta Game", "Beta (test)", "beta.zip", files[1], 0x200, 0x0C000010};
    cat = {sets, 2};
  }

  // The images the small alpha set must give, built byte by byte.
  void expect_alpha_images(const rom_images &img) const {
    const auto &c = contents[0];
    ASSERT_EQ(img.program.size(), 0x80000u);
    ASSERT_EQ(img.nand.size(), size_t(ROM_NAND_REGION_SIZE));
    ASSERT_EQ(img.sound.size(), size_t(ROM_SOUND_REGION_SIZE));
    EXPECT_EQ(img.game_index, 0);
    EXPECT_EQ(img.program_crc32, crc_of(c[0]));
    auto prog_byte = [&](uint32_t a) { return uint8_t(img.program[a >> 3] >> ((7 - (a & 7)) * 8)); };
    // The 4 KiB program repeats through the whole 4 MiB window, swapped.
    for (uint32_t a = 0; a < ROM_PROGRAM_REGION_SIZE; a += 0x1001)
      ASSERT_EQ(prog_byte(a), c[0][(a % 0x1000) ^ 1]) << std::hex << a;
    EXPECT_EQ(prog_byte(0), c[0][1]);
    EXPECT_EQ(prog_byte(1), c[0][0]);
    EXPECT_EQ(prog_byte(0x3FFFFF), c[0][0xFFE]);
    // NAND straight at 0x2000, erased elsewhere.
    EXPECT_EQ(img.nand[0x1FFF], 0xFF);
    EXPECT_TRUE(std::equal(c[1].begin(), c[1].end(), img.nand.begin() + 0x2000));
    EXPECT_EQ(img.nand[0x5000], 0xFF);
    EXPECT_EQ(img.nand[ROM_NAND_REGION_SIZE - 1], 0xFF);
    // Sound files swapped at 0 and 0x400000.
    for (uint32_t i = 0; i < 0x800; i++) {
      ASSERT_EQ(img.sound[i], c[2][i ^ 1]) << i;
      ASSERT_EQ(img.sound[0x400000 + i], c[3][i ^ 1]) << i;
    }
    EXPECT_EQ(img.sound[0x800], 0xFF);
    EXPECT_EQ(img.sound[0x3FFFFF], 0xFF);
    EXPECT_EQ(img.sound[0x400800], 0xFF);
  }

  // Writes set s's files into `dir` under their catalogue names.
  void write_set(int s, const std::string &dir) const {
    for (int i = 0; i < 4; i++) write_file(dir + "/" + files[s][i].name, contents[s][i]);
  }
};

}  // namespace rom_test
