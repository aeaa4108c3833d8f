#pragma once
#include <string>

#include "tests/cpu/sh3_fixture.h"

// The interpreter's form of an opcode with its register fields filled in,
// in objdump's spelling (numbers stay '#').
inline std::string sh3_insn_text(uint16_t op) {
  std::string f = sh3_insn_form(op);
  auto put = [&f](const std::string &from, unsigned v) {
    const std::string to = std::to_string(v);
    for (size_t p = f.find(from); p != std::string::npos; p = f.find(from, p + to.size()))
      f.replace(p, from.size(), to);
  };
  put("{n}", (op >> 8) & 15);
  put("{m}", (op >> 4) & 15);
  put("{b}", (op >> 4) & 7);
  put("{vn}", ((op >> 10) & 3) * 4);
  put("{vm}", ((op >> 8) & 3) * 4);
  return f;
}

// Entry numbers of tests/cpu/programs/snippets.s (its leading address table).
enum snippet : int {
  SN_HALT,
  SN_BRA_BRA,
  SN_MOVA_SLOT,
  SN_MOVL_POST,
  SN_MACW,
  SN_MACL,
  SN_SHAD,
  SN_SHLD,
  SN_LDC_SR,
  SN_LDCL_SR,
  SN_SDIV,
  SN_TRAPA,
  SN_SLEEP,
  SN_COSTS,
  SN_COSTS_END,
  SN_IRQ_LOOP,
  SN_VECTORS,
  SN_IRQ_COUNT,
  SN_RTE_SLOT,
  SN_BANK_MOVES,
  SN_TAS,
  SN_NEGC,
  SN_RMW_GBR,
  SN_PCREL,
};

// The snippet image, powered on, with SR.BL cleared, IMASK 0 and bank 0 selected.
struct snippet_machine : sh3_fixture {
  static constexpr uint32_t DATA = 0xA0100000;  // scratch RAM for operands

  snippet_machine() {
    load_program("snippets");
    power_on();
    cpu->state.sr = SR_MD;
  }
  uint32_t entry(int k) const { return ram32(4 * k); }
  void start(int k) { cpu->state.pc = entry(k); }
  // Runs the snippet to _halt; fails the test if it does not get there.
  uint64_t finish(uint64_t max = 10000) {
    uint64_t n = run_until(entry(SN_HALT), max);
    EXPECT_LT(n, max) << "snippet did not reach _halt";
    return n;
  }
  // Executes exactly one instruction through the run loop; returns its cycles.
  int32_t step() {
    cpu->state.icount = 1;
    cpu->run();
    return 1 - cpu->state.icount;
  }
};
