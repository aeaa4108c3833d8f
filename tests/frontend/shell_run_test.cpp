// The frontend run whole, in this process, with the test adapter under SDL's
// dummy video and audio drivers.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/persist/movies.h"
#include "frontend/shell/startup.h"
#include "frontend/test_hooks.h"
#include "frontend/ui/menu.h"
#include "frontend/ui/ui_draw.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

std::string read_text(const std::string &path) {
  std::vector<uint8_t> bytes = test_support::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

bool write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out);
}

// configparser's view of the settings file.
std::map<std::string, std::string> read_ini(const std::string &path) {
  return test_support::command_fields("python3 '" SHELL_TEST_DIR "/settings_dump.py' '" + path + "'");
}

struct png_image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads the 8-bit RGB files the frontend writes (filter type 0 on every row).
bool read_png(const std::string &path, png_image *out) {
  std::vector<uint8_t> f = test_support::read_file(path);
  if (f.size() < 8 || std::memcmp(f.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return false;
  std::vector<uint8_t> idat;
  for (size_t at = 8; at + 12 <= f.size();) {
    uint32_t len = be32(&f[at]);
    std::string type(reinterpret_cast<const char *>(&f[at + 4]), 4);
    if (at + 12 + len > f.size()) return false;
    if (type == "IHDR") {
      out->width = int(be32(&f[at + 8]));
      out->height = int(be32(&f[at + 12]));
    } else if (type == "IDAT") {
      idat.insert(idat.end(), f.begin() + long(at + 8), f.begin() + long(at + 8 + len));
    }
    at += 12 + len;
  }
  const size_t row = 1 + 3 * size_t(out->width);
  std::vector<uint8_t> raw(row * size_t(out->height));
  uLongf raw_size = uLongf(raw.size());
  if (uncompress(raw.data(), &raw_size, idat.data(), uLong(idat.size())) != Z_OK || raw_size != raw.size())
    return false;
  for (int y = 0; y < out->height; y++) {
    if (raw[size_t(y) * row] != 0) return false;
    out->rgb.insert(out->rgb.end(), raw.begin() + long(size_t(y) * row + 1), raw.begin() + long((size_t(y) + 1) * row));
  }
  return true;
}

// A save-state container as the slot writer lays it out (version 2).
std::vector<uint8_t> make_container(const char *id, uint32_t fingerprint, const std::vector<uint8_t> &payload) {
  const size_t thumb = 2 * 2 * 2;  // a 2 x 2 thumbnail
  std::vector<uint8_t> c(96 + thumb + 4 + payload.size() + 4, 0);
  std::memcpy(c.data(), "FESTATE1", 8);
  c[8] = 2;
  std::strncpy(reinterpret_cast<char *>(&c[12]), id, 31);
  std::memcpy(&c[44], "test 1", 6);
  auto put32 = [&](size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) c[at + size_t(i)] = uint8_t(x >> (8 * i));
  };
  put32(76, fingerprint);
  c[92] = 2;
  c[94] = 2;
  put32(96 + thumb, uint32_t(payload.size()));
  std::copy(payload.begin(), payload.end(), c.begin() + long(96 + thumb + 4));
  put32(c.size() - 4, uint32_t(crc32(0L, c.data(), uInt(c.size() - 4))));
  return c;
}

class ShellRun : public ::testing::Test {
 protected:
  std::string dir, rom, data_dir;
  game_adapter records[2];
  frontend_app app{};  // outlives the run: frontend_rom_path reads it afterwards

  void SetUp() override {
    dir = test_support::make_temp_dir("feshell");
    test_frontend_environment(dir);
    rom = dir + "/alpha.rom";
    ASSERT_TRUE(test_write_rom(rom.c_str()));
    data_dir = dir + "/Larkspindle/Corvessa - Test_Build";
    test_config = test_adapter_config{};
    test_reset_counters();
  }
  void TearDown() override { test_support::remove_tree(dir); }

  int run(std::vector<std::string> args, int32_t count = 2) {
    test_adapter_records(records);
    app = test_app(records, count);
    args.insert(args.begin(), "shell_test");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return frontend_run(&app, int(args.size()), argv.data());
  }
  std::string log() { return read_text(data_dir + "/frontend.log"); }
  std::string settings_path() { return data_dir + "/settings.ini"; }
};

TEST_F(ShellRun, NoMenuFramesExitsAndLogsCounters) {
  ASSERT_EQ(run({"--rom", rom, "--no-menu", "--frames", "60"}), 0);
  EXPECT_EQ(SDL_WasInit(0), 0u);
  // The run ends after the pass in which frame 60 ran; a pass runs up to 4.
  ASSERT_GE(test_counters.frames, 60u);
  ASSERT_LE(test_counters.frames, 63u);
  EXPECT_EQ(test_counters.resets, 1u);
  EXPECT_EQ(test_counters.unloads, 2u);  // before the load, and at exit
  // Default DIP words: each switch's default under its mask, the rest set.
  EXPECT_EQ(test_counters.dips[0], 0xFFFE);
  EXPECT_EQ(test_counters.dips[1], 0xFFDF);
  std::string text = log();
  EXPECT_NE(text.find("Corvessa: Test/Build starting; data folder "), std::string::npos);
  EXPECT_NE(text.find("version: Alpha Test (alpha)"), std::string::npos);
  EXPECT_NE(text.find("ROM loaded: "), std::string::npos);
  EXPECT_NE(text.find("exit: " + std::to_string(test_counters.frames) + " frames, 0 audio underruns"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("renderer: "), std::string::npos);
  // The NVRAM file is written at exit because it does not exist yet.
  EXPECT_FALSE(test_support::read_file(data_dir + "/nvram/alpha-7E570000.nv").empty());
  EXPECT_GT(test_counters.audio_frames, 0);
}

TEST_F(ShellRun, RejectedRecordsLeaveSdlAlone) {
  test_adapter_records(records);
  adapter_input many[41] = {};
  records[1].inputs = many;
  records[1].input_count = 41;
  app = test_app(records, 2);
  char name[] = "shell_test";
  char *argv[] = {name, nullptr};
  EXPECT_EQ(frontend_run(&app, 1, argv), 1);
  EXPECT_EQ(SDL_WasInit(0), 0u);
  EXPECT_EQ(frontend_run(nullptr, 1, argv), 1);
  game_adapter nine[9];
  for (game_adapter &r : nine) r = records[0];
  app = test_app(nine, 9);
  EXPECT_EQ(frontend_run(&app, 1, argv), 1);
  // A record whose DIP words do not fit the frontend's four.
  test_adapter_records(records);
  records[0].dip_word_count = 5;
  app = test_app(records, 2);
  EXPECT_EQ(frontend_run(&app, 1, argv), 1);
  EXPECT_EQ(frontend_run_single(&records[0], 1, argv), 1);
  EXPECT_EQ(SDL_WasInit(0), 0u);
  EXPECT_TRUE(test_support::read_file(data_dir + "/frontend.log").empty());
}

// Standard error on a terminal whose output is stopped (Ctrl+S) holds up
// nothing the frontend writes there: its log lines, SDL's own messages, the
// line of an SDL that does not start. Each run ends by itself, with its code.
TEST_F(ShellRun, AStoppedStandardErrorHoldsUpNothing) {
  struct stopped_case {
    const char *what;
    const char *video_driver;
    void (*on_frame)(uint32_t frame);
    int code;
  };
  const stopped_case cases[] = {
      {"a run to its end, logged", "dummy", nullptr, 0},
      {"a message of SDL's", "dummy",
       [](uint32_t frame) {
         if (frame == 1) SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "a message of SDL's");
       },
       0},
      {"SDL does not start", "no-such-driver", nullptr, 1},
  };
  for (const stopped_case &c : cases) {
    SCOPED_TRACE(c.what);
    test_config.on_frame = c.on_frame;
    setenv("SDL_VIDEODRIVER", c.video_driver, 1);
    const int status = test_support::status_with_standard_error_stopped([&] {
      return run({"--rom", rom, "--no-menu", "--frames", "30"});
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << "status " << status;
  }
  setenv("SDL_VIDEODRIVER", "dummy", 1);
}

TEST_F(ShellRun, FramesEndAMenuRunWithoutAGame) {
  // No ROM set: the menu stays open and --frames still ends the run.
  ASSERT_EQ(run({"--frames", "5"}), 0);
  EXPECT_EQ(test_counters.total_frames, 0u);
  EXPECT_NE(log().find("exit: 0 frames"), std::string::npos);
  EXPECT_STREQ(frontend.status_text, "No ROM set for Alpha Test. Open ROM Configuration and pick alpha.rom.");
}

TEST_F(ShellRun, StoppedGameShowsTheDialogAndTheRunEnds) {
  test_config.fail_at_frame = 3;
  ASSERT_EQ(run({"--rom", rom, "--no-menu", "--frames", "40"}), 0);
  EXPECT_EQ(test_counters.total_frames, 3u);  // nothing runs after the stop
  std::string text = log();
  EXPECT_NE(text.find("The game stopped: test stop at frame 3\n\nThe native translation"), std::string::npos) << text;
  EXPECT_NE(text.find("exit: 3 frames"), std::string::npos);
}

TEST_F(ShellRun, SixteenBitFramesAreExpandedForTheExitScreenshot) {
  test_config.frame16_only = true;
  std::string shot = dir + "/exit.png";
  ASSERT_EQ(run({"--rom", rom, "--no-menu", "--frames", "12", "--screenshot", shot}), 0);
  png_image png;
  ASSERT_TRUE(read_png(shot, &png));
  ASSERT_EQ(png.width, 320);
  ASSERT_EQ(png.height, 240);
  auto expand = [](uint32_t c) { return ((c >> 3) << 3) | ((c >> 3) >> 2); };
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; x += 5) {
      uint32_t p = test_pixel(320, 240, x, y, test_counters.frames, 0);
      const uint8_t *q = &png.rgb[(size_t(y) * 320 + size_t(x)) * 3];
      ASSERT_EQ(q[0], expand((p >> 16) & 0xFF)) << x << "," << y;
      ASSERT_EQ(q[1], expand((p >> 8) & 0xFF)) << x << "," << y;
      ASSERT_EQ(q[2], expand(p & 0xFF)) << x << "," << y;
    }
  // Pixel (0, 0) holds the frame count in blue: 12 to 15 keep 5-bit 1, which expands to 8.
  EXPECT_EQ(png.rgb[2], 8);
}

TEST_F(ShellRun, VersionArgumentAndStoredVersion) {
  ASSERT_TRUE(test_write_rom((dir + "/beta.rom").c_str()));
  std::string shot = dir + "/beta.png";
  ASSERT_EQ(run({"--version", "beta", "--rom", dir + "/beta.rom", "--no-menu", "--frames", "3", "--screenshot", shot}),
            0);
  png_image png;
  ASSERT_TRUE(read_png(shot, &png));
  EXPECT_EQ(png.width, 256);
  EXPECT_EQ(png.height, 224);
  std::map<std::string, std::string> ini = read_ini(settings_path());
  EXPECT_EQ(ini["(status)"], "0");
  EXPECT_EQ(ini["ui.version"], "beta");
  EXPECT_EQ(ini["display.rotation"], "3");  // the record's own rotation
  EXPECT_NE(ini["paths.rom_beta"].find("beta.rom"), std::string::npos);
  // Without --version the stored version is chosen, with its stored ROM path.
  test_reset_counters();
  ASSERT_EQ(run({"--no-menu", "--frames", "2"}), 0);
  EXPECT_EQ(frontend.version_index, 1);
  EXPECT_GE(test_counters.frames, 2u);
  EXPECT_NE(log().find("version: Beta Test (beta)"), std::string::npos);
  EXPECT_NE(std::string(frontend_rom_path("beta")).find("beta.rom"), std::string::npos);
  EXPECT_STREQ(frontend_rom_path("alpha"), "");
  EXPECT_STREQ(frontend_rom_path("gamma"), "");
  EXPECT_STREQ(frontend_rom_path(nullptr), "");
  // A bare --version stops the stored choice.
  test_reset_counters();
  ASSERT_EQ(run({"--frames", "1", "--version"}), 0);
  EXPECT_EQ(frontend.version_index, 0);
}

TEST_F(ShellRun, SettingsDefaultsClampsAndOverrides) {
  std::filesystem::create_directories(data_dir);
  ASSERT_TRUE(write_text(settings_path(),
                         "; a comment\n[display]\nwindow_scale=0\ngamma=0x40\nvsync=5\npacing=2\nbrightness=999\n"
                         "mask=-3\n[ui]\nslot=11\nrewind_mb=4\nmystery=keep me\n[input]\nt_up=1,2\nt_a=7,8,9\n"
                         "[gadgets]\nfps=1,4\n[custom]\nanything=at all\n"));
  ASSERT_EQ(run({"--rom", rom, "--no-menu", "--frames", "1", "--rotate", "5"}), 0);
  std::map<std::string, std::string> ini = read_ini(settings_path());
  ASSERT_EQ(ini["(status)"], "0");
  // clang-format off
  const std::pair<const char *, const char *> expected[] = {
      {"display.window_scale", "1"}, {"display.gamma", "64"},        {"display.vsync", "5"},
      {"display.pacing", "2"},       {"display.brightness", "150"},  {"display.mask", "0"},
      {"display.rotation", "1"},     {"display.fullscreen", "0"},    {"display.border", "1"},
      {"display.mask_strength", "30"}, {"ui.slot", "1"},             {"ui.rewind_mb", "16"},
      {"ui.mystery", "keep me"},     {"custom.anything", "at all"},  {"ui.accent", "6"},
      {"input.t_up", "82,-1,11"},    {"input.t_a", "7,8,9"},         {"input.t_coin", "34,-1,4"},
      {"input.p1_controller", "0"},  {"input.p4_controller", "3"},   {"input.deadzone", "30"},
      {"gadgets.fps", "1,4,1,0,0"},  {"gadgets.frame_time", "0,0,1,0,0"}, {"gadgets.input_display", "0,3,1,0,0"},
      {"gadgets.frames", "0,2,1,0,0"}, {"gadgets.hidden", "0,0,1,0,0"},
      {"hotkeys.menu", "41,-1,-1"},  {"hotkeys.pause", "72,19,-1"},  {"hotkeys.reset", "60,-1,-1"},
      {"gameplay.alpha.dsw1", "0xFFFE"}, {"gameplay.alpha.dsw2", "0xFFDF"},
      {"audio.volume", "80"},        {"audio.latency_ms", "64"},     {"audio.device", ""},
      {"ui.version", "alpha"},       {"paths.rom_beta", ""},         {"paths.browse_dir", ""},
  };
  // clang-format on
  for (const auto &[key, value] : expected) EXPECT_EQ(ini[key], value) << key;
  EXPECT_NE(ini["paths.rom_alpha"].find("alpha.rom"), std::string::npos);
  EXPECT_GT(std::atoll(ini["ui.last_played_alpha"].c_str()), 1600000000LL);
  EXPECT_EQ(ini["ui.last_played_beta"], "0");
  // Unknown keys keep their places.
  std::string text = read_text(settings_path());
  EXPECT_LT(text.find("mystery = keep me"), text.find("[custom]")) << text;
}

// settings.ini as editors and tools leave it: with a byte-order mark, or as a
// link into a dotfile folder (absolute, relative, a chain of two, or one to a
// file not made yet). Each is read, and the save goes through the links to
// the file they end in, replaced in that file's folder, the links left links.
TEST_F(ShellRun, SettingsFilesAsToolsLeaveThem) {
  struct link {
    std::string at, to;  // the link (below the test folder) and its text
  };
  struct file_case {
    const char *what;
    std::vector<link> links;
    std::string file;  // below the test folder: where the text is and the save goes
    std::string text;  // "" for a file not made yet
    const char *volume;
  };
  const std::string data = "Larkspindle/Corvessa - Test_Build";
  const file_case cases[] = {
      {"byte-order mark", {}, data + "/settings.ini", "\xEF\xBB\xBF[audio]\nvolume=37\n", "37"},
      {"byte-order mark, CR LF", {}, data + "/settings.ini", "\xEF\xBB\xBF[audio]\r\nvolume=41\r\n", "41"},
      {"absolute link",
       {{data + "/settings.ini", dir + "/dotfiles/corvessa.ini"}},
       "dotfiles/corvessa.ini",
       "[audio]\nvolume=52\n",
       "52"},
      {"chain of relative links",
       {{data + "/settings.ini", "../../dot/link.ini"}, {"dot/link.ini", "real/settings.ini"}},
       "dot/real/settings.ini",
       "[audio]\nvolume=63\n",
       "63"},
      {"link to a file not made yet",
       {{data + "/settings.ini", dir + "/dotfiles/new.ini"}},
       "dotfiles/new.ini",
       "",
       "80"},
  };
  for (const file_case &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::remove_tree(dir + "/Larkspindle");
    test_support::remove_tree(dir + "/dotfiles");
    test_support::remove_tree(dir + "/dot");
    std::filesystem::create_directories(data_dir);
    const std::string file = dir + "/" + c.file;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    if (!c.text.empty()) {
      ASSERT_TRUE(write_text(file, c.text));
    }
    for (const link &l : c.links) {
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + l.at).parent_path());
      ASSERT_EQ(symlink(l.to.c_str(), (dir + "/" + l.at).c_str()), 0) << l.at;
    }
    ASSERT_EQ(run({"--rom", rom, "--no-menu", "--frames", "1"}), 0);
    std::map<std::string, std::string> ini = read_ini(file);
    ASSERT_EQ(ini["(status)"], "0");
    EXPECT_EQ(ini["audio.volume"], c.volume);
    EXPECT_NE(ini["paths.rom_alpha"].find("alpha.rom"), std::string::npos) << "the save reached the file";
    for (const link &l : c.links) {
      char text[PATH_BUFFER] = "";
      const ssize_t n = readlink((dir + "/" + l.at).c_str(), text, sizeof text - 1);
      EXPECT_EQ(std::string(text, size_t(std::max<ssize_t>(n, 0))), l.to) << l.at << " is no longer the link";
    }
    for (const std::string &folder : {data_dir, std::filesystem::path(file).parent_path().string()})
      for (const auto &e : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  }
}

// Gadget fields and controller positions from the file are held to what
// their editors can set, keeping what each meant, before any is drawn or
// stepped: an offset of 2147483647 times the UI unit would overflow.
TEST_F(ShellRun, GadgetAndControllerValuesAreHeldToTheirEditorRanges) {
  std::filesystem::create_directories(data_dir);
  ASSERT_TRUE(write_text(settings_path(),
                         "[gadgets]\n"
                         "input_display = 1,5,1,2147483647,0\n"
                         "fps = 1,-1,7,-2147483648,2147483647\n"
                         "frame_time = 9,13,-3,-401,301\n"
                         "frames = 1,4,0,399,-299\n"
                         "hidden = 1,4\n"
                         "[input]\np1_controller = 2147483647\np2_controller = -2147483648\n"
                         "p3_controller = 5\np4_controller = -1\n"));
  ASSERT_EQ(run({"--rom", rom, "--no-menu", "--frames", "3"}), 0);
  std::map<std::string, std::string> ini = read_ini(settings_path());
  ASSERT_EQ(ini["(status)"], "0");
  // on, position, size, offset x, offset y
  const std::pair<const char *, const char *> expected[] = {
      {"gadgets.input_display", "1,5,1,400,0"},
      {"gadgets.fps", "1,5,2,-400,300"},
      {"gadgets.frame_time", "1,1,2,-400,300"},
      {"gadgets.frames", "1,4,0,399,-299"},
      {"gadgets.hidden", "1,4,1,0,0"},
      {"input.p1_controller", "7"},
      {"input.p2_controller", "-1"},
      {"input.p3_controller", "5"},
      {"input.p4_controller", "-1"},
  };
  for (const auto &[key, value] : expected) EXPECT_EQ(ini[key], value) << key;
}

// The display the frontend is shown, through its desktop hook.
struct fake_desktop {
  bool known;
  int32_t width, height;
};
fake_desktop desktop_now;
bool fake_desktop_size(int32_t *width, int32_t *height) {
  *width = desktop_now.width;
  *height = desktop_now.height;
  return desktop_now.known;
}

// A run watched at the end of each pass: the window's size and the Display
// screen's rows as the pass left them, and what the test does then.
struct watched_run {
  int32_t passes = 0;
  int32_t window_w = 0, window_h = 0;
  std::map<std::string, std::pair<int32_t, std::string>> rows;  // label: index, value
  std::function<void(int32_t pass)> act;
};
watched_run *watched = nullptr;

void watch_pass(uint32_t) {
  watched_run &w = *watched;
  SDL_GetWindowSize(frontend.window, &w.window_w, &w.window_h);
  if (w.act) w.act(w.passes);
  w.passes++;
}

void watch_row(int32_t index, const char *label, const char *value, bool, const char *, const char *) {
  if (frontend.menu_state.screen == SCREEN_DISPLAY) watched->rows[label] = {index, value ? value : ""};
}

void push_key(SDL_Scancode key, uint16_t mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = key;
  e.key.keysym.sym = SDL_GetKeyFromScancode(key);
  e.key.keysym.mod = mod;
  e.key.state = SDL_PRESSED;
  SDL_PushEvent(&e);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  SDL_PushEvent(&e);
}

class ShellWindow : public ShellRun {
 protected:
  watched_run watch;

  void SetUp() override {
    ShellRun::SetUp();
    test_hooks.desktop_hook = fake_desktop_size;
    test_hooks.pass_wait_hook = watch_pass;
    test_hooks.menu_item_observer = watch_row;
    watched = &watch;
  }
  void TearDown() override {
    test_hooks.desktop_hook = nullptr;
    test_hooks.pass_wait_hook = nullptr;
    test_hooks.menu_item_observer = nullptr;
    watched = nullptr;
    ShellRun::TearDown();
  }

  // One run on this desktop, from a settings.ini that holds this stored
  // scale (none: the file as the last run left it); returns what settings.ini
  // then holds.
  std::string run_on(fake_desktop desktop, const char *stored, std::vector<std::string> args,
                     std::function<void(int32_t)> act) {
    desktop_now = desktop;
    if (stored) {
      std::filesystem::create_directories(data_dir);
      EXPECT_TRUE(write_text(settings_path(), std::string("[display]\nwindow_scale = ") + stored + "\nvsync = 0\n"));
    }
    watch = watched_run{};
    watch.act = std::move(act);
    args.insert(args.begin(), {"--rom", rom});
    EXPECT_EQ(run(args), 0);
    const std::map<std::string, std::string> ini = read_ini(settings_path());
    const auto at = ini.find("display.window_scale");
    return at == ini.end() ? "(none)" : at->second;
  }
};

// The window fitted to the desktop holds for the run; settings.ini keeps the
// player's scale. One data folder through all the runs: the stored scale
// of one run is what the next one starts from (test game: 320 x 240 a step).
TEST_F(ShellWindow, FitHoldsForTheRunAndTheStoredScaleStays) {
  const struct run_case {
    const char *what;
    fake_desktop desktop;
    const char *stored;  // written before the run; null keeps the file
    std::vector<std::string> args;
    int32_t width, height;
    const char *kept;
    const char *logged;  // "" for no fit
  } cases[] = {
      {"3 on 1280x720 opens at 2x",
       {true, 1280, 720},
       "3",
       {},
       640,
       480,
       "3",
       "window_scale 3 does not fit the desktop of 1280x720: this run uses 2"},
      {"then on 640x480 at 1x",
       {true, 640, 480},
       nullptr,
       {},
       320,
       240,
       "3",
       "window_scale 3 does not fit the desktop of 640x480: this run uses 1"},
      {"then on 1920x1080 at 3x again", {true, 1920, 1080}, nullptr, {}, 960, 720, "3", ""},
      {"a desktop SDL cannot tell fits nothing", {false, 0, 0}, "5", {}, 1600, 1200, "5", ""},
      {"--scale 2 is kept, as before", {true, 1920, 1080}, "5", {"--scale", "2"}, 640, 480, "2", ""},
      {"--scale 12 runs at what fits and is kept as the 8 it reads back as",
       {true, 1920, 1080},
       "3",
       {"--scale", "12"},
       1280,
       960,
       "8",
       "window_scale 12 does not fit the desktop of 1920x1080: this run uses 4"},
      {"a scale far beyond any desktop neither overflows nor stalls the fit",
       {true, 1920, 1080},
       "3",
       {"--scale", "2147483647"},
       1280,
       960,
       "8",
       "this run uses 4"},
  };
  for (const run_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--no-menu", "--frames", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run_on(c.desktop, c.stored, args, nullptr), c.kept);
    EXPECT_EQ(watch.window_w, c.width);
    EXPECT_EQ(watch.window_h, c.height);
    const std::string text = log();
    if (*c.logged) {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("does not fit the desktop"), std::string::npos) << text;
    }
  }
}

// The Display screen's Window Size row shows the window's scale; a step the
// display has room for resizes the window and is stored, one it has no room
// for changes nothing. Leaving fullscreen gives the window the run's scale
// and keeps the stored one. (1280x700 has room for 2x at start-up, and for
// no 3x window even without a frame.)
TEST_F(ShellWindow, WindowSizeChangesAreTheOnesStored) {
  const struct step_case {
    const char *what;
    fake_desktop desktop;
    const char *stored;
    std::vector<std::pair<SDL_Scancode, uint16_t>> keys;  // pressed on the Window Size row
    bool in_menu;
    const char *shown_before, *shown_after;
    int32_t width, height;
    const char *kept;
  } cases[] = {
      {"no room for 3x: Right changes nothing",
       {true, 1280, 700},
       "3",
       {{SDL_SCANCODE_RIGHT, KMOD_NONE}},
       true,
       "2x",
       "2x",
       640,
       480,
       "3"},
      {"Left from the fitted 2x",
       {true, 1280, 700},
       "3",
       {{SDL_SCANCODE_LEFT, KMOD_NONE}},
       true,
       "2x",
       "1x",
       320,
       240,
       "1"},
      {"Right on a large desktop",
       {true, 1920, 1080},
       "1",
       {{SDL_SCANCODE_RIGHT, KMOD_NONE}},
       true,
       "1x",
       "2x",
       640,
       480,
       "2"},
      {"Left then Right: the step back up is a choice too",
       {true, 1280, 700},
       "3",
       {{SDL_SCANCODE_LEFT, KMOD_NONE}, {SDL_SCANCODE_RIGHT, KMOD_NONE}},
       true,
       "2x",
       "2x",
       640,
       480,
       "2"},
      {"into fullscreen and back with Alt+Return",
       {true, 1280, 700},
       "3",
       {{SDL_SCANCODE_RETURN, KMOD_LALT}, {SDL_SCANCODE_RETURN, KMOD_LALT}},
       false,
       "",
       "",
       640,
       480,
       "3"},
  };
  for (const step_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string before, after;
    std::vector<std::string> args = {};
    if (!c.in_menu) args = {"--no-menu"};
    const std::string kept = run_on(c.desktop, c.stored, args, [&](int32_t pass) {
      const size_t keys = c.keys.size();
      if (c.in_menu && pass == 2) menu_push(SCREEN_DISPLAY);
      if (c.in_menu && pass == 8) {
        const auto row = watch.rows.find("Window Size");
        ASSERT_NE(row, watch.rows.end());
        before = row->second.second;
        frontend.menu_state.cursor[SCREEN_DISPLAY] = row->second.first;
      }
      // One key every 4 passes, then the Display screen left (which saves).
      if (pass >= 10 && pass < 10 + 4 * int32_t(keys) && (pass - 10) % 4 == 0) {
        const auto &[key, mod] = c.keys[size_t(pass - 10) / 4];
        push_key(key, mod);
      }
      if (pass == 12 + 4 * int32_t(keys)) {
        if (c.in_menu) after = watch.rows["Window Size"].second;
        EXPECT_EQ(watch.window_w, c.width);
        EXPECT_EQ(watch.window_h, c.height);
        if (c.in_menu) push_key(SDL_SCANCODE_ESCAPE);
      }
      if (pass == 16 + 4 * int32_t(keys)) frontend.quit = 1;
    });
    EXPECT_EQ(before, c.shown_before);
    EXPECT_EQ(after, c.shown_after);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(ShellRun, StateFileAtStart) {
  struct blob {
    char magic[4];
    uint32_t frames, input, record;
  } b{{'T', 'S', 'T', 'B'}, 77, 0x10, 0};
  std::vector<uint8_t> payload(reinterpret_cast<uint8_t *>(&b), reinterpret_cast<uint8_t *>(&b) + sizeof b);
  std::vector<uint8_t> good = make_container("alpha", 0x7E570000u, payload);
  std::string state = dir + "/good.fest";
  ASSERT_TRUE(write_text(state, std::string(good.begin(), good.end())));
  std::string shot = dir + "/state.png";
  ASSERT_EQ(run({"--rom", rom, "--state", state, "--frames", "2", "--screenshot", shot}), 0);
  EXPECT_EQ(test_counters.state_loads, 1u);
  EXPECT_EQ(test_counters.resets, 0u);   // the state runs without a reset
  EXPECT_GE(test_counters.frames, 79u);  // counting on from the state's 77
  png_image png;
  ASSERT_TRUE(read_png(shot, &png));
  EXPECT_EQ(png.rgb[2], test_counters.frames);

  // Damaged, foreign and unreadable files are logged and the menu opens instead.
  struct bad_case {
    std::vector<uint8_t> bytes;
    const char *message;
  };
  std::vector<uint8_t> flipped = good;
  flipped[flipped.size() - 6] ^= 1;
  std::vector<uint8_t> other = make_container("beta", 0x7E570000u, payload);
  std::vector<uint8_t> revision = make_container("alpha", 0x12345678u, payload);
  std::vector<uint8_t> short_file(good.begin(), good.begin() + 87);
  const bad_case cases[] = {
      {flipped, "file is damaged (checksum mismatch)"},
      {other, "state belongs to another game or version (Beta Test)"},
      {revision, "state was made with a different ROM revision"},
      {short_file, "file is truncated"},
  };
  for (const bad_case &c : cases) {
    test_reset_counters();
    ASSERT_TRUE(write_text(state, std::string(c.bytes.begin(), c.bytes.end())));
    ASSERT_EQ(run({"--rom", rom, "--state", state, "--frames", "2"}), 0);
    EXPECT_EQ(test_counters.state_loads, 0u) << c.message;
    const std::string line = "--state " + state + " rejected: " + c.message;
    EXPECT_NE(log().find(line), std::string::npos) << log();
    // Shown as a toast too, and still logged once.
    EXPECT_EQ(frontend.menu_state.toast_text, line);
    EXPECT_EQ(log().find(" rejected: "), log().rfind(" rejected: ")) << log();
    EXPECT_EQ(frontend.menu_open, 1);
  }
  test_reset_counters();
  ASSERT_EQ(run({"--rom", rom, "--state", dir + "/missing.fest", "--frames", "1", "--no-menu"}), 0);
  EXPECT_NE(log().find("rejected: cannot read file"), std::string::npos);
  // The game started all the same (--no-menu), with the refusal on screen.
  EXPECT_GE(test_counters.frames, 1u);
  EXPECT_EQ(frontend.menu_state.toast_text, "--state " + dir + "/missing.fest rejected: cannot read file");
  // A path too long for a toast is logged whole, once; the toast keeps the
  // words before it and its end, giving up the start of the path by whole
  // names: the long folder goes.
  const std::string deep = dir + "/" + std::string(200, 'd') + "/missing.fest";
  test_reset_counters();
  ASSERT_EQ(run({"--rom", rom, "--state", deep, "--frames", "1"}), 0);
  EXPECT_NE(log().find("--state " + deep + " rejected: cannot read file"), std::string::npos) << log();
  EXPECT_EQ(log().find(" rejected: "), log().rfind(" rejected: ")) << log();
  EXPECT_EQ(frontend.menu_state.toast_text, std::string("--state .../missing.fest rejected: cannot read file"));
}

// The load hook's view of the presented frames: SDL's dummy video driver
// writes each presented frame as a BMP into the working folder.
std::vector<std::string> presented_frames(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".bmp") names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}
std::string frames_folder;
size_t frames_at_load = 0;
void count_frames_at_load(const char *) { frames_at_load = presented_frames(frames_folder).size(); }

TEST_F(ShellRun, FirstPresentedFrameNamesTheSetBeingLoaded) {
  frames_folder = dir + "/frames";
  std::filesystem::create_directories(frames_folder);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(frames_folder);
  setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  test_config.on_load = count_frames_at_load;
  frames_at_load = 99;
  const int status = run({"--rom", rom, "--frames", "2"});
  unsetenv("SDL_VIDEO_DUMMY_SAVE_FRAMES");
  unsetenv("SDL_RENDER_DRIVER");
  std::filesystem::current_path(was);
  ASSERT_EQ(status, 0);
  // One frame was on the screen when the load began, and it is the first.
  EXPECT_EQ(frames_at_load, 1u);
  const std::vector<std::string> shown = presented_frames(frames_folder);
  ASSERT_GE(shown.size(), 2u);
  SDL_Surface *loaded = SDL_LoadBMP(shown[0].c_str());
  ASSERT_NE(loaded, nullptr) << shown[0];
  SDL_Surface *first = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  ASSERT_NE(first, nullptr);
  const int w = first->w, h = first->h;
  auto pixel = [&](int x, int y) {
    return static_cast<const uint32_t *>(first->pixels)[size_t(y) * size_t(first->pitch / 4) + size_t(x)] & 0xFFFFFF;
  };
  // Not a black window: the menu's backdrop, and one line of bright text
  // centred in the middle of the window as wide as the loading message.
  EXPECT_NE(pixel(w / 2, h - 2), 0u);
  int left = w, right = -1, top = h, bottom = -1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint32_t p = pixel(x, y);
      if (((p >> 16) & 0xFF) > 0xD0 && ((p >> 8) & 0xFF) > 0xD0 && (p & 0xFF) > 0xD0) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  SDL_FreeSurface(first);
  ASSERT_GE(right, left) << "no text in the first frame";
  const int size = ui_measure(ui_unit_from_output(w, h), 30);
  const int expected = ui_text_width("Loading alpha.rom...", size);
  EXPECT_NEAR(right - left + 1, expected, size / 4);
  EXPECT_NEAR((left + right) / 2, w / 2, size / 4);
  EXPECT_LT(top, h / 2);
  EXPECT_GT(bottom, h / 2 - size);
  EXPECT_LT(bottom - top, 2 * size);  // one line
}

TEST_F(ShellRun, NvramIsWrittenAtFrame120WhenMissingThenOnlyOnChange) {
  ASSERT_EQ(run({"--rom", rom, "--no-menu", "--frames", "121"}), 0);
  // Frame 120 writes the missing file; nothing changes after it, so the exit does not write again.
  EXPECT_EQ(test_counters.nvram_saves, 1u);
  std::vector<uint8_t> file = test_support::read_file(data_dir + "/nvram/alpha-7E570000.nv");
  ASSERT_EQ(file.size(), 16u);
  // The test game bumps byte (frame mod 16) at every 30th frame: 30, 60, 90 and 120.
  EXPECT_EQ(file[30 % 16], 1);
  EXPECT_EQ(file[120 % 16], 1);
  // The next load restores it.
  test_reset_counters();
  ASSERT_EQ(run({"--rom", rom, "--frames", "1"}), 0);
  EXPECT_EQ(test_counters.nvram_loads, 1u);
  EXPECT_NE(log().find("NVRAM restored from "), std::string::npos);
}

// A run that ends while a movie plays ends the playback with its toast and
// its log line, after the run's counts: the playback was still going.
std::function<void()> at_pass_end;
void call_at_pass_end(uint32_t) {
  if (at_pass_end) at_pass_end();
}

TEST_F(ShellRun, APlaybackGoingAtTheExitEndsWithIt) {
  bool playing = false;
  at_pass_end = [&] {
    if (playing || !frontend.running || frontend.frame_counter < 2) return;
    start_recording();
    stop_recording();
    // Far more frames than the run has left.
    std::ofstream(frontend.movie_path, std::ios::binary | std::ios::app) << std::string(4 * 10000, '\0');
    playing = play_latest_movie();
  };
  test_hooks.pass_wait_hook = call_at_pass_end;
  const int result = run({"--rom", rom, "--no-menu", "--frames", "20"});
  test_hooks.pass_wait_hook = nullptr;
  at_pass_end = nullptr;
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(playing);
  const std::string text = log();
  const size_t exit_line = text.find("] exit: "), line = text.find("] movie playback finished\n");
  ASSERT_NE(exit_line, std::string::npos) << text;
  EXPECT_NE(line, std::string::npos) << text;
  EXPECT_GT(line, exit_line) << text;
  EXPECT_EQ(line, text.rfind("] movie playback finished\n")) << text;
  EXPECT_GT(text.find("] Playback finished\n"), exit_line) << text;
}

TEST_F(ShellRun, MinimalRecordRuns) {
  test_config.minimal = true;
  ASSERT_EQ(run({"--rom", rom, "--no-menu", "--frames", "30"}, 1), 0);
  EXPECT_GE(test_counters.frames, 30u);
  EXPECT_EQ(test_counters.nvram_saves, 0u);
}

}  // namespace
