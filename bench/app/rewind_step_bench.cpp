// One step of rewind as the frontend takes it while the key is held: the
// adapter's restore of the newest snapshot, which also copies the restored
// picture out of video memory, next to the board's restore alone, so that
// what showing the restored moment costs can be read off. Each step restores
// a snapshot four frames old, on the counter game.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/adapter.h"
#include "board/board.h"
#include "tests/app/game_set.h"
#include "tests/support/test_support.h"

namespace {

std::string bench_dir;

void remove_bench_dir() { test_support::remove_tree(bench_dir); }

void rewind_steps(benchmark::State &state, bool through_adapter) {
  if (bench_dir.empty()) {
    bench_dir = test_support::make_temp_dir("bench_rewind_step");
    std::atexit(remove_bench_dir);
  }
  static const std::string set = make_counter_game_set(bench_dir);
  interpreter_switch = 1;
  char error[512] = "";
  if (!adapter_load_rom_index(0, set.c_str(), error, sizeof error)) {
    state.SkipWithError(error);
    return;
  }
  std::vector<int16_t> sound(2 * 4096);
  int32_t got = 0;
  const auto frames = [&](int n) {
    for (int i = 0; i < n; i++) adapter_run_frame(sound.data(), &got, nullptr, 0);
  };
  frames(30);
  size_t size = 0;
  std::free(adapter_rewind_capture(&size));
  for (auto _ : state) {
    state.PauseTiming();
    frames(4);
    void *snapshot = adapter_rewind_capture(&size);
    frames(4);
    state.ResumeTiming();
    const bool ok = through_adapter
                        ? adapter_rewind_restore(snapshot, size, 1)
                        : adapter_board()->restore_rewind(static_cast<const uint8_t *>(snapshot), size, true);
    state.PauseTiming();
    std::free(snapshot);
    if (!ok) state.SkipWithError("restore refused");
    state.ResumeTiming();
  }
  adapter_unload();
}

void BM_RewindStepAdapter(benchmark::State &state) { rewind_steps(state, true); }
void BM_RewindStepBoardOnly(benchmark::State &state) { rewind_steps(state, false); }

BENCHMARK(BM_RewindStepAdapter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RewindStepBoardOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
