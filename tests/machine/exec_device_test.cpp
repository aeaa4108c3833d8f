#include <gtest/gtest.h>

#include <vector>

#include "machine/scheduler.h"

namespace {

constexpr uint32_t CLOCK = 102400000;
// 10^18 attoseconds in a second / 102,400,000 cycles = 9,765,625,000 attoseconds per cycle, with
// nothing left over.
constexpr int64_t APC = 9765625000;  // attoseconds per cycle at 102.4 MHz

// A device that spends one cycle per "instruction" and can act at a chosen count.
struct Burner {
  exec_device dev;
  int32_t icount = 0;
  uint64_t executed = 0;
  uint64_t act_at = 0;
  void (*action)(Burner &) = nullptr;
  std::vector<std::pair<int, int>> line_calls;
  int resets = 0;

  // Burns the budget the scheduler left in icount one cycle at a time; the action runs inside the
  // burst when `executed` reaches `act_at`, so it can arm timers or suspend the device partway
  // through.
  static void run(void *user) {
    auto &b = *static_cast<Burner *>(user);
    while (b.icount > 0) {
      b.icount--;
      b.executed++;
      if (b.action && b.executed == b.act_at) b.action(b);
    }
  }
  static void set_input(void *user, int32_t line, int32_t state) {
    static_cast<Burner *>(user)->line_calls.emplace_back(line, state);
  }
  static void reset(void *user) { static_cast<Burner *>(user)->resets++; }
};

struct Fired {
  int count = 0;
  uint64_t executed_then = 0;
  sim_time time_then;
  Burner *burner = nullptr;
  scheduler *s = nullptr;
};

// Captures the burner's executed count and the scheduler time at the instant the timer fires, for
// comparison with the expected cycle.
void fired_cb(void *user, int32_t) {
  auto &f = *static_cast<Fired *>(user);
  f.count++;
  f.executed_then = f.burner ? f.burner->executed : 0;
  f.time_then = f.s->time();
}

void noop_cb(void *, int32_t) {}

struct DeviceFixture : ::testing::Test {
  scheduler s;
  Burner b;
  sched_timer *frame = nullptr;  // keeps the active list non-empty, as the board's timers do
  std::vector<sched_timer *> timers;

  DeviceFixture() {
    s.init();
    attach(b);
    s.rebuild_execute_list();
    // 10^18 / 60 = 16,666,666,666,666,666 attoseconds: one 60 Hz frame.
    s.add_quantum(16666666666666666, sim_time::never());
    frame = alloc(noop_cb, nullptr);
    frame->adjust(sim_time::from_hz(60.0), 0, sim_time::from_hz(60.0));
  }
  ~DeviceFixture() override {
    for (sched_timer *t : timers) s.timer_free(t);
  }
  void attach(Burner &x) {
    x.dev.attach(&s, "maincpu", CLOCK);
    x.dev.icount_ptr = &x.icount;
    x.dev.run_cb = Burner::run;
    x.dev.set_input_cb = Burner::set_input;
    x.dev.reset_cb = Burner::reset;
    x.dev.user = &x;
  }
  // Runs time slices until the timer behind `f` has fired; false when it has
  // not after `limit` of them (one emulated second takes about 60).
  bool slice_until_fired(const Fired &f, int limit = 1000) {
    for (int n = 0; n < limit && f.count == 0; n++) s.timeslice();
    return f.count != 0;
  }
  sched_timer *alloc(timer_callback cb, void *user) {
    // Every timer is kept in `timers` so that the destructor frees it.
    sched_timer *t = s.timer_alloc(cb, user, 10);
    timers.push_back(t);
    return t;
  }
};

}  // namespace

TEST_F(DeviceFixture, AttachDerivesTheDivisor) {
  // The expected values agree: 9,765,625,000 >> 3 = 1,220,703,125.
  EXPECT_EQ(b.dev.attoseconds_per_cycle, 9765625000u);
  EXPECT_EQ(b.dev.div_shift, 3);
  EXPECT_EQ(b.dev.divisor, 1220703125u);
  EXPECT_EQ(b.dev.suspend_bits, SUSPEND_RESET);
}

TEST_F(DeviceFixture, OneEmulatedSecondIsExactly102400000Cycles) {
  Fired f{0, 0, {}, &b, &s};
  sched_timer *second = alloc(fired_cb, &f);
  second->adjust(sim_time{1, 0});
  ASSERT_TRUE(slice_until_fired(f)) << "the timer never fired";
  EXPECT_EQ(f.executed_then, 102400000u);
  EXPECT_EQ(b.dev.total_cycles, 102400000u);
  EXPECT_EQ(b.dev.local_time_value, (sim_time{1, 0}));
}

TEST_F(DeviceFixture, CycleBoundaries) {
  // The frame timer is the first entry in `timers`, so it is erased from the front; the test's
  // timer is then the only one active.
  s.timer_free(frame);
  timers.erase(timers.begin());
  Fired f{0, 0, {}, &b, &s};
  sched_timer *t = alloc(fired_cb, &f);
  // APC - 1 attoseconds is just short of one cycle, so the timer fires before the device runs
  // anything; one more attosecond reaches exactly one cycle.
  t->adjust(sim_time{0, APC - 1});
  s.timeslice();
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(b.executed, 0u) << "one attosecond short of a cycle runs nothing";
  t->adjust(sim_time{0, 1});  // now exactly one cycle after time 0
  s.timeslice();
  EXPECT_EQ(b.executed, 1u);
  EXPECT_EQ(b.dev.local_time_value, (sim_time{0, APC}));
}

TEST_F(DeviceFixture, TimerArmedMidBurstFiresOnTheExactCycle) {
  static Fired f;
  f = Fired{0, 0, {}, &b, &s};
  static sched_timer *late;
  late = alloc(fired_cb, &f);
  b.act_at = 1000;
  // Armed 500 cycles after cycle 1000, the timer should fire with 1500 instructions executed, at
  // time 1500 * APC.
  b.action = [](Burner &x) { late->adjust(sim_time::from_cycles(500, x.dev.clock)); };
  ASSERT_TRUE(slice_until_fired(f)) << "the timer never fired";
  EXPECT_EQ(f.executed_then, 1500u);
  EXPECT_EQ(f.time_then, (sim_time{0, 1500 * APC}));
  EXPECT_EQ(b.dev.cycles_stolen, 0) << "the next burst started afresh";
}

TEST_F(DeviceFixture, InputLineQueueOverflowAndHold) {
  s.timeslice();  // releases the reset suspension
  // 33 alternating changes: even i asserts and odd i clears, so the last change (i = 32) asserts
  // and is delivered as (5, 1).
  for (int i = 0; i < 33; i++) b.dev.set_input_line(5, i % 2 ? LINE_CLEAR : LINE_ASSERT);
  EXPECT_EQ(b.line_calls.size(), 32u) << "the 33rd change flushes the first 32 at once";
  EXPECT_EQ(b.dev.input[5].queue_count, 1);
  s.timeslice();
  ASSERT_EQ(b.line_calls.size(), 33u);
  EXPECT_EQ(b.line_calls.back(), std::make_pair(5, 1));
  EXPECT_EQ(s.free_timers.size(), 2u) << "both synchronize timers fired and were recycled";

  b.line_calls.clear();
  b.dev.set_input_line(2, LINE_HOLD);
  s.timeslice();
  EXPECT_EQ(b.line_calls, (std::vector<std::pair<int, int>>{{2, 1}}));
  EXPECT_EQ(b.dev.input[2].state, LINE_HOLD);
  b.dev.acknowledge_irq(2);
  EXPECT_EQ(b.line_calls.back(), std::make_pair(2, 0));
  EXPECT_EQ(b.dev.input[2].state, LINE_CLEAR);
  size_t before = b.line_calls.size();
  b.dev.acknowledge_irq(2);
  EXPECT_EQ(b.line_calls.size(), before) << "a cleared line is not acknowledged twice";
}

TEST_F(DeviceFixture, ResetLine) {
  s.timeslice();
  uint64_t ran = b.executed;
  // Clearing a reset line that was never asserted does nothing.
  b.dev.set_input_line(EXEC_LINE_RESET, LINE_CLEAR);
  s.timeslice();
  EXPECT_EQ(b.resets, 0);

  // A nonzero vector on another line lets the test see that reset clears it to 0.
  b.dev.input[3].current_vector = 77;
  b.dev.set_input_line(EXEC_LINE_RESET, LINE_ASSERT);
  s.timeslice();
  s.timeslice();
  EXPECT_EQ(b.dev.suspend_bits & SUSPEND_RESET, SUSPEND_RESET);
  uint64_t held = b.executed;
  s.timeslice();
  // While reset is held the device runs no instructions, yet its cycle count still advances.
  EXPECT_EQ(b.executed, held) << "held in reset, the device does not run";
  EXPECT_GT(b.dev.total_cycles, 0u) << "but it eats its cycles";
  b.dev.set_input_line(EXEC_LINE_RESET, LINE_CLEAR);
  s.timeslice();
  s.timeslice();
  EXPECT_EQ(b.resets, 1);
  EXPECT_EQ(b.dev.input[3].current_vector, 0);
  EXPECT_EQ(b.dev.suspend_bits, 0u);
  EXPECT_GT(b.executed, ran);
}

TEST_F(DeviceFixture, TriggersAndSpinning) {
  s.timeslice();
  static int wakes;
  wakes = 0;
  sched_timer *wake = alloc(
      [](void *user, int32_t param) {
        wakes++;
        static_cast<exec_device *>(user)->trigger(param);
      },
      &b.dev);
  b.dev.wake_timer = wake;
  // With the trigger counter at 3, the wake timer is expected to carry 3 - 4000 and the counter to
  // stand at 4 afterwards.
  sched_set_time_trigger(3);
  b.act_at = b.executed + 10;
  // 10 us is 10^13 attoseconds; 10^13 / 9,765,625,000 = 1024 cycles eaten while spinning.
  b.action = [](Burner &x) { x.dev.spin_until_time(sim_time{0, 10000000000000}); };  // 10 us
  uint64_t start = b.executed;
  uint64_t cycles0 = b.dev.total_cycles;
  // The slice ends when the wake timer fires: 10 cycles run, then 1024 cycles eaten.
  s.timeslice();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(wake->param, 3 - 4000);
  EXPECT_EQ(sched_get_time_trigger(), 4);
  EXPECT_EQ(b.executed - start, 10u) << "spinning eats cycles without running";
  EXPECT_EQ(b.dev.total_cycles - cycles0, 10u + 1024u);
  EXPECT_EQ(b.dev.wait_trigger, 0);
  EXPECT_FALSE(b.dev.next_suspend & SUSPEND_TRIGGER);

  b.action = nullptr;
  // Waiting for trigger 99: another id leaves the device suspended, and only 99 clears
  // SUSPEND_TRIGGER.
  b.dev.suspend_until_trigger(99, true);
  b.dev.trigger(12345);
  EXPECT_TRUE(b.dev.next_suspend & SUSPEND_TRIGGER) << "another id only aborts the burst";
  b.dev.trigger(99);
  EXPECT_FALSE(b.dev.next_suspend & SUSPEND_TRIGGER);
}

TEST_F(DeviceFixture, SuspendedWithoutEatFallsBehind) {
  // A second device is attached to the same scheduler and halted without eating cycles. Its local
  // time stays put while `b` advances, and after resume it catches up within one burst.
  Burner other;
  attach(other);
  other.dev.pre_reset();
  s.timeslice();
  other.dev.suspend(SUSPEND_HALT, false);
  s.timeslice();
  s.timeslice();
  EXPECT_EQ(s.execute_list, &b.dev) << "running devices come first";
  sim_time stuck = other.dev.local_time_value;
  s.timeslice();
  EXPECT_EQ(other.dev.local_time_value, stuck);
  EXPECT_LT(other.dev.local_time_value, b.dev.local_time_value);
  other.dev.resume(SUSPEND_HALT);
  s.timeslice();
  EXPECT_EQ(other.dev.local_time_value, b.dev.local_time_value) << "caught up in one burst";
}
