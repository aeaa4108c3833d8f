#pragma once
#include <cstddef>
#include <cstdint>

// The process's copy to standard error, which never holds up its caller.
// Standard error may be a terminal whose output is stopped (Ctrl+S, a pager
// that waits) or a pipe nobody drains: a write there waits until the reader
// goes on, and the game, its saves and its exit must not wait with it. Each
// text is put in a bounded queue and written by a thread of the copy's own,
// the only one that ever waits on standard error; a text that finds the
// queue full is dropped and counted. Texts are written whole and in the
// order they came. A child forked from a process with other threads starts
// no thread: its texts go out at once where that needs no wait
// (standard_error_write_at_once), or are dropped and counted. Safe from any
// thread, not from a signal handler.

// Room in the queue, in bytes.
constexpr size_t STANDARD_ERROR_QUEUE_BYTES = 64 * 1024;
// A longer text is cut to this.
constexpr size_t STANDARD_ERROR_TEXT_MAX = 8192;
// How long the end of a run, and the process's exit, wait for the queue to
// be written: a terminal that reads shows the last lines, and a stopped one
// holds up the end by no more than this.
constexpr int STANDARD_ERROR_DRAIN_MS = 250;

// Queues `length` bytes (one or more whole lines) for standard error; false
// when they were dropped. Leaves errno as it was.
bool standard_error_write(const char *text, size_t length);
// The same for a printf-style line (its line feed included in `format`).
void standard_error_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes to standard error what it takes without a wait, never touching the
// flags of its file description, which it shares with the shell: a terminal,
// pipe or FIFO through a fresh non-blocking description of its own, a socket
// by a send that does not wait, a regular file by a plain write (which waits
// on no reader); anything else gets nothing. True when the whole text went.
// Safe in a signal handler; leaves errno as it was.
bool standard_error_write_at_once(const char *text, size_t length);

// Texts queued or being written now.
size_t standard_error_waiting();
// Texts dropped since the last take, then forgotten; with
// `only_when_caught_up`, 0 (and nothing forgotten) while texts still wait.
uint64_t standard_error_take_dropped(bool only_when_caught_up);
// Waits at most `limit_ms` for every queued text to be written; true when
// they were. A copy that has written nothing since a wait last ran out is
// taken for stuck and not waited for again.
bool standard_error_drain(int limit_ms);
