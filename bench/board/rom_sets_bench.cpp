// Check plus load of a full-size set (132 MiB of NAND). The peak resident
// size is the process's so far, so the stored archive, the largest case,
// runs last.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/rom_sets.h"
#include "tests/board/synthetic_roms.h"
#include "tests/support/test_support.h"

namespace {

// Treats ru_maxrss as kibibytes, so dividing by 1024 gives MiB; the value is the highest resident
// size the whole process has reached so far, not this benchmark alone.
double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// Each iteration loads the whole set into a fresh rom_images that is dropped at the end of the
// iteration; DoNotOptimize keeps the NAND buffer from being optimised away, and the first failed
// load skips the benchmark and stops the loop.
void load(benchmark::State &state, const std::string &path) {
  for (auto _ : state) {
    rom_images img;
    std::string error;
    if (!rom_load_set(0, path.c_str(), img, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(img.nand.data());
  }
  state.counters["peak_MiB"] = peak_mib();
  // Peak bytes over the NAND region size: with a 132 MiB region, a 264 MiB peak reads 2.0.
  state.counters["peak_per_NAND"] = peak_mib() * 1048576.0 / ROM_NAND_REGION_SIZE;
}

void BM_CheckAndLoadDeflatedZip(benchmark::State &state) { load(state, synthetic_roms::synthetic_rom_set(0).zip); }

void BM_CheckAndLoadFolder(benchmark::State &state) { load(state, synthetic_roms::synthetic_rom_set(0).folder); }

// Builds an uncompressed (-0) archive beside the deflated one by running zip in the set folder,
// after deleting any earlier copy; a failed delete or a nonzero exit skips the benchmark.
void BM_CheckAndLoadStoredZip(benchmark::State &state) {
  const auto &set = synthetic_roms::synthetic_rom_set(0);
  std::string stored = set.zip + ".stored.zip";
  std::vector<std::string> zip = {"zip", "-q", "-0", stored};
  // The set's file list ends at the entry whose name is null.
  for (const rom_file_info *f = rom_set_by_index(0).files; f->name; f++) zip.push_back(f->name);
  std::error_code ec;
  std::filesystem::remove(stored, ec);
  if (ec || test_support::run_program(zip, set.folder) != 0) {
    state.SkipWithError("zip failed");
    return;
  }
  load(state, stored);
}

}  // namespace

BENCHMARK(BM_CheckAndLoadDeflatedZip)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckAndLoadFolder)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CheckAndLoadStoredZip)->Unit(benchmark::kMillisecond)->Iterations(5);
