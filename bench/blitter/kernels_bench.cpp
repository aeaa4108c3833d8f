// Drawn pixels per second of the draw kernels, per family and sprite size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "blitter/kernels.h"

namespace {

vram_bitmap &vram() {
  static vram_bitmap b;
  if (!b.pixels) {
    b.allocate(8192, 4096, 8192);
    std::mt19937 rng(5);
    // Sprite sheet at the top left; 3 in 4 pixels opaque.
    for (int y = 0; y < 512; y++)
      for (int x = 0; x < 512; x++) {
        uint32_t p = rng() & 0x20F8F8F8u;
        if ((rng() & 3) != 0) p |= 1u << 29;
        b.pixels[static_cast<size_t>(y) * 8192 + x] = p;
      }
  }
  return b;
}

enum kind { COPY, BLEND };

void draw(benchmark::State &state, int family, kind k, int op) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  vram_bitmap &v = vram();
  const clip_rect clip{0, 8191, 0, 4095};
  const draw_kernel kern = k == COPY ? copy_kernels[family] : draw_kernel_tables[family][op];
  const tint_color tint{0x18, 0x30, 0x22};
  int64_t i = 0;
  for (auto _ : state) {
    // Destinations move around a 1024 x 1024 area away from the sheet.
    const int32_t dx = 1024 + static_cast<int32_t>((i * 37) & 511), dy = 1024 + static_cast<int32_t>((i * 91) & 511);
    kern(v, clip, v.pixels, 0, 0, dx, dy, w, h, 0, 20, 11, tint);
    benchmark::ClobberMemory();
    i++;
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

void sizes(benchmark::internal::Benchmark *b) { b->Args({8, 8})->Args({32, 32})->Args({128, 128})->Args({320, 240}); }

// One representative kernel per family and a few blend modes.
BENCHMARK_CAPTURE(draw, copy_plain_fwd_opaque, 5, COPY, 0)->Apply(sizes);
BENCHMARK_CAPTURE(draw, copy_plain_fwd_trans, 4, COPY, 0)->Apply(sizes);
BENCHMARK_CAPTURE(draw, copy_plain_flipx_trans, 6, COPY, 0)->Apply(sizes);
BENCHMARK_CAPTURE(draw, copy_tinted_fwd_trans, 0, COPY, 0)->Apply(sizes);
BENCHMARK_CAPTURE(draw, copy_tinted_flipx_opaque, 3, COPY, 0)->Apply(sizes);
BENCHMARK_CAPTURE(draw, plain_fwd_trans_alpha_s0_d4, 4, BLEND, 4 * 8 + 0)->Apply(sizes);
BENCHMARK_CAPTURE(draw, plain_fwd_opaque_add_s3_d3, 5, BLEND, 3 * 8 + 3)->Apply(sizes);
BENCHMARK_CAPTURE(draw, plain_flipx_trans_s1_d5, 6, BLEND, 5 * 8 + 1)->Apply(sizes);
BENCHMARK_CAPTURE(draw, plain_fwd_trans_s6_d2, 4, BLEND, 2 * 8 + 6)->Apply(sizes);
BENCHMARK_CAPTURE(draw, tinted_fwd_trans_alpha_s0_d4, 0, BLEND, 4 * 8 + 0)->Apply(sizes);
BENCHMARK_CAPTURE(draw, tinted_flipx_opaque_s5_d6, 3, BLEND, 6 * 8 + 5)->Apply(sizes);

// Every one of the 512 blend kernels on a 32 x 32 sprite, at the chosen
// instruction-set level and at the baseline one.
void all_blends(benchmark::State &state) {
  const int isa = static_cast<int>(state.range(0));
  if (!kernel_family_table(isa, 0)) {
    state.SkipWithError("not supported here");
    return;
  }
  vram_bitmap &v = vram();
  const clip_rect clip{0, 8191, 0, 4095};
  const tint_color tint{0x18, 0x30, 0x22};
  for (auto _ : state) {
    for (int f = 0; f < 8; f++)
      for (int op = 0; op < 64; op++)
        kernel_family_table(isa, f)[op](v, clip, v.pixels, 0, 0, 1024 + op * 4, 1024 + f * 40, 32, 32, 0, 20, 11, tint);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 512 * 32 * 32);
}
BENCHMARK(all_blends)->Arg(0)->Arg(1);

// The slowest kernel found by all_blends, at the baseline level.
void baseline(benchmark::State &state, int family, int op) {
  vram_bitmap &v = vram();
  const clip_rect clip{0, 8191, 0, 4095};
  const tint_color tint{0x18, 0x30, 0x22};
  const draw_kernel kern = op == 64 ? kernel_copy(0, family) : kernel_family_table(0, family)[op];
  for (auto _ : state) {
    kern(v, clip, v.pixels, 0, 0, 1024, 1024, 128, 128, 0, 20, 11, tint);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 128 * 128);
}
BENCHMARK_CAPTURE(baseline, copy_plain_fwd_opaque, 5, 64);
BENCHMARK_CAPTURE(baseline, copy_tinted_flipx_trans, 2, 64);
BENCHMARK_CAPTURE(baseline, plain_fwd_trans_s0_d4, 4, 4 * 8);
BENCHMARK_CAPTURE(baseline, tinted_flipx_opaque_s5_d6, 3, 6 * 8 + 5);

}  // namespace

namespace {

// Every one of the 520 kernels timed alone on 128 x 128 sprites; reports the
// slowest and the mean rate (pixels per second) at the given level.
void slowest_kernel(benchmark::State &state) {
  const int isa = static_cast<int>(state.range(0));
  if (!kernel_family_table(isa, 0)) {
    state.SkipWithError("not supported here");
    return;
  }
  vram_bitmap &v = vram();
  const clip_rect clip{0, 8191, 0, 4095};
  const tint_color tint{0x18, 0x30, 0x22};
  for (int i = 0; i < 20; i++)  // fault the destination pages in first
    copy_plain_fwd_opaque(v, clip, v.pixels, 0, 0, 1024 + i * 8, 1024, 128, 128, 0, 0, 0, tint);
  // Best of the iterations per kernel, so a preempted run does not count.
  double best[8][65] = {};
  for (auto _ : state) {
    for (int f = 0; f < 8; f++) {
      for (int op = 0; op <= 64; op++) {
        const draw_kernel k = op == 64 ? kernel_copy(isa, f) : kernel_family_table(isa, f)[op];
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; i++) k(v, clip, v.pixels, 0, 0, 1024 + i * 8, 1024, 128, 128, 0, 20, 11, tint);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best[f][op] = std::max(best[f][op], 20.0 * 128 * 128 / s);
      }
    }
  }
  double slowest = 1e30, total = 0;
  int slowest_family = 0, slowest_op = 0;
  for (int f = 0; f < 8; f++)
    for (int op = 0; op <= 64; op++) {
      total += best[f][op];
      if (best[f][op] < slowest) slowest = best[f][op], slowest_family = f, slowest_op = op;
    }
  state.counters["slowest_px_per_s"] = slowest;
  state.counters["mean_px_per_s"] = total / 520.0;
  state.counters["slowest_family"] = slowest_family;
  state.counters["slowest_op"] = slowest_op;
}
BENCHMARK(slowest_kernel)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
