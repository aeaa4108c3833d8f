// Frames per second of the synthetic game through the adapter (load from a
// ROM-set folder, then set_inputs + run_frame + get_frame32 per frame, as the
// frontend's frame step does), on the interpreter and with translated code,
// with the game idling until vblank and with it busy all frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/adapter.h"
#include "board/board.h"
#include "recomp/recompiler.h"
#include "tests/app/game_set.h"
#include "tests/board/board_game.h"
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
  const bool busy = state.range(0) != 0;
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
  // Past the boot, with every compile installed, so the timed frames run
  // what the game keeps running.
  for (int i = 0; i < 30; i++) {
    adapter_run_frame(sound.data(), &got, nullptr, 0);
    const recompiler *r = adapter_board()->recompiler;
    if (r && r->job)
      while (r->job_done.load() != 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Busy: the game computes all frame long instead of idling until vblank.
  if (busy) adapter_board()->write32(board_game::MAILBOX + 4 * board_game::MB_BUSY_MODE, 1);
  for (auto _ : state) {
    adapter_set_inputs(++frame & 0x10 ? 0x10 : 0);
    adapter_run_frame(sound.data(), &got, nullptr, 0);
    adapter_get_frame32(picture.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  adapter_unload();
}

void BM_AdapterFrameInterpreter(benchmark::State &state) { run_frames(state, 1); }
void BM_AdapterFrameTranslated(benchmark::State &state) { run_frames(state, 0); }

// Argument: 0 idle game, 1 busy game.
BENCHMARK(BM_AdapterFrameInterpreter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_AdapterFrameTranslated)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
