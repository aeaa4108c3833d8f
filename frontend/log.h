#pragma once

// The frontend's one log: each line "[HH:MM:SS] message" goes, while a log
// file is open, to that file, each line in one write so a crash loses
// nothing and lines of two instances never mix; then to standard error
// through the copy that never waits (machine/standard_error.h). Lines the
// copy had to drop while standard error was held up are counted in the file
// once it has caught up, or when the log closes. Main thread only. Logging
// leaves errno as it was.

// Closes an open log and opens `path` for appending, truncating it first; a
// file that cannot be opened, or anything but a regular file under the name
// (a FIFO, device, socket or folder, which is left alone), leaves logging on
// standard error only.
void log_open(const char *path);
// Waits up to STANDARD_ERROR_DRAIN_MS for the copy to standard error, tells
// the file what standard error missed, and closes it.
void log_close();
// Messages longer than 2047 bytes are cut.
void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
