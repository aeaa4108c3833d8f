#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/game_adapter.h"
#include "frontend/shell/startup.h"

// A game for testing the frontend without the board. Its picture is a
// function of the frame number and the input word, its sound a square wave
// of known amplitude, its state a small blob. Two records differ in picture
// size, rotation, frame and sample rate.
//
// Picture (native orientation): four quadrants, top left red, top right green,
// bottom left blue, bottom right white, each channel 0xF0; pixel (0, 0) holds
// the number of frames run since the last reset and pixel (1, 0) the input
// word of the last frame (both 24 bits).

constexpr int16_t TEST_TONE_AMPLITUDE = 8000;
constexpr uint32_t TEST_RED = 0xF00000, TEST_GREEN = 0x00F000, TEST_BLUE = 0x0000F0, TEST_WHITE = 0xF0F0F0;

struct test_adapter_config {
  int32_t fail_at_frame;  // run_frame reports a stop on this frame (1-based); 0 = never
  bool frame16_only;      // offer get_frame16 instead of get_frame32
  bool minimal;           // leave out every optional callback
  // Called at the start of every run_frame with the frame about to run (1-based).
  void (*on_frame)(uint32_t frame);
  // Size of the NVRAM image; 0 = the usual 16 bytes. An image larger than the
  // capacity it is offered is not written: its size is returned instead.
  size_t nvram_bytes;
  // Called as load_rom begins, with the path it was given.
  void (*on_load)(const char *path);
  // Called as save_state begins (a slot, the autosave, a recording's start).
  void (*on_save_state)();
};

struct test_adapter_counters {
  uint32_t frames;        // frames run since the last reset
  uint64_t total_frames;  // frames run since the process started
  uint32_t resets, loads, unloads, set_dips, nvram_saves, nvram_loads, state_loads;
  input_word last_input;
  uint16_t dips[4];
  int64_t audio_frames;  // stereo frames handed out
};

extern test_adapter_config test_config;
extern test_adapter_counters test_counters;

// Records 0 ("alpha", 320 x 240, no rotation, 60 Hz, 16000 Hz) and
// 1 ("beta", 256 x 224, three quarter turns, 57.5 Hz, 22050 Hz), built from
// the configuration at the time of the call.
void test_adapter_records(game_adapter out[2]);
frontend_app test_app(const game_adapter *records, int32_t count);

// The state blob and the ROM "set": a file that starts with "TESTROM".
bool test_write_rom(const char *path);
void test_reset_counters();
// The environment of a whole frontend run in a test: its data folder under
// `home`, SDL's dummy video and sound, and none of the variables that would
// change the folder, the profile or the log.
void test_frontend_environment(const std::string &home);
// Runs the whole frontend on record 0 in a real X window (SDL's x11 video,
// dummy sound): a fresh data folder named after `temp_prefix` holding
// `settings_ini`, a test ROM, `--no-menu --frames frames`. Set
// test_config.on_frame first to act during the run. Returns frontend_run's code.
int test_run_in_window(const char *program, const char *temp_prefix, const char *settings_ini, int frames);
// Starts the whole frontend with both records and no ROM set (the menu open,
// `frames` passes) in a child process, in a real X window (SDL's x11 video,
// dummy sound), on a fresh data folder below `dir` holding `settings_ini`:
// dir + "/Larkspindle/Corvessa - Test_Build". `adjust`, when given, changes
// the records first; `arguments` go on the command line after the others.
// Returns the child's process id.
int test_fork_in_window(const char *program, const char *dir, const char *settings_ini, int frames,
                        void (*adjust)(game_adapter records[2]), const std::vector<std::string> &arguments = {});
// The expected picture pixel for a frame, input word and position.
uint32_t test_pixel(int32_t width, int32_t height, int32_t x, int32_t y, uint32_t frame, input_word word);
