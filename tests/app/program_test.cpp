// The whole program as a player starts it: the corvessa executable on the
// synthetic game's ROM-set folder, headless, twice: the first run writes the
// NVRAM file, the second (on the interpreter) reads it back. Each run's exit
// screenshot must show the synthetic game's picture.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/adapter.h"
#include "board/board.h"
#include "tests/app/game_set.h"
#include "tests/board/board_game.h"
#include "tests/board/synthetic_roms.h"
#include "tests/support/test_support.h"

namespace {

std::string text_of(const std::string &path) {
  const std::vector<uint8_t> b = test_support::read_file(path);
  return std::string(b.begin(), b.end());
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// An 8-bit RGB PNG back to 0x00RRGGBB pixels; empty on anything unexpected.
std::vector<uint32_t> read_png_rgb(const std::string &path, uint32_t &w, uint32_t &h) {
  const std::vector<uint8_t> f = test_support::read_file(path);
  if (f.size() < 33 || std::memcmp(f.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return {};
  std::vector<uint8_t> idat;
  for (size_t at = 8; at + 12 <= f.size();) {
    const uint32_t len = be32(&f[at]);
    if (at + 12 + len > f.size()) return {};
    const std::string type(reinterpret_cast<const char *>(&f[at + 4]), 4);
    if (type == "IHDR") {
      w = be32(&f[at + 8]);
      h = be32(&f[at + 12]);
      if (f[at + 16] != 8 || f[at + 17] != 2) return {};
    } else if (type == "IDAT") {
      idat.insert(idat.end(), f.begin() + long(at + 8), f.begin() + long(at + 8 + len));
    }
    at += 12 + len;
  }
  const size_t stride = 1 + size_t(w) * 3;
  std::vector<uint8_t> raw(stride * h);
  uLongf raw_size = uLongf(raw.size());
  if (uncompress(raw.data(), &raw_size, idat.data(), uLong(idat.size())) != Z_OK || raw_size != raw.size()) return {};
  std::vector<uint8_t> prev(stride - 1, 0), row(stride - 1);
  std::vector<uint32_t> px;
  for (uint32_t y = 0; y < h; y++) {
    const uint8_t filter = raw[y * stride];
    const uint8_t *in = &raw[y * stride + 1];
    for (size_t i = 0; i < row.size(); i++) {
      const int a = i >= 3 ? row[i - 3] : 0, b = prev[i], c = i >= 3 ? prev[i - 3] : 0;
      int pred = 0;
      switch (filter) {
        case 0: pred = 0; break;
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return {};
      }
      row[i] = uint8_t(in[i] + pred);
    }
    for (uint32_t x = 0; x < w; x++) px.push_back(uint32_t(row[3 * x]) << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]);
    prev = row;
  }
  return px;
}

// The picture the synthetic game leaves on the screen, from a board run on
// its own; the board tests check it against a picture drawn by hand.
std::vector<uint32_t> game_picture() {
  board b;
  board_game::fill_rom(b.rom);
  b.use_recompiler = 0;
  b.power_on(nullptr, 0, nullptr, 0);
  for (int f = 0; f < 30; f++) b.run_frame();
  return b.frame_buffer;
}

// A limit on a resource of the program's process, set before it starts.
struct limit {
  int resource = -1;
  rlim_t bytes = 0;
};

class Program : public ::testing::Test {
 protected:
  std::string dir, set_folder, data_dir;

  void SetUp() override {
    dir = test_support::make_temp_dir("corvessa_program");
    set_folder = make_game_set(dir);
    data_dir = dir + "/Larkspindle/Corvessa";
  }
  void TearDown() override { test_support::remove_tree(dir); }

  // What the program's process starts with besides its arguments and
  // environment.
  struct inheritance {
    std::string streams;       // the shell's redirections of its standard streams
    limit lim;                 // a limit on a resource
    std::vector<int> ignored;  // signals it starts with ignored, as nohup leaves SIGHUP
  };

  // Starts the program with a clean environment of its own; the process id
  // is the program's own (each step execs the next).
  pid_t start_with(const std::string &args, const std::string &env, const inheritance &from) {
    const std::string cmd =
        "exec env -u APPIMAGE -u SteamDeck -u STEAM_DECK -u FE_PROFILE -u VELLA_INTERPRETER HOME='" + dir +
        "' XDG_DATA_HOME='" + dir + "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + env + " '" CORVESSA_EXE "' " +
        args + " " + from.streams;
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit r{from.lim.bytes, from.lim.bytes};
      if (from.lim.resource >= 0 && setrlimit(from.lim.resource, &r) != 0) _exit(126);
      // An ignored signal passes on through exec: only the case's own, not
      // whatever the test runner ignores.
      for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
      for (const int sig : from.ignored) signal(sig, SIG_IGN);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    return pid;
  }
  // The same with standard output and error going to `out`.
  pid_t start(const std::string &args, const std::string &env = "", const std::string &out = "/dev/null",
              limit lim = {}) {
    return start_with(args, env, {">'" + out + "' 2>&1", lim, {}});
  }

  // Waits for a started program: its exit status, or -1 when a signal ended it.
  static int wait_for(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs the program and waits for it: its exit status, as wait_for gives it.
  int run(const std::string &args, const std::string &env = "", const std::string &out = "/dev/null", limit lim = {}) {
    return wait_for(start(args, env, out, lim));
  }

  // Whether a started program has ended (it is left to be waited for).
  static bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
  // Waits until the game has run frames: its 120th writes the NVRAM file,
  // which a fresh data folder lacks. A game left before its first frame has
  // nothing to autosave, so a test of the exit autosave waits for this, not
  // for the set to be loaded. False when the run ended or refused the set first.
  // `meanwhile` is done at every look.
  bool game_has_run(
      pid_t pid, const std::function<void()> &meanwhile = [] {}) {
    test_support::wait_until(
        [&] {
          meanwhile();
          return !nvram_files().empty() || ended(pid) ||
                 text_of(data_dir + "/frontend.log").find("rejected") != std::string::npos;
        },
        test_support::WAIT_LIMIT, std::chrono::milliseconds(20));
    return !nvram_files().empty();
  }

  std::vector<std::string> nvram_files() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(data_dir + "/nvram", ec))
      found.push_back(e.path().string());
    return found;
  }

  std::string log_text() const { return text_of(data_dir + "/frontend.log"); }

  // Waits for a started program to end by itself: true with its wait status;
  // one still running after the wait limit is killed.
  static bool ended_by_itself(
      pid_t pid, int *status, const std::function<void()> &meanwhile = [] {}) {
    if (test_support::wait_until([&] {
          meanwhile();
          return waitpid(pid, status, WNOHANG) == pid;
        }))
      return true;
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
  }

  // Sends `sig` to a started run whose game has run (`played`, as
  // game_has_run says), waits for it to end by itself and gives its log: the
  // run must end so, with status 0. `meanwhile` is done at every look.
  void end_by_signal(
      pid_t pid, int sig, bool played, std::string *log, const std::function<void()> &meanwhile = [] {}) const {
    kill(pid, sig);
    int status = -1;
    const bool ended = ended_by_itself(pid, &status, meanwhile);
    *log = log_text();
    ASSERT_TRUE(played) << *log;
    ASSERT_TRUE(ended) << "still running after " << test_support::signal_name(sig) << "\n" << *log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << *log;
  }

  // What a run that a quit signal ended has saved: the autosave, the
  // settings and the NVRAM file.
  void expect_everything_saved(const std::string &log) const {
    EXPECT_NE(log.find("autosaved to " + data_dir + "/states/"), std::string::npos) << log;
    EXPECT_NE(log.find("exit: "), std::string::npos) << log;
    EXPECT_NE(text_of(data_dir + "/settings.ini").find("[display]"), std::string::npos);
    char name[64];
    std::snprintf(name, sizeof name, "/nvram/vellacrd-%08X.nv", rom_set_by_index(0).files[0].crc32);
    const std::vector<uint8_t> image = test_support::read_file(data_dir + name);
    std::string why;
    EXPECT_TRUE(nvram_image_valid(image.data(), image.size(), why)) << why;
  }
};

TEST_F(Program, PlaysTheSyntheticGameAndKeepsItsNvram) {
  const std::vector<uint32_t> want = game_picture();
  size_t lit = 0;
  for (uint32_t p : want) lit += p != 0;
  ASSERT_GT(lit, 1000u);

  const std::string shot1 = dir + "/first.png", shot2 = dir + "/second.png";
  ASSERT_EQ(run("--rom '" + set_folder + "' --no-menu --frames 120 --screenshot '" + shot1 + "'"), 0)
      << text_of(data_dir + "/frontend.log");
  uint32_t w = 0, h = 0;
  EXPECT_EQ(read_png_rgb(shot1, w, h), want);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 240u);

  // The game's EEPROM word and its two changed NAND blocks, in a file named
  // after the version and the ROM fingerprint.
  std::vector<std::string> nv = nvram_files();
  ASSERT_EQ(nv.size(), 1u);
  char name[64];
  std::snprintf(name, sizeof name, "vellacrd-%08X.nv", rom_set_by_index(0).files[0].crc32);
  EXPECT_EQ(std::filesystem::path(nv[0]).filename().string(), name);
  const std::vector<uint8_t> image = test_support::read_file(nv[0]);
  ASSERT_EQ(image.size(), 520u + 2 * 135172u);
  std::string why;
  EXPECT_TRUE(nvram_image_valid(image.data(), image.size(), why)) << why;
  EXPECT_EQ(image[20], 0xC3);
  EXPECT_EQ(image[21], 0x5A);
  const std::string log1 = text_of(data_dir + "/frontend.log");

  // The second run, on the interpreter, restores the file and shows the same picture.
  ASSERT_EQ(run("--interpreter --rom '" + set_folder + "' --no-menu --frames 120 --screenshot '" + shot2 + "'"), 0);
  EXPECT_EQ(read_png_rgb(shot2, w, h), want);
  const std::string log2 = text_of(data_dir + "/frontend.log");
  EXPECT_NE(log2.find("SH-3 on the interpreter (--interpreter)"), std::string::npos) << log2;
  EXPECT_NE(log1.find("SH-3 recompiler ready: code is translated as the game reaches it"), std::string::npos) << log1;
  EXPECT_EQ(log1.find("SH-3 recompiler stopped"), std::string::npos) << log1;
  EXPECT_EQ(log2.find("refused"), std::string::npos) << log2;
  EXPECT_EQ(test_support::read_file(nv[0]), image);
}

// Under a limit on file sizes the game plays: the memory file meant for the
// NAND image cannot grow past the limit, so the image is kept in plain
// memory, and a save that would pass the limit fails with its message
// instead of ending the program.
TEST_F(Program, PlaysUnderAFileSizeLimit) {
  const std::vector<uint32_t> want = game_picture();
  char name[64];
  std::snprintf(name, sizeof name, "/nvram/vellacrd-%08X.nv", rom_set_by_index(0).files[0].crc32);
  const struct {
    const char *name;
    rlim_t bytes;
    bool nvram_fits;
  } cases[] = {
      {"100,000 KiB, less than the NAND image", 100000 * 1024, true},
      {"200 KiB, less than the NVRAM file too", 200 * 1024, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::remove_tree(data_dir);
    const std::string shot = dir + "/limited.png";
    ASSERT_EQ(run("--rom '" + set_folder + "' --no-menu --frames 30 --screenshot '" + shot + "'", "", "/dev/null",
                  {RLIMIT_FSIZE, c.bytes}),
              0)
        << text_of(data_dir + "/frontend.log");
    uint32_t w = 0, h = 0;
    EXPECT_EQ(read_png_rgb(shot, w, h), want);
    const std::string log = text_of(data_dir + "/frontend.log");
    EXPECT_NE(log.find("ROM loaded: " + set_folder), std::string::npos) << log;
    EXPECT_NE(log.find("exit: 30 frames"), std::string::npos) << log;
    const std::string nvram = data_dir + name;
    if (c.nvram_fits) {
      EXPECT_EQ(test_support::read_file(nvram).size(), 520u + 2 * 135172u);
      EXPECT_EQ(log.find("NVRAM save failed"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("NVRAM save failed: " + nvram), std::string::npos) << log;
      EXPECT_TRUE(nvram_files().empty());  // no file cut at the limit
    }
  }
}

// Under a limit on the address space the program ends cleanly whatever ran
// out: the ROM regions, the NAND's view, video memory. A load that finds no
// memory is refused with a message that says so, never one that blames the
// set, and the frontend goes on without a game.
TEST_F(Program, RunsOutOfMemoryCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than these limits";
#endif
  constexpr rlim_t MIB = 1024 * 1024;
  int refused = 0;
  for (const rlim_t bytes : {120 * MIB, 300 * MIB, 450 * MIB}) {
    SCOPED_TRACE(std::to_string(bytes / MIB) + " MiB");
    test_support::remove_tree(data_dir);
    const int status = run("--rom '" + set_folder + "' --no-menu --frames 20", "", "/dev/null", {RLIMIT_AS, bytes});
    const std::string log = text_of(data_dir + "/frontend.log");
    ASSERT_TRUE(status == 0 || status == 1) << "status " << status << "\n" << log;
    if (status == 1) {
      EXPECT_NE(log.find("out of memory"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("cannot"), std::string::npos) << log;
    if (log.find("ROM loaded") == std::string::npos) {
      EXPECT_NE(log.find("ROM " + set_folder + " rejected: out of memory\n"), std::string::npos) << log;
      refused++;
    } else {
      EXPECT_NE(log.find("exit: 20 frames"), std::string::npos) << log;
    }
  }
  EXPECT_GT(refused, 0) << "no limit was low enough to matter";
}

// A signal ends the program as a quit that never asks, saved as any exit is:
// with its autosave failing (a file stands where the states folder goes) the
// failure is logged, the settings and the NVRAM file are still written, and
// the status is 0. SIGHUP too, which once ended the process with nothing saved.
TEST_F(Program, SignalsEndTheRunSavedWhenTheAutosaveFails) {
  char name[64];
  std::snprintf(name, sizeof name, "/nvram/vellacrd-%08X.nv", rom_set_by_index(0).files[0].crc32);
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    test_support::remove_tree(data_dir);
    std::filesystem::create_directories(data_dir);
    FILE *blocker = std::fopen((data_dir + "/states").c_str(), "wb");
    ASSERT_NE(blocker, nullptr);
    std::fputs("not a folder", blocker);
    std::fclose(blocker);
    const pid_t pid = start("--rom '" + set_folder + "' --no-menu");
    ASSERT_GT(pid, 0);
    // The signal is taken at the main loop's next pass; the game runs by then.
    const bool loaded = game_has_run(pid);
    // A program that stays (it asks, as for a window's close) is ended.
    std::string log;
    ASSERT_NO_FATAL_FAILURE(end_by_signal(pid, sig, loaded, &log));
    EXPECT_NE(log.find("Save failed: cannot write " + data_dir + "/states/"), std::string::npos) << log;
    EXPECT_NE(log.find("/autosave.fest (Not a directory)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("exit: "), std::string::npos) << log;
    EXPECT_NE(text_of(data_dir + "/settings.ini").find("[display]"), std::string::npos);
    const std::vector<uint8_t> image = test_support::read_file(data_dir + name);
    std::string why;
    EXPECT_TRUE(nvram_image_valid(image.data(), image.size(), why)) << why;
  }
}

// A quit signal that comes while the ROM set loads is taken once it has
// loaded, before the game has run a frame: the game is still a power-on, so
// the player's autosave and its backup stay as they were. The set is read
// through a FIFO, so that its load waits for the test, which sends the
// signal first.
TEST_F(Program, ASignalDuringTheLoadKeepsTheAutosave) {
  const std::string zip = dir + "/set.zip", fifo = dir + "/vellacrd.zip", log_path = data_dir + "/frontend.log";
  make_game_set_zip(dir, zip);
  const std::vector<uint8_t> set = test_support::read_file(zip);
  ASSERT_FALSE(set.empty());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  char folder[64];
  std::snprintf(folder, sizeof folder, "/states/vellacrd-%08X", rom_set_by_index(0).files[0].crc32);
  const std::string autosave = data_dir + folder + "/autosave.fest";
  std::filesystem::create_directories(data_dir + folder);
  const std::vector<uint8_t> played{'p', 'l', 'a', 'y', 'e', 'd'}, played_before{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const auto &[path, bytes] : {std::pair{autosave, played}, std::pair{autosave + ".bak", played_before}}) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const pid_t pid = start("--rom '" + fifo + "' --no-menu", "timeout -s KILL 60");
  ASSERT_GT(pid, 0);
  // A writer opens the FIFO without waiting only once the load holds it open
  // for reading; the load then waits for the bytes.
  int fd = -1;
  const bool loading = test_support::wait_until([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
  EXPECT_TRUE(loading) << text_of(log_path);
  if (loading) {
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (size_t at = 0; at < set.size();) {
      const ssize_t n = write(fd, set.data() + at, set.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    close(fd);
  }
  EXPECT_EQ(wait_for(pid), 0);
  const std::string log = text_of(log_path);
  EXPECT_NE(log.find("ROM loaded: " + fifo), std::string::npos) << log;
  EXPECT_NE(log.find("quit signal SIGTERM"), std::string::npos) << log;
  EXPECT_NE(log.find("exit: 0 frames"), std::string::npos) << log;
  EXPECT_TRUE(test_support::read_file(autosave) == played) << "the autosave was replaced";
  EXPECT_TRUE(test_support::read_file(autosave + ".bak") == played_before) << "the backup was replaced";
}

// Two quit signals, as a second Ctrl+C or a service manager that sends
// SIGTERM twice gives them: the second comes while the run ends (its
// autosave, the NVRAM file, the settings), is logged and changes nothing:
// everything is saved and the status is 0. The run is held while it ends:
// its standard error is a pipe with room for the first signal's log line
// alone, so that the line after it waits until the test reads the pipe. The
// second signal is sent once the first one's line is in frontend.log, so
// that the two never merge and the first is the one taken, and it comes
// before the run's last look for further signals, which follows its exit
// line.
TEST_F(Program, ASecondSignalWhileTheRunEndsIsLoggedAndEverythingIsSaved) {
  struct two_signals {
    int first, second;
  };
  const two_signals cases[] = {{SIGTERM, SIGTERM},
                               {SIGINT, SIGINT},
                               {SIGHUP, SIGHUP},
                               {SIGTERM, SIGINT},
                               {SIGHUP, SIGTERM}};
  for (const two_signals &c : cases) {
    const std::string first = test_support::signal_name(c.first), second = test_support::signal_name(c.second);
    SCOPED_TRACE(first + ", then " + second);
    test_support::remove_tree(data_dir);
    test_support::held_fifo err(dir + "/stderr.fifo");
    ASSERT_GT(err.capacity, 0u);
    const pid_t pid = start("--rom '" + set_folder + "' --no-menu", "", err.path);
    ASSERT_GT(pid, 0);
    // Read as the run starts, so that its start-up never waits on the pipe;
    // the game logs nothing while it plays.
    const bool loaded = game_has_run(pid, [&] { err.read_now(); });
    err.read_now();
    // Room for "[HH:MM:SS] " and the line, in the pipe's one page.
    const std::string taken = "quit signal " + first + ": the run ends\n";
    const bool held = err.write_filler(err.capacity - (11 + taken.size()));
    kill(pid, c.first);
    const bool first_taken =
        loaded && held && test_support::wait_until([&] { return log_text().find(taken) != std::string::npos; });
    std::string log;
    ASSERT_NO_FATAL_FAILURE(end_by_signal(pid, c.second, loaded, &log, [&] { err.read_now(); }));
    ASSERT_TRUE(held);
    ASSERT_TRUE(first_taken) << log << "\nstandard error:\n" << err.text;
    const size_t again = log.find("quit signal " + second + " again: the run is already ending\n");
    EXPECT_NE(again, std::string::npos) << log;
    EXPECT_LT(log.find(taken), again) << log;
    expect_everything_saved(log);
  }
}

// A standard output and error whose reader has gone, as when the "tee" of
// "corvessa 2>&1 | tee run.log" ends first on a signal to the whole process
// group, never end the run: the quit signal's line is written to
// frontend.log, and everything is saved as on any exit. A write there fails
// instead (SIGPIPE is caught, not ignored, so that programs the process
// starts get its default); so does a write past a limit on file sizes.
TEST_F(Program, AStandardStreamWhoseReaderIsGoneNeverEndsTheRun) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string name = test_support::signal_name(sig);
    SCOPED_TRACE(name);
    test_support::remove_tree(data_dir);
    test_support::held_fifo out(dir + "/out.fifo");
    ASSERT_GE(out.reader, 0);
    const pid_t pid = start("--rom '" + set_folder + "' --no-menu", "", out.path);
    ASSERT_GT(pid, 0);
    const bool loaded = game_has_run(pid, [&] { out.read_now(); });
    for (const int write_signal : {SIGPIPE, SIGXFSZ}) {
      EXPECT_TRUE(test_support::signal_in_status(pid, "SigCgt", write_signal)) << strsignal(write_signal);
      EXPECT_FALSE(test_support::signal_in_status(pid, "SigIgn", write_signal)) << strsignal(write_signal);
    }
    out.close_reader();
    std::string log;
    ASSERT_NO_FATAL_FAILURE(end_by_signal(pid, sig, loaded, &log));
    EXPECT_NE(log.find("quit signal " + name + ": the run ends\n"), std::string::npos) << log;
    expect_everything_saved(log);
  }
}

// A terminal whose output is stopped (Ctrl+S, a pager that waits) holds up
// neither the game nor its end: a quit signal ends the run while the output
// is still stopped, with everything saved; frontend.log gets every line and
// counts those the terminal missed, which is every line after the stop. The
// terminal's file description, which the shell shares, is left blocking.
TEST_F(Program, AStoppedTerminalHoldsUpNothing) {
  test_support::pseudo_terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  const std::string fd = std::to_string(terminal.slave);
  const pid_t pid = start_with("--rom '" + set_folder + "' --no-menu", "", {">&" + fd + " 2>&" + fd, {}, {}});
  ASSERT_GT(pid, 0);
  const bool loaded = game_has_run(pid, [&] { terminal.read_now(); });
  terminal.read_now();
  ASSERT_TRUE(terminal.stop());
  std::string log;
  ASSERT_NO_FATAL_FAILURE(end_by_signal(pid, SIGTERM, loaded, &log));
  EXPECT_NE(log.find("quit signal SIGTERM: the run ends\n"), std::string::npos) << log;
  expect_everything_saved(log);
  ASSERT_TRUE(terminal.resume());
  terminal.read_now();
  EXPECT_EQ(fcntl(terminal.slave, F_GETFL) & O_NONBLOCK, 0);

  const size_t told = log.find("standard error is held up: ");
  ASSERT_NE(told, std::string::npos) << log;
  std::istringstream lines(log.substr(0, log.rfind('\n', told) + 1));
  int missed = 0;
  for (std::string line; std::getline(lines, line);) missed += terminal.text.find(line) == std::string::npos;
  EXPECT_GE(missed, 3) << "the quit signal, the autosave, the exit";
  EXPECT_EQ(log.substr(told), "standard error is held up: " + std::to_string(missed) + " lines were not copied there\n")
      << "on the terminal:\n"
      << terminal.text;
}

// A quit signal that the program starts with ignored stays ignored, as the
// one who started it asked: SIGHUP under nohup, SIGINT in a script's
// background job. The run goes on past it, and another signal ends it saved.
TEST_F(Program, AQuitSignalIgnoredAtTheStartStaysIgnored) {
  for (const int sig : {SIGHUP, SIGINT}) {
    const std::string name = test_support::signal_name(sig);
    SCOPED_TRACE(name + " ignored");
    test_support::remove_tree(data_dir);
    const pid_t pid = start_with("--rom '" + set_folder + "' --no-menu", "", {">/dev/null 2>&1", {}, {sig}});
    ASSERT_GT(pid, 0);
    const bool loaded = game_has_run(pid);
    EXPECT_TRUE(test_support::signal_in_status(pid, "SigIgn", sig));
    kill(pid, sig);
    // Taken or thrown away before the next one comes.
    const bool gone = test_support::wait_until([&] { return !test_support::signal_in_status(pid, "ShdPnd", sig); });
    std::string log;
    ASSERT_NO_FATAL_FAILURE(end_by_signal(pid, SIGTERM, loaded, &log));
    ASSERT_TRUE(gone);
    EXPECT_EQ(log.find("quit signal " + name), std::string::npos) << log;
    EXPECT_NE(log.find("quit signal SIGTERM: the run ends\n"), std::string::npos) << log;
    expect_everything_saved(log);
  }
}

// Standard streams that are closed when the program starts are opened on
// /dev/null before anything else: no file or connection the run opens takes
// their numbers (frontend.log would get every line twice, an X connection
// the log's lines), and the run plays and ends as any other.
TEST_F(Program, ClosedStandardStreamsAreOpenedOnDevNull) {
  struct closed_case {
    const char *what;
    const char *streams;
    std::vector<int> closed;
  };
  const closed_case cases[] = {
      {"standard error", ">/dev/null 2>&-", {2}},
      {"all three", "<&- >&- 2>&-", {0, 1, 2}},
  };
  for (const closed_case &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::remove_tree(data_dir);
    const pid_t pid = start_with("--rom '" + set_folder + "' --no-menu", "", {c.streams, {}, {}});
    ASSERT_GT(pid, 0);
    const bool loaded = game_has_run(pid);
    for (const int fd : c.closed) {
      std::error_code ec;
      const std::string target =
          std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
      EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
    }
    std::string log;
    ASSERT_NO_FATAL_FAILURE(end_by_signal(pid, SIGTERM, loaded, &log));
    for (const std::string line :
         {"Corvessa starting; data folder ", "ROM loaded: ", "quit signal SIGTERM: ", "exit: "}) {
      const size_t at = log.find(line);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
      EXPECT_EQ(at, log.rfind(line)) << "logged more than once: " << line << "\n" << log;
    }
    expect_everything_saved(log);
  }
}

// SIGTERM to a game whose exit autosave finds no memory, at limits around
// the address space the running game takes: every run ends with status 0,
// a failed autosave says "out of memory", and the settings and the NVRAM
// file are written all the same. The limits are found from a run without
// one, on the interpreter (no compile threads), so that the machine's own
// figure does not matter; at least one must fail the autosave.
TEST_F(Program, AnExitAutosaveThatFindsNoMemoryKeepsTheOtherSaves) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than these limits";
#endif
  const std::string log_path = data_dir + "/frontend.log";
  // Starts the game, lets it run, then ends it as a desktop's log-out does.
  auto played = [&](limit lim) {
    test_support::remove_tree(data_dir);
    const pid_t pid = start("--interpreter --rom '" + set_folder + "' --no-menu", "", "/dev/null", lim);
    const bool started = test_support::wait_until(
        [&] {
          const std::string log = text_of(log_path);
          return log.find("ROM loaded") != std::string::npos || log.find("rejected") != std::string::npos;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
    // Frames run before the signal (a set refused under the limit runs none).
    if (started) game_has_run(pid);
    long kib = 0;
    std::FILE *status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    for (char line[256]; status && std::fgets(line, sizeof line, status);)
      if (std::sscanf(line, "VmSize: %ld kB", &kib) == 1) break;
    if (status) std::fclose(status);
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_for(pid), 0) << text_of(log_path);
    EXPECT_TRUE(started) << text_of(log_path);
    return rlim_t(kib) * 1024;
  };
  const rlim_t taken = played({});
  ASSERT_GT(taken, rlim_t(0));
  ASSERT_NE(text_of(log_path).find("autosaved to"), std::string::npos) << text_of(log_path);

  constexpr rlim_t MIB = 1024 * 1024;
  int failed = 0;
  for (rlim_t bytes = taken - 12 * MIB; bytes <= taken + 16 * MIB; bytes += 4 * MIB) {
    SCOPED_TRACE(std::to_string(bytes / 1024) + " KiB");
    played({RLIMIT_AS, bytes});
    const std::string log = text_of(log_path);
    if (log.find("ROM loaded") == std::string::npos) continue;
    const size_t at = log.find("Save failed: ");
    if (at != std::string::npos) {
      EXPECT_NE(log.find("Save failed: could not serialize the game state (out of memory)\n"), std::string::npos)
          << log;
      failed++;
    } else {
      EXPECT_NE(log.find("autosaved to"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("exit: "), std::string::npos) << log;
    EXPECT_NE(text_of(data_dir + "/settings.ini").find("[display]"), std::string::npos);
    const std::vector<std::string> nvram = nvram_files();
    ASSERT_EQ(nvram.size(), 1u) << log;
    const std::vector<uint8_t> image = test_support::read_file(nvram[0]);
    std::string why;
    EXPECT_TRUE(nvram_image_valid(image.data(), image.size(), why)) << why;
  }
  EXPECT_GT(failed, 0) << "no limit was low enough to fail the autosave";
}

TEST_F(Program, HelpPrintsTheBannerAndExits) {
  const std::string out = dir + "/help.txt";
  ASSERT_EQ(run("-h", "", out), 0);
  const std::string text = text_of(out);
  EXPECT_EQ(text.rfind("Corvessa 0.1.0\n  --interpreter     run the SH-3 program on the interpreter instead of the "
                       "recompiled code\n",
                       0),
            0u)
      << text;
}

// The video driver SDL takes without a display and without SDL_VIDEODRIVER,
// as the program would find it ("" when none starts).
std::string video_driver_without_a_display() {
  int out[2];
  if (pipe(out) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const char *name = SDL_VideoInit(nullptr) == 0 ? SDL_GetCurrentVideoDriver() : nullptr;
    if (name && write(out[1], name, std::strlen(name)) < 0) _exit(1);
    _exit(0);
  }
  close(out[1]);
  std::string name;
  char buffer[64];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) name.append(buffer, size_t(n));
  close(out[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return name;
}

// Without a display SDL falls back to a driver that shows nothing: the
// program says so and how to give it one, and ends at once. A driver that
// SDL_VIDEODRIVER names runs as before.
TEST_F(Program, NoDisplayEndsTheRunWithAMessage) {
  const std::string fallback = video_driver_without_a_display();
  if (fallback != "offscreen" && fallback != "dummy")
    GTEST_SKIP() << "without a display SDL starts the '" << fallback << "' video driver here, which shows a picture";
  // The offscreen driver draws through the system's EGL and software GL:
  // their libraries leave allocations behind when they are unloaded, and
  // their threads lock in ways the race detector cannot see (as in the
  // window checks). Neither is this check's concern.
  const std::string gl =
      " ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=suppressions='" +
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "frontend/window_tsan.supp").string() + "'";
  const struct display_case {
    const char *what;
    std::string env;
    int status;
  } cases[] = {
      {"no display, no driver asked for", "env -u SDL_VIDEODRIVER -u DISPLAY -u WAYLAND_DISPLAY", 1},
      {"SDL_VIDEODRIVER=dummy", "", 0},
      {"the fallback asked for by name", "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=OFFSCREEN" + gl, 0},
      {"in a list of drivers", "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=wayland,offscreen" + gl, 0},
  };
  for (const display_case &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::remove_tree(data_dir);
    const std::string out = dir + "/stderr.txt";
    // With the fault back, the run plays its frames and ends with 0.
    const int status = run("--rom '" + set_folder + "' --no-menu --frames 30", c.env, out);
    const std::string said = text_of(out), log = text_of(data_dir + "/frontend.log");
    EXPECT_EQ(status, c.status) << said;
    if (c.status == 1) {
      const std::string message = "no display found (SDL fell back to its " + fallback +
                                  " video driver): start Corvessa from a desktop session, or set DISPLAY (X11) or "
                                  "WAYLAND_DISPLAY (Wayland) to the display to open its window on\n";
      EXPECT_NE(said.find(message), std::string::npos) << said;
      EXPECT_NE(log.find(message), std::string::npos) << log;
      EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
      // Nothing was made: no window, no game.
      EXPECT_EQ(log.find("renderer:"), std::string::npos) << log;
      EXPECT_EQ(log.find("ROM loaded"), std::string::npos) << log;
    } else {
      EXPECT_EQ(said.find("no display found"), std::string::npos) << said;
      EXPECT_NE(log.find("exit: 30 frames"), std::string::npos) << log;
    }
  }
}

// With no sound device to open, the start-up says so once, with SDL's
// reason, and the game plays; with one, nothing is said.
TEST_F(Program, NoSoundDeviceIsToldAtStartUp) {
  const struct sound_case {
    const char *what;
    std::string env;
    bool off;
  } cases[] = {
      {"the disk driver's file in a folder that does not exist",
       "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + dir + "/missing/out.raw'", true},
      {"a sound driver that is not there", "SDL_AUDIODRIVER=nosuchdriver", true},
      {"a device that opens", "", false},
  };
  for (const sound_case &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::remove_tree(data_dir);
    ASSERT_EQ(run("--rom '" + set_folder + "' --no-menu --frames 30", c.env), 0);
    const std::string log = text_of(data_dir + "/frontend.log");
    const size_t disabled = log.find("audio disabled: "), notice = log.find("Sound is off: ");
    EXPECT_NE(log.find("exit: 30 frames"), std::string::npos) << log;
    if (!c.off) {
      EXPECT_EQ(disabled, std::string::npos) << log;
      EXPECT_EQ(notice, std::string::npos) << log;
      continue;
    }
    ASSERT_NE(disabled, std::string::npos) << log;
    ASSERT_NE(notice, std::string::npos) << log;
    EXPECT_EQ(log.find("Sound is off: ", notice + 1), std::string::npos) << "said once\n" << log;
    // The notice's reason is SDL's, as the log line before it gives it.
    const size_t from = disabled + 16, to = log.find('\n', disabled);
    std::string reason = log.substr(from, to - from);
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    if (c.env.find("disk") != std::string::npos) {
      EXPECT_NE(reason.find(dir + "/missing/out.raw"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("Sound is off: " + reason + "\n"), std::string::npos) << log;
  }
}

TEST_F(Program, DamagedNvramFileIsRefusedAndReplaced) {
  // A file cut short: the game starts without it and the exit write replaces it.
  std::filesystem::create_directories(data_dir + "/nvram");
  char name[64];
  std::snprintf(name, sizeof name, "/nvram/vellacrd-%08X.nv", rom_set_by_index(0).files[0].crc32);
  const std::string path = data_dir + name;
  std::vector<uint8_t> cut(520 + 1000, 0);
  std::memcpy(cut.data(), "VELN", 4);
  cut[516] = 1;
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(cut.data(), 1, cut.size(), f);
  std::fclose(f);
  ASSERT_EQ(run("--rom '" + set_folder + "' --no-menu --frames 5"), 0);
  const std::string log = text_of(data_dir + "/frontend.log");
  EXPECT_NE(log.find("NVRAM image refused"), std::string::npos) << log;
  EXPECT_EQ(test_support::read_file(path).size(), 520u + 2 * 135172u);
  // The refused file is kept beside, in case it was a player's only copy.
  EXPECT_EQ(test_support::read_file(path + ".bad"), cut);
  EXPECT_NE(log.find("refused NVRAM file kept as " + path + ".bad"), std::string::npos) << log;
}

// An NVRAM write that failed is tried again at the next periodic saves
// until it succeeds, although the game changed nothing since: here the
// refused file cannot be kept aside while a folder holds its ".bad" name,
// and once the folder is gone a periodic save keeps it and writes the file.
TEST_F(Program, AFailedNvramWriteIsRetriedUntilItSucceeds) {
  std::filesystem::create_directories(data_dir + "/nvram");
  char name[64];
  std::snprintf(name, sizeof name, "/nvram/vellacrd-%08X.nv", rom_set_by_index(0).files[0].crc32);
  const std::string nvram = data_dir + name, bad = nvram + ".bad", log_path = data_dir + "/frontend.log";
  const std::vector<uint8_t> refused{'V', 'E', 'L', 'N', 1};
  FILE *f = std::fopen(nvram.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(refused.data(), 1, refused.size(), f);
  std::fclose(f);
  std::filesystem::create_directory(bad);
  // No frame limit: the run goes on until it is told to end.
  const pid_t pid = start("--rom '" + set_folder + "' --no-menu");
  ASSERT_GT(pid, 0);
  const std::string failed = "NVRAM save failed: " + bad + " (Not a regular file)\n";
  const bool saw_failure =
      test_support::wait_until([&] { return text_of(log_path).find(failed) != std::string::npos; });
  std::filesystem::remove(bad);
  const bool saw_recovery = saw_failure && test_support::wait_until([&] {
                              return text_of(log_path).find("NVRAM saved to ") != std::string::npos;
                            });
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string log = text_of(log_path);
  ASSERT_TRUE(saw_failure) << log;
  ASSERT_TRUE(saw_recovery) << log;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(log.find(failed), log.rfind(failed)) << "logged more than once: " << log;
  EXPECT_NE(log.find("NVRAM saved to " + nvram + " after "), std::string::npos) << log;
  EXPECT_EQ(test_support::read_file(bad), refused);
  const std::vector<uint8_t> image = test_support::read_file(nvram);
  std::string why;
  EXPECT_TRUE(nvram_image_valid(image.data(), image.size(), why)) << why;
}

// An NVRAM file that cannot be written all run long: the player is told
// once, and the log's last word on it says that the NVRAM was not saved.
TEST_F(Program, AnNvramNeverSavedIsToldAtExit) {
  std::filesystem::create_directories(data_dir);
  char name[64];
  std::snprintf(name, sizeof name, "/nvram/vellacrd-%08X.nv", rom_set_by_index(0).files[0].crc32);
  const std::string nvram = data_dir + name, log_path = data_dir + "/frontend.log";
  std::filesystem::create_directories(nvram);  // a folder where the file goes
  ASSERT_EQ(run("--rom '" + set_folder + "' --no-menu --frames 250"), 0);
  const std::string log = text_of(log_path);
  const std::string failed = "NVRAM save failed: " + nvram + " (Not a regular file)\n";
  EXPECT_NE(log.find(failed), std::string::npos) << log;
  EXPECT_EQ(log.find(failed), log.rfind(failed)) << "told more than once: " << log;
  // Frames 120 and 240, and the exit.
  EXPECT_NE(log.find("NVRAM not saved at exit: " + nvram + " (Not a regular file); 3 failed attempts\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::is_directory(nvram));
}

// A settings.ini and an NVRAM file that are there but cannot be read (a
// copy that root left with mode 600, the program run as nobody) are never
// replaced: no settings and no NVRAM are written in that run, and each is
// said once, with the reason. The files keep every byte.
TEST_F(Program, UnreadableSettingsAndNvramFilesAreNeverReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "a file only root may read, and a run as nobody, need root";
  char name[64];
  std::snprintf(name, sizeof name, "/nvram/vellacrd-%08X.nv", rom_set_by_index(0).files[0].crc32);
  const std::string settings = data_dir + "/settings.ini", nvram = data_dir + name;
  std::filesystem::create_directories(data_dir + "/nvram");
  // The folders are nobody's; the two files are root's alone.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  for (const std::string &folder : {dir + "/Larkspindle", data_dir, data_dir + "/nvram"})
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  std::string keys = "[display]\n";
  for (int k = 0; k < 10; k++) keys += "key" + std::to_string(k) + " = the user's value " + std::to_string(k) + "\n";
  const std::vector<uint8_t> settings_bytes(keys.begin(), keys.end());
  std::vector<uint8_t> nvram_bytes(520, 0x5A);
  std::memcpy(nvram_bytes.data(), "VELN", 4);
  for (const auto &[path, bytes] : {std::pair{settings, settings_bytes}, std::pair{nvram, nvram_bytes}}) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }
  // Past two periodic NVRAM saves, and the exit's.
  ASSERT_EQ(
      run("--rom '" + set_folder + "' --no-menu --frames 250", "setpriv --reuid=65534 --regid=65534 --clear-groups"), 0)
      << text_of(data_dir + "/frontend.log");
  const std::string log = text_of(data_dir + "/frontend.log");
  EXPECT_NE(log.find("ROM loaded: "), std::string::npos) << log;
  EXPECT_EQ(test_support::read_file(settings), settings_bytes);
  EXPECT_EQ(test_support::read_file(nvram), nvram_bytes);
  const std::string reason = std::string(" (") + std::strerror(EACCES) + ")\n";
  for (const std::string &line : {"Settings will not be saved: cannot read " + settings + reason,
                                  "NVRAM will not be saved: cannot read " + nvram + reason}) {
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
  for (const std::string &path : {settings, nvram}) {
    const size_t first = log.find(path);
    EXPECT_EQ(first, log.rfind(path)) << "said more than once: " << log;
  }
  EXPECT_EQ(log.find("NVRAM not saved"), std::string::npos) << log;
  const std::vector<std::string> nv = nvram_files();
  EXPECT_EQ(nv, std::vector<std::string>{nvram}) << "a copy or a temporary was left";
  for (const auto &e : std::filesystem::directory_iterator(data_dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(Program, FifosInPlaceOfItsFilesDoNotHoldUpTheStart) {
  // A FIFO where settings.ini, the NVRAM file and the exit screenshot belong:
  // nothing will ever write into them, so a reader that waits for a writer
  // never starts.
  std::filesystem::create_directories(data_dir + "/nvram");
  char name[64];
  std::snprintf(name, sizeof name, "/nvram/vellacrd-%08X.nv", rom_set_by_index(0).files[0].crc32);
  const std::string nvram = data_dir + name, settings = data_dir + "/settings.ini", shot = dir + "/shot.png";
  ASSERT_EQ(mkfifo(nvram.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(settings.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(shot.c_str(), 0644), 0);
  // A run that hangs is ended after a minute ("env" runs "timeout" with the program).
  ASSERT_EQ(run("--rom '" + set_folder + "' --no-menu --frames 5 --screenshot '" + shot + "'", "timeout -s KILL 60"), 0)
      << text_of(data_dir + "/frontend.log");
  const std::string log = text_of(data_dir + "/frontend.log");
  EXPECT_NE(log.find("cannot read " + settings + " (Not a regular file)"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot read " + nvram + " (Not a regular file)"), std::string::npos) << log;
  // The game ran on defaults and a cleared NVRAM; the FIFOs are the user's
  // and stay FIFOs, and the saves say why they wrote nothing, once each.
  for (const std::string &path : {settings, nvram, shot}) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path;
  }
  for (const std::string &line : {"could not write settings to " + settings + " (Not a regular file)\n",
                                  "NVRAM save failed: " + nvram + " (Not a regular file)\n",
                                  "could not write " + shot + " (Not a regular file)\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  }
}

// A settings.ini that leads to something that is not a regular file (the
// link of a dotfile manager gone wrong) is never replaced by a file: a save
// writes nothing, says why once, and leaves the link and its end alone. The
// character device is a node of this test's own, made only when running as
// root; otherwise the link leads to /dev/null, which only root could replace.
TEST_F(Program, ASettingsLinkToWhatIsNotAFileIsLeftAlone) {
  const std::string settings = data_dir + "/settings.ini", end = dir + "/end";
  struct link_case {
    const char *what;
    std::function<bool()> make;  // makes what the link leads to at `end`
    std::string to;              // the link's text
  };
  const bool root = geteuid() == 0;
  const link_case cases[] = {
      {"FIFO", [&] { return mkfifo(end.c_str(), 0644) == 0; }, end},
      {"character device", [&] { return !root || mknod(end.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; },
       root ? end : "/dev/null"},
      {"folder", [&] { return std::filesystem::create_directory(end); }, end},
  };
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::remove_tree(data_dir);
    test_support::remove_tree(end);
    std::filesystem::create_directories(data_dir);
    ASSERT_TRUE(c.make());
    ASSERT_EQ(symlink(c.to.c_str(), settings.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(c.to.c_str(), &before), 0);
    ASSERT_EQ(run("--rom '" + set_folder + "' --no-menu --frames 30", "timeout -s KILL 60"), 0)
        << text_of(data_dir + "/frontend.log");
    const std::string log = text_of(data_dir + "/frontend.log");
    const std::string line = "could not write settings to " + settings + " (Not a regular file)\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once: " << log;
    char text[4096] = "";
    EXPECT_EQ(readlink(settings.c_str(), text, sizeof text - 1), ssize_t(c.to.size()));
    EXPECT_EQ(std::string(text), c.to);
    struct stat after;
    ASSERT_EQ(lstat(c.to.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    for (const auto &e : std::filesystem::directory_iterator(data_dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  }
}

TEST_F(Program, WrongAndDamagedSetsAreRefusedWithTheirMessages) {
  const std::string broken = dir + "/broken.zip", empty = dir + "/empty";
  std::vector<uint8_t> junk(3000);
  for (size_t i = 0; i < junk.size(); i++) junk[i] = static_cast<uint8_t>(i * 131 + 7);
  std::memcpy(junk.data(), "PK\x03\x04", 4);
  FILE *f = std::fopen(broken.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(junk.data(), 1, junk.size(), f);
  std::fclose(f);
  std::filesystem::create_directories(empty);
  const struct {
    std::string path, message;
  } cases[] = {
      {synthetic_roms::synthetic_rom_set(1).zip,
       "Vellacorde (ROM set 'vellacrd'): missing vellacrd_u4, vellacrd_u2; wrong size or CRC: u23, u24"},
      {broken, "cannot open " + broken},
      {empty, "Vellacorde (ROM set 'vellacrd'): missing vellacrd_u4, vellacrd_u2, u23, u24"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(run("--rom '" + c.path + "' --no-menu --frames 5"), 0) << c.path;
    const std::string log = text_of(data_dir + "/frontend.log");
    EXPECT_NE(log.find("rejected: " + c.message + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("exit: 0 frames"), std::string::npos) << log;
  }
  EXPECT_TRUE(nvram_files().empty());
}

TEST_F(Program, MistypedRomKeepsTheConfiguredPath) {
  // A good start configures the set; a start with a path that names nothing
  // shows and logs the failure but leaves the configured path alone, so the
  // next plain start plays again.
  const std::string ini = data_dir + "/settings.ini", typo = dir + "/vellacrdd.zip";
  // Python's configparser reads the file, not the frontend's own reader.
  auto configured = [&] {
    const std::string cmd =
        "python3 -c 'import configparser, sys; c = configparser.ConfigParser(interpolation=None); "
        "c.read(sys.argv[1]); print(c.get(\"paths\", \"rom_vellacrd\", fallback=\"(none)\"))' '" +
        ini + "'";
    const std::vector<std::string> lines = test_support::command_lines(cmd);
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) out += (i ? "\n" : "") + lines[i];
    return out;
  };
  ASSERT_EQ(run("--rom '" + set_folder + "' --frames 2"), 0);
  ASSERT_EQ(configured(), set_folder) << text_of(ini);

  ASSERT_EQ(run("--rom '" + typo + "' --frames 2"), 0);
  std::string log = text_of(data_dir + "/frontend.log");
  EXPECT_NE(log.find("ROM " + typo + " rejected: "), std::string::npos) << log;
  EXPECT_EQ(log.find("ROM loaded"), std::string::npos) << log;
  EXPECT_EQ(configured(), set_folder) << text_of(ini);

  // A damaged set named on the command line is refused the same way.
  const std::string damaged = dir + "/damaged";
  std::filesystem::create_directories(damaged);
  ASSERT_EQ(run("--rom '" + damaged + "' --frames 2"), 0);
  EXPECT_EQ(configured(), set_folder) << text_of(ini);

  const std::string shot = dir + "/plain.png";
  ASSERT_EQ(run("--no-menu --frames 30 --screenshot '" + shot + "'"), 0);
  log = text_of(data_dir + "/frontend.log");
  EXPECT_NE(log.find("ROM loaded: " + set_folder), std::string::npos) << log;
  EXPECT_NE(log.find("exit: 30 frames"), std::string::npos) << log;
  EXPECT_EQ(configured(), set_folder);
}

}  // namespace
