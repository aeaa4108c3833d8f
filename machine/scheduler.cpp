/*
 * Drives emulated time for one scheduler: timers in an expiry-sorted active list and an unsorted
 * inactive list, quanta that bound each step, and devices that run bursts of cycles through
 * run_cb. timeslice picks a target time (base_time plus the front quantum, capped at the next
 * timer expiry), lets each device in the execute list run or burn cycles up to it, moves base_time
 * there, and finally fires due timers through execute_timers. scheduler::time reports the time of
 * whatever is in progress: a firing timer's expiry, a running device's local time, or base_time.
 * Suspends and input changes are only staged; apply_suspend_changes commits suspends between
 * bursts, and queued input events are applied by a temporary timer from synchronize.
 */
#include "machine/scheduler.h"

#include <cstddef>

namespace {

// Source of spin_until_time's trigger ids; spin_until_time wraps it at 256, while
// sched_set_time_trigger stores whatever value it is given.
int32_t spin_trigger_counter = 0;

// One cycle count from a burst turned into time, exactly as the slice advances.
sim_time cycles_to_step(const exec_device &d, uint32_t ran) {
  // Below one second of cycles one multiply suffices; otherwise whole seconds are split off so the
  // attosecond part stays under a second. At 1 MHz (10^12 attoseconds per cycle), 500 cycles give
  // {0, 5×10^14} and 2,500,000 cycles give {2, 5×10^17}.
  if (ran < d.cycles_per_second) return sim_time{0, static_cast<int64_t>(ran * d.attoseconds_per_cycle)};
  return sim_time{static_cast<int32_t>(ran / d.cycles_per_second),
                  static_cast<int64_t>((ran % d.cycles_per_second) * d.attoseconds_per_cycle)};
}

}  // namespace

int32_t sched_get_time_trigger() { return spin_trigger_counter; }
void sched_set_time_trigger(int32_t value) { spin_trigger_counter = value; }

// ---------------------------------------------------------------- timers

void sched_timer::adjust(sim_time delay, int32_t new_param, sim_time new_period) {
  scheduler &s = *sched;
  // Tells execute_timers the callback re-armed its own timer, so the timer is left as armed here
  // instead of being advanced by its period.
  if (s.firing_timer == this) s.firing_modified = 1;
  param = new_param;
  enabled = 1;
  // The delay counts from the current scheduler time, so a call made during a burst or a callback
  // starts from that point, not from base_time.
  start = s.time();
  if (start.is_never() || delay.is_never()) {
    expire = sim_time::never();
  } else {
    // A negative delay fires at once: expire becomes start.
    if (delay.seconds < 0) delay = sim_time::zero();
    expire = start + delay;
  }
  period = new_period;
  // Removing and re-inserting keeps the active list sorted by the new expiry, or moves the timer
  // between lists.
  s.timer_list_remove(this);
  s.timer_list_insert(this);
  // If this timer is now the earliest, the running burst is cut short so base_time cannot pass the
  // new expiry.
  if (s.active == this) s.abort_timeslice();
}

bool sched_timer::enable(bool on) {
  bool was = enabled != 0;
  // Relinks only on a change, since timer_list_insert chooses the list from enabled; the previous
  // state is returned.
  if (was != on) {
    enabled = on ? 1 : 0;
    sched->timer_list_remove(this);
    sched->timer_list_insert(this);
  }
  return was;
}

sim_time sched_timer::remaining() const {
  sim_time now = sched->time();
  // Overdue timers report zero rather than a negative time; a disarmed timer reports never.
  if (expire <= now) return sim_time::zero();
  if (expire.is_never()) return sim_time::never();
  return expire - now;
}

sim_time sched_timer::elapsed() const { return sched->time() - start; }

// ---------------------------------------------------------------- scheduler

scheduler::~scheduler() {
  // Only temporaries and the free list are deleted; permanent timers are just unlinked and stay
  // their owners' to free.
  release_temporaries();
  for (sched_timer *t : free_timers) delete t;
}

void scheduler::release_temporaries() {
  for (sched_timer **head : {&active, &inactive}) {
    sched_timer *t = *head;
    while (t) {
      sched_timer *n = t->next;
      t->next = t->prev = nullptr;
      if (t->temporary) delete t;
      t = n;
    }
    *head = nullptr;
  }
}

void scheduler::init() {
  release_temporaries();
  for (sched_timer *t : free_timers) delete t;
  free_timers.clear();
  base_time = sim_time::zero();
  firing_timer = nullptr;
  firing_modified = 0;
  firing_expire = sim_time::zero();
  suspend_changes_pending = 1;
  execute_list = nullptr;
  executing = nullptr;
  devices.clear();
  quanta.clear();
  quantum_minimum = 1000000;
}

sim_time scheduler::time() const {
  // During a burst the time is the device's local time plus cycles done so far, cycles_running
  // minus the icount left: 200 planned with 150 left means 50 cycles past local_time_value.
  if (firing_timer) return firing_expire;
  if (executing) {
    const exec_device &d = *executing;
    int64_t done = static_cast<int64_t>(d.cycles_running) - static_cast<int64_t>(*d.icount_ptr);
    sim_time ran = sim_time::from_cycles(static_cast<uint64_t>(done), d.clock);
    return d.local_time_value + ran;
  }
  return base_time;
}

sched_timer *scheduler::timer_alloc(timer_callback callback, void *user, int32_t id) {
  // A new timer is disabled with a never expiry, so it sits on the inactive list until adjust or
  // enable arms it.
  auto *t = new sched_timer;
  t->sched = this;
  t->callback = callback;
  t->user = user;
  t->id = id;
  t->start = time();
  timer_list_insert(t);
  return t;
}

void scheduler::timer_free(sched_timer *t) {
  if (!t) return;
  timer_list_remove(t);
  // Clearing firing_timer makes execute_timers restart from the head without touching the deleted
  // timer.
  if (firing_timer == t) firing_timer = nullptr;
  delete t;
}

void scheduler::timer_list_insert(sched_timer *t) {
  // The scan stops at the first strictly later expiry, so timers with equal expiry fire in
  // insertion order; disabled or never timers go to the inactive head.
  if (t->enabled && !t->expire.is_never()) {
    sched_timer *prev = nullptr;
    sched_timer *cur = active;
    while (cur && !(t->expire < cur->expire)) {
      prev = cur;
      cur = cur->next;
    }
    t->prev = prev;
    t->next = cur;
    if (cur) cur->prev = t;
    if (prev)
      prev->next = t;
    else
      active = t;
  } else {
    t->prev = nullptr;
    t->next = inactive;
    if (inactive) inactive->prev = t;
    inactive = t;
  }
}

void scheduler::timer_list_remove(sched_timer *t) {
  if (t->prev)
    t->prev->next = t->next;
  else if (active == t)
    active = t->next;
  else if (inactive == t)
    inactive = t->next;
  if (t->next) t->next->prev = t->prev;
  t->next = t->prev = nullptr;
}

void scheduler::synchronize(timer_callback callback, void *user, int32_t param, int32_t id) {
  sched_timer *t;
  if (!free_timers.empty()) {
    t = free_timers.back();
    free_timers.pop_back();
    *t = sched_timer{};
  } else {
    t = new sched_timer;
  }
  t->sched = this;
  t->callback = callback;
  t->user = user;
  t->id = id;
  t->param = param;
  t->temporary = 1;
  t->period = sim_time::never();
  t->start = time();
  // Expiring at the current time, the timer sits after every timer already due then and fires at
  // the next execute_timers.
  t->expire = t->start;
  t->enabled = t->expire.is_never() ? 0 : 1;
  timer_list_insert(t);
  if (active == t) abort_timeslice();
}

void scheduler::execute_timers() {
  // Always takes the list head, since a callback may relink any timer.
  while (active && active->expire <= base_time) {
    sched_timer *t = active;
    bool was_enabled = t->enabled != 0;
    // One-shot timers (period never or zero) are disarmed before their callback, so unless it
    // re-arms them they end on the inactive list.
    if (t->period.is_never() || t->period.is_zero()) t->enabled = 0;
    firing_modified = 0;
    // While the callback runs, time() returns this expiry, so timers it arms count from the moment
    // this one was due.
    firing_timer = t;
    firing_expire = t->expire;
    if (was_enabled && t->callback) {
      t->callback(t->user, t->param);
      // The callback re-armed (or freed) its own timer: start again from the head.
      if (firing_modified || firing_timer != t) continue;
    }
    if (t->temporary) {
      timer_list_remove(t);
      t->callback = nullptr;
      free_timers.push_back(t);
      continue;
    }
    // Periodic timers advance from their due time, not base_time, so a late step adds no drift:
    // expire 10 ms with period 4 ms goes to 14 ms.
    t->start = t->expire;
    t->expire = t->expire + t->period;
    timer_list_remove(t);
    timer_list_insert(t);
  }
  firing_timer = nullptr;
}

void scheduler::add_quantum(int64_t quantum, sim_time duration) {
  sim_time now = time();
  sim_time expiry = now + duration;
  int insert_at = -1;
  for (size_t i = 0; i < quanta.size();) {
    if (quanta[i].expire <= now) {
      quanta.erase(quanta.begin() + static_cast<long>(i));
      continue;
    }
    // quanta stays sorted by requested, smallest first; insert_at ends at the last live entry not
    // above quantum. [100, 300] plus 200 gives insert_at 0 and [100, 200, 300]; another 300 only
    // extends that entry's expiry.
    if (quanta[i].requested <= quantum) insert_at = static_cast<int>(i);
    i++;
  }
  if (insert_at >= 0 && quanta[static_cast<size_t>(insert_at)].requested == quantum) {
    sched_quantum &q = quanta[static_cast<size_t>(insert_at)];
    if (q.expire < expiry) q.expire = expiry;
    return;
  }
  sched_quantum q;
  q.requested = quantum;
  // actual never falls below quantum_minimum; set_quantum_minimum keeps this for existing entries.
  q.actual = quantum > quantum_minimum ? quantum : quantum_minimum;
  q.expire = expiry;
  quanta.insert(quanta.begin() + (insert_at + 1), q);
}

void scheduler::set_quantum_minimum(int64_t minimum) {
  quantum_minimum = minimum;
  for (sched_quantum &q : quanta) q.actual = q.requested > minimum ? q.requested : minimum;
}

void scheduler::abort_timeslice() {
  if (executing) executing->abort_timeslice();
}

void scheduler::rebuild_execute_list() {
  exec_device *head = nullptr;
  exec_device **tail = &head;
  for (exec_device *d : devices) d->next = nullptr;
  // Running devices (no suspend bit) come first, suspended ones after, each group in attach order.
  for (int pass = 0; pass < 2; pass++) {
    for (exec_device *d : devices) {
      bool running = d->suspend_bits == 0;
      if (running == (pass == 0)) {
        *tail = d;
        tail = &d->next;
      }
    }
  }
  execute_list = head;
}

void scheduler::apply_suspend_changes() {
  uint32_t changed = 0;
  for (exec_device *d = execute_list; d; d = d->next) {
    changed |= d->suspend_bits ^ d->next_suspend;
    d->suspend_bits = d->next_suspend;
    // SUSPEND_TIMESLICE is dropped from the staged word, so such a suspend lasts one step.
    d->next_suspend &= ~SUSPEND_TIMESLICE;
    d->eat_cycles = d->next_eat_cycles;
  }
  // After a change the list is rebuilt and the pending flag kept, so the next step commits again
  // and clears it only once a pass changes nothing.
  if (!execute_list || changed == 0)
    suspend_changes_pending = 0;
  else
    rebuild_execute_list();
}

void scheduler::timeslice() {
  if (!execute_list) rebuild_execute_list();
  while (quanta.size() > 1 && quanta.front().expire <= base_time) quanta.erase(quanta.begin());
  if (quanta.empty()) return;  // nothing bounds the slice; the callers always add a quantum

  // With no active timer nothing runs and base_time stays put.
  while (active && base_time < active->expire) {
    sim_time target = base_time + sim_time{0, quanta.front().actual};
    if (active->expire < target) target = active->expire;
    if (suspend_changes_pending) apply_suspend_changes();

    for (exec_device *d = execute_list; d; d = d->next) {
      // Suspended devices run only when eating cycles; a device already in a later second than
      // target waits.
      if (d->suspend_bits != 0 && d->eat_cycles == 0) continue;
      if (target.seconds < d->local_time_value.seconds) continue;
      // A second is added when target lies in the next second: local {3, 9×10^17} to target {4,
      // 10^17} gives 2×10^17.
      int64_t delta = target.attoseconds - d->local_time_value.attoseconds;
      if (delta < 0 && target.seconds > d->local_time_value.seconds) delta += sim_time::ATTO_PER_SECOND;
      // A device with no clock has no cycles to count and simply follows target.
      if (d->attoseconds_per_cycle == 0) {
        d->local_time_value = target;
        continue;
      }
      if (delta < static_cast<int64_t>(d->attoseconds_per_cycle)) continue;
      // Shift then divide approximates delta / attoseconds_per_cycle: at 1 MHz attach gives shift
      // 9 and divisor 1,953,125,000, so delta 2×10^14 yields 200 cycles.
      auto ran = static_cast<int32_t>((static_cast<uint64_t>(delta) >> d->div_shift) / d->divisor);
      d->cycles_running = ran;
      if (d->suspend_bits == 0) {
        d->cycles_stolen = 0;
        executing = d;
        *d->icount_ptr = ran;
        d->run_cb(d->user);
        // Cycles actually run are the planned ones less what icount still holds and what
        // abort_timeslice stole.
        ran = ran - *d->icount_ptr - d->cycles_stolen;
      }
      // A suspended, eating device is credited the whole burst without running, keeping pace with
      // the others.
      d->total_cycles += static_cast<uint64_t>(static_cast<int64_t>(ran));
      d->local_time_value += cycles_to_step(*d, static_cast<uint32_t>(ran));
      // A device that stopped short pulls target back to its own time, never before base_time, so
      // later devices and base_time do not pass it.
      if (d->local_time_value < target) target = d->local_time_value < base_time ? base_time : d->local_time_value;
    }
    executing = nullptr;
    base_time = target;
  }
  // Timers due at the new base_time fire only after every device has caught up.
  execute_timers();
}

// ---------------------------------------------------------------- devices

void exec_device::attach(scheduler *s, const char *device_tag, uint32_t hz) {
  sched = s;
  tag = device_tag;
  clock = hz;
  cycles_per_second = hz;
  // A zero clock gives 0 attoseconds per cycle, which timeslice treats as a device that only
  // follows the target.
  attoseconds_per_cycle = hz ? static_cast<uint64_t>(sim_time::ATTO_PER_SECOND) / hz : 0;
  div_shift = 0;
  uint64_t div = attoseconds_per_cycle;
  // Keep the divisor below 2^31 so one burst needs a single 64-by-32 division.
  while (div >= (1ULL << 31)) {
    div >>= 1;
    div_shift++;
  }
  divisor = static_cast<uint32_t>(div);
  // A device starts held in reset until pre_reset or a reset line release clears it.
  suspend_bits = SUSPEND_RESET;
  for (int k = 0; k < EXEC_INPUT_LINES; k++) input[k].line = k;
  s->devices.push_back(this);
}

void exec_device::suspend_changed() {
  sched->suspend_changes_pending = 1;
  // Ending the current burst lets the staged change take effect at the next step.
  abort_timeslice();
}

void exec_device::suspend(uint32_t reasons, bool eat) {
  next_suspend |= reasons;
  // The eat flag is replaced, not combined, so the last suspend decides whether cycles are burned;
  // resume leaves it unchanged.
  next_eat_cycles = eat ? 1 : 0;
  suspend_changed();
}

void exec_device::resume(uint32_t reasons) {
  next_suspend &= ~reasons;
  suspend_changed();
}

void exec_device::abort_timeslice() {
  // Unrun cycles move from icount to cycles_stolen and out of cycles_running, leaving icount 0:
  // with 200 planned and 150 left, stolen is 150, running 50, and timeslice counts 200 - 0 - 150 =
  // 50.
  if (!executing() || !icount_ptr) return;
  int32_t d = *icount_ptr;
  cycles_stolen += d;
  cycles_running -= d;
  *icount_ptr -= d;
}

bool exec_device::executing() const { return sched && sched->executing == this; }

sim_time exec_device::local_time() const {
  if (!executing()) return local_time_value;
  int64_t done = static_cast<int64_t>(cycles_running) - static_cast<int64_t>(*icount_ptr);
  return local_time_value + sim_time::from_cycles(static_cast<uint64_t>(done), clock);
}

void exec_device::suspend_until_trigger(int32_t id, bool eat) {
  suspend(SUSPEND_TRIGGER, eat);
  wait_trigger = id;
}

void exec_device::trigger(int32_t id) {
  abort_timeslice();
  // The staged word is checked, so a trigger also wakes a suspend not yet committed, but only for
  // this exact id.
  if ((next_suspend & SUSPEND_TRIGGER) && wait_trigger == id) {
    resume(SUSPEND_TRIGGER);
    wait_trigger = 0;
  }
}

void exec_device::spin_until_time(sim_time duration) {
  suspend(SUSPEND_TRIGGER, true);
  // Counter 7 gives id -3993; the wake timer carries the id as its param, then the counter steps,
  // wrapping at 256.
  wait_trigger = spin_trigger_counter - 4000;
  wake_timer->adjust(duration, wait_trigger, sim_time::never());
  spin_trigger_counter = (spin_trigger_counter + 1) % 256;
}

void exec_device::pre_reset() {
  total_cycles = 0;
  // A disabled device is held by SUSPEND_DISABLE; a clocked one has every staged reason cleared,
  // the reset hold included; an unclocked enabled one keeps its suspends.
  if (disabled) {
    suspend(SUSPEND_DISABLE, true);
  } else if (clock != 0) {
    next_suspend = 0;
    suspend_changed();
  }
}

void exec_device::post_reset() {
  for (exec_input_line &l : input) {
    l.stored_vector = 0;
    l.current_vector = 0;
  }
}

void exec_device::set_input_line(int32_t line, int32_t state) {
  if (line < 0 || line >= EXEC_INPUT_LINES) return;
  exec_input_line &l = input[line];
  // Only the first event of an empty queue schedules the synchronize timer, which applies the
  // whole queue between bursts.
  int32_t idx = l.queue_count++;
  if (idx >= EXEC_QUEUE_SIZE) {
    // A full queue is applied at once, so the newest change is never lost.
    l.queue_count = EXEC_QUEUE_SIZE;
    apply_input_events(line);
    // After the flush the queue is empty, so this event lands at index 0 and schedules a new
    // synchronize.
    idx = l.queue_count++;
    if (idx > EXEC_QUEUE_SIZE - 1) return;
  }
  // State 1 with stored vector 0x20 packs as 0x2001.
  l.queue[idx] = (state & 0xFF) + static_cast<int32_t>(static_cast<uint32_t>(l.stored_vector) << 8);
  if (idx == 0) sched->synchronize(&exec_device::input_event_cb, this, line, TIMER_ID_INPUT_EVENT);
}

void exec_device::input_event_cb(void *user, int32_t line) {
  static_cast<exec_device *>(user)->apply_input_events(line);
}

void exec_device::apply_input_events(int32_t line) {
  if (line < 0 || line >= EXEC_INPUT_LINES) return;
  exec_input_line &l = input[line];
  for (int32_t i = 0; i < l.queue_count && i < EXEC_QUEUE_SIZE; i++) {
    int32_t event = l.queue[i];
    l.state = static_cast<uint8_t>(event & 0xFF);
    l.current_vector = event >> 8;
    if (line == EXEC_LINE_HALT) {
      if (l.state == LINE_ASSERT)
        suspend(SUSPEND_HALT, true);
      else if (l.state == LINE_CLEAR)
        resume(SUSPEND_HALT);
    } else if (line == EXEC_LINE_RESET) {
      // Any non-assert state releases reset; with a reset hold staged it runs pre_reset, the reset
      // callback and post_reset before resuming.
      if (l.state == LINE_ASSERT) {
        suspend(SUSPEND_RESET, true);
      } else if (next_suspend & SUSPEND_RESET) {
        pre_reset();
        if (reset_cb) reset_cb(user);
        post_reset();
        resume(SUSPEND_RESET);
      }
    } else {
      // ASSERT and HOLD both reach set_input_cb as 1, CLEAR as 0.
      if (set_input_cb && (l.state == LINE_ASSERT || l.state == LINE_HOLD))
        set_input_cb(user, line, 1);
      else if (set_input_cb && l.state == LINE_CLEAR)
        set_input_cb(user, line, 0);
    }
  }
  l.queue_count = 0;
}

int32_t exec_device::acknowledge_irq(int32_t line) {
  exec_input_line &l = input[line];
  int32_t vector = l.current_vector;
  // A HOLD line clears itself once acknowledged.
  if (l.state == LINE_HOLD) {
    if (set_input_cb) set_input_cb(user, line, 0);
    l.state = LINE_CLEAR;
  }
  return vector;
}
