#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct recompiler;
struct insn_record;

// The fixed start of every module's text.
extern const char *const recomp_prelude;

// The text of one module while it is written, with the module's labels
// (instruction addresses, ascending) that continuations may jump to.
struct recomp_emitter {
  std::string text;
  std::vector<uint32_t> labels;
  uint32_t end_counter = 0;  // numbers the label after each translatable block
  bool is_label(uint32_t addr) const;
};

// Appends one instruction's block and its tails; true when the block leaves
// S->pc holding the next instruction's address.
bool recomp_emit_instruction(recomp_emitter &e, uint32_t addr, uint16_t opcode, bool in_slot);
// After the instruction at a: stay in the module when pc is one of targets, else the dispatcher.
void recomp_emit_dispatch(recomp_emitter &e, uint32_t a, const std::vector<uint32_t> &targets);
// After the instruction at a: continue at b (next: the following label, or null).
void recomp_emit_jump(recomp_emitter &e, uint32_t a, uint32_t b, bool pc_set, const uint32_t *next);
void recomp_emit_read_macros(std::string &out, const recompiler &rc);
void recomp_emit_write_macros(std::string &out, const recompiler &rc);
// The complete text of a module running `records` (sorted by address, not empty).
std::string recomp_emit_module(const recompiler &rc, const std::vector<insn_record> &records);
