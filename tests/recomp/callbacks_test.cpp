#include <gtest/gtest.h>

#include <cstring>

#include "tests/recomp/cpu_machine.h"

using namespace recomp_test;

namespace {

TEST(RecompCallbacks, OnChipAccessesGoThroughTheProcessorUnfoldedAndCut) {
  cpu_machine m;
  // mov.l @(8,pc),r1 (0xFFFFD004); mov.b @r1,r2; mov.l @(8,pc),r3; mov.w r3,@r1;
  // mov.l @(8,pc),r4 (0xEC000010, RAM when folded); mov.l @r4,r5; sleep
  put_code(
      m.bus, 0,
      {0xD103, 0x6210, 0xD303, 0x2131, 0xD403, 0x6542, 0x001B, 0x0009, 0xFFFF, 0xD004, 0x8765, 0x4321, 0xEC00, 0x0010});
  m.load({});
  m.io_value = 0xCAFEBAF0;
  m.use_recompiler();
  m.slice(3);                                 // stops after the byte read
  EXPECT_EQ(m.cpu->state.r[2], 0xFFFFFFF0u);  // only the low 8 bits, sign-extended by the load
  EXPECT_EQ(m.bus.last_slow_addr, 0xFFFFD004u);
  m.slice(2);
  EXPECT_EQ(m.bus.last_slow_addr, 0xFFFFD004u);
  EXPECT_EQ(m.bus.last_slow_value, 0x4321u);  // only the low 16 bits are written
  const uint32_t reads = m.bus.slow_reads;
  m.slice(2);
  // At 0xE0000000 and above there is no fast path, even when the folded value is RAM.
  EXPECT_EQ(m.bus.slow_reads, reads + 1);
  EXPECT_EQ(m.bus.last_slow_addr, 0xEC000010u);
  EXPECT_EQ(m.cpu->state.r[5], 0xCAFEBAF0u);
  EXPECT_EQ(m.cpu->insns_interpreted, 0u);
}

TEST(RecompCallbacks, IdlePollGroupAlwaysGoesThroughTheBus) {
  cpu_machine m;
  // r1 = IDLE_ADDR - 8; then byte, word and long reads at offsets 0..15 from r1+... via @(r0,r1)
  // mov.l @(disp,pc),r1; mov #k,r0; mov.b @(r0,r1),r2 ... sleep
  std::vector<uint16_t> code = {0xD10A};  // mov.l literal -> r1
  const int offsets[] = {-1, 0, 3, 7, 8};
  for (int off : offsets) {
    code.push_back(uint16_t(0xE000 | (off & 0xFF)));  // mov #off,r0
    code.push_back(0x021C);                           // mov.b @(r0,r1),r2
  }
  code.push_back(0x001B);
  while (code.size() < 22) code.push_back(0x0009);
  code.push_back(uint16_t(IDLE_ADDR >> 16));
  code.push_back(uint16_t(IDLE_ADDR));
  put_code(m.bus, 0, code);
  m.load({});
  m.use_recompiler();
  for (int i = 0; i < 5; i++) m.slice(2);
  // Offsets 0, 3 and 7 lie in the idle-poll group; -1 and 8 do not.
  EXPECT_EQ(m.bus_reads, 3u);
  EXPECT_EQ(m.cpu->insns_interpreted, 0u);
}

TEST(RecompCallbacks, InterruptsAreTakenBetweenTranslatedInstructionsLikeTheInterpreter) {
  cpu_machine interp, comp;
  // loop: add #1,r1; bra loop; add #1,r3 -- handler at vbr + 0x600: mov #0x77,r2; rte; nop
  std::vector<uint16_t> code = {0x7101, 0xAFFD, 0x7301};
  for (cpu_machine *m : {&interp, &comp}) {
    put_code(m->bus, 0, code);
    put_code(m->bus, 0x1600, {0xE277, 0x002B, 0x0009});
    m->load({});
    m->cpu->state.sr = 0x40000000;  // privileged, bank 0, nothing masked
    m->cpu->state.vbr = 0xA0001000;
  }
  comp.use_recompiler();
  for (int i = 0; i < 40; i++) {
    if (i == 5) {
      // Two requests of equal priority: the lower number wins.
      for (cpu_machine *m : {&interp, &comp}) {
        m->cpu->exception_priority[EXC_IRQ0 + 2] = 0x0500;
        m->cpu->exception_priority[EXC_IRQ0 + 1] = 0x0500;
        m->cpu->request_exception(EXC_IRQ0 + 2);
        m->cpu->request_exception(EXC_IRQ0 + 1);
      }
    }
    interp.slice(7);
    comp.slice(7);
    sh3_state a = interp.cpu->state, b = comp.cpu->state;
    a.ea = b.ea = 0;
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "slice " << i;
    ASSERT_EQ(interp.cpu->exception_taken, comp.cpu->exception_taken);
    ASSERT_EQ(interp.cpu->lower_regs[LOWER_INTEVT2], comp.cpu->lower_regs[LOWER_INTEVT2]);
  }
  EXPECT_EQ(comp.cpu->state.m_rbnk[1][2], 0x77u);  // the handler ran, in bank 1
  EXPECT_EQ(comp.cpu->lower_regs[LOWER_INTEVT2], uint32_t(sh3_intevt2_exception_codes[EXC_IRQ0 + 1]));
  EXPECT_GT(comp.cpu->blocks_run, 0u);
}

TEST(RecompCallbacks, IrqWithNothingRequestedOnlyClearsTheTakenFlag) {
  cpu_machine m;
  m.load({});
  m.cpu->exception_taken = 1;
  const sh3_state before = m.cpu->state;
  reinterpret_cast<void (*)(void *)>(const_cast<void *>(recomp_default_callbacks().irq))(m.cpu.get());
  EXPECT_EQ(m.cpu->exception_taken, 0u);
  EXPECT_EQ(std::memcmp(&before, &m.cpu->state, sizeof before), 0);
}

TEST(RecompCallbacks, CodeWriteWithoutRecompilerDoesNothing) {
  auto codew =
      reinterpret_cast<void (*)(void *, uint32_t, uint32_t)>(const_cast<void *>(recomp_default_callbacks().codew));
  {
    recompiler rc;
    EXPECT_EQ(recomp_current(), &rc);
  }
  ASSERT_EQ(recomp_current(), nullptr);
  codew(nullptr, RAM_BASE, 4);  // must not crash
}

}  // namespace
