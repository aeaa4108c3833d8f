#pragma once

// The frontend's one log: each line "[HH:MM:SS] message" goes to standard
// error and, while a log file is open, to that file, flushed at once so a
// crash loses nothing. Main thread only.

// Closes an open log and opens `path` for writing, truncating it; a file that
// cannot be opened leaves logging on standard error only.
void log_open(const char *path);
void log_close();
// Messages longer than 2047 bytes are cut.
void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
