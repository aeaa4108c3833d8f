// Frame upload cost, and the processor share of an idle menu, a paused game
// and a running game (the whole frontend under SDL's dummy drivers with its
// software renderer).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/shell/picture.h"
#include "frontend/shell/presentation.h"
#include "frontend/shell/startup.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

void BM_CorrectPixels(benchmark::State &state) {
  std::vector<uint32_t> in(320 * 240), out(320 * 240);
  for (size_t i = 0; i < in.size(); i++) in[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  uint8_t levels[256];
  build_levels(levels, 110, 120);
  for (auto _ : state) {
    correct_pixels(in.data(), out.data(), in.size(), levels);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_CorrectPixels);

// upload_frame: correction plus the texture update on the software renderer.
void BM_UploadFrame(benchmark::State &state) {
  test_config = test_adapter_config{};
  game_adapter records[2];
  test_adapter_records(records);
  frontend = frontend_state{};
  frontend.adapter_copy = records[0];
  frontend.adapter = &frontend.adapter_copy;
  frontend.brightness = 110;
  frontend.gamma = 120;
  frontend.levels_dirty = 1;
  std::vector<uint32_t> rgb(320 * 240), out(320 * 240);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  frontend.frame_rgb = rgb.data();
  frontend.frame_out = out.data();
  SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
  frontend.renderer = SDL_CreateSoftwareRenderer(surface);
  frontend.game_texture =
      SDL_CreateTexture(frontend.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, 240);
  for (auto _ : state) upload_frame();
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rgb.size()));
  destroy_picture_textures();
  SDL_DestroyRenderer(frontend.renderer);
  SDL_FreeSurface(surface);
  frontend = frontend_state{};
}
BENCHMARK(BM_UploadFrame);

double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void pause_at_first_frame(uint32_t frame) {
  if (frame == 1) frontend.paused = 1;
}

enum class scene { idle_menu, paused_game, running_game };

// A fresh home and data folder for frontend runs, with the test game's ROM.
struct bench_folder {
  std::string dir, rom, data;
};
bench_folder make_bench_folder() {
  bench_folder f;
  f.dir = test_support::make_temp_dir("febench");
  setenv("XDG_DATA_HOME", f.dir.c_str(), 1);
  setenv("HOME", f.dir.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  f.rom = f.dir + "/alpha.rom";
  test_write_rom(f.rom.c_str());
  f.data = f.dir + "/Larkspindle/Corvessa - Test_Build";
  std::filesystem::create_directories(f.data);
  return f;
}

// One whole frontend run of `count` passes (game frames for a running game);
// adds its CPU and wall seconds.
void run_frontend(const std::string &rom, scene what, int count, double *cpu, double *wall) {
  test_config = test_adapter_config{};
  test_reset_counters();
  if (what == scene::paused_game) test_config.on_frame = pause_at_first_frame;
  game_adapter records[2];
  test_adapter_records(records);
  frontend_app app = test_app(records, 2);
  // SDL's dummy video driver offers a 1024 x 768 desktop, into which a larger
  // exact window would be fitted: this one fits as it is.
  std::vector<std::string> args = {"bench", "--frames", std::to_string(count), "--window", "960x540"};
  if (what != scene::idle_menu) args.insert(args.end(), {"--rom", rom, "--no-menu"});
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  frontend_run(&app, int(args.size()), argv.data());
  *wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *cpu += cpu_seconds() - cpu0;
}

// The processor share of the steady loop: a long and a short run, so that
// start-up and shutdown cancel out. SDL's dummy video driver with the
// software renderer never blocks in present, as a display that honours vsync
// would, so vsync on shows what happens wherever it is not honoured. For a
// running game the figures are per game frame, with its rate.
void run_scene(benchmark::State &state, scene what, const char *display_settings) {
  const bench_folder folder = make_bench_folder();
  const std::string &dir = folder.dir, &rom = folder.rom;
  std::ofstream(folder.data + "/settings.ini") << "[display]\n" << display_settings;
  const int long_run = 600, short_run = 60;
  double share = 0, cpu_ms = 0, rate = 0;
  for (auto _ : state) {
    double cpu_long = 0, wall_long = 0, cpu_short = 0, wall_short = 0;
    run_frontend(rom, what, long_run, &cpu_long, &wall_long);
    run_frontend(rom, what, short_run, &cpu_short, &wall_short);
    share = (cpu_long - cpu_short) / (wall_long - wall_short);
    cpu_ms = (cpu_long - cpu_short) * 1000.0 / (long_run - short_run);
    rate = (long_run - short_run) / (wall_long - wall_short);
  }
  state.counters["cpu_share_percent"] = share * 100.0;
  if (what == scene::running_game) {
    state.counters["cpu_ms_per_frame"] = cpu_ms;
    state.counters["game_fps"] = rate;
  } else {
    state.counters["cpu_ms_per_pass"] = cpu_ms;
  }
  test_support::remove_tree(dir);
}

void BM_IdleMenu(benchmark::State &state, const char *settings) { run_scene(state, scene::idle_menu, settings); }
void BM_PausedGame(benchmark::State &state, const char *settings) { run_scene(state, scene::paused_game, settings); }
void BM_RunningGame(benchmark::State &state, const char *settings) { run_scene(state, scene::running_game, settings); }
BENCHMARK_CAPTURE(BM_IdleMenu, vsync_off, "vsync=0\n")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleMenu, vsync_on, "vsync=1\n")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PausedGame, vsync_off, "vsync=0\n")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PausedGame, vsync_on, "vsync=1\n")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RunningGame, vsync_off, "vsync=0\n")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RunningGame, vsync_on, "vsync=1\n")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole start and exit (one game frame) with a settings.ini that holds
// `keys` keys besides the frontend's own, 100 to a section: the file is read
// twice at start-up, and written after the ROM load and at exit.
void BM_StartWithManySettings(benchmark::State &state) {
  const bench_folder folder = make_bench_folder();
  {
    std::ofstream out(folder.data + "/settings.ini");
    for (int64_t k = 0; k < state.range(0); k++) {
      if (k % 100 == 0) out << "[extra_" << k / 100 << "]\n";
      out << "key_" << k << " = value " << k << "\n";
    }
  }
  for (auto _ : state) {
    double cpu = 0, wall = 0;
    run_frontend(folder.rom, scene::running_game, 1, &cpu, &wall);
  }
  state.counters["keys"] = double(state.range(0));
  test_support::remove_tree(folder.dir);
}
BENCHMARK(BM_StartWithManySettings)
    ->Arg(0)
    ->Arg(20000)
    ->Arg(60000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
