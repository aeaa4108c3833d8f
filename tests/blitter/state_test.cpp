// The blitter's state section and the FPGA bitstream receiver.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "blit_fixture.h"
#include "machine/byte_order.h"

using namespace blit_test;

namespace {

// The rewind form is the fixed fields alone. The full form adds a 4096-byte tile bitmap at 290476,
// a raw size at 294572, a compressed size at 294580 and compressed tile data from 294588.
constexpr size_t REWIND_SIZE = 290476;
constexpr size_t BITMAP_AT = 290476, RAW_SIZE_AT = 294572, PACKED_SIZE_AT = 294580, DATA_AT = 294588;

// Fills every saved field with a distinct value, including negative scrolls and a busy_time wider
// than 32 bits.
void set_fields(blitter &b) {
  b.list_address = 0x0C001234;
  b.scroll0_x = -7;
  b.scroll0_y = 4000;
  b.scroll1_x = 123;
  b.scroll1_y = -456;
  b.worker_list_address = 0x00ABCDE0;
  b.clip_origin_x = 11;
  b.clip_origin_y = -22;
  b.clip = clip_rect{-21, 362, -54, 249};
  b.busy = 1;
  b.busy_time = 0x123456789ull;
  b.idle_op_bytes = 42;
  b.fpga_bit_count = 2323240;
  b.fpga_last_port = 0x38;
  b.fpga_version = 2;
  // Marks every 101st bitstream byte, so a partial copy of the bitstream shows.
  for (size_t i = 0; i < b.fpga_bits.size(); i += 101) b.fpga_bits[i] = static_cast<uint8_t>(i * 7);
}

void expect_same_fields(const blitter &a, const blitter &b) {
  EXPECT_EQ(a.list_address, b.list_address);
  EXPECT_EQ(a.scroll0_x, b.scroll0_x);
  EXPECT_EQ(a.scroll0_y, b.scroll0_y);
  EXPECT_EQ(a.scroll1_x, b.scroll1_x);
  EXPECT_EQ(a.scroll1_y, b.scroll1_y);
  EXPECT_EQ(a.worker_list_address, b.worker_list_address);
  EXPECT_EQ(a.clip_origin_x, b.clip_origin_x);
  EXPECT_EQ(a.clip_origin_y, b.clip_origin_y);
  EXPECT_EQ(a.clip.min_x, b.clip.min_x);
  EXPECT_EQ(a.clip.max_x, b.clip.max_x);
  EXPECT_EQ(a.clip.min_y, b.clip.min_y);
  EXPECT_EQ(a.clip.max_y, b.clip.max_y);
  EXPECT_EQ(a.busy, b.busy);
  EXPECT_EQ(a.busy_time, b.busy_time);
  EXPECT_EQ(a.idle_op_bytes, b.idle_op_bytes);
  EXPECT_EQ(a.fpga_bit_count, b.fpga_bit_count);
  EXPECT_EQ(a.fpga_last_port, b.fpga_last_port);
  EXPECT_EQ(a.fpga_version, b.fpga_version);
  EXPECT_TRUE(a.fpga_bits == b.fpga_bits);
}

TEST(BlitterState, RewindFormRoundTripAndExactSize) {
  device a, b;
  set_fields(a.b);
  a.px(5, 5) = 0x20000008;
  state_vector s;
  // false selects the rewind form, which leaves out video memory.
  a.b.save_state(s, false);
  ASSERT_EQ(s.size(), REWIND_SIZE);
  // The fixed fields sit where the layout puts them, little-endian.
  EXPECT_EQ(s[0], 0x34);
  EXPECT_EQ(s[3], 0x0C);
  EXPECT_EQ(get_u64(s.data() + 52), 0x123456789ull);
  EXPECT_EQ(s[66], 0x38);
  b.px(5, 5) = 0x77;
  state_reader r(s.data(), s.size());
  b.b.load_state(r, false);
  EXPECT_FALSE(r.failed);
  // The load consumes exactly the saved section.
  EXPECT_EQ(r.pos, s.size());
  expect_same_fields(a.b, b.b);
  EXPECT_EQ(b.px(5, 5), 0x77u);  // video memory is not part of the rewind form
  // A rewind load leaves lists_started at 0; full loads raise it.
  EXPECT_EQ(b.b.lists_started, 0u);
}

TEST(BlitterState, FullFormRoundTrip) {
  device a, b;
  set_fields(a.b);
  std::mt19937 rng(3);
  // Or-ing in 1 keeps every written pixel non-zero, so its tile counts as used.
  for (int i = 0; i < 2000; i++) a.px(rng() % 8192, rng() % 4096) = rng() | 1;
  // Fills the whole last row, reaching the last row of tiles.
  for (int x = 0; x < 8192; x++) a.px(x, 4095) = static_cast<uint32_t>(x);
  b.px(100, 100) = 0xDEAD;  // must be cleared: its tile is empty in the state
  state_vector s;
  a.b.save_state(s, true);
  state_reader r(s.data(), s.size());
  b.b.load_state(r, true);
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.pos, s.size());
  expect_same_fields(a.b, b.b);
  EXPECT_EQ(b.b.lists_started, 1u);
  EXPECT_EQ(std::memcmp(a.b.vram->pixels, b.b.vram->pixels, size_t{8192} * 4096 * 4), 0);
  // The loaded tiles count as used: saving again gives the same section.
  state_vector again;
  b.b.save_state(again, true);
  EXPECT_TRUE(again == s);
}

std::vector<uint8_t> inflate_tiles(const state_vector &s) {
  // The compressed data must fill the rest of the section.
  const uint64_t raw = get_u64(s.data() + RAW_SIZE_AT), packed = get_u64(s.data() + PACKED_SIZE_AT);
  EXPECT_EQ(s.size(), DATA_AT + packed);
  // Sixteen spare bytes let a stream slightly longer than the raw size still inflate, so the size
  // checks report it.
  std::vector<uint8_t> out(raw + 16);
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, s.data() + DATA_AT, packed), Z_OK);
  out.resize(n);
  return out;
}

TEST(BlitterState, TileStreamStoresOnlyUsedTiles) {
  const struct {
    const char *what;
    int x, y;
    size_t bitmap_byte;
    uint8_t bitmap_value;
    size_t offset_in_tile;
  } cases[] = {
      {"pixel at (33, 0): tile 1", 33, 0, 0, 0x02, 4},
      {"pixel at (0, 32): tile 256", 0, 32, 32, 0x01, 0},
      {"pixel at (8191, 4095): last tile", 8191, 4095, 4095, 0x80, 31 * 128 + 31 * 4},
  };
  device d;
  for (const auto &c : cases) {
    d.px(c.x, c.y) = 0xA1B2C3D4;
    state_vector s;
    d.b.save_state(s, true);
    // Clears the pixel again, so each case saves exactly one used tile.
    d.px(c.x, c.y) = 0;
    for (size_t i = 0; i < 4096; i++)
      EXPECT_EQ(s[BITMAP_AT + i], i == c.bitmap_byte ? c.bitmap_value : 0) << c.what << " byte " << i;
    EXPECT_EQ(get_u64(s.data() + RAW_SIZE_AT), 4096u) << c.what;
    const std::vector<uint8_t> tiles = inflate_tiles(s);
    ASSERT_EQ(tiles.size(), 4096u) << c.what;
    for (size_t i = 0; i < 4096; i++) {
      const size_t k = i - c.offset_in_tile;
      // Pixels are stored little-endian: D4, C3, B2, A1. For i below the offset, k wraps around
      // and the first test excludes it.
      const uint8_t want = i >= c.offset_in_tile && k < 4 ? static_cast<uint8_t>(0xA1B2C3D4u >> (8 * k)) : 0;
      ASSERT_EQ(tiles[i], want) << c.what << " byte " << i;
    }
  }
  state_vector s;
  d.b.save_state(s, true);
  for (size_t i = 0; i < 4096; i++) ASSERT_EQ(s[BITMAP_AT + i], 0);
  // Empty memory stores no tiles and a tiny stream.
  EXPECT_EQ(get_u64(s.data() + RAW_SIZE_AT), 0u);
  EXPECT_LT(get_u64(s.data() + PACKED_SIZE_AT), 16u);
  EXPECT_TRUE(inflate_tiles(s).empty());
  d.px(1, 1) = 5;
  state_reader r(s.data(), s.size());
  d.b.load_state(r, true);
  EXPECT_FALSE(r.failed);
  // Loading a state with no tiles clears memory.
  EXPECT_EQ(d.px(1, 1), 0u);
}

// A saved full form of a video memory with two used tiles.
state_vector two_tile_state() {
  device d;
  d.px(40, 3) = 0x11;
  d.px(700, 900) = 0x22;
  state_vector s;
  d.b.save_state(s, true);
  return s;
}

TEST(BlitterState, DamagedSectionsAreRefused) {
  const state_vector good = two_tile_state();
  // clang-format off
  struct fcase {
    const char *what;
    void (*damage)(state_vector &);
    bool vram_untouched;
  } cases[] = {
      {"cut inside the fixed fields", [](state_vector &s) { s.resize(40); }, true},
      {"cut inside the bitstream", [](state_vector &s) { s.resize(1000); }, true},
      {"cut inside the tile bitmap", [](state_vector &s) { s.resize(BITMAP_AT + 100); }, true},
      {"cut inside the sizes", [](state_vector &s) { s.resize(PACKED_SIZE_AT + 3); }, true},
      {"cut inside the tile data", [](state_vector &s) { s.resize(s.size() - 2); }, true},
      {"raw size past video memory", [](state_vector &s) { put_u64(s.data() + RAW_SIZE_AT, 0x8000001); }, true},
      {"compressed size past the end", [](state_vector &s) { put_u64(s.data() + PACKED_SIZE_AT, get_u64(s.data() + PACKED_SIZE_AT) + 1); },
       true},
      {"corrupt compressed bytes", [](state_vector &s) { for (size_t i = DATA_AT; i < s.size(); i++) s[i] ^= 0x5A; },
       true},
      {"bitmap announces a third tile",
       [](state_vector &s) { s[BITMAP_AT + 2000] = 0x01; }, false},
  };
  // clang-format on
  device d;
  // Counts load attempts; lists_started rises on every load, failed or not.
  uint64_t loads = 0;
  for (const fcase &c : cases) {
    state_vector s = good;
    c.damage(s);
    // One pixel in a saved tile and one outside every saved tile show whether the load touched
    // memory.
    d.px(40, 3) = 0x99;
    d.px(8000, 4000) = 0x98;
    state_reader r(s.data(), s.size());
    d.b.load_state(r, true);
    EXPECT_TRUE(r.failed) << c.what;
    EXPECT_EQ(d.b.lists_started, ++loads) << c.what;
    if (c.vram_untouched) {
      EXPECT_EQ(d.px(40, 3), 0x99u) << c.what;
      EXPECT_EQ(d.px(8000, 4000), 0x98u) << c.what;
    } else {
      // The data holds two tiles while the bitmap asks for three, so the load fails after writing
      // what it had.
      EXPECT_EQ(d.px(40, 3), 0x11u) << c.what;  // rows before the missing one were written
    }
  }
}

TEST(BlitterState, ReaderAlreadyFailedLeavesVideoMemory) {
  const state_vector good = two_tile_state();
  device d;
  d.px(40, 3) = 0x99;
  state_reader r(good.data(), good.size());
  // A reader that has already failed leaves memory alone, yet lists_started still counts the load.
  r.failed = 1;
  d.b.load_state(r, true);
  EXPECT_EQ(d.px(40, 3), 0x99u);
  EXPECT_EQ(d.b.lists_started, 1u);
}

TEST(BlitterState, RawSizeOfExactlyVideoMemoryIsAccepted) {
  state_vector s = two_tile_state();
  // No tiles, a raw size of the whole video memory and an empty stream.
  std::memset(&s[BITMAP_AT], 0, 4096);
  uint8_t packed[64];
  uLongf n = sizeof packed;
  ASSERT_EQ(compress2(packed, &n, nullptr, 0, 1), Z_OK);
  s.resize(DATA_AT);
  s.insert(s.end(), packed, packed + n);
  // 8192 * 4096 * 4 = 0x8000000 bytes is all of video memory, the largest raw size accepted; one
  // more is refused above.
  put_u64(s.data() + RAW_SIZE_AT, 0x8000000);
  put_u64(s.data() + PACKED_SIZE_AT, n);
  device d;
  d.px(40, 3) = 0x99;
  state_reader r(s.data(), s.size());
  d.b.load_state(r, true);
  EXPECT_FALSE(r.failed);
  // Zero tiles still clear memory.
  EXPECT_EQ(d.px(40, 3), 0u);
}

// ---- FPGA receiver ----

TEST(BlitterFpga, EdgesEnableAndMask) {
  const struct {
    const char *what;
    std::vector<uint8_t> writes;
    uint32_t count;
    uint8_t byte0;
  } cases[] = {
      {"two edges, data 0 then 1", {0x08, 0x18, 0x08, 0x38}, 2, 0x02},
      {"enable clear takes nothing", {0x10, 0x00, 0x10}, 0, 0},
      {"held high clock takes one", {0x18, 0x18}, 1, 0},
      {"falling edge takes nothing", {0x38, 0x28, 0x08}, 1, 0x01},
  };
  for (const auto &c : cases) {
    device d;
    for (uint8_t w : c.writes) d.b.fpga_write(w, ~uint64_t{0});
    EXPECT_EQ(d.b.fpga_bit_count, c.count) << c.what;
    EXPECT_EQ(d.b.fpga_bits[0], c.byte0) << c.what;
    EXPECT_EQ(d.b.fpga_last_port, c.writes.back()) << c.what;
  }
  device d;
  // The second argument masks the write; without its low byte the write is ignored and the last
  // port stays 0.
  d.b.fpga_write(0x18, 0xFFFFFFFFFFFFFF00ull);
  EXPECT_EQ(d.b.fpga_bit_count, 0u);
  EXPECT_EQ(d.b.fpga_last_port, 0);
  d.b.fpga_write(0x38, 0xFF);
  EXPECT_EQ(d.b.fpga_read(), 0xFFu);
}

void clock_in(blitter &b, const std::vector<uint8_t> &bytes) {
  for (uint8_t byte : bytes)
    for (int k = 0; k < 8; k++) {
      // Each bit drops the clock, then raises it with the data in bit 5, lowest bit first.
      b.fpga_write(0x08, ~uint64_t{0});
      b.fpga_write(0x18 | (((byte >> k) & 1) << 5), ~uint64_t{0});
    }
}

TEST(BlitterFpga, VersionFromTheByteSum) {
  const struct {
    uint8_t sum;
    int32_t version;
  } cases[] = {{0x03, 0}, {0x3E, 1}, {0xF9, 2}, {0xE1, 3}, {0x04, -1}, {0x00, -1}};
  // The sum of all bitstream bytes modulo 256 picks the version: 0x03, 0x3E, 0xF9 and 0xE1 give 0
  // to 3, and any other sum gives -1.
  for (const auto &c : cases) {
    device d;
    std::mt19937 rng(c.sum);
    std::vector<uint8_t> bits(FPGA_BITSTREAM_BYTES, 0);
    uint8_t sum = 0;
    // A sum of 0 leaves every byte zero.
    if (c.sum != 0)
      for (size_t i = 0; i + 1 < bits.size(); i += 1 + rng() % 50) {
        bits[i] = static_cast<uint8_t>(rng());
        sum = static_cast<uint8_t>(sum + bits[i]);
      }
    // The last byte makes the total equal c.sum.
    bits.back() = static_cast<uint8_t>(c.sum - sum);
    clock_in(d.b, bits);
    EXPECT_EQ(d.b.fpga_bit_count, FPGA_BITSTREAM_BITS);
    EXPECT_TRUE(d.b.fpga_bits == bits);
    EXPECT_EQ(d.b.fpga_version, c.version) << int(c.sum);
    // More edges count on but store nothing, and the version stays.
    d.b.fpga_write(0x08, ~uint64_t{0});
    d.b.fpga_write(0x38, ~uint64_t{0});
    EXPECT_EQ(d.b.fpga_bit_count, FPGA_BITSTREAM_BITS + 1);
    EXPECT_EQ(d.b.fpga_version, c.version);
  }
}

// The running sum must follow a loaded bitstream, not only the bits clocked in.
TEST(BlitterFpga, LoadedBitstreamFeedsTheVersion) {
  device a;
  std::vector<uint8_t> bits(FPGA_BITSTREAM_BYTES, 0);
  // The only non-zero byte makes the sum 0x3E once the one missing bit, a 0, is clocked in.
  bits[10] = 0x3E;
  a.b.fpga_bits = bits;
  a.b.fpga_bit_count = FPGA_BITSTREAM_BITS - 1;
  state_vector s;
  a.b.save_state(s, false);
  device b;
  // These eight bits would change the sum if the load did not replace them.
  clock_in(b.b, {0xFF});  // bits that the load replaces
  state_reader r(s.data(), s.size());
  b.b.load_state(r, false);
  b.b.fpga_write(0x08, ~uint64_t{0});
  b.b.fpga_write(0x18, ~uint64_t{0});
  EXPECT_EQ(b.b.fpga_bit_count, FPGA_BITSTREAM_BITS);
  EXPECT_EQ(b.b.fpga_version, 1);
}

}  // namespace
