// Full save and load of the synthetic game's machine (the first save after
// power-on on its own), and rewind capture and restore with a frame's worth
// of changes between snapshots.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "machine/byte_order.h"
#include "tests/board/board_game.h"

namespace {

constexpr uint32_t HOST_LIST = MAIN_RAM_BASE + 0x400000;

std::unique_ptr<board> powered_game() {
  auto b = std::make_unique<board>();
  b->use_recompiler = 0;
  board_game::fill_rom(b->rom);
  b->power_on(nullptr, 0, nullptr, 0);
  for (int f = 0; f < 3; f++) b->run_frame();
  return b;
}

// A frame of play as the rewind ring sees it: the game's frame, 32 RAM pages
// written and a 128 x 64 block drawn (about 24 tiles).
void changed_frame(board &b, std::mt19937 &rng) {
  for (int i = 0; i < 32; i++) b.write32(MAIN_RAM_BASE + 0x500000 + (rng() % 0x200000 & ~3u), rng());
  uint32_t a = HOST_LIST;
  auto put = [&](uint32_t v) {
    b.write16(a, v);
    a += 2;
  };
  const uint32_t w = 128, h = 64;
  put(0x2000);
  put(0);
  put(0);
  put(0);
  put(rng() % 8000);
  put(rng() % 4000);
  put(w - 1);
  put(h - 1);
  const uint32_t colour = 0x8000 | (rng() & 0x7FFF);
  for (uint32_t i = 0; i < w * h; i++) put(colour);
  put(0);
  b.write32(BLITTER_BASE + 8, HOST_LIST);
  b.write32(BLITTER_BASE + 4, 1);
  b.run_frame();
}

void BM_SaveState(benchmark::State &state) {
  auto b = powered_game();
  std::vector<uint8_t> out;
  // The first save after power-on is BM_FirstSaveState's.
  b->save_state(out);
  for (auto _ : state) b->save_state(out);
  state.counters["bytes"] = static_cast<double>(out.size());
}

// The first use after power-on: each iteration on a freshly powered-on
// board, whose video memory has never been read. Power-on and the board's
// destruction are outside the timing.
template <class Use>
void first_after_power_on(benchmark::State &state, Use use) {
  for (auto _ : state) {
    state.PauseTiming();
    auto b = powered_game();
    state.ResumeTiming();
    use(*b);
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}

void BM_FirstSaveState(benchmark::State &state) {
  std::vector<uint8_t> out;
  first_after_power_on(state, [&](board &b) { b.save_state(out); });
  state.counters["bytes"] = static_cast<double>(out.size());
}

// The first rewind capture also takes the bases.
void BM_FirstRewindCapture(benchmark::State &state) {
  std::vector<uint8_t> out;
  first_after_power_on(state, [&](board &b) { b.capture_rewind(out); });
}

void BM_LoadState(benchmark::State &state) {
  auto b = powered_game();
  std::vector<uint8_t> saved;
  b->save_state(saved);
  for (auto _ : state)
    if (!b->load_state(saved.data(), saved.size())) state.SkipWithError("load refused");
}

void BM_LoadStateRefused(benchmark::State &state) {
  auto b = powered_game();
  std::vector<uint8_t> saved;
  b->save_state(saved);
  saved.push_back(0);  // one byte too many: read whole, then rolled back
  for (auto _ : state)
    if (b->load_state(saved.data(), saved.size())) state.SkipWithError("load accepted");
}

void BM_RewindCapture(benchmark::State &state) {
  auto b = powered_game();
  std::mt19937 rng(7);
  std::vector<uint8_t> snapshot;
  b->capture_rewind(snapshot);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    changed_frame(*b, rng);
    state.ResumeTiming();
    b->capture_rewind(snapshot);
    total += static_cast<double>(snapshot.size());
  }
  state.counters["snapshot_bytes"] = total / static_cast<double>(state.iterations());
}

void BM_RewindRestore(benchmark::State &state) {
  auto b = powered_game();
  std::mt19937 rng(7);
  std::vector<uint8_t> snapshot;
  b->capture_rewind(snapshot);
  for (auto _ : state) {
    state.PauseTiming();
    changed_frame(*b, rng);
    b->capture_rewind(snapshot);
    changed_frame(*b, rng);
    state.ResumeTiming();
    if (!b->restore_rewind(snapshot.data(), snapshot.size(), true)) state.SkipWithError("restore refused");
  }
}

BENCHMARK(BM_SaveState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSaveState)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FirstRewindCapture)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LoadState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStateRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewindRestore)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The fixed part of every capture: the rewind-form state and its compression.
void BM_RewindCaptureUnchanged(benchmark::State &state) {
  auto b = powered_game();
  std::vector<uint8_t> snapshot;
  b->capture_rewind(snapshot);
  for (auto _ : state) b->capture_rewind(snapshot);
  state.counters["snapshot_bytes"] = static_cast<double>(snapshot.size());
  state.counters["raw_bytes"] = static_cast<double>(get_u32(snapshot.data()));
}
BENCHMARK(BM_RewindCaptureUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace
