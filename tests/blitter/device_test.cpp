// The blitter device: registers, list start and cost, busy timing, the
// executor inline and on its worker, dirty tiles and the screen copy.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <utility>

#include "blit_fixture.h"
#include "tests/support/test_support.h"

using namespace blit_test;

namespace {

// ---- registers ----

uint64_t dip_hook(void *user, uint32_t reg, uint32_t mask, blitter *) {
  // Each input lands in its own field, so the register 20 expectation shows the hook got all three
  // unchanged: 0x5A + 20 * 0x100 + 0xF * 0x10000 for dip 0x5A and a full mask.
  return *static_cast<uint32_t *>(user) + reg * 0x100 + (mask & 0xF) * 0x10000;
}

TEST(BlitterRegisters, ReadMap) {
  device d;
  uint32_t dip = 0x5A;
  d.b.read_hook = dip_hook;
  d.b.hook_user = &dip;
  // clang-format off
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},        {1, 0}, {2, 0}, {3, 0}, {4, 0x10}, {5, 0}, {8, 0}, {9, 0xFFFFFFFF}, {10, 0xFFFFFFFF},
      {11, 0},       {16, 0}, {17, 0}, {19, 0}, {20, 0x5A + 20 * 0x100 + 0xF0000}, {21, 0},
      {0x40000004u, 0x10},  // the index is taken modulo 2^30
  };
  // clang-format on
  d.b.write(2, 0x12345678, 0xFFFFFFFF);
  // These writes come before the reads, so the zeros expected for registers 2 and 5 show that a
  // written value is not read back there.
  d.b.write(5, 77, 0xFFFFFFFF);
  for (const auto &[reg, want] : cases) EXPECT_EQ(d.b.read(reg, 0xFFFFFFFF), want) << "register " << reg;
}

TEST(BlitterRegisters, MaskedMergeWrites) {
  device d;
  struct wcase {
    uint32_t reg;
    // A pointer to member lets one loop check all four scroll fields.
    int32_t blitter::*field;
  } fields[] = {{5, &blitter::scroll0_x},
                {6, &blitter::scroll0_y},
                {16, &blitter::scroll1_x},
                {17, &blitter::scroll1_y}};
  for (const wcase &c : fields) {
    d.b.write(c.reg, 0x11223344, 0xFFFFFFFF);
    // Mask 0x00FF00FF takes bytes BB and DD from the new value and keeps 11 and 33, giving
    // 0x11BB33DD.
    d.b.write(c.reg, 0xAABBCCDD, 0x00FF00FF);
    EXPECT_EQ(static_cast<uint32_t>(d.b.*c.field), 0x11BB33DDu) << c.reg;
    // Index plus 2^30 reaches the same register, and 0xFFFFFFF6 reads back as the signed field
    // -10.
    d.b.write(c.reg + 0x40000000u, 0xFFFFFFF6, 0xFFFFFFFF);
    EXPECT_EQ(d.b.*c.field, -10) << c.reg;
  }
  d.b.write(2, 0x11223344, 0xFFFFFFFF);
  // Only the top byte is replaced: 0x11223344 becomes 0xAA223344.
  d.b.write(2, 0xAABBCCDD, 0xFF000000);
  EXPECT_EQ(d.b.list_address, 0xAA223344u);
  // Registers without a function ignore writes.
  d.b.write(0, 0xFFFFFFFF, 0xFFFFFFFF);
  d.b.write(3, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(d.b.lists_started, 0u);
}

TEST(BlitterRegisters, StartWriteNeedsBitZeroInTheLowestLane) {
  device d;
  // The list is only an end word, so every start that is accepted runs an empty list and bumps the
  // count.
  list_writer(d.ram, 0x1000).end();
  d.b.write(2, 0x1000, 0xFFFFFFFF);
  const struct {
    uint32_t data, mask;
    bool starts;
  } cases[] = {{0, 0xFFFFFFFF, false},
               {1, 0xFFFFFF00, false},
               {2, 0xFFFFFFFF, false},
               {0x101, 0x000000FF, true},
               {1, 0xFFFFFFFF, true}};
  uint64_t started = 0;
  for (const auto &c : cases) {
    d.b.write(1, c.data, c.mask);
    // The bool adds 0 or 1, so the running total follows the expected starts case by case.
    started += c.starts;
    EXPECT_EQ(d.b.lists_started, started) << std::hex << c.data << "/" << c.mask;
  }
  // A 64-bit write of 1 at 0x18000000: register 0 takes the upper half, register 1 the lower.
  const uint64_t value = 1;
  // The upper half is 0 and goes to register 0, which ignores it. The 1 in the lower half then
  // starts the list.
  d.b.write(0, static_cast<uint32_t>(value >> 32), 0xFFFFFFFF);
  d.b.write(1, static_cast<uint32_t>(value), 0xFFFFFFFF);
  EXPECT_EQ(d.b.lists_started, started + 1);
}

// ---- the cost model, recounted from its definition ----

// Distinct (chunk, tile) pairs of a span split into 32-wide chunks.
uint32_t chunk_tile_pairs(uint32_t length, uint32_t start) {
  std::set<std::pair<uint32_t, uint32_t>> pairs;
  // The chunk index counts from the span's start, and the tile index from the start's offset
  // within its 32-pixel tile. For length 40 at start 30 this gives (0,0), (0,1), (1,1) and (1,2):
  // 4 pairs.
  for (uint32_t i = 0; i < length; i++) pairs.insert({i / 32, ((start & 31) + i) / 32});
  return static_cast<uint32_t>(pairs.size());
}

// Recomputes the blitter's list cost in nanoseconds (t) and its carried count of idle bytes, op by
// op.
struct cost_model {
  int32_t ox = 0, oy = 0;
  clip_rect clip{};
  uint64_t t = 0;
  uint32_t idle = 0;

  // A 384 x 304 area from 32 before the origin. Origin (1000, 2000) gives min_x 968 and max_y
  // 2271.
  clip_rect window() const { return clip_rect{ox - 32, ox + 351, oy - 32, oy + 271}; }
  // Every 64 bytes of non-drawing operations cost 700 ns and the rest carries over. Thirty-two
  // 2-byte clips cost 700 and leave 0; thirty-one leave 62 and cost nothing.
  void idle_op(uint32_t bytes) {
    idle += bytes;
    if (idle >= 64) {
      idle -= 64;
      t += 700;
    }
  }
  void clip_op(uint16_t flag) {
    // Flag 0 selects all of video memory (8192 x 4096). Any other flag selects the window around
    // the origin.
    clip = flag ? window() : clip_rect{0, 8191, 0, 4095};
    idle_op(2);
  }
  void upload(uint32_t w, uint32_t h) {
    // The pixel bytes plus the 16-byte header are rounded down to a multiple of 4, at 5 ns each. A
    // 1x1 upload gives 18, rounded to 16, so 80 ns. A 6352x1 upload gives 12720, so 63600 ns.
    t += ((w * h * 2 + 16) & ~3u) * 5;
    idle = 0;
  }
  void draw(uint16_t sx, uint16_t sy, uint16_t dx, uint16_t dy, uint16_t wm1, uint16_t hm1) {
    // End coordinates wrap at 16 bits. Width-1 keeps 13 bits and height-1 keeps 12.
    const int64_t xe = (dx + (wm1 & 0x1FFF)) & 0xFFFF, ye = (dy + (hm1 & 0xFFF)) & 0xFFFF;
    if (clip.max_x < dx || clip.min_x > xe || clip.max_y < dy || clip.min_y > ye) {
      // A rejected draw counts its 20 bytes as idle. At dx -10, read as 65526, the draw lies past
      // max_x 8191 and counts as hidden.
      idle_op(20);
      return;
    }
    idle = 0;
    // Clip edges are compared as 16-bit values. A window edge of -32, read as 65504, beats a dx of
    // 100, so x0 becomes -32.
    const int64_t x0 = dx > (clip.min_x & 0xFFFF) ? dx : clip.min_x;
    const int64_t y0 = dy > (clip.min_y & 0xFFFF) ? dy : clip.min_y;
    const int64_t x1 = xe >= (clip.max_x & 0xFFFF) ? clip.max_x : xe;
    const int64_t y1 = ye >= (clip.max_y & 0xFFFF) ? clip.max_y : ye;
    // For the 16x16 window-clip case at (100, 100), this makes w = h = 115 - (-32) + 1 = 148.
    const uint32_t w = static_cast<uint32_t>(x1 - x0 + 1) & 0xFFFF, h = static_cast<uint32_t>(y1 - y0 + 1) & 0xFFFF;
    auto T = [&](int64_t px, int64_t py) {
      // Counts chunk and tile pairs on both axes, keeping the low 16 bits of the product.
      return (chunk_tile_pairs(w, static_cast<uint32_t>(px)) * chunk_tile_pairs(h, static_cast<uint32_t>(py))) & 0xFFFF;
    };
    // Counts every 4-pixel group the row touches, in pixels: 100..115 gives 112 + 4 - 100 = 16.
    const uint32_t aligned = static_cast<uint32_t>((x1 & ~int64_t{3}) + 4 - (x0 & ~int64_t{3})) & 0xFFFF;
    // For the 16x16 whole-clip draw at (100, 100), both T values are 1, so u = 6 + 64 + 31 + 128 =
    // 229.
    const uint32_t u = 6 * T(sx, sy) + w * h / 4 + 31 * T(x0, y0) + aligned * h / 2;
    // That gives 13 * 229 + 156 = 3133 ns.
    t += static_cast<uint32_t>(13 * u + 156);
  }
  // Each full 63,600 ns adds 2,160 ns, so 63600 becomes 65760 while 63580 stays as it is.
  uint64_t armed() const { return t + t / 63600 * 2160; }
};

TEST(BlitterCost, WorkedValues) {
  // clang-format off
  struct ccase {
    const char *what;
    void (*build)(list_writer &);
    int32_t origin;  // clip origin from registers 16 and 17
    uint16_t idle_before;
    uint64_t cost;  // before the rounding of long lists
    uint16_t idle_after;
  } cases[] = {
      {"end only", [](list_writer &l) { l.end(); }, 0, 0, 0, 0},
      {"1x1 upload", [](list_writer &l) { l.clip(0).upload(0, 0, 1, 1, {1}).end(); }, 0, 0, 80, 0},
      {"2x1 upload", [](list_writer &l) { l.clip(0).upload(0, 0, 2, 1, {1}).end(); }, 0, 0, 100, 0},
      {"32 clips", [](list_writer &l) { for (int i = 0; i < 32; i++) l.clip(0); l.end(); }, 0, 0, 700, 0},
      {"31 clips", [](list_writer &l) { for (int i = 0; i < 31; i++) l.clip(0); l.end(); }, 0, 0, 0, 62},
      {"31 clips carried", [](list_writer &l) { l.clip(1).end(); }, 0, 62, 700, 0},
      {"four hidden draws", [](list_writer &l) { for (int i = 0; i < 4; i++) l.draw(0, 0, 0, 9000, 0, 8, 8); l.end(); },
       0, 0, 700, 16},
      {"x -10 counts as hidden", [](list_writer &l) { l.clip(0).draw(0, 0, 0, -10, 5, 16, 16).end(); }, 0, 0, 0, 22},
      {"16x16 whole clip", [](list_writer &l) { l.clip(0).draw(0, 0, 0, 100, 100, 16, 16).end(); }, 0, 0, 3133, 0},
      {"16x16 window clip", [](list_writer &l) { l.draw(0, 0, 0, 100, 100, 16, 16).end(); }, 0, 0, 225745, 0},
      {"63,600 ns", [](list_writer &l) { l.clip(0).upload(0, 0, 6352, 1, {1}).end(); }, 0, 0, 63600, 0},
      {"63,580 ns", [](list_writer &l) { l.clip(0).upload(0, 0, 6350, 1, {1}).end(); }, 0, 0, 63580, 0},
  };
  // clang-format on
  for (const auto &c : cases) {
    // Each case gets a fresh device, so no idle bytes or cost carry from the case before.
    device d;
    list_writer l{d.ram, 0x2000};
    c.build(l);
    d.b.write(16, static_cast<uint32_t>(c.origin), 0xFFFFFFFF);
    d.b.write(17, static_cast<uint32_t>(c.origin), 0xFFFFFFFF);
    // This presets the carry left by an earlier list. In "31 clips carried", 62 + 2 reaches 64 and
    // costs 700.
    d.b.idle_op_bytes = c.idle_before;
    d.run_list(0x2000);
    // These two pin the rounding boundary with explicit numbers before the general formula.
    if (c.cost == 63600) {
      EXPECT_EQ(d.b.busy_time, 65760u);
    }
    if (c.cost == 63580) {
      EXPECT_EQ(d.b.busy_time, 63580u);
    }
    EXPECT_EQ(d.b.busy_time, c.cost + c.cost / 63600 * 2160) << c.what;
    EXPECT_EQ(d.b.idle_op_bytes, c.idle_after) << c.what;
  }
}

// Random lists of draws near and past every clip edge, clip switches and small
// uploads, costed by the recount above.
TEST(BlitterCost, RandomListsMatchTheRecount) {
  std::mt19937 rng(77);
  // One device serves all 25 lists, so its idle bytes carry from list to list.
  device d;
  cost_model m;
  for (int iter = 0; iter < 25; iter++) {
    // Only the time resets. The model's idle count carries over just as the device's does.
    m.t = 0;
    // Origins from -500 to 8499 and -500 to 4499 put the window across every edge of video memory.
    m.ox = static_cast<int32_t>(rng() % 9000) - 500;
    m.oy = static_cast<int32_t>(rng() % 5000) - 500;
    // Each list starts under the window clip, so the model starts there too.
    m.clip = m.window();
    d.b.write(16, static_cast<uint32_t>(m.ox), 0xFFFFFFFF);
    d.b.write(17, static_cast<uint32_t>(m.oy), 0xFFFFFFFF);
    list_writer l{d.ram, 0x10000};
    for (int i = 0; i < 30; i++) {
      // Kind 0 is a clip, 1 is an upload and 2 to 5 are draws. Kind 5 allows sizes up to all of
      // video memory.
      const uint32_t kind = rng() % 6;
      if (kind == 0) {
        const uint16_t flag = static_cast<uint16_t>(rng() & 1);
        l.clip(flag);
        m.clip_op(flag);
      } else if (kind == 1) {
        const uint32_t w = 1 + rng() % 20, h = 1 + rng() % 5;
        l.upload(static_cast<uint16_t>(rng() % 8192), static_cast<uint16_t>(rng() % 4096), w, h, {0x8001});
        m.upload(w, h);
      } else {
        // Positions within ±400 of the origin, cast to 16 bits as the device reads them, so
        // negative ones wrap.
        const auto dx = static_cast<uint16_t>(m.ox + static_cast<int32_t>(rng() % 800) - 400);
        const auto dy = static_cast<uint16_t>(m.oy + static_cast<int32_t>(rng() % 600) - 300);
        const uint16_t wm1 = static_cast<uint16_t>(rng() % (kind == 5 ? 8192 : 300));
        const uint16_t hm1 = static_cast<uint16_t>(rng() % (kind == 5 ? 4096 : 200));
        const uint16_t sx = static_cast<uint16_t>(rng() & 0xFFFF), sy = static_cast<uint16_t>(rng() & 0xFFFF);
        l.draw(0, sx, sy, static_cast<int16_t>(dx), static_cast<int16_t>(dy), wm1 + 1u, hm1 + 1u);
        m.draw(sx, sy, dx, dy, wm1, hm1);
      }
    }
    l.end();
    d.run_list(0x10000);
    // ASSERT stops at the first mismatch, since later lists depend on the carried idle bytes.
    ASSERT_EQ(d.b.busy_time, m.armed()) << "list " << iter;
    ASSERT_EQ(d.b.idle_op_bytes, m.idle) << "list " << iter;
  }
}

// ---- busy timing ----

TEST(BlitterBusy, RegisterFourFollowsTheTimerNotTheWorker) {
  for (const char *env : {"0", "1"}) {
    device d(env);
    // The same 3,133 ns draw is timed both inline and on the worker thread.
    list_writer(d.ram, 0x3000).clip(0).draw(0, 0, 0, 100, 100, 16, 16).end();  // 3,133 ns
    d.advance(ns(5000));
    d.run_list(0x3000);
    // Register 4 reads 0 while busy and 0x10 when idle.
    EXPECT_EQ(d.b.read(4, 0xFFFFFFFF), 0u) << env;
    d.b.wait_idle();  // the worker is done; the flag is not
    EXPECT_EQ(d.b.read(4, 0xFFFFFFFF), 0u) << env;
    // One nanosecond short of 5000 + 3133 the flag is still clear. It sets exactly at the
    // deadline.
    d.advance(ns(5000 + 3132));
    EXPECT_EQ(d.b.read(4, 0xFFFFFFFF), 0u) << env;
    d.advance(ns(5000 + 3133));
    EXPECT_EQ(d.b.read(4, 0xFFFFFFFF), 0x10u) << env;
  }
}

TEST(BlitterBusy, EmptyListArmsWithNoDelay) {
  device d;
  list_writer(d.ram, 0x3000).end();
  d.run_list(0x3000);
  EXPECT_EQ(d.b.read(4, 0xFFFFFFFF), 0u);
  // Time does not advance, yet the zero-delay timer only fires here, so the flag stays clear until
  // then.
  d.sched.execute_timers();
  EXPECT_EQ(d.b.read(4, 0xFFFFFFFF), 0x10u);
}

// ---- the executor ----

TEST(BlitterExecutor, UploadConvertsPixelsAndSpillsRows) {
  device d;
  list_writer l{d.ram, 0x4000};
  // Bit 15 moves to bit 29, and the three 5-bit channels move to bits 19, 11 and 3.
  l.clip(0).upload(10, 20, 2, 2, {0x8000 | (31 << 10), (17 << 5) | 3, 0x7FFF, 0xFFFF});
  // Starting at x 100, the first 8092 pixels fill row 50 and the last 100 continue at x 0 to 99 of
  // row 51.
  l.upload(100, 50, 8192, 1, {0x8421});
  // Row 4095 takes 192 pixels, from x 8000 to 8191; the check at (0, 0) shows none of the rest
  // wrapped to the start.
  l.upload(8000, 4095, 300, 2, {0x801F});  // runs off the end of video memory
  l.end();
  d.run_list(0x4000);
  d.b.wait_idle();
  EXPECT_EQ(d.px(10, 20), (1u << 29) | (31u << 19));
  EXPECT_EQ(d.px(11, 20), (17u << 11) | (3u << 3));
  EXPECT_EQ(d.px(10, 21), (31u << 19) | (31u << 11) | (31u << 3));
  EXPECT_EQ(d.px(11, 21), (1u << 29) | (31u << 19) | (31u << 11) | (31u << 3));
  const uint32_t spill = (1u << 29) | (1u << 19) | (1u << 11) | (1u << 3);
  EXPECT_EQ(d.px(99, 50), 0u);
  EXPECT_EQ(d.px(100, 50), spill);
  EXPECT_EQ(d.px(8191, 50), spill);
  EXPECT_EQ(d.px(99, 51), spill);  // continued into the next row
  EXPECT_EQ(d.px(100, 51), 0u);
  EXPECT_EQ(d.px(8191, 4095), (1u << 29) | (31u << 3));
  EXPECT_EQ(d.px(0, 0), 0u);  // nothing wrapped round to the start
}

// Attributes to kernel: told apart by a source pixel with stray bits, which
// copies keep whole and blends reduce to the channel fields.
TEST(BlitterExecutor, DrawDispatch) {
  // Bits 30 to 31 and 0 to 2 are set outside the channel fields. The clean value has them cleared.
  const uint32_t src = 0xC0000000u | (1u << 29) | (8u << 19) | (16u << 11) | (4u << 3) | 0x7;
  const uint32_t clean = (1u << 29) | (8u << 19) | (16u << 11) | (4u << 3);
  struct dcase {
    const char *what;
    uint16_t attr;
    uint8_t sa, da, tr, tg, tb;
    uint16_t word8_high;
    uint32_t want;
  } cases[] = {
      {"plain copy", 0x100, 31, 0, 0x20, 0x20, 0x20, 0, src},
      {"blend that equals a copy", 0x304, 31, 31, 0x20, 0x20, 0x20, 0, src},
      {"blend, destination alpha 30", 0x304, 31, 30, 0x20, 0x20, 0x20, 0, clean},
      {"blend, source mode 3", 0x334, 31, 31, 0x20, 0x20, 0x20, 0, clean},
      {"blend, destination mode 0", 0x300, 31, 31, 0x20, 0x20, 0x20, 0, clean},
      {"blend, source alpha 30", 0x304, 30, 31, 0x20, 0x20, 0x20, 0, (1u << 29) | (7u << 19) | (15u << 11) | (3u << 3)},
      {"neutral tint, high byte of word 8 ignored", 0x100, 31, 0, 0x20, 0x20, 0x20, 0xFF, src},
      {"tinted copy", 0x100, 31, 0, 0x10, 0x20, 0x3F, 0, (1u << 29) | (4u << 19) | (16u << 11) | (8u << 3)},
  };
  // Only blend with both alphas 31, source mode 0 and destination mode 4 gives the copy's result.
  // Any other alpha or mode reduces the pixel to its fields.
  for (const dcase &c : cases) {
    device d;
    d.px(500, 500) = src;
    list_writer l{d.ram, 0x5000};
    // Each case draws one pixel from (500, 500) to (600, 600) under the whole-memory clip.
    l.clip(0).draw(c.attr, 500, 500, 600, 600, 1, 1, c.sa, c.da, c.tr, c.tg, c.tb).end();
    // The 4-byte clip comes first, so byte 16 of the draw is word 8, the red tint. Its high byte
    // is overwritten here.
    if (c.word8_high) d.ram.put16(0x5000 + 4 + 16, static_cast<uint16_t>((c.word8_high << 8) | (c.tr << 2)));
    d.run_list(0x5000);
    d.b.wait_idle();
    EXPECT_EQ(d.px(600, 600), c.want) << c.what;
  }
}

TEST(BlitterExecutor, FlipAndTransparencyBits) {
  // A 2 x 2 source: A B over C D, with B transparent.
  const uint16_t A = 0x8001, B = 0x0002, C = 0x8003, D = 0x8004;
  // Keeps only the alpha bit and the low 5 bits. These are the only bits the four source values
  // use.
  auto conv = [](uint16_t w) { return ((w & 0x8000u) << 14) | ((w & 0x1Fu) << 3); };
  const struct {
    const char *what;
    uint16_t attr;
    uint16_t tl, tr, bl, br;  // expected, 0xFFFF for "left as it was"
  } cases[] = {
      {"plain", 0x000, A, B, C, D},
      {"flip x", 0x800, B, A, D, C},
      {"flip y", 0x400, C, D, A, B},
      {"both", 0xC00, D, C, B, A},
      {"transparent", 0x100, A, 0xFFFF, C, D},
      {"transparent, flip x", 0x900, 0xFFFF, A, D, C},
  };
  for (const auto &c : cases) {
    device d;
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 2; x++) d.px(20 + x, 20 + y) = 0x55;
    list_writer(d.ram, 0x900).clip(0).upload(0, 0, 2, 2, {A, B, C, D}).draw(c.attr, 0, 0, 20, 20, 2, 2).end();
    d.run_list(0x900);
    d.b.wait_idle();
    const uint16_t want[4] = {c.tl, c.tr, c.bl, c.br};
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(d.px(20 + i % 2, 20 + i / 2), want[i] == 0xFFFF ? 0x55u : conv(want[i])) << c.what << " pixel " << i;
  }
}

TEST(BlitterExecutor, UnknownFirstWordOnlyMovesTheClipToTheWindow) {
  // The end word and these unrecognised words all leave the same result: one list counted and the
  // clip set to the window around (1000, 2000).
  for (uint16_t first : {0x0000, 0x3123, 0xB000, 0xD000, 0xFFFF}) {
    device d;
    d.b.write(16, 1000, 0xFFFFFFFF);
    d.b.write(17, 2000, 0xFFFFFFFF);
    d.ram.put16(0x6000, first);
    d.run_list(0xE0006000);  // bits 29-31 of the address are dropped
    d.b.wait_idle();
    EXPECT_EQ(d.b.clip.min_x, 968);
    EXPECT_EQ(d.b.clip.max_y, 2271);
    EXPECT_EQ(d.b.lists_started, 1u);
  }
}

TEST(BlitterExecutor, InlineListHasRunWhenTheStartWriteReturns) {
  device d("0");
  // "0" selects the inline executor.
  ASSERT_EQ(d.b.worker->threaded, 0);
  list_writer(d.ram, 0x100).clip(0).upload(5, 5, 1, 1, {0x8000}).end();
  d.run_list(0x100);
  // No wait_idle comes first: the inline list has already run.
  EXPECT_EQ(d.px(5, 5), 1u << 29);
}

// Every operation parses, forever: each walk stops at the operation limit.
TEST(BlitterExecutor, ListWithoutEndStopsAtTheOperationLimit) {
  device d("1");
  // Every word is 0xC000, so each operation is a clip whose flag word is also 0xC000. The walk
  // wraps through RAM and never meets an end word.
  for (uint32_t a = 0; a < RAM_SIZE; a += 2) d.ram.put16(a, 0xC000);
  d.run_list(0);
  d.b.wait_idle();
  // Each clip costs 2 idle bytes and every 64 bytes cost 700 ns, followed by the long-list
  // rounding.
  const uint64_t raw = uint64_t{BLIT_MAX_LIST_OPS} * 2 / 64 * 700;
  EXPECT_EQ(d.b.busy_time, raw + raw / 63600 * 2160);
}

// Scrolls and clip origins at the ends of the 32-bit range: the sums wrap
// (the sanitizer build aborts on any signed overflow) and every pixel stays
// inside video memory.
TEST(BlitterExecutor, ExtremeScrollsAndOriginsStayDefined) {
  device d;
  list_writer l{d.ram, 0x700};
  // Draws of full video-memory size placed at the 16-bit extremes -32768 and 32767.
  l.upload(0, 0, 16, 16, {0x8001}).draw(0x100, 0, 0, -32768, -32768, 8192, 4096);
  // Attribute 0x3B5 also sets the blend and transparent bits, so the extremes pass through a
  // blending draw as well.
  l.draw(0x3B5, 0, 0, 32767, 32767, 8192, 4096).draw(0, 0, 0, 100, 100, 64, 64).end();
  vram_bitmap screen;
  screen.allocate(320, 240, 320);
  const int32_t extremes[] = {INT32_MAX, INT32_MIN, INT32_MAX - 200, INT32_MIN + 20, -1};
  for (int32_t ox : extremes) {
    for (int32_t oy : extremes) {
      d.b.write(16, static_cast<uint32_t>(ox), 0xFFFFFFFF);
      d.b.write(17, static_cast<uint32_t>(oy), 0xFFFFFFFF);
      // The scroll registers take the same extremes as the clip origin.
      d.b.write(5, static_cast<uint32_t>(ox), 0xFFFFFFFF);
      d.b.write(6, static_cast<uint32_t>(oy), 0xFFFFFFFF);
      d.run_list(0x700);
      d.b.copy_screen(screen, clip_rect{0, 319, 0, 239});
      // Screen column 0 shows video memory column (scroll mod 8192).
      const uint32_t vx = static_cast<uint32_t>(ox) & 8191, vy = static_cast<uint32_t>(oy) & 4095;
      EXPECT_EQ(screen.pixels[0], d.px(vx, vy));
    }
  }
  // The count is 25, one list for each of the 5 x 5 origin pairs.
  EXPECT_EQ(d.b.lists_started, 25u);
}

// ---- threaded and inline give the same pictures ----

uint64_t vram_hash(device &d) {
  // These are the 64-bit FNV offset basis and prime. The extra >> 29 term also folds in each
  // word's high bits.
  uint64_t h = 1469598103934665603ull;
  // Reads video memory as 64-bit words, two pixels at a time, hence the half count.
  const uint64_t *p = reinterpret_cast<const uint64_t *>(d.b.vram->pixels);
  for (size_t i = 0; i < size_t{8192} * 4096 / 2; i++) h = (h ^ p[i]) * 1099511628211ull + (p[i] >> 29);
  return h;
}

void build_suite(main_ram &ram, uint32_t seed, std::vector<uint32_t> &lists) {
  std::mt19937 rng(seed);
  uint32_t at = 0x8000;
  for (int n = 0; n < 6; n++) {
    lists.push_back(at);
    list_writer l{ram, at};
    // Each list opens with a 64x32 upload of random, opaque white and alpha-only pixels.
    l.clip(0).upload(
        static_cast<uint16_t>(rng() % 8000), static_cast<uint16_t>(rng() % 4000), 64, 32,
        {static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()), 0x7FFF, 0x8000});
    for (int i = 0; i < 40; i++) {
      if (rng() % 8 == 0) l.clip(static_cast<uint16_t>(rng() & 1));
      // Random flips, blend and transparency, and mode fields, with bits 3 and 7 cleared.
      const uint16_t attr = static_cast<uint16_t>(rng() & 0xF77);
      l.draw(attr, static_cast<uint16_t>(rng() % 8192), static_cast<uint16_t>(rng() % 4096),
             static_cast<int16_t>(rng() % 9000 - 400), static_cast<int16_t>(rng() % 4600 - 300), 1 + rng() % 64,
             1 + rng() % 64, static_cast<uint8_t>(rng() % 32), static_cast<uint8_t>(rng() % 32),
             static_cast<uint8_t>(rng() % 2 ? 0x20 : rng() % 64), static_cast<uint8_t>(rng() % 64),
             static_cast<uint8_t>(rng() % 64));
    }
    l.end();
    // Moves to a 256-byte boundary past the end, leaving a gap of 1 to 256 bytes: 0x8A42 becomes
    // 0x8B00.
    at = (l.at + 0x100) & ~0xFFu;
  }
}

TEST(BlitterWorker, ThreadedAndInlineDrawTheSame) {
  uint64_t hashes[2];
  int i = 0;
  for (const char *env : {"0", "1"}) {
    device d(env);
    std::vector<uint32_t> lists;
    build_suite(d.ram, 4242, lists);
    for (int round = 0; round < 3; round++) {
      for (uint32_t a : lists) {
        // Moves the window with each list and round, so window clips land in different places.
        d.b.write(16, 200 * round + a % 4000, 0xFFFFFFFF);
        d.b.write(17, 100 * round, 0xFFFFFFFF);
        d.run_list(a);
      }
    }
    // Both modes must finish before video memory is hashed.
    d.b.wait_idle();
    hashes[i++] = vram_hash(d);
  }
  EXPECT_EQ(hashes[0], hashes[1]);
}

// Many short lists with the emulation thread reading video memory between
// them, as the frame loop does; run under the thread sanitizer as well.
TEST(BlitterWorker, StressHandOverAndScreenCopies) {
  device d("1");
  std::vector<uint32_t> lists;
  build_suite(d.ram, 99, lists);
  vram_bitmap screen;
  screen.allocate(320, 240, 320);
  for (int i = 0; i < 200; i++) {
    d.b.write(5, static_cast<uint32_t>(i * 37), 0xFFFFFFFF);
    d.run_list(lists[static_cast<size_t>(i) % lists.size()]);
    // Screen copies and state saves run between list starts, while the worker may still be
    // drawing.
    if (i % 3 == 0) d.b.copy_screen(screen, clip_rect{0, 319, 0, 239});
    if (i % 50 == 0) {
      state_vector s;
      d.b.save_state(s, false);
    }
  }
  d.b.wait_idle();
  EXPECT_EQ(d.b.lists_started, 200u);
}

// The process's threads but the copy's writer to standard error, which
// stays once a line has started it (a failed start of the worker is told).
int thread_count() {
  int n = 0;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (dirent *e = readdir(dir)) {
      // Skips "." and "..".
      if (e->d_name[0] == '.') continue;
      const std::vector<uint8_t> name = test_support::read_file(std::string("/proc/self/task/") + e->d_name + "/comm");
      // Each comm file ends with a newline.
      n += std::string(name.begin(), name.end()) != "stderr copy\n";
    }
    closedir(dir);
  }
  return n;
}

TEST(BlitterWorker, StartingTwiceAndDestroyingLeaveNoThreads) {
  { device warm_up("1"); }  // sanitizer runtimes start helper threads with the first thread
  const int before = thread_count();
  {
    device d("1");
    // The threaded device adds exactly one thread.
    EXPECT_EQ(thread_count(), before + 1);
    list_writer(d.ram, 0x100).clip(0).draw(0, 0, 0, 10, 10, 300, 300).end();
    d.run_list(0x100);
    // A restart stops and joins the worker before it replaces the buffers.
    d.sched.timer_free(d.b.busy_timer);
    // Starting again on a live device must not add a second worker thread.
    d.b.start(d.sched);
    d.b.reset();
    EXPECT_EQ(thread_count(), before + 1);
    EXPECT_EQ(d.px(10, 10), 0u);  // fresh video memory
  }
  // Destruction leaves the thread count where it was.
  EXPECT_EQ(thread_count(), before);
}

TEST(BlitterWorker, WaitAfterStopReturnsAtOnce) {
  device d("1");
  list_writer(d.ram, 0x100).clip(0).draw(0, 0, 0, 10, 10, 8, 8).end();
  d.run_list(0x100);
  // Stops the worker while the list just started may still be pending.
  d.b.worker->stop();
  d.b.wait_idle();  // would block for ever if the stop left a list pending
  // No list is left outstanding after the stop.
  EXPECT_EQ(d.b.outstanding, 0);
  d.run_list(0x100);  // a later start also has to get through its wait
  d.b.wait_idle();
}

TEST(BlitterWorker, ThreadCreationFailureRunsListsInline) {
  { device warm_up("1"); }  // sanitizer runtimes start helper threads with the first thread
  // Makes the next thread creation fail.
  blit_worker::fail_next_spawn = true;
  const int before = thread_count();
  device d("1");
  EXPECT_EQ(thread_count(), before);
  EXPECT_EQ(d.b.worker->threaded, 0);
  list_writer(d.ram, 0x100).clip(0).upload(7, 7, 1, 1, {0x8000}).end();
  d.run_list(0x100);
  // Read without waiting: the list ran inline.
  EXPECT_EQ(d.px(7, 7), 1u << 29);
}

// The failure is told on standard error; a terminal whose output is stopped
// holds up nothing: the device starts and runs its lists inline.
TEST(BlitterWorker, ThreadCreationFailureNeverWaitsOnStandardError) {
  // Runs the device in a child with standard error stopped. The child exits 0 only if it fell back
  // to inline.
  const int status = test_support::status_with_standard_error_stopped([] {
    blit_worker::fail_next_spawn = true;
    device d("1");
    return d.b.worker->threaded == 0 ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(BlitterWorker, EnvironmentChoosesTheThread) {
  const struct {
    const char *env;
    bool threaded;
  } cases[] = {{nullptr, true}, {"", true}, {"1", true}, {"0", false}, {"0abc", false}, {"no", true}};
  for (const auto &c : cases) {
    device d(c.env);
    EXPECT_EQ(d.b.worker->threaded != 0, c.threaded) << (c.env ? c.env : "(unset)");
  }
}

// ---- dirty tiles ----

std::set<int> marked(device &d) {
  // 256 x 128 tiles of 32 x 32 pixels cover the 8192 x 4096 video memory.
  std::set<int> s;
  for (int i = 0; i < 32768; i++)
    if (d.b.dirty_tiles[static_cast<size_t>(i)]) s.insert(i);
  return s;
}

// Tiles are indexed row by row, 256 to a row.
int tile(int tx, int ty) { return ty * 256 + tx; }

// Pixels 30 to 37 cross from tile 0 into tile 1 on both axes. The draw at 300 to 399 is clipped to
// 351, so it touches tiles 9 and 10.
TEST(BlitterDirtyTiles, WorkedCases) {
  // clang-format off
  struct tcase {
    const char *what;
    void (*build)(list_writer &);
    std::set<int> want;
  } cases[] = {
      {"8x8 upload at (30, 30)", [](list_writer &l) { l.upload(30, 30, 8, 8, {}).end(); },
       {tile(0, 0), tile(1, 0), tile(0, 1), tile(1, 1)}},
      {"draw at (-10, -10) under the whole clip", [](list_writer &l) { l.clip(0).draw(0, 0, 0, -10, -10, 16, 16).end(); },
       {tile(0, 0)}},
      {"draw outside the clip", [](list_writer &l) { l.clip(0).draw(0, 0, 0, 8192, 10, 16, 16).end(); }, {}},
      {"draw whose source wraps still marks", [](list_writer &l) { l.clip(0).draw(0, 8190, 0, 64, 64, 16, 1).end(); },
       {tile(2, 2)}},
      {"draw under the window clip", [](list_writer &l) { l.draw(0, 0, 0, 300, 10, 100, 1).end(); },
       {tile(9, 0), tile(10, 0)}},
  };
  // clang-format on
  for (const tcase &c : cases) {
    device d;
    list_writer l{d.ram, 0x200};
    c.build(l);
    d.run_list(0x200);
    EXPECT_EQ(marked(d), c.want) << c.what;
  }
  // Spilling uploads mark whole tile rows, up to the row after the last.
  const struct {
    uint16_t y, h;
    int first_row, last_row;
  } spills[] = {{40, 10, 1, 1}, {60, 4, 1, 2}};
  for (const auto &s : spills) {
    device d;
    list_writer(d.ram, 0x200).upload(8100, s.y, 200, s.h, {}).end();
    d.run_list(0x200);
    std::set<int> want;
    for (int ty = s.first_row; ty <= s.last_row; ty++)
      for (int tx = 0; tx < 256; tx++) want.insert(tile(tx, ty));
    EXPECT_EQ(marked(d), want) << s.y;
  }
}

// Opaque, non-zero pixels onto empty video memory: every tile the list is
// said to touch changes, and nothing else does. The used marks (which let
// saving skip the rest of video memory) cover the same tiles.
TEST(BlitterDirtyTiles, MatchTheTilesActuallyChanged) {
  for (uint32_t seed = 1; seed <= 3; seed++) {
    device d;
    std::mt19937 rng(seed);
    d.b.write(16, rng() % 8192, 0xFFFFFFFF);
    d.b.write(17, rng() % 4096, 0xFFFFFFFF);
    list_writer l{d.ram, 0x400};
    l.clip(0).upload(0, 0, 64, 64, {0x8001, 0x8421, 0xFFFF});
    for (int i = 0; i < 30; i++) {
      if (rng() % 5 == 0) l.clip(static_cast<uint16_t>(rng() & 1));
      // Only the flip bits are kept, so every draw is an opaque copy of non-zero pixels.
      l.draw(static_cast<uint16_t>(rng() & 0xC00), static_cast<uint16_t>(rng() % 32), static_cast<uint16_t>(rng() % 32),
             static_cast<int16_t>(rng() % 8400 - 100), static_cast<int16_t>(rng() % 4300 - 100), 1 + rng() % 32,
             1 + rng() % 32);
    }
    l.end();
    d.run_list(0x400);
    d.b.wait_idle();
    std::set<int> used;  // before the reads below, which mark what they touch
    for (int i = 0; i < 32768; i++)
      if (d.b.used_tiles[static_cast<size_t>(i)]) used.insert(i);
    std::vector<uint8_t> hit(32768, 0);
    for (int y = 0; y < 4096; y++) {
      // Each px call also marks the tile it reads as used, which is why the used set is read
      // first.
      const uint32_t *row = &d.px(0, y);
      for (int x = 0; x < 8192; x++) hit[static_cast<size_t>(tile(x / 32, y / 32))] |= row[x] != 0;
    }
    std::set<int> changed;
    for (int i = 0; i < 32768; i++)
      if (hit[static_cast<size_t>(i)]) changed.insert(i);
    EXPECT_EQ(marked(d), changed) << "seed " << seed;
    EXPECT_EQ(used, changed) << "seed " << seed;
  }
}

// ---- screen copy ----

TEST(BlitterScreen, CopyWrapsAtBothEdges) {
  device d;
  for (int y = 0; y < 4096; y += 1) {
    // Only pixels near the four edges are filled, each with the unique value x * 4096 + y.
    if (y > 300 && y < 3800) continue;
    for (int x = 0; x < 8192; x++) {
      if (x > 400 && x < 8000) continue;
      d.px(x, y) = static_cast<uint32_t>(x * 4096 + y);
    }
  }
  vram_bitmap screen;
  screen.allocate(320, 240, 320);
  const struct { int32_t sx, sy; } scrolls[] = {{8100, 0}, {-10, 0}, {0, 4000}, {-10, -20}, {8191, 4095}};
  for (const auto &s : scrolls) {
    d.b.write(5, static_cast<uint32_t>(s.sx), 0xFFFFFFFF);
    d.b.write(6, static_cast<uint32_t>(s.sy), 0xFFFFFFFF);
    d.b.copy_screen(screen, clip_rect{0, 319, 0, 239});
    for (int y = 0; y < 240; y++)
      for (int x = 0; x < 320; x++) {
        // Adding the size before the second modulo keeps negative scrolls positive: -10 gives
        // column 8182.
        const int vx = ((x + s.sx) % 8192 + 8192) % 8192, vy = ((y + s.sy) % 4096 + 4096) % 4096;
        ASSERT_EQ(screen.pixels[static_cast<size_t>(y * 320 + x)], static_cast<uint32_t>(vx * 4096 + vy))
            << "scroll " << s.sx << "," << s.sy << " at " << x << "," << y;
      }
  }
  // Column 0 of scroll 8100 is video memory column 8100; column 92 is column 0.
  d.b.write(5, 8100, 0xFFFFFFFF);
  d.b.write(6, 0, 0xFFFFFFFF);
  d.b.copy_screen(screen, clip_rect{0, 319, 0, 239});
  // 8100 + 92 = 8192 wraps to column 0, which holds 0.
  EXPECT_EQ(screen.pixels[92], 0u * 4096);
  EXPECT_EQ(screen.pixels[91], 8191u * 4096);
}

TEST(BlitterScreen, EmptyAreaStillWaitsForTheList) {
  device d("1");
  list_writer(d.ram, 0x100).clip(0).upload(0, 0, 512, 512, {0x8000}).end();
  d.run_list(0x100);
  vram_bitmap screen;
  screen.allocate(320, 240, 320);
  // min_y 10 is greater than max_y 9, so the area is empty.
  d.b.copy_screen(screen, clip_rect{0, 319, 10, 9});
  // Even with nothing to copy, the copy waits until the list has finished.
  EXPECT_EQ(d.b.outstanding, 0);
  EXPECT_EQ(d.px(511, 511), 1u << 29);
}

}  // namespace
