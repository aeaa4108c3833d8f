#pragma once
#include <cstdint>

// One entry of the process-wide opcode table: which template row an opcode
// uses and the operand values substituted into it.
struct decoded_op {
  int16_t kind = -1;  // row of the op_template table; -1 = not decoded
  uint8_t count = 0;  // operands the decoder produced
  int32_t operands[3] = {0, 0, 0};
};

// One instruction kind: its name, operand names and C template. Rows are
// sorted by name in byte order; the row number is the kind.
struct op_template {
  const char *name;
  uint32_t untranslatable;  // 1: no template, compiled code hands it to the interpreter
  uint32_t count;           // operands the template uses
  const char *operand_names[3];
  const char *text;  // null for untranslatable rows
};

enum flow_class : uint32_t {
  FLOW_PLAIN = 0,
  FLOW_BRANCH = 1,
  FLOW_DELAYED_DIRECT = 2,
  FLOW_DELAYED_INDIRECT = 3,
  FLOW_END = 4,
};

struct flow_info {
  flow_class flow = FLOW_PLAIN;
  uint8_t conditional = 0;
  uint8_t link = 0;
  int32_t disp = 0;
};

// Template rows by name, in table order.
// clang-format off
enum op_kind : int16_t {
  K_ADD, K_ADDC, K_ADDI, K_ADDV, K_AND, K_ANDI, K_ANDM, K_BF, K_BFS, K_BRA, K_BRAF, K_BSR, K_BSRF,
  K_BT, K_BTS, K_CLRMAC, K_CLRS, K_CLRT, K_CMPEQ, K_CMPGE, K_CMPGT, K_CMPHI, K_CMPHS, K_CMPIM,
  K_CMPPL, K_CMPPZ, K_CMPSTR, K_DIV0S, K_DIV0U, K_DIV1, K_DMULS, K_DMULU, K_DT, K_EXTSB, K_EXTSW,
  K_EXTUB, K_EXTUW, K_FABS, K_FADD, K_FCMP_EQ, K_FCMP_GT, K_FCNVDS, K_FCNVSD, K_FDIV, K_FIPR,
  K_FLDI0, K_FLDI1, K_FLDS, K_FLOAT, K_FMAC, K_FMOVFR, K_FMOVFRMDR, K_FMOVFRMR, K_FMOVFRS0,
  K_FMOVMRFR, K_FMOVMRIFR, K_FMOVS0FR, K_FMUL, K_FNEG, K_FRCHG, K_FSCHG, K_FSQRT, K_FSRRA, K_FSSCA,
  K_FSTS, K_FSUB, K_FTRC, K_FTRV, K_ILLEGAL, K_JMP, K_JSR, K_LDCDBR, K_LDCGBR, K_LDCMDBR,
  K_LDCMGBR, K_LDCMRBANK, K_LDCMSPC, K_LDCMSR, K_LDCMSSR, K_LDCMVBR, K_LDCRBANK, K_LDCSPC, K_LDCSR,
  K_LDCSSR, K_LDCVBR, K_LDSFPSCR, K_LDSFPUL, K_LDSMACH, K_LDSMACL, K_LDSMFPSCR, K_LDSMFPUL,
  K_LDSMMACH, K_LDSMMACL, K_LDSMPR, K_LDSPR, K_LDTLB, K_MAC_L, K_MAC_W, K_MOV, K_MOVA, K_MOVBL,
  K_MOVBL0, K_MOVBL4, K_MOVBLG, K_MOVBM, K_MOVBP, K_MOVBS, K_MOVBS0, K_MOVBS4, K_MOVBSG, K_MOVCAL,
  K_MOVI, K_MOVLI, K_MOVLL, K_MOVLL0, K_MOVLL4, K_MOVLLG, K_MOVLM, K_MOVLP, K_MOVLS, K_MOVLS0,
  K_MOVLS4, K_MOVLSG, K_MOVT, K_MOVWI, K_MOVWL, K_MOVWL0, K_MOVWL4, K_MOVWLG, K_MOVWM, K_MOVWP,
  K_MOVWS, K_MOVWS0, K_MOVWS4, K_MOVWSG, K_MULL, K_MULS, K_MULU, K_NEG, K_NEGC, K_NOP, K_NOT, K_OR,
  K_ORI, K_ORM, K_PREFM, K_ROTCL, K_ROTCR, K_ROTL, K_ROTR, K_RTE, K_RTS, K_SETS, K_SETT, K_SHAD,
  K_SHAL, K_SHAR, K_SHLD, K_SHLL, K_SHLL16, K_SHLL2, K_SHLL8, K_SHLR, K_SHLR16, K_SHLR2, K_SHLR8,
  K_SLEEP, K_STCDBR, K_STCGBR, K_STCMDBR, K_STCMGBR, K_STCMRBANK, K_STCMSGR, K_STCMSPC, K_STCMSR,
  K_STCMSSR, K_STCMVBR, K_STCRBANK, K_STCSGR, K_STCSPC, K_STCSR, K_STCSSR, K_STCVBR, K_STSFPSCR,
  K_STSFPUL, K_STSMACH, K_STSMACL, K_STSMFPSCR, K_STSMFPUL, K_STSMMACH, K_STSMMACL, K_STSMPR,
  K_STSPR, K_SUB, K_SUBC, K_SUBV, K_SWAPB, K_SWAPW, K_TAS, K_TODO, K_TRAPA, K_TST, K_TSTI, K_TSTM,
  K_XOR, K_XORI, K_XORM, K_XTRCT, K_dbreak,
};
// clang-format on

constexpr int OP_TEMPLATE_COUNT = 209;
static_assert(K_dbreak == OP_TEMPLATE_COUNT - 1);
extern const op_template op_templates[OP_TEMPLATE_COUNT];

// Decodes one opcode into out (which the caller presets).
void recomp_decode_opcode(uint16_t opcode, decoded_op &out);

// The process-wide table of all 65,536 opcodes; filled by the first call.
const decoded_op *recomp_decoded_ops();

// How an opcode affects control flow, by its kind's name.
flow_info recomp_classify_flow(uint16_t opcode);
