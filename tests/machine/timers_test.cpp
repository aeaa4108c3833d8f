#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/scheduler.h"

namespace {

struct Recorder {
  std::vector<std::string> fired;
  scheduler *s = nullptr;
};

struct Named {
  Recorder *rec;
  const char *name;
  sched_timer *t = nullptr;
  int rearm_left = 0;
  sim_time rearm_delay;
};

void record_cb(void *user, int32_t param) {
  auto *n = static_cast<Named *>(user);
  n->rec->fired.push_back(std::string(n->name) + ":" + std::to_string(param));
  if (n->rearm_left > 0) {
    n->rearm_left--;
    n->t->adjust(n->rearm_delay, param + 1, n->t->period);
  }
}

const sim_time MS{0, 1000000000000000};

// A scheduler with no devices; timers fire as base_time is moved by hand.
struct TimerFixture : ::testing::Test {
  scheduler s;
  Recorder rec;
  std::vector<Named *> named;
  TimerFixture() {
    s.init();
    rec.s = &s;
  }
  ~TimerFixture() override {
    for (Named *n : named) {
      s.timer_free(n->t);
      delete n;
    }
  }
  Named &make(const char *name) {
    auto *n = new Named{&rec, name, nullptr, 0, {}};
    n->t = s.timer_alloc(record_cb, n, 10);
    named.push_back(n);
    return *n;
  }
  void run_to(sim_time t) {
    s.base_time = t;
    s.execute_timers();
  }
};

}  // namespace

TEST_F(TimerFixture, EqualExpiriesFireInArmingOrderAndSynchronizeComesLast) {
  Named &a = make("a"), &b = make("b"), &c = make("c");
  b.t->adjust(MS, 1);
  a.t->adjust(MS, 2);
  c.t->adjust(sim_time{0, MS.attoseconds / 2}, 3);
  run_to(MS);
  EXPECT_EQ(rec.fired, (std::vector<std::string>{"c:3", "b:1", "a:2"}));

  rec.fired.clear();
  Named &d = make("d"), &e = make("e");
  d.t->adjust(MS, 4);                // due at 2 ms
  e.t->adjust(sim_time::zero(), 5);  // due now
  Named sync{&rec, "sync", nullptr, 0, {}};
  s.synchronize(record_cb, &sync, 6, 1);
  run_to(MS + MS);
  EXPECT_EQ(rec.fired, (std::vector<std::string>{"e:5", "sync:6", "d:4"}));
  EXPECT_EQ(s.free_timers.size(), 1u) << "a fired temporary timer waits on the free list";
}

TEST_F(TimerFixture, OneShotPeriodZeroVersusNever) {
  Named &z = make("z"), &n = make("n");
  z.t->adjust(MS, 0, sim_time::zero());
  n.t->adjust(MS, 0, sim_time::never());
  run_to(MS + MS);
  EXPECT_EQ(rec.fired.size(), 2u);
  EXPECT_EQ(z.t->expire, MS) << "period zero keeps its expiry";
  EXPECT_TRUE(z.t->remaining().is_zero());
  EXPECT_TRUE(n.t->remaining().is_never());
  EXPECT_FALSE(z.t->enabled);
  EXPECT_EQ(s.active, nullptr) << "fired one-shots leave the active list";
}

TEST_F(TimerFixture, PeriodicAndSelfRearm) {
  Named &p = make("p");
  p.t->adjust(MS, 0, MS);
  run_to(sim_time{0, MS.attoseconds * 3});
  EXPECT_EQ(rec.fired, (std::vector<std::string>{"p:0", "p:0", "p:0"}));

  rec.fired.clear();
  // Re-arming from its own callback: the periodic step must not add a period on top,
  // and a re-arm at or before base_time fires again in the same call.
  Named &r = make("r");
  r.rearm_left = 2;
  r.rearm_delay = sim_time::zero();
  r.t->adjust(MS, 10, MS);
  s.timer_free(p.t);
  p.t = nullptr;
  run_to(sim_time{0, MS.attoseconds * 4});
  EXPECT_EQ(rec.fired, (std::vector<std::string>{"r:10", "r:11", "r:12"}));
  EXPECT_EQ(r.t->expire, (sim_time{0, MS.attoseconds * 5})) << "last firing re-armed by its period";
}

TEST_F(TimerFixture, AdjustAndEdgesOfArming) {
  Named &a = make("a");
  a.t->adjust(sim_time{0, MS.attoseconds * 5});
  run_to(MS);
  // Re-arming a running timer moves it; the old expiry is forgotten.
  a.t->adjust(MS, 7);
  EXPECT_EQ(a.t->expire, MS + MS);
  EXPECT_EQ(a.t->remaining(), MS);
  run_to(sim_time{0, MS.attoseconds * 3});
  EXPECT_EQ(rec.fired, (std::vector<std::string>{"a:7"}));

  // A negative delay fires at once; a delay of never stays enabled but inactive.
  rec.fired.clear();
  a.t->adjust(sim_time{-1, 0}, 8);
  EXPECT_EQ(a.t->expire, s.base_time);
  run_to(s.base_time);
  EXPECT_EQ(rec.fired, (std::vector<std::string>{"a:8"}));
  a.t->adjust(sim_time::never(), 9);
  EXPECT_TRUE(a.t->enabled);
  EXPECT_EQ(s.active, nullptr);

  // A period that carries the expiry past the last second makes it never.
  Named &far = make("far");
  s.base_time = sim_time{999999999, 0};
  far.t->adjust(sim_time::zero(), 0, sim_time{1, 0});
  run_to(s.base_time);
  EXPECT_TRUE(far.t->expire.is_never());
  EXPECT_EQ(s.active, nullptr);

  // enable(false) parks the timer without losing its expiry.
  Named &g = make("g");
  s.base_time = sim_time::zero();
  g.t->adjust(MS);
  EXPECT_TRUE(g.t->enable(false));
  EXPECT_EQ(s.active, nullptr);
  EXPECT_FALSE(g.t->enable(true));
  EXPECT_EQ(s.active, g.t);
}

TEST(Quanta, InsertionMergeAndMinimum) {
  scheduler s;
  s.init();
  s.add_quantum(5000000, sim_time::never());
  s.add_quantum(100, sim_time{0, 1000});
  s.add_quantum(5000000, sim_time{0, 1});
  ASSERT_EQ(s.quanta.size(), 2u);
  EXPECT_EQ(s.quanta[0].requested, 100);
  EXPECT_EQ(s.quanta[0].actual, 1000000) << "raised to the minimum";
  EXPECT_TRUE(s.quanta[1].expire.is_never()) << "merge keeps the later expiry";
  s.set_quantum_minimum(10);
  EXPECT_EQ(s.quanta[0].actual, 100);
  // Expired entries are dropped the next time one is added.
  s.base_time = sim_time{0, 2000};
  s.add_quantum(7, sim_time{0, 5});
  ASSERT_EQ(s.quanta.size(), 2u);
  EXPECT_EQ(s.quanta[0].requested, 7);
  EXPECT_EQ(s.quanta[1].requested, 5000000);
}
