#include "machine/standard_error.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Each text in the ring: its length, then its bytes.
using text_length = uint32_t;
static_assert(STANDARD_ERROR_TEXT_MAX + sizeof(text_length) <= STANDARD_ERROR_QUEUE_BYTES);

// The writer calls write and poll only; a small stack leaves a run under a
// tight limit on its address space room for it.
constexpr size_t WRITER_STACK_BYTES = 256 * 1024;

struct standard_error_copy {
  std::mutex lock;
  // Told when a text is queued, and when the writer is to stop.
  std::condition_variable texts_came;
  // Told whenever the writer is done with a text, and when it stops.
  std::condition_variable written_one;
  uint8_t ring[STANDARD_ERROR_QUEUE_BYTES];
  size_t head = 0;    // the oldest byte in the ring
  size_t used = 0;    // bytes in the ring
  size_t queued = 0;  // texts in the ring
  // The writer, started by the first text, stays until the process ends: a
  // thread that ended unjoined would be taken for leaked when a process ends
  // without its exit handlers. Only a fork stops it (see before_fork), and
  // the next text starts another.
  pthread_t writer{};
  bool writer_running = false, writer_to_join = false;
  bool stop_writer = false;
  bool writing = false;            // the writer holds a text out of the ring
  uint64_t done = 0;               // texts the writer has finished with
  uint64_t stuck_at = UINT64_MAX;  // `done` when a drain last ran out of time
  uint64_t dropped = 0;            // since the last take
  bool exiting = false;            // past the exit's drain: no writer is started
  // A child forked from a process with other threads starts none (POSIX
  // allows it only calls that are safe in a signal handler, and
  // ThreadSanitizer ends it): its texts are written at once, or dropped.
  bool at_once = false;
  int threads_at_fork = 0;
  char out[STANDARD_ERROR_TEXT_MAX];  // the writer's text, out of the ring
  // The copy of the process this one was forked from: never freed, since a
  // writer of the parent's may have held it, and kept in reach so that a
  // leak check does not take it for lost.
  standard_error_copy *forked_from = nullptr;
};

// Never freed: the writer may sit in a write until the process ends, after
// every destructor has run.
standard_error_copy *current = nullptr;
std::once_flag made;

void ring_put(standard_error_copy &c, const void *bytes, size_t n) {
  const uint8_t *from = static_cast<const uint8_t *>(bytes);
  size_t at = (c.head + c.used) % STANDARD_ERROR_QUEUE_BYTES;
  for (size_t i = 0; i < n;) {
    const size_t run = std::min(n - i, STANDARD_ERROR_QUEUE_BYTES - at);
    std::memcpy(c.ring + at, from + i, run);
    i += run;
    at = (at + run) % STANDARD_ERROR_QUEUE_BYTES;
  }
  c.used += n;
}

void ring_take(standard_error_copy &c, void *bytes, size_t n) {
  uint8_t *to = static_cast<uint8_t *>(bytes);
  for (size_t i = 0; i < n;) {
    const size_t run = std::min(n - i, STANDARD_ERROR_QUEUE_BYTES - c.head);
    std::memcpy(to + i, c.ring + c.head, run);
    i += run;
    c.head = (c.head + run) % STANDARD_ERROR_QUEUE_BYTES;
  }
  c.used -= n;
}

void write_whole(const char *text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n > 0) {
      text += n;
      length -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A description that another program made non-blocking: the wait for
    // room is this thread's, so the text still goes out whole.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{STDERR_FILENO, POLLOUT, 0};
      if (poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
    }
    // A reader that has gone, a stream that was closed, a full disk: the
    // text is lost, as it would be to any writer.
    return;
  }
}

void *write_queue(void *argument) {
  standard_error_copy &c = *static_cast<standard_error_copy *>(argument);
  std::unique_lock<std::mutex> hold(c.lock);
  for (;;) {
    c.texts_came.wait(hold, [&] { return c.queued > 0 || c.stop_writer; });
    if (c.queued == 0) break;
    text_length length = 0;
    ring_take(c, &length, sizeof length);
    ring_take(c, c.out, length);
    c.queued--;
    c.writing = true;
    hold.unlock();
    write_whole(c.out, length);
    hold.lock();
    c.writing = false;
    c.done++;
    c.written_one.notify_all();
  }
  c.writer_running = false;
  c.written_one.notify_all();
  return nullptr;
}

// With the lock held.
void join_stopped_writer(standard_error_copy &c) {
  if (!c.writer_to_join || c.writer_running) return;
  pthread_join(c.writer, nullptr);
  c.writer_to_join = false;
}

// With the lock held. The writer blocks every signal from its first
// instruction: a signal meant for the process (a quit signal) must reach a
// thread that acts on it, never one that sits in a write to a stopped
// terminal, where a sanitizer's runtime would hold it back as well; and a
// failed write there raises SIGPIPE or SIGXFSZ in this thread alone, where
// it stays pending and ends nothing.
bool start_writer(standard_error_copy &c) {
  join_stopped_writer(c);
  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, WRITER_STACK_BYTES);
  c.stop_writer = false;
  const bool started = pthread_create(&c.writer, &attributes, write_queue, &c) == 0;
  // Named at once, so that a look at the process's threads knows it.
  if (started) pthread_setname_np(c.writer, "stderr copy");
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  c.writer_running = started;
  c.writer_to_join = started;
  return started;
}

// With the lock held: no text queued and none being written.
bool caught_up(const standard_error_copy &c) { return c.queued == 0 && !c.writing; }

void drain_at_exit() {
  standard_error_drain(STANDARD_ERROR_DRAIN_MS);
  std::lock_guard<std::mutex> hold(current->lock);
  current->exiting = true;
}

// The threads of the process, 0 when unknown; read with plain calls, as a
// fork handler may run where allocating is not safe.
int thread_count() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[8192];
  size_t length = 0;
  for (ssize_t n; length < sizeof text - 1 && (n = read(fd, text + length, sizeof text - 1 - length)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    length += size_t(n);
  }
  close(fd);
  text[length] = '\0';
  const char *at = std::strstr(text, "\nThreads:");
  return at ? std::atoi(at + 10) : 0;
}

// A process with a thread running forks a child in which some tools refuse
// new threads (ThreadSanitizer ends it): the writer is stopped, once its
// texts are written, and joined; one held up longer than a drain waits is
// left to go on. The lock is held through the fork, so that the child's
// copy is whole.
void before_fork() {
  standard_error_copy &c = *current;
  std::unique_lock<std::mutex> hold(c.lock);
  c.stop_writer = true;
  c.texts_came.notify_all();
  c.written_one.wait_for(hold, std::chrono::milliseconds(STANDARD_ERROR_DRAIN_MS), [&] { return !c.writer_running; });
  join_stopped_writer(c);
  c.threads_at_fork = thread_count();
  hold.release();
}

// A writer held up past the wait goes on, rather than end unjoined.
void after_fork_in_parent() {
  current->stop_writer = false;
  current->lock.unlock();
}

// The child has no writer, and the texts still queued are the parent's to
// write: it starts with an empty copy of its own.
void after_fork_in_child() {
  standard_error_copy *fresh = new standard_error_copy;
  fresh->forked_from = current;
  fresh->at_once = current->threads_at_fork != 1;
  current = fresh;
}

standard_error_copy &copy() {
  std::call_once(made, [] {
    current = new standard_error_copy;
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    std::atexit(drain_at_exit);
  });
  return *current;
}

}  // namespace

bool standard_error_write_at_once(const char *text, size_t length) {
  const int saved_errno = errno;
  struct stat st;
  bool whole = false;
  if (fstat(STDERR_FILENO, &st) != 0) {
  } else if (S_ISREG(st.st_mode)) {
    whole = write(STDERR_FILENO, text, length) == ssize_t(length);
  } else if (S_ISSOCK(st.st_mode)) {
    whole = send(STDERR_FILENO, text, length, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(length);
  } else if (termios terminal;
             S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && tcgetattr(STDERR_FILENO, &terminal) == 0)) {
    // O_NOCTTY: the terminal never becomes this process's controlling one.
    const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      whole = write(fd, text, length) == ssize_t(length);
      close(fd);
    }
  }
  errno = saved_errno;
  return whole;
}

bool standard_error_write(const char *text, size_t length) {
  if (length == 0) return true;
  const int saved_errno = errno;
  length = std::min(length, STANDARD_ERROR_TEXT_MAX);
  standard_error_copy &c = copy();
  bool queued = false;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.at_once) {
      queued = standard_error_write_at_once(text, length);
      if (!queued) c.dropped++;
      errno = saved_errno;
      return queued;
    }
    const bool room = STANDARD_ERROR_QUEUE_BYTES - c.used >= sizeof(text_length) + length;
    if (room && (c.writer_running || (!c.exiting && start_writer(c)))) {
      const text_length header = text_length(length);
      ring_put(c, &header, sizeof header);
      ring_put(c, text, length);
      c.queued++;
      c.texts_came.notify_one();
      queued = true;
    } else {
      c.dropped++;
    }
  }
  errno = saved_errno;
  return queued;
}

void standard_error_printf(const char *format, ...) {
  const int saved_errno = errno;
  char text[STANDARD_ERROR_TEXT_MAX];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0) standard_error_write(text, std::min(size_t(n), sizeof text - 1));
  errno = saved_errno;
}

size_t standard_error_waiting() {
  standard_error_copy &c = copy();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.queued + (c.writing ? 1 : 0);
}

uint64_t standard_error_take_dropped(bool only_when_caught_up) {
  standard_error_copy &c = copy();
  std::lock_guard<std::mutex> hold(c.lock);
  if (only_when_caught_up && !caught_up(c)) return 0;
  const uint64_t dropped = c.dropped;
  c.dropped = 0;
  return dropped;
}

bool standard_error_drain(int limit_ms) {
  standard_error_copy &c = copy();
  std::unique_lock<std::mutex> hold(c.lock);
  const auto drained = [&] { return caught_up(c); };
  if (!drained() && c.done != c.stuck_at && !c.written_one.wait_for(hold, std::chrono::milliseconds(limit_ms), drained))
    c.stuck_at = c.done;
  return drained();
}
