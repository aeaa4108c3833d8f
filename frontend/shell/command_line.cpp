/*
 * Reads the process arguments into a command_line record, prints the option help, and vets the
 * game records before the frontend uses them. parse_command_line makes one left-to-right pass with
 * a small matcher per option. version_from_arguments and has_version_argument rescan argv for
 * --version on their own, so a record can be picked without the rest of the parse.
 * adapter_acceptable checks one record against the fixed table sizes and the callbacks called
 * without a null test, and app_acceptable applies it to every record in the set.
 */
#include "frontend/shell/command_line.h"

#include <cstdlib>
#include <cstring>

namespace {

// Base 10 with no error check: text with no leading digits reads as 0, which --scale and --frames
// take as "keep the setting" and "never", but --rotate as rotation 0.
int32_t read_int(const char *text) { return int32_t(std::strtol(text, nullptr, 10)); }

}  // namespace

void parse_command_line(int argc, char **argv, bool has_app, command_line *out) {
  *out = command_line{};
  // These need -1 because the zeroed record would otherwise mean "windowed" and "rotation 0"
  // rather than "keep the setting".
  out->fullscreen = -1;
  out->rotate = -1;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // An option that takes a value ignores itself when it is the last argument.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto is = [&](const char *name) { return std::strcmp(a, name) == 0; };
    // Matches the option and swallows the next argument as its value when there is one. It returns
    // true even without a value, so a trailing "--scale" leaves scale at 0 instead of falling
    // through to the ROM-path branch.
    auto takes = [&](const char *name) {
      if (!is(name)) return false;
      if (value) i++;
      return true;
    };
    if (takes("--rom")) {
      if (value) out->rom_path = value;
    } else if (is("--fullscreen")) {
      out->fullscreen = 1;
    } else if (is("--windowed")) {
      out->fullscreen = 0;
    } else if (takes("--scale")) {
      if (value) out->scale = read_int(value);
    } else if (takes("--window")) {
      if (value) {
        int w = 0, h = 0;
        // "1280x800" fills both fields; "1280" or "big" convert fewer than two and leave 0x0,
        // meaning no exact size.
        if (std::sscanf(value, "%dx%d", &w, &h) != 2) w = h = 0;
        out->window_width = w;
        out->window_height = h;
      }
    } else if (is("--portable")) {
      out->portable = true;
    } else if (takes("--profile")) {
      if (value) out->profile_file = value;
    } else if (takes("--state")) {
      if (value) out->state_file = value;
    } else if (is("--no-menu")) {
      out->no_menu = true;
    } else if (takes("--rotate")) {
      if (value) out->rotate = read_int(value);
    } else if (takes("--frames")) {
      if (value) out->quit_after_frames = read_int(value);
    } else if (takes("--screenshot")) {
      if (value) std::snprintf(out->exit_screenshot_path, sizeof out->exit_screenshot_path, "%s", value);
    } else if (is("--help") || is("-h")) {
      out->help = true;
      return;
    } else if (has_app && takes("--version")) {
      // The record was chosen before the frontend started.
    } else if (a[0] == '-') {
      // Unknown options are ignored so that launchers may pass their own.
    } else if (!out->rom_path) {
      // Only the first bare argument is kept; a later --rom still replaces it.
      out->rom_path = a;
    }
  }
}

void print_help(FILE *out, const char *program, const game_adapter &current, const frontend_app *app) {
  std::fprintf(out,
               "%s\n"
               "  --rom PATH        ROM archive (%s)\n"
               "  --fullscreen      start fullscreen\n"
               "  --windowed        start in a window\n"
               "  --scale N         window size multiple\n"
               "  --window WxH      exact window size (e.g. 1280x800 to preview Steam Deck)\n"
               "  --portable        keep settings and saves beside the executable\n"
               "  --state FILE      load a save-state file at start\n"
               "  --no-menu         start the game immediately\n"
               "  --rotate N        picture rotation in quarter turns (0-3; default: original)\n"
               "  --frames N        quit after N frames (automated checks)\n"
               "  --screenshot FILE write a PNG of the last frame at exit\n"
               "  --profile FILE    use this game profile (JSON) instead of profiles/<id>.json\n",
               program ? program : "", current.rom_hint ? current.rom_hint : "");
  if (app) {
    std::fprintf(out, "  --version ID      start with this version:");
    for (int32_t i = 0; i < app->adapter_count; i++) std::fprintf(out, " %s", app->adapters[i].id);
    std::fprintf(out, "\n                    (--rom then sets that version's ROM)\n");
  }
  std::fflush(out);
}

bool adapter_acceptable(const game_adapter &record) {
  if (record.input_count > MAX_INPUTS || record.info_line_count > MAX_INFO_LINES) return false;
  // The frontend keeps four DIP words; a record that names more (or a switch
  // in a word beyond them) would have its words written past that array.
  if (record.dip_word_count < 0 || record.dip_word_count > DIP_WORDS) return false;
  for (int32_t i = 0; i < record.dip_count; i++)
    if (record.dips[i].word < 0 || record.dips[i].word >= DIP_WORDS) return false;
  // These are called without a test for null, and the buffers are sized from
  // the picture and sound measures.
  if (!record.set_inputs || !record.run_frame || !record.set_dips || !record.reset || !record.load_state) return false;
  if (!record.get_frame32 && !record.get_frame16) return false;
  if (record.width <= 0 || record.height <= 0 || record.max_audio_frames < 0) return false;
  // Written as a negation so that a NaN rate, for which every comparison is false, is refused too.
  if (!(record.frame_rate > 0)) return false;
  return true;
}

bool app_acceptable(const frontend_app *app) {
  if (!app || !app->adapters || app->adapter_count < 1 || app->adapter_count > MAX_VERSIONS) return false;
  for (int32_t i = 0; i < app->adapter_count; i++)
    if (!adapter_acceptable(app->adapters[i])) return false;
  return true;
}

int32_t version_from_arguments(const frontend_app &app, int argc, char **argv) {
  int32_t chosen = 0;
  // Stops one short of the end, so a trailing --version without an ID is skipped. An unknown ID
  // leaves the earlier choice, and records with a null id never match.
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--version") != 0) continue;
    for (int32_t k = 0; k < app.adapter_count; k++)
      if (app.adapters[k].id && std::strcmp(argv[i + 1], app.adapters[k].id) == 0) chosen = k;
  }
  return chosen;
}

bool has_version_argument(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], "--version") == 0) return true;
  return false;
}
