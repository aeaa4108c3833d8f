#pragma once
#include <cstdint>
#include <cstdio>

#include "frontend/game_adapter.h"

// What the frontend holds per record and per application; records beyond
// these are refused at entry, since the tables are fixed arrays.
constexpr int32_t MAX_VERSIONS = 8;
constexpr int32_t MAX_INPUTS = 40;
constexpr int32_t MAX_INFO_LINES = 8;
constexpr int32_t DIP_WORDS = 4;

// The frontend's options, read once at start-up. Texts point into argv,
// except the exit screenshot path, which is copied (cut to 2047 bytes).
struct command_line {
  const char *rom_path;  // null = none given
  int32_t fullscreen;    // -1 keep the setting, 0 windowed, 1 fullscreen
  int32_t scale;         // 0 = keep the setting
  int32_t window_width;  // 0 = none
  int32_t window_height;
  bool portable;
  const char *state_file;  // null = none
  bool no_menu;
  int32_t rotate;                   // -1 = keep the setting
  const char *profile_file;         // null = default search
  int32_t quit_after_frames;        // 0 = never
  char exit_screenshot_path[2048];  // "" = none
  bool help;                        // --help or -h: print the help text and stop
};

// Reads the arguments from the second, left to right. `has_app` says whether
// an application record exists: only then does --version take a value.
// Parsing stops at the first --help or -h.
void parse_command_line(int argc, char **argv, bool has_app, command_line *out);

// The help text; `app` may be null.
void print_help(FILE *out, const char *program, const game_adapter &current, const frontend_app *app);

// Whether the record set can be run: 1 to 8 records, each with at most 40
// inputs, 8 info lines and 4 DIP words, and the callbacks the frontend calls
// unconditionally. False means the frontend must not start at all.
bool adapter_acceptable(const game_adapter &record);
bool app_acceptable(const frontend_app *app);

// The record chosen by "--version ID" (the last match wins), else 0.
int32_t version_from_arguments(const frontend_app &app, int argc, char **argv);
// Whether any argument equals "--version", even one without a value.
bool has_version_argument(int argc, char **argv);
