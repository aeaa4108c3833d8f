// Quit signals on the frontend run whole with the test game under SDL's
// dummy drivers: each run in a child process of its own, which a signal may
// end, sending the signals to itself at known points of the run.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/persist/movies.h"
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

const char *signal_name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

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

  // Runs the frontend (with an application record, or on record 0 alone) in a
  // child whose standard error goes to `err`; its wait status.
  int run_child(bool single, const std::vector<std::string> &arguments, const std::string &err) {
    const pid_t child = fork();
    if (child == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, STDERR_FILENO);
      game_adapter records[2];
      test_adapter_records(records);
      const frontend_app app = test_app(records, 2);
      std::vector<std::string> args = {"quit_test"};
      args.insert(args.end(), arguments.begin(), arguments.end());
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      _exit(single ? frontend_run_single(&records[0], int(args.size()), argv.data())
                   : frontend_run(&app, int(args.size()), argv.data()));
    }
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return status;
  }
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
    const size_t taken = log.find(std::string("quit signal ") + signal_name(c.plan.first) + ": the run ends\n");
    const size_t again =
        log.find(std::string("quit signal ") + signal_name(c.plan.second) + " again: the run is already ending\n");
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

// The handlers are the frontend's for as long as it runs and never reset
// themselves on the first signal; whichever way the run returns (a normal
// end, one record alone, a start-up that failed), the handlers found before
// are in place again.
TEST_F(QuitSignals, TheHandlersAreTheFrontendsWhileItRunsAndPutBackAfter) {
  const int quit_signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction sentinel = {};
  sentinel.sa_handler = sentinel_handler;
  sigemptyset(&sentinel.sa_mask);
  sentinel.sa_flags = SA_NODEFER;
  struct sigaction kept[3];
  for (int i = 0; i < 3; i++) ASSERT_EQ(sigaction(quit_signals[i], &sentinel, &kept[i]), 0);

  struct run_case {
    const char *what;
    bool single;
    const char *video_driver;
    int code;
    bool frames;  // whether the game runs
  };
  const run_case cases[] = {
      {"a run to its end", false, "dummy", 0, true},
      {"one record alone", true, "dummy", 0, true},
      {"SDL does not start", false, "no-such-driver", 1, false},
  };
  static bool seen_frontends_own;
  for (const run_case &c : cases) {
    SCOPED_TRACE(c.what);
    setenv("SDL_VIDEODRIVER", c.video_driver, 1);
    seen_frontends_own = true;
    test_config.on_frame = [](uint32_t) {
      for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now = {};
        sigaction(sig, nullptr, &now);
        if (now.sa_handler == sentinel_handler || (now.sa_flags & SA_RESETHAND)) seen_frontends_own = false;
      }
    };
    game_adapter records[2];
    test_adapter_records(records);
    const frontend_app app = test_app(records, 2);
    std::string args[] = {"quit_test", "--rom", rom, "--no-menu", "--frames", "5"};
    char *argv[7];
    for (int i = 0; i < 6; i++) argv[i] = args[i].data();
    argv[6] = nullptr;
    const uint64_t frames_before = test_counters.total_frames;
    EXPECT_EQ(c.single ? frontend_run_single(&records[0], 6, argv) : frontend_run(&app, 6, argv), c.code);
    EXPECT_EQ(test_counters.total_frames > frames_before, c.frames);
    EXPECT_TRUE(seen_frontends_own);
    for (const int sig : quit_signals) {
      struct sigaction now = {};
      sigaction(sig, nullptr, &now);
      EXPECT_EQ(now.sa_handler, sentinel_handler) << strsignal(sig);
      EXPECT_EQ(now.sa_flags & SA_NODEFER, SA_NODEFER) << strsignal(sig);
    }
  }
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  for (int i = 0; i < 3; i++) sigaction(quit_signals[i], &kept[i], nullptr);
}

}  // namespace
