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

void log_open(const char *path) {
  log_close();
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
  if (frontend.log_ready) ::close(frontend.log_fd);
  frontend.log_fd = 0;
  frontend.log_ready = 0;
}

void log_printf(const char *format, ...) {
  const int saved_errno = errno;  // callers log a failure and may still need its reason
  char message[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);

  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);

  // One write per line, so that lines of two writers interleave whole.
  char line[sizeof message + sizeof stamp + 4];
  const int n = std::snprintf(line, sizeof line, "[%s] %s\n", stamp, message);
  const size_t length = n < 0 ? 0 : size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
  std::fwrite(line, 1, length, stderr);
  if (frontend.log_ready) {
    // A full disk costs the line; there is nowhere to report it.
    while (::write(frontend.log_fd, line, length) < 0 && errno == EINTR) {
    }
  }
  errno = saved_errno;
}
