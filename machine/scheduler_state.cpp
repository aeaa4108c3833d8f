/*
 * Saves and loads the scheduler's timer lists and checks loaded values before the owner accepts
 * them. Permanent timers are stored as their arming in the owner's order, the active list as
 * places or pending temporaries, which load_timer_state relinks exactly as stored after taking
 * both current lists apart. Temporaries move between the lists and free_timers through take_timer
 * and release_timer, and reserve_for_state_load sizes free_timers and quanta first so a load and a
 * roll-back allocate nothing. The *_ok checks both report and clamp bad fields.
 */
#include "machine/scheduler_state.h"

#include <new>

namespace {

// Temporary timers come from the free list and go back to it without growing
// it, so a load and its roll-back allocate nothing once the load has reserved
// room (reserve_for_state_load).
sched_timer *take_timer(scheduler &s) {
  if (!s.free_timers.empty()) {
    sched_timer *t = s.free_timers.back();
    s.free_timers.pop_back();
    *t = sched_timer{};
    return t;
  }
  // nothrow new turns lack of memory into null, which refuses the load instead of throwing.
  return new (std::nothrow) sched_timer;
}

void release_timer(scheduler &s, sched_timer *t) {
  t->next = t->prev = nullptr;
  t->callback = nullptr;
  // Pushing only within capacity means returning a timer never reallocates; beyond that it is
  // deleted.
  if (s.free_timers.size() < s.free_timers.capacity())
    s.free_timers.push_back(t);
  else
    delete t;
}

// Unlinks a chain of timers: temporary ones go back to the free list, the
// permanent ones keep only their fields.
void take_apart(scheduler &s, sched_timer *head) {
  for (sched_timer *t = head; t;) {
    sched_timer *n = t->next;
    if (t->temporary)
      release_timer(s, t);
    else
      t->next = t->prev = nullptr;
    t = n;
  }
}

size_t count_temporaries(const scheduler &s) {
  size_t k = 0;
  for (const sched_timer *head : {s.active, s.inactive})
    for (const sched_timer *t = head; t; t = t->next) k += t->temporary;
  return k;
}

// The arming of a permanent timer.
template <class T, class Io>
void walk_arming(T &t, Io &io) {
  // The same walk writes on save and reads on load, so field order here fixes the stream layout.
  io.field(t.enabled);
  io.field(t.param);
  io.field(t.period);
  io.field(t.start);
  io.field(t.expire);
}

// A pending temporary timer: what it takes to build it again.
template <class T, class Io>
void walk_pending(T &t, Io &io) {
  io.field(t.id);
  io.field(t.param);
  io.field(t.start);
  io.field(t.expire);
  io.field(t.enabled);
}

}  // namespace

void save_timer_state(const scheduler &s, const std::vector<sched_timer *> &timers, state_vector &out) {
  state_saver io{out};
  state_put_u32(out, static_cast<uint32_t>(timers.size()));
  for (const sched_timer *t : timers) walk_arming(*t, io);

  uint32_t active_count = 0;
  for (const sched_timer *t = s.active; t; t = t->next) active_count++;
  state_put_u32(out, active_count);
  for (const sched_timer *t = s.active; t; t = t->next) {
    int32_t place = -1;
    for (size_t i = 0; i < timers.size(); i++)
      if (timers[i] == t) place = static_cast<int32_t>(i);
    state_put_i32(out, place);
    // An active timer absent from timers is written as -1 followed by its pending fields.
    if (place < 0) walk_pending(*t, io);
  }
}

bool load_timer_state(scheduler &s, const std::vector<sched_timer *> &timers, state_reader &in,
                      const timer_rebinder &rebinder) {
  state_loader io{in};
  const uint32_t timer_count = in.read_u32();
  // timer_count is capped at the size of listed, so any place below it stays inside that table.
  if (in.failed || timer_count != timers.size() || timer_count > STATE_MAX_PERMANENT_TIMERS) return false;
  // From here a refusal leaves both lists empty, since inactive is only rebuilt on success.
  for (sched_timer **list : {&s.active, &s.inactive}) {
    take_apart(s, *list);
    *list = nullptr;
  }
  s.firing_timer = nullptr;
  for (sched_timer *t : timers) walk_arming(*t, io);

  const uint32_t active_count = in.read_u32();
  // Bounding active_count keeps a huge count from looping on and matches the room
  // reserve_for_state_load leaves for re-created temporaries.
  if (in.failed || active_count > STATE_MAX_ACTIVE) return false;
  uint8_t listed[STATE_MAX_PERMANENT_TIMERS] = {};
  sched_timer *head = nullptr;
  sched_timer *tail = nullptr;
  // A chain that cannot be completed is taken apart, so that no re-created
  // timer is left outside both lists.
  auto refuse = [&]() {
    take_apart(s, head);
    return false;
  };
  for (uint32_t i = 0; i < active_count && !in.failed; i++) {
    const int32_t place = in.read_i32();
    if (in.failed) break;
    sched_timer *t;
    if (place < 0) {
      // Fields go into a local first, so nothing leaves the free list until the rebinder supplies
      // a callback.
      sched_timer pending;
      walk_pending(pending, io);
      if (in.failed) break;
      void *user = nullptr;
      const timer_callback callback =
          rebinder.rebind ? rebinder.rebind(rebinder.context, pending.id, pending.param, &user) : nullptr;
      if (!callback) return refuse();
      t = take_timer(s);
      if (!t) return refuse();
      t->sched = &s;
      t->callback = callback;
      t->user = user;
      t->id = pending.id;
      t->param = pending.param;
      t->temporary = 1;
      t->period = sim_time::never();
      t->start = pending.start;
      t->expire = pending.expire;
      t->enabled = pending.enabled;
    } else {
      // Named twice, a timer would make the list a cycle.
      if (static_cast<uint32_t>(place) >= timer_count || listed[place]) return refuse();
      listed[place] = 1;
      t = timers[static_cast<size_t>(place)];
    }
    // Entries are chained in stored order without re-sorting; timer_state_ok is where expiry order
    // is checked.
    t->prev = tail;
    t->next = nullptr;
    if (tail)
      tail->next = t;
    else
      head = t;
    tail = t;
  }
  // A short read breaks out of the loop and is refused here.
  if (in.failed) return refuse();

  // The rest go to the inactive list, which thus ends in reverse order.
  for (size_t i = 0; i < timers.size(); i++) {
    if (listed[i]) continue;
    sched_timer *t = timers[i];
    t->prev = nullptr;
    t->next = s.inactive;
    if (s.inactive) s.inactive->prev = t;
    s.inactive = t;
  }
  s.active = head;
  return true;
}

void reserve_for_state_load(scheduler &s) {
  const size_t temporaries = count_temporaries(s);
  while (s.free_timers.size() < temporaries) {
    // Growing before each new timer means push_back cannot throw once the timer exists.
    s.free_timers.reserve(s.free_timers.size() + 1);
    s.free_timers.push_back(new sched_timer);
  }
  // Room for current temporaries plus up to STATE_MAX_ACTIVE loaded ones lets release_timer keep
  // every timer returned during a load and its roll-back.
  s.free_timers.reserve(s.free_timers.size() + temporaries + STATE_MAX_ACTIVE + 1);
  // walk_scheduler_fields resizes quanta to at most STATE_MAX_QUANTA, which then fits without
  // allocating.
  s.quanta.reserve(STATE_MAX_QUANTA);
}

void finish_state_load(scheduler &s) {
  s.execute_list = nullptr;
  // Rebuilding orders the devices by their loaded suspend_bits.
  s.rebuild_execute_list();
  s.executing = nullptr;
  s.firing_timer = nullptr;
}

// ---------------------------------------------------------------- checks of loaded values

bool state_time_valid(sim_time t) {
  // Never counts as valid only with zero attoseconds.
  if (t.seconds == sim_time::NEVER_SECONDS && t.attoseconds == 0) return true;
  return t.seconds >= 0 && t.seconds < sim_time::NEVER_SECONDS && t.attoseconds >= 0 &&
         t.attoseconds < sim_time::ATTO_PER_SECOND;
}

bool scheduler_fields_ok(const scheduler &s, int64_t shortest_slice) {
  if (!state_time_valid(s.base_time) || s.base_time.is_never()) return false;
  for (const sched_quantum &q : s.quanta)
    if (q.actual < shortest_slice || !state_time_valid(q.expire)) return false;
  return true;
}

bool exec_device_ok(exec_device &d, sim_time now) {
  bool ok = true;
  if (!state_time_valid(d.local_time_value) ||
      !state_within(state_atto(d.local_time_value), state_atto(now), sim_time::ATTO_PER_SECOND)) {
    ok = false;
    d.local_time_value = now;
  }
  for (exec_input_line &l : d.input)
    if (l.queue_count < 0 || l.queue_count > EXEC_QUEUE_SIZE) {
      ok = false;
      l.queue_count = 0;
    }
  return ok;
}

bool timer_state_ok(const scheduler &s, const std::vector<sched_timer *> &timers, int64_t shortest_period,
                    const sched_timer *required, int64_t required_within) {
  for (const sched_timer *t : timers) {
    const bool period_ok = t->period.is_never() || t->period.is_zero() || state_atto(t->period) >= shortest_period;
    if (!state_time_valid(t->period) || !state_time_valid(t->start) || !state_time_valid(t->expire) || !period_ok)
      return false;
  }
  const __int128 now = state_atto(s.base_time);
  bool required_listed = false;
  for (const sched_timer *t = s.active; t; t = t->next) {
    // Equal expiries pass, as timer_list_insert allows them.
    const bool in_order = !t->prev || !(t->expire < t->prev->expire);
    if (!t->enabled || !state_time_valid(t->start) || !state_time_valid(t->expire) || t->expire.is_never() ||
        !in_order || state_atto(t->expire) < now - sim_time::ATTO_PER_SECOND)
      return false;
    required_listed |= t == required;
  }
  // A null required is never found in the list, so the result is then false.
  return required_listed && state_atto(required->expire) <= now + required_within;
}
