// Draw kernels against a per-pixel model written straight from the blend
// formulas: floor(a * b / 31) with saturation, no tables, no fast paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "blitter/kernels.h"

namespace {

// Bit 29 marks a pixel opaque; transparent families leave the destination alone wherever the
// source lacks it.
constexpr uint32_t OPAQUE = 1u << 29;

// Channels are five bits wide: red in bits 19..23, green in 11..15, blue in 3..7. For example,
// pix(1, 2, 3, true) is (1<<19)|(2<<11)|(3<<3)|(1<<29); a channel value above 31 would spill into
// the next field.
uint32_t pix(uint32_t r, uint32_t g, uint32_t b, bool opaque) {
  return (r << 19) | (g << 11) | (b << 3) | (opaque ? OPAQUE : 0);
}
// The extractors mask to five bits, so stray bits elsewhere in a word never reach the model's
// arithmetic.
uint32_t ch_r(uint32_t p) { return (p >> 19) & 31; }
uint32_t ch_g(uint32_t p) { return (p >> 11) & 31; }
uint32_t ch_b(uint32_t p) { return (p >> 3) & 31; }

// ---- the model ----

uint32_t scale(uint32_t factor, uint32_t value) { return std::min<uint32_t>(factor * value / 31, 31); }

// The term of one side: its mode picks the factor that scales its own channel.
uint32_t side_term(int mode, bool source_side, uint32_t s, uint32_t d, uint32_t alpha) {
  // own is the channel this side scales: the source channel for the source term, the destination
  // channel for the destination term.
  const uint32_t own = source_side ? s : d;
  // Factors by mode: 0 alpha, 1 the source channel, 2 the destination channel, 4..6 their
  // complements 31 - x, 3 and 7 one. For example, mode 4 with alpha 16 on own 31 gives 15 * 31 /
  // 31 = 15.
  switch (mode) {
    case 0: return scale(alpha, own);
    case 1: return scale(s, own);
    case 2: return scale(d, own);
    case 4: return scale(31 - alpha, own);
    case 5: return scale(31 - s, own);
    case 6: return scale(31 - d, own);
    default: return own;  // 3 and 7: one
  }
}

// Names one kernel by its family and operation.
struct model_op {
  int family;  // 0..7 as the tables number them
  int op;      // dst * 8 + src, or 64 for the family's copy
};

// Family bits as the model reads them: below 4 is tinted, bit 1 flips x, and bit 0 clear means
// transparent, so 0, 2, 4 and 6 skip transparent sources.
bool fam_tinted(int f) { return f < 4; }
bool fam_flipx(int f) { return (f & 2) != 0; }
bool fam_trans(int f) { return (f & 1) == 0; }

// Returns the new destination word. The transparent skip comes first, then the plain copy that
// passes the source through; every other path rebuilds the word from channels, so stray bits are
// dropped.
uint32_t model_pixel(const model_op &k, uint32_t s, uint32_t d, uint32_t sa, uint32_t da, const tint_color &t) {
  const bool trans = fam_trans(k.family);
  // The whole destination word stays, stray bits included.
  if (trans && !(s & OPAQUE)) return d;
  // A plain copy copies the whole source word, bits outside the channels included.
  if (!fam_tinted(k.family) && k.op == 64) return s;
  uint32_t S[3] = {ch_r(s), ch_g(s), ch_b(s)};
  const uint32_t D[3] = {ch_r(d), ch_g(d), ch_b(d)};
  // Tint scales each source channel by factor / 31 with saturation. For example, factor 0x20 on 31
  // gives min(32*31/31, 31) = 31, on 7 gives 224/31 = 7, and 0x3F on 16 gives 1008/31 = 32,
  // saturated to 31.
  if (fam_tinted(k.family)) {
    S[0] = scale(S[0], t.r);
    S[1] = scale(S[1], t.g);
    S[2] = scale(S[2], t.b);
  }
  uint32_t R[3];
  for (int c = 0; c < 3; c++) {
    // Reached only by tinted families, whose copy writes the tinted channels.
    if (k.op == 64) {
      R[c] = S[c];
      continue;
    }
    // The low three bits of op are the source mode and the next three the destination mode; op 33
    // is destination 4, source 1.
    const int sm = k.op & 7, dm = k.op >> 3;
    const int sc = dm == 2 ? 0 : c;  // destination mode 2 uses red's source term everywhere
    // With destination mode 2, source (4, 20, 20) in mode 3 gives source term 4 for every channel,
    // and over black the destination term is 0, so the result is (4, 4, 4).
    const uint32_t st = side_term(sm, true, S[sc], D[sc], sa);
    const uint32_t dt = side_term(dm, false, S[c], D[c], da);
    // The sum saturates: source 20 plus destination 20 in mode 3/3 gives 31.
    R[c] = std::min<uint32_t>(st + dt, 31);
  }
  // Bit 29 is set in transparent families, which only get here with opaque sources, or when the
  // source had it; an opaque family writes a transparent source with bit 29 clear, and all other
  // bits are zero.
  return pix(R[0], R[1], R[2], trans || (s & OPAQUE));
}

// Every argument a kernel takes besides the memory.
struct draw_args {
  clip_rect clip;
  int32_t sx, sy, dx, dy, w, h, flip_y, sa, da;
  tint_color tint;
};

// Pixel by pixel, rows top to bottom, columns left to right, in place.
void model_draw(std::vector<uint32_t> &mem, const model_op &k, const draw_args &a) {
  // A source span whose last column passes x 8191 in 13 bits draws nothing. For example, sx 8000
  // and w 193 end at 8192, and 8192 & 0x1FFF = 0 < 8000, so it is skipped, while w 192 ends at
  // 8191 and draws.
  if (((a.sx + a.w - 1) & 0x1FFF) < (a.sx & 0x1FFF)) return;
  for (int64_t r = 0; r < a.h; r++) {
    for (int64_t c = 0; c < a.w; c++) {
      // The 64-bit sums cannot overflow for coordinates near the int32 limits.
      const int64_t x = int64_t{a.dx} + c, y = int64_t{a.dy} + r;
      // Clip and memory bounds are tested separately, so a clip reaching past memory still writes
      // only inside it.
      if (x < a.clip.min_x || x > a.clip.max_x || y < a.clip.min_y || y > a.clip.max_y) continue;
      if (x < 0 || x > 8191 || y < 0 || y > 4095) continue;
      // Source rows wrap at 4096: sy 4090 with h 10 reads rows 4090..4095, then 0..3. A flip reads
      // the last of these first.
      const int64_t srow = (a.flip_y ? a.sy + a.h - 1 - r : a.sy + r) & 0xFFF;
      // Columns are not masked; the span check above keeps them inside the row.
      const int64_t scol = fam_flipx(k.family) ? a.sx + a.w - 1 - c : a.sx + c;
      const uint32_t s = mem[static_cast<size_t>(srow * 8192 + scol)];
      // Source and destination share one buffer and are updated pixel by pixel, so overlapping
      // draws see earlier writes.
      uint32_t &d = mem[static_cast<size_t>(y * 8192 + x)];
      d = model_pixel(k, s, d, static_cast<uint32_t>(a.sa), static_cast<uint32_t>(a.da), a.tint);
    }
  }
}

// ---- fixtures ----

struct memories {
  // Kernel memory and model memory both start zeroed, and set keeps them equal.
  vram_bitmap vram;
  std::vector<uint32_t> model;
  memories() {
    vram.allocate(8192, 4096, 8192);
    model.assign(size_t{8192} * 4096, 0);
  }
  // at touches only kernel memory, for tests that compare kernels with each other or with fixed
  // values.
  uint32_t &at(int64_t x, int64_t y) { return vram.pixels[static_cast<size_t>(y * 8192 + x)]; }
  void set(int64_t x, int64_t y, uint32_t v) {
    at(x, y) = v;
    model[static_cast<size_t>(y * 8192 + x)] = v;
  }
};

// A single instance is shared by all tests, so its 8192 x 4096 buffers are allocated once; each
// test writes the pixels it later reads.
memories &mem() {
  static memories m;
  return m;
}

// Op 64 selects the family's copy kernel; ops 0..63 index the family's table.
draw_kernel kernel_of(int isa, const model_op &k) {
  return k.op == 64 ? kernel_copy(isa, k.family) : kernel_family_table(isa, k.family)[k.op];
}

void run(draw_kernel kern, memories &m, const draw_args &a) {
  // The same pixel array is passed as the destination bitmap's storage and as the source, as the
  // model assumes.
  kern(m.vram, a.clip, m.vram.pixels, a.sx, a.sy, a.dx, a.dy, a.w, a.h, a.flip_y, a.sa, a.da, a.tint);
}

// The instruction-set levels this processor runs.
std::vector<int> isas() {
  // Level 0 is always tested; level 1 only when its table for family 0 is non-null.
  std::vector<int> v{0};
  if (kernel_family_table(1, 0)) v.push_back(1);
  return v;
}

// Compares whole rows around the drawn rows so stray writes into neighbours show.
::testing::AssertionResult rows_match(memories &m, int64_t y0, int64_t y1) {
  // Clamping lets callers pass one row beyond a draw at the memory edges.
  y0 = std::max<int64_t>(y0, 0);
  y1 = std::min<int64_t>(y1, 4095);
  for (int64_t y = y0; y <= y1; y++) {
    const uint32_t *a = &m.vram.pixels[static_cast<size_t>(y * 8192)];
    const uint32_t *b = &m.model[static_cast<size_t>(y * 8192)];
    // The cheap row compare runs first; the per-pixel scan only finds the first difference to
    // report.
    if (std::memcmp(a, b, 8192 * 4) != 0) {
      for (int x = 0; x < 8192; x++)
        if (a[x] != b[x])
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") is 0x" << std::hex << a[x] << ", model 0x" << b[x];
    }
  }
  return ::testing::AssertionSuccess();
}

// Covers the whole of video memory, so only the memory bounds limit a draw.
const clip_rect WHOLE{0, 8191, 0, 4095};

// ---- tables ----

TEST(BlendTables, HoldTheirDefinitions) {
  blend_tables_fill();
  for (int a = 0; a < 32; a++) {
    // The second index reaches 63, the range of tint factors. For example, mul_table[16][40] is
    // 640 / 31 = 20, and [31][63] saturates to 31.
    for (int b = 0; b < 64; b++) {
      EXPECT_EQ(mul_table[a][b], std::min(a * b / 31, 31)) << a << "," << b;
      EXPECT_EQ(inv_mul_table[a][b], std::min((31 - a) * b / 31, 31)) << a << "," << b;
    }
    for (int b = 0; b < 32; b++) EXPECT_EQ(sat_add_table[a][b], std::min(a + b, 31));
  }
  // Factor 31 and inverse factor 0 both pass values through unchanged.
  EXPECT_EQ(mul_table[31][17], 17);
  EXPECT_EQ(inv_mul_table[0][17], 17);
}

// ---- exhaustive channel check ----

// A 32 x 32 sprite whose pixel (c, r) carries source value c and meets
// destination value r, in a different arrangement per channel, so every
// (S, D) pair of every channel is blended once per draw.
TEST(Kernels, EveryModePairOverEverySourceAndDestinationValue) {
  memories &m = mem();
  const tint_color tints[] = {{0x20, 0x20, 0x20}, {0x07, 0x3F, 0x11}};
  const int alphas[][2] = {{0, 31}, {31, 0}, {16, 16}, {7, 25}, {31, 31}};
  for (int isa : isas()) {
    for (int family = 0; family < 8; family++) {
      for (int op = 0; op <= 64; op++) {
        const model_op k{family, op};
        for (const auto &al : alphas) {
          for (const tint_color &t : tints) {
            // Plain families ignore tint, so only the first tint is run for them.
            if (!fam_tinted(family) && &t != &tints[0]) continue;
            for (int r = 0; r < 32; r++) {
              for (int c = 0; c < 32; c++) {
                // Scatters transparent source pixels across the sprite.
                const bool opaque = ((r * 7 + c) % 5) != 0;
                m.set(c, r, pix(c, (c + r) & 31, 31 - c, opaque));
                // Row 3 gets bits 30, 31 and 0..2, which lie outside the channels and bit 29, so
                // kernels must keep or drop them exactly as the model does.
                m.set(100 + c, 200 + r, pix(r, c, (c * 5 + r) & 31, (r & 1) != 0) | (r == 3 ? 0xC0000007u : 0));
              }
            }
            // Destination rows 200..231 do not meet source rows 0..31.
            const draw_args a{WHOLE, 0, 0, 100, 200, 32, 32, 0, al[0], al[1], t};
            run(kernel_of(isa, k), m, a);
            model_draw(m.model, k, a);
            // Checks one row above and one below the drawn rows as well.
            ASSERT_TRUE(rows_match(m, 199, 232))
                << "isa " << isa << " family " << family << " op " << op << " alphas " << al[0] << "/" << al[1];
          }
        }
      }
    }
  }
}

// ---- random differential ----

int32_t pick_near(std::mt19937 &rng, std::initializer_list<int32_t> anchors, int32_t spread) {
  std::vector<int32_t> v(anchors);
  // Picks an anchor uniformly, then offsets it by up to spread either way.
  const int32_t base = v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
  return base + std::uniform_int_distribution<int32_t>(-spread, spread)(rng);
}

void randomize_rows(memories &m, std::mt19937 &rng, int64_t y0, int64_t y1, int64_t x0, int64_t x1) {
  for (int64_t y = y0; y <= y1; y++) {
    // Rows past 4095 wrap the same way kernel sources do; columns are clamped instead.
    const int64_t yy = y & 0xFFF;
    for (int64_t x = std::max<int64_t>(x0, 0); x <= std::min<int64_t>(x1, 8191); x++) {
      uint32_t v = rng();
      // Clears bit 29 in about a quarter of the pixels, those with bits 8 and 9 both zero.
      if ((v & 0x300) == 0) v &= ~OPAQUE;      // plenty of transparent pixels
      // About three quarters are cut down to the channels and bit 29.
      if ((v & 0xC00) != 0) v &= 0x20F8F8F8u;  // mostly clean pixels, some with stray bits
      m.set(x, yy, v);
    }
  }
}

// Every kernel, against the model, over clip edges past video memory, source
// spans at the x limit, rows wrapping at y 4095, both flips, and source and
// destination overlapping in both directions.
TEST(Kernels, RandomDrawsMatchTheModel) {
  memories &m = mem();
  // A fixed seed makes failures repeatable.
  std::mt19937 rng(1234);
  for (int isa : isas()) {
    for (int family = 0; family < 8; family++) {
      for (int op = 0; op <= 64; op++) {
        const model_op k{family, op};
        for (int iter = 0; iter < 6; iter++) {
          draw_args a{};
          std::uniform_int_distribution<int32_t> size(1, 40);
          a.w = size(rng);
          a.h = size(rng);
          // The last iteration uses wide spans.
          if (iter == 5) a.w = std::uniform_int_distribution<int32_t>(100, 600)(rng);
          // Anchors 8191 - w and 8192 - w end the span at 8190 or 8191; with an offset of up to 3,
          // some spans cross 8191 and must draw nothing.
          a.sx = std::clamp(pick_near(rng, {0, 8191 - a.w, 8192 - a.w, 3000}, 3), 0, 8191);
          a.sy = std::clamp(pick_near(rng, {0, 4095, 4090, 1000}, 4), 0, 4095);
          // Iterations 0 and 3 overlap source and destination.
          const int mode = iter % 3;
          if (mode == 0) {  // overlapping: destination near the source
            a.dx = a.sx + std::uniform_int_distribution<int32_t>(-3, 3)(rng);
            a.dy = a.sy + std::uniform_int_distribution<int32_t>(-2, 2)(rng);
          } else {  // near the edges of video memory
            a.dx = pick_near(rng, {0, 8191, 8192 - a.w, 500}, 20);
            a.dy = pick_near(rng, {0, 4095, 4096 - a.h, 600}, 20);
          }
          const int cmode = std::uniform_int_distribution<int>(0, 2)(rng);
          if (cmode == 0)
            a.clip = WHOLE;
          else if (cmode == 1)  // a window clip that may stick out of video memory
            a.clip = clip_rect{a.dx - 40 + int32_t(rng() % 60), a.dx + int32_t(rng() % 50),
                               a.dy - 40 + int32_t(rng() % 60), a.dy + int32_t(rng() % 50)};
          else
            a.clip = clip_rect{-32, 8191 + 32, -32, 4095 + 32};
          a.flip_y = int32_t(rng() & 1);
          a.sa = int32_t(rng() % 32);
          a.da = int32_t(rng() % 32);
          a.tint = tint_color{uint8_t(rng() % 64), uint8_t(rng() % 64), uint8_t(rng() % 64)};
          // Fills source rows sy..sy+h and one column beyond each side, in kernel and model memory
          // alike.
          randomize_rows(m, rng, a.sy, a.sy + a.h, a.sx - 1, a.sx + a.w);
          randomize_rows(m, rng, a.dy - 1, a.dy + a.h, a.dx - 1, a.dx + a.w);
          run(kernel_of(isa, k), m, a);
          model_draw(m.model, k, a);
          ASSERT_TRUE(rows_match(m, a.dy - 1, a.dy + a.h))
              << "isa " << isa << " family " << family << " op " << op << " src " << a.sx << "," << a.sy << " dst "
              << a.dx << "," << a.dy << " size " << a.w << "x" << a.h;
          // Wrapping or off-memory draws could stray into the first or last row.
          ASSERT_TRUE(rows_match(m, 0, 0));
          ASSERT_TRUE(rows_match(m, 4095, 4095));
        }
      }
    }
  }
}

// ---- the worked examples ----

struct example {
  const char *what;
  // sm and dm are the source and destination modes, combined into op as dm * 8 + sm.
  int family, sm, dm, sa, da;
  uint32_t src, dst, expect;
};

TEST(Kernels, WorkedExamples) {
  // Half alpha: white gives 16 * 31 / 31 = 16 plus (31-16) * 0 / 31 = 0, which is 16; black over
  // white gives 0 + 15 * 31 / 31 = 15.
  const example cases[] = {
      {"source over, alpha 31/0", 4, 0, 0, 31, 0, pix(20, 10, 5, true), pix(3, 3, 3, true), pix(20, 10, 5, true)},
      {"half alpha white over black", 5, 0, 4, 16, 16, pix(31, 31, 31, true), pix(0, 0, 0, false),
       pix(16, 16, 16, true)},
      {"half alpha black over white", 5, 0, 4, 16, 16, pix(0, 0, 0, true), pix(31, 31, 31, true),
       pix(15, 15, 15, true)},
      {"additive saturates", 5, 3, 3, 0, 0, pix(20, 20, 20, true), pix(20, 5, 0, true), pix(31, 25, 20, true)},
      {"destination mode 2 uses red", 5, 3, 2, 0, 0, pix(4, 20, 20, true), pix(0, 0, 0, true), pix(4, 4, 4, true)},
      {"opaque family keeps bit 29 clear", 5, 0, 0, 31, 0, pix(20, 10, 5, false), pix(1, 1, 1, true),
       pix(20, 10, 5, false)},
      {"transparent family skips", 4, 0, 0, 31, 0, pix(20, 10, 5, false), pix(1, 1, 1, true), pix(1, 1, 1, true)},
  };
  memories &m = mem();
  for (int isa : isas()) {
    for (const example &e : cases) {
      // A 1 x 1 draw from (10, 10) to (20, 10).
      m.at(10, 10) = e.src;
      m.at(20, 10) = e.dst;
      kernel_family_table(isa, e.family)[e.dm * 8 + e.sm](m.vram, WHOLE, m.vram.pixels, 10, 10, 20, 10, 1, 1, 0, e.sa,
                                                          e.da, tint_color{});
      EXPECT_EQ(m.at(20, 10), e.expect) << e.what;
    }
  }
}

TEST(Kernels, TintWorkedValues) {
  struct tcase {
    uint8_t factor;
    uint32_t in, out;
  } cases[] = {{0x20, 31, 31}, {0x20, 7, 7}, {0, 25, 0}, {0x10, 10, 5}, {0x30, 15, 23}, {0x3F, 16, 31}, {0x3F, 5, 10}};
  memories &m = mem();
  for (const tcase &c : cases) {
    m.at(10, 10) = pix(c.in, c.in, c.in, true);
    copy_tinted_fwd_opaque(m.vram, WHOLE, m.vram.pixels, 10, 10, 30, 10, 1, 1, 0, 0, 0,
                           tint_color{c.factor, c.factor, c.factor});
    EXPECT_EQ(m.at(30, 10), pix(c.out, c.out, c.out, true)) << int(c.factor) << " " << c.in;
  }
  // red 0x3F, green neutral, blue 0 on (16, 16, 16)
  m.at(10, 10) = pix(16, 16, 16, true);
  // On 16, factor 0x3F saturates to 31, 0x20 gives 512 / 31 = 16, and 0 gives 0.
  copy_tinted_fwd_trans(m.vram, WHOLE, m.vram.pixels, 10, 10, 30, 10, 1, 1, 0, 0, 0, tint_color{0, 0x20, 0x3F});
  EXPECT_EQ(m.at(30, 10), pix(31, 16, 0, true));
}

// ---- equivalences the hardware guarantees ----

// Clean pixels over every area the equivalence draws read or write.
void fill_sprite_scene(memories &m, uint32_t seed) {
  // The same seed rebuilds the same scene; every pixel is masked to the channels and bit 29.
  std::mt19937 rng(seed);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 128; x++) {
      m.at(x, y) = rng() & 0x20F8F8F8u;
      // Columns 8064..8191 hold the sources of the draws starting at x 8000 and 8100.
      m.at(8064 + x, y) = rng() & 0x20F8F8F8u;
    }
  // Rows 4090..4095 hold the source of the wrapping draw.
  for (int y = 4090; y < 4096; y++)
    for (int x = 0; x < 128; x++) m.at(x, y) = rng() & 0x20F8F8F8u;
}

std::vector<uint32_t> snapshot(memories &m) {
  std::vector<uint32_t> v;
  // Rows 0..25 and columns 0..127 hold every destination of the equivalence draws; the lowest is
  // row 17.
  for (int y = 0; y < 26; y++) v.insert(v.end(), &m.at(0, y), &m.at(0, y) + 128);
  return v;
}

// Draws used by the equivalence checks: ordinary, clipped, wrapping in y,
// passing x 8191 (draws nothing), and overlapping.
// clang-format off
const draw_args equivalence_draws[] = {
    {WHOLE, 0, 0, 30, 5, 20, 12, 0, 9, 22, {}},
    {clip_rect{-32, 40, 3, 12}, 8100, 30, -5, 2, 60, 16, 1, 31, 3, {}},
    {WHOLE, 10, 4090, 40, 8, 16, 10, 1, 12, 12, {}},
    {WHOLE, 8000, 0, 0, 0, 193, 5, 0, 5, 5, {}},
    {WHOLE, 20, 3, 21, 3, 30, 6, 0, 17, 3, {}},
};
// clang-format on

TEST(Kernels, Mode7ActsAsMode3AndNeutralTintAsThePlainTwin) {
  memories &m = mem();
  for (int isa : isas()) {
    for (int plain = 4; plain < 8; plain++) {
      for (int op = 0; op < 64; op++) {
        const int sm = op & 7, dm = op >> 3;
        // Mode 7 on either side becomes 3: op 63 (7/7) maps to 27, op 15 (1/7) to 11.
        const int op3 = (dm == 7 ? 3 : dm) * 8 + (sm == 7 ? 3 : sm);
        for (const draw_args &a : equivalence_draws) {
          // Each draw starts from the same scene, so the snapshots compare.
          auto draw = [&](int family, int o) {
            fill_sprite_scene(m, 99);
            run(kernel_family_table(isa, family)[o], m, a);
            return snapshot(m);
          };
          const auto want = draw(plain, op3);
          EXPECT_EQ(draw(plain, op), want) << "family " << plain << " op " << op;
          // The tinted twin, given the draws' tint, must match the plain family.
          EXPECT_EQ(draw(plain - 4, op), want) << "tinted twin of family " << plain << " op " << op;
        }
      }
      for (const draw_args &a : equivalence_draws) {
        fill_sprite_scene(m, 7);
        run(kernel_copy(isa, plain), m, a);
        const auto plain_copy = snapshot(m);
        fill_sprite_scene(m, 7);
        run(kernel_copy(isa, plain - 4), m, a);
        // The tinted copy writes only the channel fields and bit 29, which the
        // scene's clean pixels are made of, so neutral tint gives the same.
        EXPECT_EQ(snapshot(m), plain_copy) << "copy family " << plain;
      }
    }
  }
}

TEST(Kernels, TintedCopyEqualsSourceOverWithFullAlphas) {
  memories &m = mem();
  const tint_color t{0x11, 0x3A, 0x05};
  for (int isa : isas()) {
    for (int family = 0; family < 4; family++) {
      for (const draw_args &a0 : equivalence_draws) {
        draw_args a = a0;
        a.tint = t;
        // Source mode 0 with alpha 31 leaves the source unchanged, and destination mode 4 with
        // alpha 31 zeroes the destination, so op 32 must equal the tinted copy.
        a.sa = a.da = 31;
        fill_sprite_scene(m, 3);
        run(kernel_copy(isa, family), m, a);
        const auto copy = snapshot(m);
        fill_sprite_scene(m, 3);
        run(kernel_family_table(isa, family)[4 * 8 + 0], m, a);
        EXPECT_EQ(snapshot(m), copy) << "family " << family;
      }
    }
  }
}

// ---- geometry at the limits ----

TEST(Kernels, SourceSpanLimitsAndRowWrap) {
  memories &m = mem();
  struct gcase {
    int32_t sx, w;
    bool draws;
  } spans[] = {{0, 8192, true}, {1, 8192, false}, {8000, 192, true}, {8000, 193, false}};
  for (const gcase &g : spans) {
    m.at(8191, 0) = pix(1, 2, 3, true);
    m.at(g.sx, 0) = pix(4, 5, 6, true);
    // Clears the destination row, so any write shows as non-zero at x 0.
    for (int x = 0; x < 8192; x++) m.at(x, 100) = 0;
    copy_plain_fwd_opaque(m.vram, WHOLE, m.vram.pixels, g.sx, 0, 0, 100, g.w, 1, 0, 0, 0, tint_color{});
    EXPECT_EQ(m.at(0, 100) != 0, g.draws) << g.sx << "+" << g.w;
  }
  // Rows 4090..4095 then 0..3; flipped, 3 down to 0 then 4095 down to 4090.
  for (int y = 0; y < 4096; y += (y == 3 ? 4086 : 1)) m.at(50, y) = pix(y & 31, 0, 0, true) | 0x01000000u * (y > 100);
  for (int flip = 0; flip < 2; flip++) {
    copy_plain_fwd_opaque(m.vram, WHOLE, m.vram.pixels, 50, 4090, 60, 200, 1, 10, flip, 0, 0, tint_color{});
    for (int r = 0; r < 10; r++) {
      // Unflipped rows run 4090..4095, then 0..3; flipped ones run 3..0, then 4095..4090.
      const int src_row = flip ? (r < 4 ? 3 - r : 4095 - (r - 4)) : (r < 6 ? 4090 + r : r - 6);
      EXPECT_EQ(m.at(60, 200 + r), m.at(50, src_row)) << "flip " << flip << " row " << r;
    }
  }
}

TEST(Kernels, OverlappingCopyOnePixelRightRepeatsTheFirstPixel) {
  memories &m = mem();
  for (int x = 0; x < 20; x++) m.at(300 + x, 300) = pix(x, x, x, true);
  // The copy goes left to right in place, so each read sees the pixel just written, and pixel
  // 300's value fills all 16 destinations.
  copy_plain_fwd_opaque(m.vram, WHOLE, m.vram.pixels, 300, 300, 301, 300, 16, 1, 0, 0, 0, tint_color{});
  // 17 pixels: the unchanged source pixel at 300 and the 16 written ones.
  for (int x = 0; x < 17; x++) EXPECT_EQ(m.at(300 + x, 300), pix(0, 0, 0, true)) << x;
}

TEST(Kernels, ClipPastTopLeftCornerWritesNothingOutsideVideoMemory) {
  memories &m = mem();
  for (int x = 0; x < 16; x++)
    for (int y = 0; y < 16; y++) m.at(1000 + x, 1000 + y) = pix(x, y, 1, true);
  // Sentinels away from the visible corner that must keep their values.
  m.at(8191, 4095) = 0x12345678;
  m.at(8190, 0) = 0;
  m.at(8191, 0) = 0;
  for (int family = 0; family < 8; family++) {
    // Destination (-10, -10) with a clip from -32 leaves only the 6 x 6 part inside memory to
    // draw; op 3*8+3 is additive.
    copy_kernels[family](m.vram, clip_rect{-32, 351, -32, 271}, m.vram.pixels, 1000, 1000, -10, -10, 16, 16, 0, 0, 0,
                         tint_color{});
    draw_kernel_tables[family][3 * 8 + 3](m.vram, clip_rect{-32, 351, -32, 271}, m.vram.pixels, 1000, 1000, -10, -10,
                                          16, 16, 0, 0, 0, tint_color{});
  }
  EXPECT_EQ(m.at(8191, 4095), 0x12345678u);
  EXPECT_EQ(m.at(8190, 0), 0u);
  EXPECT_EQ(m.at(8191, 0), 0u);
  // (0, 0) takes source pixel (1010, 1010).
  EXPECT_NE(m.at(0, 0), 0u);  // the visible corner was drawn
}

}  // namespace
