#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Reads a whole file; an empty vector when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);

// Runs `command` through the shell and returns the lines it writes to
// standard output, without their line ends; `status`, when given, gets its
// wait status (-1 when it could not be started).
std::vector<std::string> command_lines(const std::string &command, int *status = nullptr);
// Runs `args` (the program first, looked up in PATH) in `folder`, or in the
// current folder when it is empty, without a shell: a path among them is one
// argument whatever it holds. Returns the wait status, -1 when it could not
// be started.
int run_program(const std::vector<std::string> &args, const std::string &folder = "");
// The "key=value" lines of a command's output (the oracles' form), with the
// command's wait status under "(status)".
std::map<std::string, std::string> command_fields(const std::string &command);

// A fresh empty folder below the system's temporary folder, removed by the caller.
std::string make_temp_dir(const char *prefix);
void remove_tree(const std::string &path);

// How long a test waits for work on another thread or device before it
// fails: far beyond what a loaded sanitizer build needs, so that reaching it
// means a hang, not a slow machine.
constexpr std::chrono::seconds WAIT_LIMIT{60};

// Polls `done` every `poll` until it holds or `limit` has passed; returns
// whether it held. Tests wait on the condition itself this way, never on a
// fixed sleep, and fail with their own message when it returns false.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit = WAIT_LIMIT,
                std::chrono::microseconds poll = std::chrono::microseconds(200)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

// A signal's name as the C library gives it ("SIGTERM").
std::string signal_name(int sig);
// Whether a signal set of /proc/PID/status (its field "ShdPnd", "SigIgn",
// "SigCgt" ...) holds `sig`: a signal sent to the process and still pending,
// ignored, or caught by a handler.
bool signal_in_status(pid_t pid, const char *field, int sig);

// While it lives, this process reads and writes files as the user nobody
// (its effective ids, without supplementary groups), and as it was again
// afterwards: root reads every file whatever its mode, so a file that cannot
// be read needs another reader. `ok` is false when the switch failed (the
// tests run as another user than root).
class as_nobody {
 public:
  as_nobody();
  ~as_nobody();
  as_nobody(const as_nobody &) = delete;
  as_nobody &operator=(const as_nobody &) = delete;
  bool ok = false;

 private:
  uid_t uid_;
  gid_t gid_;
  std::vector<gid_t> groups_;
  bool groups_cleared_ = false;
};

// A FIFO whose reading end the test holds, for a program's standard output or
// error: one page deep, so that the test can fill it and make the program's
// next write wait, and close it to be a reader that has gone. The program
// opens it for writing by its path.
struct held_fifo {
  std::string path;
  int reader = -1;
  size_t capacity = 0;  // bytes it holds
  std::string text;     // what the test has read from it
  bool ended = false;   // a read found no writer: once the program had it open, it has closed it

  explicit held_fifo(const std::string &fifo_path);
  ~held_fifo();
  held_fifo(const held_fifo &) = delete;
  held_fifo &operator=(const held_fifo &) = delete;

  // Reads what is there into `text`, without waiting.
  void read_now();
  // Writes `bytes` bytes into it in one write through a writing end of the
  // test's own, without waiting; true when they all went in.
  bool write_filler(size_t bytes) const;
  // Writes into it that way until nothing more fits; true when it is full.
  bool fill() const;
  void close_reader();
};

// A held_fifo that is full when a child process starts writing to it, and
// that the test reads only once the child has said so: until then every
// write there waits. The child says so with tell(); the test calls
// read_once_told() at every look.
struct fifo_held_until_told {
  held_fifo fifo;
  int writer = -1;  // a writing end that waits, for the child's standard error

  explicit fifo_held_until_told(const std::string &fifo_path);
  ~fifo_held_until_told();
  fifo_held_until_told(const fifo_held_until_told &) = delete;
  fifo_held_until_told &operator=(const fifo_held_until_told &) = delete;

  // Whether it was made, and filled.
  bool ready() const { return full && writer >= 0 && go[0] >= 0; }
  void tell() const;
  void read_once_told();

 private:
  int go[2] = {-1, -1};
  bool full = false, told = false;
};

// A pseudo-terminal for a program's standard streams, as a terminal window
// gives them: the test holds the master side and reads what comes through.
// `slave` is a description of the terminal that the programs the test starts
// inherit (it is not closed on exec), shared with them as a shell shares its
// terminal. stop() stops the terminal's output as Ctrl+S does: every write
// to it then waits until resume().
struct pseudo_terminal {
  int master = -1;
  int slave = -1;
  std::string path;  // /dev/pts/N
  std::string text;  // what the test has read from it

  pseudo_terminal();
  ~pseudo_terminal();
  pseudo_terminal(const pseudo_terminal &) = delete;
  pseudo_terminal &operator=(const pseudo_terminal &) = delete;

  // Reads what is there into `text`, without waiting.
  void read_now();
  bool stop() const;
  bool resume() const;
};

// Runs `work` in a child process whose standard error is a terminal with its
// output stopped, and exits with what it returns: the child's wait status
// when it ended by itself within the wait limit, -1 when it was still
// running then (it is killed), as a writer that waits on standard error is;
// -2 when there was no terminal to stop.
int status_with_standard_error_stopped(const std::function<int()> &work);

}  // namespace test_support
