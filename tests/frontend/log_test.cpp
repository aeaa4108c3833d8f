#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "machine/standard_error.h"
#include "tests/frontend/odd_files.h"
#include "tests/support/test_support.h"

namespace {

std::string text_of(const std::string &path) {
  auto bytes = test_support::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Log, LinesGoToStderrAndFileFlushed) {
  std::string dir = test_support::make_temp_dir("log");
  std::string path = dir + "/frontend.log";
  log_printf("before the log is open");
  log_open(path.c_str());
  // The copy to standard error is written by a thread of its own: what
  // came before is out of the way of the capture, and the capture waits
  // for its line.
  ASSERT_TRUE(standard_error_drain(60000));
  testing::internal::CaptureStderr();
  log_printf("frames %d, %s", 600, "sound ok");
  ASSERT_TRUE(standard_error_drain(60000));
  std::string err = testing::internal::GetCapturedStderr();
  // Readable at once, while the file is still open: every line is flushed.
  std::string file = text_of(path);
  EXPECT_EQ(err, file);
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\] frames 600, sound ok\n)")))
      << file;

  std::string long_message(3000, 'm');
  log_printf("%s", long_message.c_str());
  file = text_of(path);
  size_t second = file.find('\n') + 1;
  std::string line = file.substr(second);
  ASSERT_EQ(line.size(), 11 + 2047 + 1) << "time prefix, 2047 bytes of message, line feed";
  EXPECT_EQ(line.substr(11, 2047), std::string(2047, 'm'));
  EXPECT_EQ(line.back(), '\n');

  log_close();
  log_printf("after close");
  EXPECT_EQ(text_of(path).find("after close"), std::string::npos);

  log_open(path.c_str());
  log_printf("second run");
  log_open(path.c_str());  // reopening closes the first handle and truncates
  log_printf("third run");
  log_close();
  file = text_of(path);
  EXPECT_EQ(file.find("second run"), std::string::npos);
  EXPECT_NE(file.find("third run"), std::string::npos);
  EXPECT_EQ(file.find("before the log"), std::string::npos);

  log_open((dir + "/no/folder/frontend.log").c_str());
  log_printf("still goes to stderr");  // must not crash without a file
  log_close();
  test_support::remove_tree(dir);
}

// Two instances on one data folder: the second truncates the log at its start
// while the first goes on writing, then both write at once. Every line of
// either lands whole, and nothing of the second is overwritten or preceded by
// a gap of NUL bytes where the first one's old end was.
TEST(Log, TwoInstancesInterleaveWholeLines) {
  const std::string dir = test_support::make_temp_dir("log2");
  const std::string path = dir + "/frontend.log";
  const int busy = 2000;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  testing::internal::CaptureStderr();
  log_open(path.c_str());
  for (int i = 0; i < 200; i++) log_printf("first before %d", i);
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    log_open(path.c_str());
    for (int i = 0; i < 20; i++) log_printf("second start %d", i);
    char token = 0;
    if (write(go[1], &token, 1) != 1) _exit(1);
    for (int i = 0; i < busy; i++) log_printf("second busy %d", i);
    log_close();
    _exit(0);
  }
  char token = 0;
  ASSERT_EQ(read(go[0], &token, 1), 1);  // the second instance has truncated the file
  for (int i = 0; i < busy; i++) log_printf("first busy %d", i);
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  log_close();
  testing::internal::GetCapturedStderr();
  close(go[0]);
  close(go[1]);

  const std::string text = text_of(path);
  EXPECT_EQ(text.find('\0'), std::string::npos) << "a gap of NUL bytes";
  std::map<std::string, int> lines;
  std::map<std::string, int> next;  // each writer's lines come in its own order
  const std::regex line_pattern(R"(\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\] (first busy|second start|second busy) (\d+))");
  std::istringstream in(text);
  std::string line;
  int broken = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, line_pattern)) {
      if (++broken < 5) ADD_FAILURE() << "not a whole line: " << line.substr(0, 80);
      continue;
    }
    const int number = std::stoi(m[2]);
    EXPECT_EQ(number, next[m[1]]) << m[1];
    next[m[1]] = number + 1;
    lines[m[1]]++;
  }
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(lines["second start"], 20);
  EXPECT_EQ(lines["second busy"], busy);
  EXPECT_EQ(lines["first busy"], busy);
  EXPECT_EQ(text.back(), '\n');
  test_support::remove_tree(dir);
}

// The log goes only into a regular file, a new one, or one a link leads to:
// a FIFO (which would hold up the start until a reader came), a device, a
// socket or a folder under its name, or at the end of its link, is left
// alone and the lines go to standard error only. A child that waits is ended
// by its alarm.
TEST(Log, OnlyARegularFileTakesTheLog) {
  using namespace odd_files;
  const std::string dir = test_support::make_temp_dir("log");
  int n = 0;
  for (const kind k : {PLAIN_FILE, FIFO, DEVICE, SOCKET, FOLDER, LINK_TO_FILE, LINK_TO_FIFO, LINK_TO_DEVICE,
                       LINK_TO_FOLDER, DANGLING_LINK}) {
    SCOPED_TRACE(kind_name(k));
    const std::string path = dir + "/log" + std::to_string(n++);
    std::string skip;
    if (!make(k, path, skip)) {
      ASSERT_FALSE(skip.empty()) << "could not make it";
      continue;
    }
    const std::string before = state_with_target(path);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      log_open(path.c_str());
      log_printf("one line");
      _exit(frontend.log_ready ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (ends_at_a_file(k)) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << "no log file";
      const std::string file = is_link(k) ? path + ".target" : path;
      EXPECT_NE(text_of(file).find("] one line\n"), std::string::npos);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "logged into it";
      EXPECT_EQ(state_with_target(path), before);
    }
  }
  test_support::remove_tree(dir);
}

// Standard error held up (a FIFO that is full, never read until the case
// says): frontend.log gets every line, and says how many standard error
// missed, once: when the copy has caught up, before the next line, or when
// the log closes with standard error still held up, counting what still
// waits as well. What reaches standard error is whole lines in order, and
// the count of those it missed.
TEST(Log, TellsHowManyLinesStandardErrorMissed) {
  struct held_case {
    const char *what;
    bool caught_up;  // the FIFO is read before the log closes
  };
  const held_case cases[] = {{"caught up again", true}, {"still held up at the close", false}};
  constexpr int LINES = 300;  // 300 KiB, more than the copy's queue holds
  for (const held_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = test_support::make_temp_dir("log");
    const std::string path = dir + "/frontend.log";
    test_support::fifo_held_until_told err(dir + "/err.fifo");
    ASSERT_TRUE(err.ready());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(err.writer, STDERR_FILENO);
      log_open(path.c_str());
      const std::string filler(1000, 'x');
      for (int i = 0; i < LINES; i++) log_printf("line %d %s", i, filler.c_str());
      if (c.caught_up) {
        err.tell();
        if (!test_support::wait_until([] { return standard_error_waiting() == 0; })) _exit(3);
        log_printf("after");
      }
      log_close();
      _exit(0);
    }
    int status = -1;
    const bool ended = test_support::wait_until([&] {
      err.read_once_told();
      return waitpid(child, &status, WNOHANG) == child;
    });
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    err.fifo.read_now();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // What came through: whole lines, in order, and the count of the others.
    const std::string &text = err.fifo.text;
    const size_t first = text.find('[');
    std::istringstream through(first == std::string::npos ? "" : text.substr(first));
    const std::regex numbered(R"(\[[0-9:]{8}\] line (\d+) x{1000})");
    int copied = 0, last = -1;
    std::string line, after_lines;
    while (std::getline(through, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, numbered)) {
        after_lines += line + "\n";
        continue;
      }
      EXPECT_TRUE(after_lines.empty()) << "a line after " << after_lines;
      EXPECT_GT(std::stoi(m[1]), last);
      last = std::stoi(m[1]);
      copied++;
    }
    const std::string file = text_of(path);
    for (int i = 0; i < LINES; i++)
      ASSERT_NE(file.find("] line " + std::to_string(i) + " x"), std::string::npos) << "line " << i;
    if (c.caught_up) {
      EXPECT_GT(copied, 0);
      const std::string told =
          "standard error was held up: " + std::to_string(LINES - copied) + " lines were not copied there\n";
      const size_t at = file.find(told);
      EXPECT_NE(at, std::string::npos) << file.substr(file.rfind("line ")) << "\ncopied " << copied;
      EXPECT_EQ(at, file.rfind("standard error ")) << "told more than once";
      EXPECT_LT(at, file.find("] after\n"));
      EXPECT_LT(file.rfind("] line "), at);
      EXPECT_NE(after_lines.find(told), std::string::npos) << after_lines;
      EXPECT_NE(after_lines.find("] after\n"), std::string::npos) << after_lines;
    } else {
      EXPECT_EQ(copied, 0) << "nothing reached the full FIFO";
      const std::string told = "standard error is held up: " + std::to_string(LINES) + " lines were not copied there\n";
      EXPECT_NE(file.find(told), std::string::npos) << file.substr(file.rfind("line "));
      EXPECT_EQ(file.find("standard error "), file.rfind("standard error ")) << "told more than once";
    }
    test_support::remove_tree(dir);
  }
}
