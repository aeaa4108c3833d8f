#pragma once
// The one body of every draw kernel, as templates over tint, flip x,
// transparency and the two blend modes. Included by the kernel units, which
// are compiled once per instruction-set level; BLIT_ISA names the namespace of
// that level so the two builds of each template never merge at link time.
// Nothing from the standard library is called here for the same reason.
#include <array>
#include <cstdint>
#include <utility>

#include "blitter/kernels.h"

#ifndef BLIT_ISA
#error "BLIT_ISA must name the instruction-set namespace"
#endif

namespace BLIT_ISA {

// A kernel operation: blend modes dst * 8 + src, or COPY_OP for the copies.
constexpr int COPY_OP = 64;

template <typename T>
inline T kmin(T a, T b) {
  return a < b ? a : b;
}

// The blend tables, as they are defined.
struct table_math {
  static uint32_t mul(uint32_t a, uint32_t b) { return mul_table[a][b]; }
  static uint32_t inv_mul(uint32_t a, uint32_t b) { return inv_mul_table[a][b]; }
  static uint32_t sat_add(uint32_t a, uint32_t b) { return sat_add_table[a][b]; }
};

// The same values by arithmetic, which vectorizes: floor(x / 31) equals
// (x * 2115) >> 16 for every product up to 31 * 63.
struct arith_math {
  static uint32_t mul(uint32_t a, uint32_t b) { return kmin<uint32_t>((a * b * 2115u) >> 16, 31u); }
  static uint32_t inv_mul(uint32_t a, uint32_t b) { return mul(31u - a, b); }
  static uint32_t sat_add(uint32_t a, uint32_t b) { return kmin<uint32_t>(a + b, 31u); }
};

struct kernel_args {
  uint32_t src_alpha;
  uint32_t dst_alpha;
  uint32_t tint_r, tint_g, tint_b;
};

template <typename M, int Mode>
inline uint32_t src_term(uint32_t s, uint32_t d, uint32_t alpha) {
  if constexpr (Mode == 0) return M::mul(alpha, s);
  if constexpr (Mode == 1) return M::mul(s, s);
  if constexpr (Mode == 2) return M::mul(d, s);
  if constexpr (Mode == 3 || Mode == 7) return s;
  if constexpr (Mode == 4) return M::inv_mul(alpha, s);
  if constexpr (Mode == 5) return M::inv_mul(s, s);
  if constexpr (Mode == 6) return M::inv_mul(d, s);
}

template <typename M, int Mode>
inline uint32_t dst_term(uint32_t s, uint32_t d, uint32_t alpha) {
  if constexpr (Mode == 0) return M::mul(alpha, d);
  if constexpr (Mode == 1) return M::mul(s, d);
  if constexpr (Mode == 2) return M::mul(d, d);
  if constexpr (Mode == 3 || Mode == 7) return d;
  if constexpr (Mode == 4) return M::inv_mul(alpha, d);
  if constexpr (Mode == 5) return M::inv_mul(s, d);
  if constexpr (Mode == 6) return M::inv_mul(d, d);
}

// One destination pixel from its source pixel and its current value.
template <typename M, bool Tinted, bool Trans, int Op>
inline uint32_t kernel_pixel(uint32_t s, uint32_t d, const kernel_args &a) {
  const uint32_t opaque = s & PIXEL_OPAQUE;
  if constexpr (!Tinted && Op == COPY_OP) {
    if constexpr (Trans) return opaque ? s : d;
    return s;
  } else {
    uint32_t sr = (s >> 19) & 31, sg = (s >> 11) & 31, sb = (s >> 3) & 31;
    if constexpr (Tinted) {
      sr = M::mul(sr, a.tint_r);
      sg = M::mul(sg, a.tint_g);
      sb = M::mul(sb, a.tint_b);
    }
    uint32_t rr, rg, rb;
    if constexpr (Op == COPY_OP) {
      rr = sr, rg = sg, rb = sb;
    } else {
      constexpr int SM = Op & 7, DM = Op >> 3;
      const uint32_t dr = (d >> 19) & 31, dg = (d >> 11) & 31, db = (d >> 3) & 31;
      const uint32_t tr = src_term<M, SM>(sr, dr, a.src_alpha);
      // Destination mode 2 forms the red source term only and uses it for
      // all three channels; the hardware does the same.
      const uint32_t tg = DM == 2 ? tr : src_term<M, SM>(sg, dg, a.src_alpha);
      const uint32_t tb = DM == 2 ? tr : src_term<M, SM>(sb, db, a.src_alpha);
      rr = M::sat_add(tr, dst_term<M, DM>(sr, dr, a.dst_alpha));
      rg = M::sat_add(tg, dst_term<M, DM>(sg, dg, a.dst_alpha));
      rb = M::sat_add(tb, dst_term<M, DM>(sb, db, a.dst_alpha));
    }
    const uint32_t out = (rr << 19) | (rg << 11) | (rb << 3) | (Trans ? PIXEL_OPAQUE : opaque);
    if constexpr (Trans) return opaque ? out : d;
    return out;
  }
}

// A row whose source and destination spans are disjoint: free to vectorize.
template <bool Tinted, bool FlipX, bool Trans, int Op>
inline void row_disjoint(uint32_t *__restrict d, const uint32_t *__restrict s, int64_t n, const kernel_args &a) {
  if constexpr (!Tinted && !FlipX && !Trans && Op == COPY_OP) {
    __builtin_memcpy(d, s, static_cast<size_t>(n) * 4);
  } else {
    for (int64_t i = 0; i < n; i++) {
      const uint32_t sp = FlipX ? s[-i] : s[i];
      d[i] = kernel_pixel<arith_math, Tinted, Trans, Op>(sp, d[i], a);
    }
  }
}

// A row whose spans overlap: strictly pixel by pixel, each result written
// before the next source pixel is read.
template <bool Tinted, bool FlipX, bool Trans, int Op>
inline void row_ordered(uint32_t *d, const uint32_t *s, int64_t n, const kernel_args &a) {
  for (int64_t i = 0; i < n; i++) {
    const uint32_t sp = FlipX ? s[-i] : s[i];
    const uint32_t dp = d[i];
    d[i] = kernel_pixel<table_math, Tinted, Trans, Op>(sp, dp, a);
  }
}

template <bool Tinted, bool FlipX, bool Trans, int Op>
void kernel(vram_bitmap &vram, const clip_rect &clip, const uint32_t *src, int32_t src_x, int32_t src_y, int32_t dst_x,
            int32_t dst_y, int32_t width, int32_t height, int32_t flip_y, int32_t src_alpha, int32_t dst_alpha,
            const tint_color &tint) {
  const int64_t sx = src_x, sy = src_y, dx = dst_x, dy = dst_y, w = width, h = height;
  // A source span that would pass x = 8191 draws nothing.
  if (((sx + w - 1) & 0x1FFF) < (sx & 0x1FFF)) return;
  // The clip may reach past video memory (window clips near an edge); pixels
  // out there are dropped rather than written into a neighbouring row.
  const int64_t min_x = clip.min_x > 0 ? clip.min_x : 0;
  const int64_t min_y = clip.min_y > 0 ? clip.min_y : 0;
  const int64_t max_x = kmin<int64_t>(clip.max_x, vram.width - 1);
  const int64_t max_y = kmin<int64_t>(clip.max_y, vram.height - 1);
  const int64_t r0 = dy < min_y ? min_y - dy : 0;
  const int64_t r1 = max_y < dy + h ? max_y - dy + 1 : h;
  const int64_t c0 = dx < min_x ? min_x - dx : 0;
  const int64_t n = (max_x < dx + w ? max_x - dx + 1 : w) - c0;
  if (r0 >= r1 || n <= 0) return;

  const kernel_args a{static_cast<uint32_t>(src_alpha) & 31, static_cast<uint32_t>(dst_alpha) & 31,
                      static_cast<uint32_t>(tint.r) & 63, static_cast<uint32_t>(tint.g) & 63,
                      static_cast<uint32_t>(tint.b) & 63};
  uint32_t *const pixels = vram.pixels;
  const int64_t pitch = vram.pitch;
  for (int64_t r = r0; r < r1; r++) {
    const int64_t srow = (flip_y ? sy + h - 1 - r : sy + r) & 0xFFF;
    // First source pixel of the drawn span; flip x walks it leftwards.
    const uint32_t *s = src + srow * VRAM_WIDTH + (FlipX ? sx + w - 1 - c0 : sx + c0);
    uint32_t *d = pixels + (dy + r) * pitch + dx + c0;
    const uintptr_t s_lo = reinterpret_cast<uintptr_t>(FlipX ? s - (n - 1) : s);
    const uintptr_t s_hi = s_lo + static_cast<uintptr_t>(n) * 4;
    const uintptr_t d_lo = reinterpret_cast<uintptr_t>(d);
    const uintptr_t d_hi = d_lo + static_cast<uintptr_t>(n) * 4;
    if (s_hi <= d_lo || d_hi <= s_lo)
      row_disjoint<Tinted, FlipX, Trans, Op>(d, s, n, a);
    else
      row_ordered<Tinted, FlipX, Trans, Op>(d, s, n, a);
  }
}

// Family number 0..7 as the tables count them.
template <int Family>
struct family_traits {
  static constexpr bool tinted = Family < 4;
  static constexpr bool flip_x = (Family & 2) != 0;
  static constexpr bool trans = (Family & 1) == 0;
};

template <int Family, int... Op>
constexpr std::array<draw_kernel, 64> make_family(std::integer_sequence<int, Op...>) {
  using T = family_traits<Family>;
  return {{&kernel<T::tinted, T::flip_x, T::trans, Op>...}};
}

template <int Family>
constexpr std::array<draw_kernel, 64> make_family() {
  return make_family<Family>(std::make_integer_sequence<int, 64>{});
}

template <int... Family>
constexpr std::array<draw_kernel, 8> make_copies(std::integer_sequence<int, Family...>) {
  return {{&kernel<family_traits<Family>::tinted, family_traits<Family>::flip_x, family_traits<Family>::trans,
                   COPY_OP>...}};
}

}  // namespace BLIT_ISA
