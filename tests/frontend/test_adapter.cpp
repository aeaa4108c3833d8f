/*
 * A fake game adapter for frontend tests, plus helpers that run the whole frontend on it. Both
 * records built by test_adapter_records share one set of callbacks. The callbacks read test_config
 * and update test_counters and the file-scope state (current record, loaded flag, audio carry,
 * NVRAM), so only the load_rom instance tells them which record runs. run_frame advances the frame
 * count, writes the square-wave block and bumps NVRAM. The frame callbacks draw test_pixel from
 * the counters that run_frame and set_inputs leave behind. test_reset_counters clears that shared
 * state between tests; test_config is left for the test to set.
 */
#include "tests/frontend/test_adapter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "frontend/frontend.h"
#include "frontend/shell/startup.h"
#include "tests/support/test_support.h"

test_adapter_config test_config;
test_adapter_counters test_counters;

namespace {

struct record_shape {
  int32_t width, height;
  double frame_rate, sample_rate;
};
// Indexed by current, so entry 0 matches record "alpha" and entry 1 matches "beta" in
// test_adapter_records.
const record_shape shapes[2] = {{320, 240, 60.0, 16000.0}, {256, 224, 57.5, 22050.0}};

// The record the frontend runs; the callbacks are shared, so they must know it.
int32_t current = 0;
bool loaded = false;
// Holds the fractional samples left over between frames. For alpha, 16000 / 60 = 266.67: the first
// frame gives 266 samples and keeps 0.67, and the second reaches 267.33, giving 267.
double audio_carry = 0;
// The default NVRAM image; nvram_save and nvram_load copy exactly these 16 bytes.
uint8_t nvram[16];
bool nvram_dirty = false;

// clang-format off
const adapter_input inputs[] = {
    {"t_up", "Up", 1, INPUT_P1_UP, 82, -1, 11, 0},
    {"t_a", "A", 1, INPUT_P1_A, 29, -1, 0, 0},
    {"t_start", "Start", 1, INPUT_P1_START, 40, 30, 6, 0},
    {"t_coin", "Coin", 1, INPUT_COIN1, 34, -1, 4, 5},
    {"t_p2a", "P2 A", 2, INPUT_P2_A, 9, -1, 0, 0},
};
// clang-format on

const adapter_dip dips[] = {
    {"difficulty", "Difficulty", 0, 0x0003, 0x0002, 2, {{"Easy", 0x0003}, {"Hard", 0x0002}}},
    {"lives", "Lives", 1, 0x0030, 0x0010, 2, {{"3", 0x0010}, {"5", 0x0020}}},
};

bool info_frames(char *buffer, size_t size) {
  std::snprintf(buffer, size, "frame %u", test_counters.frames);
  return true;
}
bool info_hidden(char *, size_t) { return false; }
const adapter_info_line info_lines[] = {{"frames", "Frames", info_frames}, {"hidden", "Hidden", info_hidden}};

bool validate_rom(const char *path, char *error, size_t error_size) {
  FILE *f = std::fopen(path, "rb");
  char head[8] = {};
  // Reads exactly 7 bytes, so a shorter file fails even when its bytes match. The eighth byte of
  // head stays zero.
  bool ok = f && std::fread(head, 1, 7, f) == 7 && std::memcmp(head, "TESTROM", 7) == 0;
  if (f) std::fclose(f);
  if (!ok) std::snprintf(error, error_size, "not a test ROM set");
  return ok;
}

// R is the record index, baked in per record because the callbacks get no record argument.
template <int R>
bool load_rom(const char *path, char *error, size_t error_size) {
  // on_load fires before validation, so a test sees the path even when the file is rejected.
  if (test_config.on_load) test_config.on_load(path);
  if (!validate_rom(path, error, error_size)) return false;
  current = R;
  loaded = true;
  test_counters.loads++;
  // Only the per-reset frame count restarts here; audio_carry and audio_frames carry on.
  test_counters.frames = 0;
  return true;
}

// Leaves current as it was, so fingerprint returns 0 but the shapes still follow the last record.
void unload() {
  loaded = false;
  test_counters.unloads++;
}
void reset() {
  test_counters.resets++;
  test_counters.frames = 0;
  audio_carry = 0;
}
void set_dips(const uint16_t *words) {
  test_counters.set_dips++;
  std::memcpy(test_counters.dips, words, sizeof test_counters.dips);
}
void set_inputs(input_word word) { test_counters.last_input = word; }

int32_t run_frame(int16_t *sound, int32_t *frames, char *error, size_t error_size) {
  // The frame number is computed before on_frame runs, so the callback gets the 1-based frame
  // about to run. The counters are stored before the stop check, so the stopping frame is counted
  // but writes no sound and leaves *frames untouched.
  const uint32_t frame = test_counters.frames + 1;
  if (test_config.on_frame) test_config.on_frame(frame);
  test_counters.frames = frame;
  test_counters.total_frames++;
  if (test_config.fail_at_frame && int32_t(frame) == test_config.fail_at_frame) {
    std::snprintf(error, error_size, "test stop at frame %u", frame);
    return 1;
  }
  // A square wave of 100 Hz, the block length carrying the fraction over.
  const record_shape &s = shapes[current];
  audio_carry += s.sample_rate / s.frame_rate;
  const int32_t n = int32_t(audio_carry);
  audio_carry -= n;
  // Samples per half period: 16000 / 200 = 80 for alpha, so one period is 160 samples, or 100 Hz.
  // For beta, 22050 / 200 = 110.25 truncates to 110.
  const int32_t half = int32_t(s.sample_rate / 200);
  for (int32_t i = 0; i < n; i++) {
    // Uses the running audio_frames, so the wave stays in phase across blocks and across reset,
    // which does not clear it.
    const int64_t t = test_counters.audio_frames + i;
    const int16_t v = (t / half) % 2 ? -TEST_TONE_AMPLITUDE : TEST_TONE_AMPLITUDE;
    // Interleaved stereo: both channels of sample i get the same value.
    sound[2 * i] = sound[2 * i + 1] = v;
  }
  test_counters.audio_frames += n;
  *frames = n;
  // Every 30th frame bumps one byte, chosen by frame % 16: frame 30 touches byte 14, frame 60 byte
  // 12.
  if (frame % 30 == 0) {
    nvram[frame % 16]++;
    nvram_dirty = true;
  }
  return 0;
}

void get_frame32(uint32_t *pixels) {
  const record_shape &s = shapes[current];
  for (int32_t y = 0; y < s.height; y++)
    for (int32_t x = 0; x < s.width; x++)
      pixels[y * s.width + x] = test_pixel(s.width, s.height, x, y, test_counters.frames, test_counters.last_input);
}

void get_frame16(uint16_t *pixels) {
  const record_shape &s = shapes[current];
  for (int32_t y = 0; y < s.height; y++)
    for (int32_t x = 0; x < s.width; x++) {
      uint32_t p = test_pixel(s.width, s.height, x, y, test_counters.frames, test_counters.last_input);
      // Keeps the top 5 bits of each 8-bit channel in a 0RRRRRGGGGGBBBBB word. TEST_RED 0xF00000
      // gives (0xF00000 >> 19) & 31 = 30, so the result is 30 << 10 = 0x7800.
      pixels[y * s.width + x] = uint16_t(((p >> 19) & 31) << 10 | ((p >> 11) & 31) << 5 | ((p >> 3) & 31));
    }
}

// The state layout. load_state restores frames and input; record is written by save_state but not
// read back by load_state.
struct blob {
  char magic[4];
  uint32_t frames;
  uint32_t input;
  uint32_t record;
};

void *save_state(size_t *size) {
  if (test_config.on_save_state) test_config.on_save_state();
  // The blob comes from malloc and is handed to the caller with its size; nothing in this file
  // frees it.
  blob *b = static_cast<blob *>(std::malloc(sizeof(blob)));
  std::memcpy(b->magic, "TSTB", 4);
  b->frames = test_counters.frames;
  b->input = test_counters.last_input;
  b->record = uint32_t(current);
  *size = sizeof(blob);
  return b;
}

bool check_state(const void *data, size_t size, char *error, size_t error_size) {
  // Accepts only a buffer of exactly sizeof(blob) bytes that starts with the magic.
  if (size != sizeof(blob) || std::memcmp(data, "TSTB", 4) != 0) {
    std::snprintf(error, error_size, "not a test state");
    return false;
  }
  return true;
}

bool load_state(const void *data, size_t size, char *error, size_t error_size) {
  if (!check_state(data, size, error, error_size)) return false;
  blob b;
  std::memcpy(&b, data, sizeof b);
  test_counters.frames = b.frames;
  test_counters.last_input = b.input;
  test_counters.state_loads++;
  return true;
}

// Zero when nothing is loaded, otherwise a fixed base plus the record index, so the two records
// differ.
uint32_t fingerprint() { return loaded ? 0x7E570000u + uint32_t(current) : 0; }

size_t nvram_save(void *buffer, size_t capacity) {
  if (test_config.nvram_bytes) {
    // A large image: the 16 bytes, then a pattern of its size.
    const size_t n = test_config.nvram_bytes;
    // A buffer too small for the large image gets no bytes, only the size it needs, and the dirty
    // flag stays set.
    if (capacity < n) return n;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    // Bytes past the 16 live ones follow i * 7 + i / 65536 truncated to 8 bits; byte 16, for
    // example, is 112.
    for (size_t i = 0; i < n; i++) out[i] = i < sizeof nvram ? nvram[i] : uint8_t(i * 7 + i / 65536);
    nvram_dirty = false;
    test_counters.nvram_saves++;
    return n;
  }
  // In the default mode a buffer that is too small yields 0 rather than the needed size.
  if (capacity < sizeof nvram) return 0;
  std::memcpy(buffer, nvram, sizeof nvram);
  nvram_dirty = false;
  test_counters.nvram_saves++;
  return sizeof nvram;
}
bool nvram_load(const void *data, size_t size) {
  // Only a 16-byte image loads, whatever nvram_bytes is set to.
  if (size != sizeof nvram) return false;
  std::memcpy(nvram, data, size);
  test_counters.nvram_loads++;
  return true;
}
bool nvram_changed() { return nvram_dirty; }

}  // namespace

// Quadrants split at half the width and height. For alpha, 320 x 240, pixel (160, 120) is white
// and (159, 119) is red. Pixels (0, 0) and (1, 0) return the low 24 bits of the frame and input
// word instead.
uint32_t test_pixel(int32_t width, int32_t height, int32_t x, int32_t y, uint32_t frame, input_word word) {
  if (y == 0 && x == 0) return frame & 0xFFFFFF;
  if (y == 0 && x == 1) return word & 0xFFFFFF;
  const bool right = x >= width / 2, bottom = y >= height / 2;
  return bottom ? (right ? TEST_WHITE : TEST_BLUE) : (right ? TEST_GREEN : TEST_RED);
}

// Clears everything the callbacks share except test_config, which each test sets on its own.
void test_reset_counters() {
  test_counters = test_adapter_counters{};
  audio_carry = 0;
  loaded = false;
  current = 0;
  std::memset(nvram, 0, sizeof nvram);
  nvram_dirty = false;
}

bool test_write_rom(const char *path) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  std::fputs("TESTROM\n", f);
  return std::fclose(f) == 0;
}

// test_config is read while the records are built, so a change after this call does not change
// them. game_adapter{} leaves every callback that is not set here empty, which is what minimal and
// the choice between the frame callbacks rely on.
void test_adapter_records(game_adapter out[2]) {
  for (int r = 0; r < 2; r++) {
    game_adapter &a = out[r];
    a = game_adapter{};
    a.id = r ? "beta" : "alpha";
    a.title = r ? "Beta Test" : "Alpha Test";
    a.subtitle = "A picture, a tone and a state";
    a.description = "Test game";
    a.rom_hint = r ? "beta.rom" : "alpha.rom";
    a.width = shapes[r].width;
    a.height = shapes[r].height;
    a.aspect = 4.0 / 3.0;
    // Beta is rotated three quarter turns; alpha keeps its native orientation.
    a.rotation = r ? 3 : 0;
    a.frame_rate = shapes[r].frame_rate;
    a.sample_rate = shapes[r].sample_rate;
    a.max_audio_frames = r ? 800 : 400;
    a.dip_word_count = 2;
    a.players = 2;
    a.inputs = inputs;
    a.input_count = int32_t(sizeof inputs / sizeof inputs[0]);
    a.dips = dips;
    a.dip_count = 2;
    a.validate_rom = validate_rom;
    a.load_rom = r ? load_rom<1> : load_rom<0>;
    a.reset = reset;
    a.set_dips = set_dips;
    a.set_inputs = set_inputs;
    a.run_frame = run_frame;
    a.load_state = load_state;
    if (test_config.frame16_only)
      a.get_frame16 = get_frame16;
    else
      a.get_frame32 = get_frame32;
    if (!test_config.minimal) {
      a.info_lines = info_lines;
      a.info_line_count = 2;
      a.unload = unload;
      a.save_state = save_state;
      a.check_state = check_state;
      a.rom_fingerprint = fingerprint;
      a.adapter_version = "test 1";
      a.nvram_save = nvram_save;
      a.nvram_load = nvram_load;
      a.nvram_changed = nvram_changed;
    }
  }
}

frontend_app test_app(const game_adapter *records, int32_t count) {
  frontend_app app{};
  app.app_id = "corvessa-test";
  app.app_name = "Corvessa: Test/Build";
  app.about = "Frontend tests";
  app.adapters = records;
  app.adapter_count = count;
  app.version_noun = "Game";
  app.version_menu_title = "Select Game";
  return app;
}

int test_fork_in_window(const char *program, const char *dir, const char *settings_ini, int frames,
                        void (*adjust)(game_adapter records[2]), const std::vector<std::string> &arguments) {
  // The settings file is written by the parent before fork, so it exists before the child starts.
  const std::string data = std::string(dir) + "/Larkspindle/Corvessa - Test_Build";
  std::filesystem::create_directories(data);
  {
    std::ofstream ini(data + "/settings.ini");
    ini << settings_ini;
  }
  const pid_t child = fork();
  // The parent gets the child's id, or fork's -1 on failure, and returns at once.
  if (child != 0) return child;
  setenv("XDG_DATA_HOME", dir, 1);
  setenv("HOME", dir, 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  game_adapter records[2];
  test_adapter_records(records);
  // adjust runs in the child, so its changes to the records never reach the parent's test.
  if (adjust) adjust(records);
  frontend_app app = test_app(records, 2);
  std::vector<std::string> args = {program, "--frames", std::to_string(frames)};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char *> av;
  // av points into the strings of args, which stay alive until frontend_run returns.
  for (std::string &a : args) av.push_back(a.data());
  av.push_back(nullptr);
  // _exit ends the child with the frontend's code, so it never returns into the calling test.
  _exit(frontend_run(&app, int(args.size()), av.data()));
}

int test_run_in_window(const char *program, const char *temp_prefix, const char *settings_ini, int frames) {
  const std::string dir = test_support::make_temp_dir(temp_prefix);
  // These variables are set in the test's own process and stay set after the run.
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string data = dir + "/Larkspindle/Corvessa - Test_Build";
  std::filesystem::create_directories(data);
  {
    std::ofstream ini(data + "/settings.ini");
    ini << settings_ini;
  }
  const std::string rom = dir + "/alpha.rom";
  test_write_rom(rom.c_str());
  game_adapter records[2];
  test_adapter_records(records);
  frontend_app app = test_app(records, 2);
  std::string args[] = {program, "--rom", rom, "--no-menu", "--frames", std::to_string(frames)};
  char *av[7];
  for (int i = 0; i < 6; i++) av[i] = args[i].data();
  av[6] = nullptr;
  const int code = frontend_run(&app, 6, av);
  // The temporary folder is removed after the run, whatever code the frontend returned.
  test_support::remove_tree(dir);
  return code;
}

void test_frontend_environment(const std::string &home) {
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  // Uses dummy video, so no display is needed, unlike the two window helpers, which use x11.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("APPIMAGE");
  unsetenv("SteamDeck");
  unsetenv("STEAM_DECK");
  unsetenv("FE_PROFILE");
}
