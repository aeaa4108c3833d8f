// Emulated frames per second of the synthetic game on the interpreter: an
// idle frame (the game waits for the vblank in its polling loop, which the
// board speeds up) and a busy frame (the game computes until the vblank).
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/board/board_game.h"

namespace {

std::unique_ptr<board> powered_game() {
  auto b = std::make_unique<board>();
  b->use_recompiler = 0;
  board_game::fill_rom(b->rom);
  b->power_on(nullptr, 0, nullptr, 0);
  // The first frames do the game's one-time device checks.
  for (int f = 0; f < 3; f++) b->run_frame();
  return b;
}

void run_frames(benchmark::State &state, uint32_t busy) {
  auto b = powered_game();
  b->write32(board_game::MAILBOX + 4 * board_game::MB_BUSY_MODE, busy);
  b->run_frame();
  const uint64_t insns = b->cpu.insns_interpreted;
  for (auto _ : state) b->run_frame();
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["insns_per_frame"] =
      static_cast<double>(b->cpu.insns_interpreted - insns) / static_cast<double>(state.iterations());
}

void BM_IdleFrame(benchmark::State &state) { run_frames(state, 0); }
void BM_BusyFrame(benchmark::State &state) { run_frames(state, 1); }

BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
