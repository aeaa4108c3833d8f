// The interpreter's decoding of all 65,536 opcodes against sh-elf-objdump.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cpu/sh3_cpu.h"
#include "tests/cpu/sh3_snippets.h"
#include "tests/support/test_support.h"

namespace {

// objdump's text with numbers (immediates, displacements, targets) folded to '#'.
std::string normalise_objdump(std::string mnemonic, std::string operands) {
  auto bang = operands.find('!');
  if (bang != std::string::npos) operands.erase(bang);
  while (!operands.empty() && (operands.back() == ' ' || operands.back() == '\t')) operands.pop_back();
  static const std::regex imm("#-?(0x)?[0-9a-f]+");
  static const std::regex disp("@\\(-?[0-9]+,");
  static const std::regex addr("(^|,)0x[0-9a-f]+");
  operands = std::regex_replace(operands, imm, "#");
  operands = std::regex_replace(operands, disp, "@(#,");
  operands = std::regex_replace(operands, addr, "$1#");
  return operands.empty() ? mnemonic : mnemonic + " " + operands;
}

bool is_noop_form(const std::string &f) {
  return f == "(none)" || f == "nop" || f == "ldtlb" || f.rfind("ocb", 0) == 0;
}

std::vector<std::string> objdump_all() {
  std::string dir = test_support::make_temp_dir("sh3dec");
  std::string bin = dir + "/all.bin";
  FILE *f = std::fopen(bin.c_str(), "wb");
  for (uint32_t op = 0; op < 65536; op++) {
    const unsigned char b[2] = {static_cast<unsigned char>(op >> 8), static_cast<unsigned char>(op)};
    std::fwrite(b, 1, 2, f);
  }
  std::fclose(f);
  std::string cmd = std::string(SH_ELF_OBJDUMP) + " -D -b binary -m sh4 -EB " + bin;
  std::vector<std::string> text(65536);
  for (const std::string &l : test_support::command_lines(cmd)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t t; (t = l.find('\t', start)) != std::string::npos; start = t + 1)
      fields.push_back(l.substr(start, t - start));
    fields.push_back(l.substr(start));
    if (fields.size() < 3) continue;
    unsigned addr = 0;
    if (std::sscanf(fields[0].c_str(), " %x:", &addr) != 1 || addr >= 131072 || (addr & 1)) continue;
    text[addr / 2] = normalise_objdump(fields[2], fields.size() > 3 ? fields[3] : "");
  }
  test_support::remove_tree(dir);
  return text;
}

}  // namespace

TEST(Sh3Decode, EveryOpcodeMatchesObjdumpOrADocumentedDifference) {
  const std::vector<std::string> ref = objdump_all();
  ASSERT_EQ(ref[0x0009], "nop");
  EXPECT_STREQ(sh3_insn_form(0x0088), "clrt");
  EXPECT_STREQ(sh3_insn_form(0x011B), "sleep");
  EXPECT_STREQ(sh3_insn_form(0x0000), "(none)");
  EXPECT_STREQ(sh3_insn_form(0xFFFF), "(none)");

  // Where objdump names nothing, an opcode is either a no-op here or an alias:
  // a pattern the manual leaves undefined that executes as the instruction
  // named by the bits the decoder looks at. Both are counted below.
  std::map<std::string, int> aliases;   // our form -> opcodes objdump leaves unnamed
  std::map<std::string, int> not_ours;  // objdump instruction -> opcodes we treat as no-ops
  std::vector<std::string> failures;
  for (uint32_t op = 0; op < 65536; op++) {
    const std::string ours = sh3_insn_text(static_cast<uint16_t>(op));
    const std::string form = sh3_insn_form(static_cast<uint16_t>(op));
    const std::string &theirs = ref[op];
    if (ours == theirs) continue;
    const bool theirs_unnamed = theirs.rfind(".word", 0) == 0;
    if (theirs_unnamed && is_noop_form(form)) continue;
    if (theirs_unnamed) {
      aliases[form]++;
      continue;
    }
    if (form == "(none)") {
      not_ours[theirs.substr(0, theirs.find(' '))]++;
      continue;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04X: ", op);
    failures.push_back(buf + ours + "  vs  " + theirs);
  }
  for (size_t i = 0; i < failures.size() && i < 40; i++) ADD_FAILURE() << failures[i];
  EXPECT_TRUE(failures.empty()) << failures.size() << " opcodes decode differently";

  // Every alias family the decoder defines, with its size. Groups 0 and 4 fall
  // back to the low six bits, so bits 6-7 are ignored (16 x 3 or 4 opcodes per
  // instruction, fewer where no register field exists); the SGR, DBR, FPUL and
  // FPSCR moves of group 0 also answer with bit 7 set; FCNVSD and FCNVDS ignore
  // bit 8 of their pair register.
  const std::map<std::string, int> expected_aliases = {
      {"clrmac", 31},
      {"clrs", 31},
      {"clrt", 31},
      {"cmp/pl r{n}", 48},
      {"cmp/pz r{n}", 48},
      {"div0u", 63},
      {"dt r{n}", 48},
      {"fcnvds dr{n},fpul", 8},
      {"fcnvsd fpul,dr{n}", 8},
      {"jmp @r{n}", 48},
      {"jsr @r{n}", 48},
      {"movt r{n}", 48},
      {"rotcl r{n}", 48},
      {"rotcr r{n}", 48},
      {"rotl r{n}", 48},
      {"rotr r{n}", 48},
      {"rte", 63},
      {"rts", 63},
      {"sets", 31},
      {"sett", 31},
      {"shal r{n}", 48},
      {"shar r{n}", 48},
      {"shll r{n}", 48},
      {"shll16 r{n}", 48},
      {"shll2 r{n}", 48},
      {"shll8 r{n}", 48},
      {"shlr r{n}", 48},
      {"shlr16 r{n}", 48},
      {"shlr2 r{n}", 48},
      {"shlr8 r{n}", 48},
      {"sleep", 63},
      {"stc dbr,r{n}", 16},
      {"stc sgr,r{n}", 16},
      {"sts fpscr,r{n}", 16},
      {"sts fpul,r{n}", 16},
      {"sts mach,r{n}", 16},
      {"sts macl,r{n}", 16},
      {"sts pr,r{n}", 16},
      {"tas.b @r{n}", 48},
  };
  EXPECT_EQ(aliases, expected_aliases);
  // LDC to SGR (register and post-increment forms) is not part of this
  // processor: those patterns are no-ops.
  const std::map<std::string, int> expected_not_ours = {
      {"ldc", 16},
      {"ldc.l", 16},
  };
  EXPECT_EQ(not_ours, expected_not_ours);
}
