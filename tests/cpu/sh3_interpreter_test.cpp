// Instruction semantics the compiled programs do not reach: delayed branches,
// MAC saturation, shifts by register, banks, cycle costs, floating point.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/cpu/sh3_snippets.h"

namespace {

// Reinterprets a float's bits unchanged, so FR registers can be loaded and checked bit-exactly;
// for example, 0.0f and -0.0f give different words.
uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }
float bitsf(uint32_t u) { return std::bit_cast<float>(u); }
// Sign-extends the 12-bit displacement field, so a whole bra opcode can be passed in: 0xAFFE gives
// 0xFFFFFFFE (-2), and a positive field is masked clear of the opcode bits.
uint32_t sx12(uint32_t v) { return (v & 0x800) ? (v | 0xFFFFF000u) : (v & 0xFFF); }

}  // namespace

// The snippet sets r1, r2 and r7 on the paths that should run and r3, r5 and r6 on paths that
// should be skipped, so the zero checks show that no other path ran.
TEST(Sh3Interpreter, BranchInDelaySlotUsesFirstTargetAndRunsItAsSlot) {
  snippet_machine m;
  m.start(SN_BRA_BRA);
  m.finish();
  const uint32_t *r = m.cpu->state.r;
  EXPECT_EQ(r[1], 1u);  // first target ran as the second branch's slot
  EXPECT_EQ(r[7], 7u);  // second target = first target + 2 + 2 x 2
  EXPECT_EQ(r[2], 2u);
  EXPECT_EQ(r[3], 0u);
  EXPECT_EQ(r[5], 0u);
  EXPECT_EQ(r[6], 0u);
}

TEST(Sh3Interpreter, MovaInDelaySlotIsRelativeToBranchTarget) {
  snippet_machine m;
  // entry() gives the snippet's virtual address; ram16 takes a physical one, so the top three bits
  // are masked off.
  const uint32_t at = m.entry(SN_MOVA_SLOT);
  const uint16_t bra = m.ram16(at & 0x1FFFFFFF), mova = m.ram16((at + 2) & 0x1FFFFFFF);
  ASSERT_STREQ(sh3_insn_form(mova), "mova #,r0");
  // A taken bra lands at the address after its slot (at + 4) plus twice the signed displacement.
  const uint32_t target = at + 4 + 2 * sx12(bra);
  // A mova in the slot is computed from the branch target instead of its own address: (target + 2)
  // rounded down to 4, plus four times the 8-bit displacement.
  const uint32_t expect = ((target + 2) & ~3u) + 4 * (mova & 0xFF);
  // Makes sure the target-based and address-based results differ, so that a pass really shows the
  // slot rule.
  ASSERT_NE(expect, ((at + 4) & ~3u) + 4 * (mova & 0xFF));
  m.start(SN_MOVA_SLOT);
  m.finish();
  EXPECT_EQ(m.cpu->state.r[0], expect);
}

TEST(Sh3Interpreter, PostIncrementLoadIntoItsOwnAddressRegisterKeepsTheValue) {
  snippet_machine m;
  // Physical 0x100000 is where snippet_machine::DATA points, so r1 addresses this word.
  m.set_ram32(0x100000, 0xCAFEBABE);
  m.cpu->state.r[1] = snippet_machine::DATA;
  m.start(SN_MOVL_POST);
  m.finish();
  // The loaded word must win over the post-increment of the same register; DATA + 4 here would
  // mean the increment was applied last.
  EXPECT_EQ(m.cpu->state.r[1], 0xCAFEBABEu);
}

TEST(Sh3Interpreter, PcRelativeLoads) {
  snippet_machine m;
  m.start(SN_PCREL);
  m.finish();
  // 0xFFFF8123 shows that the word load is sign-extended, and r2 comes from a 32-bit literal.
  EXPECT_EQ(m.cpu->state.r[1], 0xFFFF8123u);
  EXPECT_EQ(m.cpu->state.r[2], 0x89ABCDEFu);
}

TEST(Sh3Interpreter, MacWord) {
  struct row {
    bool s;
    uint32_t mach, macl;
    int16_t a, b;
    uint32_t want_mach, want_macl;
  };
  // clang-format off
  const row rows[] = {
      {true, 0x1234, 0x7FFFFFFF, 1, 1, 0x1234, 0x7FFFFFFF},  // saturates high, MACH untouched
      {true, 0x1234, 0x80000000, -1, 1, 0x1234, 0x80000000},  // saturates low
      {true, 0x1234, 5, -3, 4, 0x1234, 0xFFFFFFF9},
      {true, 0, 0x7FFFFFF0, 0x7FFF, 0x7FFF, 0, 0x7FFFFFFF},
      {false, 0, 0xFFFFFFFF, 1, 1, 1, 0},             // carry into MACH
      {false, 0, 0, -2, 3, 0xFFFFFFFF, 0xFFFFFFFA},   // negative product borrows from MACH
      {false, 7, 0x7FFFFFFF, 1, 1, 7, 0x80000000},    // no saturation without S
  };
  // clang-format on
  for (const row &r : rows) {
    // A fresh machine for each row keeps MACH, MACL and the pointers from carrying over between
    // rows.
    snippet_machine m;
    sh3_state &s = m.cpu->state;
    // SR is assigned whole, so T and the other flags start clear and only MD and, per row, S are
    // set. With S, the row 5 + (-3 * 4) gives MACL 0xFFFFFFF9 and leaves MACH alone; without S,
    // 0xFFFFFFFF + 1 carries into MACH.
    s.sr = SR_MD | (r.s ? SR_S : 0u);
    s.mach = r.mach;
    s.macl = r.macl;
    // A negative int16 is stored as its two's-complement word, for example -1 as 0xFFFF.
    m.set_ram16(0x100000, static_cast<uint16_t>(r.a));  // @r2 (Rn) read first
    m.set_ram16(0x100010, static_cast<uint16_t>(r.b));  // @r1 (Rm)
    s.r[2] = snippet_machine::DATA;
    s.r[1] = snippet_machine::DATA + 0x10;
    m.start(SN_MACW);
    m.finish();
    EXPECT_EQ(s.mach, r.want_mach) << r.a << "*" << r.b;
    EXPECT_EQ(s.macl, r.want_macl) << r.a << "*" << r.b;
    // Each operand pointer must have advanced by one 16-bit word.
    EXPECT_EQ(s.r[2], snippet_machine::DATA + 2);
    EXPECT_EQ(s.r[1], snippet_machine::DATA + 0x12);
  }
}

TEST(Sh3Interpreter, MacLong) {
  struct row {
    bool s;
    uint32_t mach, macl;
    int32_t a, b;
    uint32_t want_mach, want_macl;
  };
  // clang-format off
  const row rows[] = {
      // MACH's low half taken zero-extended: -1 looks like 0xFFFF and saturates.
      {true, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0x7FFF, 0xFFFFFFFF},
      {true, 0, 0, -0x10000000, 0x10000, 0xFFFFF000, 0},
      {true, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFF, 0xFFFFFFFF},
      {true, 0, 0, -0x7FFFFFFF, 0x7FFFFFFF, 0x8000, 0},
      {true, 0x7FFF, 0xFFFFFFFF, 0, 5, 0x7FFF, 0xFFFFFFFF},
      {false, 0, 0, 0x40000000, 4, 1, 0},
      {false, 0x10, 0xFFFFFFFF, -3, 0x7FFFFFFF, 0, 0},  // filled from the exact product below
  };
  // clang-format on
  for (const row &r : rows) {
    // The layout matches the word test; the operands here are 32-bit and the accumulator is the
    // full 64-bit MACH:MACL pair.
    snippet_machine m;
    sh3_state &s = m.cpu->state;
    s.sr = SR_MD | (r.s ? SR_S : 0u);
    s.mach = r.mach;
    s.macl = r.macl;
    m.set_ram32(0x100000, static_cast<uint32_t>(r.a));
    m.set_ram32(0x100010, static_cast<uint32_t>(r.b));
    s.r[2] = snippet_machine::DATA;
    s.r[1] = snippet_machine::DATA + 0x10;
    m.start(SN_MACL);
    m.finish();
    // The last row holds zeros as placeholders; the test derives its expected values below instead
    // of listing them.
    uint32_t want_mach = r.want_mach, want_macl = r.want_macl;
    // Only that placeholder row has S clear with both wanted values zero; the row with want_mach 1
    // does not match.
    if (!r.s && r.want_mach == 0 && r.want_macl == 0) {
      // Host 64-bit arithmetic gives the exact sum. For 0x10:FFFFFFFF + (-3 * 0x7FFFFFFF) the
      // product is -0x17FFFFFFD, and the sum is 0xF80000002: MACH 0xF and MACL 0x80000002.
      const uint64_t acc =
          (static_cast<uint64_t>(r.mach) << 32 | r.macl) + static_cast<uint64_t>(static_cast<int64_t>(r.a) * r.b);
      want_mach = static_cast<uint32_t>(acc >> 32);
      want_macl = static_cast<uint32_t>(acc);
    }
    EXPECT_EQ(s.mach, want_mach) << r.a << "*" << r.b;
    EXPECT_EQ(s.macl, want_macl) << r.a << "*" << r.b;
    // The 32-bit forms advance each pointer by 4.
    EXPECT_EQ(s.r[2], snippet_machine::DATA + 4);
    EXPECT_EQ(s.r[1], snippet_machine::DATA + 0x14);
  }
}

TEST(Sh3Interpreter, ShiftsByRegister) {
  struct row {
    // amount goes in r1 and value in r2. A negative amount shifts right: with -4, shad turns
    // 0x80000010 into 0xF8000001, while shld gives 0x08000001.
    uint32_t amount, value, shad, shld;
  };
  const row rows[] = {
      {0xFFFFFFE0, 0x80000000, 0xFFFFFFFF, 0},  // -32: all sign bits, or nothing
      {0xFFFFFFE0, 0x40000000, 0, 0},
      {4, 0x12345678, 0x23456780, 0x23456780},
      {0xFFFFFFFC, 0x80000010, 0xF8000001, 0x08000001},
      {31, 1, 0x80000000, 0x80000000},
      {32, 5, 5, 5},  // only the low five bits count
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF},
  };
  for (const row &r : rows) {
    // Each row runs twice on fresh machines: kind 0 runs the arithmetic shift and kind 1 the
    // logical one.
    for (int kind = 0; kind < 2; kind++) {
      snippet_machine m;
      m.cpu->state.r[1] = r.amount;
      m.cpu->state.r[2] = r.value;
      m.start(kind ? SN_SHLD : SN_SHAD);
      m.finish();
      EXPECT_EQ(m.cpu->state.r[2], kind ? r.shld : r.shad)
          << (kind ? "shld " : "shad ") << std::hex << r.amount << " " << r.value;
    }
  }
}

TEST(Sh3Interpreter, SignedDivisionSequenceMatchesHost) {
  const int32_t pairs[][2] = {
      {100, 7}, {-100, 7},       {100, -7}, {-100, -7}, {0x7FFFFFFF, 3},        {-0x7FFFFFFF, 12345}, {5, 10},
      {-5, 10}, {123456789, -1}, {0, 5},    {-1, 1},    {-0x40000000, 0x10001}, {1000000007, 65536},  {-7, 7}};
  for (const auto &p : pairs) {
    snippet_machine m;
    // The dividend goes in r1 and the divisor in r0; the snippet leaves the quotient in r1. It is
    // compared against C++ division, which truncates toward zero, so -100 / 7 must give -14.
    m.cpu->state.r[1] = static_cast<uint32_t>(p[0]);
    m.cpu->state.r[0] = static_cast<uint32_t>(p[1]);
    m.start(SN_SDIV);
    m.finish();
    EXPECT_EQ(static_cast<int32_t>(m.cpu->state.r[1]), p[0] / p[1]) << p[0] << " / " << p[1];
  }
}

TEST(Sh3Interpreter, LdcSrSwitchesBanksWhenRbChanges) {
  snippet_machine m;
  sh3_state &s = m.cpu->state;
  // RB set means state.r holds bank 1 and m_rbnk[0] holds bank 0; after the write clears RB, the
  // two sets must have traded places.
  s.sr = SR_MD | SR_RB;
  for (int i = 0; i < 8; i++) {
    s.r[i] = 0x100 + i;
    s.m_rbnk[0][i] = 0x200 + i;
  }
  s.r[0] = 0xFFFFFFFF & ~SR_RB;  // every bit, RB cleared
  m.start(SN_LDC_SR);
  m.finish();
  // The SR value from r0 is kept only in the bits that the mask in the expectation allows.
  EXPECT_EQ(s.sr, 0x700083F3u & ~SR_RB);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(s.r[i], 0x200u + i);
    // m_rbnk[1] now holds the old bank-1 registers, including r0, which carried the new SR value.
    EXPECT_EQ(s.m_rbnk[1][i], i == 0 ? (0xFFFFFFFF & ~SR_RB) : 0x100u + i);
  }
}

// Without RB, bank 0 is current, so r1 = DATA is bank 0's r1, and m_rbnk[1][1] is bank 1's r1.
TEST(Sh3Interpreter, LdcLoadSrIncrementsTheNewBanksRegister) {
  snippet_machine m;
  sh3_state &s = m.cpu->state;
  m.set_ram32(0x100000, SR_MD | SR_RB);
  s.r[1] = snippet_machine::DATA;
  s.m_rbnk[1][1] = 0x5000;
  m.start(SN_LDCL_SR);
  // step() returns the instruction's cycle count; 3 matches the ldc.l row in CycleCosts.
  EXPECT_EQ(m.step(), 3);
  EXPECT_EQ(s.sr, SR_MD | SR_RB);
  // The post-increment lands on r1 of the bank that the loaded SR selects, so bank 1's 0x5000
  // becomes 0x5004.
  EXPECT_EQ(s.r[1], 0x5004u);
  // Bank 0's r1, now stored aside, keeps the address it had before the increment.
  EXPECT_EQ(s.m_rbnk[0][1], snippet_machine::DATA);
}

TEST(Sh3Interpreter, BankedRegisterMoves) {
  snippet_machine m;
  sh3_state &s = m.cpu->state;  // bank 0 selected: the _BANK forms reach bank 1
  s.r[1] = 0x11111111;
  m.set_ram32(0x100000, 0x55555555);
  s.r[4] = snippet_machine::DATA;
  s.r[6] = snippet_machine::DATA + 0x40;
  m.start(SN_BANK_MOVES);
  m.finish();
  EXPECT_EQ(s.m_rbnk[1][2], 0x11111111u);
  EXPECT_EQ(s.r[3], 0x11111111u);
  EXPECT_EQ(s.m_rbnk[1][5], 0x55555555u);
  EXPECT_EQ(s.r[4], snippet_machine::DATA + 4);
  EXPECT_EQ(s.r[6], snippet_machine::DATA + 0x3C);
  EXPECT_EQ(m.ram32(0x10003C), 0x55555555u);
  // The current r2 and r5 stay zero, showing that the _BANK forms wrote only to the other bank.
  EXPECT_EQ(s.r[2], 0u);
  EXPECT_EQ(s.r[5], 0u);
}

TEST(Sh3Interpreter, TrapaEntersTheGeneralVector) {
  snippet_machine m;
  sh3_state &s = m.cpu->state;
  // VBR points at the snippet's vector table, so the trap lands inside loaded code.
  s.vbr = m.entry(SN_VECTORS);
  s.sr = SR_MD | SR_T;
  s.r[15] = 0x1234;
  for (int i = 0; i < 8; i++) s.r[i] = 0x10 + i;
  m.start(SN_TRAPA);
  // trapa costs 8 cycles, the same as its row in CycleCosts.
  EXPECT_EQ(m.step(), 8);
  EXPECT_EQ(m.cpu->upper_regs[UPPER_TRA], 0x80u);
  EXPECT_EQ(m.cpu->upper_regs[UPPER_EXPEVT], 0x160u);
  // Traps enter through the general vector at VBR + 0x100.
  EXPECT_EQ(s.pc, s.vbr + 0x100);
  // SPC holds the address after trapa, so a return resumes past the trap.
  EXPECT_EQ(s.m_spc, m.entry(SN_TRAPA) + 2);
  EXPECT_EQ(s.m_ssr, SR_MD | SR_T);
  EXPECT_EQ(s.m_sgr, 0x1234u);
  // The handler runs with RB and BL added to the old SR; the old SR goes to SSR and the old r15 to
  // SGR.
  EXPECT_EQ(s.sr, SR_MD | SR_RB | SR_BL | SR_T);
  // Switching to bank 1 leaves the caller's r0 to r7 stored intact in bank 0.
  for (int i = 0; i < 8; i++) EXPECT_EQ(s.m_rbnk[0][i], 0x10u + i);
  // trapa does not add to exception_taken.
  EXPECT_EQ(m.cpu->exception_taken, 0u);
}

TEST(Sh3Interpreter, SleepWithoutInterruptStaysInPlace) {
  snippet_machine m;
  m.start(SN_SLEEP);
  for (int i = 0; i < 3; i++) {
    // With no interrupt, each step costs 3 cycles, pc stays on the sleep instruction and
    // sleep_mode remains set.
    EXPECT_EQ(m.step(), 3);
    EXPECT_EQ(m.cpu->state.pc, m.entry(SN_SLEEP));
    EXPECT_EQ(m.cpu->state.sleep_mode, 1);
  }
}

TEST(Sh3Interpreter, CycleCosts) {
  struct row {
    int index;
    const char *mnemonic;
    int t;  // T before the instruction, or -1 when it does not matter
    int32_t cycles;
  };
  // clang-format off
  const row rows[] = {
      {0, "bra", -1, 2},      {1, "bsr", -1, 2},      {2, "braf", -1, 2},     {3, "bsrf", -1, 2},
      {4, "jsr", -1, 2},      {5, "rts", -1, 2},      {6, "rte", -1, 2},      {7, "bt.s", 1, 2},
      {7, "bt.s", 0, 1},      {8, "bf.s", 0, 2},      {8, "bf.s", 1, 1},      {9, "mul.l", -1, 2},
      {10, "dmuls.l", -1, 2}, {11, "dmulu.l", -1, 2}, {12, "stc.l sr", -1, 2}, {13, "stc.l gbr", -1, 2},
      {14, "stc.l vbr", -1, 2}, {15, "stc.l r", -1, 2}, {16, "bt ", 1, 3},     {16, "bt ", 0, 1},
      {17, "bf ", 0, 3},      {17, "bf ", 1, 1},      {18, "mac.w", -1, 3},   {19, "mac.l", -1, 3},
      {20, "ldc.l @r2+,sr", -1, 3}, {21, "ldc.l @r2+,gbr", -1, 3}, {22, "ldc.l @r2+,vbr", -1, 3},
      {23, "tst.b", -1, 3},   {24, "and.b", -1, 3},   {25, "xor.b", -1, 3},   {26, "or #", -1, 3},
      {27, "sleep", -1, 3},   {28, "tas.b", -1, 4},   {29, "trapa", -1, 8},   {30, "jmp", -1, 1},
      {31, "or.b", -1, 1},    {32, "muls.w", -1, 1},  {33, "mulu.w", -1, 1},  {34, "stc.l ssr", -1, 1},
      {35, "ldc.l @r2+,ssr", -1, 1}, {36, "lds.l", -1, 1}, {37, "sts.l", -1, 1}, {38, "and #", -1, 1},
      {39, "xor #", -1, 1},   {40, "tst #", -1, 1},   {41, "add", -1, 1},     {42, "mov.l", -1, 1},
      {43, "(none)", -1, 1},  {44, "(none)", -1, 1},  {45, "ldc r1,sr", -1, 1},
  };
  // clang-format on
  snippet_machine probe;
  // The table below indexes instructions 0 to 45 in halfwords from SN_COSTS, so the region must
  // hold exactly 46.
  ASSERT_EQ((probe.entry(SN_COSTS_END) - probe.entry(SN_COSTS)) / 2, 46u);
  for (const row &r : rows) {
    snippet_machine m;
    sh3_state &s = m.cpu->state;
    const uint32_t at = m.entry(SN_COSTS) + 2 * r.index;
    // The opcode is disassembled so that the row's mnemonic can be checked against what is really
    // at that address.
    const std::string form = sh3_insn_text(m.ram16(at & 0x1FFFFFFF));
    // rfind(prefix, 0) == 0 is a starts-with test; the trailing space in "bt " keeps it from
    // matching "bt.s".
    ASSERT_EQ(form.rfind(r.mnemonic, 0), 0u) << "entry " << r.index << " is " << form;
    // Every register used as an address or return target (r1, r2, GBR, PR and SPC) points into
    // data memory, and VBR points at the vectors, so each instruction runs normally.
    s.r[1] = snippet_machine::DATA;
    s.r[2] = snippet_machine::DATA + 0x100;
    s.gbr = snippet_machine::DATA + 0x200;
    s.vbr = m.entry(SN_VECTORS);
    s.pr = snippet_machine::DATA;
    s.m_spc = snippet_machine::DATA;
    // SSR with MD keeps the rte row in privileged mode.
    s.m_ssr = SR_MD;
    // T is set only for rows that ask for it; rows with t 0 or -1 rely on T being clear at the
    // start. Taken conditional branches cost 3 (2 for the delayed forms), and not-taken ones cost
    // 1.
    if (r.t == 1) s.sr |= SR_T;
    s.pc = at;
    EXPECT_EQ(m.step(), r.cycles) << r.index << " " << form << " T=" << r.t;
  }
}

TEST(Sh3Interpreter, UnassignedOpcodesChangeOnlyPc) {
  for (uint16_t op : {0x0000, 0xFFFF, 0x0043, 0x4042, 0x3009}) {
    snippet_machine m;
    sh3_state &s = m.cpu->state;
    for (int i = 0; i < 16; i++) s.r[i] = 0x1000 * i + 1;
    // This is a P2 address of physical 0x100000, where the opcode is written below.
    s.pc = 0xA0100000;
    m.set_ram16(0x100000, op);
    // A budget of one makes run() execute exactly one instruction.
    s.icount = 1;
    sh3_state before = s;
    m.cpu->run();
    EXPECT_EQ(s.pc, 0xA0100002u);
    EXPECT_EQ(s.icount, 0);
    // The fields that may change (pc, icount, m_ppc) are copied into the snapshot, so the memcmp
    // then requires every other byte of state to match.
    before.pc = s.pc;
    before.icount = s.icount;
    before.m_ppc = s.m_ppc;
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << std::hex << op;
  }
}

TEST(Sh3Interpreter, TestAndSetIsTwoBusAccesses) {
  for (uint8_t initial : {0x00, 0x05}) {
    snippet_machine m;
    m.ram[0x100000] = initial;
    m.cpu->state.r[1] = snippet_machine::DATA;
    m.start(SN_TAS);
    m.log_enabled = true;
    // Logging covers only this step; filtering on the byte's address then leaves the data accesses
    // of tas.b alone.
    m.step();
    m.log_enabled = false;
    EXPECT_EQ(m.ram[0x100000], initial | 0x80);
    // T ends up set only when the byte was zero before bit 7 was set.
    EXPECT_EQ(m.cpu->state.sr & SR_T, initial == 0 ? 1u : 0u);
    std::vector<std::pair<char, uint32_t>> data;
    for (auto &e : m.log)
      if (e.addr == 0x100000) data.push_back({e.kind, static_cast<uint32_t>(e.value)});
    // The byte must be read once and written once, with the read first.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].first, 'r');
    EXPECT_EQ(data[1].first, 'w');
  }
}

TEST(Sh3Interpreter, NegateWithCarry) {
  struct row {
    uint32_t rm;
    bool t;
    uint32_t want;
    bool want_t;
  };
  // r2 = 0 - r1 - T, and T is set on a borrow: for example, 5 with T set gives 0xFFFFFFFA and T 1,
  // while 0 with T clear gives 0 and T 0.
  const row rows[] = {{0, false, 0, false},
                      {0, true, 0xFFFFFFFF, true},
                      {5, false, 0xFFFFFFFB, true},
                      {5, true, 0xFFFFFFFA, true}};
  for (const row &r : rows) {
    snippet_machine m;
    m.cpu->state.r[1] = r.rm;
    if (r.t) m.cpu->state.sr |= SR_T;
    m.start(SN_NEGC);
    m.finish();
    EXPECT_EQ(m.cpu->state.r[2], r.want);
    EXPECT_EQ((m.cpu->state.sr & SR_T) != 0, r.want_t);
  }
}

TEST(Sh3Interpreter, GbrByteReadModifyWrite) {
  snippet_machine m;
  m.ram[0x100007] = 0xA5;
  m.cpu->state.gbr = snippet_machine::DATA;
  // r0 is the index from GBR, so the snippet works on the byte at physical 0x100007.
  m.cpu->state.r[0] = 7;
  m.cpu->state.sr |= SR_T;
  m.start(SN_RMW_GBR);
  m.finish();
  EXPECT_EQ(m.ram[0x100007], 0xFA);  // (0xA5 & 0x0F) ^ 0xFF | 0x40
  // T, set before the snippet, must come out clear.
  EXPECT_EQ(m.cpu->state.sr & SR_T, 0u);
}

// ---------------------------------------------------------------- floating point

namespace {

struct fpu_machine : snippet_machine {
  // The assert checks the disassembled text before executing, so a mistyped opcode constant fails
  // loudly and no other instruction gets tested. A failing ASSERT returns only from exec, not from
  // the test.
  void exec(uint16_t op, const char *form) {
    ASSERT_EQ(sh3_insn_text(op), form);
    cpu->execute_one(op);
  }
  // Writes FPSCR's PR bit (bit 19) and the separate m_fpu_pr field together, clearing every other
  // FPSCR bit.
  void set_pr(bool pr) {
    cpu->state.m_fpscr = pr ? (1u << 19) : 0u;
    cpu->state.m_fpu_pr = pr ? 1 : 0;
  }
  // The low word of the double goes in element n and the high word in n + 1; dr() reads them back
  // in the same order.
  void set_dr(int n, double d) {
    uint64_t b = std::bit_cast<uint64_t>(d);
    cpu->state.m_fr[n] = static_cast<uint32_t>(b);
    cpu->state.m_fr[n + 1] = static_cast<uint32_t>(b >> 32);
  }
  double dr(int n) const {
    return std::bit_cast<double>(static_cast<uint64_t>(cpu->state.m_fr[n + 1]) << 32 | cpu->state.m_fr[n]);
  }
};

}  // namespace

TEST(Sh3Fpu, DivideByZeroLeavesDestination) {
  for (float divisor : {0.0f, -0.0f, 2.0f}) {
    fpu_machine m;
    m.cpu->state.m_fr[1] = fbits(divisor);
    m.cpu->state.m_fr[2] = fbits(6.0f);
    m.exec(0xF213, "fdiv fr1,fr2");
    // Dividing by +0 or -0 leaves FR2 at 6.0; only the divisor 2 writes a result.
    EXPECT_EQ(bitsf(m.cpu->state.m_fr[2]), divisor == 2.0f ? 3.0f : 6.0f);
  }
}

TEST(Sh3Fpu, TruncationIsDefinedOutsideTheIntegerRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    float in;
    uint32_t out;
  };
  // NaN, values out of range and both plus and minus 2^31 all give 0x80000000. 2147483520 is a
  // float below 2^31 that converts exactly, and -2.7 truncates toward zero to -2.
  const row rows[] = {{nan, 0x80000000},
                      {1e10f, 0x80000000},
                      {-1e10f, 0x80000000},
                      {2147483648.0f, 0x80000000},
                      {-2147483648.0f, 0x80000000},
                      {-2.7f, 0xFFFFFFFE},
                      {3.9f, 3},
                      {2147483520.0f, 2147483520u}};
  for (const row &r : rows) {
    fpu_machine m;
    m.cpu->state.m_fr[1] = fbits(r.in);
    m.exec(0xF13D, "ftrc fr1,fpul");
    EXPECT_EQ(m.cpu->state.m_fpul, r.out) << r.in;
  }
  for (double d : {1e300, -1e300, -123.9, 4294967296.0}) {
    fpu_machine m;
    m.set_pr(true);
    m.set_dr(0, d);
    m.exec(0xF03D, "ftrc fr0,fpul");
    // In double mode, 2^32 and both 1e300 values give 0x80000000, and -123.9 truncates to -123.
    EXPECT_EQ(m.cpu->state.m_fpul, d == -123.9 ? static_cast<uint32_t>(-123) : 0x80000000u) << d;
  }
}

TEST(Sh3Fpu, DoubleRegistersUseHostWordOrder) {
  fpu_machine m;
  m.set_pr(true);
  m.cpu->state.m_fpul = static_cast<uint32_t>(-5);
  // FPUL holds the integer -5; in double mode the result fills DR0 across elements 0 and 1.
  m.exec(0xF02D, "float fpul,fr0");
  EXPECT_EQ(m.dr(0), -5.0);
  EXPECT_EQ(m.cpu->state.m_fr[1], 0xC0140000u);  // high word of -5.0 in element 1
  m.set_pr(false);
  m.cpu->state.m_fpul = 7;
  // In single mode, only element 1 is written.
  m.exec(0xF12D, "float fpul,fr1");
  EXPECT_EQ(bitsf(m.cpu->state.m_fr[1]), 7.0f);
}

TEST(Sh3Fpu, PrecisionChangeKeepsSingleRegistersInPlace) {
  fpu_machine m;
  sh3_state &s = m.cpu->state;
  s.m_fpscr = 0;
  for (int i = 0; i < 16; i++) {
    s.m_fr[i] = 0x100 + i;
    s.m_xf[i] = 0x200 + i;
  }
  s.r[1] = (1u << 19) | 0xFFC00000u;  // PR set; bits above 21 are dropped
  m.exec(0x416A, "lds r1,fpscr");
  EXPECT_EQ(s.m_fpscr, 1u << 19);
  EXPECT_EQ(s.m_fpu_pr, 1);
  // After PR is set, the elements of each pair are swapped: FR1's value 0x101 now sits in element
  // 0. The xf bank is rearranged the same way.
  EXPECT_EQ(s.m_fr[0], 0x101u);
  EXPECT_EQ(s.m_fr[1], 0x100u);
  EXPECT_EQ(s.m_xf[14], 0x20Fu);
  // FR1 is found where the layout rule now puts it.
  m.exec(0xF11D, "flds fr1,fpul");
  EXPECT_EQ(s.m_fpul, 0x101u);
  s.r[1] = 1u << 21;  // FR set, PR cleared
  m.exec(0x416A, "lds r1,fpscr");
  EXPECT_EQ(s.m_fpu_pr, 0);
  // Setting FR with PR clear swaps the pairs back and exchanges the fr and xf banks, so element 3
  // shows xf's 0x203.
  EXPECT_EQ(s.m_fr[3], 0x203u);
  EXPECT_EQ(s.m_xf[3], 0x103u);
  m.exec(0xFBFD, "frchg");
  // frchg toggles FR back: the banks trade again, and FPSCR returns to 0.
  EXPECT_EQ(s.m_fr[3], 0x103u);
  EXPECT_EQ(s.m_fpscr, 0u);
}

TEST(Sh3Fpu, PairMovesWithSizeBitSet) {
  fpu_machine m;
  sh3_state &s = m.cpu->state;
  m.exec(0xF3FD, "fschg");
  // Once the size bit is set, each fmov below moves a 64-bit register pair.
  EXPECT_EQ(s.m_fpu_sz, 1);
  m.set_ram32(0x100000, 0x11111111);
  m.set_ram32(0x100004, 0x22222222);
  s.r[1] = snippet_machine::DATA;
  m.exec(0xF218, "fmov @r1,fr2");  // DR2
  EXPECT_EQ(s.m_fr[2], 0x11111111u);
  EXPECT_EQ(s.m_fr[3], 0x22222222u);
  s.m_xf[0] = 0x33333333;
  s.m_xf[1] = 0x44444444;
  s.r[2] = snippet_machine::DATA + 0x20;
  m.exec(0xF21B, "fmov fr1,@-r2");  // XD0, address moves by 8
  // A pre-decrement moves the address by 8; xf[0] goes to the lower address and xf[1] to the one
  // above it.
  EXPECT_EQ(s.r[2], snippet_machine::DATA + 0x18);
  EXPECT_EQ(m.ram32(0x100018), 0x33333333u);
  EXPECT_EQ(m.ram32(0x10001C), 0x44444444u);
  s.r[1] = snippet_machine::DATA;
  m.exec(0xF219, "fmov @r1+,fr2");
  // A post-increment with the size bit set adds 8.
  EXPECT_EQ(s.r[1], snippet_machine::DATA + 8);
}

TEST(Sh3Fpu, BasicArithmeticInBothPrecisions) {
  struct row {
    uint16_t op;
    const char *text;
    double want;  // FR2 / DR2 = 7 op 2
  };
  const row rows[] = {{0xF200, "fadd fr0,fr2", 9.0},
                      {0xF201, "fsub fr0,fr2", 5.0},
                      {0xF202, "fmul fr0,fr2", 14.0},
                      {0xF203, "fdiv fr0,fr2", 3.5}};
  for (const row &r : rows) {
    fpu_machine m;
    m.cpu->state.m_fr[0] = fbits(2.0f);
    m.cpu->state.m_fr[2] = fbits(7.0f);
    // Every row runs twice, in single and then in double precision, each time with 7 in the
    // destination and 2 in the source.
    m.exec(r.op, r.text);
    EXPECT_EQ(bitsf(m.cpu->state.m_fr[2]), static_cast<float>(r.want)) << r.text;
    fpu_machine d;
    d.set_pr(true);
    d.set_dr(0, 2.0);
    d.set_dr(2, 7.0);
    d.exec(r.op, r.text);
    EXPECT_EQ(d.dr(2), r.want) << r.text << " (double)";
    // The double source DR0 must not be changed.
    EXPECT_EQ(d.dr(0), 2.0);
  }
}

TEST(Sh3Fpu, ArithmeticDecisions) {
  fpu_machine m;
  sh3_state &s = m.cpu->state;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  s.m_fr[1] = fbits(nan);
  s.m_fr[2] = fbits(1.0f);
  s.sr |= SR_T;
  m.exec(0xF214, "fcmp/eq fr1,fr2");
  // Any comparison with NaN clears T, for eq and gt alike.
  EXPECT_EQ(s.sr & SR_T, 0u);
  s.sr |= SR_T;
  m.exec(0xF215, "fcmp/gt fr1,fr2");
  EXPECT_EQ(s.sr & SR_T, 0u);

  s.m_fr[0] = fbits(-4.0f);
  m.exec(0xF06D, "fsqrt fr0");
  // The square root of a negative number leaves the register unchanged.
  EXPECT_EQ(bitsf(s.m_fr[0]), -4.0f);
  s.m_fr[0] = fbits(4.0f);
  m.exec(0xF07D, "fsrra fr0");
  // fsrra gives 1/sqrt(4) = 0.5.
  EXPECT_EQ(bitsf(s.m_fr[0]), 0.5f);
  m.exec(0xF04D, "fneg fr0");
  EXPECT_EQ(bitsf(s.m_fr[0]), -0.5f);

  s.m_fr[0] = fbits(3.0f);
  s.m_fr[1] = fbits(4.0f);
  s.m_fr[2] = fbits(5.0f);
  m.exec(0xF21E, "fmac fr0,fr1,fr2");
  // fmac computes fr0 * fr1 + fr2: 3 * 4 + 5 = 17.
  EXPECT_EQ(bitsf(s.m_fr[2]), 17.0f);
  m.set_pr(true);
  const uint32_t before = s.m_fr[2];
  m.exec(0xF21E, "fmac fr0,fr1,fr2");  // nothing in double mode
  EXPECT_EQ(s.m_fr[2], before);

  m.set_pr(false);
  for (int i = 0; i < 4; i++) s.m_fr[i] = fbits(static_cast<float>(i + 1));
  m.exec(0xF0ED, "fipr fv0,fv0");
  // The inner product of fv0 with itself goes to fr3: 1 + 4 + 9 + 16 = 30.
  EXPECT_EQ(bitsf(s.m_fr[3]), 1.0f + 4.0f + 9.0f + 16.0f);
}

TEST(Sh3Fpu, SineCosineAndNarrowing) {
  fpu_machine m;
  sh3_state &s = m.cpu->state;
  s.m_fpul = 0x14000;  // only the low 16 bits count: a quarter turn
  m.exec(0xF0FD, "fsca fpul,dr0");
  // The angle is computed in float, step by step in the same order, so that sin and cos can be
  // compared bit-exactly: 0x4000 / 65536 of a turn is a quarter turn.
  float a = static_cast<float>(0x4000);
  a = a / 65536.0f;
  a = a * 2.0f;
  a = a * 3.1415927f;
  EXPECT_EQ(s.m_fr[0], fbits(std::sin(a)));
  EXPECT_EQ(s.m_fr[1], fbits(std::cos(a)));

  m.set_pr(true);
  s.m_fpscr |= 1;  // rounding mode 1: the low word is cut before narrowing
  // 1 + 2^-40 has bits beyond single precision; narrowing it must give exactly 1.0.
  m.set_dr(0, 1.0 + std::ldexp(1.0, -40));
  const uint32_t low = s.m_fr[0];
  m.exec(0xF0BD, "fcnvds dr0,fpul");
  EXPECT_EQ(s.m_fr[0], low & 0xE0000000u);
  EXPECT_EQ(bitsf(s.m_fpul), 1.0f);
  s.m_fpul = fbits(2.5f);
  m.exec(0xF0AD, "fcnvsd fpul,dr0");
  // Widening 2.5 is exact.
  EXPECT_EQ(m.dr(0), 2.5);
}

// ---------------------------------------------------------------- run loop and bus

TEST(Sh3RunLoop, RunWithNoBudgetStillExecutesOneInstruction) {
  snippet_machine m;
  m.start(SN_NEGC);
  // With a zero budget, run() still executes one instruction; its cost of 1 drives icount to -1.
  m.cpu->state.icount = 0;
  m.cpu->run();
  EXPECT_EQ(m.cpu->state.pc, m.entry(SN_NEGC) + 2);
  EXPECT_EQ(m.cpu->state.icount, -1);
  EXPECT_EQ(m.cpu->insns_interpreted, 1u);
  EXPECT_EQ(m.cpu->cycles_interpreted, 1u);
}

TEST(Sh3RunLoop, CpuOffConsumesTheBudget) {
  snippet_machine m;
  m.start(SN_NEGC);
  // With the CPU off, run() spends the whole budget without executing or moving pc.
  m.cpu->state.m_cpu_off = 1;
  m.cpu->state.icount = 500;
  m.cpu->run();
  EXPECT_EQ(m.cpu->state.icount, 0);
  EXPECT_EQ(m.cpu->state.pc, m.entry(SN_NEGC));
  EXPECT_EQ(m.cpu->insns_interpreted, 0u);
}

namespace {
// asked records every pc that the lookup hook is queried for; block_at is the one pc where it
// hands back a block.
struct hook_log {
  std::vector<uint32_t> asked;
  uint32_t block_at = 0;
};
void fake_block(sh3_cpu *, sh3_state *s, uint32_t label) {
  s->icount -= 10;
  s->r[9] = label;
  s->pc = s->pr;
}
// Returns the block and sets label 77 only at block_at; nullptr tells the run loop to interpret
// instead.
sh3_block_fn fake_lookup(void *ctx, uint32_t pc, uint32_t *label) {
  auto *h = static_cast<hook_log *>(ctx);
  h->asked.push_back(pc);
  if (pc == h->block_at) {
    *label = 77;
    return fake_block;
  }
  return nullptr;
}
}  // namespace

TEST(Sh3RunLoop, HookIsNeverAskedForADelaySlot) {
  snippet_machine m;
  hook_log h;
  m.cpu->lookup_hook = fake_lookup;
  m.cpu->lookup_ctx = &h;
  const uint32_t at = m.entry(SN_BRA_BRA);
  // PR points at the halt snippet, so a wrongly run block would return there and leave r9 set.
  h.block_at = at + 2;  // the slot of the first branch: a block there must not run
  m.cpu->state.pr = m.entry(SN_HALT);
  m.start(SN_BRA_BRA);
  m.finish();
  EXPECT_EQ(m.cpu->state.r[9], 0u);
  EXPECT_EQ(m.cpu->blocks_run, 0u);
  // The hook must never be queried for the slot address, and its first query must be the snippet
  // entry.
  for (uint32_t pc : h.asked) EXPECT_NE(pc, at + 2);
  ASSERT_FALSE(h.asked.empty());
  EXPECT_EQ(h.asked[0], at);
}

TEST(Sh3RunLoop, CompiledBlockRunsAndIsCounted) {
  snippet_machine m;
  hook_log h;
  m.cpu->lookup_hook = fake_lookup;
  m.cpu->lookup_ctx = &h;
  h.block_at = m.entry(SN_NEGC);
  m.cpu->state.pr = m.entry(SN_HALT);
  m.start(SN_NEGC);
  // The block's 10 cycles overrun this budget of 5, leaving icount at -5 with no instruction
  // interpreted.
  m.cpu->state.icount = 5;
  m.cpu->run();
  EXPECT_EQ(m.cpu->state.r[9], 77u);
  EXPECT_EQ(m.cpu->blocks_run, 1u);
  EXPECT_EQ(m.cpu->cycles_in_blocks, 10u);
  EXPECT_EQ(m.cpu->state.icount, -5);
  EXPECT_EQ(m.cpu->insns_interpreted, 0u);
}

TEST(Sh3RunLoop, AddressFolding) {
  snippet_machine m;
  sh3_cpu &c = *m.cpu;
  m.log_enabled = true;
  // The logged addresses show the folding to 29-bit physical addresses: 0xA4000000 becomes
  // 0x04000000, 0x8C000010 becomes 0x0C000010 and 0x7FFFFFFC becomes 0x1FFFFFFC, while 0xFFFFFE92
  // is kept whole.
  c.read32(0xA4000000);
  c.read8(0xFFFFFE92);
  c.write16(0x8C000010, 1);
  c.read32(0x7FFFFFFC);
  m.log_enabled = false;
  ASSERT_EQ(m.log.size(), 4u);
  EXPECT_EQ(m.log[0].addr, 0x04000000u);
  EXPECT_EQ(m.log[1].addr, 0xFFFFFE92u);
  EXPECT_EQ(m.log[2].addr, 0x0C000010u);
  EXPECT_EQ(m.log[3].addr, 0x1FFFFFFCu);
  // Instruction fetches fold P4 as well.
  m.set_ram16(0x1000, 0xE17B);  // mov #123,r1
  // The fetch from P4 address 0xE0001000 reads physical 0x1000, and m_ppc records the folded
  // address.
  c.state.pc = 0xE0001000;
  m.step();
  EXPECT_EQ(c.state.r[1], 123u);
  EXPECT_EQ(c.state.m_ppc, 0x00001000u);
}

TEST(Sh3Processor, ResetState) {
  sh3_fixture f;
  // reset() loads r15 from the word at physical 4.
  f.set_ram32(4, 0x8C0FFFF0);
  f.power_on();
  sh3_cpu &c = *f.cpu;
  // These values let the test see what reset() keeps (icount) and what it restores (registers and
  // priorities).
  c.state.icount = 1234;
  c.state.r[3] = 99;
  c.exception_priority[41] = 0;
  c.reset();
  EXPECT_EQ(c.state.pc, 0xA0000000u);
  EXPECT_EQ(c.state.r[15], 0x8C0FFFF0u);
  EXPECT_EQ(c.state.r[3], 0u);
  EXPECT_EQ(c.state.sr, 0x700000F0u);
  EXPECT_EQ(c.state.icount, 1234);
  EXPECT_EQ(c.state.m_fpscr, 0x00040001u);
  for (int ch = 0; ch < 3; ch++) {
    EXPECT_EQ(c.tcor[ch], 0xFFFFFFFFu);
    EXPECT_EQ(c.tcnt[ch], 0xFFFFFFFFu);
  }
  for (int n = 0; n < EXC_COUNT; n++) EXPECT_EQ(c.exception_priority[n], sh3_default_priority(n)) << n;
  EXPECT_EQ(c.exception_priority[41], 0x000D07D6);  // IRQ2: class 4, subclass 2, level 7
  EXPECT_EQ(c.exception_priority[EXC_NMI], (1 << 24) | (15 << 16) | (16 << 8) | (255 - 23));
  EXPECT_EQ(c.exception_priority[2], (3 << 24) | (14 << 16) | (255 - 2));
  EXPECT_EQ(c.irl_level, 15);
  EXPECT_EQ(c.internal_level, -1);
  // 25.6 MHz is the peripheral rate that TICK in the on-chip tests assumes.
  EXPECT_EQ(c.peripheral_clock, 25600000u);
  EXPECT_EQ(c.is_slave, 0u);
}

TEST(Sh3Processor, ClockDerivation) {
  struct row {
    int32_t input;
    int mode;
    uint32_t cpu, bus, per;
  };
  const row rows[] = {{0, 4, 200000000, 100000000, 50000000},        {120000000, 0, 120000000, 30000000, 30000000},
                      {120000000, 1, 120000000, 20000000, 20000000}, {120000000, 3, 120000000, 40000000, 20000000},
                      {120000000, 5, 120000000, 60000000, 30000000}, {120000000, 7, 0, 0, 0}};
  for (const row &r : rows) {
    sh3_fixture f;
    f.power_on();
    sh3_cpu &c = *f.cpu;
    // The timers that power_on created are freed before init() runs again for this row's clock
    // setup.
    f.free_cpu_timers();
    c.init();
    c.device = &f.dev;
    c.input_clock = r.input;
    // md[0] to md[2] carry the row's mode number one bit each, and md[7] is cleared. With a 120
    // MHz input, mode 0 gives bus and peripheral clocks of 30 MHz each.
    c.md[0] = r.mode & 1;
    c.md[1] = (r.mode >> 1) & 1;
    c.md[2] = (r.mode >> 2) & 1;
    c.md[7] = 0;
    c.start();
    EXPECT_EQ(c.cpu_clock, r.cpu);
    EXPECT_EQ(c.bus_clock, r.bus);
    EXPECT_EQ(c.peripheral_clock, r.per);
    // An input clock of 0 gives the fixed 200 MHz row with is_slave 0; every positive input gives
    // is_slave 1, and mode 7 gives zero clocks.
    EXPECT_EQ(c.is_slave, r.input > 0 ? 1u : 0u);
  }
}
