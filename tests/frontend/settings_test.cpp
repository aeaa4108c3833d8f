/*
 * Tests for the settings store: the reader's line rules, integer reads, the place and length cuts
 * of set, the writer's exact layout, saving in place with unknown sections kept, saving through
 * links, escaping of values that would split or lose blanks, growth of a large store, and a
 * configparser cross-check. Each test holds its entries in a Store, which clears them when it goes
 * out of scope. Rows flatten the entries in store order, so a single vector compare checks both
 * content and order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "frontend/persist/files.h"
#include "frontend/persist/settings_store.h"
#include "tests/frontend/odd_files.h"
#include "tests/support/test_support.h"

namespace {

// Owns one zero-initialized settings_store for a test; the destructor calls settings_clear, so
// entries are released even when an ASSERT returns early.
struct Store {
  settings_store s{};
  ~Store() { settings_clear(&s); }
  void parse(const std::string &text) { settings_parse(&s, text.data(), text.size()); }
  std::string format() const {
    size_t len = 0;
    // settings_format hands back a buffer and its length through len; the text is copied into the
    // string and the buffer freed here, so callers own nothing.
    char *buf = settings_format(&s, &len);
    std::string out(buf, len);
    free(buf);
    return out;
  }
  const char *get(const char *section, const char *key) const { return settings_get(&s, section, key); }
  // Each entry becomes "section|key|value" in store order; an empty section gives a leading bar,
  // as in "|top|level".
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int i = 0; i < s.count; ++i)
      out.push_back(std::string(s.entries[i].section) + "|" + s.entries[i].key + "|" + s.entries[i].value);
    return out;
  }
};

// Turns each pair of hex digits into one byte; an odd trailing digit is dropped by the i + 1 <
// size bound.
std::string from_hex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

// Traced from the expected rows: comments after leading blanks are skipped; CR LF is read like LF;
// values are trimmed of blanks and tabs but an inner ';' stays; the key ends at the first '=', so
// "eq==x=y" gives "=x=y"; a line without '=' and "[unclosed" are ignored, leaving still_video in
// video; "[ a ]" keeps its blanks; words after ']' are dropped; reopened [video] replaces scale in
// its first place; a last line without newline is read.
TEST(Settings, ReaderRulesTable) {
  Store st;
  st.parse(
      "top = level\n"
      "   # a comment\n"
      "; another\n"
      "[video]\r\n"
      "scale = 3\r\n"
      "\tfilter=\t  sharp  \t\r\n"
      "a = b ; c\n"
      "eq==x=y\n"
      "no equals sign here\n"
      "[unclosed\n"
      "still_video = 1\n"
      "[ a ]\n"
      "spaced = yes\n"
      "[b] trailing words\n"
      "k =\n"
      "  key with blanks   = v\n"
      "[video]\n"
      "scale = 4\n"
      "last = no newline");
  // clang-format off
  std::vector<std::string> expect = {
      "|top|level",     "video|scale|4",  "video|filter|sharp", "video|a|b ; c", "video|eq|=x=y",
      "video|still_video|1", " a |spaced|yes", "b|k|", "b|key with blanks|v", "video|last|no newline",
  };
  // clang-format on
  EXPECT_EQ(st.rows(), expect);
}

// Empty, non-numeric and missing keys give the default 99; "12abc" yields its leading 12;
// 4294967297 is 2^32 + 1 and comes back as 1, its low 32 bits.
TEST(Settings, GetIntTable) {
  Store st;
  st.parse("[n]\nhex = 0x1F\noct = 010\nneg = -7\nempty =\nword = abc\nmixed = 12abc\nbig = 4294967297\n");
  struct Case {
    const char *key;
    int32_t expect;
  } cases[] = {{"hex", 31},  {"oct", 8},    {"neg", -7},     {"empty", 99},
               {"word", 99}, {"mixed", 12}, {"missing", 99}, {"big", 1}};
  for (const Case &c : cases) EXPECT_EQ(settings_get_int(&st.s, "n", c.key, 99), c.expect) << c.key;
  // INT32_MIN is spelled -2147483647 - 1 because 2147483648 does not fit an int before negation;
  // the stored text must hold all of its digits.
  settings_set_int(&st.s, "n", "set", -2147483647 - 1);
  EXPECT_STREQ(st.get("n", "set"), "-2147483648");
}

TEST(Settings, SetKeepsFirstPlaceAndCutsLongTexts) {
  Store st;
  settings_set(&st.s, "a", "x", "1");
  settings_set(&st.s, "b", "y", "2");
  // Setting a.x again replaces its value where it stands, so it stays ahead of b.y.
  settings_set(&st.s, "a", "x", "3");
  EXPECT_EQ(st.rows(), (std::vector<std::string>{"a|x|3", "b|y|2"}));
  EXPECT_EQ(st.get("A", "x"), nullptr) << "names compare with case";

  std::string long_value(3000, 'v'), long_section(60, 's'), long_key(80, 'k');
  // Section, key and value are cut to 47, 63 and 2047 bytes; the second set with the same long
  // names finds the cut entry, so count stays 3.
  settings_set(&st.s, long_section.c_str(), long_key.c_str(), long_value.c_str());
  settings_set(&st.s, long_section.c_str(), long_key.c_str(), "again");  // finds the cut entry
  ASSERT_EQ(st.s.count, 3);
  EXPECT_EQ(std::string(st.s.entries[2].section), std::string(47, 's'));
  EXPECT_EQ(std::string(st.s.entries[2].key), std::string(63, 'k'));
  EXPECT_STREQ(st.s.entries[2].value, "again");
  settings_set(&st.s, "c", "v", long_value.c_str());
  EXPECT_EQ(std::string(st.get("c", "v")), std::string(2047, 'v'));
}

// Layout: one header comment, then each section once in first-seen order after a blank line; the
// empty section is written as "[]"; backslashes stay raw; an empty value leaves "empty = ", which
// the parse back trims to "".
TEST(Settings, WriterLayoutIsExact) {
  Store st;
  settings_set(&st.s, "video", "scale", "3");
  settings_set(&st.s, "", "early", "x");
  settings_set(&st.s, "input", "p1_up", "82");
  settings_set(&st.s, "video", "path", "C:\\roms\\new");
  settings_set(&st.s, "input", "empty", "");
  EXPECT_EQ(st.format(),
            "# Settings written by the frontend. Safe to edit while the game is closed.\n"
            "\n[video]\nscale = 3\npath = C:\\roms\\new\n"
            "\n[]\nearly = x\n"
            "\n[input]\np1_up = 82\nempty = \n");

  Store back;
  std::string text = st.format();
  back.parse(text);
  EXPECT_EQ(back.rows(), (std::vector<std::string>{"video|scale|3", "video|path|C:\\roms\\new", "|early|x",
                                                   "input|p1_up|82", "input|empty|"}));
}

// Load, change, add and save: other_version and its hand-typed "0x10" come back untouched and in
// their place, and new_key is grouped under [frontend].
TEST(Settings, UnknownSectionsSurviveASaveInPlace) {
  std::string dir = test_support::make_temp_dir("settings");
  std::string path = dir + "/settings.ini";
  std::ofstream(path, std::ios::binary) << "[frontend]\nscale = 2\nvolume = 80\n"
                                           "[other_version]\nwhatever = kept\nhand_typed = 0x10\n"
                                           "[input]\np1_up = 82\n";
  Store st;
  ASSERT_TRUE(settings_load(&st.s, path.c_str()));
  settings_set_int(&st.s, "frontend", "scale", 4);
  settings_set(&st.s, "frontend", "new_key", "n");
  settings_set_int(&st.s, "input", "p1_up", 83);
  ASSERT_TRUE(settings_save(&st.s, path.c_str()));

  Store back;
  ASSERT_TRUE(settings_load(&back.s, path.c_str()));
  // The new key was written with its section, so it comes back there.
  EXPECT_EQ(back.rows(), (std::vector<std::string>{"frontend|scale|4", "frontend|volume|80", "frontend|new_key|n",
                                                   "other_version|whatever|kept", "other_version|hand_typed|0x10",
                                                   "input|p1_up|83"}));
  auto bytes = test_support::read_file(path);
  std::string text(bytes.begin(), bytes.end());
  EXPECT_LT(text.find("[frontend]"), text.find("[other_version]"));
  EXPECT_LT(text.find("new_key = n"), text.find("[other_version]")) << "a section is written once, keys together";

  Store untouched;
  settings_set(&untouched.s, "x", "y", "z");
  // A failed load leaves existing entries as they were; a save into a folder that does not exist
  // returns false.
  EXPECT_FALSE(settings_load(&untouched.s, (dir + "/missing.ini").c_str()));
  EXPECT_EQ(untouched.rows(), (std::vector<std::string>{"x|y|z"}));
  EXPECT_FALSE(settings_save(&untouched.s, (dir + "/no/folder/settings.ini").c_str()));
  test_support::remove_tree(dir);
}

// A save writes through a link only where the link ends at a regular file
// (keeping that file's mode) or at nothing; a FIFO, device, socket or folder,
// under the name or at the link's end, is refused with "Not a regular file"
// and left as it was, with the link. A loop of links ends nowhere.
TEST(Settings, SaveWritesThroughALinkOnlyToARegularFileOrNothing) {
  using namespace odd_files;
  const std::string dir = test_support::make_temp_dir("settings");
  Store st;
  settings_set(&st.s, "audio", "volume", "37");
  const std::string text = st.format();
  int n = 0;
  for (const kind k : {PLAIN_FILE, FIFO, DEVICE, SOCKET, FOLDER, LINK_TO_FILE, LINK_TO_FIFO, LINK_TO_DEVICE,
                       LINK_TO_FOLDER, DANGLING_LINK}) {
    SCOPED_TRACE(kind_name(k));
    const std::string folder = dir + "/case" + std::to_string(n++);
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/settings.ini";
    std::string skip;
    // When a kind cannot be made here, make returns false with a reason in skip and the case is
    // skipped, not failed.
    if (!make(k, path, skip)) {
      ASSERT_FALSE(skip.empty()) << "could not make it";
      std::printf("skipped: %s: %s\n", kind_name(k), skip.c_str());
      continue;
    }
    // The file the save ends at is private: a replacement must stay so.
    const std::string file = is_link(k) ? path + ".target" : path;
    if (k == PLAIN_FILE || k == LINK_TO_FILE) {
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    }
    // The path's state and any link target are taken before the save, so a refused save can be
    // shown to change nothing.
    const std::string before = state_with_target(path);
    // errno is cleared so a value left by earlier calls is not read as the save's error.
    errno = 0;
    const bool saved = settings_save(&st.s, path.c_str());
    const int error = errno;
    if (ends_at_a_file(k)) {
      EXPECT_TRUE(saved) << error_text(error);
      EXPECT_EQ(state(file), "file:" + text);
      if (is_link(k)) {
        // The text before " -> " is the link's own state; the path must still be that same link
        // after the save.
        EXPECT_EQ(state(path), before.substr(0, before.find(" -> "))) << "the link is no longer the link";
      }
      struct stat sb;
      ASSERT_EQ(stat(file.c_str(), &sb), 0);
      // A dangling link's file did not exist before the save, so no 0600 mode was set to keep.
      if (k != DANGLING_LINK) {
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
      }
    } else {
      EXPECT_FALSE(saved);
      EXPECT_EQ(error, NOT_A_REGULAR_FILE) << error_text(error);
      EXPECT_EQ(state_with_target(path), before);
    }
    // After every case, saved or refused, no name containing ".tmp." may be left in the folder.
    for (const auto &e : std::filesystem::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  }
  // Two links that lead to one another.
  const std::string a = dir + "/loop/settings.ini", b = dir + "/loop/other.ini";
  std::filesystem::create_directory(dir + "/loop");
  ASSERT_EQ(symlink(b.c_str(), a.c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), b.c_str()), 0);
  // Two links pointing at each other: the save fails with ELOOP and both links keep their text.
  EXPECT_FALSE(settings_save(&st.s, a.c_str()));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(state(a), "link:" + b);
  EXPECT_EQ(state(b), "link:" + a);
  test_support::remove_tree(dir);
}

TEST(Settings, ValuesThatWouldSplitOrLoseBlanksRoundTrip) {
  // Raw "key = value" lines would split or trim these values: the first would inject [input]
  // p1_up, and others carry CR, escapes or edge blanks. All must come back byte for byte, while
  // plain values stay raw.
  const char *values[] = {
      "/home/u/roms\n[input]\np1_up = 1",
      "line\r\nbreaks\rand\\backslash\\n",
      "\n",
      "tab\there\nand trailing blank \n ",
      "  leading blanks\nkept",
      "x\\\\\\",
      "  blanks and tabs at the ends\t",
      "\ttab first",
      "last blank ",
  };
  Store st;
  settings_set(&st.s, "frontend", "before", "1");
  for (size_t i = 0; i < sizeof values / sizeof *values; ++i)
    settings_set(&st.s, "frontend", (std::string("v") + std::to_string(i)).c_str(), values[i]);
  settings_set(&st.s, "frontend", "after", "C:\\new\\roms");
  std::string text = st.format();
  EXPECT_NE(text.find("\nafter = C:\\new\\roms\n"), std::string::npos) << "ordinary values stay raw";
  EXPECT_NE(text.find("\nbefore = 1\n"), std::string::npos);

  Store back;
  back.parse(text);
  ASSERT_EQ(back.s.count, st.s.count) << text;
  for (int i = 0; i < st.s.count; ++i) {
    EXPECT_STREQ(back.s.entries[i].key, st.s.entries[i].key);
    EXPECT_STREQ(back.s.entries[i].value, st.s.entries[i].value) << st.s.entries[i].key;
  }
  EXPECT_EQ(back.get("input", "p1_up"), nullptr);

  // CR LF conversion of the whole file changes nothing.
  std::string crlf;
  // Every LF becomes CR LF; parsing that text must give the same rows.
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  Store dos;
  dos.parse(crlf);
  EXPECT_EQ(dos.rows(), back.rows());

  // A 2047-byte value made of line breaks still comes back whole.
  Store full;
  // A value at the 2047-byte cap made only of breaks must still read back whole, whatever form the
  // writer gives it.
  std::string breaks(2047, '\n');
  settings_set(&full.s, "s", "k", breaks.c_str());
  Store full_back;
  full_back.parse(full.format());
  EXPECT_EQ(std::string(full_back.get("s", "k")), breaks);
}

TEST(Settings, LargeStoresGrowBothArrays) {
  Store st;
  std::string big(2047, 'b');
  // 300 entries, mostly 2047 bytes long; every i divisible by 7 holds a break and every i
  // divisible by 3 goes to "two". Afterwards capacity is 512.
  for (int i = 0; i < 300; ++i) {
    big[0] = static_cast<char>('a' + i % 26);
    settings_set(&st.s, i % 3 ? "one" : "two", ("key" + std::to_string(i)).c_str(),
                 i % 7 ? big.c_str() : "short\nwith break");
  }
  ASSERT_EQ(st.s.count, 300);
  EXPECT_EQ(st.s.capacity, 512);
  Store back;
  back.parse(st.format());
  ASSERT_EQ(back.s.count, 300);
  for (int i = 0; i < 300; ++i) {
    std::string key = "key" + std::to_string(i);
    const char *section = i % 3 ? "one" : "two";
    ASSERT_NE(back.get(section, key.c_str()), nullptr);
    EXPECT_STREQ(back.get(section, key.c_str()), st.get(section, key.c_str()));
  }
}

// The file is saved and read by a Python script. It prints "S <hex section>" and "K <hex key> <hex
// value>" lines, hex so blanks and breaks survive.
TEST(Settings, PythonConfigparserReadsTheFile) {
#ifndef PYTHON3
  GTEST_SKIP() << "python3 not found";
#else
  std::string dir = test_support::make_temp_dir("settingspy");
  std::string path = dir + "/settings.ini";
  Store st;
  const std::pair<const char *, const char *> rows[][4] = {
      {{"scale", "3"}, {"rom_path", "/home/u/My Games/set.zip"}, {"fmt", "%d %s 100%"}, {"semi", "b ; c"}},
      {{"p1_up", "82"}, {"hash", "#not a comment"}, {"broken", "a\n[evil]\ninjected = 1\r"}, {"win", "C:\\x\\y"}},
      {{"caf\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, {"eq", "x=y"}, {"dir", "two\nlines"}, {"blank", ""}},
  };
  const char *sections[] = {"frontend", "input", "extra"};
  for (int s = 0; s < 3; ++s)
    for (auto &kv : rows[s]) settings_set(&st.s, sections[s], kv.first, kv.second);
  ASSERT_TRUE(settings_save(&st.s, path.c_str()));

  std::string cmd = std::string(PYTHON3) + " " + GROUNDWORK_TEST_DIR "/settings_oracle.py " + path;
  int status = -1;
  const std::vector<std::string> lines = test_support::command_lines(cmd, &status);
  std::vector<std::string> seen;
  Store reread;
  ASSERT_TRUE(settings_load(&reread.s, path.c_str()));
  std::string section;
  for (const std::string &l : lines) {
    // rfind with position 0 is a starts-with test.
    if (l.rfind("S ", 0) == 0) {
      section = from_hex(l.substr(2));
      seen.push_back("[" + section + "]");
    } else if (l.rfind("K ", 0) == 0) {
      // The key's hex ends at the next blank; the rest of the line is the value's hex.
      size_t sp = l.find(' ', 2);
      std::string key = from_hex(l.substr(2, sp - 2)), value = from_hex(l.substr(sp + 1));
      seen.push_back(key);
      const char *ours = settings_get(&st.s, section.c_str(), key.c_str());
      ASSERT_NE(ours, nullptr) << key;
      // Values without CR or LF must match exactly; for the others it is enough that configparser
      // sees no break in them.
      if (!std::strpbrk(ours, "\r\n"))
        EXPECT_EQ(value, ours) << key;
      else
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << key;
    }
  }
  EXPECT_EQ(status, 0);
  std::vector<std::string> expect;
  for (int s = 0; s < 3; ++s) {
    expect.push_back(std::string("[") + sections[s] + "]");
    for (auto &kv : rows[s]) expect.push_back(kv.first);
  }
  // The sections and keys seen must equal exactly what was set; the "[evil]" text in "broken" must
  // not become a section.
  EXPECT_EQ(seen, expect) << "configparser sees the same sections and keys, nothing injected";
  EXPECT_EQ(reread.rows(), st.rows());
  test_support::remove_tree(dir);
#endif
}
