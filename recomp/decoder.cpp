/*
 * Decodes every 16-bit opcode into a kind and up to three operands, and classifies control flow
 * for the recompiler's walk. recomp_decode_opcode splits on the top four bits and passes groups 0,
 * 4 and F to helpers, which test the low bits and then exact low bytes. Some kinds take register
 * fields as operands, others the whole opcode. recomp_decoded_ops builds the 65536-entry table
 * once. recomp_classify_flow reads that table and names the branch type by matching the kind's
 * template name.
 */
#include "recomp/decoder.h"

#include <cstring>
#include <mutex>

namespace {

// Each overload records the kind and how many operands are valid; each higher arity builds on the
// one below.
void set(decoded_op &out, op_kind kind) {
  out.kind = kind;
  out.count = 0;
}
void set(decoded_op &out, op_kind kind, int32_t a) {
  out.kind = kind;
  out.count = 1;
  out.operands[0] = a;
}
void set(decoded_op &out, op_kind kind, int32_t a, int32_t b) {
  set(out, kind, a);
  out.count = 2;
  out.operands[1] = b;
}
void set(decoded_op &out, op_kind kind, int32_t a, int32_t b, int32_t c) {
  set(out, kind, a, b);
  out.count = 3;
  out.operands[2] = c;
}

void decode_0xxx(uint16_t op, decoded_op &out) {
  const int n = (op >> 8) & 15, m = (op >> 4) & 15, low = op & 0xFF;
  // Two-register forms ignore bits 4-7 for the choice of kind.
  static const op_kind two_reg[16] = {K_ILLEGAL, K_ILLEGAL, K_ILLEGAL, K_ILLEGAL, K_MOVBS0,  K_MOVWS0,
                                      K_MOVLS0,  K_MULL,    K_ILLEGAL, K_ILLEGAL, K_ILLEGAL, K_ILLEGAL,
                                      K_MOVBL0,  K_MOVWL0,  K_MOVLL0,  K_MAC_L};
  // Any opcode whose low nibble is listed in two_reg is decided by that nibble alone, before the
  // byte switch is consulted. For example, 0x0F3C is MOVBL0 with m 3 and n 15.
  if (two_reg[op & 15] != K_ILLEGAL) return set(out, two_reg[op & 15], m, n);
  // clang-format off
  switch (low) {
    case 0x02: return set(out, K_STCSR, n);
    case 0x03: return set(out, K_BSRF, n);
    case 0x12: return set(out, K_STCGBR, n);
    case 0x22: return set(out, K_STCVBR, n);
    case 0x23: return set(out, K_BRAF, n);
    // Cases that list two or four bytes differ only in bit 7, or in bits 6 and 7, so those bits do
    // not change the kind.
    case 0x0A: case 0x8A: return set(out, K_STSMACH, n);
    case 0x1A: case 0x9A: return set(out, K_STSMACL, n);
    case 0x2A: case 0xAA: return set(out, K_STSPR, n);
    case 0x29: case 0x69: case 0xA9: case 0xE9: return set(out, K_MOVT, n);
    case 0x08: case 0x88: return set(out, K_CLRT);
    case 0x18: case 0x98: return set(out, K_SETT);
    case 0x28: case 0xA8: return set(out, K_CLRMAC);
    case 0x09: case 0x49: case 0x89: case 0xC9: return set(out, K_NOP);
    case 0x0B: case 0x4B: case 0x8B: case 0xCB: return set(out, K_RTS);
    case 0x19: case 0x59: case 0x99: case 0xD9: return set(out, K_DIV0U);
    case 0x1B: case 0x5B: case 0x9B: case 0xDB: return set(out, K_SLEEP);
    case 0x2B: case 0x6B: case 0xAB: case 0xEB: return set(out, K_RTE);
    // From here on, most kinds take the whole opcode as their single operand.
    case 0x32: return set(out, K_STCSSR, op);
    case 0x42: return set(out, K_STCSPC, op);
    case 0x83: return set(out, K_PREFM, op);
    case 0xC3: return set(out, K_MOVCAL, op);
    case 0x93: case 0xA3: case 0xB3: return set(out, K_TODO, op);
    case 0x38: case 0xB8: return set(out, K_LDTLB, op);
    case 0x3A: case 0xBA: return set(out, K_STCSGR, op);
    case 0x48: case 0xC8: return set(out, K_CLRS, op);
    case 0x58: case 0xD8: return set(out, K_SETS, op);
    case 0x5A: case 0xDA: return set(out, K_STSFPUL, op);
    case 0x6A: case 0xEA: return set(out, K_STSFPSCR, op);
    case 0x7A: case 0xFA: return set(out, K_STCDBR, op);
    default: break;
  }
  // clang-format on
  if ((low & 0x8F) == 0x82) return set(out, K_STCRBANK, op);
  set(out, K_ILLEGAL);
}

void decode_4xxx(uint16_t op, decoded_op &out) {
  const int n = (op >> 8) & 15, m = (op >> 4) & 15, low = op & 0xFF;
  // Low nibbles F, C and D decide the kind before any byte is tested.
  if ((op & 15) == 0xF) return set(out, K_MAC_W, m, n);
  if ((op & 15) == 0xC) return set(out, K_SHAD, op);
  if ((op & 15) == 0xD) return set(out, K_SHLD, op);
  // One-register forms that ignore bits 6-7.
  switch (low & 0x3F) {
    case 0x00: return set(out, K_SHLL, n);
    case 0x01: return set(out, K_SHLR, n);
    case 0x04: return set(out, K_ROTL, n);
    case 0x05: return set(out, K_ROTR, n);
    case 0x08: return set(out, K_SHLL2, n);
    case 0x09: return set(out, K_SHLR2, n);
    case 0x0B: return set(out, K_JSR, n);
    case 0x10: return set(out, K_DT, n);
    case 0x11: return set(out, K_CMPPZ, n);
    case 0x15: return set(out, K_CMPPL, n);
    case 0x18: return set(out, K_SHLL8, n);
    case 0x19: return set(out, K_SHLR8, n);
    case 0x1B: return set(out, K_TAS, n);
    case 0x20: return set(out, K_SHAL, n);
    case 0x21: return set(out, K_SHAR, n);
    case 0x24: return set(out, K_ROTCL, n);
    case 0x25: return set(out, K_ROTCR, n);
    case 0x28: return set(out, K_SHLL16, n);
    case 0x29: return set(out, K_SHLR16, n);
    case 0x2B: return set(out, K_JMP, n);
    default: break;
  }
  switch (low) {
    case 0x02: return set(out, K_STSMMACH, n);
    case 0x03: return set(out, K_STCMSR, n);
    case 0x06: return set(out, K_LDSMMACH, n);
    case 0x0A: return set(out, K_LDSMACH, n);
    case 0x12: return set(out, K_STSMMACL, n);
    case 0x13: return set(out, K_STCMGBR, n);
    case 0x16: return set(out, K_LDSMMACL, n);
    case 0x17: return set(out, K_LDCMGBR, n);
    case 0x1A: return set(out, K_LDSMACL, n);
    case 0x1E: return set(out, K_LDCGBR, n);
    case 0x22: return set(out, K_STSMPR, n);
    case 0x23: return set(out, K_STCMVBR, n);
    case 0x26: return set(out, K_LDSMPR, n);
    case 0x27: return set(out, K_LDCMVBR, n);
    case 0x2A: return set(out, K_LDSPR, n);
    case 0x2E: return set(out, K_LDCVBR, n);
    case 0x07: return set(out, K_LDCMSR, op);
    case 0x0E: return set(out, K_LDCSR, op);
    case 0x32: return set(out, K_STCMSGR, op);
    case 0x33: return set(out, K_STCMSSR, op);
    case 0x37: return set(out, K_LDCMSSR, op);
    case 0x3E: return set(out, K_LDCSSR, op);
    case 0x43: return set(out, K_STCMSPC, op);
    case 0x47: return set(out, K_LDCMSPC, op);
    case 0x4E: return set(out, K_LDCSPC, op);
    case 0x52: return set(out, K_STSMFPUL, op);
    case 0x56: return set(out, K_LDSMFPUL, op);
    case 0x5A: return set(out, K_LDSFPUL, op);
    case 0x62: return set(out, K_STSMFPSCR, op);
    case 0x66: return set(out, K_LDSMFPSCR, op);
    case 0x6A: return set(out, K_LDSFPSCR, op);
    case 0xF2: return set(out, K_STCMDBR, op);
    case 0xF6: return set(out, K_LDCMDBR, op);
    case 0xFA: return set(out, K_LDCDBR, op);
    default: break;
  }
  // The remaining bytes of the forms 1xxx0011, 1xxx0111 and 1xxx1110 are the banked forms.
  if ((low & 0x8F) == 0x83) return set(out, K_STCMRBANK, op);
  if ((low & 0x8F) == 0x87) return set(out, K_LDCMRBANK, op);
  if ((low & 0x8F) == 0x8E) return set(out, K_LDCRBANK, op);
  set(out, K_ILLEGAL);
}

void decode_fxxx(uint16_t op, decoded_op &out) {
  static const op_kind by_low[16] = {K_FADD,     K_FSUB,     K_FMUL,     K_FDIV,      K_FCMP_EQ,  K_FCMP_GT,
                                     K_FMOVS0FR, K_FMOVFRS0, K_FMOVMRFR, K_FMOVMRIFR, K_FMOVFRMR, K_FMOVFRMDR,
                                     K_FMOVFR,   K_ILLEGAL,  K_FMAC,     K_dbreak};
  // In group F the low nibble chooses the kind, except for D. D is split further by bits 4-7, and
  // when those are F, by n.
  if ((op & 15) != 0xD) return set(out, by_low[op & 15], op);
  static const op_kind by_mid[16] = {K_FSTS,  K_FLDS,  K_FLOAT,  K_FTRC,   K_FNEG,   K_FABS,   K_FSQRT, K_FSRRA,
                                     K_FLDI0, K_FLDI1, K_FCNVSD, K_FCNVDS, K_dbreak, K_dbreak, K_FIPR,  K_ILLEGAL};
  const int mid = (op >> 4) & 15;
  if (mid != 0xF) return set(out, by_mid[mid], op);
  const int n = (op >> 8) & 15;
  // An even n, as in 0xF2FD, gives FSSCA. n of 1, 5, 9 or D gives FTRV, 3 and B give FSCHG and
  // FRCHG, and 7 and F fall to K_dbreak.
  if ((n & 1) == 0) return set(out, K_FSSCA, op);
  if ((n & 2) == 0) return set(out, K_FTRV, op);
  if (n == 0x3) return set(out, K_FSCHG);
  if (n == 0xB) return set(out, K_FRCHG);
  set(out, K_dbreak, op);
}

}  // namespace

// Operand order follows each kind's template. For example, 0x1234 is MOVLS4 with m 3, displacement
// 4 and n 2.
void recomp_decode_opcode(uint16_t op, decoded_op &out) {
  const int n = (op >> 8) & 15, m = (op >> 4) & 15;
  switch (op >> 12) {
    case 0x0: return decode_0xxx(op, out);
    case 0x1: return set(out, K_MOVLS4, m, op & 15, n);
    case 0x2: {
      static const op_kind k[16] = {K_MOVBS, K_MOVWS, K_MOVLS, K_ILLEGAL, K_MOVBM,  K_MOVWM, K_MOVLM, K_DIV0S,
                                    K_TST,   K_AND,   K_XOR,   K_OR,      K_CMPSTR, K_XTRCT, K_MULU,  K_MULS};
      // Holes in these tables decode as illegal and carry no operands.
      if (k[op & 15] == K_ILLEGAL) return set(out, K_ILLEGAL);
      return set(out, k[op & 15], m, n);
    }
    case 0x3: {
      static const op_kind k[16] = {K_CMPEQ, K_ILLEGAL, K_CMPHS, K_CMPGE, K_DIV1, K_DMULU, K_CMPHI, K_CMPGT,
                                    K_SUB,   K_ILLEGAL, K_SUBC,  K_SUBV,  K_ADD,  K_DMULS, K_ADDC,  K_ADDV};
      if (k[op & 15] == K_ILLEGAL) return set(out, K_ILLEGAL);
      return set(out, k[op & 15], m, n);
    }
    case 0x4: return decode_4xxx(op, out);
    case 0x5: return set(out, K_MOVLL4, m, op & 15, n);
    case 0x6: {
      static const op_kind k[16] = {K_MOVBL, K_MOVWL, K_MOVLL, K_MOV, K_MOVBP, K_MOVWP, K_MOVLP, K_NOT,
                                    K_SWAPB, K_SWAPW, K_NEGC,  K_NEG, K_EXTUB, K_EXTUW, K_EXTSB, K_EXTSW};
      return set(out, k[op & 15], m, n);
    }
    // Immediates and displacements are kept as their raw unsigned fields; recomp_classify_flow
    // extends the sign for branches.
    case 0x7: return set(out, K_ADDI, op & 0xFF, n);
    // In group 8, bits 8-11 choose the kind, and the sub-forms 2, 3, 6, 7, A, C and E are illegal.
    case 0x8:
      switch (n) {
        case 0x0: return set(out, K_MOVBS4, op & 15, m);
        case 0x1: return set(out, K_MOVWS4, op & 15, m);
        case 0x4: return set(out, K_MOVBL4, m, op & 15);
        case 0x5: return set(out, K_MOVWL4, m, op & 15);
        case 0x8: return set(out, K_CMPIM, op & 0xFF);
        case 0x9: return set(out, K_BT, op & 0xFF);
        case 0xB: return set(out, K_BF, op & 0xFF);
        case 0xD: return set(out, K_BTS, op & 0xFF);
        case 0xF: return set(out, K_BFS, op & 0xFF);
        default: return set(out, K_ILLEGAL);
      }
    case 0x9: return set(out, K_MOVWI, op & 0xFF, n);
    case 0xA: return set(out, K_BRA, op & 0xFFF);
    case 0xB: return set(out, K_BSR, op & 0xFFF);
    case 0xC: {
      static const op_kind k[16] = {K_MOVBSG, K_MOVWSG, K_MOVLSG, K_TRAPA, K_MOVBLG, K_MOVWLG, K_MOVLLG, K_MOVA,
                                    K_TSTI,   K_ANDI,   K_XORI,   K_ORI,   K_TSTM,   K_ANDM,   K_XORM,   K_ORM};
      // In group C, bits 8-11 choose the kind and the low byte is the only operand.
      return set(out, k[n], op & 0xFF);
    }
    case 0xD: return set(out, K_MOVLI, op & 0xFF, n);
    case 0xE: return set(out, K_MOVI, op & 0xFF, n);
    // Only group F reaches the default case.
    default: return decode_fxxx(op, out);
  }
}

// call_once fills the table exactly once, even when the compile thread and the main thread ask for
// it at the same time. Each entry is reset to a value-initialized decoded_op before decoding.
const decoded_op *recomp_decoded_ops() {
  static decoded_op table[65536];
  static std::once_flag filled;
  std::call_once(filled, [] {
    for (uint32_t op = 0; op < 65536; op++) {
      table[op] = decoded_op{};
      recomp_decode_opcode(uint16_t(op), table[op]);
    }
  });
  return table;
}

// Undecodable kinds end the flow. Other kinds are matched by template name, and those not named
// keep flow_info's defaults.
flow_info recomp_classify_flow(uint16_t opcode) {
  const decoded_op &d = recomp_decoded_ops()[opcode];
  flow_info f;
  if (d.kind < 0) {
    f.flow = FLOW_END;
    return f;
  }
  const char *name = op_templates[d.kind].name;
  auto is = [name](const char *s) { return std::strcmp(name, s) == 0; };
  // Sign-extends a field of the given width. The 8-bit value 0xFF gives -1, so a BT at A targets A
  // - 2 + 4 = A + 2, and the 12-bit value 0x800 gives -2048.
  auto sext = [](int32_t v, int bits) { return int32_t(uint32_t(v) << (32 - bits)) >> (32 - bits); };
  if (is("BT") || is("BF")) {
    f.flow = FLOW_BRANCH;
    f.disp = sext(d.operands[0], 8);
  } else if (is("BTS") || is("BFS")) {
    f.flow = FLOW_DELAYED_DIRECT;
    f.conditional = 1;
    f.disp = sext(d.operands[0], 8);
  } else if (is("BRA") || is("BSR")) {
    f.flow = FLOW_DELAYED_DIRECT;
    f.link = is("BSR");
    f.disp = sext(d.operands[0], 12);
  } else if (is("BRAF") || is("JMP") || is("RTS")) {
    f.flow = FLOW_DELAYED_INDIRECT;
  } else if (is("BSRF") || is("JSR")) {
    f.flow = FLOW_DELAYED_INDIRECT;
    f.link = 1;
  } else if (is("RTE") || is("TRAPA") || is("SLEEP")) {
    f.flow = FLOW_END;
  }
  return f;
}
