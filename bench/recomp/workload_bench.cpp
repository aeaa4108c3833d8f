// Instructions per second of one compiled C workload (workload.c) on the
// interpreter and as translated code, side by side, and the same C built
// for the host; plus the text generation time of a full 2,000-address batch
// and the compile time per 1,000 instructions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cpu/sh3_cpu.h"
#include "machine/byte_order.h"
#include "recomp/recompiler.h"

extern "C" {
void workload_main(void);
void workload_main_O0(void);
extern volatile unsigned workload_out[4];
}

namespace {

constexpr uint32_t ROM_SIZE = 0x400000;
constexpr uint32_t RAM_BASE = 0x0C000000;
constexpr uint32_t RAM_SIZE = 0x800000;
constexpr uint32_t RESULT = 0x0C010000;

// The processor on flat ROM and RAM images laid out like the board's.
struct machine {
  std::vector<uint64_t> rom = std::vector<uint64_t>(ROM_SIZE / 8);
  std::vector<uint64_t> ram = std::vector<uint64_t>(RAM_SIZE / 8);
  std::unique_ptr<sh3_cpu> cpu = std::make_unique<sh3_cpu>();
  std::unique_ptr<recompiler> rc;

  static uint8_t *byte(void *ctx, uint32_t a) {
    auto *m = static_cast<machine *>(ctx);
    if (a < ROM_SIZE) return reinterpret_cast<uint8_t *>(m->rom.data()) + sh3_host_offset(a, 1);
    if (a - RAM_BASE < RAM_SIZE) return reinterpret_cast<uint8_t *>(m->ram.data()) + sh3_host_offset(a - RAM_BASE, 1);
    return nullptr;
  }
  static uint32_t rd(void *ctx, uint32_t a, int size) {
    a &= ~uint32_t(size - 1);
    uint32_t v = 0;
    for (int i = 0; i < size; i++) {
      uint8_t *b = byte(ctx, a + uint32_t(i));
      v = (v << 8) | (b ? *b : 0);
    }
    return v;
  }
  static void wr(void *ctx, uint32_t a, uint32_t v, int size) {
    a &= ~uint32_t(size - 1);
    for (int i = 0; i < size; i++)
      if (uint8_t *b = byte(ctx, a + uint32_t(i))) *b = uint8_t(v >> (8 * (size - 1 - i)));
  }

  explicit machine(bool translated) {
    std::ifstream in(std::string(SH3_IMAGE_DIR) + "/workload.bin", std::ios::binary);
    const std::vector<char> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i < img.size() && i < ROM_SIZE; i++) *byte(this, uint32_t(i)) = uint8_t(img[i]);
    cpu->init();
    cpu->program.context = this;
    cpu->program.read8 = [](void *c, uint32_t a) { return rd(c, a, 1); };
    cpu->program.read16 = [](void *c, uint32_t a) { return rd(c, a, 2); };
    cpu->program.read32 = [](void *c, uint32_t a) { return rd(c, a, 4); };
    cpu->program.write8 = [](void *c, uint32_t a, uint32_t v) { wr(c, a, v, 1); };
    cpu->program.write16 = [](void *c, uint32_t a, uint32_t v) { wr(c, a, v, 2); };
    cpu->program.write32 = [](void *c, uint32_t a, uint32_t v) { wr(c, a, v, 4); };
    if (!translated) return;
    rc = std::make_unique<recompiler>();
    recomp_memory_map map;
    map.rom = reinterpret_cast<const uint8_t *>(rom.data());
    map.rom_size = ROM_SIZE;
    map.ram = reinterpret_cast<uint8_t *>(ram.data());
    map.ram_base = RAM_BASE;
    map.ram_size = RAM_SIZE;
    map.idle_poll_addr = RAM_BASE + 0x7F0000;
    rc->bind_memory(map);
    cpu->lookup_ctx = rc.get();
    cpu->lookup_hook = [](void *ctx, uint32_t pc, uint32_t *label) {
      int32_t l = 0;
      sh3_block_fn fn = static_cast<recompiler *>(ctx)->find_block(pc, l);
      *label = uint32_t(l);
      return fn;
    };
  }

  // Runs the workload from reset to its result; compiles what it misses on
  // the way (the first runs only).
  void run_once() {
    sh3_state &s = cpu->state;
    s = sh3_state{};
    s.pc = 0xA0000000;
    s.sr = 0x700000F0;
    wr(this, RESULT + 4, 0, 4);
    while (rd(this, RESULT + 4, 4) != 0xD0E) {
      s.icount = 20000;
      cpu->run();
      if (rc && !rc->miss_queue.empty()) {
        std::string error;
        if (!rc->translate_now(rc->miss_queue, error)) std::fprintf(stderr, "%s\n", error.c_str());
        rc->miss_queue.clear();
        rc->halfword_state.assign(rc->halfword_state.size(), HALFWORD_UNSEEN);
      }
    }
  }
};

// Instructions of one workload run, counted by the interpreter.
uint64_t workload_instructions() {
  static uint64_t count = [] {
    machine m(false);
    m.run_once();
    return m.cpu->insns_interpreted;
  }();
  return count;
}

void BM_Workload(benchmark::State &state) {
  const bool translated = state.range(0) != 0;
  machine m(translated);
  m.run_once();  // translates everything the run reaches
  const uint64_t insns = workload_instructions();
  for (auto _ : state) m.run_once();
  state.SetLabel(translated ? "translated" : "interpreter");
  state.counters["sh3_insns_per_s"] =
      benchmark::Counter(double(insns) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["insns_per_run"] = double(insns);
  if (translated)
    state.counters["interpreted_share"] =
        double(m.cpu->cycles_interpreted) / double(m.cpu->cycles_interpreted + m.cpu->cycles_in_blocks);
}
BENCHMARK(BM_Workload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same C on the host, at the build's optimisation and at -O0 (as the
// SH-3 image was compiled): "insns" here are the SH-3 instructions that one
// run takes, so the rates compare directly with the SH-3 figures.
void BM_WorkloadNative(benchmark::State &state) {
  const uint64_t insns = workload_instructions();
  for (auto _ : state) {
    if (state.range(0))
      workload_main_O0();
    else
      workload_main();
    benchmark::DoNotOptimize(workload_out[0]);
  }
  state.SetLabel(state.range(0) ? "host -O0" : "host, build flags");
  state.counters["sh3_insns_per_s"] =
      benchmark::Counter(double(insns) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorkloadNative)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Text generation for a batch of 2,000 queued addresses (the per-frame
// service's largest batch, on the main thread), and its compile.
void batch_of_workload(machine &m, std::vector<uint32_t> &batch) {
  // Every halfword the workload run executes is a plausible miss; take the
  // first 2,000 distinct ones in code order.
  machine probe(true);
  probe.run_once();
  for (const E_ &e : std::vector<E_>(probe.rc->ents.begin() + 1, probe.rc->ents.end())) {
    if (batch.size() >= RECOMP_BATCH_LIMIT) break;
    batch.push_back(e.vaddr);
  }
  // The workload is smaller than a batch: the rest are entry points into
  // straight code in RAM (moves, loads, stores, ALU work), every other
  // instruction, so a batch of 2,000 addresses walks about 2,000 + the
  // workload's instructions.
  static const uint16_t pattern[] = {0x6123, 0x5213, 0x2312, 0x312C, 0x8801, 0x7104, 0xE305, 0x6432,
                                     0x2448, 0x4108, 0x6516, 0x2656, 0x3738, 0xC410, 0x9102, 0x6E93};
  const uint32_t base = RAM_BASE + 0x200000;
  uint32_t i = 0;
  while (batch.size() < RECOMP_BATCH_LIMIT) {
    machine::wr(&m, base + 4 * i, uint32_t(pattern[i % 16]) << 16 | pattern[(i + 5) % 16], 4);
    batch.push_back(0x80000000u | (base + 4 * i));
    i++;
  }
  machine::wr(&m, base + 4 * i, 0x000B0009, 4);  // rts; nop
}

void BM_GenerateBatch2000(benchmark::State &state) {
  machine m(true);
  std::vector<uint32_t> batch;
  batch_of_workload(m, batch);
  size_t records = 0;
  for (auto _ : state) {
    compile_job job;
    m.rc->generate_module(batch, job);
    records = job.records.size();
  }
  state.counters["addresses"] = double(batch.size());
  state.counters["instructions"] = double(records);
}
BENCHMARK(BM_GenerateBatch2000)->Unit(benchmark::kMillisecond);

void BM_CompileBatch2000(benchmark::State &state) {
  machine m(true);
  std::vector<uint32_t> batch;
  batch_of_workload(m, batch);
  size_t records = 0;
  double ms = 0;
  for (auto _ : state) {
    compile_job job;
    job.callbacks = m.rc->callbacks;
    m.rc->generate_module(batch, job);
    records = job.records.size();
    job.compile();
    ms = job.elapsed_ms;
  }
  state.counters["instructions"] = double(records);
  state.counters["compile_ms_per_1000_insns"] = ms * 1000.0 / double(records);
}
BENCHMARK(BM_CompileBatch2000)->Unit(benchmark::kMillisecond);

}  // namespace
