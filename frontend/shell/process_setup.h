#pragma once

// What a run takes for granted about its process, made true before it
// starts: where its standard streams lead and what a signal does to it.

// Who holds the quit-signal handlers.
enum class quit_handling {
  // Each run of the frontend installs its own and puts back what it found
  // (the frontend run as a library, a run after another in one process).
  PER_RUN,
  // The process, from now until it ends: never put back, so that a signal in
  // the last moments after the run still finds them (the program's entry).
  UNTIL_EXIT,
};

// Standard input, output and error that are closed are opened on /dev/null,
// so that no file or connection the run opens takes one of their numbers and
// receives what is meant for them. SIGPIPE and SIGXFSZ get a handler that
// does nothing: a write to a reader that has gone or past a limit on file
// sizes then fails with an error the writer handles instead of ending the
// process, and, unlike an ignored signal, a handler is not passed on to the
// programs the process starts. Only default dispositions are changed: a
// signal ignored by whoever started the process, or one a host program
// handles itself, is left as it is. With UNTIL_EXIT the quit signals'
// handlers are installed too (see quit_signals.h). Repeating it changes
// nothing.
void prepare_process(quit_handling quit);
