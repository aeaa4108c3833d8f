// Interrupt requests, acceptance and entry, driven through the input lines the
// way the board drives them, and the processor's fatal paths.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/cpu/sh3_snippets.h"

namespace {

// The interrupt loop of the snippet image with its handler installed and
// interrupts open (SR.BL clear, IMASK 0, bank 0).
struct irq_machine : snippet_machine {
  irq_machine() {
    cpu->state.vbr = entry(SN_VECTORS);
    start(SN_IRQ_LOOP);
  }
  uint32_t entries() const { return ram32(entry(SN_IRQ_COUNT) & 0x1FFFFFFF); }
  uint32_t last_spc() const { return ram32((entry(SN_IRQ_COUNT) & 0x1FFFFFFF) + 4); }
  uint32_t last_ssr() const { return ram32((entry(SN_IRQ_COUNT) & 0x1FFFFFFF) + 8); }
};

}  // namespace

TEST(Sh3Interrupts, RequestAndWithdrawKeepTheCount) {
  irq_machine m;
  sh3_cpu &c = *m.cpu;
  c.request_exception(41);
  c.request_exception(41);
  EXPECT_EQ(c.state.m_pending_irq, 1u);
  c.withdraw_exception(40);
  EXPECT_EQ(c.state.m_pending_irq, 1u);
  c.request_exception(EXC_TUNI0);  // level 0 until IPRA is written
  EXPECT_EQ(c.state.m_pending_irq, 2u);
  c.withdraw_exception(41);
  EXPECT_EQ(c.state.m_pending_irq, 1u);
  EXPECT_EQ(c.state.m_test_irq, 0u);  // the timer source's level 0 passes no mask
}

TEST(Sh3Interrupts, MaskAndBlockDecideTheTest) {
  irq_machine m;
  sh3_cpu &c = *m.cpu;
  sh3_state &s = c.state;
  s.sr = SR_MD | 0x70;  // IMASK 7: IRQ2 (level 7) does not pass
  c.apply_input_line(2, 1);
  EXPECT_EQ(s.m_test_irq, 0u);
  s.r[0] = SR_MD | 0x60;  // lower the mask through LDC
  ASSERT_EQ(sh3_insn_text(0x400E), "ldc r0,sr");
  c.execute_one(0x400E);
  EXPECT_EQ(s.m_test_irq, 1u);
  m.step();  // accepted after the next instruction
  EXPECT_EQ(c.exception_taken, 1u);
  EXPECT_EQ(s.pc, s.vbr + 0x600);

  irq_machine b;
  b.cpu->state.sr = SR_MD | SR_BL;
  b.cpu->apply_input_line(1, 1);
  EXPECT_EQ(b.cpu->state.m_test_irq, 0u);
  b.cpu->state.icount = 50;
  b.cpu->run();
  EXPECT_EQ(b.entries(), 0u);
}

TEST(Sh3Interrupts, HeldLineTwoEntersOnceWithItsCodes) {
  irq_machine m;
  sh3_cpu &c = *m.cpu;
  m.dev.set_input_line(2, LINE_HOLD);
  m.run_for(sim_time::from_atto(20000000000000LL));  // 20 microseconds
  EXPECT_EQ(m.entries(), 1u);
  EXPECT_EQ(c.lower_regs[LOWER_INTEVT2], 0x640u);
  EXPECT_EQ(c.upper_regs[UPPER_EXPEVT], 0x300u);
  EXPECT_EQ(c.upper_regs[UPPER_INTEVT], 0x300u);  // 0x3E0 - 0x20 x level 7
  EXPECT_EQ(m.dev.input[2].state, LINE_CLEAR);    // the acknowledge cleared the hold
  EXPECT_EQ(c.irq_line_state[2], 0);
  EXPECT_EQ(c.exception_requested[41], 0);
  EXPECT_EQ(c.state.m_pending_irq, 0u);
  EXPECT_EQ(m.last_ssr(), SR_MD);
  // Entry never lands between the loop's branch and its slot.
  const uint32_t loop = m.entry(SN_IRQ_LOOP);
  EXPECT_TRUE(m.last_spc() == loop || m.last_spc() == loop + 2) << std::hex << m.last_spc();
  EXPECT_EQ(c.state.sr & (SR_BL | SR_RB), 0u);  // back in the loop after RTE
  EXPECT_GT(c.state.r[1], 100u);
}

TEST(Sh3Interrupts, EntryState) {
  irq_machine m;
  sh3_cpu &c = *m.cpu;
  sh3_state &s = c.state;
  s.sr = SR_MD | SR_T | SR_S;
  s.r[15] = 0xABCD;
  for (int i = 0; i < 8; i++) s.r[i] = 0x40 + i;
  m.step();  // add #1,r1
  c.apply_input_line(2, 1);
  const uint32_t next = s.pc;
  m.step();  // bra: the request waits for the slot
  EXPECT_EQ(c.exception_taken, 0u);
  EXPECT_NE(s.m_delay, 0u);
  m.step();  // slot, then entry
  EXPECT_EQ(c.exception_taken, 1u);
  EXPECT_EQ(s.m_spc, m.entry(SN_IRQ_LOOP));  // the branch target, not the slot
  EXPECT_NE(s.m_spc, next + 2);
  EXPECT_EQ(s.m_ssr, SR_MD | SR_T | SR_S);
  EXPECT_EQ(s.m_sgr, 0xABCDu);
  EXPECT_EQ(s.sr, SR_MD | SR_RB | SR_BL | SR_T | SR_S);
  EXPECT_EQ(s.pc, s.vbr + 0x600);
  EXPECT_EQ(s.m_rbnk[0][1], 0x41u + 1);  // bank 0 saved (r1 counted once)
  EXPECT_EQ(s.m_rbnk[0][2], 0x42u + 1);  // and the slot's add
  // A level-triggered request stays until its line is cleared.
  EXPECT_EQ(c.exception_requested[41], 1);
  EXPECT_EQ(s.m_test_irq, 0u);  // SR.BL now blocks it
}

TEST(Sh3Interrupts, EqualLevelsEnterTheLowerNumber) {
  irq_machine m;
  sh3_cpu &c = *m.cpu;
  // IRQ1 raised to IRQ0's level: the number byte orders them.
  c.exception_priority[EXC_IRQ0 + 1] = (c.exception_priority[EXC_IRQ0] & ~0xFF) | (255 - 40);
  c.apply_input_line(1, 1);
  c.apply_input_line(0, 1);
  EXPECT_EQ(c.pick_requested_exception(), EXC_IRQ0);
  // Words that tie exactly: the scan keeps the first (lower) number.
  c.exception_priority[40] = c.exception_priority[39];
  EXPECT_EQ(c.pick_requested_exception(), EXC_IRQ0);
  m.step();
  EXPECT_EQ(c.lower_regs[LOWER_INTEVT2], 0x600u);
}

TEST(Sh3Interrupts, RteIntoOpenMaskTakesPendingRequestAfterItsSlot) {
  irq_machine m;
  sh3_cpu &c = *m.cpu;
  sh3_state &s = c.state;
  s.sr = SR_MD | SR_RB | SR_BL;
  s.m_ssr = SR_MD;
  s.m_spc = m.entry(SN_RTE_SLOT) + 4;
  c.apply_input_line(3, 1);
  EXPECT_EQ(s.m_test_irq, 0u);
  s.pc = m.entry(SN_RTE_SLOT);
  m.step();  // rte: SR restored, request now acceptable, but the slot comes first
  EXPECT_EQ(s.m_test_irq, 1u);
  EXPECT_EQ(c.exception_taken, 0u);
  m.step();  // slot: add #1,r5 in the restored bank 0, then entry
  EXPECT_EQ(c.exception_taken, 1u);
  EXPECT_EQ(s.m_rbnk[0][5], 1u);
  EXPECT_EQ(s.m_rbnk[0][6], 0u);
  EXPECT_EQ(s.m_spc, m.entry(SN_RTE_SLOT) + 4);
  EXPECT_EQ(c.lower_regs[LOWER_INTEVT2], 0x660u);
}

TEST(Sh3Interrupts, SleepEndsAfterTheHandlerReturns) {
  irq_machine m;
  sh3_cpu &c = *m.cpu;
  m.start(SN_SLEEP);
  m.step();
  m.step();
  EXPECT_EQ(c.state.sleep_mode, 1);
  c.apply_input_line(2, 1);
  m.step();  // SLEEP again, then the interrupt is taken
  EXPECT_EQ(c.state.sleep_mode, 2);
  EXPECT_EQ(c.state.m_spc, m.entry(SN_SLEEP));
  c.apply_input_line(2, 0);
  m.finish();  // handler, RTE back to SLEEP, which now ends, then _halt
  EXPECT_EQ(c.state.sleep_mode, 0);
  EXPECT_EQ(m.entries(), 1u);
}

TEST(Sh3Interrupts, UnusedInputLinesAreIgnored) {
  irq_machine m;
  for (int line = 17; line < 32; line++) m.cpu->apply_input_line(line, 1);
  m.cpu->apply_input_line(-1, 1);
  m.cpu->apply_input_line(33, 1);
  EXPECT_EQ(m.cpu->state.m_pending_irq, 0u);
  m.cpu->apply_input_line(4, 1);  // exists, requests 43 at level 0
  EXPECT_EQ(m.cpu->exception_requested[43], 1);
  EXPECT_EQ(m.cpu->state.m_test_irq, 0u);
}

// ---------------------------------------------------------------- fatal paths

using Sh3Fatal = ::testing::Test;

TEST(Sh3Fatal, Messages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        irq_machine m;
        m.cpu->apply_input_line(SH3_NMI_LINE, 0);
      },
      "^core: fatal error: SH3 NMI Unimplemented\n$");
  EXPECT_DEATH(
      {
        irq_machine m;
        m.cpu->exception_priority[43] = sh3_default_priority(43) | 3 << 8;
        m.cpu->apply_input_line(4, 1);
        m.step();
      },
      "^core: fatal error: sh3_intevt2_exception_codes unpopulated for exception 2b\n$");
  EXPECT_DEATH(
      {
        irq_machine m;
        m.cpu->state.r[3] = 0xE0000010;
        m.cpu->execute_one(0x0383);  // pref @r3
      },
      "^core: fatal error: m_cpu_type != CPU_TYPE_SH4 but access internal regs\n$");
  EXPECT_DEATH(
      {
        irq_machine m;
        m.cpu->state.m_fpu_pr = 1;
        m.cpu->execute_one(0xF12D);  // float fpul,fr1
      },
      "^core: fatal error: SH-4: FLOAT opcode used with n 1$");
  EXPECT_DEATH(
      {
        irq_machine m;
        m.cpu->state.m_fpu_pr = 1;
        m.cpu->execute_one(0xF33D);  // ftrc fr3,fpul
      },
      "^core: fatal error: SH-4: FTRC opcode used with n 3$");
  EXPECT_DEATH(
      {
        irq_machine m;
        sh4_refresh_timer_callback(m.cpu.get(), 0);
      },
      "^core: fatal error: sh4_refresh_timer_callback uses m_m\\[\\] with SH3\n$");
  EXPECT_DEATH(irq_machine().cpu->sh4_refresh_timer_recompute(),
               "^core: fatal error: sh4_refresh_timer_recompute uses m_m\\[\\] with SH3\n$");
  EXPECT_DEATH(irq_machine().cpu->increment_rtc_time(0),
               "^core: fatal error: increment_rtc_time uses m_m\\[\\] with SH3\n$");
  EXPECT_DEATH(irq_machine().cpu->sh4_set_frt_input(1),
               "^core: fatal error: sh4_set_frt_input uses m_m\\[\\] with SH3\n$");
  EXPECT_DEATH(irq_machine().cpu->sh4_dma_ddt(), "^core: fatal error: sh4_dma_ddt uses m_m\\[\\] with SH3\n$");
}

TEST(Sh3Fatal, PrefOutsideTheStoreQueuesDoesNothing) {
  irq_machine m;
  const sh3_state before = m.cpu->state;
  for (uint32_t a : {0xDFFFFFFCu, 0xE4000000u, 0x0C000000u}) {
    m.cpu->state.r[3] = a;
    m.cpu->execute_one(0x0383);  // would abort inside 0xE0000000-0xE3FFFFFF
  }
  m.cpu->state.r[3] = before.r[3];
  EXPECT_EQ(std::memcmp(&before, &m.cpu->state, sizeof before), 0);
}
