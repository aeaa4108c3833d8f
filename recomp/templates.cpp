#include "recomp/decoder.h"

// One row per instruction kind, sorted by name in byte order so that the row
// number is the kind. A template is a run of C statements, one per line, that
// the text generator places in a block of its own; "@x@" stands for operand x.
// Every template must do exactly what the interpreter does for its kind,
// including the cycles it takes beyond the one every instruction costs.
// clang-format off
const op_template op_templates[OP_TEMPLATE_COUNT] = {
    {"ADD", 0, 2, {"m", "n"},
     "S->r[@n@] += S->r[@m@];"},
    {"ADDC", 0, 2, {"m", "n"},
     "static uint32_t tmp0; tmp0 = S->r[@n@];\n"
     "static uint32_t tmp1; tmp1 = tmp0 + S->r[@m@];\n"
     "S->r[@n@] = tmp1 + (S->sr & SH_T);\n"
     "if (tmp0 > tmp1 || tmp1 > S->r[@n@]) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"ADDI", 0, 2, {"i", "n"},
     "S->r[@n@] += SEXT(@i@, 8);"},
    {"ADDV", 0, 2, {"m", "n"},
     "static int32_t dest; dest = (int32_t)S->r[@n@] < 0;\n"
     "static int32_t src; src = ((int32_t)S->r[@m@] < 0) + dest;\n"
     "S->r[@n@] += S->r[@m@];\n"
     "static int32_t ans; ans = ((int32_t)S->r[@n@] < 0) + dest;\n"
     "if ((src == 0 || src == 2) && ans == 1) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"AND", 0, 2, {"m", "n"},
     "S->r[@n@] &= S->r[@m@];"},
    {"ANDI", 0, 1, {"i"},
     "S->r[0] &= @i@ & 0xff;"},
    {"ANDM", 0, 1, {"i"},
     "S->ea = S->gbr + S->r[0];\n"
     "WB(S->ea, RB(S->ea) & (uint8_t)@i@);\n"
     "S->icount -= 2;"},
    {"BF", 0, 1, {"d"},
     "if ((S->sr & SH_T) == 0)\n"
     "{\n"
     "static int32_t disp; disp = SEXT(@d@, 8);\n"
     "S->pc = S->ea = S->pc + disp * 2 + 2;\n"
     "S->icount -= 2;\n"
     "}"},
    {"BFS", 0, 1, {"d"},
     "if ((S->sr & SH_T) == 0)\n"
     "{\n"
     "static int32_t disp; disp = SEXT(@d@, 8);\n"
     "S->m_delay = S->ea = S->pc + disp * 2 + 2;\n"
     "S->icount--;\n"
     "}"},
    {"BRA", 0, 1, {"d"},
     "static int32_t disp; disp = SEXT(@d@, 12);\n"
     "S->m_delay = S->ea = S->pc + disp * 2 + 2;\n"
     "S->icount--;"},
    {"BRAF", 0, 1, {"m"},
     "S->m_delay = S->pc + S->r[@m@] + 2;\n"
     "S->icount--;"},
    {"BSR", 0, 1, {"d"},
     "static int32_t disp; disp = SEXT(@d@, 12);\n"
     "S->pr = S->pc + 2;\n"
     "S->m_delay = S->ea = S->pc + disp * 2 + 2;\n"
     "S->icount--;"},
    {"BSRF", 0, 1, {"m"},
     "S->pr = S->pc + 2;\n"
     "S->m_delay = S->pc + S->r[@m@] + 2;\n"
     "S->icount--;"},
    {"BT", 0, 1, {"d"},
     "if ((S->sr & SH_T) != 0)\n"
     "{\n"
     "static int32_t disp; disp = SEXT(@d@, 8);\n"
     "S->pc = S->ea = S->pc + disp * 2 + 2;\n"
     "S->icount -= 2;\n"
     "}"},
    {"BTS", 0, 1, {"d"},
     "if ((S->sr & SH_T) != 0)\n"
     "{\n"
     "static int32_t disp; disp = SEXT(@d@, 8);\n"
     "S->m_delay = S->ea = S->pc + disp * 2 + 2;\n"
     "S->icount--;\n"
     "}"},
    {"CLRMAC", 0, 0, {},
     "S->mach = 0;\n"
     "S->macl = 0;"},
    {"CLRS", 0, 1, {"opcode"},
     "S->sr &= ~SH_S;"},
    {"CLRT", 0, 0, {},
     "S->sr &= ~SH_T;"},
    {"CMPEQ", 0, 2, {"m", "n"},
     "if (S->r[@n@] == S->r[@m@]) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"CMPGE", 0, 2, {"m", "n"},
     "if ((int32_t)S->r[@n@] >= (int32_t)S->r[@m@]) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"CMPGT", 0, 2, {"m", "n"},
     "if ((int32_t)S->r[@n@] > (int32_t)S->r[@m@]) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"CMPHI", 0, 2, {"m", "n"},
     "if (S->r[@n@] > S->r[@m@]) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"CMPHS", 0, 2, {"m", "n"},
     "if (S->r[@n@] >= S->r[@m@]) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"CMPIM", 0, 1, {"i"},
     "if (S->r[0] == (uint32_t)SEXT(@i@, 8)) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"CMPPL", 0, 1, {"n"},
     "if ((int32_t)S->r[@n@] > 0) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"CMPPZ", 0, 1, {"n"},
     "if ((int32_t)S->r[@n@] >= 0) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"CMPSTR", 0, 2, {"m", "n"},
     "static uint32_t temp; temp = S->r[@n@] ^ S->r[@m@];\n"
     "if ((temp & 0xff000000u) == 0 || (temp & 0x00ff0000u) == 0 || (temp & 0x0000ff00u) == 0 || (temp & 0x000000ffu) == 0) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"DIV0S", 0, 2, {"m", "n"},
     "S->sr &= ~(SH_Q | SH_M | SH_T);\n"
     "if (S->r[@n@] & 0x80000000u) S->sr |= SH_Q;\n"
     "if (S->r[@m@] & 0x80000000u) S->sr |= SH_M;\n"
     "if (((S->r[@n@] ^ S->r[@m@]) & 0x80000000u) != 0) S->sr |= SH_T;"},
    {"DIV0U", 0, 0, {},
     "S->sr &= ~(SH_Q | SH_M | SH_T);"},
    {"DIV1", 0, 2, {"m", "n"},
     "static uint32_t oldq; oldq = BIT(S->sr, Q_SHIFT);\n"
     "static uint32_t mb; mb = BIT(S->sr, M_SHIFT);\n"
     "static uint32_t q; q = S->r[@n@] >> 31;\n"
     "static uint32_t tmp2; tmp2 = S->r[@m@];\n"
     "S->r[@n@] = (S->r[@n@] << 1) | (S->sr & SH_T);\n"
     "static uint32_t tmp0; tmp0 = S->r[@n@];\n"
     "static uint32_t tmp1;\n"
     "if (oldq == mb) { S->r[@n@] -= tmp2; tmp1 = S->r[@n@] > tmp0; } else { S->r[@n@] += tmp2; tmp1 = S->r[@n@] < tmp0; }\n"
     "q = q ^ mb ^ tmp1;\n"
     "S->sr &= ~(SH_Q | SH_T);\n"
     "S->sr |= q << Q_SHIFT;\n"
     "if (q == mb) S->sr |= SH_T;"},
    {"DMULS", 0, 2, {"m", "n"},
     "static int64_t res; res = (int64_t)(int32_t)S->r[@n@] * (int64_t)(int32_t)S->r[@m@];\n"
     "S->mach = (uint32_t)((uint64_t)res >> 32);\n"
     "S->macl = (uint32_t)res;\n"
     "S->icount--;"},
    {"DMULU", 0, 2, {"m", "n"},
     "static uint64_t res; res = (uint64_t)S->r[@n@] * (uint64_t)S->r[@m@];\n"
     "S->mach = (uint32_t)(res >> 32);\n"
     "S->macl = (uint32_t)res;\n"
     "S->icount--;"},
    {"DT", 0, 1, {"n"},
     "S->r[@n@]--;\n"
     "if (S->r[@n@] == 0) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"EXTSB", 0, 2, {"m", "n"},
     "S->r[@n@] = (uint32_t)(int32_t)(int8_t)S->r[@m@];"},
    {"EXTSW", 0, 2, {"m", "n"},
     "S->r[@n@] = (uint32_t)(int32_t)(int16_t)S->r[@m@];"},
    {"EXTUB", 0, 2, {"m", "n"},
     "S->r[@n@] = S->r[@m@] & 0xff;"},
    {"EXTUW", 0, 2, {"m", "n"},
     "S->r[@n@] = S->r[@m@] & 0xffff;"},
    {"FABS", 1, 1, {"opcode"}, nullptr},
    {"FADD", 1, 1, {"opcode"}, nullptr},
    {"FCMP_EQ", 1, 1, {"opcode"}, nullptr},
    {"FCMP_GT", 1, 1, {"opcode"}, nullptr},
    {"FCNVDS", 1, 1, {"opcode"}, nullptr},
    {"FCNVSD", 1, 1, {"opcode"}, nullptr},
    {"FDIV", 1, 1, {"opcode"}, nullptr},
    {"FIPR", 1, 1, {"opcode"}, nullptr},
    {"FLDI0", 1, 1, {"opcode"}, nullptr},
    {"FLDI1", 1, 1, {"opcode"}, nullptr},
    {"FLDS", 1, 1, {"opcode"}, nullptr},
    {"FLOAT", 1, 1, {"opcode"}, nullptr},
    {"FMAC", 1, 1, {"opcode"}, nullptr},
    {"FMOVFR", 1, 1, {"opcode"}, nullptr},
    {"FMOVFRMDR", 1, 1, {"opcode"}, nullptr},
    {"FMOVFRMR", 1, 1, {"opcode"}, nullptr},
    {"FMOVFRS0", 1, 1, {"opcode"}, nullptr},
    {"FMOVMRFR", 1, 1, {"opcode"}, nullptr},
    {"FMOVMRIFR", 1, 1, {"opcode"}, nullptr},
    {"FMOVS0FR", 1, 1, {"opcode"}, nullptr},
    {"FMUL", 1, 1, {"opcode"}, nullptr},
    {"FNEG", 1, 1, {"opcode"}, nullptr},
    {"FRCHG", 1, 0, {}, nullptr},
    {"FSCHG", 1, 0, {}, nullptr},
    {"FSQRT", 1, 1, {"opcode"}, nullptr},
    {"FSRRA", 1, 1, {"opcode"}, nullptr},
    {"FSSCA", 1, 1, {"opcode"}, nullptr},
    {"FSTS", 1, 1, {"opcode"}, nullptr},
    {"FSUB", 1, 1, {"opcode"}, nullptr},
    {"FTRC", 1, 1, {"opcode"}, nullptr},
    {"FTRV", 1, 1, {"opcode"}, nullptr},
    {"ILLEGAL", 1, 0, {}, nullptr},
    {"JMP", 0, 1, {"m"},
     "S->m_delay = S->ea = S->r[@m@];"},
    {"JSR", 0, 1, {"m"},
     "S->pr = S->pc + 2;\n"
     "S->m_delay = S->ea = S->r[@m@];\n"
     "S->icount--;"},
    {"LDCDBR", 1, 1, {"opcode"}, nullptr},
    {"LDCGBR", 0, 1, {"m"},
     "S->gbr = S->r[@m@];"},
    {"LDCMDBR", 1, 1, {"opcode"}, nullptr},
    {"LDCMGBR", 0, 1, {"m"},
     "S->ea = S->r[@m@];\n"
     "S->gbr = RL(S->ea);\n"
     "S->r[@m@] += 4;\n"
     "S->icount -= 2;"},
    {"LDCMRBANK", 1, 1, {"opcode"}, nullptr},
    {"LDCMSPC", 1, 1, {"opcode"}, nullptr},
    {"LDCMSR", 1, 1, {"opcode"}, nullptr},
    {"LDCMSSR", 1, 1, {"opcode"}, nullptr},
    {"LDCMVBR", 0, 1, {"m"},
     "S->ea = S->r[@m@];\n"
     "S->vbr = RL(S->ea);\n"
     "S->r[@m@] += 4;\n"
     "S->icount -= 2;"},
    {"LDCRBANK", 1, 1, {"opcode"}, nullptr},
    {"LDCSPC", 1, 1, {"opcode"}, nullptr},
    {"LDCSR", 1, 1, {"opcode"}, nullptr},
    {"LDCSSR", 1, 1, {"opcode"}, nullptr},
    {"LDCVBR", 0, 1, {"m"},
     "S->vbr = S->r[@m@];"},
    {"LDSFPSCR", 1, 1, {"opcode"}, nullptr},
    {"LDSFPUL", 1, 1, {"opcode"}, nullptr},
    {"LDSMACH", 0, 1, {"m"},
     "S->mach = S->r[@m@];"},
    {"LDSMACL", 0, 1, {"m"},
     "S->macl = S->r[@m@];"},
    {"LDSMFPSCR", 1, 1, {"opcode"}, nullptr},
    {"LDSMFPUL", 1, 1, {"opcode"}, nullptr},
    {"LDSMMACH", 0, 1, {"m"},
     "S->ea = S->r[@m@];\n"
     "S->mach = RL(S->ea);\n"
     "S->r[@m@] += 4;"},
    {"LDSMMACL", 0, 1, {"m"},
     "S->ea = S->r[@m@];\n"
     "S->macl = RL(S->ea);\n"
     "S->r[@m@] += 4;"},
    {"LDSMPR", 0, 1, {"m"},
     "S->ea = S->r[@m@];\n"
     "S->pr = RL(S->ea);\n"
     "S->r[@m@] += 4;"},
    {"LDSPR", 0, 1, {"m"},
     "S->pr = S->r[@m@];"},
    {"LDTLB", 1, 1, {"opcode"}, nullptr},
    {"MAC_L", 0, 2, {"m", "n"},
     "S->ea = S->r[@n@];\n"
     "static int32_t tempn; tempn = (int32_t)RL(S->ea);\n"
     "S->r[@n@] += 4;\n"
     "S->ea = S->r[@m@];\n"
     "static int32_t tempm; tempm = (int32_t)RL(S->ea);\n"
     "S->r[@m@] += 4;\n"
     "static int64_t prod; prod = (int64_t)tempm * (int64_t)tempn;\n"
     "static uint32_t lo; lo = S->macl + (uint32_t)prod;\n"
     "if ((S->sr & SH_S) == 0) {\n"
     "S->mach = S->mach + (uint32_t)((uint64_t)prod >> 32) + (lo < S->macl);\n"
     "S->macl = lo;\n"
     "} else {\n"
     "static int32_t hi; hi = (int32_t)(S->mach & 0xffff) + (int32_t)(uint32_t)((uint64_t)prod >> 32) + (lo < S->macl);\n"
     "if (hi > 0x7fff) { S->mach = 0x7fff; S->macl = 0xffffffffu; }\n"
     "else if (hi < -0x8000) { S->mach = 0x8000; S->macl = 0; }\n"
     "else { S->mach = (uint32_t)hi; S->macl = lo; }\n"
     "}\n"
     "S->icount -= 2;"},
    {"MAC_W", 0, 2, {"m", "n"},
     "S->ea = S->r[@n@];\n"
     "static int32_t tempn; tempn = (int32_t)(int16_t)RW(S->ea);\n"
     "S->r[@n@] += 2;\n"
     "S->ea = S->r[@m@];\n"
     "static int32_t tempm; tempm = (int32_t)(int16_t)RW(S->ea);\n"
     "S->r[@m@] += 2;\n"
     "static int32_t prod; prod = tempm * tempn;\n"
     "static uint32_t oldl; oldl = S->macl;\n"
     "S->macl += (uint32_t)prod;\n"
     "if ((S->sr & SH_S) == 0) {\n"
     "if (prod < 0) S->mach--;\n"
     "if (S->macl < oldl) S->mach++;\n"
     "} else if (((oldl ^ S->macl) & 0x80000000u) != 0 && ((oldl ^ (uint32_t)prod) & 0x80000000u) == 0) {\n"
     "S->macl = (int32_t)oldl < 0 ? 0x80000000u : 0x7fffffffu;\n"
     "}\n"
     "S->icount -= 2;"},
    {"MOV", 0, 2, {"m", "n"},
     "S->r[@n@] = S->r[@m@];"},
    {"MOVA", 0, 1, {"d"},
     "static uint32_t disp; disp = @d@ & 0xff;\n"
     "S->ea = ((S->pc + 2) & ~3) + disp * 4;\n"
     "S->r[0] = S->ea;"},
    {"MOVBL", 0, 2, {"m", "n"},
     "S->ea = S->r[@m@];\n"
     "S->r[@n@] = (uint32_t)SEXT(RB(S->ea), 8);"},
    {"MOVBL0", 0, 2, {"m", "n"},
     "S->ea = S->r[@m@] + S->r[0];\n"
     "S->r[@n@] = (uint32_t)SEXT(RB(S->ea), 8);"},
    {"MOVBL4", 0, 2, {"m", "d"},
     "static uint32_t disp; disp = @d@ & 0x0f;\n"
     "S->ea = S->r[@m@] + disp * 1;\n"
     "S->r[0] = (uint32_t)SEXT(RB(S->ea), 8);"},
    {"MOVBLG", 0, 1, {"d"},
     "static uint32_t disp; disp = @d@ & 0xff;\n"
     "S->ea = S->gbr + disp * 1;\n"
     "S->r[0] = (uint32_t)SEXT(RB(S->ea), 8);"},
    {"MOVBM", 0, 2, {"m", "n"},
     "static uint32_t data; data = S->r[@m@];\n"
     "S->r[@n@] -= 1;\n"
     "S->ea = S->r[@n@];\n"
     "WB(S->ea, data);"},
    {"MOVBP", 0, 2, {"m", "n"},
     "S->ea = S->r[@m@];\n"
     "S->r[@n@] = (uint32_t)SEXT(RB(S->ea), 8);\n"
     "if (@n@ != @m@)\n"
     "S->r[@m@] += 1;"},
    {"MOVBS", 0, 2, {"m", "n"},
     "S->ea = S->r[@n@];\n"
     "WB(S->ea, S->r[@m@]);"},
    {"MOVBS0", 0, 2, {"m", "n"},
     "S->ea = S->r[@n@] + S->r[0];\n"
     "WB(S->ea, S->r[@m@]);"},
    {"MOVBS4", 0, 2, {"d", "n"},
     "static uint32_t disp; disp = @d@ & 0x0f;\n"
     "S->ea = S->r[@n@] + disp * 1;\n"
     "WB(S->ea, S->r[0]);"},
    {"MOVBSG", 0, 1, {"d"},
     "static uint32_t disp; disp = @d@ & 0xff;\n"
     "S->ea = S->gbr + disp * 1;\n"
     "WB(S->ea, S->r[0]);"},
    {"MOVCAL", 0, 1, {"opcode"},
     "S->ea = S->r[REG_N];\n"
     "WL(S->ea, S->r[0]);"},
    {"MOVI", 0, 2, {"i", "n"},
     "S->r[@n@] = (uint32_t)SEXT(@i@, 8);"},
    {"MOVLI", 0, 2, {"d", "n"},
     "static uint32_t disp; disp = @d@ & 0xff;\n"
     "S->ea = ((S->pc + 2) & ~3) + disp * 4;\n"
     "S->r[@n@] = RL(S->ea);"},
    {"MOVLL", 0, 2, {"m", "n"},
     "S->ea = S->r[@m@];\n"
     "S->r[@n@] = RL(S->ea);"},
    {"MOVLL0", 0, 2, {"m", "n"},
     "S->ea = S->r[@m@] + S->r[0];\n"
     "S->r[@n@] = RL(S->ea);"},
    {"MOVLL4", 0, 3, {"m", "d", "n"},
     "static uint32_t disp; disp = @d@ & 0x0f;\n"
     "S->ea = S->r[@m@] + disp * 4;\n"
     "S->r[@n@] = RL(S->ea);"},
    {"MOVLLG", 0, 1, {"d"},
     "static uint32_t disp; disp = @d@ & 0xff;\n"
     "S->ea = S->gbr + disp * 4;\n"
     "S->r[0] = RL(S->ea);"},
    {"MOVLM", 0, 2, {"m", "n"},
     "static uint32_t data; data = S->r[@m@];\n"
     "S->r[@n@] -= 4;\n"
     "S->ea = S->r[@n@];\n"
     "WL(S->ea, data);"},
    {"MOVLP", 0, 2, {"m", "n"},
     "S->ea = S->r[@m@];\n"
     "S->r[@n@] = RL(S->ea);\n"
     "if (@n@ != @m@)\n"
     "S->r[@m@] += 4;"},
    {"MOVLS", 0, 2, {"m", "n"},
     "S->ea = S->r[@n@];\n"
     "WL(S->ea, S->r[@m@]);"},
    {"MOVLS0", 0, 2, {"m", "n"},
     "S->ea = S->r[@n@] + S->r[0];\n"
     "WL(S->ea, S->r[@m@]);"},
    {"MOVLS4", 0, 3, {"m", "d", "n"},
     "static uint32_t disp; disp = @d@ & 0x0f;\n"
     "S->ea = S->r[@n@] + disp * 4;\n"
     "WL(S->ea, S->r[@m@]);"},
    {"MOVLSG", 0, 1, {"d"},
     "static uint32_t disp; disp = @d@ & 0xff;\n"
     "S->ea = S->gbr + disp * 4;\n"
     "WL(S->ea, S->r[0]);"},
    {"MOVT", 0, 1, {"n"},
     "S->r[@n@] = S->sr & SH_T;"},
    {"MOVWI", 0, 2, {"d", "n"},
     "static uint32_t disp; disp = @d@ & 0xff;\n"
     "S->ea = S->pc + disp * 2 + 2;\n"
     "S->r[@n@] = (uint32_t)SEXT(RW(S->ea), 16);"},
    {"MOVWL", 0, 2, {"m", "n"},
     "S->ea = S->r[@m@];\n"
     "S->r[@n@] = (uint32_t)SEXT(RW(S->ea), 16);"},
    {"MOVWL0", 0, 2, {"m", "n"},
     "S->ea = S->r[@m@] + S->r[0];\n"
     "S->r[@n@] = (uint32_t)SEXT(RW(S->ea), 16);"},
    {"MOVWL4", 0, 2, {"m", "d"},
     "static uint32_t disp; disp = @d@ & 0x0f;\n"
     "S->ea = S->r[@m@] + disp * 2;\n"
     "S->r[0] = (uint32_t)SEXT(RW(S->ea), 16);"},
    {"MOVWLG", 0, 1, {"d"},
     "static uint32_t disp; disp = @d@ & 0xff;\n"
     "S->ea = S->gbr + disp * 2;\n"
     "S->r[0] = (uint32_t)SEXT(RW(S->ea), 16);"},
    {"MOVWM", 0, 2, {"m", "n"},
     "static uint32_t data; data = S->r[@m@];\n"
     "S->r[@n@] -= 2;\n"
     "S->ea = S->r[@n@];\n"
     "WW(S->ea, data);"},
    {"MOVWP", 0, 2, {"m", "n"},
     "S->ea = S->r[@m@];\n"
     "S->r[@n@] = (uint32_t)SEXT(RW(S->ea), 16);\n"
     "if (@n@ != @m@)\n"
     "S->r[@m@] += 2;"},
    {"MOVWS", 0, 2, {"m", "n"},
     "S->ea = S->r[@n@];\n"
     "WW(S->ea, S->r[@m@]);"},
    {"MOVWS0", 0, 2, {"m", "n"},
     "S->ea = S->r[@n@] + S->r[0];\n"
     "WW(S->ea, S->r[@m@]);"},
    {"MOVWS4", 0, 2, {"d", "n"},
     "static uint32_t disp; disp = @d@ & 0x0f;\n"
     "S->ea = S->r[@n@] + disp * 2;\n"
     "WW(S->ea, S->r[0]);"},
    {"MOVWSG", 0, 1, {"d"},
     "static uint32_t disp; disp = @d@ & 0xff;\n"
     "S->ea = S->gbr + disp * 2;\n"
     "WW(S->ea, S->r[0]);"},
    {"MULL", 0, 2, {"m", "n"},
     "S->macl = S->r[@n@] * S->r[@m@];\n"
     "S->icount--;"},
    {"MULS", 0, 2, {"m", "n"},
     "S->macl = (uint32_t)((int32_t)(int16_t)S->r[@n@] * (int32_t)(int16_t)S->r[@m@]);"},
    {"MULU", 0, 2, {"m", "n"},
     "S->macl = (S->r[@n@] & 0xffff) * (S->r[@m@] & 0xffff);"},
    {"NEG", 0, 2, {"m", "n"},
     "S->r[@n@] = 0 - S->r[@m@];"},
    {"NEGC", 0, 2, {"m", "n"},
     "static uint32_t temp; temp = 0 - S->r[@m@];\n"
     "static uint32_t t; t = S->sr & SH_T;\n"
     "S->r[@n@] = temp - t;\n"
     "if (temp != 0 || t != 0) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"NOP", 0, 0, {},
     ""},
    {"NOT", 0, 2, {"m", "n"},
     "S->r[@n@] = ~S->r[@m@];"},
    {"OR", 0, 2, {"m", "n"},
     "S->r[@n@] |= S->r[@m@];"},
    {"ORI", 0, 1, {"i"},
     "S->r[0] |= @i@ & 0xff;\n"
     "S->icount -= 2;"},
    {"ORM", 0, 1, {"i"},
     "S->ea = S->gbr + S->r[0];\n"
     "WB(S->ea, RB(S->ea) | (uint8_t)@i@);"},
    {"PREFM", 1, 1, {"opcode"}, nullptr},
    {"ROTCL", 0, 1, {"n"},
     "static uint32_t temp; temp = S->r[@n@] >> 31;\n"
     "S->r[@n@] = (S->r[@n@] << 1) | (S->sr & SH_T);\n"
     "S->sr = (S->sr & ~SH_T) | temp;"},
    {"ROTCR", 0, 1, {"n"},
     "static uint32_t temp; temp = S->r[@n@] & 1;\n"
     "S->r[@n@] = (S->r[@n@] >> 1) | ((S->sr & SH_T) << 31);\n"
     "S->sr = (S->sr & ~SH_T) | temp;"},
    {"ROTL", 0, 1, {"n"},
     "S->sr = (S->sr & ~SH_T) | (S->r[@n@] >> 31);\n"
     "S->r[@n@] = rotl_32(S->r[@n@], 1);"},
    {"ROTR", 0, 1, {"n"},
     "S->sr = (S->sr & ~SH_T) | (S->r[@n@] & 1);\n"
     "S->r[@n@] = rotr_32(S->r[@n@], 1);"},
    {"RTE", 1, 0, {}, nullptr},
    {"RTS", 0, 0, {},
     "S->m_delay = S->ea = S->pr;\n"
     "S->icount--;"},
    {"SETS", 0, 1, {"opcode"},
     "S->sr |= SH_S;"},
    {"SETT", 0, 0, {},
     "S->sr |= SH_T;"},
    {"SHAD", 0, 1, {"opcode"},
     "static uint32_t m; m = REG_M;\n"
     "static uint32_t n; n = REG_N;\n"
     "static int32_t sh; sh = (int32_t)S->r[m];\n"
     "if (sh >= 0) S->r[n] <<= sh & 31;\n"
     "else if ((sh & 31) == 0) S->r[n] = (int32_t)S->r[n] < 0 ? 0xffffffffu : 0;\n"
     "else S->r[n] = (uint32_t)((int32_t)S->r[n] >> ((0u - (uint32_t)sh) & 31));"},
    {"SHAL", 0, 1, {"n"},
     "S->sr = (S->sr & ~SH_T) | (S->r[@n@] >> 31);\n"
     "S->r[@n@] <<= 1;"},
    {"SHAR", 0, 1, {"n"},
     "S->sr = (S->sr & ~SH_T) | (S->r[@n@] & 1);\n"
     "S->r[@n@] = (uint32_t)((int32_t)S->r[@n@] >> 1);"},
    {"SHLD", 0, 1, {"opcode"},
     "static uint32_t m; m = REG_M;\n"
     "static uint32_t n; n = REG_N;\n"
     "static int32_t sh; sh = (int32_t)S->r[m];\n"
     "if (sh >= 0) S->r[n] <<= sh & 31;\n"
     "else if ((sh & 31) == 0) S->r[n] = 0;\n"
     "else S->r[n] >>= (0u - (uint32_t)sh) & 31;"},
    {"SHLL", 0, 1, {"n"},
     "S->sr = (S->sr & ~SH_T) | (S->r[@n@] >> 31);\n"
     "S->r[@n@] <<= 1;"},
    {"SHLL16", 0, 1, {"n"},
     "S->r[@n@] <<= 16;"},
    {"SHLL2", 0, 1, {"n"},
     "S->r[@n@] <<= 2;"},
    {"SHLL8", 0, 1, {"n"},
     "S->r[@n@] <<= 8;"},
    {"SHLR", 0, 1, {"n"},
     "S->sr = (S->sr & ~SH_T) | (S->r[@n@] & 1);\n"
     "S->r[@n@] >>= 1;"},
    {"SHLR16", 0, 1, {"n"},
     "S->r[@n@] >>= 16;"},
    {"SHLR2", 0, 1, {"n"},
     "S->r[@n@] >>= 2;"},
    {"SHLR8", 0, 1, {"n"},
     "S->r[@n@] >>= 8;"},
    {"SLEEP", 1, 0, {}, nullptr},
    {"STCDBR", 1, 1, {"opcode"}, nullptr},
    {"STCGBR", 0, 1, {"n"},
     "S->r[@n@] = S->gbr;"},
    {"STCMDBR", 1, 1, {"opcode"}, nullptr},
    {"STCMGBR", 0, 1, {"n"},
     "S->r[@n@] -= 4;\n"
     "S->ea = S->r[@n@];\n"
     "WL(S->ea, S->gbr);\n"
     "S->icount--;"},
    {"STCMRBANK", 1, 1, {"opcode"}, nullptr},
    {"STCMSGR", 1, 1, {"opcode"}, nullptr},
    {"STCMSPC", 1, 1, {"opcode"}, nullptr},
    {"STCMSR", 0, 1, {"n"},
     "S->r[@n@] -= 4;\n"
     "S->ea = S->r[@n@];\n"
     "WL(S->ea, S->sr);\n"
     "S->icount--;"},
    {"STCMSSR", 1, 1, {"opcode"}, nullptr},
    {"STCMVBR", 0, 1, {"n"},
     "S->r[@n@] -= 4;\n"
     "S->ea = S->r[@n@];\n"
     "WL(S->ea, S->vbr);\n"
     "S->icount--;"},
    {"STCRBANK", 1, 1, {"opcode"}, nullptr},
    {"STCSGR", 1, 1, {"opcode"}, nullptr},
    {"STCSPC", 1, 1, {"opcode"}, nullptr},
    {"STCSR", 0, 1, {"n"},
     "S->r[@n@] = S->sr;"},
    {"STCSSR", 1, 1, {"opcode"}, nullptr},
    {"STCVBR", 0, 1, {"n"},
     "S->r[@n@] = S->vbr;"},
    {"STSFPSCR", 1, 1, {"opcode"}, nullptr},
    {"STSFPUL", 1, 1, {"opcode"}, nullptr},
    {"STSMACH", 0, 1, {"n"},
     "S->r[@n@] = S->mach;"},
    {"STSMACL", 0, 1, {"n"},
     "S->r[@n@] = S->macl;"},
    {"STSMFPSCR", 1, 1, {"opcode"}, nullptr},
    {"STSMFPUL", 1, 1, {"opcode"}, nullptr},
    {"STSMMACH", 0, 1, {"n"},
     "S->r[@n@] -= 4;\n"
     "S->ea = S->r[@n@];\n"
     "WL(S->ea, S->mach);"},
    {"STSMMACL", 0, 1, {"n"},
     "S->r[@n@] -= 4;\n"
     "S->ea = S->r[@n@];\n"
     "WL(S->ea, S->macl);"},
    {"STSMPR", 0, 1, {"n"},
     "S->r[@n@] -= 4;\n"
     "S->ea = S->r[@n@];\n"
     "WL(S->ea, S->pr);"},
    {"STSPR", 0, 1, {"n"},
     "S->r[@n@] = S->pr;"},
    {"SUB", 0, 2, {"m", "n"},
     "S->r[@n@] -= S->r[@m@];"},
    {"SUBC", 0, 2, {"m", "n"},
     "static uint32_t tmp0; tmp0 = S->r[@n@];\n"
     "static uint32_t tmp1; tmp1 = tmp0 - S->r[@m@];\n"
     "S->r[@n@] = tmp1 - (S->sr & SH_T);\n"
     "if (tmp0 < tmp1 || tmp1 < S->r[@n@]) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"SUBV", 0, 2, {"m", "n"},
     "static int32_t dest; dest = (int32_t)S->r[@n@] < 0;\n"
     "static int32_t src; src = ((int32_t)S->r[@m@] < 0) + dest;\n"
     "S->r[@n@] -= S->r[@m@];\n"
     "static int32_t ans; ans = ((int32_t)S->r[@n@] < 0) + dest;\n"
     "if (src == 1 && ans == 1) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"SWAPB", 0, 2, {"m", "n"},
     "static uint32_t v; v = S->r[@m@];\n"
     "S->r[@n@] = (v & 0xffff0000u) | ((v & 0xff) << 8) | ((v >> 8) & 0xff);"},
    {"SWAPW", 0, 2, {"m", "n"},
     "static uint32_t v; v = S->r[@m@];\n"
     "S->r[@n@] = (v << 16) | (v >> 16);"},
    {"TAS", 0, 1, {"n"},
     "S->ea = S->r[@n@];\n"
     "static uint32_t temp; temp = RB(S->ea);\n"
     "if (temp == 0) S->sr |= SH_T; else S->sr &= ~SH_T;\n"
     "temp |= 0x80;\n"
     "WB(S->ea, temp);\n"
     "S->icount -= 3;"},
    {"TODO", 1, 1, {"opcode"}, nullptr},
    {"TRAPA", 1, 1, {"d"}, nullptr},
    {"TST", 0, 2, {"m", "n"},
     "if ((S->r[@n@] & S->r[@m@]) == 0) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"TSTI", 0, 1, {"i"},
     "if ((S->r[0] & (@i@ & 0xff)) == 0) S->sr |= SH_T; else S->sr &= ~SH_T;"},
    {"TSTM", 0, 1, {"i"},
     "S->ea = S->gbr + S->r[0];\n"
     "if ((RB(S->ea) & (uint8_t)@i@) == 0) S->sr |= SH_T; else S->sr &= ~SH_T;\n"
     "S->icount -= 2;"},
    {"XOR", 0, 2, {"m", "n"},
     "S->r[@n@] ^= S->r[@m@];"},
    {"XORI", 0, 1, {"i"},
     "S->r[0] ^= @i@ & 0xff;"},
    {"XORM", 0, 1, {"i"},
     "S->ea = S->gbr + S->r[0];\n"
     "WB(S->ea, RB(S->ea) ^ (uint8_t)@i@);\n"
     "S->icount -= 2;"},
    {"XTRCT", 0, 2, {"m", "n"},
     "S->r[@n@] = (S->r[@n@] >> 16) | (S->r[@m@] << 16);"},
    {"dbreak", 1, 1, {"opcode"}, nullptr},
};
// clang-format on
