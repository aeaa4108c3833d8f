#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "sound/mpeg_audio.h"
#include "sound/ymz770.h"

namespace {

// The committed test phrase: one second of 16 kHz mono AMM frames.
std::vector<uint8_t> load_phrase() {
  std::vector<uint8_t> out;
  FILE *f = std::fopen(SOUND_FIXTURE_DIR "/phrase16k.amm", "rb");
  if (!f) return out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

// Decodes the whole phrase per iteration; "realtime" is seconds of 16 kHz
// sound per second of CPU, for one channel.
void BM_DecodePhrase(benchmark::State &state) {
  const std::vector<uint8_t> data = load_phrase();
  if (data.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  auto dec = std::make_unique<mpeg_audio>(data.data(), mpeg_audio::amm_frames, 0, 0);
  const int32_t limit = static_cast<int32_t>(data.size() * 8);
  int16_t out[4096];
  int64_t samples = 0;
  for (auto _ : state) {
    int32_t pos = 0;
    int n, rate, ch;
    while (dec->decode_frame(pos, limit, out, n, rate, ch)) samples += n;
    benchmark::DoNotOptimize(out);
  }
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(samples) / 16000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodePhrase)->Unit(benchmark::kMillisecond);

// Renders 20 ms (320 samples, the board's sound period) with N channels
// looping the phrase; includes the decoding the channels need.
void BM_MixChannels(benchmark::State &state) {
  const std::vector<uint8_t> phrase = load_phrase();
  if (phrase.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  std::vector<uint8_t> rom(0x1000 + phrase.size(), 0);
  rom[5] = 0x00;
  rom[6] = 0x10;
  rom[7] = 0x00;  // phrase 1 at 0x1000
  std::copy(phrase.begin(), phrase.end(), rom.begin() + 0x1000);
  auto chip = std::make_unique<ymz770>();
  chip->attach_rom(rom.data(), rom.size());
  chip->reset();
  chip->write_register(0x01, 128);
  const int channels = static_cast<int>(state.range(0));
  for (int c = 0; c < channels; c++) {
    chip->write_register(static_cast<uint8_t>(0x41 + 4 * c), 100);
    chip->write_register(static_cast<uint8_t>(0x40 + 4 * c), 1);
    chip->write_register(static_cast<uint8_t>(0x43 + 4 * c), 0x03);
    // Stagger the channels so that their refills fall on different samples.
    std::vector<float> a(97 * (c + 1)), b(a.size());
    chip->render(a.data(), b.data(), static_cast<int>(a.size()));
  }
  std::vector<float> first(320), second(320);
  int64_t samples = 0;
  for (auto _ : state) {
    chip->render(first.data(), second.data(), 320);
    samples += 320;
    benchmark::DoNotOptimize(second.data());
  }
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(samples) / 16000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixChannels)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
