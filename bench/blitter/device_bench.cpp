// The blitter device end to end: a frame-sized list of mixed sprites run on
// the emulation thread (copy walk, cost, dirty tiles and drawing), and the
// per-frame screen copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "blitter/blitter.h"
#include "machine/byte_order.h"

namespace {

constexpr uint32_t RAM_SIZE = 0x800000;

struct bench_device {
  scheduler sched;
  std::unique_ptr<uint64_t[]> ram{new uint64_t[RAM_SIZE / 8]()};
  blitter b;
  uint32_t at = 0;

  bench_device() {
    setenv("RZ4K_BLIT_THREAD", "0", 1);  // host time of the whole list on this thread
    sched.init();
    b.ram_size = RAM_SIZE;
    b.ram_mask = RAM_SIZE - 1;
    b.start(sched);
    b.main_ram = reinterpret_cast<uint8_t *>(ram.get());
    b.reset();
  }
  ~bench_device() { sched.timer_free(b.busy_timer); }

  void word(uint32_t v) {
    const uint32_t a = at & (RAM_SIZE - 1);
    auto *bytes = reinterpret_cast<uint8_t *>(ram.get());
    put_u16(bytes + sh3_host_offset(a, 2), static_cast<uint16_t>(v));
    at += 2;
  }
};

// A sprite sheet upload, then ~2,000 sprites of 8 to 64 pixels: plain and
// transparent copies, flips, blends and tints, as a busy frame draws them.
void build_frame_list(bench_device &d, uint32_t address) {
  std::mt19937 rng(2024);
  d.at = address;
  // Whole-memory clip: under the window clip every visible draw is costed as
  // the full window, which would flatter the ratio.
  d.word(0xC000), d.word(0);
  d.word(0x2000);
  for (int i = 0; i < 3; i++) d.word(0);
  d.word(0), d.word(1024), d.word(255), d.word(255);  // 256 x 256 at (0, 1024)
  for (int i = 0; i < 256 * 256; i++) d.word((rng() & 3) ? (0x8000 | (rng() & 0x7FFF)) : 0);
  for (int i = 0; i < 2000; i++) {
    const uint32_t size = 8u << (rng() % 4);
    uint32_t attr = 0x100;                                                 // transparent
    if (rng() % 4 == 0) attr |= 0x800;                                     // flip x
    if (rng() % 8 == 0) attr |= 0x400;                                     // flip y
    if (rng() % 4 == 0) attr |= 0x200 | ((rng() % 8) << 4) | (rng() % 8);  // blend
    const bool tinted = rng() % 6 == 0;
    d.word(0x1000 | attr);
    d.word(((rng() % 32) << 11) | ((rng() % 32) << 3));
    d.word(rng() % (256 - size)), d.word(1024 + rng() % (256 - size));
    d.word(rng() % 384 - 32), d.word(rng() % 304 - 32);
    d.word(size - 1), d.word(size - 1);
    d.word(tinted ? (rng() % 64) << 2 : 0x80);
    d.word(tinted ? (((rng() % 64) << 10) | ((rng() % 64) << 2)) : 0x8080);
  }
  d.word(0);
}

void frame_list(benchmark::State &state) {
  bench_device d;
  build_frame_list(d, 0x10000);
  double modelled_ns = 0;
  for (auto _ : state) {
    d.b.write(2, 0x10000, 0xFFFFFFFF);
    d.b.write(1, 1, 0xFFFFFFFF);
    d.b.wait_idle();
    modelled_ns += static_cast<double>(d.b.busy_time);
  }
  // Modelled seconds per host second: how much faster than the real blitter.
  state.counters["modelled_per_host"] = benchmark::Counter(modelled_ns * 1e-9, benchmark::Counter::kIsRate);
  state.counters["modelled_us"] = static_cast<double>(d.b.busy_time) / 1000.0;
}
BENCHMARK(frame_list)->Unit(benchmark::kMicrosecond);

void screen_copy(benchmark::State &state) {
  bench_device d;
  vram_bitmap screen;
  screen.allocate(320, 240, 320);
  for (int y = 0; y < 4096; y++)
    for (int x = 0; x < 8192; x += 64) d.b.vram->pixels[static_cast<size_t>(y) * 8192 + x] = 1;
  d.b.write(5, static_cast<uint32_t>(state.range(0)), 0xFFFFFFFF);
  d.b.write(6, 4000, 0xFFFFFFFF);
  for (auto _ : state) {
    d.b.copy_screen(screen, clip_rect{0, 319, 0, 239});
    benchmark::ClobberMemory();
  }
}
BENCHMARK(screen_copy)->Arg(0)->Arg(8100)->Unit(benchmark::kMicrosecond);

}  // namespace
