// Reading and writing settings.ini as the key count grows: both must stay
// linear, so that a file grown by hand or by tools does not hold up the start.
// Each entry takes over 2 KiB, so past a few thousand keys the parse is
// mostly the first touch of fresh pages, once per key.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "frontend/persist/settings_store.h"

namespace {

std::string settings_text(int64_t keys) {
  std::string text = "[audio]\nvolume=80\n[custom]\n";
  for (int64_t i = 0; i < keys; i++) text += "key_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return text;
}

void BM_SettingsParse(benchmark::State &state) {
  const std::string text = settings_text(state.range(0));
  for (auto _ : state) {
    settings_store store{};
    settings_parse(&store, text.data(), text.size());
    benchmark::DoNotOptimize(settings_get(&store, "audio", "volume"));
    settings_clear(&store);
  }
}

void BM_SettingsFormat(benchmark::State &state) {
  const std::string text = settings_text(state.range(0));
  settings_store store{};
  settings_parse(&store, text.data(), text.size());
  for (auto _ : state) {
    size_t length = 0;
    char *out = settings_format(&store, &length);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  settings_clear(&store);
}

}  // namespace

BENCHMARK(BM_SettingsParse)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsFormat)->Arg(1000)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond);
