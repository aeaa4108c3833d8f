// Frames per second of the synthetic game through the adapter (load from a
// ROM-set folder, then set_inputs + run_frame + get_frame32 per frame, as the
// frontend's frame step does), on the interpreter and with translated code
// when the board offers it.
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

const std::string &set_folder() {
  static const std::string folder = [] {
    bench_dir = test_support::make_temp_dir("bench_app");
    std::atexit(remove_bench_dir);
    return make_game_set(bench_dir);
  }();
  return folder;
}

void run_frames(benchmark::State &state, uint8_t interpreter) {
  interpreter_switch = interpreter;
  char error[512] = "";
  if (!adapter_load_rom_index(0, set_folder().c_str(), error, sizeof error)) {
    state.SkipWithError(error);
    return;
  }
  std::vector<int16_t> sound(2 * 4096);
  std::vector<uint32_t> picture(320 * 240);
  int32_t got = 0;
  uint32_t frame = 0;
  for (int i = 0; i < 30; i++) adapter_run_frame(sound.data(), &got, nullptr, 0);  // past the boot
  for (auto _ : state) {
    adapter_set_inputs(++frame & 0x10 ? 0x10 : 0);
    adapter_run_frame(sound.data(), &got, nullptr, 0);
    adapter_get_frame32(picture.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  adapter_unload();
}

void BM_AdapterFrameInterpreter(benchmark::State &state) { run_frames(state, 1); }
void BM_AdapterFrameDefault(benchmark::State &state) { run_frames(state, 0); }

BENCHMARK(BM_AdapterFrameInterpreter)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_AdapterFrameDefault)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
