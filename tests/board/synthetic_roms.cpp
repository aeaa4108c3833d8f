#include "tests/board/synthetic_roms.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "machine/byte_order.h"
#include "tests/support/test_support.h"

namespace synthetic_roms {
namespace {

constexpr uint32_t NAND_PAGE = 2112;
constexpr uint32_t NAND_PAGE_DATA = 2048;
constexpr uint32_t NAND_PAGES_PER_BLOCK = 64;
// Blocks of noise at the start of the NAND: the rest is patterned so that
// the archives stay small and quick to build.
constexpr uint32_t NAND_NOISE_BLOCKS = 8;
constexpr size_t CHUNK = 1 << 20;
// Bump when the generated contents change, so cached sets are rebuilt.
constexpr const char *GENERATOR_VERSION = "synthetic-roms 2";

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// Sound region bytes [at, at + n): the phrase table's entry 0, the phrase, zeros.
void fill_sound(const std::vector<uint8_t> &phrase, uint64_t at, uint8_t *dst, size_t n) {
  const uint8_t entry[4] = {0, uint8_t(PHRASE_OFFSET >> 16), uint8_t(PHRASE_OFFSET >> 8), uint8_t(PHRASE_OFFSET)};
  for (size_t i = 0; i < n; i++) {
    const uint64_t a = at + i;
    if (a < 4)
      dst[i] = entry[a];
    else if (a >= PHRASE_OFFSET && a - PHRASE_OFFSET < phrase.size())
      dst[i] = phrase[a - PHRASE_OFFSET];
    else
      dst[i] = 0;
  }
}

// Contents as the board sees them once loaded, bytes [pos, pos + n) of the
// file. `program` is the boot program, `phrase` the sound phrase.
void fill_logical(const rom_set_info &set, const rom_file_info &file, const std::vector<uint8_t> &program,
                  const std::vector<uint8_t> &phrase, uint64_t pos, uint8_t *dst, size_t n) {
  switch (file.region) {
    case ROM_REGION_PROGRAM:
      for (size_t i = 0; i < n; i++) {
        uint64_t a = pos + i;
        dst[i] = a < program.size() ? program[a] : 0xFF;
      }
      break;
    case ROM_REGION_NAND:
      for (size_t i = 0; i < n; i++) {
        uint64_t a = pos + i;
        uint32_t page = static_cast<uint32_t>(a / NAND_PAGE), k = static_cast<uint32_t>(a % NAND_PAGE);
        uint8_t v;
        if (k < 4)
          v = static_cast<uint8_t>(page >> (24 - 8 * k));
        else if (k < 8)
          v = static_cast<uint8_t>(set.game_index + 0x30);
        else if (k >= NAND_PAGE_DATA)
          v = 0xFF;
        else if (page / NAND_PAGES_PER_BLOCK < NAND_NOISE_BLOCKS)
          v = static_cast<uint8_t>(mix(static_cast<uint32_t>(a) ^ file.crc32));
        else
          v = static_cast<uint8_t>(k ^ page);
        dst[i] = v;
      }
      break;
    default: fill_sound(phrase, file.offset + pos, dst, n); break;
  }
}

// Streams one stored file to `sink` chunk by chunk, the last four bytes patched.
template <typename Sink>
void generate(const rom_set_info &set, const rom_file_info &file, const std::vector<uint8_t> &program, Sink sink) {
  if (file.size < 4 || file.size % 2) throw std::runtime_error("synthetic file too small or odd");
  const std::vector<uint8_t> phrase = sound_phrase();
  // The CRC patch must not land in the phrase.
  const uint64_t crc_at = uint64_t(file.offset) + file.size - 4;
  if (file.region == ROM_REGION_SOUND && crc_at < PHRASE_OFFSET + phrase.size() && PHRASE_OFFSET < crc_at + 4)
    throw std::runtime_error("sound phrase reaches the file's CRC bytes");
  std::vector<uint8_t> logical(CHUNK), stored(CHUNK);
  uLong crc = crc32_z(0, nullptr, 0);
  for (uint64_t pos = 0; pos < file.size; pos += CHUNK) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(CHUNK, file.size - pos));
    fill_logical(set, file, program, phrase, pos, logical.data(), n);
    for (size_t i = 0; i < n; i++) stored[i] = logical[i ^ file.swap];
    if (pos + n == file.size) {
      crc = crc32_z(crc, stored.data(), n - 4);
      crc32_patch(static_cast<uint32_t>(crc), file.crc32, stored.data() + n - 4);
    } else {
      crc = crc32_z(crc, stored.data(), n);
    }
    sink(stored.data(), n);
  }
}

// f is affine over GF(2) (as CRC-32 is in its data): f(x) = L(x) ^ f(0).
// Finds x with f(x) = target by elimination on the columns of L.
uint32_t solve_affine(const std::function<uint32_t(uint32_t)> &f, uint32_t target) {
  uint32_t base = f(0);
  uint32_t basis[32] = {}, combo[32] = {};  // basis[b]: a column sum with top bit b; combo: which columns
  for (int j = 0; j < 32; j++) {
    uint32_t v = f(1u << j) ^ base, c = 1u << j;
    for (int b = 31; b >= 0 && v; b--) {
      if (!(v >> b & 1)) continue;
      if (!basis[b]) {
        basis[b] = v;
        combo[b] = c;
        break;
      }
      v ^= basis[b];
      c ^= combo[b];
    }
  }
  uint32_t want = target ^ base, x = 0;
  for (int b = 31; b >= 0; b--) {
    if (!(want >> b & 1)) continue;
    if (!basis[b]) throw std::runtime_error("CRC patch has no solution");
    want ^= basis[b];
    x ^= combo[b];
  }
  return x;
}

std::string set_key(const rom_set_info &set, const std::vector<uint8_t> &program) {
  char buf[64];
  const std::vector<uint8_t> phrase = sound_phrase();
  std::snprintf(buf, sizeof buf, " %08lX %08lX", crc32_z(0, program.data(), program.size()),
                crc32_z(0, phrase.data(), phrase.size()));
  std::string key = std::string(GENERATOR_VERSION) + buf;
  for (const rom_file_info *f = set.files; f->name; f++) {
    std::snprintf(buf, sizeof buf, " %s:%X:%08X:%u", f->name, f->size, f->crc32, f->swap);
    key += buf;
  }
  return key;
}

void build_set(const rom_set_info &set, const std::string &dir, const rom_set_paths &paths) {
  test_support::remove_tree(dir);
  std::filesystem::create_directories(paths.folder);
  for (const rom_file_info *f = set.files; f->name; f++)
    if (!write_rom_file(set, *f, paths.folder + "/" + f->name)) throw std::runtime_error("cannot write synthetic file");
  zip_set_folder(set, paths.folder, paths.zip);
}

}  // namespace

void zip_set_folder(const rom_set_info &set, const std::string &folder, const std::string &zip) {
  // zip runs in the set's folder, so that the members carry bare names; a
  // relative archive path is made absolute first.
  const std::string archive = std::filesystem::absolute(zip).string();
  std::vector<std::string> stored = {"zip", "-q", "-X", "-0", archive};
  std::vector<std::string> deflated = {"zip", "-q", "-X", "-6", archive};
  for (const rom_file_info *f = set.files; f->name; f++)
    (f->region == ROM_REGION_PROGRAM ? stored : deflated).push_back(f->name);
  // zip adds to an archive that is there already.
  std::error_code ec;
  std::filesystem::remove(archive, ec);
  if (ec || test_support::run_program(stored, folder) != 0 || test_support::run_program(deflated, folder) != 0)
    throw std::runtime_error("zip failed: " + archive);
}

void crc32_patch(uint32_t crc_so_far, uint32_t target, uint8_t out[4]) {
  uint32_t x = solve_affine(
      [&](uint32_t v) {
        uint8_t b[4];
        put_u32(b, v);
        return static_cast<uint32_t>(crc32_z(crc_so_far, b, 4));
      },
      target);
  put_u32(out, x);
}

void force_crc32(std::vector<uint8_t> &data, size_t at, uint32_t target) {
  // Bytes in the middle: the tail's CRC is added back with the combine rule,
  // which keeps the whole affine in the patched value.
  uLong head = crc32_z(0, data.data(), at);
  uLong tail = crc32_z(0, data.data() + at + 4, data.size() - at - 4);
  z_off_t tail_len = static_cast<z_off_t>(data.size() - at - 4);
  uint32_t x = solve_affine(
      [&](uint32_t v) {
        uint8_t b[4];
        put_u32(b, v);
        return static_cast<uint32_t>(crc32_combine(crc32_z(head, b, 4), tail, tail_len));
      },
      target);
  put_u32(data.data() + at, x);
}

std::vector<uint8_t> sound_phrase() {
  std::vector<uint8_t> p = test_support::read_file(std::string(SYNTHETIC_PHRASE_DIR) + "/tone500.amm");
  if (p.empty()) throw std::runtime_error("sound phrase missing");
  return p;
}

std::vector<int16_t> sound_phrase_reference() {
  const std::vector<uint8_t> b = test_support::read_file(std::string(SYNTHETIC_PHRASE_DIR) + "/tone500.ref");
  if (b.empty()) throw std::runtime_error("sound phrase reference missing");
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return s;
}

std::vector<uint8_t> sound_region() {
  std::vector<uint8_t> r(ROM_SOUND_REGION_SIZE);
  fill_sound(sound_phrase(), 0, r.data(), r.size());
  return r;
}

std::vector<uint8_t> boot_program() {
  std::vector<uint8_t> img = test_support::read_file(std::string(SH3_IMAGE_DIR) + "/synthetic_boot.bin");
  if (img.empty()) throw std::runtime_error("boot program image missing");
  return img;
}

std::vector<uint8_t> make_rom_file(const rom_set_info &set, const rom_file_info &file) {
  std::vector<uint8_t> out;
  out.reserve(file.size);
  std::vector<uint8_t> program = boot_program();
  generate(set, file, program, [&](const uint8_t *p, size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

bool write_rom_file(const rom_set_info &set, const rom_file_info &file, const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  std::vector<uint8_t> program = boot_program();
  generate(set, file, program, [&](const uint8_t *p, size_t n) { ok = ok && std::fwrite(p, 1, n, f) == n; });
  return std::fclose(f) == 0 && ok;
}

const rom_set_paths &synthetic_rom_set(uint32_t game_index) {
  static std::mutex lock;
  static rom_set_paths made[3];
  static bool ready[3] = {};
  std::lock_guard<std::mutex> guard(lock);
  const rom_set_info &set = rom_set_by_index(game_index);
  if (ready[game_index]) return made[game_index];

  std::string root = SYNTHETIC_ROM_DIR;
  std::filesystem::create_directories(root);
  std::string dir = root + "/" + set.id;
  rom_set_paths &paths = made[game_index];
  paths.folder = dir + "/files";
  paths.zip = dir + "/" + set.archive_name;

  // Test processes run in parallel: one builds, the others wait on the lock.
  std::string lock_path = root + "/" + set.id + ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lock_path);
  std::string key = set_key(set, boot_program());
  std::string stamp = dir + "/ready";
  std::vector<uint8_t> have = test_support::read_file(stamp);
  if (std::string(have.begin(), have.end()) != key) {
    build_set(set, dir, paths);
    FILE *f = std::fopen(stamp.c_str(), "wb");
    if (!f || std::fwrite(key.data(), 1, key.size(), f) != key.size() || std::fclose(f) != 0)
      throw std::runtime_error("cannot write " + stamp);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  ready[game_index] = true;
  return paths;
}

}  // namespace synthetic_roms
