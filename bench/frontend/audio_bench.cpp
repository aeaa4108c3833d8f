// One frame's sound block through the output path: volume, the conversion
// from 16 kHz to the device's 48 kHz, and the queueing, on SDL's dummy
// driver with the device playing. The queue is emptied after each block, so
// the output always finds it short and corrects the rate of every block.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/shell/audio_out.h"
#include "frontend/shell/resampler.h"
#include "tests/frontend/test_adapter.h"

namespace {

void BM_QueueAudioBlock(benchmark::State &state) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  game_adapter records[2];
  test_adapter_records(records);
  records[0].sample_rate = 16000;
  frontend = frontend_state{};
  frontend.adapter = &records[0];
  frontend.volume = 80;
  frontend.latency_ms = 64;
  frontend.frame_counter = 1000;
  open_audio();
  if (!frontend.audio_device || !frontend.audio_stream) {
    state.SkipWithError("no sound device");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  std::vector<int16_t> block(2 * 267);
  for (size_t i = 0; i < block.size() / 2; i++)
    block[2 * i] = block[2 * i + 1] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 500 * double(i) / 16000)));
  for (auto _ : state) {
    queue_audio_block(block.data(), 267);
    SDL_ClearQueuedAudio(frontend.audio_device);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 267);
  close_audio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  frontend = frontend_state{};
}
BENCHMARK(BM_QueueAudioBlock);

// The resampler alone on the same block, 16 kHz to 48 kHz with a rate
// correction, so that every output frame takes the interpolated phases.
void BM_ResampleBlock(benchmark::State &state) {
  auto r = std::make_unique<audio_resampler>();
  if (!resampler_setup(*r, 16000, 48000)) {
    state.SkipWithError("no resampler");
    return;
  }
  resampler_ratio(*r, 1.003);
  std::vector<int16_t> block(2 * 267), out(2 * 4096);
  for (size_t i = 0; i < block.size() / 2; i++)
    block[2 * i] = block[2 * i + 1] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 500 * double(i) / 16000)));
  for (auto _ : state) {
    resampler_put(*r, block.data(), 267);
    while (resampler_get(*r, out.data(), 4096, 2) > 0) {
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 267);
}
BENCHMARK(BM_ResampleBlock);

}  // namespace
