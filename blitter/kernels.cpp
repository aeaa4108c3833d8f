/*
 * Builds the blend tables and picks one of two compiled kernel sets (baseline or AVX2) at static
 * initialisation, from a single processor check. The shared tables, the copy wrappers and the test
 * hooks all read that check, so every draw goes through kernels this processor can run. The family
 * arrays are constinit, so they are filled before any dynamic initialiser below takes their
 * addresses. The test hooks return a specific set, or null when the level is unsupported.
 */
#include "blitter/kernels.h"

#include "blitter/kernel_sets.h"

uint8_t mul_table[32][64];
uint8_t inv_mul_table[32][64];
uint8_t sat_add_table[32][32];

void blend_tables_fill() {
  for (int a = 0; a < 32; a++) {
    for (int b = 0; b < 64; b++) {
      // Example: a = 16, b = 40 gives m = 640 / 31 = 20 and im = 600 / 31 = 19; a = 31, b = 63
      // gives 63, clamped to 31.
      const int m = a * b / 31, im = (31 - a) * b / 31;
      mul_table[a][b] = static_cast<uint8_t>(m < 31 ? m : 31);
      inv_mul_table[a][b] = static_cast<uint8_t>(im < 31 ? im : 31);
    }
    // Example: 20 + 15 = 35 saturates to 31.
    for (int b = 0; b < 32; b++) sat_add_table[a][b] = static_cast<uint8_t>(a + b < 31 ? a + b : 31);
  }
}

namespace {

bool cpu_has_avx2() {
  // __builtin_cpu_supports needs __builtin_cpu_init first when it runs during static
  // initialisation, as it does here.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Read once; draw_kernel_tables and the copy wrappers below both depend on it, and both are
// defined after it in this unit, so it is set before they use it.
const bool g_avx2 = cpu_has_avx2();

// The tables must hold valid entries before any draw, including draws from
// code that never called blitter::reset; filling them is cheap and idempotent.
const bool g_tables_ready = (blend_tables_fill(), true);

// family is not range-checked here; the public hooks check it before calling. The result points at
// 64 kernels indexed destination mode * 8 + source mode.
const draw_kernel *family_of(bool avx2, int family) {
  static const std::array<draw_kernel, 64> *const base[8] = {
      &blit_base::family_0, &blit_base::family_1, &blit_base::family_2, &blit_base::family_3,
      &blit_base::family_4, &blit_base::family_5, &blit_base::family_6, &blit_base::family_7};
  static const std::array<draw_kernel, 64> *const avx[8] = {
      &blit_avx2::family_0, &blit_avx2::family_1, &blit_avx2::family_2, &blit_avx2::family_3,
      &blit_avx2::family_4, &blit_avx2::family_5, &blit_avx2::family_6, &blit_avx2::family_7};
  return (avx2 ? avx : base)[family]->data();
}

const std::array<draw_kernel, 8> &copies_of(bool avx2) { return avx2 ? blit_avx2::copies : blit_base::copies; }

}  // namespace

const draw_kernel *const draw_kernel_tables[8] = {family_of(g_avx2, 0), family_of(g_avx2, 1), family_of(g_avx2, 2),
                                                  family_of(g_avx2, 3), family_of(g_avx2, 4), family_of(g_avx2, 5),
                                                  family_of(g_avx2, 6), family_of(g_avx2, 7)};

const char *kernel_isa_name() { return g_avx2 ? "avx2" : "baseline"; }

const draw_kernel *kernel_family_table(int isa, int family) {
  // Level 1 is refused on processors without AVX2, so tests never receive kernels they cannot run.
  if (family < 0 || family > 7 || isa < 0 || isa > 1 || (isa == 1 && !g_avx2)) return nullptr;
  return family_of(isa == 1, family);
}

draw_kernel kernel_copy(int isa, int family) {
  if (family < 0 || family > 7 || isa < 0 || isa > 1 || (isa == 1 && !g_avx2)) return nullptr;
  return copies_of(isa == 1)[static_cast<size_t>(family)];
}

// Each wrapper has one fixed address for copy_kernels but re-chooses the set through g_avx2 on
// every call.
#define BLIT_COPY_KERNEL(name, family)                                                                         \
  void name(vram_bitmap &vram, const clip_rect &clip, const uint32_t *src, int32_t sx, int32_t sy, int32_t dx, \
            int32_t dy, int32_t w, int32_t h, int32_t fy, int32_t sa, int32_t da, const tint_color &t) {       \
    copies_of(g_avx2)[family](vram, clip, src, sx, sy, dx, dy, w, h, fy, sa, da, t);                           \
  }

// The family numbers follow the order of draw_kernel_tables: 0..3 tinted, 4..7 untinted.
BLIT_COPY_KERNEL(copy_tinted_fwd_trans, 0)
BLIT_COPY_KERNEL(copy_tinted_fwd_opaque, 1)
BLIT_COPY_KERNEL(copy_tinted_flipx_trans, 2)
BLIT_COPY_KERNEL(copy_tinted_flipx_opaque, 3)
BLIT_COPY_KERNEL(copy_plain_fwd_trans, 4)
BLIT_COPY_KERNEL(copy_plain_fwd_opaque, 5)
BLIT_COPY_KERNEL(copy_plain_flipx_trans, 6)
BLIT_COPY_KERNEL(copy_plain_flipx_opaque, 7)

const draw_kernel copy_kernels[8] = {copy_tinted_fwd_trans,    copy_tinted_fwd_opaque, copy_tinted_flipx_trans,
                                     copy_tinted_flipx_opaque, copy_plain_fwd_trans,   copy_plain_fwd_opaque,
                                     copy_plain_flipx_trans,   copy_plain_flipx_opaque};
