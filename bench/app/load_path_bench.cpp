// The whole load path of a game as the frontend walks it at start-up, on a
// full-size ROM set (the synthetic game with its 132 MiB NAND file, zipped):
// the check and load of the set, the power-on, the NVRAM restore of a
// returning start and the first frame. Also each step on its own, to see
// where the time goes, and the peak resident size of the process so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/adapter.h"
#include "board/board.h"
#include "board/rom_sets.h"
#include "tests/app/game_set.h"
#include "tests/support/test_support.h"

namespace {

std::string bench_dir;

void remove_bench_dir() { test_support::remove_tree(bench_dir); }

const std::string &set_zip() {
  static const std::string zip = [] {
    bench_dir = test_support::make_temp_dir("bench_load_path");
    std::atexit(remove_bench_dir);
    const std::string path = bench_dir + "/vellacrd.zip";
    make_game_set_zip(bench_dir, path);
    return path;
  }();
  return zip;
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

std::vector<int16_t> sound(2 * 4096);

bool load(benchmark::State &state) {
  char error[512] = "";
  if (adapter_load_rom_index(0, set_zip().c_str(), error, sizeof error)) return true;
  state.SkipWithError(error);
  return false;
}

// The NVRAM image a returning player has: the game has written its EEPROM
// and NAND blocks by then.
const std::vector<uint8_t> &returning_image() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> out;
    interpreter_switch = 1;
    char error[512] = "";
    if (!adapter_load_rom_index(0, set_zip().c_str(), error, sizeof error)) return out;
    int32_t got = 0;
    for (int i = 0; i < 130; i++) adapter_run_frame(sound.data(), &got, nullptr, 0);
    out.resize(1 << 20);
    out.resize(adapter_nvram_save(out.data(), out.size()));
    adapter_unload();
    return out;
  }();
  return image;
}

// Argument 0: first start (no NVRAM file); 1: returning start.
void load_path(benchmark::State &state, uint8_t interpreter) {
  const bool returning = state.range(0) != 0;
  const std::vector<uint8_t> &image = returning_image();
  if (image.size() < NVRAM_MIN_IMAGE_BYTES) {
    state.SkipWithError("no NVRAM image");
    return;
  }
  interpreter_switch = interpreter;
  int32_t got = 0;
  for (auto _ : state) {
    if (!load(state)) break;
    if (returning && !adapter_nvram_load(image.data(), image.size())) {
      state.SkipWithError("NVRAM image refused");
      break;
    }
    adapter_run_frame(sound.data(), &got, nullptr, 0);
    state.PauseTiming();
    adapter_unload();
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peak_mib();
}

void BM_LoadPathInterpreter(benchmark::State &state) { load_path(state, 1); }
void BM_LoadPathTranslated(benchmark::State &state) { load_path(state, 0); }

// The steps one by one.
void BM_RomCheck(benchmark::State &state) {
  for (auto _ : state) {
    std::string error;
    if (!rom_check_set(0, set_zip().c_str(), error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

void BM_RomLoad(benchmark::State &state) {
  for (auto _ : state) {
    rom_images images;
    std::string error;
    if (!rom_load_set(0, set_zip().c_str(), images, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(images.nand.data());
  }
}

// Argument 0: power-on without NVRAM; 1: with the returning player's image.
void BM_PowerOn(benchmark::State &state) {
  const std::vector<uint8_t> &image = returning_image();
  interpreter_switch = 1;
  if (!load(state)) return;
  board &b = *adapter_board();
  for (auto _ : state) {
    if (state.range(0))
      b.power_on(image.data() + 4, NVRAM_EEPROM_BYTES, image.data() + NVRAM_HEADER_BYTES,
                 image.size() - NVRAM_HEADER_BYTES);
    else
      b.power_on(nullptr, 0, nullptr, 0);
  }
  adapter_unload();
}

}  // namespace

BENCHMARK(BM_LoadPathInterpreter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadPathTranslated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RomCheck)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RomLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PowerOn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
