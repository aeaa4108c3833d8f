// The scheduler's timer section on a scheduler of its own: the active order
// comes back exactly (equal expiries included), pending temporary timers are
// re-created through the rebinder, and a refused section loses no timer.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "machine/byte_order.h"
#include "machine/scheduler_state.h"

namespace {

const sim_time MS{0, 1000000000000000};

std::vector<std::string> fired;

void permanent_cb(void *user, int32_t param) {
  fired.push_back(std::string(static_cast<const char *>(user)) + ":" + std::to_string(param));
}
void temporary_cb(void *, int32_t param) { fired.push_back("temp:" + std::to_string(param)); }
void rebound_cb(void *user, int32_t param) {
  fired.push_back(std::string(static_cast<const char *>(user)) + "/rebound:" + std::to_string(param));
}

// Id 1 comes back with its own callback; any other id cannot.
timer_callback rebind(void *context, int32_t id, int32_t, void **user) {
  if (id != 1) return nullptr;
  *user = context;
  return &rebound_cb;
}

const char *const NAMES[] = {"a", "b", "c", "d"};

struct SchedulerState : ::testing::Test {
  scheduler s;
  std::vector<sched_timer *> timers;
  char rebound_name[6] = "event";
  timer_rebinder rebinder{&rebind, rebound_name};

  SchedulerState() {
    s.init();
    fired.clear();
    for (const char *name : NAMES) timers.push_back(s.timer_alloc(permanent_cb, const_cast<char *>(name), 10));
  }
  ~SchedulerState() override {
    for (sched_timer *t : timers) s.timer_free(t);
  }

  // b and d due together (armed in that order), a before them, c disarmed,
  // and a temporary timer pending now.
  void arm() {
    timers[1]->adjust(MS + MS, 1);
    timers[3]->adjust(MS + MS, 3);
    timers[0]->adjust(MS, 0, MS);
    s.synchronize(temporary_cb, nullptr, 7, 1);
  }

  state_vector save() const {
    state_vector v;
    save_timer_state(s, timers, v);
    return v;
  }

  bool load(const state_vector &v) {
    state_reader in(v.data(), v.size());
    return load_timer_state(s, timers, in, rebinder);
  }

  std::vector<std::string> run_to(sim_time t) {
    fired.clear();
    s.base_time = t;
    s.execute_timers();
    return fired;
  }
};

TEST_F(SchedulerState, ActiveOrderAndPendingTimersComeBack) {
  arm();
  const state_vector saved = save();
  // 4 timers of 41 bytes, then 4 active entries: a temporary one (-1 and 33
  // bytes) first, being due now, then a, b, d.
  ASSERT_EQ(saved.size(), 4 + 4 * 41 + 4 + (4 + 33) + 3 * 4);

  // Change everything the section holds, then load it back.
  timers[2]->adjust(MS, 9);
  timers[1]->adjust(MS, 8);
  s.synchronize(temporary_cb, nullptr, 5, 1);
  ASSERT_TRUE(load(saved));
  EXPECT_EQ(save(), saved);
  // The unlisted timer is the whole inactive list.
  EXPECT_EQ(s.inactive, timers[2]);
  EXPECT_EQ(timers[2]->next, nullptr);
  EXPECT_FALSE(timers[2]->enabled);

  EXPECT_EQ(run_to(MS + MS), (std::vector<std::string>{"event/rebound:7", "a:0", "b:1", "d:3", "a:0"}));
}

TEST_F(SchedulerState, RefusedSectionsLeaveNoTimerBehind) {
  arm();
  const state_vector saved = save();
  const size_t active_at = 4 + 4 * 41;
  const size_t first_place = active_at + 4 + 37;  // after the temporary timer
  struct refused {
    const char *what;
    bool lists_taken_apart;  // false: refused before the lists were touched
    std::function<void(state_vector &)> change;
  };
  const refused cases[] = {
      {"timer count differs", false, [](state_vector &v) { put_u32(v.data(), 5); }},
      {"timer count short", false, [](state_vector &v) { v.resize(2); }},
      {"active count 4097", true, [&](state_vector &v) { put_u32(v.data() + active_at, 4097); }},
      {"place past the timers", true, [&](state_vector &v) { put_u32(v.data() + first_place, 4); }},
      {"same timer twice", true,
       [&](state_vector &v) { put_u32(v.data() + first_place + 4, get_u32(v.data() + first_place)); }},
      {"temporary timer of another id", true, [&](state_vector &v) { put_u32(v.data() + active_at + 8, 2); }},
      {"entry cut short", true, [&](state_vector &v) { v.resize(v.size() - 2); }},
  };
  for (const refused &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(load(saved));
    state_vector bad = saved;
    c.change(bad);
    EXPECT_FALSE(load(bad));
    // Either nothing changed, or nothing is listed that could fire; a
    // re-created timer of a chain that was given up is on the free list or
    // freed (the leak checker sees any that is neither).
    if (c.lists_taken_apart)
      EXPECT_EQ(s.active, nullptr);
    else
      EXPECT_EQ(save(), saved);
    // A good section still loads afterwards.
    ASSERT_TRUE(load(saved));
    EXPECT_EQ(save(), saved);
  }
}

// A load that has to be undone reads the state before it back: with room
// reserved first, neither read allocates a timer.
TEST_F(SchedulerState, ReservedLoadAndRollBackAllocateNoTimer) {
  arm();
  const state_vector before = save();
  s.synchronize(temporary_cb, nullptr, 3, 1);
  s.synchronize(temporary_cb, nullptr, 4, 1);
  const state_vector incoming = save();
  ASSERT_TRUE(load(before));

  reserve_for_state_load(s);
  const size_t capacity = s.free_timers.capacity();
  auto every_timer = [&]() {
    std::set<sched_timer *> all(s.free_timers.begin(), s.free_timers.end());
    for (sched_timer *t = s.active; t; t = t->next)
      if (t->temporary) all.insert(t);
    return all;
  };
  ASSERT_TRUE(load(incoming));
  const std::set<sched_timer *> after_incoming = every_timer();
  ASSERT_TRUE(load(before));
  EXPECT_EQ(every_timer(), after_incoming) << "the roll-back took no new timer and freed none";
  EXPECT_EQ(s.free_timers.capacity(), capacity);
  EXPECT_EQ(save(), before);
}

}  // namespace
