#pragma once
#include <csignal>

// What a run takes for granted about its process, made true before it
// starts: where its standard streams lead and what a signal does to it.
//
// Standard input, output and error that are closed are opened on /dev/null,
// so that no file or connection the run opens takes one of their numbers and
// receives what is meant for them. SIGPIPE and SIGXFSZ get a handler that
// does nothing: a write to a reader that has gone or past a limit on file
// sizes then fails with an error the writer handles instead of ending the
// process, and, unlike an ignored signal, a handler is not passed on to the
// programs the process starts. Only default dispositions are changed: a
// signal ignored by whoever started the process, or one a host program
// handles itself, is left as it is.

// For the rest of the process (the program's entry): the handlers are never
// put back, so that a signal in the last moments after the run still finds
// them, and the quit signals' handlers are installed too (see
// quit_signals.h). Repeating it changes nothing.
void prepare_process_until_exit();

// For as long as one run of the frontend lasts (the frontend run as a
// library, a run after another in one process): made as the run starts, it
// puts back the handlers of SIGPIPE and SIGXFSZ that it replaced when it is
// gone; the quit signals' are the run's own (quit_signal_handlers). When the
// process was prepared until its exit it changes nothing.
struct process_prepared_for_run {
  process_prepared_for_run();
  ~process_prepared_for_run();
  process_prepared_for_run(const process_prepared_for_run &) = delete;
  process_prepared_for_run &operator=(const process_prepared_for_run &) = delete;
  struct sigaction kept[2];
  bool replaced[2];
};
