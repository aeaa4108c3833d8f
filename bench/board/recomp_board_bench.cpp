// Emulated frames per second of the synthetic game, interpreted and
// translated side by side: an idle frame (the game polls its idle word,
// which the board turns into sleep) and a busy frame (it computes until the
// vblank).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "recomp/recompiler.h"
#include "tests/board/board_game.h"

namespace {

std::unique_ptr<board> powered_game(bool translated, uint32_t busy) {
  auto b = std::make_unique<board>();
  b->use_recompiler = translated ? 1 : 0;
  board_game::fill_rom(b->rom);
  b->power_on(nullptr, 0, nullptr, 0);
  b->write32(board_game::MAILBOX + 4 * board_game::MB_BUSY_MODE, busy);
  // Warm up until every compile has been installed, so the timed frames run
  // what the game keeps running.
  for (int f = 0; f < 30; f++) {
    b->run_frame();
    if (b->recompiler && b->recompiler->job)
      while (b->recompiler->job_done.load() != 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return b;
}

void run_frames(benchmark::State &state, uint32_t busy) {
  const bool translated = state.range(0) != 0;
  auto b = powered_game(translated, busy);
  const uint64_t cycles = b->cpu.cycles_interpreted + b->cpu.cycles_in_blocks;
  for (auto _ : state) b->run_frame();
  state.SetLabel(translated ? "translated" : "interpreter");
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["emulated_cycles_per_frame"] =
      double(b->cpu.cycles_interpreted + b->cpu.cycles_in_blocks - cycles) / double(state.iterations());
  if (translated && !b->recompiler_message.empty()) state.SkipWithError(b->recompiler_message.c_str());
}

void BM_GameIdleFrame(benchmark::State &state) { run_frames(state, 0); }
void BM_GameBusyFrame(benchmark::State &state) { run_frames(state, 1); }

BENCHMARK(BM_GameIdleFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameBusyFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
