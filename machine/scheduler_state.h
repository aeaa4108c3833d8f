#pragma once
// The scheduler's sections of machine state: its own fields and quanta, an
// executing device with its input lines, the spin-trigger counter, and the
// timers with the exact order of the active list. Permanent timers are found
// by their place in the owner's list (callbacks are not in the stream, only
// the arming); pending temporary timers are re-created through the owner's
// rebinder. Checks of the loaded values are the owner's, after the load:
// what is read here is only held to what keeps the lists sound.
#include <cstdint>
#include <vector>

#include "machine/scheduler.h"
#include "machine/state_walk.h"

// Entries the active timer order may hold, quanta a state may carry, and
// permanent timers an owner may list.
constexpr uint32_t STATE_MAX_ACTIVE = 4096;
constexpr uint32_t STATE_MAX_QUANTA = 64;
constexpr size_t STATE_MAX_PERMANENT_TIMERS = 64;

// The callback and user for a pending temporary timer of this id and param,
// or null when it cannot be re-created (which refuses the state).
struct timer_rebinder {
  timer_callback (*rebind)(void *context, int32_t id, int32_t param, void **user) = nullptr;
  void *context = nullptr;
};

// Scheduler fields, then the quanta with their count. A load refuses (false)
// a count that is short or outside 1 to STATE_MAX_QUANTA.
template <class S, class Io>
bool walk_scheduler_fields(S &s, Io &io) {
  io.field(s.base_time);
  io.field(s.suspend_changes_pending);
  io.field(s.quantum_minimum);
  uint32_t count = static_cast<uint32_t>(s.quanta.size());
  io.field(count);
  if constexpr (Io::loading) {
    if (io.in.failed || count < 1 || count > STATE_MAX_QUANTA) return false;
    s.quanta.resize(count);
  }
  for (auto &q : s.quanta) {
    io.field(q.requested);
    io.field(q.actual);
    io.field(q.expire);
  }
  return true;
}

// An executing device's accounting, then every input line with its whole queue.
template <class D, class Io>
void walk_exec_device(D &d, Io &io) {
  io.field(d.suspend_bits);
  io.field(d.next_suspend);
  io.field(d.eat_cycles);
  io.field(d.next_eat_cycles);
  io.field(d.total_cycles);
  io.field(d.local_time_value);
  io.field(d.cycles_running);
  io.field(d.cycles_stolen);
  io.field(d.wait_trigger);
  for (auto &l : d.input) {
    io.field(l.stored_vector);
    io.field(l.current_vector);
    io.field(l.state);
    io.field(l.queue_count);
    for (auto &q : l.queue) io.field(q);
  }
}

// The process-wide spin-trigger counter, stored as 32 bits; a load takes its
// low byte (0 when short).
template <class Io>
void walk_time_trigger(Io &io) {
  uint32_t counter = static_cast<uint32_t>(sched_get_time_trigger());
  io.field(counter);
  if constexpr (Io::loading) sched_set_time_trigger(static_cast<int32_t>(counter & 0xFF));
}

// The arming of every permanent timer in `timers` order, then the active
// list from its head: each entry the timer's place in `timers`, or -1 and the
// fields of a temporary timer.
void save_timer_state(const scheduler &s, const std::vector<sched_timer *> &timers, state_vector &out);

// Reads what save_timer_state wrote and rebuilds both lists: the active list
// exactly as stored, every unlisted permanent timer at the head of the
// inactive list in `timers` order. Temporary timers that were pending go
// back to the free list first. False, with the active list left empty, for
// a timer count other than `timers`' size, a short count or entry, more than
// STATE_MAX_ACTIVE entries, a place outside `timers`, a timer listed twice,
// or a temporary timer the rebinder cannot re-create.
bool load_timer_state(scheduler &s, const std::vector<sched_timer *> &timers, state_reader &in,
                      const timer_rebinder &rebinder);

template <class Io>
bool walk_timer_state(scheduler &s, const std::vector<sched_timer *> &timers, Io &io, const timer_rebinder &rebinder) {
  if constexpr (Io::loading) {
    return load_timer_state(s, timers, io.in, rebinder);
  } else {
    save_timer_state(s, timers, io.out);
    return true;
  }
}

// Before a load that may have to be undone: enough free timers for the
// temporary timers pending now, and room in the free list and the quanta, so
// that reading the load and then a copy of the present state back allocates
// nothing. May throw std::bad_alloc.
void reserve_for_state_load(scheduler &s);

// After a load: no device runs and no timer fires; the execute list follows
// the loaded suspend states.
void finish_state_load(scheduler &s);

// ---- checks of loaded values, one per section, for the owner to run after
// the section. States come from files: each check refuses what could make
// the machine crash, hang or run away, and puts back in range what it
// refuses, so that no later use indexes outside a table even before the
// owner rolls the load back.

// A time as the scheduler could hold it: normalised, not negative, or the
// one value meaning never.
bool state_time_valid(sim_time t);
// A valid time in attoseconds, wide enough for any.
inline __int128 state_atto(sim_time t) {
  return static_cast<__int128>(t.seconds) * sim_time::ATTO_PER_SECOND + t.attoseconds;
}
// Whether a and b lie at most `span` apart.
inline bool state_within(__int128 a, __int128 b, int64_t span) {
  const __int128 d = a - b;
  return d <= span && d >= -static_cast<__int128>(span);
}

// The scheduler's fields: a base time that is valid and not never, quanta no
// shorter than `shortest_slice` attoseconds with valid expiry times.
bool scheduler_fields_ok(const scheduler &s, int64_t shortest_slice);

// An executing device never runs more than a second away from the scheduler
// (else its local time is set to `now`), and a queue count outside the queue
// would index past it (else it is set to 0).
bool exec_device_ok(exec_device &d, sim_time now);

// The timers and the active order as the scheduler itself keeps them: every
// permanent timer's times valid and its period never, zero or at least
// `shortest_period` attoseconds; the active list armed, in expiry order,
// with valid times, none never and none more than a second overdue; and
// `required` among them, due within `required_within` attoseconds of the
// base time.
bool timer_state_ok(const scheduler &s, const std::vector<sched_timer *> &timers, int64_t shortest_period,
                    const sched_timer *required, int64_t required_within);
