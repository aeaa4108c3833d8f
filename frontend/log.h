#pragma once

// The frontend's one log: each line "[HH:MM:SS] message" goes to standard
// error and, while a log file is open, to that file, each line in one write
// so a crash loses nothing and lines of two instances never mix. Main thread
// only. Logging leaves errno as it was.

// Closes an open log and opens `path` for appending, truncating it first; a
// file that cannot be opened, or anything but a regular file under the name
// (a FIFO, device, socket or folder, which is left alone), leaves logging on
// standard error only.
void log_open(const char *path);
void log_close();
// Messages longer than 2047 bytes are cut.
void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
