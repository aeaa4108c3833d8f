/*
 * Runs the fuzz entry inside the unit tests: random edits of three seed texts are fed to
 * LLVMFuzzerTestOneInput, then a deeply nested profile and very long settings lines. The entry
 * aborts the process on any broken invariant, so returning is the whole pass condition.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Defined in the fuzz entry file; extern "C" keeps the libFuzzer symbol name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A fixed, seeded mutation run over the fuzz entry, so every test run repeats a
// slice of what the libFuzzer target explores.
TEST(GroundworkFuzz, SeededMutationsFindNothing) {
  const std::vector<std::string> seeds = {
      "{\"id\": \"vella\", \"title\": \"T\\u00e9\\\"x\", \"year\": 1999, \"players\": 2,\n"
      " \"display\": {\"aspect\": \"4:3\", \"rotation\": 270, \"integer_scale\": true},\n"
      " \"features\": {\"rewind\": false}, \"theme\": {\"accent\": \"red\"}, \"x\": [[{\"a\": null}]]}",
      "# header\n[video]\nscale = 3\r\n\tfilter =  sharp \n[]\nk = \t\\n\\s\\\\\n[ a ] junk\nx==y\n",
      "",
  };
  // The "\0" literal builds an empty std::string, which is why case 2 inserts a single NUL byte in
  // its place.
  const std::vector<std::string> tokens = {"\\u", "\\",  "\"",    "{",   "}", "[",  "]",  ":",    ",",    "=",   "\n",
                                           "\r",  " \t", "1e999", "nan", "-", "0x", "\0", "\xff", "true", "[a]", "#"};
  // A fixed seed repeats the same 6000 inputs on every run, so a failure reproduces.
  std::mt19937 rng(20261214);
  for (int iter = 0; iter < 6000; ++iter) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // at runs from 0 to size, so an insertion can append at the end; overwrite and erase need at
      // < size.
      size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng());
          break;
        case 1:
          if (at < s.size()) s.erase(at, 1 + rng() % 8);
          break;
        case 2: {
          const std::string &t = tokens[rng() % tokens.size()];
          s.insert(at, t.empty() ? std::string(1, '\0') : t);
          break;
        }
        // Truncates at at; when at equals the size, the string is left whole.
        default: s = s.substr(0, at); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size());
  }
  // Deep nesting in both readers' worst places.
  std::string deep = "{\"x\": " + std::string(5000, '[') + "}";
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(deep.data()), deep.size());
  std::string long_line(100000, 'k');
  // The text ends inside an unclosed section header 100000 characters long.
  long_line += " = " + std::string(100000, 'v') + "\n[" + std::string(100000, 's');
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(long_line.data()), long_line.size());
  SUCCEED();
}
