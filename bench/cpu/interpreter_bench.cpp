// Interpreted SH-3 instructions per second on a load/store/ALU/branch loop,
// fetching and accessing memory through bus tables the way the board does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/sh3_cpu.h"
#include "machine/scheduler.h"

namespace {

// Zero-filled 2 MiB ROM and 16 MiB RAM, the only memory the bus callbacks can reach.
struct bench_board {
  std::vector<uint8_t> rom = std::vector<uint8_t>(2u << 20, 0);
  std::vector<uint8_t> ram = std::vector<uint8_t>(16u << 20, 0);
};

// Program image at physical 0, main RAM at 0x0C000000, everything else open bus.
inline uint8_t *locate(bench_board &b, uint32_t a) {
  // Addresses below 2 MiB hit ROM; an address whose top byte is 0x0C uses its low 24 bits as the
  // RAM offset; null means open bus.
  if (a < b.rom.size()) return &b.rom[a];
  if ((a & 0xFF000000u) == 0x0C000000u) return &b.ram[a & 0x00FFFFFFu];
  return nullptr;
}
// Open-bus reads return 0.
uint32_t rd8(void *c, uint32_t a) {
  uint8_t *p = locate(*static_cast<bench_board *>(c), a);
  return p ? *p : 0;
}
// Bytes are held big-endian and swapped after the copy, which gives the right value on a
// little-endian host.
uint32_t rd16(void *c, uint32_t a) {
  uint8_t *p = locate(*static_cast<bench_board *>(c), a);
  uint16_t v = 0;
  if (p) std::memcpy(&v, p, 2);
  return __builtin_bswap16(v);
}
uint32_t rd32(void *c, uint32_t a) {
  uint8_t *p = locate(*static_cast<bench_board *>(c), a);
  uint32_t v = 0;
  if (p) std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
// A 64-bit access is two 32-bit ones, with the high word at the lower address.
uint64_t rd64(void *c, uint32_t a) { return static_cast<uint64_t>(rd32(c, a)) << 32 | rd32(c, a + 4); }
// Open-bus writes are dropped.
void wr8(void *c, uint32_t a, uint32_t v) {
  if (uint8_t *p = locate(*static_cast<bench_board *>(c), a)) *p = static_cast<uint8_t>(v);
}
void wr16(void *c, uint32_t a, uint32_t v) {
  uint16_t x = __builtin_bswap16(static_cast<uint16_t>(v));
  if (uint8_t *p = locate(*static_cast<bench_board *>(c), a)) std::memcpy(p, &x, 2);
}
void wr32(void *c, uint32_t a, uint32_t v) {
  uint32_t x = __builtin_bswap32(v);
  if (uint8_t *p = locate(*static_cast<bench_board *>(c), a)) std::memcpy(p, &x, 4);
}
void wr64(void *c, uint32_t a, uint64_t v) {
  wr32(c, a, static_cast<uint32_t>(v >> 32));
  wr32(c, a + 4, static_cast<uint32_t>(v));
}

void BM_InterpreterLoop(benchmark::State &st) {
  auto board = std::make_unique<bench_board>();
  FILE *f = std::fopen(SH3_IMAGE_DIR "/interpreter_loop.bin", "rb");
  if (!f) {
    st.SkipWithError("interpreter_loop.bin missing");
    return;
  }
  // Reads at most the ROM size, so a larger image is cut off at 2 MiB.
  size_t n = std::fread(board->rom.data(), 1, board->rom.size(), f);
  std::fclose(f);
  if (n == 0) {
    st.SkipWithError("interpreter_loop.bin empty");
    return;
  }
  scheduler sched;
  sched.init();
  exec_device dev;
  dev.attach(&sched, "maincpu", 102400000);
  auto cpu = std::make_unique<sh3_cpu>();
  cpu->init();
  // The board is the context pointer handed back as c to every callback.
  cpu->program = bus_table{board.get(), rd8, rd16, rd32, rd64, wr8, wr16, wr32, wr64};
  cpu->device = &dev;
  cpu->input_clock = 102400000;
  cpu->start();
  cpu->reset();
  uint64_t insns = 0;
  for (auto _ : st) {
    const uint64_t before = cpu->insns_interpreted;
    // Each iteration gives run a budget of one million and counts the instructions actually
    // interpreted as the change in insns_interpreted, rather than assuming it equals the budget.
    cpu->state.icount = 1000000;
    cpu->run();
    insns += cpu->insns_interpreted - before;
  }
  // kIsRate divides the total instruction count by the elapsed seconds.
  st.counters["insns_per_second"] = benchmark::Counter(static_cast<double>(insns), benchmark::Counter::kIsRate);
  st.SetItemsProcessed(static_cast<int64_t>(insns));
  // The CPU's three TMU, four DMA, refresh and RTC timers are freed from the scheduler while both
  // still exist.
  for (sched_timer *t : {cpu->tmu_timer[0], cpu->tmu_timer[1], cpu->tmu_timer[2], cpu->dma_timer[0], cpu->dma_timer[1],
                         cpu->dma_timer[2], cpu->dma_timer[3], cpu->refresh_timer, cpu->rtc_timer})
    sched.timer_free(t);
}

}  // namespace

BENCHMARK(BM_InterpreterLoop)->Unit(benchmark::kMillisecond);
