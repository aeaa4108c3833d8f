// Prints, for every opcode, the decoder's kind, whether it has a template, and
// the instruction that the interpreter executes for it: "XXXX NAME T|U FORM",
// for the comparison against the reference disassembler and the interpreter.
#include <cstdio>

#include "cpu/sh3_cpu.h"
#include "recomp/decoder.h"

int main() {
  const decoded_op *ops = recomp_decoded_ops();
  for (unsigned op = 0; op < 65536; op++)
    std::printf("%04X %s %c %s\n", op, ops[op].kind < 0 ? "-" : op_templates[ops[op].kind].name,
                ops[op].kind >= 0 && !op_templates[ops[op].kind].untranslatable ? 'T' : 'U',
                sh3_insn_form(uint16_t(op)));
  return 0;
}
