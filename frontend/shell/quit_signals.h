#pragma once
#include <csignal>

// SIGINT, SIGTERM and SIGHUP end the run as a quit that never asks, saved as
// any exit is. Further signals while the run ends are counted and logged, not
// obeyed: the exit saves are not cut short by a second Ctrl+C or a service
// manager sending SIGTERM twice. Only when the run has not ended
// QUIT_STUCK_SECONDS after the first signal does a further one end the
// process at once, by that signal. A quit signal that is ignored when the
// handlers would be installed (SIGHUP under nohup, SIGINT in a script's
// background job) stays ignored.

// A run that has not ended this long after its quit signal is taken for
// stuck. The slowest ending seen (the exit autosave of a large game on a
// loaded machine, the board's threads joined) takes well under a second; a
// player who presses Ctrl+C again at a hung program waits no longer than this.
constexpr int QUIT_STUCK_SECONDS = 5;

// The handlers for the rest of the process, never put back; a signal that
// comes before the frontend runs is taken at its first pass.
void keep_quit_signal_handlers();

// The handlers, for as long as the frontend runs: installs them (and forgets
// any signal of an earlier run) when made, puts back the ones they replaced
// when gone. When the process keeps them already it changes nothing, and
// forgets no signal that came before it.
struct quit_signal_handlers {
  quit_signal_handlers();
  ~quit_signal_handlers();
  quit_signal_handlers(const quit_signal_handlers &) = delete;
  quit_signal_handlers &operator=(const quit_signal_handlers &) = delete;
  struct sigaction kept[3];
  bool replaced[3];
};

// The handler: records the signal; safe to call from a signal handler on any
// thread.
void frontend_quit_signal(int signal);
// Main thread: true once, at the first look after a quit signal came, which
// it logs; every look also logs the further signals that came since the
// last one.
bool take_quit_signal();
// Main thread: logs the further signals that came since the last look.
void log_further_quit_signals();
