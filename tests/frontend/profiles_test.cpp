/*
 * Tests the profile reader against the behaviour it promises. profile_parse turns JSON text of a
 * given length into a game_profile: known fields are filled, unknown members are skipped, and a
 * failure leaves loaded at 0 with a message that usually carries a line number. find_profile picks
 * one file from a fixed search order, and profile_load reads it. apply_profile then merges the
 * profile into an adapter's profile_game, resolves each feature against what the adapter supports,
 * and logs every decision. A last randomized test compares the parser with Python's json module on
 * generated profiles.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frontend/log.h"
#include "frontend/persist/json.h"
#include "frontend/persist/paths.h"
#include "frontend/persist/profiles.h"
#include "machine/standard_error.h"
#include "tests/support/test_support.h"

namespace {

// Pairs the parsed profile with profile_parse's result, so a test can check the fields and the
// error text of a failed parse together.
struct Parsed {
  game_profile p;
  bool ok;
};

// Passes the size explicitly: the parser is bounded by the length, not by the string's terminator.
Parsed parse(const std::string &text) {
  Parsed r;
  r.ok = profile_parse(&r.p, text.data(), text.size());
  return r;
}

}  // namespace

TEST(Profiles, ErrorMessagesWithLines) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "line 1: expected an object"},
      {"[]", "line 1: expected an object"},
      {"{\n\"title\" \"x\"}", "line 2: expected ':'"},
      {"{\n\"title\": \"a\",\n\"subtitle\" x\n}", "line 3: expected ':'"},
      {"{\"title\": \"x\",}", "line 1: expected a string"},
      {"{\"title\": \"x\"", "line 1: expected ',' or '}'"},
      {"{\"title\": \"x\" \"y\"}", "line 1: expected ',' or '}'"},
      {"{\"title\": \"abc\n\n", "line 3: unterminated string"},
      {"{\"title\": \"abc\\", "line 1: unterminated string"},
      {"{\"players\": \"2\"}", "line 1: expected a number"},
      {"{\"players\": }", "line 1: expected a number"},
      {"{\"display\": {\"integer_scale\": 1}}", "line 1: expected true or false"},
      {"{\"features\": {\"rewind\": yes}}", "line 1: expected true or false"},
      {"{\"display\": {\"aspect\": \"16/9\"}}", "line 1: display.aspect must look like \"4:3\""},
      {"{\"display\": {\"aspect\": \"0:9\"}}", "line 1: display.aspect must look like \"4:3\""},
      {"{\"display\": 3}", "line 1: expected an object"},
      {"{} {}", "line 1: trailing data after the profile object"},
      {"{\n}\n\n{}", "line 4: trailing data after the profile object"},
      {"{\"x\": [1 2]}", "line 1: expected ',' or a closing bracket"},
      {"{\"x\": ", "line 1: unexpected end"},
      {"{\"x\": {\"a\" 1}}", "line 1: expected ':'"},
      {"{\"x\": {1: 2}}", "line 1: expected a string"},
      {"{\"x\": [1,]}", "line 1: expected a number"},
      {"{\"x\": " + std::string(40, '[') + std::string(40, ']') + "}", "line 1: nesting too deep"},
      {"{\"players\": 9}", "players must be 1-8"},
      {"{\"players\": -1}", "players must be 1-8"},
      {"{\"players\": 1e300}", "players must be 1-8"},
      {"{\"players\": -1e300}", "players must be 1-8"},
      {"{\"players\": nan}", "players must be 1-8"},
      {"{\"display\": {\"aspect\": 5}}", "display.aspect is out of range"},
      {"{\"display\": {\"aspect\": -0.5}}", "display.aspect is out of range"},
      {"{\"display\": {\"aspect\": \"inf:1\"}}", "display.aspect is out of range"},
  };
  for (const Case &c : cases) {
    Parsed r = parse(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.p.loaded, 0) << c.text;
    EXPECT_STREQ(r.p.error, c.error.c_str()) << c.text;
  }
}

TEST(Profiles, AcceptedValuesTable) {
  Parsed r = parse(
      "{ \"id\": \"vella\", \"title\": \"T\\\"q\\\\b\\/s\\b\\f\\n\", \"year\": 1999.7,\n"
      "  \"players\": 2.9, \"display\": {\"aspect\": \"16:9\", \"rotation\": 450, \"integer_scale\": false,"
      " \"unknown\": {\"a\": [1, {\"b\": null}, true, -2e-3, \"s\"]}},\n"
      "  \"features\": {\"rewind\": false, \"widescreen\": true, \"nvram\": null, \"bogus\": true},\n"
      "  \"theme\": {\"accent\": \"teal\", \"other\": 1}, \"extra\": " +
      std::string(10, '[') + std::string(10, ']') + " }\n");
  ASSERT_TRUE(r.ok) << r.p.error;
  EXPECT_EQ(r.p.loaded, 1);
  EXPECT_STREQ(r.p.id, "vella");
  EXPECT_STREQ(r.p.title, "T\"q\\b/sbf\n");
  EXPECT_STREQ(r.p.year, "1999");
  EXPECT_EQ(r.p.players, 2);
  EXPECT_NEAR(r.p.aspect, 16.0 / 9.0, 1e-12);
  EXPECT_EQ(r.p.rotation, 450);
  EXPECT_EQ(r.p.integer_scale, 0);
  EXPECT_STREQ(r.p.accent, "teal");
  // Per feature: 1 for true, 0 for false, -1 when absent or null. The order is feature_name's:
  // rewind is index 1, nvram 2 and widescreen 7, while "bogus" fills no slot.
  const int32_t features[8] = {-1, 0, -1, -1, -1, -1, -1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.p.features[i], features[i]) << feature_name(i);

  // An empty object leaves the unset markers: 0 for players and aspect, -1 for rotation and
  // integer_scale.
  Parsed empty = parse("  {}  ");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.p.players, 0);
  EXPECT_EQ(empty.p.aspect, 0);
  EXPECT_EQ(empty.p.rotation, -1);
  EXPECT_EQ(empty.p.integer_scale, -1);
  // A zero players count or aspect passes the range checks, since zero means unset.
  EXPECT_TRUE(parse("{\"players\": 0, \"display\": {\"aspect\": 0}}").ok);
  EXPECT_STREQ(parse("{\"year\": \"MCMXCIX\"}").p.year, "MCMXCIX");
  // A numeric year goes through the same clamping as json_to_i32, so 1e300 is written as
  // INT32_MAX.
  EXPECT_STREQ(parse("{\"year\": 1e300}").p.year, "2147483647") << "clamped, not undefined";
  EXPECT_EQ(parse("{\"display\": {\"rotation\": -1e300}}").p.rotation, INT32_MIN);
  EXPECT_EQ(parse("{\"display\": {\"rotation\": 1e300}}").p.rotation, INT32_MAX);

  // The title is cut to 95 characters. The member "accent_free" must not be read as "accent".
  std::string long_title(200, 't');
  Parsed cut = parse("{\"title\": \"" + long_title + "\", \"accent_free\": 1}");
  ASSERT_TRUE(cut.ok);
  EXPECT_EQ(std::string(cut.p.title), std::string(95, 't'));
}

TEST(Profiles, UnicodeEscapeReadsOnlyHexDigits) {
  // clang-format off
  struct Case {
    const char *json_title, *expect;
  } cases[] = {
      {"caf\\u00e9", "caf?"},    {"\\u004A\\u004a", "JJ"}, {"\\u0041BC", "ABC"}, {"x\\u41", "xA"},
      {"a\\u", "a?"},            {"\\u0000end", "?end"},   {"\\uZZ", "?ZZ"},    {"\\u7fff", "?"},
      {"\\u007e", "~"},          {"\\u12\\u34", "\x12\x34"},
  };
  // clang-format on
  for (const Case &c : cases) {
    // A second member after the title proves the closing quote was not swallowed.
    Parsed r = parse(std::string("{\"title\": \"") + c.json_title + "\", \"subtitle\": \"s\"}");
    ASSERT_TRUE(r.ok) << c.json_title << ": " << r.p.error;
    EXPECT_STREQ(r.p.title, c.expect) << c.json_title;
    EXPECT_STREQ(r.p.subtitle, "s");
  }
}

// Only the first 13 bytes, "{\"players\": 3", are passed, so the parser must stop the number at 3
// and report the missing '}' instead of reading the 9 after it. json_to_i32 truncates toward zero
// (-2.9 becomes -2), saturates at both ends, and maps NaN to INT32_MIN.
TEST(Profiles, TextNeedNotBeTerminated) {
  // The number must stop at the end of the given text, not run into the bytes after it.
  std::string buffer =
      "{\"players\": 3"
      "9}";
  game_profile p;
  EXPECT_FALSE(profile_parse(&p, buffer.data(), buffer.size() - 2));
  EXPECT_STREQ(p.error, "line 1: expected ',' or '}'");
  std::string whole = "{\"players\": 3}";
  EXPECT_TRUE(profile_parse(&p, whole.data(), whole.size()));
  EXPECT_EQ(p.players, 3);
  EXPECT_EQ(json_to_i32(-2.9), -2);
  EXPECT_EQ(json_to_i32(NAN), INT32_MIN);
  EXPECT_EQ(json_to_i32(2147483647.5), INT32_MAX);
  EXPECT_EQ(json_to_i32(-2147483648.0), INT32_MIN);
}

// feature_name gives the name used in profiles, logs and summaries for indexes 0-7, and "?"
// outside that range.
TEST(Profiles, FeatureNames) {
  const char *names[] = {"save_states", "rewind",        "nvram",       "input_movies",
                         "gadgets",     "input_display", "screenshots", "widescreen"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(feature_name(i), names[i]);
  EXPECT_STREQ(feature_name(8), "?");
  EXPECT_STREQ(feature_name(-1), "?");
}

// Builds a temporary tree with the three profile folders the search looks in: data/profiles,
// opt/bin/profiles, and opt/share/corvessa/profiles beside the base folder.
class ProfileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_support::make_temp_dir("profiles");
    ASSERT_FALSE(root.empty());
    data = root + "/data";
    base = root + "/opt/bin/";
    ASSERT_TRUE(path_make_dirs((data + "/profiles").c_str()));
    ASSERT_TRUE(path_make_dirs((base + "profiles").c_str()));
    ASSERT_TRUE(path_make_dirs((root + "/opt/share/corvessa/profiles").c_str()));
  }
  void TearDown() override { test_support::remove_tree(root); }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next call reads it.
  void put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
  // Builds the search record: the game's stem, the data folder, the base folder (ending in '/')
  // and the share folder's name.
  profile_search where(const char *stem = "vella") { return {stem, data.c_str(), base.c_str(), "corvessa"}; }
  std::string root, data, base;
};

// Each file added outranks the ones before it. The priority from lowest to highest is the shared
// folder, the base folder's profiles, the data folder's profiles, then an explicit path.
TEST_F(ProfileFiles, SearchOrder) {
  char out[PATH_BUFFER];
  std::string shared = root + "/opt/bin/../share/corvessa/profiles/vella.json";
  EXPECT_EQ(find_profile(nullptr, where(), out, sizeof out), nullptr);
  put(root + "/opt/share/corvessa/profiles/vella.json", "{}");
  ASSERT_NE(find_profile(nullptr, where(), out, sizeof out), nullptr);
  // The shared path is reported as built, with "bin/../share" left unresolved.
  EXPECT_EQ(std::string(out), shared);
  put(base + "profiles/vella.json", "{}");
  ASSERT_NE(find_profile(nullptr, where(), out, sizeof out), nullptr);
  EXPECT_EQ(std::string(out), base + "profiles/vella.json");
  put(data + "/profiles/vella.json", "{}");
  ASSERT_NE(find_profile(nullptr, where(), out, sizeof out), nullptr);
  EXPECT_EQ(std::string(out), data + "/profiles/vella.json");
  put(root + "/mine.json", "{}");
  ASSERT_NE(find_profile((root + "/mine.json").c_str(), where(), out, sizeof out), nullptr);
  EXPECT_EQ(std::string(out), root + "/mine.json");
  // An explicit path that does not exist is not an error; the search goes on and finds the data
  // folder's copy.
  ASSERT_NE(find_profile((root + "/missing.json").c_str(), where(), out, sizeof out), nullptr);
  EXPECT_EQ(std::string(out), data + "/profiles/vella.json") << "a missing explicit file falls back";
  ASSERT_NE(find_profile(root.c_str(), where(), out, sizeof out), nullptr) << "a folder is passed over";

  std::string elsewhere = root + "/elsewhere";
  // With an empty base and a data folder that does not exist, no folder is left to search, so
  // nothing is found.
  profile_search no_base = {"vella", elsewhere.c_str(), "", "corvessa"};
  EXPECT_EQ(find_profile(nullptr, no_base, out, sizeof out), nullptr) << "an unknown base folder is skipped";
}

TEST_F(ProfileFiles, LoadReportsUnreadableFiles) {
  game_profile p;
  std::string missing = root + "/none.json";
  EXPECT_FALSE(profile_load(&p, missing.c_str()));
  // On failure the error is "cannot read " followed by the path exactly as given.
  EXPECT_EQ("cannot read " + missing, p.error);
  put(root + "/good.json", "{\"title\": \"Good\"}");
  ASSERT_TRUE(profile_load(&p, (root + "/good.json").c_str()));
  EXPECT_EQ(std::string(p.path), root + "/good.json");

  // A FIFO that nothing writes into is refused at once, not waited on (a
  // child that waits is ended by its alarm).
  const std::string fifo = root + "/fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Opening a FIFO that has no writer could block, so the load runs in a child process. If it
  // hangs, the child's alarm ends it by SIGALRM and the exit check below fails.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(10);
    game_profile q;
    // Exit code 0 only when the load is refused with the expected message. _exit keeps the child
    // from running the test framework's exit handlers.
    _exit(!profile_load(&q, fifo.c_str()) && "cannot read " + fifo == q.error ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

namespace {

// The adapter's side of a merge: its texts, an aspect of 0.75, rotation 3 and 2 players. states
// turns on all three state hooks, and nvram turns on both NVRAM hooks.
profile_game test_game(bool states, bool nvram) {
  profile_game g{};
  g.id = "vella";
  g.title = "Adapter Title";
  g.subtitle = "Adapter Subtitle";
  g.rom_hint = "vella.zip";
  g.aspect = 0.75;
  g.rotation = 3;
  g.players = 2;
  g.has_save_state = g.has_load_state = g.has_check_state = states;
  g.has_nvram_save = g.has_nvram_load = nvram;
  return g;
}

// Holds one merge's inputs and outputs. The enabled array has one entry per feature index. log
// holds what the merge wrote to standard error.
struct Applied {
  profile_game game;
  game_profile profile;
  int32_t enabled[8];
  char summary[400];
  std::string log;
};

}  // namespace

class ApplyProfile : public ProfileFiles {
 protected:
  // Filled in place: the game's replaced texts point into the profile beside it.
  void run(Applied &a, const char *explicit_path, profile_game game) {
    // Resets every output first, since the same Applied is reused across runs.
    a = Applied{};
    a.game = game;
    testing::internal::CaptureStderr();
    apply_profile(explicit_path, where(), &a.game, &a.profile, a.enabled, a.summary);
    // The drain must come before the capture ends, or log lines still queued on the writer thread
    // would be missing from a.log.
    standard_error_drain(60000);  // the log's copy to standard error comes from a thread of its own
    a.log = testing::internal::GetCapturedStderr();
  }
};

// Title, rom_hint and aspect ("4:3") come from the profile, and the absent subtitle keeps the
// adapter's. The profile's players count loses to the adapter's, with a log line. Each feature
// resolves from what is requested (true, false or absent) and what the adapter supports.
TEST_F(ApplyProfile, OverridesAndFeatures) {
  put(data + "/profiles/vella.json",
      "{\"id\": \"vella\", \"title\": \"Profile Title\", \"rom_hint\": \"other.zip\", \"players\": 4,"
      " \"display\": {\"aspect\": \"4:3\", \"rotation\": 450},"
      " \"features\": {\"rewind\": false, \"widescreen\": true}}");
  Applied a;
  run(a, nullptr, test_game(true, false));
  EXPECT_EQ(a.profile.loaded, 1);
  EXPECT_STREQ(a.game.title, "Profile Title");
  EXPECT_STREQ(a.game.subtitle, "Adapter Subtitle") << "an empty profile text keeps the adapter's";
  EXPECT_STREQ(a.game.rom_hint, "other.zip");
  EXPECT_NEAR(a.game.aspect, 4.0 / 3.0, 1e-12);
  EXPECT_EQ(a.game.rotation, 1) << "450 degrees is one quarter turn";
  EXPECT_EQ(a.game.players, 2) << "the adapter's count stays";
  // save_states is on because it is supported and not requested. rewind is off because it is
  // requested false. nvram is 0 because the adapter has no NVRAM hooks. widescreen is 0 because it
  // is requested but unsupported.
  const int32_t enabled[8] = {1, 0, 0, 1, 1, 1, 1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.enabled[i], enabled[i]) << feature_name(i);
  // The summary tells the cases apart: "n/a" for unsupported and not requested, "unsupported" for
  // requested but unavailable.
  EXPECT_STREQ(a.summary,
               "save_states: on,  rewind: off,  nvram: n/a,  input_movies: on,  gadgets: on,  "
               "input_display: on,  screenshots: on,  widescreen: unsupported");
  EXPECT_NE(a.log.find("] profile: " + data + "/profiles/vella.json\n"), std::string::npos) << a.log;
  EXPECT_NE(a.log.find("] profile asks for 4 players; the adapter defines 2 (adapter wins)\n"), std::string::npos);
  EXPECT_NE(a.log.find("] feature rewind         requested=no supported=yes -> off\n"), std::string::npos) << a.log;
  EXPECT_NE(a.log.find("] feature widescreen     requested=yes supported=no -> unsupported\n"), std::string::npos);
  EXPECT_NE(a.log.find("] feature save_states    requested=- supported=yes -> on\n"), std::string::npos);
}

// The rotation in degrees becomes quarter turns modulo 4, so -90 gives 3 and 720 gives 0. A value
// that is not a multiple of 90, such as 45, is logged and ignored, and the adapter's 3 stays.
TEST_F(ApplyProfile, RotationRules) {
  struct Case {
    int degrees, expect;
    bool logged;
  } cases[] = {{0, 0, false}, {90, 1, false}, {450, 1, false}, {45, 3, true}, {-90, 3, false}, {720, 0, false}};
  for (const Case &c : cases) {
    put(data + "/profiles/vella.json", "{\"display\": {\"rotation\": " + std::to_string(c.degrees) + "}}");
    Applied a;
    run(a, nullptr, test_game(true, true));
    EXPECT_EQ(a.game.rotation, c.expect) << c.degrees;
    bool logged = a.log.find("profile rotation " + std::to_string(c.degrees) + " is not a multiple of 90; ignored") !=
                  std::string::npos;
    EXPECT_EQ(logged, c.logged) << c.degrees;
  }
}

// A profile that fails its range checks, or whose id names another game, is not applied: loaded
// stays 0 and the adapter's title and features stand.
TEST_F(ApplyProfile, RejectedAndForeignProfilesLeaveAdapterValues) {
  put(data + "/profiles/vella.json", "{\"title\": \"x\", \"players\": 9, \"features\": {\"rewind\": false}}");
  Applied a;
  run(a, nullptr, test_game(true, true));
  EXPECT_EQ(a.profile.loaded, 0);
  EXPECT_STREQ(a.game.title, "Adapter Title");
  EXPECT_EQ(a.enabled[FEATURE_REWIND], 1);
  EXPECT_NE(
      a.log.find("profile " + data + "/profiles/vella.json rejected: players must be 1-8 (using adapter defaults)"),
      std::string::npos)
      << a.log;

  put(data + "/profiles/vella.json", "{\"id\": \"other\", \"title\": \"x\", \"features\": {\"rewind\": false}}");
  run(a, nullptr, test_game(true, true));
  EXPECT_EQ(a.profile.loaded, 0);
  EXPECT_STREQ(a.game.title, "Adapter Title");
  EXPECT_EQ(a.enabled[FEATURE_REWIND], 1);
  EXPECT_NE(a.log.find("profile id 'other' does not match game 'vella'; ignoring it"), std::string::npos);

  std::remove((data + "/profiles/vella.json").c_str());
  // With no state hooks, save_states, rewind and input_movies all read "n/a". Gadgets, input
  // display and screenshots are on without any hook.
  run(a, nullptr, test_game(false, false));
  EXPECT_NE(a.log.find("profile: none found for 'vella' (using adapter defaults)"), std::string::npos);
  EXPECT_STREQ(a.summary,
               "save_states: n/a,  rewind: n/a,  nvram: n/a,  input_movies: n/a,  gadgets: on,  "
               "input_display: on,  screenshots: on,  widescreen: n/a");
  EXPECT_EQ(a.enabled[FEATURE_SAVE_STATES], 0);

  // An explicit path is used when it exists, even though no file is left in the data folder.
  put(root + "/explicit.json", "{\"title\": \"Explicit\"}");
  run(a, (root + "/explicit.json").c_str(), test_game(true, true));
  EXPECT_STREQ(a.game.title, "Explicit");
}

// Random valid profiles read by both this reader and Python's json module.
TEST_F(ProfileFiles, AgreesWithPythonJsonOnValidProfiles) {
#ifndef PYTHON3
  // PYTHON3 names the interpreter; without it the comparison cannot run.
  GTEST_SKIP() << "python3 not found";
#else
  // A fixed seed makes every run generate the same 300 profiles, so a failure can be reproduced.
  std::mt19937 rng(1234);
  // Gives a value from 0 to n-1.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto ws = [&]() {
    static const char *spaces[] = {"", " ", "\n", "\t", "\r\n  ", "   "};
    return std::string(spaces[pick(6)]);
  };
  auto str = [&](int max_len) {
    std::string s = "\"";
    int len = pick(max_len);
    for (int i = 0; i < len; ++i) {
      switch (pick(12)) {
        case 0: s += "\\\""; break;
        case 1: s += "\\\\"; break;
        case 2: s += "\\/"; break;
        case 3: s += "\\n"; break;
        case 4: s += "\\t"; break;
        case 5: {
          char esc[8];
          // The code is 1 to 126 in either hex case, so the escapes never hit the '?' cases.
          std::snprintf(esc, sizeof esc, pick(2) ? "\\u%04x" : "\\u%04X", 1 + pick(126));
          s += esc;
          break;
        }
        case 6: s += "\xc3\xa9"; break;
        case 7: s += "\xe2\x82\xac"; break;
        default: s += static_cast<char>('a' + pick(26)); break;
      }
    }
    return s + "\"";
  };
  // Builds an integer from lo to hi with an optional fraction or exponent. For example number(0,
  // 7) may give "3.5E+0", which the parser truncates to 3 players.
  auto number = [&](int lo, int hi) {
    std::string n = std::to_string(lo + pick(hi - lo + 1));
    switch (pick(4)) {
      case 0: n.append(".").append(std::to_string(pick(1000))); break;
      case 1: n += "e0"; break;
      case 2: n += ".5E+0"; break;
      default: break;
    }
    return n;
  };
  auto tri = [&]() {
    static const char *words[] = {"true", "false", "null"};
    return std::string(words[pick(3)]);
  };
  // Builds an arbitrary JSON value for the members the reader must skip. Past depth 4 only scalars
  // are picked, which keeps nesting well below the depth the parser refuses.
  std::function<std::string(int)> junk = [&](int depth) -> std::string {
    switch (depth > 4 ? pick(4) : pick(6)) {
      case 0: return str(5);
      case 1: return number(-50, 50);
      case 2: return tri();
      case 3: return "-1.25e-3";
      case 4: {
        std::string a = "[" + ws();
        int n = pick(4);
        for (int i = 0; i < n; ++i) {
          if (i) a.append(",").append(ws());
          a.append(junk(depth + 1));
        }
        return a + ws() + "]";
      }
      default: {
        std::string o = "{" + ws();
        int n = pick(4);
        for (int i = 0; i < n; ++i) {
          if (i) o.append(",").append(ws());
          o.append(str(4)).append(ws()).append(":").append(ws()).append(junk(depth + 1));
        }
        return o + ws() + "}";
      }
    }
  };
  // Builds an object from the given members in random order. Each key appears only once.
  auto object = [&](std::vector<std::pair<std::string, std::string>> members) {
    // Shuffled member order; no key twice (Python keeps the last whole object).
    std::shuffle(members.begin(), members.end(), rng);
    std::string o = std::string("{") + ws();
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) o.append(",").append(ws());
      o.append("\"").append(members[i].first).append("\"").append(ws()).append(":").append(ws());
      o.append(members[i].second);
    }
    return o + ws() + "}";
  };

  std::string folder = root + "/generated";
  ASSERT_TRUE(path_make_dirs(folder.c_str()));
  const int count = 300;
  std::vector<std::string> texts;
  for (int n = 0; n < count; ++n) {
    std::vector<std::pair<std::string, std::string>> top;
    for (const char *k : {"id", "title", "subtitle", "manufacturer", "rom_hint"})
      if (pick(4)) top.push_back({k, str(k[0] == 't' ? 130 : 40)});
    if (pick(3)) top.push_back({"year", pick(2) ? str(20) : number(1980, 2030)});
    if (pick(3)) top.push_back({"players", number(0, 7)});
    if (pick(3)) {
      std::vector<std::pair<std::string, std::string>> d;
      if (pick(2)) {
        // The aspect is either a "W:H" string whose width may end in .5, or a number from 0 to 3,
        // all within the accepted range.
        if (pick(2))
          d.push_back({"aspect", std::string("\"") + std::to_string(1 + pick(16)) + (pick(2) ? ".5" : "") + ":" +
                                     std::to_string(8 + pick(9)) + "\""});
        else
          d.push_back({"aspect", number(0, 3)});
      }
      // Rotation is stored as written, so any number in this span parses.
      if (pick(2)) d.push_back({"rotation", number(-200, 800)});
      if (pick(2)) d.push_back({"integer_scale", tri()});
      if (pick(2)) d.push_back({"unknown_display_key", junk(1)});
      top.push_back({"display", object(d)});
    }
    if (pick(3)) {
      std::vector<std::pair<std::string, std::string>> f;
      for (int i = 0; i < 8; ++i)
        if (pick(2)) f.push_back({feature_name(i), tri()});
      if (pick(2)) f.push_back({"not_a_feature", junk(1)});
      top.push_back({"features", object(f)});
    }
    if (pick(3)) top.push_back({"theme", object({{"accent", str(24)}, {"font", junk(1)}})});
    for (int i = pick(3); i > 0; --i) top.push_back({"zz_unknown" + std::to_string(i), junk(0)});
    std::string text = ws() + object(top) + ws();
    char name[32];
    std::snprintf(name, sizeof name, "p%04d.json", n);
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
    texts.push_back(text);
  }

  std::string cmd = std::string(PYTHON3) + " " + GROUNDWORK_TEST_DIR "/profile_oracle.py " + folder;
  int status = -1;
  const std::vector<std::string> lines = test_support::command_lines(cmd, &status);
  std::map<std::string, std::map<std::string, std::string>> expect;
  std::string current;
  for (const std::string &l : lines) {
    // rfind at position 0 tests whether the line starts with the prefix.
    if (l.rfind("P ", 0) == 0) {
      current = l.substr(2);
    } else if (l.rfind("F ", 0) == 0) {
      size_t sp = l.find(' ', 2);
      std::string hex = l.substr(sp + 1), bytes;
      // Each pair of hex digits becomes one byte. A trailing odd digit is dropped.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      expect[current][l.substr(2, sp - 2)] = bytes;
    }
  }
  // The oracle must succeed and report every generated file.
  ASSERT_EQ(status, 0);
  ASSERT_EQ(expect.size(), static_cast<size_t>(count));

  for (int n = 0; n < count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "p%04d.json", n);
    // operator[] yields an empty string for a field the oracle did not print, so the parser's
    // field must then be empty too.
    auto &e = expect[name];
    Parsed r = parse(texts[n]);
    ASSERT_TRUE(r.ok) << name << ": " << r.p.error << "\n" << texts[n];
    EXPECT_EQ(e["id"], r.p.id) << name;
    EXPECT_EQ(e["title"], r.p.title) << name;
    EXPECT_EQ(e["subtitle"], r.p.subtitle) << name;
    EXPECT_EQ(e["manufacturer"], r.p.manufacturer) << name;
    EXPECT_EQ(e["year"], r.p.year) << name;
    EXPECT_EQ(e["rom_hint"], r.p.rom_hint) << name;
    EXPECT_EQ(e["accent"], r.p.accent) << name;
    // The aspect is compared as a double for exact equality, not as text.
    EXPECT_EQ(std::strtod(e["aspect"].c_str(), nullptr), r.p.aspect) << name;
    EXPECT_EQ(e["rotation"], std::to_string(r.p.rotation)) << name;
    EXPECT_EQ(e["players"], std::to_string(r.p.players)) << name;
    EXPECT_EQ(e["integer_scale"], std::to_string(r.p.integer_scale)) << name;
    std::string features;
    // Joins the features as "-1,0,…", the same form the oracle prints for comparison.
    for (int i = 0; i < 8; ++i) {
      if (i) features.push_back(',');
      features.append(std::to_string(r.p.features[i]));
    }
    EXPECT_EQ(e["features"], features) << name;
  }
#endif
}
