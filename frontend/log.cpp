#include "frontend/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "frontend/frontend.h"
#include "frontend/persist/files.h"
#include "machine/standard_error.h"

namespace {

// One line "[HH:MM:SS] message": into frontend.log first, which never waits
// on a reader, then to the copy on standard error, which never waits either
// but may drop it while its reader is stopped.
__attribute__((format(printf, 1, 0))) void put_line_args(const char *format, va_list args) {
  char message[2048];
  std::vsnprintf(message, sizeof message, format, args);

  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);

  // One write per line, so that lines of two writers interleave whole.
  char line[sizeof message + sizeof stamp + 4];
  const int n = std::snprintf(line, sizeof line, "[%s] %s\n", stamp, message);
  const size_t length = n < 0 ? 0 : size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
  if (frontend.log_ready) {
    // A full disk costs the line; there is nowhere to report it.
    while (::write(frontend.log_fd, line, length) < 0 && errno == EINTR) {
    }
  }
  standard_error_write(line, length);
}

__attribute__((format(printf, 1, 2))) void put_line(const char *format, ...) {
  va_list args;
  va_start(args, format);
  put_line_args(format, args);
  va_end(args);
}

// Tells the file how many lines standard error missed, and whether it is
// still held up.
void tell_lines_missed(unsigned long long lines, bool still_held) {
  put_line("standard error %s held up: %llu lines were not copied there", still_held ? "is" : "was", lines);
}

}  // namespace

void log_open(const char *path) {
  if (frontend.log_ready) log_close();
  // Only a regular file (or none yet) takes the log: a FIFO without a reader
  // would hold up the start, and a device is the user's, never opened. Should
  // a FIFO appear after the look, the open still does not wait for a reader.
  if (name_kind_at(path, true, nullptr) == name_kind::NOT_A_FILE) return;
  // Truncated, since the file holds one run; appended to, since another
  // instance may have it open too: each line then lands whole after the
  // other's, never over it or past a gap.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || kind_of(st) != name_kind::REGULAR_FILE)) {
    ::close(fd);
    return;
  }
  frontend.log_fd = fd;
  frontend.log_ready = fd >= 0;
}

void log_close() {
  // The end of a run waits a moment for the copy, so that a terminal shows
  // the last lines, but never for a reader that has stopped.
  standard_error_drain(STANDARD_ERROR_DRAIN_MS);
  if (frontend.log_ready) {
    const size_t waiting = standard_error_waiting();
    const unsigned long long missed = standard_error_take_dropped(false) + waiting;
    if (missed > 0) tell_lines_missed(missed, waiting > 0);
    ::close(frontend.log_fd);
  }
  frontend.log_fd = 0;
  frontend.log_ready = 0;
}

void log_printf(const char *format, ...) {
  const int saved_errno = errno;  // callers log a failure and may still need its reason
  // Lines that standard error missed while its reader was stopped are told
  // once it has caught up, before the next line.
  if (const unsigned long long dropped = standard_error_take_dropped(true)) tell_lines_missed(dropped, false);
  va_list args;
  va_start(args, format);
  put_line_args(format, args);
  va_end(args);
  errno = saved_errno;
}
