// Prints the decoder's kind for every opcode, one "XXXX NAME" line each, for
// the comparison against the reference disassembler.
#include <cstdio>

#include "recomp/decoder.h"

int main() {
  const decoded_op *ops = recomp_decoded_ops();
  for (unsigned op = 0; op < 65536; op++)
    std::printf("%04X %s\n", op, ops[op].kind < 0 ? "-" : op_templates[ops[op].kind].name);
  return 0;
}
