#include "frontend/shell/quit_signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "frontend/log.h"
#include "frontend/test_hooks.h"
#include "machine/standard_error.h"

namespace {

struct quit_signal {
  int number;
  const char *name;
};
constexpr quit_signal QUIT_SIGNALS[3] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// The handler runs on whichever thread a signal sent to the process reaches:
// the main thread, the blitter's worker, a compile thread or SDL's sound
// thread. What it writes are atomics that never take a lock, so that two
// signals on two threads at once, or a signal while the main thread reads,
// are safe.
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// The first signal: the monotonic time it came in ms, shifted left 8 bits,
// with its number in the low bits; 0 before any. One word, so that a signal
// on another thread never sees the one without the other.
std::atomic<int64_t> first_signal{0};
// Further signals, per entry of QUIT_SIGNALS.
std::atomic<int32_t> further_signals[3];
// How long after the first signal a further one takes the run for stuck.
std::atomic<int64_t> stuck_after_ms{int64_t(QUIT_STUCK_SECONDS) * 1000};

// Main thread only: whether the first signal was acted on, and the further
// signals logged so far.
bool first_taken = false;
int32_t further_logged[3];
// Main thread only: whether the process keeps the handlers until it ends.
bool kept_until_exit = false;

int signal_index(int number) {
  for (int i = 0; i < 3; i++)
    if (QUIT_SIGNALS[i].number == number) return i;
  return -1;
}

const char *signal_name(int number) {
  const int i = signal_index(number);
  return i >= 0 ? QUIT_SIGNALS[i].name : "?";
}

// clock_gettime is safe in a signal handler.
int64_t monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Says on standard error why the process ends, only where that needs no
// wait: standard error may be a terminal whose output is stopped or a pipe
// that nobody drains, with the copy's writer held in a write there, and the
// escape must end the process all the same. Its file description is shared
// with the shell, so its flags are never touched: another thread's signal
// could end the process before they were put back, leaving the shell's
// terminal non-blocking. Said once, should two threads take a signal
// together. Only calls safe in a signal handler.
void tell_ending_at_once() {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  static const char message[] = "a further quit signal and the run has not ended: ending it at once\n";
  standard_error_write_at_once(message, sizeof message - 1);
}

// A stuck run ends as a user expects of a program that does not react: by
// the signal, with its status. Only calls safe in a signal handler.
void end_at_once(int number) {
  tell_ending_at_once();
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  // Held back while this handler runs, then taken with its default action.
  raise(number);
}

// A fresh start: no signal yet, and the wait for a stuck run as set.
void forget_quit_signals() {
  first_signal = 0;
  for (int i = 0; i < 3; i++) {
    further_signals[i] = 0;
    further_logged[i] = 0;
  }
  first_taken = false;
  stuck_after_ms =
      test_hooks.quit_stuck_ms > 0 ? int64_t(test_hooks.quit_stuck_ms) : int64_t(QUIT_STUCK_SECONDS) * 1000;
}

// Installs the handler for each quit signal that is not ignored; `kept` gets
// what each replaced, `replaced` whether it did.
void install_handlers(struct sigaction kept[3], bool replaced[3]) {
  struct sigaction quit = {};
  quit.sa_handler = frontend_quit_signal;
  sigemptyset(&quit.sa_mask);
  // The handler stays for every further signal: no SA_RESETHAND, which would
  // let the second one end the process while it saves.
  quit.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; i++) {
    struct sigaction now = {};
    replaced[i] = false;
    if (sigaction(QUIT_SIGNALS[i].number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    replaced[i] = sigaction(QUIT_SIGNALS[i].number, &quit, &kept[i]) == 0;
  }
}

}  // namespace

void keep_quit_signal_handlers() {
  if (kept_until_exit) return;
  forget_quit_signals();
  struct sigaction kept[3];
  bool replaced[3];
  install_handlers(kept, replaced);
  kept_until_exit = true;
}

quit_signal_handlers::quit_signal_handlers() : kept{}, replaced{} {
  if (kept_until_exit) return;
  forget_quit_signals();
  install_handlers(kept, replaced);
}

quit_signal_handlers::~quit_signal_handlers() {
  for (int i = 0; i < 3; i++)
    if (replaced[i]) sigaction(QUIT_SIGNALS[i].number, &kept[i], nullptr);
}

void frontend_quit_signal(int signal) {
  const int saved_errno = errno;
  const int64_t now = monotonic_ms();
  int64_t first = 0;
  if (!first_signal.compare_exchange_strong(first, now << 8 | (signal & 0xFF))) {
    if (now - (first >> 8) >= stuck_after_ms.load()) {
      end_at_once(signal);
    } else {
      const int i = signal_index(signal);
      if (i >= 0) further_signals[i].fetch_add(1);
    }
  }
  errno = saved_errno;
}

bool take_quit_signal() {
  const int64_t first = first_signal.load();
  const bool taken_now = first != 0 && !first_taken;
  if (taken_now) {
    first_taken = true;
    log_printf("quit signal %s: the run ends", signal_name(int(first & 0xFF)));
  }
  log_further_quit_signals();
  return taken_now;
}

void log_further_quit_signals() {
  for (int i = 0; i < 3; i++) {
    const int32_t count = further_signals[i].load();
    const int32_t fresh = count - further_logged[i];
    if (fresh <= 0) continue;
    further_logged[i] = count;
    if (fresh == 1)
      log_printf("quit signal %s again: the run is already ending", QUIT_SIGNALS[i].name);
    else
      log_printf("quit signal %s again, %d times: the run is already ending", QUIT_SIGNALS[i].name, fresh);
  }
}
