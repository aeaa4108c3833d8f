// The copy to standard error, each case in a child process whose standard
// error is a FIFO or a terminal that the test holds: stopped, full, or read
// as the case needs.
#include "machine/standard_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Runs `body` in a child whose standard error is `err_fd` and returns what it
// reports; `meanwhile` is done at every look until the child has ended. ""
// when the child did not end within the wait limit (it is killed).
std::string report_of_child(
    int err_fd, const std::function<std::string()> &body, const std::function<void()> &meanwhile = [] {}) {
  // Read without a wait: a process the child started may hold it open still.
  int report[2];
  if (pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    dup2(err_fd, STDERR_FILENO);
    const std::string text = body();
    _exit(write(report[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
  }
  close(report[1]);
  int status = -1;
  const bool ended = child > 0 && test_support::wait_until([&] {
                       meanwhile();
                       return waitpid(child, &status, WNOHANG) == child;
                     });
  if (child > 0 && !ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  std::string text;
  char buffer[256];
  for (ssize_t n; ended && (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(report[0]);
  return text;
}

// Text number i: 96 bytes and a line feed, its number first.
std::string numbered(int i) {
  char head[24];
  std::snprintf(head, sizeof head, "text %05d ", i);
  return head + std::string(96 - std::strlen(head), '=') + "\n";
}

// What came through after the FIFO's filler: "" when it is whole texts,
// each once and in order, else where that fails; `count` gets how many.
std::string out_of_order(const std::string &through, int *count) {
  const size_t start = through.find_first_not_of('.');
  const std::string got = start == std::string::npos ? "" : through.substr(start);
  *count = 0;
  int last = -1;
  for (size_t at = 0; at < got.size(); at += 97) {
    const int number = std::atoi(got.c_str() + std::min(at + 5, got.size()));
    if (got.compare(at, 97, numbered(number)) != 0 || number <= last)
      return "at byte " + std::to_string(at) + " after text " + std::to_string(last) + ": " + got.substr(at, 40);
    last = number;
    ++*count;
  }
  return "";
}

// A FIFO that is full when the copy first writes to it: its writer waits,
// and the texts the queue has no room for are dropped. Once the test reads
// the FIFO the texts the queue took come out whole and in order, and the
// drops are counted: told only once the copy has caught up, and told once.
TEST(StandardError, AFullQueueDropsAndCountsAndWhatItTookComesOutWholeInOrder) {
  const std::string dir = test_support::make_temp_dir("stderr");
  test_support::fifo_held_until_told err(dir + "/err.fifo");
  ASSERT_TRUE(err.ready());
  constexpr int TEXTS = 2000;  // far more than the queue holds
  const std::string report = report_of_child(
      err.writer,
      [&] {
        int taken = 0;
        for (int i = 0; i < TEXTS; i++) {
          const std::string text = numbered(i);
          taken += standard_error_write(text.data(), text.size());
        }
        const size_t waiting = standard_error_waiting();
        const uint64_t told_while_held = standard_error_take_dropped(true);
        err.tell();
        const bool drained = standard_error_drain(60000);
        const uint64_t told = standard_error_take_dropped(true);
        const uint64_t told_again = standard_error_take_dropped(false);
        char text[160];
        std::snprintf(text, sizeof text, "taken %d waiting %zu told while held %llu drained %d told %llu again %llu",
                      taken, waiting, static_cast<unsigned long long>(told_while_held), drained,
                      static_cast<unsigned long long>(told), static_cast<unsigned long long>(told_again));
        return std::string(text);
      },
      [&] { err.read_once_told(); });
  err.fifo.read_now();
  int taken = -1, drained = 0;
  size_t waiting = 0;
  unsigned long long told_while_held = 1, told = 0, told_again = 1;
  ASSERT_EQ(std::sscanf(report.c_str(), "taken %d waiting %zu told while held %llu drained %d told %llu again %llu",
                        &taken, &waiting, &told_while_held, &drained, &told, &told_again),
            6)
      << report;
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, TEXTS);
  EXPECT_EQ(waiting, size_t(taken));
  EXPECT_EQ(told_while_held, 0u) << "told before the copy caught up";
  EXPECT_EQ(drained, 1);
  EXPECT_EQ(told, static_cast<unsigned long long>(TEXTS - taken));
  EXPECT_EQ(told_again, 0u);
  int through = 0;
  EXPECT_EQ(out_of_order(err.fifo.text, &through), "");
  EXPECT_EQ(through, taken);
  test_support::remove_tree(dir);
}

// On a terminal whose output is stopped, the end of a run waits its bounded
// time once, and a copy that has written nothing since is not waited for
// again (the end of the run, then the process's exit).
TEST(StandardError, ADrainWaitsABoundedTimeAndNotAgainForAStuckCopy) {
  test_support::pseudo_terminal terminal;
  ASSERT_TRUE(terminal.stop());
  const std::string report = report_of_child(terminal.slave, [] {
    standard_error_printf("a line for a stopped terminal\n");
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const bool first = standard_error_drain(300);
    const auto between = clock::now();
    const bool second = standard_error_drain(20000);
    const auto end = clock::now();
    const auto ms = [](clock::duration d) {
      return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    return std::to_string(first) + " " + std::to_string(ms(between - start)) + " " + std::to_string(second) + " " +
           std::to_string(ms(end - between)) + " " + std::to_string(standard_error_waiting());
  });
  int first = -1, second = -1;
  long long first_ms = -1, second_ms = -1;
  size_t waiting = 0;
  ASSERT_EQ(std::sscanf(report.c_str(), "%d %lld %d %lld %zu", &first, &first_ms, &second, &second_ms, &waiting), 5)
      << report;
  EXPECT_EQ(first, 0);
  EXPECT_GE(first_ms, 300);
  EXPECT_LT(first_ms, 10000);
  EXPECT_EQ(second, 0);
  EXPECT_LT(second_ms, 10000) << "waited again for a copy that has not moved";
  EXPECT_EQ(waiting, 1u);
}

// The writer, held in a write to a stopped terminal, blocks every signal: a
// signal sent to the process reaches a thread that can act on it.
TEST(StandardError, TheWriterBlocksEverySignal) {
  test_support::pseudo_terminal terminal;
  ASSERT_TRUE(terminal.stop());
  const std::string report = report_of_child(terminal.slave, [] {
    standard_error_printf("a line for a stopped terminal\n");
    std::string found;
    test_support::wait_until([&] {
      DIR *tasks = opendir("/proc/self/task");
      for (dirent *e; tasks && (e = readdir(tasks));) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        const std::vector<uint8_t> comm = test_support::read_file(task + "/comm");
        if (std::string(comm.begin(), comm.end()) != "stderr copy\n") continue;
        const std::vector<uint8_t> status = test_support::read_file(task + "/status");
        const std::string text(status.begin(), status.end());
        const size_t at = text.find("SigBlk:\t");
        if (at == std::string::npos) continue;
        const unsigned long long blocked = std::strtoull(text.c_str() + at + 8, nullptr, 16);
        found = "blocked";
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR1, SIGALRM, SIGCHLD})
          if (!((blocked >> (sig - 1)) & 1)) found += " but " + test_support::signal_name(sig);
      }
      if (tasks) closedir(tasks);
      return !found.empty();
    });
    return found.empty() ? std::string("no writer") : found;
  });
  EXPECT_EQ(report, "blocked");
}

// A child forked from a process whose copy is idle starts with one of its
// own; one forked while the writer is held up (its FIFO full, a text in the
// write and one queued), from a process with that thread running, starts no
// thread: its texts go out at once or are dropped and counted, and it never
// waits. Either way the parent's texts come out once, and the child's never
// in the parent's place.
TEST(StandardError, AForkedChildHasACopyOfItsOwn) {
  struct fork_case {
    const char *what;
    bool held;               // the writer is held up at the fork
    uint64_t child_dropped;  // texts the child's copy drops
    const char *through;     // what comes out after the FIFO's filler
  };
  const fork_case cases[] = {
      {"the copy idle", false, 0, "parent before\nchild\nparent after\n"},
      {"the writer held up", true, 1, "parent before\nparent after\n"},
  };
  for (const fork_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = test_support::make_temp_dir("stderr");
    test_support::fifo_held_until_told err(dir + "/err.fifo");
    ASSERT_TRUE(err.ready());
    const std::string report = report_of_child(
        err.writer,
        [&] {
          if (!c.held) err.tell();
          standard_error_printf("parent before\n");
          if (!c.held) standard_error_drain(60000);
          // In the write or queued while held up.
          if (c.held) standard_error_printf("parent after\n");
          const pid_t second = fork();
          if (second == 0) {
            standard_error_printf("child\n");
            const bool drained = standard_error_drain(60000);
            _exit(drained && standard_error_waiting() == 0 && standard_error_take_dropped(false) == c.child_dropped
                      ? 0
                      : 1);
          }
          int status = -1;
          if (!test_support::wait_until([&] { return waitpid(second, &status, WNOHANG) == second; })) {
            kill(second, SIGKILL);
            waitpid(second, &status, 0);
          }
          if (c.held) err.tell();
          if (!c.held) standard_error_printf("parent after\n");
          const bool drained = standard_error_drain(60000);
          return std::string(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "child as expected" : "child not") +
                 (drained ? ", parent drained" : ", parent stuck");
        },
        [&] { err.read_once_told(); });
    err.fifo.read_now();
    EXPECT_EQ(report, "child as expected, parent drained");
    EXPECT_EQ(err.fifo.text.substr(err.fifo.text.find_first_not_of('.')), c.through);
    test_support::remove_tree(dir);
  }
}

// Standard error on a description that another program made non-blocking:
// the writer waits for room itself, and every text comes out whole and in
// order through a FIFO far smaller than what is written.
TEST(StandardError, ANonBlockingDescriptionStillGetsEveryTextWhole) {
  const std::string dir = test_support::make_temp_dir("stderr");
  test_support::held_fifo err(dir + "/err.fifo");
  ASSERT_GT(err.capacity, 0u);
  const int writer = open(err.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  constexpr int TEXTS = 400;  // 39 KiB: within the queue, ten times the FIFO
  const std::string report = report_of_child(
      writer,
      [&] {
        int taken = 0;
        for (int i = 0; i < TEXTS; i++) {
          const std::string text = numbered(i);
          taken += standard_error_write(text.data(), text.size());
        }
        return std::to_string(taken) + (standard_error_drain(60000) ? " drained" : " stuck");
      },
      [&] { err.read_now(); });
  close(writer);
  err.read_now();
  EXPECT_EQ(report, std::to_string(TEXTS) + " drained");
  int through = 0;
  EXPECT_EQ(out_of_order(err.text, &through), "");
  EXPECT_EQ(through, TEXTS);
  test_support::remove_tree(dir);
}

}  // namespace
