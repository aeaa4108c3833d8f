#pragma once
#include <cstdint>

#include "blitter/vram.h"

// Per-channel tint factors (0..63, factor / 31 with saturation); 0x20 is neutral.
struct tint_color {
  uint8_t b = 0x20;
  uint8_t g = 0x20;
  uint8_t r = 0x20;
};

// Every draw kernel: video memory, clip, source pixels (video memory itself,
// row pitch 8192), source x, source y, destination x, destination y, width,
// height, flip y, source alpha, destination alpha, tint.
using draw_kernel = void (*)(vram_bitmap &vram, const clip_rect &clip, const uint32_t *src, int32_t src_x,
                             int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t width, int32_t height, int32_t flip_y,
                             int32_t src_alpha, int32_t dst_alpha, const tint_color &tint);

// Blend tables: row a is the factor, column b the channel being scaled.
extern uint8_t mul_table[32][64];      // min(floor(a * b / 31), 31)
extern uint8_t inv_mul_table[32][64];  // min(floor((31 - a) * b / 31), 31)
extern uint8_t sat_add_table[32][32];  // min(a + b, 31)
void blend_tables_fill();

// Families: 0 tinted fwd trans, 1 tinted fwd opaque, 2 tinted flipx trans,
// 3 tinted flipx opaque, 4..7 the same untinted. Each table is indexed by
// destination mode * 8 + source mode. The tables point at the fastest set of
// kernels this processor runs.
extern const draw_kernel *const draw_kernel_tables[8];

void copy_plain_fwd_trans(vram_bitmap &, const clip_rect &, const uint32_t *, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, const tint_color &);
void copy_plain_fwd_opaque(vram_bitmap &, const clip_rect &, const uint32_t *, int32_t, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t, int32_t, int32_t, const tint_color &);
void copy_plain_flipx_trans(vram_bitmap &, const clip_rect &, const uint32_t *, int32_t, int32_t, int32_t, int32_t,
                            int32_t, int32_t, int32_t, int32_t, int32_t, const tint_color &);
void copy_plain_flipx_opaque(vram_bitmap &, const clip_rect &, const uint32_t *, int32_t, int32_t, int32_t, int32_t,
                             int32_t, int32_t, int32_t, int32_t, int32_t, const tint_color &);
void copy_tinted_fwd_trans(vram_bitmap &, const clip_rect &, const uint32_t *, int32_t, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t, int32_t, int32_t, const tint_color &);
void copy_tinted_fwd_opaque(vram_bitmap &, const clip_rect &, const uint32_t *, int32_t, int32_t, int32_t, int32_t,
                            int32_t, int32_t, int32_t, int32_t, int32_t, const tint_color &);
void copy_tinted_flipx_trans(vram_bitmap &, const clip_rect &, const uint32_t *, int32_t, int32_t, int32_t, int32_t,
                             int32_t, int32_t, int32_t, int32_t, int32_t, const tint_color &);
void copy_tinted_flipx_opaque(vram_bitmap &, const clip_rect &, const uint32_t *, int32_t, int32_t, int32_t, int32_t,
                              int32_t, int32_t, int32_t, int32_t, int32_t, const tint_color &);

// The copy kernels in the same family order as draw_kernel_tables.
extern const draw_kernel copy_kernels[8];

// Which kernel set the tables hold: "avx2" or "baseline".
const char *kernel_isa_name();
// Test hook: the kernel set of one instruction-set level (0 baseline, 1 AVX2),
// or null when this processor cannot run it.
const draw_kernel *kernel_family_table(int isa, int family);
draw_kernel kernel_copy(int isa, int family);
