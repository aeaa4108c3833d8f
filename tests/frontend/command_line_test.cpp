/*
 * Tests the command-line parser, version selection, the checks on application and game records,
 * and the help printer. Each call builds an argv through args, which owns copies of the strings,
 * puts "prog" in front and a null pointer at the end, and hands argc and argv to the function
 * under test. parse keeps every args alive until the program ends, because the returned
 * command_line points into those strings. record fills a game_adapter with an id, a ROM hint, a
 * size, a frame rate and do-nothing callbacks, and RecordChecks then changes one field at a time.
 */
#include "frontend/shell/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

namespace {

// argv holds pointers into the strings in text, so copying an args would leave the copy's argv
// pointing into the source's strings.
struct args {
  std::vector<std::string> text;
  std::vector<char *> argv;
  explicit args(std::initializer_list<const char *> list) {
    text.emplace_back("prog");
    for (const char *a : list) text.emplace_back(a);
    // The pointers are taken only once text is complete, since a later emplace_back could
    // reallocate and move the strings.
    for (std::string &s : text) argv.push_back(s.data());
    // Ends argv with a null pointer, as main's argv does, so argv.size() is argc() + 1.
    argv.push_back(nullptr);
  }
  // Counts the leading "prog", so argc is the number of given arguments plus one.
  int argc() const { return int(text.size()); }
};

// The parsed record points into the arguments, so they are kept for the whole run.
command_line parse(std::initializer_list<const char *> list, bool has_app = true) {
  // A std::list never moves its elements, so each args built in place here keeps its address as
  // more are added, and every record returned earlier still points at live strings.
  static std::list<args> kept;
  args &a = kept.emplace_back(list);
  command_line cl;
  parse_command_line(a.argc(), a.argv.data(), has_app, &cl);
  return cl;
}

// --unknown is skipped without taking game.zip as its value, so game.zip still ends up as the ROM
// path, and 1280x800 is split at the x into width and height.
TEST(CommandLine, OptionsAndValues) {
  command_line cl = parse({"--fullscreen", "--scale", "12", "--window", "1280x800", "--portable", "--state", "s.fest",
                           "--no-menu", "--rotate", "3", "--frames", "60", "--screenshot", "out.png", "--profile",
                           "p.json", "--unknown", "game.zip"});
  ASSERT_TRUE(cl.rom_path);
  EXPECT_STREQ(cl.rom_path, "game.zip");
  EXPECT_EQ(cl.fullscreen, 1);
  EXPECT_EQ(cl.scale, 12);
  EXPECT_EQ(cl.window_width, 1280);
  EXPECT_EQ(cl.window_height, 800);
  EXPECT_TRUE(cl.portable);
  EXPECT_STREQ(cl.state_file, "s.fest");
  EXPECT_TRUE(cl.no_menu);
  EXPECT_EQ(cl.rotate, 3);
  EXPECT_EQ(cl.quit_after_frames, 60);
  EXPECT_STREQ(cl.exit_screenshot_path, "out.png");
  EXPECT_STREQ(cl.profile_file, "p.json");
  EXPECT_FALSE(cl.help);
}

// An empty command line leaves fullscreen and rotate at -1, scale and the frame count at 0, and
// the screenshot path as an empty string rather than null. Of --fullscreen and --windowed, the
// later one wins.
TEST(CommandLine, Defaults) {
  command_line cl = parse({});
  EXPECT_EQ(cl.rom_path, nullptr);
  EXPECT_EQ(cl.fullscreen, -1);
  EXPECT_EQ(cl.scale, 0);
  EXPECT_EQ(cl.rotate, -1);
  EXPECT_EQ(cl.quit_after_frames, 0);
  EXPECT_STREQ(cl.exit_screenshot_path, "");
  EXPECT_EQ(parse({"--fullscreen", "--windowed"}).fullscreen, 0);
}

TEST(CommandLine, RomPathOrder) {
  // A bare path is taken only while no ROM path is set; --rom always replaces.
  EXPECT_STREQ(parse({"a.zip", "--rom", "b.zip"}).rom_path, "b.zip");
  EXPECT_STREQ(parse({"--rom", "b.zip", "a.zip"}).rom_path, "b.zip");
  EXPECT_STREQ(parse({"a.zip", "c.zip"}).rom_path, "a.zip");
  // A value-taking option as the last argument is ignored.
  EXPECT_EQ(parse({"--rom"}).rom_path, nullptr);
  EXPECT_EQ(parse({"--frames"}).quit_after_frames, 0);
  // The value is consumed even when it looks like a path.
  EXPECT_EQ(parse({"--state", "x.zip"}).rom_path, nullptr);
}

// A window size with no x and no height leaves both sides at zero; 300x800 shows that a width
// smaller than the height is accepted.
TEST(CommandLine, WindowSizeNeedsTwoNumbers) {
  command_line cl = parse({"--window", "1280"});
  EXPECT_EQ(cl.window_width, 0);
  EXPECT_EQ(cl.window_height, 0);
  cl = parse({"--window", "300x800"});
  EXPECT_EQ(cl.window_width, 300);
  EXPECT_EQ(cl.window_height, 800);
}

// With an application, --version takes "dovrin" as its value, so no ROM path is set.
TEST(CommandLine, VersionTakesAValueOnlyWithAnApplication) {
  EXPECT_EQ(parse({"--version", "dovrin", "--no-menu"}, true).rom_path, nullptr);
  // Without an application --version is an unknown option and its "value" a bare path.
  EXPECT_STREQ(parse({"--version", "dovrin"}, false).rom_path, "dovrin");
}

// Only the exact words -h and --help set help, and once help is set the remaining arguments are
// not read, so a --no-menu after -h stays false.
TEST(CommandLine, HelpStopsParsing) {
  EXPECT_TRUE(parse({"--help"}).help);
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_FALSE(parse({"-help"}).help);
  EXPECT_FALSE(parse({"-hx"}).help);
  command_line cl = parse({"-h", "--no-menu"});
  EXPECT_TRUE(cl.help);
  EXPECT_FALSE(cl.no_menu);
}

// The callbacks here are those that adapter_acceptable expects; RecordChecks clears them one at a
// time to show the result.
game_adapter record(const char *id) {
  game_adapter r{};
  r.id = id;
  r.rom_hint = "test.zip";
  r.width = 320;
  r.height = 240;
  r.frame_rate = 60;
  r.set_inputs = [](input_word) {};
  r.run_frame = [](int16_t *, int32_t *, char *, size_t) { return int32_t(0); };
  r.set_dips = [](const uint16_t *) {};
  r.reset = [] {};
  r.load_state = [](const void *, size_t, char *, size_t) { return true; };
  r.get_frame32 = [](uint32_t *) {};
  return r;
}

// Returns the index of the chosen record. With several --version options the last known id wins,
// so "three" then "nine" still gives 2. An unknown id on its own gives 0, as does a --version with
// nothing after it. has_version_argument matches the whole word only.
TEST(CommandLine, VersionSelection) {
  game_adapter recs[3] = {record("one"), record("two"), record("three")};
  frontend_app app{};
  app.adapters = recs;
  app.adapter_count = 3;
  auto pick = [&](std::initializer_list<const char *> list) {
    args a(list);
    return version_from_arguments(app, a.argc(), a.argv.data());
  };
  EXPECT_EQ(pick({}), 0);
  EXPECT_EQ(pick({"--version", "three"}), 2);
  EXPECT_EQ(pick({"--version", "two", "--version", "three"}), 2);
  EXPECT_EQ(pick({"--version", "three", "--version", "two"}), 1);
  EXPECT_EQ(pick({"--version", "nine"}), 0);
  EXPECT_EQ(pick({"--version", "three", "--version", "nine"}), 2);
  EXPECT_EQ(pick({"two", "--version"}), 0);  // a trailing --version selects nothing
  args a({"x", "--version"});
  EXPECT_TRUE(has_version_argument(a.argc(), a.argv.data()));
  args b({"x", "--versions"});
  EXPECT_FALSE(has_version_argument(b.argc(), b.argv.data()));
}

// app_acceptable, as shown here, takes one to eight records, each with at most 40 inputs and 8
// info lines, at most four DIP words and no switch in a word index of four or more; a null app
// fails. adapter_acceptable needs reset and at least one of get_frame32 and get_frame16.
TEST(RecordChecks, Limits) {
  game_adapter recs[9];
  for (game_adapter &r : recs) r = record("r");
  frontend_app app{};
  app.adapters = recs;
  app.adapter_count = 8;
  EXPECT_TRUE(app_acceptable(&app));
  app.adapter_count = 9;
  EXPECT_FALSE(app_acceptable(&app));
  app.adapter_count = 0;
  EXPECT_FALSE(app_acceptable(&app));
  EXPECT_FALSE(app_acceptable(nullptr));
  app.adapter_count = 2;
  recs[1].input_count = 41;
  EXPECT_FALSE(app_acceptable(&app));
  recs[1].input_count = 40;
  EXPECT_TRUE(app_acceptable(&app));
  recs[1].info_line_count = 9;
  EXPECT_FALSE(app_acceptable(&app));
  recs[1].info_line_count = 8;
  EXPECT_TRUE(app_acceptable(&app));
  // DIP words beyond the frontend's four are refused, as is a switch in a word past them.
  recs[1].dip_word_count = 5;
  EXPECT_FALSE(app_acceptable(&app));
  recs[1].dip_word_count = 4;
  EXPECT_TRUE(app_acceptable(&app));
  adapter_dip dip{};
  dip.word = 4;
  recs[1].dips = &dip;
  recs[1].dip_count = 1;
  EXPECT_FALSE(app_acceptable(&app));
  dip.word = 3;
  EXPECT_TRUE(app_acceptable(&app));
  // Callbacks called without a null test must be there.
  game_adapter r = record("r");
  EXPECT_TRUE(adapter_acceptable(r));
  r.get_frame32 = nullptr;
  EXPECT_FALSE(adapter_acceptable(r));
  r.get_frame16 = [](uint16_t *) {};
  EXPECT_TRUE(adapter_acceptable(r));
  r.reset = nullptr;
  EXPECT_FALSE(adapter_acceptable(r));
}

// Prints into a growing memory buffer through POSIX open_memstream. buffer and size are final only
// after fclose, and the buffer is then the caller's to free.
std::string help_text(const frontend_app *app, const game_adapter &current) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  print_help(f, "/bin/game", current, app);
  std::fclose(f);
  std::string s(buffer, size);
  std::free(buffer);
  return s;
}

// Without an app the help has no --version line. With one, the only difference is two added lines
// listing every record's id in order.
TEST(CommandLine, HelpText) {
  game_adapter recs[2] = {record("one"), record("two")};
  frontend_app app{};
  app.adapters = recs;
  app.adapter_count = 2;
  std::string alone = help_text(nullptr, recs[0]);
  EXPECT_EQ(alone.rfind("/bin/game\n  --rom PATH        ROM archive (test.zip)\n", 0), 0u);
  EXPECT_NE(alone.find("  --profile FILE    use this game profile (JSON) instead of profiles/<id>.json\n"),
            std::string::npos);
  EXPECT_EQ(alone.find("--version"), std::string::npos);
  std::string with = help_text(&app, recs[0]);
  EXPECT_EQ(with, alone +
                      "  --version ID      start with this version: one two\n"
                      "                    (--rom then sets that version's ROM)\n");
}

}  // namespace
