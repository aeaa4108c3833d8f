// Quit signals on the frontend run whole with the test game under SDL's
// dummy drivers: each run in a child process of its own, which a signal may
// end, sending the signals to itself at known points of the run.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/persist/movies.h"
#include "frontend/shell/process_setup.h"
#include "frontend/shell/quit_signals.h"
#include "frontend/shell/startup.h"
#include "frontend/test_hooks.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

std::string read_text(const std::string &path) {
  const std::vector<uint8_t> bytes = test_support::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// The first file below `dir` whose name ends in `suffix`; "" when none.
std::string find_file(const std::string &dir, const std::string &suffix) {
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    const std::string name = e.path().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return name;
  }
  return "";
}

// Python's reading of a movie (header, container, words), key=value a line.
std::map<std::string, std::string> read_movie(const std::string &path) {
  return test_support::command_fields("python3 '" SHELL_TEST_DIR "/persistence_oracle.py' read-movie '" + path +
                                      "' 2>&1");
}

// What the child does: records from frame 5, sends itself `first` at frame
// 20 and `second` when the game's state is next taken, which is the exit
// autosave, `wait_ms` later.
struct signal_plan {
  int first, second;
  int32_t wait_ms;
};
signal_plan plan;
bool first_sent = false, second_sent = false;

void act_on_frame(uint32_t frame) {
  if (frame == 5) start_recording();
  if (frame == 20 && !first_sent) {
    first_sent = true;
    kill(getpid(), plan.first);
  }
}

void act_on_save() {
  if (!first_sent || second_sent) return;
  second_sent = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(plan.wait_ms));
  kill(getpid(), plan.second);
}

class QuitSignals : public ::testing::Test {
 protected:
  std::string dir, rom;

  void SetUp() override {
    dir = test_support::make_temp_dir("fequit");
    test_frontend_environment(dir);
    rom = dir + "/alpha.rom";
    ASSERT_TRUE(test_write_rom(rom.c_str()));
    test_config = test_adapter_config{};
    test_reset_counters();
  }
  void TearDown() override {
    test_config = test_adapter_config{};
    test_hooks.quit_stuck_ms = 0;
    test_support::remove_tree(dir);
  }

  // What a child does around its run of the frontend: before it, with its
  // standard error in place, and after it returned, before it exits with the
  // run's code.
  struct child_steps {
    void (*before)();
    void (*after)();
  };

  // Starts the frontend (with an application record, or on record 0 alone) in
  // a child whose standard error is `err_fd`; the child's process id.
  pid_t start_child(bool single, const std::vector<std::string> &arguments, int err_fd, child_steps steps = {}) {
    const pid_t child = fork();
    if (child == 0) {
      if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
      if (steps.before) steps.before();
      game_adapter records[2];
      test_adapter_records(records);
      const frontend_app app = test_app(records, 2);
      std::vector<std::string> args = {"quit_test"};
      args.insert(args.end(), arguments.begin(), arguments.end());
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const int code = single ? frontend_run_single(&records[0], int(args.size()), argv.data())
                              : frontend_run(&app, int(args.size()), argv.data());
      if (steps.after) steps.after();
      _exit(code);
    }
    return child;
  }

  // The same with standard error going to the file `err`; its wait status.
  int run_child(bool single, const std::vector<std::string> &arguments, const std::string &err,
                child_steps steps = {}) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = start_child(single, arguments, fd, steps);
    if (fd >= 0) close(fd);
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return status;
  }

  std::string log_text() { return read_text(find_file(dir + "/Larkspindle", "/frontend.log")); }
};

// A second quit signal that comes while the run ends (here during its exit
// autosave, the recording still open) is logged and changes nothing: the
// autosave, the NVRAM file and a whole recording are written and the status
// is 0, whichever way the frontend was started. Only once the run has not
// ended long after the first signal does a further one end the process, by
// that signal, telling so on standard error.
TEST_F(QuitSignals, ASecondSignalWhileTheRunEndsIsLoggedUnlessTheRunIsStuck) {
  struct signal_case {
    const char *what;
    bool single;
    signal_plan plan;
    int32_t stuck_ms;  // 0: the program's own
    bool stuck;
  };
  const signal_case cases[] = {
      {"SIGTERM twice", false, {SIGTERM, SIGTERM, 0}, 0, false},
      {"SIGINT, then SIGHUP 30 ms later", false, {SIGINT, SIGHUP, 30}, 0, false},
      {"SIGTERM twice, one record alone", true, {SIGTERM, SIGTERM, 0}, 0, false},
      {"SIGTERM, then SIGTERM past the wait for a stuck run", false, {SIGTERM, SIGTERM, 600}, 200, true},
      {"SIGHUP twice, one record alone, past the wait", true, {SIGHUP, SIGHUP, 600}, 200, true},
  };
  for (const signal_case &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::remove_tree(dir + "/Larkspindle");
    plan = c.plan;
    first_sent = second_sent = false;
    test_config.on_frame = act_on_frame;
    test_config.on_save_state = act_on_save;
    test_hooks.quit_stuck_ms = c.stuck_ms;
    const std::string err = dir + "/stderr.txt";
    const int status = run_child(c.single, {"--rom", rom, "--no-menu"}, err);
    const std::string log = read_text(find_file(dir + "/Larkspindle", "/frontend.log"));
    if (c.stuck) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.plan.second) << "status " << status << "\n" << log;
      EXPECT_NE(read_text(err).find("a further quit signal and the run has not ended: ending it at once\n"),
                std::string::npos)
          << read_text(err);
      EXPECT_EQ(log.find("exit: "), std::string::npos) << log;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log;
    const size_t taken = log.find("quit signal " + test_support::signal_name(c.plan.first) + ": the run ends\n");
    const size_t again =
        log.find("quit signal " + test_support::signal_name(c.plan.second) + " again: the run is already ending\n");
    const size_t exit_line = log.find("exit: ");
    EXPECT_NE(taken, std::string::npos) << log;
    EXPECT_NE(log.find("autosaved to "), std::string::npos) << log;
    // It came during the autosave: it is told before the run's counts.
    EXPECT_LT(taken, again) << log;
    EXPECT_LT(again, exit_line) << log;
    EXPECT_NE(exit_line, std::string::npos) << log;
    EXPECT_FALSE(find_file(dir + "/Larkspindle", ".nv").empty());

    // The recording is whole: its header, the container it names, and one
    // word per frame from frame 6 to at least frame 20.
    const std::string movie = find_file(dir + "/Larkspindle", ".femv");
    ASSERT_FALSE(movie.empty()) << log;
    std::map<std::string, std::string> m = read_movie(movie);
    const uint64_t size = std::filesystem::file_size(movie);
    EXPECT_EQ(m["(status)"], "0") << "the movie of " << size << " bytes does not parse";
    EXPECT_EQ(m["container.crc_ok"], "1");
    EXPECT_EQ(m["container.size_ok"], "1");
    const uint64_t length = std::strtoull(m["length"].c_str(), nullptr, 10);
    const uint64_t frames = std::strtoull(m["frames"].c_str(), nullptr, 10);
    EXPECT_GE(frames, 15u);
    EXPECT_EQ(size, 12 + length + 4 * frames);
  }
}

void sentinel_handler(int) {}

// The handlers are the frontend's for as long as it runs: the quit signals'
// never reset themselves on the first signal, and SIGPIPE and SIGXFSZ, found
// at their defaults, get the handler that turns them into failed writes.
// Whichever way the run returns (a normal end, one record alone, a start-up
// that failed, records refused, the help), every handler found before is in
// place again. A signal found ignored (SIGHUP under nohup) stays ignored
// throughout.
TEST_F(QuitSignals, TheHandlersAreTheFrontendsWhileItRunsAndPutBackAfter) {
  const int quit_signals[] = {SIGINT, SIGTERM, SIGHUP};
  const int write_signals[] = {SIGPIPE, SIGXFSZ};
  struct sigaction sentinel = {};
  sentinel.sa_handler = sentinel_handler;
  sigemptyset(&sentinel.sa_mask);
  sentinel.sa_flags = SA_NODEFER;
  struct sigaction ignored = {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  struct sigaction kept[3], kept_write[2];
  for (int i = 0; i < 3; i++) ASSERT_EQ(sigaction(quit_signals[i], nullptr, &kept[i]), 0);
  for (int i = 0; i < 2; i++) ASSERT_EQ(sigaction(write_signals[i], nullptr, &kept_write[i]), 0);

  struct run_case {
    const char *what;
    bool single;
    const char *video_driver;
    const char *argument;  // after the program's name; null: a run of 5 frames
    bool refused;          // a record the frontend refuses
    int code;
    bool frames;         // whether the game runs
    int ignored_signal;  // found ignored; 0: none
  };
  const run_case cases[] = {
      {"a run to its end", false, "dummy", nullptr, false, 0, true, 0},
      {"one record alone", true, "dummy", nullptr, false, 0, true, 0},
      {"SDL does not start", false, "no-such-driver", nullptr, false, 1, false, 0},
      {"SDL does not start, one record alone", true, "no-such-driver", nullptr, false, 1, false, 0},
      {"records refused", false, "dummy", nullptr, true, 1, false, 0},
      {"a record refused, alone", true, "dummy", nullptr, true, 1, false, 0},
      {"the help", false, "dummy", "--help", false, 0, false, 0},
      {"SIGHUP ignored", false, "dummy", nullptr, false, 0, true, SIGHUP},
      {"SIGINT ignored, one record alone", true, "dummy", nullptr, false, 0, true, SIGINT},
  };
  static bool seen_as_expected;
  static int ignored_signal;
  for (const run_case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const int sig : quit_signals)
      ASSERT_EQ(sigaction(sig, sig == c.ignored_signal ? &ignored : &sentinel, nullptr), 0);
    for (const int sig : write_signals) ASSERT_EQ(sigaction(sig, &by_default, nullptr), 0);
    setenv("SDL_VIDEODRIVER", c.video_driver, 1);
    seen_as_expected = true;
    ignored_signal = c.ignored_signal;
    test_config.on_frame = [](uint32_t) {
      for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now = {};
        sigaction(sig, nullptr, &now);
        const bool as_expected = sig == ignored_signal
                                     ? now.sa_handler == SIG_IGN
                                     : now.sa_handler == frontend_quit_signal && !(now.sa_flags & SA_RESETHAND);
        seen_as_expected = seen_as_expected && as_expected;
      }
      for (const int sig : {SIGPIPE, SIGXFSZ}) {
        struct sigaction now = {};
        sigaction(sig, nullptr, &now);
        seen_as_expected = seen_as_expected && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
      }
    };
    game_adapter records[2];
    test_adapter_records(records);
    if (c.refused) records[0].input_count = 41;
    const frontend_app app = test_app(records, 2);
    std::vector<std::string> args = {"quit_test", "--rom", rom, "--no-menu", "--frames", "5"};
    if (c.argument) args = {"quit_test", c.argument};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = int(args.size());
    const uint64_t frames_before = test_counters.total_frames;
    EXPECT_EQ(c.single ? frontend_run_single(&records[0], argc, argv.data()) : frontend_run(&app, argc, argv.data()),
              c.code);
    EXPECT_EQ(test_counters.total_frames > frames_before, c.frames);
    EXPECT_TRUE(seen_as_expected);
    for (const int sig : quit_signals) {
      struct sigaction now = {};
      sigaction(sig, nullptr, &now);
      if (sig == c.ignored_signal) {
        EXPECT_EQ(now.sa_handler, SIG_IGN) << strsignal(sig);
        continue;
      }
      EXPECT_EQ(now.sa_handler, sentinel_handler) << strsignal(sig);
      EXPECT_EQ(now.sa_flags & SA_NODEFER, SA_NODEFER) << strsignal(sig);
    }
    for (const int sig : write_signals) {
      struct sigaction now = {};
      sigaction(sig, nullptr, &now);
      EXPECT_EQ(now.sa_handler, SIG_DFL) << strsignal(sig);
    }
  }
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  for (int i = 0; i < 3; i++) sigaction(quit_signals[i], &kept[i], nullptr);
  for (int i = 0; i < 2; i++) sigaction(write_signals[i], &kept_write[i], nullptr);
}

// The process keeps the frontend's handlers until it ends once its set-up
// installed them (as the program's entry does): a signal that came before the
// run ends it at its first pass, and one in the moments after the run
// returned changes nothing, so that the process ends with the run's code.
TEST_F(QuitSignals, TheProcessKeepsTheHandlersUntilItEnds) {
  struct process_case {
    const char *what;
    child_steps steps;
    const char *frames;
    bool quit_by_signal;
  };
  const process_case cases[] = {
      {"SIGTERM before the run",
       {[] {
          prepare_process_until_exit();
          raise(SIGTERM);
        },
        nullptr},
       "240",
       true},
      {"SIGTERM after the run returned", {[] { prepare_process_until_exit(); }, [] { raise(SIGTERM); }}, "5", false},
  };
  for (const process_case &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::remove_tree(dir + "/Larkspindle");
    const int status =
        run_child(false, {"--rom", rom, "--no-menu", "--frames", c.frames}, dir + "/stderr.txt", c.steps);
    const std::string log = log_text();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log;
    EXPECT_NE(log.find("exit: "), std::string::npos) << log;
    if (c.quit_by_signal) {
      EXPECT_NE(log.find("quit signal SIGTERM: the run ends\n"), std::string::npos) << log;
      // Taken at the first pass, before a frame: nothing to autosave.
      EXPECT_NE(log.find("exit: 0 frames"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("quit signal"), std::string::npos) << log;
      EXPECT_NE(log.find("exit: 5 frames"), std::string::npos) << log;
    }
  }
}

// A standard error whose reader has gone, as when the "tee" behind a pipe
// ended first, never ends the run: each line written there fails, and the
// quit signal's run is logged to frontend.log and saved as any other,
// whichever entry started the frontend.
TEST_F(QuitSignals, AStandardErrorWhoseReaderIsGoneNeverEndsTheRun) {
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "one record alone" : "with an application record");
    test_support::remove_tree(dir + "/Larkspindle");
    test_support::held_fifo err(dir + "/stderr.fifo");
    ASSERT_GE(err.reader, 0);
    const int writer = open(err.path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    err.close_reader();
    plan = {SIGTERM, 0, 0};
    first_sent = second_sent = false;
    test_config.on_frame = act_on_frame;
    test_config.on_save_state = nullptr;
    const pid_t child = start_child(single, {"--rom", rom, "--no-menu"}, writer);
    close(writer);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string log = log_text();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log;
    EXPECT_NE(log.find("quit signal SIGTERM: the run ends\n"), std::string::npos) << log;
    EXPECT_NE(log.find("autosaved to "), std::string::npos) << log;
    EXPECT_NE(log.find("exit: "), std::string::npos) << log;
    EXPECT_FALSE(find_file(dir + "/Larkspindle", ".nv").empty());
  }
}

// Ends the process with SIGSYS at any change to the flags of standard
// error's file description (the shell's as well). False when no such filter
// can be installed here.
bool forbid_changing_standard_error_flags() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDERR_FILENO, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETFL, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether the filter can be had, tried in a child of its own.
bool filters_available() {
  const pid_t child = fork();
  if (child == 0) _exit(forbid_changing_standard_error_flags() ? 0 : 1);
  int status = -1;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool forbid_in_child = false;

// A run that is stuck as it ends (here in its exit autosave, which never
// returns), with standard error held up or not: the escape for a stuck run
// ends the process by its signal, says so only where that needs no wait,
// and never touches the flags of standard error's file description, which
// it shares with the shell (the filter ends the process should it try).
TEST_F(QuitSignals, TheStuckRunEscapeNeverWaitsOnStandardError) {
  enum held { FULL_PIPE, STOPPED_TERMINAL, PIPE_WITH_ROOM };
  struct held_case {
    const char *what;
    held how;
    bool said;  // the escape's line reaches standard error
  };
  const held_case cases[] = {
      {"a pipe that nobody drains", FULL_PIPE, false},
      {"a terminal whose output is stopped", STOPPED_TERMINAL, false},
      {"a pipe that is read", PIPE_WITH_ROOM, true},
  };
  forbid_in_child = filters_available();
  if (!forbid_in_child) std::printf("no seccomp filter here: the flags are looked at only afterwards\n");
  constexpr int32_t STUCK_MS = 50;
  for (const held_case &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::remove_tree(dir + "/Larkspindle");
    test_hooks.quit_stuck_ms = STUCK_MS;
    test_config.on_frame = [](uint32_t frame) {
      if (frame == 5) log_printf("frame 5 has run");
    };
    test_config.on_save_state = [] {
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    test_support::held_fifo err(dir + "/stderr.fifo");
    test_support::pseudo_terminal terminal;
    ASSERT_GT(err.capacity, 0u);
    const int fifo_writer = open(err.path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo_writer, 0);
    const int shared = c.how == STOPPED_TERMINAL ? terminal.slave : fifo_writer;
    ASSERT_GE(shared, 0);
    const pid_t child = start_child(false, {"--rom", rom, "--no-menu"}, shared,
                                    {[] {
                                       if (forbid_in_child && !forbid_changing_standard_error_flags()) _exit(125);
                                     },
                                     nullptr});
    ASSERT_GT(child, 0);
    const auto read_now = [&] {
      err.read_now();
      terminal.read_now();
    };
    // Read as the run starts, so that its start-up never waits on standard error.
    const bool played = test_support::wait_until([&] {
      read_now();
      return log_text().find("frame 5 has run") != std::string::npos;
    });
    read_now();
    const bool held = c.how == FULL_PIPE ? err.fill() : c.how == STOPPED_TERMINAL ? terminal.stop() : true;
    kill(child, SIGTERM);
    // Taken by the run, which then sits in its autosave. (A signal that has
    // left the pending set may not have reached its handler yet: a
    // sanitizer's runtime holds it until the thread's next call it watches.)
    const bool delivered = test_support::wait_until([&] {
      if (c.how == PIPE_WITH_ROOM) read_now();
      return log_text().find("quit signal SIGTERM: the run ends") != std::string::npos;
    });
    // The handler noted the first signal's time at the latest now; the run
    // counts as stuck once its wait has passed since.
    const auto noted = std::chrono::steady_clock::now();
    test_support::wait_until(
        [&] { return std::chrono::steady_clock::now() - noted > std::chrono::milliseconds(STUCK_MS + 1); });
    kill(child, SIGTERM);
    int status = -1;
    const bool ended = test_support::wait_until([&] {
      if (c.how == PIPE_WITH_ROOM) read_now();
      return waitpid(child, &status, WNOHANG) == child;
    });
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    const int flags = fcntl(shared, F_GETFL);
    terminal.resume();
    read_now();
    close(fifo_writer);
    ASSERT_TRUE(played) << log_text();
    ASSERT_TRUE(held);
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(ended) << "the escape waited on standard error";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "status " << status << (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS ? ": the flags were changed" : "");
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    const std::string line = "a further quit signal and the run has not ended: ending it at once\n";
    EXPECT_EQ((err.text + terminal.text).find(line) != std::string::npos, c.said) << err.text << terminal.text;
  }
}

}  // namespace
