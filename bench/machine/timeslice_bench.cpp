#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "machine/scheduler.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts heap allocations so the input-line path can be shown to allocate nothing after warm-up.
static size_t g_allocs = 0;
void *operator new(size_t n) {
  g_allocs++;
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }  // NOLINT: pairs with the malloc above
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

struct Cpu {
  exec_device dev;
  int32_t icount = 0;
  static void run(void *user) {
    auto &c = *static_cast<Cpu *>(user);
    // Bursts of "instructions" of four cycles, as the slice sees a real core.
    while (c.icount > 0) c.icount -= 4;
  }
  static void set_input(void *, int32_t, int32_t) {}
};

void tick(void *, int32_t) {}

struct Board {
  scheduler s;
  Cpu cpu;
  std::vector<sched_timer *> timers;
  Board() {
    s.init();
    cpu.dev.attach(&s, "maincpu", 102400000);
    cpu.dev.icount_ptr = &cpu.icount;
    cpu.dev.run_cb = Cpu::run;
    cpu.dev.set_input_cb = Cpu::set_input;
    cpu.dev.user = &cpu;
    s.rebuild_execute_list();
    s.add_quantum(16666666666666666, sim_time::never());
    // Sixteen periodic timers at staggered rates, a dozen microseconds to a frame apart.
    for (int i = 0; i < 16; i++) {
      sched_timer *t = s.timer_alloc(tick, nullptr, 10 + i);
      sim_time period{0, 12000000000000LL * (i + 1) + 1000003LL * i};
      t->adjust(period, i, period);
      timers.push_back(t);
    }
  }
  ~Board() {
    for (sched_timer *t : timers) s.timer_free(t);
  }
};

void BM_Timeslice16Timers(benchmark::State &state) {
  Board b;
  for (auto _ : state) b.s.timeslice();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Timeslice16Timers);

void BM_InputLineAssertClear(benchmark::State &state) {
  Board b;
  for (int i = 0; i < 100; i++) {  // warm-up fills the free list
    b.cpu.dev.set_input_line(2, LINE_ASSERT);
    b.s.timeslice();
  }
  size_t before = g_allocs;
  for (auto _ : state) {
    b.cpu.dev.set_input_line(2, (state.iterations() & 1) ? LINE_ASSERT : LINE_CLEAR);
    b.s.timeslice();
  }
  state.counters["allocs_after_warmup"] = static_cast<double>(g_allocs - before);
}
BENCHMARK(BM_InputLineAssertClear);

}  // namespace
