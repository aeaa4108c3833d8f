// Damaged and crafted archives: each is refused with the right message, or,
// when its damage cannot be seen until the data is read, refused at the load.
// Never a crash, an unbounded allocation or a partly filled image.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#include "board/rom_sets.h"
#include "tests/board/rom_test_files.h"

namespace fs = std::filesystem;
using namespace rom_test;

namespace {

// A ZIP writer that puts down whatever the fields say, true or not.
struct raw_member {
  std::string name;
  std::vector<uint8_t> payload;  // the bytes as stored
  uint16_t method = 0;           // 0 stored, 8 deflated
  uint32_t crc = 0;
  uint64_t size = 0;  // declared uncompressed size
  bool zip64 = false;
  uint16_t flags = 0;
  uint32_t external_attr = 0;
};

void put16(std::vector<uint8_t> &o, uint32_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}
void put64(std::vector<uint8_t> &o, uint64_t v) {
  put32(o, uint32_t(v));
  put32(o, uint32_t(v >> 32));
}

// `base`: where the archive will start in its file, after that much leading data.
std::vector<uint8_t> build_zip(const std::vector<raw_member> &members, uint32_t base = 0) {
  std::vector<uint8_t> out, central;
  for (const raw_member &m : members) {
    uint32_t offset = base + uint32_t(out.size());
    std::vector<uint8_t> extra;
    if (m.zip64) {
      put16(extra, 1);
      put16(extra, 16);
      put64(extra, m.size);
      put64(extra, m.payload.size());
    }
    uint32_t size32 = m.zip64 ? 0xFFFFFFFFu : uint32_t(m.size);
    uint32_t csize32 = m.zip64 ? 0xFFFFFFFFu : uint32_t(m.payload.size());
    auto header = [&](std::vector<uint8_t> &o, bool local) {
      put32(o, local ? 0x04034b50 : 0x02014b50);
      if (!local) put16(o, 0x031E);
      put16(o, m.zip64 ? 45 : 20);
      put16(o, m.flags);
      put16(o, m.method);
      put16(o, 0);     // time
      put16(o, 0x21);  // 1980-01-01
      put32(o, m.crc);
      put32(o, csize32);
      put32(o, size32);
      put16(o, uint32_t(m.name.size()));
      put16(o, uint32_t(extra.size()));
      if (!local) {
        put16(o, 0);  // comment
        put16(o, 0);  // disk
        put16(o, 0);  // internal attributes
        put32(o, m.external_attr);
        put32(o, offset);
      }
      o.insert(o.end(), m.name.begin(), m.name.end());
      o.insert(o.end(), extra.begin(), extra.end());
    };
    header(out, true);
    out.insert(out.end(), m.payload.begin(), m.payload.end());
    header(central, false);
  }
  uint32_t cd_offset = base + uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, uint32_t(members.size()));
  put16(out, uint32_t(members.size()));
  put32(out, uint32_t(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t> &in) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::vector<uint8_t> out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef *>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class RomArchive : public ::testing::Test {
 protected:
  small_catalogue cat;
  std::string dir;

  void SetUp() override {
    dir = test_support::make_temp_dir("romzip");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { test_support::remove_tree(dir); }

  // An honest member holding file i of the alpha set.
  raw_member good(int i, const std::string &name, bool deflated) const {
    raw_member m;
    m.name = name;
    const auto &d = cat.contents[0][i];
    m.payload = deflated ? raw_deflate(d) : d;
    m.method = deflated ? 8 : 0;
    m.crc = crc_of(d);
    m.size = d.size();
    return m;
  }
  std::vector<raw_member> honest() const {
    return {good(0, "alpha_p", true), good(1, "alpha_n", true), good(2, "snd_a", false), good(3, "snd_b", true)};
  }
  std::string save(const std::string &name, const std::vector<uint8_t> &bytes) const {
    std::string p = dir + "/" + name;
    write_file(p, bytes);
    return p;
  }
};

TEST_F(RomArchive, HandMadeArchiveIsSound) {
  // The writer above must produce what the loader accepts, or the tests
  // below would prove nothing.
  std::string p = save("honest.zip", build_zip(honest()));
  EXPECT_EQ(run("unzip -tq " + shell_quote(p) + " >/dev/null"), 0);
  rom_images img;
  std::string error;
  ASSERT_TRUE(rom_load_set(0, p.c_str(), img, error, cat.cat)) << error;
  cat.expect_alpha_images(img);
}

TEST_F(RomArchive, UnopenableArchivesAreNamed) {
  std::string made = dir + "/made.zip";
  cat.write_set(0, dir);
  ASSERT_TRUE(python_zip(made, {{dir + "/alpha_p", "alpha_p", "deflated"}, {dir + "/alpha_n", "alpha_n", "stored"}}));
  std::vector<uint8_t> whole = test_support::read_file(made);
  std::vector<uint8_t> no_cd = build_zip(honest());
  // The end record now claims 65535 entries in a directory past the end of the file.
  size_t eocd = no_cd.size() - 22;
  no_cd[eocd + 8] = no_cd[eocd + 9] = no_cd[eocd + 10] = no_cd[eocd + 11] = 0xFF;
  no_cd[eocd + 16] = no_cd[eocd + 17] = no_cd[eocd + 18] = 0x7F;
  struct damaged {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  const damaged cases[] = {
      {"cut in half", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2)},
      {"last ten bytes cut", std::vector<uint8_t>(whole.begin(), whole.end() - 10)},
      {"plain text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}},
      {"empty file", {}},
      {"noise", pattern("noise", 4096)},
      {"directory out of bounds", no_cd},
  };
  for (const damaged &c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = save("damaged.zip", c.bytes);
    std::string error;
    int32_t other = 5;
    EXPECT_FALSE(rom_check_set(0, p.c_str(), error, &other, cat.cat));
    EXPECT_EQ(error, "cannot open " + p);
    EXPECT_EQ(other, -1);
    rom_images img;
    EXPECT_FALSE(rom_load_set(0, p.c_str(), img, error, cat.cat));
    EXPECT_EQ(error, "cannot open " + p);
  }
  std::string error;
  // An honest archive behind leading data that takes the file over the size
  // limit; its offsets count the leading data, so only the limit refuses it.
  // The gap is sparse and costs nothing to make.
  std::string huge = dir + "/huge.zip";
  {
    const uint32_t gap = uint32_t(ROM_MAX_READ_SIZE);
    std::vector<uint8_t> tail = build_zip(honest(), gap);
    write_file(huge, {});
    fs::resize_file(huge, gap);
    FILE *f = std::fopen(huge.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);
  }
  EXPECT_FALSE(rom_check_set(0, huge.c_str(), error, nullptr, cat.cat));
  EXPECT_EQ(error, "cannot open " + huge);
  std::string missing = dir + "/no such file.zip";
  EXPECT_FALSE(rom_check_set(0, missing.c_str(), error, nullptr, cat.cat));
  EXPECT_EQ(error, "cannot open " + missing);
  EXPECT_FALSE(rom_check_set(0, nullptr, error, nullptr, cat.cat));
  EXPECT_EQ(error, "cannot open (none)");
  EXPECT_FALSE(rom_check_set(0, "", error, nullptr, cat.cat));
  EXPECT_EQ(error, "cannot open (none)");
}

TEST_F(RomArchive, DamagedMembersAreRefusedAtTheLoad) {
  // The directory of each of these is honest, so the check passes: only
  // reading the data shows the fault.
  cat.write_set(0, dir);
  std::string tool = dir + "/tool.zip";
  ASSERT_EQ(run("cd " + shell_quote(dir) + " && zip -q -0 tool.zip snd_a && zip -q -9 tool.zip alpha_p alpha_n snd_b"),
            0);
  std::vector<uint8_t> tool_bytes = test_support::read_file(tool);
  auto flip_inside = [&](const std::string &name, size_t into) {
    std::vector<uint8_t> b = tool_bytes;
    // The first local header that carries the name; its data follows it.
    for (size_t i = 0; i + 30 < b.size(); i++) {
      if (b[i] != 'P' || b[i + 1] != 'K' || b[i + 2] != 3 || b[i + 3] != 4) continue;
      size_t nlen = b[i + 26] | b[i + 27] << 8, xlen = b[i + 28] | b[i + 29] << 8;
      if (std::string(b.begin() + i + 30, b.begin() + i + 30 + nlen) != name) continue;
      b[i + 30 + nlen + xlen + into] ^= 0x55;
      return b;
    }
    ADD_FAILURE() << "no member " << name;
    return b;
  };

  std::vector<raw_member> bomb = honest();
  bomb[1].payload = raw_deflate(std::vector<uint8_t>(32 << 20, 0));  // 32 MiB behind a 12 KiB claim
  std::vector<raw_member> short_data = honest();
  short_data[1].payload =
      raw_deflate(std::vector<uint8_t>(cat.contents[0][1].begin(), cat.contents[0][1].begin() + 0x2000));
  std::vector<raw_member> long_stored = honest();
  long_stored[2].payload.resize(long_stored[2].payload.size() + 1);  // declared size stays 0x800
  long_stored[2].size = 0x800;
  std::vector<raw_member> unknown_method = honest();
  unknown_method[3].method = 77;
  std::vector<raw_member> encrypted = honest();
  encrypted[3].flags = 1;

  struct damaged {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  const damaged cases[] = {
      {"zip tool, deflated data altered", flip_inside("alpha_n", 100), "cannot read alpha_n"},
      {"zip tool, stored data altered", flip_inside("snd_a", 0x400), "cannot read snd_a"},
      {"zip bomb", build_zip(bomb), "cannot read alpha_n"},
      {"less data than declared", build_zip(short_data), "cannot read alpha_n"},
      {"unknown compression method", build_zip(unknown_method), "cannot read snd_b"},
      {"encrypted member", build_zip(encrypted), "cannot read snd_b"},
  };
  for (const damaged &c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = save("damaged.zip", c.bytes);
    std::string error;
    EXPECT_TRUE(rom_check_set(0, p.c_str(), error, nullptr, cat.cat)) << error;
    rom_images img;
    img.sound.assign(4, 0);
    img.program_crc32 = 9;
    EXPECT_FALSE(rom_load_set(0, p.c_str(), img, error, cat.cat));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(img.program.empty() && img.nand.empty() && img.sound.empty()) << "nothing is partly loaded";
    EXPECT_EQ(img.program_crc32, 0u);
  }
}

TEST_F(RomArchive, HugeDeclaredSizesAreSkipped) {
  // Kept in 32 bits, 4 GiB + 0x3000 would read as alpha_n's 0x3000.
  struct claim {
    const char *what;
    uint64_t size;
    bool zip64;
  };
  const claim claims[] = {
      {"4 GiB more than the real size", 0x100000000ull + 0x3000, true},
      {"just over the largest file a set can hold", ROM_MAX_FILE_SIZE + 1, false},
  };
  for (const claim &c : claims) {
    SCOPED_TRACE(c.what);
    std::vector<raw_member> m = honest();
    m[1].size = c.size;
    m[1].zip64 = c.zip64;
    std::string p = save("huge.zip", build_zip(m));
    rom_source_list sources;
    rom_open_source(sources, p.c_str());
    ASSERT_TRUE(sources[0]->opened);
    EXPECT_EQ(sources[0]->entries.size(), 3u);
    std::string error;
    EXPECT_FALSE(rom_check_set(0, p.c_str(), error, nullptr, cat.cat));
    EXPECT_EQ(error, "Alpha Game (ROM set 'alpha'): missing alpha_n");
  }
}

TEST_F(RomArchive, StoredPathsCountOnlyByTheirLastPart) {
  std::string outside = dir + "/outside";
  fs::create_directories(outside + "/inner");
  std::vector<raw_member> m = {good(0, "../../alpha_p", true), good(1, "/etc/alpha_n", false),
                               good(2, "C:\\evil\\snd_a", true), good(3, "./x/../snd_b", true)};
  // A directory entry is no file even when it carries data, whether the name
  // or the attribute says so.
  raw_member dir_by_name = good(3, "snd_b/", false);
  raw_member dir_by_attr = good(1, "roms\\alpha_n", false);
  dir_by_attr.external_attr = 0x10;
  m.insert(m.begin(), dir_by_name);
  m.insert(m.begin(), dir_by_attr);
  std::string p = save("outside/inner/tricks.zip", build_zip(m));
  auto before = [&] {
    std::vector<std::string> names;
    for (auto &e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto listing = before();
  rom_source_list sources;
  rom_open_source(sources, p.c_str());
  ASSERT_EQ(sources[0]->entries.size(), 4u);
  EXPECT_EQ(sources[0]->entries[0].name, "alpha_p");
  EXPECT_EQ(sources[0]->entries[1].name, "alpha_n");
  EXPECT_EQ(sources[0]->entries[2].name, "snd_a");
  EXPECT_EQ(sources[0]->entries[3].name, "snd_b");
  rom_images img;
  std::string error;
  ASSERT_TRUE(rom_load_set(0, p.c_str(), img, error, cat.cat)) << error;
  cat.expect_alpha_images(img);
  EXPECT_EQ(before(), listing) << "nothing is written anywhere";
}

TEST_F(RomArchive, MutatedArchivesLoadRightOrNotAtAll) {
  // Random damage to an archive, mostly to its directory where the parsing
  // happens: whatever passes must load exactly the right bytes, everything
  // else must be refused with a message.
  std::vector<uint8_t> base = build_zip(honest());
  size_t eocd = base.size() - 22;
  size_t directory = base[eocd + 16] | base[eocd + 17] << 8 | base[eocd + 18] << 16;
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int passed = 0, refused = 0;
  for (int round = 0; round < 40; round++) {
    std::vector<uint8_t> b = base;
    int flips = 1 + int(next() % 4);
    for (int k = 0; k < flips; k++) {
      size_t at = round % 4 == 0 ? next() % b.size() : directory + next() % (b.size() - directory);
      b[at] ^= uint8_t(1 + next() % 255);
    }
    if (round % 10 == 9) b.resize(next() % b.size());
    std::string p = save("mutated.zip", b);
    std::string error;
    rom_images img;
    if (rom_load_set(0, p.c_str(), img, error, cat.cat)) {
      passed++;
      SCOPED_TRACE(round);
      cat.expect_alpha_images(img);
    } else {
      refused++;
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(img.nand.empty());
    }
  }
  // Both outcomes occur, or the damage is not reaching what it should.
  EXPECT_GT(refused, 0);
  EXPECT_GT(passed, 0);
}

}  // namespace
