// Save states, slots, NVRAM files, screenshots, input movies, the rewind ring
// and ROM sets, driven through the frontend's own functions with the test
// game, SDL's dummy drivers and a software renderer. Files are read back and
// damaged ones crafted by an independent Python reader (struct and zlib).
#include <SDL.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/persist/data_folder.h"
#include "frontend/persist/files.h"
#include "frontend/persist/png_writer.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/presentation.h"
#include "frontend/shell/shell_services.h"
#include "frontend/shell/startup.h"
#include "machine/error_reasons.h"
#include "machine/out_of_memory.h"
#include "tests/frontend/odd_files.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const std::string &path) {
  std::vector<uint8_t> bytes = test_support::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs the Python oracle and returns its output lines.
std::vector<std::string> oracle(const std::string &args) {
  // The system's interpreter when there is one: version shims start slowly.
  const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string command = std::string(python) + " '" PERSIST_TEST_DIR "/persistence_oracle.py' " + args;
  int status = -1;
  std::vector<std::string> lines = test_support::command_lines(command, &status);
  EXPECT_EQ(status, 0) << command;
  return lines;
}

std::map<std::string, std::string> oracle_fields(const std::string &args) {
  std::map<std::string, std::string> out;
  for (const std::string &s : oracle(args)) {
    const size_t eq = s.find('=');
    if (eq != std::string::npos) out[s.substr(0, eq)] = s.substr(eq + 1);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> oracle_cases(const std::string &args) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string &s : oracle(args)) {
    const size_t tab = s.find('\t');
    if (tab != std::string::npos) out.emplace_back(s.substr(0, tab), s.substr(tab + 1));
  }
  return out;
}

std::vector<std::string> files_in(const std::string &folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Counting stand-ins for the rewind callbacks: each snapshot is a blob of
// `fake_snapshot_bytes` bytes that starts with its sequence number.
size_t fake_snapshot_bytes = 64;
uint32_t fake_captures, fake_resets, fake_last_restored;
void *fake_capture(size_t *size) {
  uint8_t *b = static_cast<uint8_t *>(std::calloc(1, fake_snapshot_bytes));
  if (!b) return nullptr;
  ++fake_captures;
  std::memcpy(b, &fake_captures, 4);
  *size = fake_snapshot_bytes;
  return b;
}
bool fake_restore(const void *data, size_t, int32_t step_base) {
  std::memcpy(&fake_last_restored, data, 4);
  return step_base == 1;
}
void fake_reset() { fake_resets++; }

uint32_t validate_calls;
bool counting_validate(const char *path, char *error, size_t error_size) {
  validate_calls++;
  FILE *f = std::fopen(path, "rb");
  char head[8] = {};
  const bool ok = f && std::fread(head, 1, 7, f) == 7 && std::memcmp(head, "TESTROM", 7) == 0;
  if (f) std::fclose(f);
  if (!ok) std::snprintf(error, error_size, "not a test ROM set");
  return ok;
}

class Persist : public ::testing::Test {
 protected:
  std::string dir, rom, log_path;
  game_adapter records[2];
  frontend_app app{};

  void SetUp() override {
    dir = test_support::make_temp_dir("fepersist");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("HOME", (dir + "/home").c_str(), 1);
    unsetenv("APPIMAGE");
    rom = dir + "/alpha.rom";
    ASSERT_TRUE(test_write_rom(rom.c_str()));
    ASSERT_TRUE(test_write_rom((dir + "/beta.rom").c_str()));
    test_config = test_adapter_config{};
    test_reset_counters();
    test_adapter_records(records);
    app = test_app(records, 2);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0);
    start(0);
  }

  // The frontend's start-up, cut to what persistence needs.
  void start(int32_t version) {
    frontend_state &f = frontend;
    f = frontend_state{};
    f.app = &app;
    f.version_index = version;
    f.adapter_copy = records[version];
    f.adapter = &f.adapter_copy;
    path_copy(f.base_dir, PATH_BUFFER, (dir + "/base/").c_str());
    path_copy(f.data_dir, PATH_BUFFER, (dir + "/data").c_str());
    const std::pair<char *, const char *> folders[] = {{f.states_dir, "states"},
                                                       {f.screenshots_dir, "screenshots"},
                                                       {f.nvram_dir, "nvram"},
                                                       {f.movies_dir, "movies"}};
    for (const auto &[out, name] : folders) {
      path_copy(out, PATH_BUFFER, (dir + "/data/" + name).c_str());
      fs::create_directories(out);
    }
    path_copy(f.settings_path, PATH_BUFFER, (dir + "/data/settings.ini").c_str());
    log_path = dir + "/data/frontend.log";
    path_copy(f.log_path, PATH_BUFFER, log_path.c_str());
    log_open(log_path.c_str());
    apply_game_profile(nullptr);
    default_settings();
    default_input_bindings();
    default_hotkey_bindings();
    f.perf_freq = SDL_GetPerformanceFrequency();
    f.levels_dirty = 1;
    f.window = SDL_CreateWindow("t", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    f.renderer = SDL_CreateRenderer(f.window, -1, SDL_RENDERER_SOFTWARE);
    const buffer_sizes sizes = frontend_buffer_sizes();
    f.frame_rgb = static_cast<uint32_t *>(std::calloc(sizes.pixels, 4));
    f.frame_16 = static_cast<uint16_t *>(std::calloc(sizes.pixels, 2));
    f.frame_out = static_cast<uint32_t *>(std::calloc(sizes.pixels, 4));
    f.audio_buf = static_cast<int16_t *>(std::calloc(sizes.audio_values, 2));
    f.game_texture = SDL_CreateTexture(f.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                       f.adapter->width, f.adapter->height);
    open_audio();
  }

  void stop() {
    frontend_state &f = frontend;
    end_movies();
    rewind_ring_free();
    destroy_slot_thumbnails();
    nvram_buffer_free();
    close_audio();
    if (f.adapter->unload) f.adapter->unload();
    destroy_picture_textures();
    if (f.renderer) SDL_DestroyRenderer(f.renderer);
    if (f.window) SDL_DestroyWindow(f.window);
    std::free(f.frame_rgb);
    std::free(f.frame_16);
    std::free(f.frame_out);
    std::free(f.audio_buf);
    settings_clear(&f.settings);
    log_close();
    f = frontend_state{};
  }

  void TearDown() override {
    stop();
    SDL_Quit();
    test_support::remove_tree(dir);
  }

  void play(const std::string &path = "") {
    ASSERT_TRUE(load_rom((path.empty() ? rom : path).c_str())) << frontend.status_text;
    start_game();
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frontend_step_frame();
    fetch_frame();
  }
  std::string slot_file(int slot) {
    char path[PATH_BUFFER];
    EXPECT_TRUE(slot_path(slot, path));
    return path;
  }
  std::string toast() { return frontend.menu_state.toast_text; }
  std::string log() { return read_text(log_path); }
  // Rewind on, and the ring holding two compressed states of the game as it is.
  void two_rewind_states() {
    frontend.rewind = 1;
    frontend.rewind_mb = 16;
    rewind_ring_reset();
    frontend.frame_counter = 4;
    rewind_push();
    rewind_push();
  }
};

TEST_F(Persist, ContainerAsAnIndependentReaderSeesIt) {
  play();
  frames(5);
  save_slot(3);
  EXPECT_EQ(toast(), "Saved to slot 3");
  const std::string path = slot_file(3);
  EXPECT_NE(path.find("/states/alpha-7E570000/slot03.fest"), std::string::npos) << path;
  std::map<std::string, std::string> c = oracle_fields("read-container '" + path + "'");
  EXPECT_EQ(c["magic"], "FESTATE1");
  EXPECT_EQ(c["version"], "2");
  EXPECT_EQ(c["id"], "alpha");
  EXPECT_EQ(c["adapter_version"], "test 1");
  EXPECT_EQ(c["fingerprint"], std::to_string(0x7E570000u));
  EXPECT_EQ(c["frames"], "5");
  EXPECT_EQ(c["width"], "160");
  EXPECT_EQ(c["height"], "120");
  EXPECT_NEAR(std::atof(c["time"].c_str()), double(time(nullptr)), 5.0);
  EXPECT_EQ(c["crc_ok"], "1");
  EXPECT_EQ(c["size_ok"], "1");
  EXPECT_EQ(c["size"], std::to_string(104 + 2 * 160 * 120 + 16));
  // The payload is the adapter's blob: "TSTB", 5 frames, input 0, record 0.
  EXPECT_EQ(c["payload"], "54535442050000000000000000000000");
  // Thumbnail pixel (x, y) is picture pixel (2x, 2y) in RGB565.
  uint64_t sum = 0;
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 160; x++) {
      const uint32_t p = test_pixel(320, 240, 2 * x, 2 * y, 5, 0);
      sum += ((p >> 19) & 31) << 11 | ((p >> 10) & 63) << 5 | ((p >> 3) & 31);
    }
  EXPECT_EQ(c["thumb_sum"], std::to_string(sum));
  EXPECT_EQ(c["thumb"].substr(0, 9), "0000,F000");  // frame count 5 is dark; (2, 0) is red
}

TEST_F(Persist, SlotsBackupAutosaveAndScan) {
  play();
  frames(5);
  save_slot(2);
  frames(4);
  save_slot(2);
  const std::string path = slot_file(2);
  EXPECT_EQ(oracle_fields("read-container '" + path + "'")["frames"], "9");
  EXPECT_EQ(oracle_fields("read-container '" + path + ".bak'")["frames"], "5");

  // The autosave is written by leaving the game, without a toast.
  frontend.menu_state.toast_text[0] = '\0';
  end_game(true);
  EXPECT_EQ(toast(), "");
  EXPECT_NE(log().find("autosaved to " + slot_file(0)), std::string::npos);
  EXPECT_EQ(frontend.running, 0);
  start_game();
  frames(3);
  ASSERT_TRUE(load_slot(0));
  EXPECT_EQ(toast(), "Continued from autosave");
  EXPECT_EQ(frontend.running, 1);
  EXPECT_EQ(test_counters.frames, 9u);
  EXPECT_EQ(frontend.frame_rgb[0], 9u);  // the loaded picture is shown
  EXPECT_GT(frontend.last_played[0], 0);

  // Leaving without the autosave setting writes nothing new.
  std::vector<uint8_t> before = test_support::read_file(slot_file(0));
  frames(2);
  end_game(false);
  EXPECT_EQ(test_support::read_file(slot_file(0)), before);

  // A damaged slot 7, a missing slot 4.
  write_bytes(slot_file(7), std::vector<uint8_t>(50, 1));
  scan_slots();
  EXPECT_EQ(frontend.slots_dirty, 0);
  const slot_info *t = frontend.slot_table;
  EXPECT_TRUE(t[0].present && t[0].valid);
  EXPECT_TRUE(t[2].present && t[2].valid);
  EXPECT_EQ(t[2].frames, 9u);
  EXPECT_EQ(t[2].thumb_width, 160);
  ASSERT_NE(t[2].thumbnail, nullptr);
  int w = 0, h = 0;
  uint32_t format = 0;
  SDL_QueryTexture(t[2].thumbnail, &format, nullptr, &w, &h);
  EXPECT_EQ(format, uint32_t(SDL_PIXELFORMAT_RGB565));
  EXPECT_EQ(w * 1000 + h, 160120);
  EXPECT_TRUE(t[7].present && !t[7].valid);
  EXPECT_STREQ(t[7].error, "file is truncated");
  EXPECT_FALSE(t[4].present);
  start_game();
  EXPECT_FALSE(load_slot(4));
  EXPECT_EQ(toast(), "Slot 4 is empty");
  EXPECT_FALSE(load_slot(7));
  EXPECT_STREQ(frontend.menu_state.message_title, "Cannot load state");
  EXPECT_STREQ(frontend.menu_state.message_text,
               "Slot 7 could not be loaded:\nfile is truncated\n\nThe running game was not changed.");
  fs::remove(slot_file(0));
  EXPECT_FALSE(load_slot(0));
  EXPECT_EQ(toast(), "No autosave yet");
  // The slot file's folder name is cut to 31 characters.
  records[0].id = "a_rather_long_identifier_for_a_version";
  stop();
  start(0);
  EXPECT_NE(slot_file(1).find("/states/a_rather_long_identifier_for_a_/slot01.fest"), std::string::npos)
      << slot_file(1);
}

TEST_F(Persist, ReaderRefusesEveryDamagedContainer) {
  play();
  frames(5);
  save_slot(1);
  const std::string crafted = dir + "/crafted";
  fs::create_directories(crafted);
  auto cases = oracle_cases("craft-containers '" + slot_file(1) + "' '" + crafted + "'");
  ASSERT_EQ(cases.size(), 18u);
  for (const auto &[file, expected] : cases) {
    std::vector<uint8_t> bytes = test_support::read_file(file);
    char message[200] = "";
    size_t n = 0;
    slot_info info{};
    const uint8_t *payload = parse_state_container(bytes.data(), bytes.size(), &info, &n, message, sizeof message);
    if (expected.empty()) {
      EXPECT_NE(payload, nullptr) << file << ": " << message;
      EXPECT_EQ(n, 16u);
    } else {
      EXPECT_EQ(payload, nullptr) << file;
      EXPECT_EQ(std::string(message), expected) << file;
    }
    if (info.thumbnail) SDL_DestroyTexture(info.thumbnail);
  }
  // A damaged slot leaves the game as it was.
  const uint32_t frames_before = test_counters.frames;
  fs::copy_file(cases[3].first, slot_file(6), fs::copy_options::overwrite_existing);
  EXPECT_FALSE(load_slot(6));
  EXPECT_EQ(test_counters.frames, frames_before);
  EXPECT_NE(std::string(frontend.menu_state.message_text).find("file is damaged (checksum mismatch)"),
            std::string::npos);
  // The version-1 file loads like a version-2 one.
  fs::copy_file(cases[16].first, slot_file(5), fs::copy_options::overwrite_existing);
  EXPECT_TRUE(load_slot(5));
  EXPECT_EQ(toast(), "Loaded slot 5");
}

TEST_F(Persist, FailedWritesKeepThePreviousFiles) {
  play();
  frames(5);
  save_slot(1);
  const std::vector<uint8_t> slot_before = test_support::read_file(slot_file(1));
  frames(120);  // writes the NVRAM file
  char nv[PATH_BUFFER];
  nvram_file_path(nv, sizeof nv);
  const std::vector<uint8_t> nv_before = test_support::read_file(nv);
  ASSERT_EQ(nv_before.size(), 16u);

  // A full disk: no file may grow beyond 4 KiB.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  frames(3);
  save_slot(1);
  const std::string slot_toast = toast();
  test_config.nvram_bytes = 8192;
  frames(117);  // frame 240: the NVRAM changed and is written again
  std::mt19937 noise(7);
  for (int i = 0; i < 320 * 240; i++) frontend.frame_rgb[i] = noise() & 0xFFFFFF;  // far beyond 4 KiB as PNG
  take_screenshot();
  const std::string shot_toast = toast();
  start_recording();
  const std::string movie_toast = toast();
  setrlimit(RLIMIT_FSIZE, &old);
  test_config.nvram_bytes = 0;

  EXPECT_EQ(slot_toast, "Save failed: cannot write " + slot_file(1) + " (File too large)");
  EXPECT_EQ(test_support::read_file(slot_file(1)), slot_before);
  EXPECT_EQ(test_support::read_file(nv), nv_before);
  EXPECT_NE(log().find(std::string("NVRAM save failed: ") + nv), std::string::npos);
  EXPECT_EQ(shot_toast.rfind("Screenshot failed: ", 0), 0u) << shot_toast;
  EXPECT_EQ(movie_toast.rfind("Cannot start recording: " + std::string(frontend.movies_dir) + "/movie-", 0), 0u)
      << movie_toast;
  EXPECT_EQ(frontend.movie_file, nullptr);
  EXPECT_TRUE(files_in(frontend.screenshots_dir).empty());
  EXPECT_TRUE(files_in(frontend.movies_dir).empty());
  for (const std::string &name : files_in(fs::path(slot_file(1)).parent_path().string()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

  // No file can be opened at all: the process is out of descriptors. The
  // slot cannot even be read for its backup, so it is not replaced.
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  rlimit none = files;
  none.rlim_cur = rlim_t(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  save_slot(1);
  setrlimit(RLIMIT_NOFILE, &files);
  EXPECT_EQ(toast(), "Save failed: cannot read " + slot_file(1) + " (Too many open files)");
  EXPECT_EQ(test_support::read_file(slot_file(1)), slot_before);
  for (const std::string &name : files_in(fs::path(slot_file(1)).parent_path().string()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

namespace {

// Callbacks of a game that finds no memory: a null blob or a size of 0, with
// errno ENOMEM.
void *no_memory_blob(size_t *) {
  errno = ENOMEM;
  return nullptr;
}
size_t no_memory_size(void *, size_t) {
  errno = ENOMEM;
  return 0;
}

// The files below a folder, recursively, by path.
std::vector<std::string> files_below(const std::string &folder) {
  std::vector<std::string> found;
  for (const auto &e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory()) found.push_back(e.path().string());
  return found;
}

}  // namespace

// Every save of the frontend that finds no memory, in the game (a null blob
// or a size of 0 with errno ENOMEM) or in a buffer of its own (the state
// container, the screenshot's picture and its three PNG buffers): its usual
// notice, logged with "(out of memory)", and no file left behind. Then the
// game runs on, and with memory back the same save writes its one file.
TEST_F(Persist, SavesThatFindNoMemorySaySoAndTheGameGoesOn) {
  play();
  frames(4);
  const std::string data = dir + "/data";
  const struct {
    const char *name;
    uint32_t fault;                      // the n-th large allocation fails; 0 = none
    void (*break_game)(game_adapter &);  // or the game finds no memory
    void (*save)();
    const char *failure;  // the notice's start
    bool toast;           // shown as well as logged
  } cases[] = {
      {"slot", 0, [](game_adapter &a) { a.save_state = no_memory_blob; }, [] { save_slot(1); },
       "Save failed: could not serialize the game state", true},
      {"slot's container", 1, nullptr, [] { save_slot(1); }, "Save failed: could not serialize the game state", true},
      {"autosave", 0, [](game_adapter &a) { a.save_state = no_memory_blob; }, [] { save_slot(0); },
       "Save failed: could not serialize the game state", true},
      {"recording", 0, [](game_adapter &a) { a.save_state = no_memory_blob; }, start_recording,
       "Cannot start recording", true},
      {"recording's container", 1, nullptr, start_recording, "Cannot start recording", true},
      {"screenshot's picture", 1, nullptr, take_screenshot, "Screenshot failed: ", true},
      {"PNG rows", 2, nullptr, take_screenshot, "Screenshot failed: ", true},
      {"PNG packing", 3, nullptr, take_screenshot, "Screenshot failed: ", true},
      {"PNG file", 4, nullptr, take_screenshot, "Screenshot failed: ", true},
      {"NVRAM image", 0, [](game_adapter &a) { a.nvram_save = no_memory_size; }, save_nvram,
       "NVRAM save failed: ", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    end_movies();
    for (const char *folder : {"states", "screenshots", "movies", "nvram"}) {
      fs::remove_all(data + "/" + folder);
      fs::create_directories(data + "/" + folder);
    }
    frontend.menu_state.toast_text[0] = '\0';
    log_close();
    fs::remove(log_path);
    log_open(log_path.c_str());

    if (c.break_game) c.break_game(frontend.adapter_copy);
    alloc_fault_countdown = c.fault;
    c.save();
    const bool reached = alloc_fault_countdown == 0;
    alloc_fault_countdown = 0;
    frontend.adapter_copy = records[0];
    EXPECT_TRUE(reached) << "the fault was never reached";
    if (c.toast) {
      EXPECT_EQ(toast().rfind(c.failure, 0), 0u) << toast();
    }
    const std::string text = log();
    const size_t at = text.find(c.failure);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_GE(line.size(), 16u);
    EXPECT_EQ(line.substr(line.size() - 16), " (out of memory)") << line;
    EXPECT_TRUE(files_below(data + "/states").empty() && files_below(data + "/screenshots").empty() &&
                files_below(data + "/movies").empty() && files_below(data + "/nvram").empty())
        << "a file was left behind";
    EXPECT_FALSE(movie_active());

    const uint32_t before = test_counters.frames;
    frames(1);
    EXPECT_EQ(test_counters.frames, before + 1);
    c.save();
    end_movies();
    size_t written = 0;
    for (const char *folder : {"states", "screenshots", "movies", "nvram"})
      written += files_below(data + "/" + folder).size();
    EXPECT_EQ(written, 1u) << "with memory back\n" << log();
  }
}

// A rewind snapshot that finds no memory. Snapshots the game takes against
// bases of its own are a chain that the failed one broke: they all go, and
// the chain starts afresh. Whole compressed states stand alone and stay.
// Either way one line says so, and one more when snapshots are taken again.
TEST_F(Persist, RewindSnapshotsThatFindNoMemory) {
  play();
  frontend.rewind = 1;
  frontend.rewind_mb = 16;
  rewind_ring &r = frontend.rewind_ring;
  for (const bool own_snapshots : {true, false}) {
    SCOPED_TRACE(own_snapshots ? "the game's snapshots" : "compressed states");
    frontend.adapter_copy = records[0];
    if (own_snapshots) {
      frontend.adapter_copy.rewind_capture = fake_capture;
      frontend.adapter_copy.rewind_restore = fake_restore;
      frontend.adapter_copy.rewind_reset = fake_reset;
    }
    log_close();
    fs::remove(log_path);
    log_open(log_path.c_str());
    rewind_ring_reset();
    frontend.frame_counter = 4;
    for (int i = 0; i < 3; i++) rewind_push();
    ASSERT_EQ(r.count, 3);

    if (own_snapshots)
      frontend.adapter_copy.rewind_capture = no_memory_blob;
    else
      frontend.adapter_copy.save_state = no_memory_blob;
    for (int i = 0; i < 3; i++) rewind_push();
    EXPECT_EQ(r.count, own_snapshots ? 0 : 3);
    frames(1);

    frontend.adapter_copy.rewind_capture = own_snapshots ? fake_capture : nullptr;
    frontend.adapter_copy.save_state = records[0].save_state;
    frontend.frame_counter = 4;
    rewind_push();
    EXPECT_EQ(r.count, own_snapshots ? 1 : 4);
    const std::string text = log();
    const std::string failed = own_snapshots ? "rewind snapshot failed (out of memory); earlier snapshots dropped\n"
                                             : "rewind snapshot failed (out of memory)\n";
    EXPECT_NE(text.find(failed), std::string::npos) << text;
    EXPECT_EQ(text.find(failed), text.rfind(failed)) << "said once\n" << text;
    EXPECT_NE(text.find("rewind snapshots taken again\n"), std::string::npos) << text;
  }
  frontend.adapter_copy = records[0];
}

// A snapshot that fails for another reason than memory says that reason,
// in the same line: from the game's own capture (its errno), or from a
// whole state that cannot be packed, whatever errno a call before left.
int capture_errno;
void *failing_capture(size_t *) {
  errno = capture_errno;
  return nullptr;
}
void *state_beyond_4_gib(size_t *size) {
  void *blob = std::malloc(1);
  *size = size_t(UINT32_MAX) + 1;
  errno = ENOMEM;  // left by a call that failed and was recovered from
  return blob;
}

TEST_F(Persist, AFailedRewindSnapshotSaysWhy) {
  play();
  frontend.rewind = 1;
  frontend.rewind_mb = 16;
  struct cause {
    const char *what;
    int error;                      // the game's capture fails with this errno
    void *(*save_state)(size_t *);  // or, given, the game has no capture and saves this
    const char *line;
  };
  const cause causes[] = {
      {"memory", ENOMEM, nullptr, "rewind snapshot failed (out of memory); earlier snapshots dropped\n"},
      {"the packing", CAPTURE_NOT_PACKED, nullptr,
       "rewind snapshot failed (compression failed); earlier snapshots dropped\n"},
      {"no machine", CAPTURE_NO_MACHINE, nullptr,
       "rewind snapshot failed (no machine running); earlier snapshots dropped\n"},
      {"a system error", EIO, nullptr, "rewind snapshot failed (Input/output error); earlier snapshots dropped\n"},
      {"no reason", 0, nullptr, "rewind snapshot failed (no reason given); earlier snapshots dropped\n"},
      {"a state too large to pack", 0, state_beyond_4_gib, "rewind snapshot failed (larger than 4 GiB)\n"},
  };
  for (const cause &c : causes) {
    SCOPED_TRACE(c.what);
    frontend.adapter_copy = records[0];
    if (c.save_state) {
      frontend.adapter_copy.save_state = c.save_state;
    } else {
      frontend.adapter_copy.rewind_capture = failing_capture;
      frontend.adapter_copy.rewind_restore = fake_restore;
      capture_errno = c.error;
    }
    log_close();
    fs::remove(log_path);
    log_open(log_path.c_str());
    rewind_ring_reset();
    frontend.frame_counter = 4;
    rewind_push();
    EXPECT_EQ(frontend.rewind_ring.count, 0);
    const std::string text = log();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
  frontend.adapter_copy = records[0];
}

TEST_F(Persist, PicturesTheReaderCouldNotTakeAreRefused) {
  play();
  frames(2);
  for (int32_t width : {1, 2050}) {
    frontend.adapter_copy.width = width;
    const std::string why = "save states cannot hold a picture of " + std::to_string(width) + "x240";
    save_slot(1);
    EXPECT_EQ(toast(), "Save failed: " + why);
    EXPECT_FALSE(fs::exists(slot_file(1)));
    // A movie begins with such a state: it does not start, and says why.
    start_recording();
    EXPECT_EQ(toast(), "Cannot start recording (" + why + ")");
    EXPECT_EQ(frontend.movie_file, nullptr);
  }
  frontend.adapter_copy.width = 320;
}

TEST_F(Persist, NvramFileWhenDueAndImagesBeyondOneMebibyte) {
  play();
  char nv[PATH_BUFFER];
  nvram_file_path(nv, sizeof nv);
  EXPECT_NE(std::string(nv).find("/nvram/alpha-7E570000.nv"), std::string::npos);
  frames(119);
  EXPECT_FALSE(fs::exists(nv));
  frames(1);  // frame 120 writes the missing file although nothing changed since frame 90
  EXPECT_EQ(test_counters.nvram_saves, 1u);
  EXPECT_TRUE(fs::exists(nv));
  save_nvram();  // unchanged: not written again
  EXPECT_EQ(test_counters.nvram_saves, 1u);

  // Eight changed NAND blocks do not fit 1 MiB: the buffer grows and the
  // whole image reaches the file.
  const size_t eight_blocks = 520 + 8 * 135172;
  test_config.nvram_bytes = eight_blocks;
  frames(120);
  EXPECT_EQ(fs::file_size(nv), eight_blocks);
  EXPECT_GE(nvram_buffer_capacity(), eight_blocks);
  std::vector<uint8_t> file = test_support::read_file(nv);
  EXPECT_EQ(file[eight_blocks - 1], uint8_t((eight_blocks - 1) * 7 + (eight_blocks - 1) / 65536));
  test_config.nvram_bytes = 0;

  // Without nvram_changed an existing file is never rewritten.
  frontend.adapter_copy.nvram_changed = nullptr;
  const uint32_t saves = test_counters.nvram_saves;
  frames(240);
  end_game(false);
  EXPECT_EQ(test_counters.nvram_saves, saves);

  // A file of the wrong size is logged and ignored at the next load.
  write_bytes(nv, std::vector<uint8_t>(5, 0));
  ASSERT_TRUE(load_rom(rom.c_str()));
  EXPECT_NE(log().find(std::string("NVRAM file ") + nv + " ignored (unexpected size 5)"), std::string::npos);
  EXPECT_EQ(test_counters.nvram_loads, 0u);
}

TEST_F(Persist, ScreenshotsInAllFourRotations) {
  play();
  frames(1);
  // A picture whose every pixel names its place.
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) frontend.frame_rgb[y * 320 + x] = uint32_t(x) << 12 | uint32_t(y);
  const std::string out = dir + "/raw.rgb";
  for (int32_t r = 0; r < 4; r++) {
    frontend.rotation = r;
    frontend.frame_counter = 123456 + uint64_t(r);
    take_screenshot();
    const std::string t = toast();
    ASSERT_EQ(t.rfind("Screenshot saved: alpha-shot-", 0), 0u) << t;
    const std::string name = t.substr(std::strlen("Screenshot saved: "));
    char ending[32];
    std::snprintf(ending, sizeof ending, "-%d.png", 456 + r);
    EXPECT_EQ(name.substr(name.size() - 8), ending) << name;
    const std::string path = std::string(frontend.screenshots_dir) + "/" + name;
    EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0) << path;
    std::map<std::string, std::string> png = oracle_fields("read-png '" + path + "' '" + out + "'");
    const int ow = r & 1 ? 240 : 320, oh = r & 1 ? 320 : 240;
    ASSERT_EQ(png["width"], std::to_string(ow));
    ASSERT_EQ(png["height"], std::to_string(oh));
    std::vector<uint8_t> rgb = test_support::read_file(out);
    ASSERT_EQ(rgb.size(), size_t(ow) * size_t(oh) * 3);
    for (int y = 0; y < oh; y++)
      for (int x = 0; x < ow; x++) {
        int sx = x, sy = y;
        if (r == 1) sx = y, sy = 239 - x;
        if (r == 2) sx = 319 - x, sy = 239 - y;
        if (r == 3) sx = 319 - y, sy = x;
        const uint32_t p = uint32_t(sx) << 12 | uint32_t(sy);
        const uint8_t *q = &rgb[(size_t(y) * size_t(ow) + size_t(x)) * 3];
        ASSERT_EQ(uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2], p) << r << ": " << x << "," << y;
      }
    if (r == 3) {
      EXPECT_EQ(uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2], 319u << 12);
    }
  }
  // The same moment twice: the second shot gets a name of its own.
  const size_t before = files_in(frontend.screenshots_dir).size();
  take_screenshot();
  const std::string first = toast();
  take_screenshot();
  const std::string second = toast();
  EXPECT_NE(first, second);
  EXPECT_EQ(files_in(frontend.screenshots_dir).size(), before + 2);
}

// A run killed while its screenshot goes out (here by the file-size limit,
// in the middle of the write) leaves nothing under the screenshot's name:
// the name only ever appears holding the whole picture.
TEST_F(Persist, AKilledScreenshotLeavesNoFileUnderItsName) {
  play();
  frames(1);
  std::mt19937 noise(3);
  for (int i = 0; i < 320 * 240; i++) frontend.frame_rgb[i] = noise() & 0xFFFFFF;  // far beyond 4 KiB as PNG
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    rlimit small{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    take_screenshot();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not cut off";
  const std::vector<std::string> left = files_in(frontend.screenshots_dir);
  for (const std::string &name : left) EXPECT_NE(name.find(".png.tmp."), std::string::npos) << name;
  // What is left is a temporary that the start-up clean-up removes once it is old.
  for (const std::string &name : left) {
    const std::string path = std::string(frontend.screenshots_dir) + "/" + name;
    const utimbuf long_ago{std::time(nullptr) - 3600, std::time(nullptr) - 3600};
    ASSERT_EQ(utime(path.c_str(), &long_ago), 0);
  }
  EXPECT_EQ(remove_own_leftovers(frontend), int(left.size()));

  // Unhindered, the same shot is whole under its name.
  take_screenshot();
  const std::string t = toast();
  ASSERT_EQ(t.rfind("Screenshot saved: ", 0), 0u) << t;
  const std::string path = std::string(frontend.screenshots_dir) + "/" + t.substr(std::strlen("Screenshot saved: "));
  EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0) << path;
  EXPECT_EQ(files_in(frontend.screenshots_dir).size(), 1u);
}

// A file the game refused may be the only copy of a player's scores: before
// the first write over it, it is kept beside as "<name>.bad", a newer refused
// file replacing an older copy; an accepted file is never copied.
TEST_F(Persist, ARefusedNvramFileIsKeptBesideBeforeItIsReplaced) {
  char nv[PATH_BUFFER];
  play();
  nvram_file_path(nv, sizeof nv);
  const std::string kept = std::string(nv) + ".bad";
  const std::vector<std::vector<uint8_t>> refused = {{1, 2, 3, 4, 5}, std::vector<uint8_t>(17, 9)};
  for (const std::vector<uint8_t> &bytes : refused) {
    SCOPED_TRACE(bytes.size());
    save_nvram();  // nothing of the running game left to write when the next load starts
    write_bytes(nv, bytes);
    play();
    EXPECT_NE(
        log().find("NVRAM file " + std::string(nv) + " ignored (unexpected size " + std::to_string(bytes.size()) + ")"),
        std::string::npos);
    EXPECT_EQ(test_support::read_file(nv), bytes) << "replaced before the first save";
    frames(120);
    EXPECT_EQ(test_support::read_file(kept), bytes);
    EXPECT_EQ(test_support::read_file(nv).size(), 16u);
  }
  EXPECT_NE(log().find("refused NVRAM file kept as " + kept), std::string::npos) << log();
  // The game's own file restores and is rewritten without a copy.
  test_reset_counters();
  play();
  EXPECT_EQ(test_counters.nvram_loads, 1u);
  frames(240);
  EXPECT_GE(test_counters.nvram_saves, 1u);
  EXPECT_EQ(test_support::read_file(kept), refused.back());
}

// The new NVRAM file that follows a refused one is made as if the refused
// file had been replaced in place: with its permission bits and its group,
// which the copy beside keeps too; a writer that cannot give the group drops
// the group bits. Each case plays in a child, as root or as nobody.
TEST_F(Persist, TheFileAfterARefusedNvramFileKeepsItsModeAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another group and playing as another user need root";
  constexpr uid_t NOBODY = 65534;
  constexpr gid_t NOGROUP = 65534, GAMES = 60;
  struct refused_case {
    const char *what;
    bool as_nobody;
    mode_t mode;
    gid_t group;
    mode_t mask;
    mode_t expect_mode;
    gid_t expect_group;
  };
  // clang-format off
  const refused_case cases[] = {
      {"private, of games",          false, 0600, GAMES,   022, 0600, GAMES},
      {"games may read, umask 077",  false, 0640, GAMES,   077, 0640, GAMES},
      {"others may read, umask 077", false, 0644, 0,       077, 0644, 0},
      {"nobody cannot give games",   true,  0640, GAMES,   022, 0600, NOGROUP},
      {"nobody, others may read",    true,  0664, GAMES,   002, 0604, NOGROUP},
      {"nobody's own group",         true,  0660, NOGROUP, 077, 0660, NOGROUP},
  };
  // clang-format on
  play();
  char nv_buffer[PATH_BUFFER];
  nvram_file_path(nv_buffer, sizeof nv_buffer);
  const std::string nv = nv_buffer, bad = nv + ".bad";
  const std::vector<uint8_t> refused{1, 2, 3, 4, 5};
  // nobody finds the ROM set and may write in the NVRAM folder.
  for (const std::string &folder : {dir, dir + "/data"}) ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(frontend.nvram_dir, 0777), 0);
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.what);
    save_nvram();  // nothing of the running game left to write when the next load starts
    fs::remove(bad);
    write_bytes(nv, refused);
    ASSERT_EQ(chown(nv.c_str(), c.as_nobody ? NOBODY : 0, c.group), 0);
    ASSERT_EQ(chmod(nv.c_str(), c.mode), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.as_nobody && (setgroups(0, nullptr) != 0 || setgid(NOGROUP) != 0 || setuid(NOBODY) != 0)) _exit(10);
      umask(c.mask);
      if (!load_rom(rom.c_str()) || !frontend.nvram_refused) _exit(11);
      start_game();
      frames(30);  // the test game changes its NVRAM every 30 frames
      save_nvram();
      _exit(frontend.nvram_failed_saves == 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10 no nobody, 11 the file was not refused, 12 the save failed";
    EXPECT_EQ(test_support::read_file(bad), refused);
    EXPECT_EQ(test_support::read_file(nv).size(), 16u);
    struct stat kept, made;
    ASSERT_EQ(stat(bad.c_str(), &kept), 0);
    ASSERT_EQ(stat(nv.c_str(), &made), 0);
    EXPECT_EQ(kept.st_mode & 07777, c.mode) << std::oct << (kept.st_mode & 07777);
    EXPECT_EQ(kept.st_gid, c.group);
    EXPECT_EQ(made.st_mode & 07777, c.expect_mode) << std::oct << (made.st_mode & 07777);
    EXPECT_EQ(made.st_gid, c.expect_group);
    EXPECT_EQ(made.st_uid, c.as_nobody ? NOBODY : 0u) << "the owner is the writer";
  }
}

// A file that is there but cannot be read (root's, mode 600, read by
// nobody) is never replaced by the save that reads it first: settings.ini
// for the run, the NVRAM file for the game, a slot for its backup. Each is
// said once, with the reason; the file keeps every byte and gets no copy.
// A file the game refuses after reading it is replaced as before.
TEST_F(Persist, AFileThatIsThereButCannotBeReadIsNeverReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "a file only root may read, and writing as nobody, need root";
  constexpr uid_t NOBODY = 65534;
  constexpr gid_t NOGROUP = 65534;
  play();
  frames(2);
  char nv_buffer[PATH_BUFFER];
  nvram_file_path(nv_buffer, sizeof nv_buffer);
  const std::string nv = nv_buffer, settings = frontend.settings_path, slot1 = slot_file(1), autosave = slot_file(0);
  const std::string denied = std::string(" (") + std::strerror(EACCES) + ")";
  struct unreadable_case {
    const char *what;
    std::string path;
    std::function<void()> write;  // in the child, as nobody
    std::string told;             // the one line that says it, without its reason
  };
  const unreadable_case cases[] = {
      {"settings.ini", settings,
       [] {
         settings_clear(&frontend.settings);
         const bool read = settings_load(&frontend.settings, frontend.settings_path);
         load_settings(read, errno);
         tell_settings_not_saved();
         for (int i = 0; i < 3; i++) save_settings();
       },
       "Settings will not be saved: cannot read " + settings},
      {"NVRAM file", nv,
       [&] {
         ASSERT_TRUE(load_rom(rom.c_str()));
         start_game();
         frames(250);  // two periodic saves
         end_game(false);
         save_nvram_last("at exit");
       },
       "NVRAM will not be saved: cannot read " + nv},
      {"slot", slot1, [] { save_slot(1); }, "Save failed: cannot read " + slot1},
      {"autosave", autosave,
       [] {
         char reason[160] = "";
         if (save_slot(0, reason, sizeof reason) || std::string(reason) != std::strerror(EACCES)) _exit(21);
       },
       "Save failed: cannot read " + autosave},
  };
  // nobody may write in every folder, so only the file's own mode stops it.
  for (const std::string &folder : {dir, dir + "/data"}) ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  for (const std::string &folder :
       {std::string(frontend.nvram_dir), std::string(frontend.states_dir), fs::path(slot1).parent_path().string()})
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::vector<uint8_t> bytes{'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's'};
  for (const unreadable_case &c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(c.path, bytes);
    ASSERT_EQ(chmod(c.path.c_str(), 0600), 0);
    const size_t log_before = log().size();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(NOGROUP) != 0 || setuid(NOBODY) != 0) _exit(10);
      c.write();
      _exit(::testing::Test::HasFailure() ? 20 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no nobody, 20 the writes failed, 21 the autosave's reason";
    EXPECT_EQ(test_support::read_file(c.path), bytes);
    for (const char *copy : {".bak", ".bad"}) EXPECT_FALSE(fs::exists(c.path + copy)) << copy;
    for (const std::string &name : files_in(fs::path(c.path).parent_path().string()))
      EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    const std::string text = log().substr(log_before);
    EXPECT_NE(text.find("] " + c.told + denied + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(c.path), text.rfind(c.path)) << "said more than once: " << text;
    fs::remove(c.path);
  }
  // Missing, or its folder missing or not a folder, it is written as before.
  fs::remove_all(frontend.nvram_dir);
  write_bytes(frontend.nvram_dir, {'x'});
  play();
  frames(1);
  EXPECT_EQ(frontend.nvram_read_error, 0);
  fs::remove(frontend.nvram_dir);
  save_nvram();
  EXPECT_EQ(test_support::read_file(nv).size(), 16u);
}

// A slot whose file is there but cannot be read is not empty: the scan and
// the load say that it cannot be read, and why, and the game goes on as it
// was. The autosave the same; a missing slot stays empty.
TEST_F(Persist, ASlotThatCannotBeReadSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "a file only root may read, read as nobody, needs root";
  play();
  frames(2);
  ASSERT_TRUE(save_slot(0));
  ASSERT_TRUE(save_slot(3));
  // nobody reaches every folder: only the files' own mode stops the reads.
  for (const std::string &folder :
       {dir, dir + "/data", std::string(frontend.states_dir), fs::path(slot_file(3)).parent_path().string()})
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  for (int slot : {0, 3}) ASSERT_EQ(chmod(slot_file(slot).c_str(), 0), 0);
  const uint32_t loads = test_counters.state_loads;
  const std::string denied = std::string(" (") + std::strerror(EACCES) + ")";
  struct unreadable_slot {
    int32_t slot;
    std::string told;
  };
  const unreadable_slot cases[] = {{0, "Cannot read the autosave" + denied}, {3, "Cannot read slot 3" + denied}};
  test_support::as_nobody nobody;
  ASSERT_TRUE(nobody.ok);
  frontend.slots_dirty = 1;
  scan_slots();
  for (const unreadable_slot &c : cases) {
    SCOPED_TRACE(c.slot);
    const slot_info &s = frontend.slot_table[c.slot];
    EXPECT_EQ(s.present, 1);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.read_error, EACCES);
    EXPECT_EQ(s.error, c.told);
    const size_t before = log().size();
    EXPECT_FALSE(load_slot(c.slot));
    EXPECT_EQ(toast(), c.told);
    EXPECT_NE(log().substr(before).find("] " + c.told + "\n"), std::string::npos) << log();
  }
  EXPECT_EQ(test_counters.state_loads, loads);
  EXPECT_EQ(frontend.menu_open, 0);
  const slot_info &empty = frontend.slot_table[4];
  EXPECT_EQ(empty.present, 0);
  EXPECT_EQ(empty.read_error, 0);
  EXPECT_FALSE(load_slot(4));
  EXPECT_EQ(toast(), "Slot 4 is empty");
}

// A data folder cleaned up while the game runs: each save makes its folder
// again. A write that still fails ends its toast and its log line with the
// reason.
TEST_F(Persist, SavesMakeTheirFoldersAgainAndLogWhyTheyFailed) {
  play();
  frames(5);
  fs::remove_all(dir + "/data");
  frames(120);  // the NVRAM file is due
  char nv[PATH_BUFFER];
  nvram_file_path(nv, sizeof nv);
  EXPECT_EQ(test_support::read_file(nv).size(), 16u);
  take_screenshot();
  EXPECT_EQ(toast().rfind("Screenshot saved: ", 0), 0u) << toast();
  EXPECT_EQ(files_in(frontend.screenshots_dir).size(), 1u);
  save_slot(1);
  EXPECT_EQ(toast(), "Saved to slot 1");
  start_recording();
  EXPECT_EQ(toast().rfind("Recording inputs to ", 0), 0u) << toast();
  stop_recording();
  EXPECT_EQ(files_in(frontend.movies_dir).size(), 1u);

  // Each folder made impossible: a file stands where it would go.
  log_open(log_path.c_str());
  struct failing_write {
    const char *folder;
    std::function<void()> write;
    std::string toast_start;
    std::string log_start;
  };
  const std::string states = std::string(frontend.states_dir);
  const std::string slot = fs::path(slot_file(1)).filename().string();
  const std::string game_folder = fs::path(slot_file(1)).parent_path().filename().string();
  const failing_write cases[] = {
      {"nvram", [&] { frames(120); }, "NVRAM save failed: " + std::string(nv),
       "NVRAM save failed: " + std::string(nv) + " (Not a directory)"},
      {"screenshots", [] { take_screenshot(); }, "Screenshot failed: " + std::string(frontend.screenshots_dir) + "/",
       "Screenshot failed: " + std::string(frontend.screenshots_dir) + "/"},
      {"states", [] { save_slot(1); }, "Save failed: cannot write " + states + "/" + game_folder + "/" + slot,
       "Save failed: cannot write " + states + "/" + game_folder + "/" + slot + " (Not a directory)"},
      {"movies", [] { start_recording(); }, "Cannot start recording: " + std::string(frontend.movies_dir) + "/movie-",
       "Cannot start recording: " + std::string(frontend.movies_dir) + "/movie-"},
  };
  for (const failing_write &c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir + "/data/" + c.folder;
    fs::remove_all(folder);
    write_bytes(folder, {'x'});
    frontend.menu_state.toast_text[0] = '\0';
    c.write();
    EXPECT_EQ(toast().rfind(c.toast_start, 0), 0u) << toast();
    const std::string reason = " (Not a directory)";
    EXPECT_EQ(toast().substr(toast().size() - std::min(toast().size(), reason.size())), reason) << toast();
    // The log line is the toast's text, which has room for the whole of it.
    EXPECT_NE(log().find("] " + toast() + "\n"), std::string::npos) << log();
    const std::string text = log();
    const size_t at = text.find(c.log_start);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), reason.size())), reason) << line;
    fs::remove(folder);
  }
}

// Names that a writer stamped with the time may take from now on: one per
// second from a second ago to ten seconds ahead.
std::vector<std::string> stamped_names(const char *format) {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 10; t++) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[64], name[160];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::snprintf(name, sizeof name, format, stamp);
    names.push_back(name);
  }
  return names;
}

// Each save that can meet something of the user's under its name: what is
// not a regular file (a FIFO, device, socket, folder) is never opened,
// truncated or replaced, and the save says "Not a regular file"; a link is
// replaced itself where the save replaces its file (states, NVRAM and their
// copies), never what it leads to; screenshots and movies replace nothing.
TEST_F(Persist, SavesNeverReplaceWhatIsNotARegularFile) {
  using namespace odd_files;
  play();
  frames(1);
  char nv_buffer[PATH_BUFFER];
  nvram_file_path(nv_buffer, sizeof nv_buffer);
  const std::string nv = nv_buffer, slot = slot_file(1);
  const std::string shots = frontend.screenshots_dir, movies = frontend.movies_dir;
  const std::vector<uint8_t> refused{1, 2, 3, 4, 5};
  struct writer {
    const char *what;
    std::function<std::vector<std::string>()> prepare;  // the names where the thing goes
    std::function<void()> write;
    bool replaces;        // a link or a file under the name gives way to the new file
    std::string refusal;  // the log line of a refused name ("" when another name is taken)
  };
  const std::string bak = slot + ".bak", bad = nv + ".bad";
  const writer writers[] = {
      {"state slot", [&] { return std::vector<std::string>{slot}; }, [] { save_slot(1); }, true,
       "Save failed: cannot write " + slot + " (Not a regular file)"},
      {"state backup",
       [&] {
         save_slot(1);  // a regular slot file to back up
         return std::vector<std::string>{bak};
       },
       [] { save_slot(1); }, true, "state backup failed: " + bak + " (Not a regular file)"},
      {"NVRAM file",
       [&] {
         save_nvram();  // a success: the failures of the case before are over
         fs::remove(nv);
         return std::vector<std::string>{nv};
       },
       [&] {
         frames(30);  // the test game changes its NVRAM every 30 frames
         save_nvram();
       },
       true, "NVRAM save failed: " + nv + " (Not a regular file)"},
      {"refused NVRAM copy",
       [&] {
         save_nvram();
         write_bytes(nv, refused);
         play();
         return std::vector<std::string>{bad};
       },
       [&] {
         frames(30);
         save_nvram();
       },
       true, "NVRAM save failed: " + bad + " (Not a regular file)"},
      {"screenshot",
       [&] {
         frontend.frame_counter = 777;
         std::vector<std::string> paths;
         for (const std::string &name : stamped_names("alpha-shot-%s-777.png")) paths.push_back(shots + "/" + name);
         return paths;
       },
       [] { take_screenshot(); }, false, ""},
      {"movie",
       [&] {
         std::vector<std::string> paths;
         for (const std::string &name : stamped_names("movie-alpha-%s.femv")) paths.push_back(movies + "/" + name);
         return paths;
       },
       [&] {
         start_recording();
         frames(2);
         stop_recording();
       },
       false, ""},
  };
  for (const writer &w : writers) {
    for (const kind k : {PLAIN_FILE, FIFO, DEVICE, SOCKET, FOLDER, LINK_TO_FILE, LINK_TO_FIFO, LINK_TO_DEVICE,
                         LINK_TO_FOLDER, DANGLING_LINK}) {
      SCOPED_TRACE(std::string(w.what) + ", " + kind_name(k));
      for (const std::string &folder :
           {std::string(frontend.states_dir), std::string(frontend.nvram_dir), shots, movies}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
      }
      log_open(log_path.c_str());
      const std::vector<std::string> paths = w.prepare();
      std::vector<std::string> before;
      std::string skip;
      for (const std::string &path : paths) {
        fs::create_directories(fs::path(path).parent_path());
        if (!make(k, path, skip)) break;
        before.push_back(state_with_target(path));
      }
      if (before.size() != paths.size()) {
        ASSERT_FALSE(skip.empty()) << "could not make it";
        continue;
      }
      frontend.menu_state.toast_text[0] = '\0';
      w.write();
      const std::string text = log();
      for (size_t i = 0; i < paths.size(); i++) {
        const std::string &path = paths[i];
        if (w.replaces && (k == PLAIN_FILE || is_link(k))) {
          EXPECT_EQ(state(path).rfind("file:", 0), 0u) << state(path);
          EXPECT_NE(state(path), std::string("file:") + OLD_TEXT) << "not written";
          if (is_link(k)) {
            const std::string link = before[i].substr(0, before[i].find(" -> "));
            EXPECT_EQ(before[i].substr(link.size()), " -> " + state(link.substr(5))) << "the link's end was touched";
          }
        } else {
          EXPECT_EQ(state_with_target(path), before[i]);
        }
      }
      if (!w.replaces) {
        EXPECT_EQ(toast().find("failed"), std::string::npos) << toast();
        EXPECT_EQ(text.find("Cannot write"), std::string::npos) << text;
      } else if (!(k == PLAIN_FILE || is_link(k))) {
        EXPECT_NE(text.find(w.refusal + "\n"), std::string::npos) << text;
      }
    }
  }
  // The refused file stayed where it was while its copy's name was taken.
  EXPECT_EQ(frontend.nvram_refused, 0);
}

// The new file of a save keeps the permission bits of the file it replaces:
// settings (through a link, the mode of the file it leads to), states, NVRAM
// and PNG files.
TEST_F(Persist, ReplacedFilesKeepTheirMode) {
  play();
  frames(1);
  char nv[PATH_BUFFER];
  nvram_file_path(nv, sizeof nv);
  const std::string settings_file = dir + "/dotfiles/corvessa.ini", png = dir + "/exit.png";
  fs::create_directories(dir + "/dotfiles");
  write_bytes(settings_file, {'[', 'x', ']', '\n'});
  fs::remove(frontend.settings_path);
  ASSERT_EQ(symlink(settings_file.c_str(), frontend.settings_path), 0);
  struct mode_case {
    const char *what;
    std::string file;  // where the mode is set and looked at
    mode_t mode;
    std::function<void()> write;
  };
  const std::vector<uint32_t> rgb(4 * 4, 0x123456);
  const mode_case cases[] = {
      {"settings through a link", settings_file, 0600,
       [] {
         frontend.volume = (frontend.volume + 7) % 100;
         save_settings();
       }},
      {"state slot", slot_file(1), 0640, [] { save_slot(1); }},
      {"NVRAM file", nv, 0600,
       [&] {
         frames(30);  // the test game changes its NVRAM every 30 frames
         save_nvram();
       }},
      {"PNG", png, 0755,
       [&] { ASSERT_TRUE(write_png_rgb(png.c_str(), reinterpret_cast<const uint8_t *>(rgb.data()), 4, 4)); }},
  };
  const mode_t old_mask = umask(022);
  for (const mode_case &c : cases) {
    SCOPED_TRACE(c.what);
    c.write();  // the first write makes the file
    ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
    struct stat first, st;
    ASSERT_EQ(stat(c.file.c_str(), &first), 0);
    c.write();
    ASSERT_EQ(stat(c.file.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, first.st_ino) << "not replaced";
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
  }
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(lstat(frontend.settings_path, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The .bak copy of a slot is as private as the slot it copies, and of its
// group, whatever an older copy allowed and whatever the umask.
TEST_F(Persist, TheSlotBackupHasTheModeAndGroupOfTheSlot) {
  play();
  frames(2);
  struct backup_case {
    const char *what;
    int32_t slot;
    mode_t slot_mode, older_backup_mode;  // 0: no older copy
    bool games_group;                     // the slot belongs to group games (60)
  };
  const backup_case cases[] = {
      {"private autosave", 0, 0600, 0, false},
      {"private autosave over a wider copy", 0, 0600, 0644, false},
      {"slot the group may read", 1, 0640, 0, false},
      {"slot of games", 2, 0640, 0600, true},
  };
  const mode_t old_mask = umask(022);
  for (const backup_case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.games_group && geteuid() != 0) {
      std::printf("skipped: %s: giving a file another group needs root\n", c.what);
      continue;
    }
    const std::string slot = slot_file(c.slot), backup = slot + ".bak";
    ASSERT_TRUE(save_slot(c.slot));
    fs::remove(backup);
    if (c.older_backup_mode) {
      write_bytes(backup, {'o', 'l', 'd'});
      ASSERT_EQ(chmod(backup.c_str(), c.older_backup_mode), 0);
    }
    ASSERT_EQ(chmod(slot.c_str(), c.slot_mode), 0);
    if (c.games_group) {
      ASSERT_EQ(chown(slot.c_str(), uid_t(-1), 60), 0);
    }
    struct stat original;
    ASSERT_EQ(stat(slot.c_str(), &original), 0);
    const std::string old_bytes = read_text(slot);
    frames(1);
    ASSERT_TRUE(save_slot(c.slot));
    struct stat st;
    ASSERT_EQ(stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.slot_mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_gid, original.st_gid);
    EXPECT_EQ(read_text(backup), old_bytes);
  }
  umask(old_mask);
}

// A movie is made like every other new file of the program: 0666 less the
// umask.
TEST_F(Persist, AMovieIsMadeWithTheModeOfEveryNewFile) {
  play();
  const std::pair<mode_t, mode_t> cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
  const mode_t old_mask = umask(022);
  for (const auto &[mask, expect] : cases) {
    SCOPED_TRACE(mask);
    umask(mask);
    start_recording();
    umask(022);
    const std::string path = frontend.movie_path;
    ASSERT_TRUE(movie_active()) << toast();
    frames(2);
    stop_recording();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, expect) << std::oct << (st.st_mode & 07777);
  }
  umask(old_mask);
}

// Settings are saved at many moments: a save that keeps failing the same
// way is logged once; a success or another reason lets the next failure be
// logged again. What the link leads to is never touched.
TEST_F(Persist, ASettingsSaveThatKeepsFailingIsLoggedOnce) {
  play();
  const std::string fifo = dir + "/fifo", line = "could not write settings to " + std::string(frontend.settings_path);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto count = [&](const std::string &what) {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  fs::remove(frontend.settings_path);
  ASSERT_EQ(symlink(fifo.c_str(), frontend.settings_path), 0);
  for (int i = 0; i < 3; i++) save_settings();
  EXPECT_EQ(count(line + " (Not a regular file)\n"), 1u) << log();
  // The link now leads into a folder that is not there: another reason.
  fs::remove(frontend.settings_path);
  ASSERT_EQ(symlink((dir + "/gone/settings.ini").c_str(), frontend.settings_path), 0);
  save_settings();
  save_settings();
  EXPECT_EQ(count(line + " (" + std::strerror(ENOENT) + ")\n"), 1u) << log();
  // It works again, then fails as at first.
  fs::remove(frontend.settings_path);
  save_settings();
  EXPECT_TRUE(fs::is_regular_file(frontend.settings_path));
  fs::remove(frontend.settings_path);
  ASSERT_EQ(symlink(fifo.c_str(), frontend.settings_path), 0);
  save_settings();
  save_settings();
  EXPECT_EQ(count(line + " (Not a regular file)\n"), 2u) << log();
  EXPECT_EQ(count(line), 3u) << log();
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A write of the NVRAM file that failed is tried again at every save, also
// when the game has not changed its NVRAM since (the adapter counts an image
// as saved once it has handed it over). The first failure, and each change of
// its reason, is told on screen and in the log, the tries between are not;
// the recovery is logged, and so is an NVRAM still not saved at exit.
TEST_F(Persist, AFailedNvramWriteIsTriedAgainUntilItSucceeds) {
  char nv_buffer[PATH_BUFFER];
  play();
  nvram_file_path(nv_buffer, sizeof nv_buffer);
  const std::string nv = nv_buffer, bad = nv + ".bad";
  const std::vector<uint8_t> refused{1, 2, 3, 4, 5};
  write_bytes(nv, refused);
  fs::create_directory(bad);
  play();
  const uint32_t saves = test_counters.nvram_saves;
  frames(30);  // the test game changes its NVRAM every 30 frames
  const std::string failed = "NVRAM save failed: " + bad + " (Not a regular file)";
  frontend.menu_state.toast_text[0] = '\0';
  save_nvram();
  EXPECT_EQ(toast(), failed);
  frontend.menu_state.toast_text[0] = '\0';
  for (int i = 0; i < 2; i++) save_nvram();
  EXPECT_EQ(toast(), "") << "told again for the same reason";
  // Only the first of these found a change; each took the image and tried.
  const uint32_t tries = test_counters.nvram_saves - saves;
  EXPECT_GE(tries, 3u) << "a failed write was not tried again";
  EXPECT_EQ(test_support::read_file(nv), refused);
  EXPECT_TRUE(fs::is_directory(bad));
  std::string text = log();
  EXPECT_NE(text.find(failed + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(failed + "\n"), text.rfind(failed + "\n")) << "logged more than once: " << text;

  // Another reason is told at once, and so is the first one when it is back.
  frontend.adapter_copy.nvram_save = no_memory_size;
  save_nvram();
  EXPECT_EQ(toast(), "NVRAM save failed: " + nv + " (out of memory)");
  frontend.adapter_copy.nvram_save = records[0].nvram_save;
  save_nvram();
  EXPECT_EQ(toast(), failed);

  // The name is free again: the next save, with nothing changed, writes.
  fs::remove(bad);
  save_nvram();
  EXPECT_EQ(test_support::read_file(bad), refused);
  EXPECT_EQ(test_support::read_file(nv).size(), 16u);
  text = log();
  EXPECT_NE(text.find("NVRAM saved to " + nv + " after 5 failed attempts\n"), std::string::npos) << text;
  // Written and unchanged: the next save leaves the file alone.
  const uint32_t after = test_counters.nvram_saves;
  save_nvram();
  EXPECT_EQ(test_counters.nvram_saves, after);

  // At the end of the game the same holds: the last try is the one at exit.
  frames(30);
  ASSERT_EQ(chmod(nv.c_str(), 0644), 0);
  fs::remove(nv);
  fs::create_directory(nv);  // the file's own name taken by a folder
  save_nvram();
  fs::remove(nv);
  end_game(false);
  EXPECT_EQ(test_support::read_file(nv).size(), 16u);
  text = log();
  EXPECT_NE(text.find("NVRAM save failed: " + nv + " (Not a regular file)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("NVRAM saved to " + nv + " after 1 failed attempt\n"), std::string::npos) << text;

  // Still failing when the program ends: the last line says so.
  start_game();
  frames(30);
  fs::remove(nv);
  fs::create_directory(nv);
  save_nvram();
  save_nvram_last("at exit");
  text = log();
  EXPECT_NE(text.find("NVRAM not saved at exit: " + nv + " (Not a regular file); 2 failed attempts\n"),
            std::string::npos)
      << text;
  fs::remove(nv);

  // So does a game that goes for another ROM set or another game, once, for
  // the moment it goes: a switch that loads the other game's set, or finds
  // none, and the exit after it do not say it again.
  struct going {
    std::function<void()> go;
    std::string when;
    const char *other_set;  // the other game's configured set
  };
  const going goes[] = {
      {[&] { load_rom(rom.c_str()); }, "before another ROM set was loaded", ""},
      {[] { switch_version(1); }, "before the switch to another game", ""},
      {[] { switch_version(1); }, "before the switch to another game", "beta.rom"},
  };
  const std::string not_saved = "NVRAM not saved ";
  for (const going &g : goes) {
    SCOPED_TRACE(g.when + " " + g.other_set);
    if (frontend.version_index != 0) switch_version(0);
    const std::string other = g.other_set[0] ? dir + "/" + g.other_set : "";
    path_copy(frontend.version_rom_paths[1], PATH_BUFFER, other.c_str());
    play();
    frames(30);
    fs::remove(nv);
    fs::create_directory(nv);
    save_nvram();
    const std::string before = log();
    g.go();
    EXPECT_EQ(frontend.rom_loaded, g.other_set[0] || g.when == goes[0].when);
    fs::remove(nv);  // a game that loads now saves its own file
    save_nvram_last("at exit");
    text = log().substr(before.size());
    EXPECT_NE(text.find(not_saved + g.when + ": " + nv + " (Not a regular file); 2 failed attempts\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(not_saved), text.rfind(not_saved)) << "said more than once: " << text;
  }
}

TEST_F(Persist, MovieRecordsAndPlaysBackToTheSamePicture) {
  play();
  frames(7);
  start_recording();
  const std::string status = frontend.movie_status;
  ASSERT_EQ(status.rfind("REC movie-alpha-", 0), 0u) << status;
  const std::string name = status.substr(4);
  EXPECT_EQ(toast(), "Recording inputs to " + name);
  frames(25);
  const std::vector<uint32_t> final_picture(frontend.frame_rgb, frontend.frame_rgb + 320 * 240);
  stop_recording();
  EXPECT_EQ(toast(), "Recording saved");
  EXPECT_STREQ(frontend.movie_status, "");
  const std::string path = std::string(frontend.movies_dir) + "/" + name;
  std::map<std::string, std::string> m = oracle_fields("read-movie '" + path + "'");
  const size_t length = std::stoul(m["length"]);
  EXPECT_EQ(fs::file_size(path), 12 + length + 4 * 25);
  EXPECT_EQ(m["frames"], "25");
  EXPECT_EQ(m["tail_bytes"], "100");
  EXPECT_EQ(m["container.frames"], "7");
  EXPECT_EQ(m["container.crc_ok"], "1");

  // Words of the player's choosing reach the game frame by frame.
  std::vector<uint8_t> bytes = test_support::read_file(path);
  for (int i = 0; i < 25; i++) bytes[12 + length + 4 * size_t(i)] = uint8_t(i == 24 ? 0x10 : i % 3);
  write_bytes(path, bytes);

  // Play it over a different game state.
  frames(40);
  ASSERT_TRUE(play_latest_movie());
  EXPECT_EQ(std::string(frontend.movie_status), "PLAY " + name);
  EXPECT_EQ(test_counters.frames, 7u);
  frames(25);
  EXPECT_EQ(test_counters.last_input, 0x10u);
  EXPECT_EQ(frontend.frame_rgb[1], 0x10u);
  EXPECT_EQ(frontend.frame_rgb[0], 32u);
  for (size_t i = 2; i < final_picture.size(); i += 97) ASSERT_EQ(frontend.frame_rgb[i], final_picture[i]) << i;
  // The data is used up: the next frame ends the playback and runs with 0.
  frames(1);
  EXPECT_EQ(test_counters.last_input, 0u);
  EXPECT_STREQ(frontend.movie_status, "");
  EXPECT_EQ(toast(), "Playback finished");
  // The toast's line and the playback's own, once each.
  const std::string played = log();
  for (const char *line : {"] Playback finished\n", "] movie playback finished\n"}) {
    EXPECT_NE(played.find(line), std::string::npos) << line << played;
    EXPECT_EQ(played.find(line), played.rfind(line)) << line << played;
  }
}

// A recording whose file or folder is removed while it runs is put back
// under its name, byte for byte, from the open file when it ends; a name
// taken meanwhile by another file is left alone and the recording gets the
// next one. When it cannot be put back it is called lost, never saved.
TEST_F(Persist, ARecordingWhoseFileWentIsPutBackOrCalledLost) {
  play();
  frames(7);
  const std::string movies = frontend.movies_dir, kept = dir + "/kept.femv";
  struct gone_case {
    const char *what;
    std::function<void(const std::string &)> remove;  // given the movie's path
    bool put_back;
    bool second_name;
  };
  const gone_case cases[] = {
      {"nothing removed", [](const std::string &) {}, false, false},
      {"the folder removed", [&](const std::string &) { fs::remove_all(movies); }, true, false},
      {"only the file removed", [](const std::string &path) { fs::remove(path); }, true, false},
      {"another file under the name",
       [](const std::string &path) {
         fs::remove(path);
         write_bytes(path, {'m', 'i', 'n', 'e'});
       },
       true, true},
  };
  for (const gone_case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(kept);
    log_open(log_path.c_str());
    start_recording();
    const std::string name = std::string(frontend.movie_status).substr(4);
    const std::string path = movies + "/" + name;
    frames(10);
    // A second name for the same file keeps its bytes to compare with.
    ASSERT_EQ(link(path.c_str(), kept.c_str()), 0);
    c.remove(path);
    frames(20);
    stop_recording();
    EXPECT_EQ(toast(), "Recording saved");
    const std::string text = log();
    const std::string placed = c.second_name ? movies + "/" + name.substr(0, name.size() - 5) + "_02.femv" : path;
    if (c.put_back) {
      EXPECT_NE(text.find("recording " + path + " had gone: written again from the open file as " + placed + "\n"),
                std::string::npos)
          << text;
    } else {
      EXPECT_EQ(text.find("had gone"), std::string::npos) << text;
    }
    if (c.second_name) {
      EXPECT_EQ(test_support::read_file(path), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    }
    const std::vector<uint8_t> bytes = test_support::read_file(placed);
    EXPECT_EQ(bytes, test_support::read_file(kept));
    std::map<std::string, std::string> m = oracle_fields("read-movie '" + placed + "'");
    EXPECT_EQ(bytes.size(), 12 + std::stoul(m["length"]) + 4 * 30);
    EXPECT_EQ(m["frames"], "30");
    EXPECT_EQ(m["container.crc_ok"], "1");
    for (const std::string &n : files_in(movies)) EXPECT_EQ(n.find(".tmp."), std::string::npos) << n;
    for (const std::string &n : files_in(movies)) fs::remove(movies + "/" + n);
  }

  // Where the folder was, a file now stands: the recording cannot be put back.
  log_open(log_path.c_str());
  start_recording();
  const std::string path = movies + "/" + std::string(frontend.movie_status).substr(4);
  frames(3);
  fs::remove_all(movies);
  write_bytes(movies, {'x'});
  stop_recording();
  EXPECT_EQ(toast().rfind("Recording lost: " + path, 0), 0u) << toast();
  EXPECT_NE(log().find("Recording lost: " + path + " (Not a directory)\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("Recording saved\n"), std::string::npos) << log();
  fs::remove(movies);
}

// The recording is put back from its open file also where /proc is not
// mounted (a container, a chroot): here in a child with a mount namespace of
// its own that has /proc taken away.
TEST_F(Persist, ARecordingIsPutBackWithoutProc) {
  play();
  frames(7);
  log_open(log_path.c_str());
  start_recording();
  const std::string movies = frontend.movies_dir, kept = dir + "/kept.femv";
  const std::string path = movies + "/" + std::string(frontend.movie_status).substr(4);
  frames(10);
  ASSERT_EQ(link(path.c_str(), kept.c_str()), 0);
  fs::remove(path);
  frames(20);
  // Both processes share the open file: nothing may be left buffered for the
  // parent to write after the child has read it.
  ASSERT_EQ(std::fflush(frontend.movie_file), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/fd", F_OK) == 0)
      _exit(77);
    stop_recording();
    _exit(toast() == "Recording saved" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The parent's own recording ends without a word: its file is the child's business.
  std::fclose(frontend.movie_file);
  frontend.movie_file = nullptr;
  frontend.movie_status[0] = '\0';
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "a mount namespace without /proc cannot be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not called saved\n" << log();
  EXPECT_NE(log().find("recording " + path + " had gone: written again from the open file as " + path + "\n"),
            std::string::npos)
      << log();
  const std::vector<uint8_t> bytes = test_support::read_file(path);
  EXPECT_EQ(bytes, test_support::read_file(kept));
  std::map<std::string, std::string> m = oracle_fields("read-movie '" + path + "'");
  EXPECT_EQ(bytes.size(), 12 + std::stoul(m["length"]) + 4 * 30);
  EXPECT_EQ(m["frames"], "30");
}

TEST_F(Persist, DamagedMoviesAndTheChoiceOfTheLatest) {
  play();
  frames(3);
  save_slot(1);
  const std::string crafted = dir + "/crafted";
  fs::create_directories(crafted);
  auto cases = oracle_cases("craft-movies '" + slot_file(1) + "' '" + crafted + "'");
  ASSERT_EQ(cases.size(), 6u);
  const std::string movies = frontend.movies_dir;
  for (const auto &[file, expected] : cases) {
    const std::string target = movies + "/" + fs::path(file).filename().string();
    fs::copy_file(file, target);
    frontend.menu_state.message_text[0] = '\0';
    EXPECT_FALSE(play_latest_movie()) << file;
    if (expected.rfind("Movie file", 0) == 0) {
      EXPECT_EQ(toast(), expected) << file;
    } else {
      EXPECT_STREQ(frontend.menu_state.message_title, "Cannot play movie");
      EXPECT_EQ(std::string(frontend.menu_state.message_text), expected) << file;
    }
    EXPECT_EQ(frontend.movie_buffer, nullptr);
    fs::remove(target);
  }
  EXPECT_FALSE(play_latest_movie());
  EXPECT_EQ(toast(), "No recorded movies yet");

  // Only "movie-alpha-" names ending in ".femv" are candidates; the greatest wins.
  std::vector<uint8_t> good = test_support::read_file(slot_file(1));
  std::vector<uint8_t> movie = {'F', 'E', 'M', 'O', 'V', 'I', 'E', '1'};
  for (int i = 0; i < 4; i++) movie.push_back(uint8_t(good.size() >> (8 * i)));
  movie.insert(movie.end(), good.begin(), good.end());
  write_bytes(movies + "/movie-alpha-20240101-000000.femv", movie);
  write_bytes(movies + "/movie-alpha-20250101-000000.femv", movie);
  write_bytes(movies + "/movie-beta-20290101-000000.femv", {1});
  write_bytes(movies + "/movie-alphax-20290101-000000.femv", {1});
  write_bytes(movies + "/movie-alpha-20290101-000000.femv.old", {1});
  fs::create_directories(movies + "/movie-alpha-20300101-000000.femv");
  ASSERT_TRUE(play_latest_movie()) << toast() << frontend.menu_state.message_text;
  EXPECT_STREQ(frontend.movie_status, "PLAY movie-alpha-20250101-000000.femv");
  // A movie of exactly 12 + L bytes plays no frame: the first one ends it with the word 0.
  frames(1);
  EXPECT_EQ(frontend.movie_buffer, nullptr);
  EXPECT_EQ(test_counters.last_input, 0u);
  EXPECT_EQ(toast(), "Playback finished");

  // Two recordings in one second keep two files; the later one is played.
  start_recording();
  const std::string first = frontend.movie_status;
  start_recording();
  const std::string second = frontend.movie_status;
  ASSERT_NE(first, second);
  stop_recording();
  ASSERT_TRUE(play_latest_movie());
  EXPECT_EQ(std::string(frontend.movie_status), "PLAY " + second.substr(4));
}

TEST_F(Persist, ReplacingTheStateEndsAMovie) {
  play();
  frames(4);
  save_slot(1);
  start_recording();
  frames(4);
  ASSERT_TRUE(load_slot(1));
  EXPECT_EQ(frontend.movie_file, nullptr);
  EXPECT_STREQ(frontend.movie_status, "");
  EXPECT_EQ(toast(), "Loaded slot 1; movie stopped");

  // Two compressed states in the ring (the test game has no snapshots of
  // its own, so starting the movie keeps them).
  two_rewind_states();
  ASSERT_TRUE(play_latest_movie());
  ASSERT_EQ(frontend.rewind_ring.count, 2);
  EXPECT_TRUE(rewind_step(true));
  EXPECT_EQ(frontend.movie_buffer, nullptr);
  EXPECT_STREQ(frontend.movie_status, "");
  EXPECT_EQ(toast(), "Playback finished");
}

// Stepping back ends a movie with the usual toast; its log line says why.
TEST_F(Persist, RewindEndingAMovieSaysWhyInTheLog) {
  struct movie_case {
    const char *name;
    bool playing;
    const char *toast;
  };
  // The recording comes first: it leaves the movie that the playback plays.
  const movie_case cases[] = {{"recording", false, "Recording saved"}, {"playback", true, "Playback finished"}};
  play();
  frames(4);
  for (const movie_case &c : cases) {
    SCOPED_TRACE(c.name);
    two_rewind_states();
    if (c.playing)
      ASSERT_TRUE(play_latest_movie());
    else
      start_recording();
    frames(2);
    ASSERT_TRUE(movie_active());
    EXPECT_TRUE(rewind_step(true));
    EXPECT_FALSE(movie_active());
    EXPECT_EQ(toast(), c.toast);
    const std::string text = log();
    const size_t line = text.find(std::string(c.toast) + " (ended by Rewind");
    EXPECT_NE(line, std::string::npos) << text;
  }
  // Stopped by the player, the log line is the toast alone.
  start_recording();
  stop_recording();
  EXPECT_NE(log().find("Recording saved\n"), std::string::npos) << log();
}

// Every way a playback ends gives its toast and the log line of its own,
// once: the game's end, start or switch, a loaded slot, Rewind, another
// movie, Stop Recording, and the data running out.
TEST_F(Persist, EveryEndOfAPlaybackLogsIt) {
  struct end_case {
    const char *name;
    std::function<void()> end;
    bool plays_on;  // a new playback took the old one's place
  };
  const end_case cases[] = {
      {"its data ran out", [&] { frames(6); }, false},
      {"start_game", [] { start_game(); }, false},
      {"end_game", [] { end_game(false); }, false},
      {"a slot load", [] { ASSERT_TRUE(load_slot(1)); }, false},
      {"Rewind",
       [&] {
         two_rewind_states();
         EXPECT_TRUE(rewind_step(true));
       },
       false},
      {"a recording starting", [] { start_recording(); }, false},
      {"another playback", [] { ASSERT_TRUE(play_latest_movie()); }, true},
      {"Stop Recording", [] { stop_recording(); }, false},
      {"a version switch", [] { switch_version(1); }, false},  // last: the movies are the first version's
  };
  play();
  frames(3);
  save_slot(1);
  start_recording();
  frames(5);
  stop_recording();
  for (const end_case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!frontend.running) start_game();
    ASSERT_TRUE(play_latest_movie());
    const size_t before = log().size();
    c.end();
    const std::string text = log().substr(before);
    EXPECT_EQ(frontend.movie_buffer != nullptr, c.plays_on);
    const size_t line = text.find("] movie playback finished\n");
    EXPECT_NE(line, std::string::npos) << text;
    EXPECT_EQ(line, text.rfind("] movie playback finished\n")) << text;
    const size_t toast_line = text.find("] Playback finished");
    EXPECT_NE(toast_line, std::string::npos) << text;
    EXPECT_EQ(toast_line, text.rfind("] Playback finished")) << text;
    end_movies();
  }
}

TEST_F(Persist, RewindRingBudgetOrderAndStepping) {
  play();
  game_adapter &a = frontend.adapter_copy;
  a.rewind_capture = fake_capture;
  a.rewind_restore = fake_restore;
  a.rewind_reset = fake_reset;
  fake_captures = fake_resets = fake_last_restored = 0;
  fake_snapshot_bytes = 64;
  rewind_ring &r = frontend.rewind_ring;

  // Off: nothing is kept and the key does nothing.
  frontend.rewind = 0;
  rewind_ring_reset();
  EXPECT_EQ(fake_resets, 1u);
  frames(8);
  EXPECT_EQ(fake_captures, 0u);
  EXPECT_FALSE(rewind_step(true));
  EXPECT_EQ(r.rewinding, 0);

  frontend.rewind = 1;
  frontend.rewind_mb = 64;
  rewind_ring_reset();
  ASSERT_NE(r.entries, nullptr);
  EXPECT_EQ(r.capacity, 4096);
  EXPECT_EQ(r.budget_bytes, size_t(64) << 20);
  // Only every fourth frame pushes.
  frames(7);
  EXPECT_EQ(r.count, 1);
  for (int i = 0; i < 4096; i++) {
    frontend.frame_counter = 4;
    rewind_push();
  }
  EXPECT_EQ(r.count, 4096);
  uint32_t oldest = 0;
  std::memcpy(&oldest, r.entries[r.head], 4);
  EXPECT_EQ(oldest, 2u);
  EXPECT_EQ(r.total_bytes, size_t(4096) * 64);

  // A budget of 16 MiB with 1 MiB snapshots keeps the newest 16.
  frontend.rewind_mb = 16;
  rewind_ring_reset();
  fake_snapshot_bytes = size_t(1) << 20;
  for (int i = 0; i < 20; i++) rewind_push();
  EXPECT_EQ(r.count, 16);
  std::memcpy(&oldest, r.entries[r.head], 4);
  EXPECT_EQ(oldest, fake_captures - 15);
  // A smaller limit trims only at the next push.
  r.budget_bytes = size_t(4) << 20;
  EXPECT_EQ(r.count, 16);
  rewind_push();
  EXPECT_EQ(r.count, 4);
  // One snapshot beyond the budget is still kept, alone.
  fake_snapshot_bytes = size_t(5) << 20;
  rewind_push();
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.total_bytes, size_t(5) << 20);

  // Two entries: holding restores the newer and leaves one; then it holds still.
  r.budget_bytes = size_t(64) << 20;
  fake_snapshot_bytes = 64;
  rewind_push();
  ASSERT_EQ(r.count, 2);
  EXPECT_TRUE(rewind_step(true));
  EXPECT_EQ(r.rewinding, 1);
  EXPECT_EQ(fake_last_restored, fake_captures);
  EXPECT_EQ(r.count, 1);
  fake_last_restored = 0;
  EXPECT_TRUE(rewind_step(true));
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(fake_last_restored, 0u);
  EXPECT_FALSE(rewind_step(false));
  EXPECT_EQ(r.rewinding, 0);
  fake_snapshot_bytes = 64;
}

TEST_F(Persist, RewindWithCompressedStatesStepsTheGameBack) {
  frontend.rewind = 1;
  play();  // start_game resets the ring with rewind on
  ASSERT_NE(frontend.rewind_ring.entries, nullptr);
  frames(12);
  ASSERT_EQ(frontend.rewind_ring.count, 3);  // frames 4, 8 and 12
  // Each entry: raw size, compressed size, then the zlib data of the state blob.
  const uint8_t *e = static_cast<const uint8_t *>(frontend.rewind_ring.entries[0]);
  uint32_t raw = 0, packed = 0;
  std::memcpy(&raw, e, 4);
  std::memcpy(&packed, e + 4, 4);
  EXPECT_EQ(raw, 16u);
  EXPECT_EQ(frontend.rewind_ring.sizes[0], size_t(packed) + 8);
  std::vector<uint8_t> state(raw);
  uLongf got = raw;
  ASSERT_EQ(uncompress(state.data(), &got, e + 8, packed), Z_OK);
  EXPECT_EQ(state[4], 4);  // the state of frame 4
  frames(2);
  EXPECT_TRUE(rewind_step(true));
  EXPECT_EQ(test_counters.frames, 12u);
  EXPECT_EQ(frontend.frame_rgb[0], 12u);
  EXPECT_TRUE(rewind_step(true));
  EXPECT_EQ(test_counters.frames, 8u);
  EXPECT_TRUE(rewind_step(true));
  EXPECT_EQ(test_counters.frames, 8u);  // the last snapshot stays
  frames(1);
  EXPECT_EQ(test_counters.frames, 9u);
}

TEST_F(Persist, RomCandidatesInOrder) {
  const std::string home = dir + "/home", appdir = dir + "/app";
  const std::vector<std::string> places = {dir + "/base/alpha.rom",      dir + "/data/alpha.rom",
                                           dir + "/data/roms/alpha.rom", home + "/Downloads/alpha.rom",
                                           home + "/roms/alpha.rom",     appdir + "/alpha.rom"};
  for (const std::string &p : places) {
    fs::create_directories(fs::path(p).parent_path());
    ASSERT_TRUE(test_write_rom(p.c_str()));
  }
  setenv("APPIMAGE", (appdir + "/Corvessa.AppImage").c_str(), 1);
  const std::string cwd = fs::current_path();
  fs::create_directories(dir + "/work");
  fs::current_path(dir + "/work");
  ASSERT_TRUE(test_write_rom((dir + "/work/alpha.rom").c_str()));
  for (size_t i = 0; i <= places.size(); i++) {
    char path[PATH_BUFFER] = "";
    autodetect_rom("alpha.rom", path);
    const std::string expected = i < places.size() ? places[i] : dir + "/work/alpha.rom";
    EXPECT_EQ(std::string(path), fs::weakly_canonical(expected).string()) << i;
    if (i < places.size()) fs::remove(places[i]);
  }
  // Without HOME and APPIMAGE their places are skipped and the bare name is last.
  ASSERT_TRUE(test_write_rom(places[3].c_str()));
  ASSERT_TRUE(test_write_rom(places[5].c_str()));
  unsetenv("HOME");
  unsetenv("APPIMAGE");
  char path[PATH_BUFFER] = "";
  autodetect_rom("alpha.rom", path);
  EXPECT_EQ(std::string(path), fs::weakly_canonical(dir + "/work/alpha.rom").string());
  // A configured folder that exists stays; a missing file is replaced.
  path_copy(path, sizeof path, dir.c_str());
  autodetect_rom("alpha.rom", path);
  EXPECT_EQ(std::string(path), dir);
  path_copy(path, sizeof path, (dir + "/gone.zip").c_str());
  autodetect_rom("alpha.rom", path);
  EXPECT_EQ(std::string(path), fs::weakly_canonical(dir + "/work/alpha.rom").string());
  fs::current_path(cwd);
}

// Remembered ROM checks belong to the frontend's state: a frontend started
// afresh checks the same unchanged file again.
TEST_F(Persist, AFreshFrontendForgetsRememberedRomChecks) {
  records[1].validate_rom = counting_validate;
  const std::string beta = dir + "/beta.rom";
  validate_calls = 0;
  for (int run = 0; run < 2; run++) {
    stop();
    start(0);
    play();
    path_copy(frontend.version_rom_paths[1], PATH_BUFFER, beta.c_str());
    refresh_rom_status();
    refresh_rom_status();
    EXPECT_EQ(frontend.version_status[1], 1);
    EXPECT_EQ(validate_calls, uint32_t(run + 1)) << "run " << run;
  }
}

TEST_F(Persist, RomStatusIsCachedUntilTheFileChanges) {
  records[1].validate_rom = counting_validate;
  stop();
  start(0);
  play();
  validate_calls = 0;
  refresh_rom_status();
  EXPECT_EQ(frontend.version_status[0], 1);
  EXPECT_EQ(frontend.version_status[1], 2);
  EXPECT_STREQ(frontend.version_status_text[1], "No ROM set configured (expected beta.rom).");
  const std::string beta = dir + "/beta.rom";
  path_copy(frontend.version_rom_paths[1], PATH_BUFFER, beta.c_str());
  refresh_rom_status();
  refresh_rom_status();
  EXPECT_EQ(frontend.version_status[1], 1);
  EXPECT_EQ(validate_calls, 1u);
  // Changed contents (size and time): checked again, and now refused.
  write_bytes(beta, {'n', 'o', 'p', 'e', '!', '!', '!', '!', '!'});
  utimbuf times{1000000000, 1000000000};
  utime(beta.c_str(), &times);
  refresh_rom_status();
  EXPECT_EQ(validate_calls, 2u);
  EXPECT_EQ(frontend.version_status[1], 3);
  EXPECT_STREQ(frontend.version_status_text[1], "not a test ROM set");
  refresh_rom_status();
  EXPECT_EQ(validate_calls, 2u);
  records[1].not_playable_reason = "Needs a newer board";
  refresh_rom_status();
  EXPECT_EQ(frontend.version_status[1], 4);
  EXPECT_STREQ(frontend.version_status_text[1], "Needs a newer board");
}

TEST_F(Persist, ChoosingRomFiles) {
  const std::string bad = dir + "/bad.zip";
  write_bytes(bad, {'x'});
  select_rom_file(bad.c_str());
  EXPECT_STREQ(frontend.menu_state.message_title, "ROM not usable");
  EXPECT_STREQ(frontend.menu_state.message_text,
               "bad.zip\n\nnot a test ROM set\n\nExpected: alpha.rom (original ROM set, unmodified).");
  EXPECT_EQ(frontend.rom_loaded, 0);

  // The current version, no game running: loaded at once.
  frontend.menu_state.depth = 2;
  select_rom_file(rom.c_str());
  EXPECT_EQ(frontend.rom_loaded, 1);
  EXPECT_EQ(toast(), "ROM ready: alpha.rom");
  EXPECT_EQ(frontend.menu_state.depth, 1);

  // With a game running: asked first, the game untouched.
  start_game();
  frames(3);
  std::string other = dir + "/deep";
  for (int i = 0; i < 8; i++) other += "/" + std::string(120, char('a' + i));
  other += "/alpha.rom";
  fs::create_directories(fs::path(other).parent_path());
  ASSERT_TRUE(test_write_rom(other.c_str()));
  select_rom_file(other.c_str());
  EXPECT_EQ(frontend.menu_state.confirm_type, 10);
  EXPECT_STREQ(frontend.menu_state.confirm_text, "Switch to alpha.rom? The current game will end.");
  EXPECT_EQ(frontend.running, 1);
  EXPECT_EQ(test_counters.frames, 3u);
  // The whole path waits, however long.
  EXPECT_EQ(std::string(frontend.pending_rom_path), other);
  leave_game(leave_destination{leave_to::rom_set, 0, other.c_str()});
  EXPECT_EQ(frontend.running, 0);
  EXPECT_EQ(std::string(frontend.rom_path), other);
  EXPECT_EQ(toast(), "ROM ready: alpha.rom");
  EXPECT_EQ(frontend.menu_state.depth, 1);
  EXPECT_EQ(frontend.menu_state.stack[0], SCREEN_MAIN);

  // Another version: its path is set and the running game goes on.
  start_game();
  frames(2);
  frontend.config_version = 1;
  select_rom_file((dir + "/beta.rom").c_str());
  EXPECT_EQ(toast(), "Beta Test: beta.rom ready");
  EXPECT_EQ(std::string(frontend.version_rom_paths[1]), dir + "/beta.rom");
  EXPECT_EQ(frontend.version_status[1], 1);
  EXPECT_EQ(frontend.running, 1);
}

TEST_F(Persist, SwitchingVersions) {
  // alpha2 has alpha's picture size and sound rate.
  game_adapter three[3] = {records[0], records[1], records[0]};
  three[2].id = "alpha2";
  three[2].title = "Alpha Two";
  app = test_app(three, 3);
  stop();
  start(0);
  play();
  frames(3);
  const std::string text_before = log();
  SDL_Texture *texture = frontend.game_texture;

  path_copy(frontend.version_rom_paths[2], PATH_BUFFER, rom.c_str());
  switch_version(2);
  EXPECT_EQ(frontend.game_texture, texture);
  EXPECT_EQ(frontend.rom_loaded, 1);
  EXPECT_EQ(frontend.running, 0);
  EXPECT_EQ(toast(), "Game: Alpha Two");
  EXPECT_STREQ(SDL_GetWindowTitle(frontend.window), "Corvessa: Test/Build - Alpha Two");
  size_t opened = 0;
  for (size_t at = 0; (at = log().find("] audio: ", at)) != std::string::npos; at++) opened++;
  EXPECT_EQ(opened, 1u);  // only the fixture's

  // beta: another size and rate, and no configured ROM.
  switch_version(1);
  EXPECT_STREQ(frontend.status_text, "No ROM set for Beta Test. Open ROM Configuration and pick beta.rom.");
  EXPECT_EQ(frontend.rom_loaded, 0);
  int w = 0, h = 0;
  ASSERT_NE(frontend.game_texture, nullptr);
  SDL_QueryTexture(frontend.game_texture, nullptr, nullptr, &w, &h);
  EXPECT_EQ(w * 1000 + h, 256224);
  opened = 0;
  for (size_t at = 0; (at = log().find("] audio: ", at)) != std::string::npos; at++) opened++;
  EXPECT_EQ(opened, 2u);
  EXPECT_NE(log().find("version: Beta Test (beta)"), std::string::npos);
  for (int i = 0; i < 256 * 224; i += 101) ASSERT_EQ(frontend.frame_rgb[i], 0u);

  // Confirmed while a game runs: autosaved (autosave_menu) and the main menu alone.
  switch_version(0);
  ASSERT_EQ(frontend.rom_loaded, 1);
  start_game();
  frames(5);
  frontend.autosave_menu = 1;
  frontend.menu_state.depth = 3;
  leave_game(leave_destination{leave_to::version, 2});
  EXPECT_EQ(frontend.version_index, 2);
  EXPECT_EQ(frontend.menu_state.depth, 1);
  EXPECT_EQ(frontend.menu_state.stack[0], SCREEN_MAIN);
  EXPECT_NE(log().find("autosaved to " + dir + "/data/states/alpha-7E570000/autosave.fest"), std::string::npos);
  (void)text_before;
}

// Seeded mutations of a good container and movie: the readers refuse or
// accept, never read outside the data (checked under the sanitizers).
TEST_F(Persist, ReadersSurviveMutations) {
  play();
  frames(3);
  save_slot(1);
  const std::vector<uint8_t> good = test_support::read_file(slot_file(1));
  std::mt19937 rng(1234);
  for (int i = 0; i < 20000; i++) {
    std::vector<uint8_t> c = good;
    const int kind = int(rng() % 4);
    if (kind == 0) {
      c.resize(rng() % (c.size() + 1));
    } else {
      const int edits = 1 + int(rng() % 4);
      for (int k = 0; k < edits; k++) {
        // Mostly the header and the length field, where the checks are.
        const size_t at = rng() % 2 ? rng() % 100 : rng() % c.size();
        c[at] = uint8_t(rng());
      }
      if (kind >= 2 && c.size() >= 4) {
        const uint32_t crc = uint32_t(crc32_z(0, c.data(), c.size() - 4));
        std::memcpy(&c[c.size() - 4], &crc, 4);
      }
    }
    // An exact-size heap copy, so that reading past the end is caught.
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(c.size() + 1));
    if (!c.empty()) std::memcpy(copy, c.data(), c.size());
    char message[160];
    size_t n = 0;
    const uint8_t *payload = parse_state_container(copy, c.size(), nullptr, &n, message, sizeof message);
    if (payload) {
      ASSERT_GE(payload, copy);
      ASSERT_LE(payload + n, copy + c.size());
    }
    std::free(copy);
  }
  std::vector<uint8_t> movie = {'F', 'E', 'M', 'O', 'V', 'I', 'E', '1'};
  for (int i = 0; i < 4; i++) movie.push_back(uint8_t(good.size() >> (8 * i)));
  movie.insert(movie.end(), good.begin(), good.end());
  for (int i = 0; i < 16; i++) movie.push_back(uint8_t(i));
  const std::string path = std::string(frontend.movies_dir) + "/movie-alpha-1.femv";
  for (int i = 0; i < 300; i++) {
    std::vector<uint8_t> m = movie;
    if (rng() % 3 == 0) m.resize(rng() % (m.size() + 1));
    for (int k = 0; k < 3 && !m.empty(); k++) {
      const size_t at = rng() % 2 ? rng() % std::min<size_t>(m.size(), 24) : rng() % m.size();
      m[at] = uint8_t(rng());
    }
    write_bytes(path, m);
    if (play_latest_movie())
      for (int k = 0; k < 6; k++) frontend_step_frame();
    end_movies();
  }
}

}  // namespace
