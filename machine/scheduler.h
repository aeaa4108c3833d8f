#pragma once
#include <cstdint>
#include <vector>

#include "machine/sim_time.h"

struct scheduler;
struct exec_device;

using timer_callback = void (*)(void *user, int32_t param);

// A timer. Permanent timers belong to their creator; temporary ones (made by
// scheduler::synchronize) go back to the scheduler's free list after firing.
struct sched_timer {
  scheduler *sched = nullptr;  // owner
  sched_timer *next = nullptr;
  sched_timer *prev = nullptr;
  timer_callback callback = nullptr;
  void *user = nullptr;
  int32_t param = 0;
  uint8_t enabled = 0;
  uint8_t temporary = 0;
  sim_time period = sim_time::never();
  sim_time start;
  sim_time expire = sim_time::never();
  int32_t id = 0;

  void adjust(sim_time delay, int32_t param = 0, sim_time period = sim_time::never());
  bool enable(bool on);
  sim_time remaining() const;
  sim_time elapsed() const;
};

struct sched_quantum {
  int64_t requested = 0;
  int64_t actual = 0;
  sim_time expire;
};

// Suspend reasons of an executing device.
enum : uint32_t {
  SUSPEND_HALT = 0x01,
  SUSPEND_RESET = 0x02,
  SUSPEND_TRIGGER = 0x08,
  SUSPEND_DISABLE = 0x10,
  SUSPEND_TIMESLICE = 0x20,
  SUSPEND_CLOCK = 0x40,
};

constexpr int EXEC_INPUT_LINES = 35;
constexpr int EXEC_LINE_RESET = 33;
constexpr int EXEC_LINE_HALT = 34;
constexpr int EXEC_QUEUE_SIZE = 32;
constexpr int32_t TIMER_ID_INPUT_EVENT = 1;

enum : uint8_t { LINE_CLEAR = 0, LINE_ASSERT = 1, LINE_HOLD = 2 };

struct exec_input_line {
  int32_t line = 0;
  int32_t stored_vector = 0;
  int32_t current_vector = 0;
  uint8_t state = LINE_CLEAR;
  int32_t queue_count = 0;
  int32_t queue[EXEC_QUEUE_SIZE] = {};  // state in bits 0-7, vector from bit 8
};

// Something that consumes emulated time by running bursts of cycles.
// Field names differ from the method names where C++ needs it:
// `suspend_bits` is the suspend word in force (method `suspend`),
// `local_time_value` is how far the device has run (method `local_time`),
// `sched` is the owning scheduler.
struct exec_device {
  scheduler *sched = nullptr;
  exec_device *next = nullptr;
  const char *tag = "";
  uint32_t clock = 0;
  uint32_t suspend_bits = 0;
  uint32_t next_suspend = 0;
  uint8_t eat_cycles = 0;
  uint8_t next_eat_cycles = 0;
  int32_t *icount_ptr = nullptr;
  int32_t cycles_running = 0;
  int32_t cycles_stolen = 0;
  uint64_t total_cycles = 0;
  sim_time local_time_value;
  uint32_t divisor = 0;
  uint8_t div_shift = 0;
  uint32_t cycles_per_second = 0;
  uint64_t attoseconds_per_cycle = 0;
  uint8_t disabled = 0;
  exec_input_line input[EXEC_INPUT_LINES];
  int32_t wait_trigger = 0;
  sched_timer *wake_timer = nullptr;
  void (*run_cb)(void *user) = nullptr;
  void (*set_input_cb)(void *user, int32_t line, int32_t state) = nullptr;
  void (*reset_cb)(void *user) = nullptr;
  void *user = nullptr;

  void attach(scheduler *s, const char *tag, uint32_t clock);
  void suspend(uint32_t reasons, bool eat);
  void resume(uint32_t reasons);
  void abort_timeslice();
  bool executing() const;
  sim_time local_time() const;
  void suspend_until_trigger(int32_t id, bool eat);
  void trigger(int32_t id);
  void spin_until_time(sim_time duration);
  void pre_reset();
  void post_reset();
  void set_input_line(int32_t line, int32_t state);
  void apply_input_events(int32_t line);
  int32_t acknowledge_irq(int32_t line);

  static void input_event_cb(void *user, int32_t line);

 private:
  void suspend_changed();
};

// The time base of one board: timers, quanta and executing devices. Main thread only.
struct scheduler {
  sim_time base_time;
  sched_timer *active = nullptr;
  sched_timer *inactive = nullptr;
  sched_timer *firing_timer = nullptr;
  uint8_t firing_modified = 0;
  sim_time firing_expire;
  uint8_t suspend_changes_pending = 1;
  exec_device *execute_list = nullptr;
  exec_device *executing = nullptr;
  std::vector<exec_device *> devices;
  std::vector<sched_quantum> quanta;
  int64_t quantum_minimum = 1000000;
  std::vector<sched_timer *> free_timers;

  scheduler() = default;
  scheduler(const scheduler &) = delete;
  scheduler &operator=(const scheduler &) = delete;
  ~scheduler();

  // Back to the power-on state. Permanent timers are their owners' to free;
  // temporary timers still listed are released here.
  void init();
  sim_time time() const;
  sched_timer *timer_alloc(timer_callback callback, void *user, int32_t id);
  // Frees a permanent timer made by timer_alloc, unlinking it first.
  void timer_free(sched_timer *t);
  void synchronize(timer_callback callback, void *user, int32_t param, int32_t id);
  void execute_timers();
  void add_quantum(int64_t quantum, sim_time duration);
  void set_quantum_minimum(int64_t minimum);
  void abort_timeslice();
  void rebuild_execute_list();
  void apply_suspend_changes();
  void timeslice();

  void timer_list_insert(sched_timer *t);
  void timer_list_remove(sched_timer *t);

 private:
  void release_temporaries();
};

// Numbers the triggers of exec_device::spin_until_time (0-255), process-wide.
int32_t sched_get_time_trigger();
void sched_set_time_trigger(int32_t value);
