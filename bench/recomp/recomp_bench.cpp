// Compile time per module, text generation time (also of a walk that only its
// limit ends) and block lookup speed.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/sh3_cpu.h"
#include "machine/byte_order.h"
#include "recomp/recompiler.h"
#include "recomp/tcc_shim.h"

namespace {

constexpr uint32_t ROM_SIZE = 0x100000;
constexpr uint32_t RAM_BASE = 0x0C000000;
constexpr uint32_t RAM_SIZE = 0x800000;

struct images {
  std::vector<uint64_t> rom = std::vector<uint64_t>(ROM_SIZE / 8);
  std::vector<uint64_t> ram = std::vector<uint64_t>(RAM_SIZE / 8);
  void put(uint32_t folded, uint16_t op) {
    uint8_t *b = reinterpret_cast<uint8_t *>(rom.data());
    put_u16(b + sh3_host_offset(folded, 2), op);
  }
  recomp_memory_map map() {
    recomp_memory_map m;
    m.rom = reinterpret_cast<const uint8_t *>(rom.data());
    m.rom_size = ROM_SIZE;
    m.ram = reinterpret_cast<uint8_t *>(ram.data());
    m.ram_base = RAM_BASE;
    m.ram_size = RAM_SIZE;
    m.idle_poll_addr = RAM_BASE + 0x1000;
    return m;
  }
};

// Straight code of typical game instructions (moves, loads and stores, ALU,
// compares, short forward branches), n instructions from address 0, then rts.
void fill_code(images &img, int n) {
  static const uint16_t pattern[] = {0x6123, 0x5213, 0x2312, 0x312C, 0x8801, 0x8B01, 0x7104, 0xE305,
                                     0x6432, 0x2448, 0x4108, 0x6516, 0x2656, 0x3738, 0xC410, 0x9102};
  uint32_t seed = 1;
  for (int i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    uint16_t op = pattern[(seed >> 16) % 16];
    if ((op & 0xF000) == 0x6000 || (op & 0xF000) == 0x2000 || (op & 0xF000) == 0x3000)
      op = uint16_t((op & 0xF00F) | ((seed >> 4) & 0x0FF0));
    img.put(uint32_t(2 * i), op);
  }
  img.put(uint32_t(2 * n), 0x000B);
  img.put(uint32_t(2 * n + 2), 0x0009);
}

void BM_GenerateModule(benchmark::State &state) {
  images img;
  fill_code(img, int(state.range(0)));
  recompiler rc;
  rc.bind_memory(img.map());
  for (auto _ : state) {
    compile_job job;
    benchmark::DoNotOptimize(rc.generate_module({0x80000000}, job));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GenerateModule)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Generation plus the in-memory compile of one module: the work of one batch.
void BM_CompileModule(benchmark::State &state) {
  images img;
  fill_code(img, int(state.range(0)));
  recompiler rc;
  rc.bind_memory(img.map());
  size_t bytes = 0;
  for (auto _ : state) {
    compile_job job;
    job.callbacks = rc.callbacks;
    rc.generate_module({0x80000000}, job);
    bytes = job.text.size();
    job.compile();
    if (!job.error.empty()) state.SkipWithError(job.error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["text_bytes"] = double(bytes);
}
BENCHMARK(BM_CompileModule)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A program area of zeros from the reset address: each 0x0000 defines nothing
// and is passed over, so only the walk limit ends the module. Generation
// alone, and the whole power-on translation (generation and compile).
void BM_GenerateZeroImage(benchmark::State &state) {
  images img;
  recompiler rc;
  rc.bind_memory(img.map());
  size_t records = 0;
  for (auto _ : state) {
    compile_job job;
    benchmark::DoNotOptimize(rc.generate_module({0xA0000000}, job));
    records = job.records.size();
  }
  state.counters["instructions"] = double(records);
}
BENCHMARK(BM_GenerateZeroImage)->Unit(benchmark::kMillisecond);

void BM_PowerOnZeroImage(benchmark::State &state) {
  images img;
  recompiler rc;
  for (auto _ : state) {
    rc.bind_memory(img.map());
    std::string error;
    if (!rc.translate_now({0xA0000000}, error)) state.SkipWithError(error.c_str());
  }
  state.counters["instructions"] = double(rc.insns_translated);
}
BENCHMARK(BM_PowerOnZeroImage)->Unit(benchmark::kMillisecond)->Iterations(2);

// The lookup before every interpreted instruction: a hit, and a repeated miss.
void BM_FindBlockHit(benchmark::State &state) {
  images img;
  fill_code(img, 1000);
  recompiler rc;
  rc.bind_memory(img.map());
  std::string error;
  if (!rc.translate_now({0x80000000}, error)) state.SkipWithError(error.c_str());
  uint32_t pc = 0x80000000;
  for (auto _ : state) {
    int32_t label;
    benchmark::DoNotOptimize(rc.find_block(pc, label));
    pc = pc + 2 > 0x800007CE ? 0x80000000 : pc + 2;
  }
}
BENCHMARK(BM_FindBlockHit);

void BM_FindBlockRepeatedMiss(benchmark::State &state) {
  images img;
  recompiler rc;
  rc.bind_memory(img.map());
  uint32_t pc = 0x8C000000;
  for (auto _ : state) {
    int32_t label;
    benchmark::DoNotOptimize(rc.find_block(pc, label));
    pc = pc + 2 > 0x8C0007FE ? 0x8C000000 : pc + 2;
  }
}
BENCHMARK(BM_FindBlockRepeatedMiss);

// Emulated cycles per second of a loop of moves, loads, stores and ALU work,
// on the interpreter alone (arg 0) and translated (arg 1).
struct loop_machine {
  images img;
  std::unique_ptr<sh3_cpu> cpu = std::make_unique<sh3_cpu>();
  recompiler rc;
  static uint8_t *byte(void *ctx, uint32_t a) {
    auto *m = static_cast<loop_machine *>(ctx);
    if (a < ROM_SIZE) return reinterpret_cast<uint8_t *>(m->img.rom.data()) + sh3_host_offset(a, 1);
    if (a - RAM_BASE < RAM_SIZE)
      return reinterpret_cast<uint8_t *>(m->img.ram.data()) + sh3_host_offset(a - RAM_BASE, 1);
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
  explicit loop_machine(bool translated) {
    // r1 = 0x8C000100; loop: mov.l @r1,r2; add r2,r3; shll r3; xor r2,r3; mov.l r3,@(4,r1);
    // dt r4 (never 0); bf loop; nop ... literal
    const uint16_t code[] = {0xD104, 0x6212, 0x332C, 0x4300, 0x232A, 0x1131,
                             0x4410, 0x8BF8, 0x0009, 0x0009, 0x8C00, 0x0100};
    for (uint32_t i = 0; i < sizeof code / 2; i++) img.put(2 * i, code[i]);
    cpu->init();
    cpu->program.context = this;
    cpu->program.read8 = [](void *c, uint32_t a) { return rd(c, a, 1); };
    cpu->program.read16 = [](void *c, uint32_t a) { return rd(c, a, 2); };
    cpu->program.read32 = [](void *c, uint32_t a) { return rd(c, a, 4); };
    cpu->program.write8 = [](void *c, uint32_t a, uint32_t v) { wr(c, a, v, 1); };
    cpu->program.write16 = [](void *c, uint32_t a, uint32_t v) { wr(c, a, v, 2); };
    cpu->program.write32 = [](void *c, uint32_t a, uint32_t v) { wr(c, a, v, 4); };
    cpu->state.pc = 0xA0000000;
    cpu->state.sr = 0x700000F0;
    cpu->state.r[4] = 0x7FFFFFFF;
    rc.bind_memory(img.map());
    if (translated) {
      std::string error;
      rc.translate_now({0xA0000000}, error);
      cpu->lookup_ctx = &rc;
      cpu->lookup_hook = [](void *ctx, uint32_t pc, uint32_t *label) {
        int32_t l = 0;
        sh3_block_fn fn = static_cast<recompiler *>(ctx)->find_block(pc, l);
        *label = uint32_t(l);
        return fn;
      };
    }
  }
};

void BM_RunLoop(benchmark::State &state) {
  loop_machine m(state.range(0) != 0);
  constexpr int32_t slice = 100000;
  for (auto _ : state) {
    m.cpu->state.icount = slice;
    m.cpu->run();
  }
  state.counters["emulated_MHz"] =
      benchmark::Counter(double(state.iterations()) * slice / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunLoop)->Arg(0)->Arg(1);

// The address space at the peak of one compile (text to installed code) of
// a module walked to its limit from one entry and from 2,000: typical
// instructions (arg 0), loads with a displacement (1), stores (2), a
// conditional branch at every instruction (3). A compile starts only when
// tcc_shim_compile_room is free, a safe multiple of the largest of these.
// Each compile runs in a child whose allocator has a single arena, so that
// all it maps shows in the child's VmPeak.
long vm_kib(const char *field) {
  long kib = -1;
  std::FILE *f = std::fopen("/proc/self/status", "r");
  for (char line[256]; f && std::fgets(line, sizeof line, f);)
    if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atol(line + std::strlen(field));
  if (f) std::fclose(f);
  return kib;
}

void BM_CompileAddressSpace(benchmark::State &state) {
  images img;
  const int n = int(RECOMP_WALK_LIMIT) + 1000;
  const int64_t kind = state.range(0);
  if (kind == 0) fill_code(img, n);
  uint32_t seed = 1;
  for (int i = 0; kind != 0 && i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 4;
    if (kind == 1)
      img.put(uint32_t(2 * i), uint16_t(0x5000 | (r & 0x0FFF)));  // mov.l @(disp,Rm),Rn
    else if (kind == 2)
      img.put(uint32_t(2 * i), uint16_t(0x2002 | (r & 0x0FF0)));  // mov.l Rm,@Rn
    else
      img.put(uint32_t(2 * i), 0x8B00);  // bf to the next instruction
  }
  recompiler rc;
  rc.bind_memory(img.map());
  compile_job job;
  job.callbacks = rc.callbacks;
  std::vector<uint32_t> batch;
  for (int64_t k = 0; k < state.range(1); k++) batch.push_back(0x80000000u + 2u * uint32_t(k * (n / state.range(1))));
  rc.generate_module(batch, job);
  long peak_kib = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    const pid_t child = fork();
    if (child == 0) {
      mallopt(M_ARENA_MAX, 1);
      tcc_shim_compile_room = 0;  // the compile's own peak, not its reservation
      const long before = vm_kib("VmSize:");
      job.compile();
      const long grown = job.error.empty() ? vm_kib("VmPeak:") - before : -1;
      if (write(out[1], &grown, sizeof grown) != sizeof grown) _exit(1);
      _exit(0);
    }
    close(out[1]);
    if (read(out[0], &peak_kib, sizeof peak_kib) != sizeof peak_kib || peak_kib < 0) state.SkipWithError("compile");
    close(out[0]);
    waitpid(child, nullptr, 0);
  }
  state.counters["instructions"] = double(job.records.size());
  state.counters["peak_MiB"] = double(peak_kib) / 1024.0;
}
BENCHMARK(BM_CompileAddressSpace)->ArgsProduct({{0, 1, 2, 3}, {1, 2000}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
