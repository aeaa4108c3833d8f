/*
 * Tests the UTF-8 decoder two ways: a table of malformed byte sequences, each with the code points
 * and lengths expected, and a comparison with code points printed by a Python script for
 * well-formed input. Both go through decode_all, which steps through a buffer by each length the
 * decoder returns.
 */
#include "frontend/ui/utf8.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// One step of decoding: the code point produced and how many bytes it consumed.
struct decoded {
  uint32_t cp;
  int len;
};

// Decodes a whole buffer held in an allocation of exactly its size, so that a
// read past the end is caught by the address sanitizer.
std::vector<decoded> decode_all(const std::string &bytes) {
  std::unique_ptr<char[]> buf(new char[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), buf.get());
  std::vector<decoded> out;
  for (size_t i = 0; i < bytes.size();) {
    decoded d{};
    // Only the bytes left are offered, so the decoder can tell a sequence cut short by the end of
    // the buffer.
    d.len = utf8_decode(buf.get() + i, bytes.size() - i, &d.cp);
    // Each step must consume at least one byte, or i would not move forward.
    EXPECT_GE(d.len, 1);
    out.push_back(d);
    i += size_t(d.len);
  }
  return out;
}

std::string from_hex(const std::string &hex) {
  std::string out;
  // Turns each pair of hex digits into one byte, so "C3A9" gives 0xC3 0xA9; a lone trailing digit
  // is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

TEST(utf8, replacement_rules_on_malformed_input) {
  constexpr uint32_t R = UTF8_REPLACEMENT;
  struct row {
    const char *name;
    std::string bytes;
    std::vector<decoded> want;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"stray continuation", "\x80", {{R, 1}}},
      {"stray last continuation", "\xBF" "A", {{R, 1}, {'A', 1}}},
      {"two-byte lead at end", "\xC3", {{R, 1}}},
      {"two-byte lead, ASCII next", "\xC3" "A", {{R, 1}, {'A', 1}}},
      {"lead followed by lead", "\xC3\xC3\xA9", {{R, 1}, {0xE9, 2}}},
      {"three-byte, first missing", "\xE2" "A", {{R, 1}, {'A', 1}}},
      {"three-byte, second missing at end", "\xE2\x82", {{R, 2}}},
      {"three-byte, second wrong", "\xE2\x82" "A", {{R, 2}, {'A', 1}}},
      {"four-byte, second wrong", "\xF0\x9F" "A", {{R, 2}, {'A', 1}}},
      {"four-byte, third missing at end", "\xF0\x9F\x98", {{R, 3}}},
      {"four-byte, third wrong", "\xF0\x9F\x98\xC3\xA9", {{R, 3}, {0xE9, 2}}},
      {"overlong NUL is kept", std::string("\xC0\x80", 2), {{0, 2}}},
      {"overlong DEL is kept", "\xC1\xBF", {{0x7F, 2}}},
      {"surrogate is kept", "\xED\xA0\x80", {{0xD800, 3}}},
      {"above U+10FFFF is kept", "\xF4\x90\x80\x80", {{0x110000, 4}}},
      {"F8 lead takes three", "\xF8\x88\x80\x80", {{0x8000, 4}}},
      {"FF lead takes three", "\xFF\xBF\xBF\xBF", {{0x1FFFFF, 4}}},
  };
  // clang-format on
  for (const row &r : rows) {
    std::vector<decoded> got = decode_all(r.bytes);
    // A wrong count ends this test here, because the loop below indexes both vectors by the same
    // i.
    ASSERT_EQ(got.size(), r.want.size()) << r.name;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].cp, r.want[i].cp) << r.name << " #" << i;
      EXPECT_EQ(got[i].len, r.want[i].len) << r.name << " #" << i;
    }
  }
}

TEST(utf8, matches_python_on_well_formed_input) {
  std::string cmd = std::string(PYTHON3_EXE) + " " + UTF8_ORACLE_SCRIPT;
  int status = -1;
  const std::vector<std::string> lines = test_support::command_lines(cmd, &status);
  ASSERT_EQ(status, 0);
  int cases = 0;
  for (const std::string &line : lines) {
    // Each line holds the input bytes in hex, then the expected code points in hex.
    std::istringstream fields(line);
    std::string hex;
    fields >> hex;
    std::vector<uint32_t> want;
    std::string cp;
    while (fields >> cp) want.push_back(uint32_t(std::stoul(cp, nullptr, 16)));
    std::vector<decoded> got = decode_all(from_hex(hex));
    ASSERT_EQ(got.size(), want.size()) << hex;
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].cp, want[i]) << hex << " #" << i;
    cases++;
  }
  // Makes sure the script printed many cases, so an empty or cut-short output cannot pass.
  EXPECT_GT(cases, 500);
}
