// The three game records, the command line and the environment switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/adapter.h"
#include "app/entry.h"
#include "frontend/game_adapter.h"

namespace {

// Builds all three records by having the adapter fill a fresh descriptor for each game index from
// 0 to 2. Each call returns a new vector, so callers may copy out of the temporary.
std::vector<game_adapter> filled() {
  std::vector<game_adapter> r(3);
  for (int32_t g = 0; g < 3; g++) adapter_fill_descriptor(&r[g], g);
  return r;
}

// Every record must have 23 input rows. Each row holds exactly one bit, and no two rows share a
// bit. Each id carries its game's prefix, all ids are distinct, and the first row is the game's
// p1_up.
TEST(AdapterRecords, InputTablesCoverEachBitOnce) {
  const char *prefixes[3] = {"vella_", "d15_", "dtn_"};
  for (int g = 0; g < 3; g++) {
    const game_adapter a = filled()[g];
    ASSERT_EQ(a.input_count, 23);
    uint32_t all = 0;
    std::set<std::string> ids;
    for (int i = 0; i < a.input_count; i++) {
      const adapter_input &in = a.inputs[i];
      EXPECT_EQ(__builtin_popcount(in.bit), 1) << in.id;
      // The check runs before the OR below, so a bit repeated in a later row is caught at that
      // row.
      EXPECT_EQ(all & in.bit, 0u) << in.id << " shares a bit";
      all |= in.bit;
      EXPECT_EQ(std::strncmp(in.id, prefixes[g], std::strlen(prefixes[g])), 0) << in.id;
      ids.insert(in.id);
    }
    // Twenty-three distinct single bits OR to 0x7FFFFF only when they are exactly bits 0 through
    // 22, so there is no gap and no stray high bit.
    EXPECT_EQ(all, 0x7FFFFFu);
    EXPECT_EQ(all, static_cast<uint32_t>(INPUT_ALL));
    EXPECT_EQ(ids.size(), 23u);
    EXPECT_EQ(std::string(a.inputs[0].id), std::string(prefixes[g]) + "p1_up");
  }
  // Spot checks of the rows the frontend treats specially.
  const game_adapter a = filled()[0];
  // Looks a row up by its full id. It throws rather than returning, so a missing id fails the test
  // instead of yielding an invalid reference.
  auto row = [&](const char *id) -> const adapter_input & {
    for (int i = 0; i < a.input_count; i++)
      if (std::strcmp(a.inputs[i].id, id) == 0) return a.inputs[i];
    throw std::runtime_error(id);
  };
  EXPECT_EQ(row("vella_p1_start").default_alt_key, 30);
  EXPECT_EQ(row("vella_p1_start").bit, 0x40000u);
  EXPECT_EQ(row("vella_coin1").pulse_frames, 5);
  EXPECT_EQ(row("vella_service1").pulse_frames, 5);
  EXPECT_EQ(row("vella_service1").default_pad, -1);
  EXPECT_EQ(row("vella_test").bit, 0x400000u);
  EXPECT_EQ(row("vella_test").default_key, 59);
  EXPECT_EQ(row("vella_p2_b4").default_key, 23);
  EXPECT_EQ(row("vella_p2_up").player, 2);
}

// Checks the fields that must differ between games. Then it overwrites exactly those fields in a
// copy with record 0's values and compares the raw bytes, so any other difference (rates,
// rotation, frame callbacks, info lines) fails.
TEST(AdapterRecords, RecordsDifferOnlyWhereTheGameDoes) {
  std::vector<game_adapter> r = filled();
  const game_adapter &a0 = r[0];
  EXPECT_STREQ(a0.id, "vellacrd");
  EXPECT_STREQ(r[1].title, "Vellacorde Dovrin Ver 1.5");
  EXPECT_STREQ(r[2].rom_hint, "dovrintn.zip");
  EXPECT_STREQ(r[2].profile_id, "dovrintn");
  EXPECT_EQ(a0.rotation, 3);
  EXPECT_EQ(a0.frame_rate, 60.024);
  EXPECT_EQ(a0.sample_rate, 16000.0);
  EXPECT_EQ(a0.max_audio_frames, 4096);
  EXPECT_EQ(a0.get_frame16, nullptr);
  EXPECT_NE(a0.get_frame32, nullptr);
  EXPECT_EQ(a0.info_line_count, 2);
  EXPECT_STREQ(a0.info_lines[1].id, "native");
  EXPECT_STREQ(a0.adapter_version, "0.1.0");
  for (int g = 1; g < 3; g++) {
    game_adapter copy = r[g];
    for (const char *f : {copy.id, copy.profile_id, copy.title, copy.description, copy.rom_hint}) ASSERT_NE(f, nullptr);
    EXPECT_STRNE(copy.id, a0.id);
    EXPECT_STRNE(copy.title, a0.title);
    EXPECT_STRNE(copy.description, a0.description);
    EXPECT_NE(copy.validate_rom, a0.validate_rom);
    EXPECT_NE(copy.load_rom, a0.load_rom);
    // The input rows differ only in the id's prefix.
    for (int i = 0; i < 23; i++) {
      adapter_input x = copy.inputs[i], y = a0.inputs[i];
      // Compares each id from its first underscore on. For example, "d15_p1_up" and "vella_p1_up"
      // both give "_p1_up". The ids are then cleared so the byte comparison covers the rest of the
      // row.
      EXPECT_STREQ(std::strchr(x.id, '_'), std::strchr(y.id, '_'));
      x.id = y.id = nullptr;
      EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << i;
    }
    copy.id = a0.id;
    copy.profile_id = a0.profile_id;
    copy.title = a0.title;
    copy.description = a0.description;
    copy.rom_hint = a0.rom_hint;
    // The inputs pointer may differ between games because their contents were already compared row
    // by row above.
    copy.inputs = a0.inputs;
    copy.validate_rom = a0.validate_rom;
    copy.load_rom = a0.load_rom;
    EXPECT_EQ(std::memcmp(&copy, &a0, sizeof copy), 0) << "game " << g;
  }
}

// ---------------------------------------------------------------- command line

struct arg_case {
  std::vector<std::string> in;
  std::vector<std::string> kept;
  int interpreter;
  int banners;
};

// Each case lists the input arguments, the arguments expected to remain, the expected switch value
// and the banner count. Every "--interpreter" is removed and sets the switch. Each exact "-h" or
// "--help" prints one banner and is kept. Near spellings such as "-hx", "--HELP" and
// "--interpreter=1" pass through untouched.
TEST(ProgramEntry, ArgumentsAndBanner) {
  const std::vector<arg_case> cases = {
      {{"prog", "--interpreter", "--rom", "x.zip"}, {"prog", "--rom", "x.zip"}, 1, 0},
      {{"prog", "--interpreter", "--no-menu", "--interpreter"}, {"prog", "--no-menu"}, 1, 0},
      {{"prog", "--rom", "x.zip"}, {"prog", "--rom", "x.zip"}, 0, 0},
      {{"prog", "-h"}, {"prog", "-h"}, 0, 1},
      {{"prog", "--help", "--interpreter", "-h"}, {"prog", "--help", "-h"}, 1, 2},
      {{"prog", "-hx", "--HELP", "--interpreter=1"}, {"prog", "-hx", "--HELP", "--interpreter=1"}, 0, 0},
      {{"prog"}, {"prog"}, 0, 0},
  };
  for (const arg_case &c : cases) {
    // The switch is global, so each case starts from 0 rather than from the previous case's
    // result.
    interpreter_switch = 0;
    std::vector<std::string> storage = c.in;
    std::vector<char *> argv;
    // The strings live in storage so their data is writable, and argv ends in a null like a real
    // one. The function compacts it in place and returns the new count, which is why argv[argc]
    // must be null afterwards.
    for (std::string &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // A temporary file captures the banners so they can be read back and compared.
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int argc = app_take_arguments(static_cast<int>(c.in.size()), argv.data(), out);
    std::rewind(out);
    std::string printed;
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed += static_cast<char>(ch);
    std::fclose(out);

    std::vector<std::string> kept(argv.begin(), argv.begin() + argc);
    EXPECT_EQ(kept, c.kept) << c.in.size();
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_EQ(interpreter_switch, c.interpreter);
    std::string want;
    for (int i = 0; i < c.banners; i++) want += std::string(APP_BANNER) + "\n";
    EXPECT_EQ(printed, want);
  }
  EXPECT_EQ(
      std::string(APP_BANNER),
      "Corvessa 0.1.0\n  --interpreter     run the SH-3 program on the interpreter instead of the recompiled code");
  interpreter_switch = 0;
}

// Only "1" and "yes" turn the switch on. "0", "0yes", empty and unset leave it as it was, so an
// already set switch is never cleared.
TEST(ProgramEntry, EnvironmentSwitch) {
  struct env_case {
    const char *value;  // null: unset
    uint8_t before, after;
  };
  // clang-format off
  const env_case cases[] = {
      {nullptr, 0, 0}, {"0", 0, 0}, {"0yes", 0, 0}, {"", 0, 0}, {"1", 0, 1},
      {"yes", 0, 1},   {"0", 1, 1}, {"", 1, 1},     {nullptr, 1, 1},
  };
  // clang-format on
  for (const env_case &c : cases) {
    if (c.value)
      setenv("VELLA_INTERPRETER", c.value, 1);
    else
      unsetenv("VELLA_INTERPRETER");
    // The starting value varies so the test can show whether the read only ever raises the switch.
    interpreter_switch = c.before;
    app_read_environment();
    EXPECT_EQ(interpreter_switch, c.after) << (c.value ? c.value : "(unset)") << " from " << int(c.before);
  }
  // Clears the variable so later tests in the process do not inherit it.
  unsetenv("VELLA_INTERPRETER");
  interpreter_switch = 0;
}

// rfind at position 0 returns 0 only when the about text begins with these four lines.
TEST(ProgramEntry, AboutTextOpensWithTheFourLines) {
  const std::string about = APP_ABOUT;
  EXPECT_EQ(
      about.rfind(
          "Vellacorde, Vellacorde Dovrin Ver 1.5 and Dovrin Tenebrine  (Quorvane / Pellham, RZ4400-K: SH-3, "
          "EP1C12, YMZ770)\nVersion 0.1.0. The game's SH-3 program is recompiled to native code as it runs (the "
          "interpreter's\nSH-3 handlers, compiled in memory by TinyCC); the EP1C12 blitter, YMZ770, NAND flash and "
          "RTC9701\nare emulated in software. Requires your own ROM sets; no game data is distributed.\n",
          0),
      0u);
  // The six newlines are the four in the opening plus two more after it.
  size_t lines = 0;
  for (char ch : about) lines += ch == '\n';
  EXPECT_EQ(lines, 6u);
  EXPECT_NE(about.find("LICENSES"), std::string::npos);
}

}  // namespace
