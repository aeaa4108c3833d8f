// The processor's state section: layout, exact round trips, and loads of short
// or damaged sections.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/byte_order.h"
#include "tests/cpu/sh3_fixture.h"

namespace {

// The compiled workload stopped between a branch and its delay slot.
struct busy_machine : sh3_fixture {
  busy_machine() {
    load_program("c_checks");
    power_on();
    for (int i = 0; i < 20000 || cpu->state.m_delay == 0; i++) {
      cpu->state.icount = 1;
      cpu->run();
    }
  }
};

state_vector save(const sh3_cpu &c) {
  state_vector v;
  c.save_state(v);
  return v;
}

}  // namespace

TEST(Sh3State, SectionLayout) {
  busy_machine m;
  sh3_cpu &c = *m.cpu;
  c.state.reserved_bytes[1] = 0x5A;  // never stored
  c.mmu_enabled = 1;
  c.nmi_line_state = -2;
  c.tcor[2] = 0x13572468;
  c.dma_request[3] = 0xABCD;
  c.upper_regs[5] = 0x11223344;
  c.lower_regs[4095] = 0x55667788;
  const state_vector v = save(c);
  ASSERT_EQ(v.size(), SH3_STATE_SECTION_SIZE);
  EXPECT_EQ(get_u32(v.data() + 0), c.state.pc);
  EXPECT_EQ(get_u32(v.data() + 140), c.state.m_delay);
  EXPECT_NE(get_u32(v.data() + 140), 0u);
  EXPECT_EQ(v[122], 0);
  EXPECT_EQ(get_u32(v.data() + 388 + 4 * 41), static_cast<uint32_t>(c.exception_priority[41]));
  EXPECT_EQ(get_u32(v.data() + 66965 + 4 * 9), 0x13572468u);  // TCOR2
  EXPECT_EQ(get_u32(v.data() + 66965 + 4 * 31), c.refresh_base);
  EXPECT_EQ(get_u32(v.data() + 67093), 0xFFFFFFFEu);       // nmi_line_state widened
  EXPECT_EQ(get_u32(v.data() + 67093 + 4), 15u);           // irl_level
  EXPECT_EQ(get_u32(v.data() + 67093 + 8), 0xFFFFFFFFu);   // internal_level
  EXPECT_EQ(get_u32(v.data() + 67093 + 28), 25600000u);    // peripheral_clock
  EXPECT_EQ(get_u32(v.data() + 67093 + 52), 1u);           // mmu_enabled
  EXPECT_EQ(get_u32(v.data() + 67149 + 4 * 31), 0xABCDu);  // dma_request[3]
  EXPECT_EQ(get_u32(v.data() + 67277 + 4 * 5), 0x11223344u);
  EXPECT_EQ(get_u32(v.data() + 79565 + 4 * 4095), 0x55667788u);
}

TEST(Sh3State, RoundTripBetweenBranchAndSlotIsExact) {
  busy_machine a;
  const state_vector saved = save(*a.cpu);

  sh3_fixture b;
  b.load_program("c_checks");
  b.power_on();
  b.ram = a.ram;  // main RAM belongs to the board's part of the state
  state_reader in(saved.data(), saved.size());
  b.cpu->load_state(in);
  EXPECT_FALSE(in.failed);
  EXPECT_EQ(in.pos, saved.size());
  EXPECT_EQ(save(*b.cpu), saved);

  // Both resume with the delay slot and stay in step to the end of the program.
  const uint64_t na = a.run_until(0xA0000008), nb = b.run_until(0xA0000008);
  EXPECT_EQ(na, nb);
  EXPECT_EQ(std::memcmp(&a.cpu->state, &b.cpu->state, sizeof(sh3_state)), 0);
  EXPECT_EQ(a.ram, b.ram);
  EXPECT_EQ(b.ram32(0x300000 + 5 * 4), 0x600DF00Du);
}

TEST(Sh3State, ShortSectionsFailAndZeroFill) {
  busy_machine a;
  a.cpu->m_m[10] = 0x77;
  a.cpu->lower_regs[7] = 0x99;
  const state_vector saved = save(*a.cpu);
  for (size_t len : {size_t{0}, size_t{1}, size_t{387}, size_t{388}, size_t{1000}, size_t{1429 + 100}, size_t{66965},
                     size_t{67100}, size_t{95948}}) {
    sh3_fixture b;
    b.power_on();
    b.cpu->m_m[10] = 0x33;
    state_reader in(saved.data(), len);
    b.cpu->load_state(in);
    EXPECT_TRUE(in.failed) << len;
    EXPECT_LE(in.pos, len);
    if (len >= 388) {
      EXPECT_EQ(b.cpu->state.pc, a.cpu->state.pc) << len;
    }
    if (len < 1429 + 65536) {
      EXPECT_EQ(b.cpu->m_m[10], 0) << len;  // the short piece is zero-filled
    }
    if (len == 95948) {
      EXPECT_EQ(b.cpu->m_m[10], 0x77);
      EXPECT_EQ(b.cpu->lower_regs[7], 0u);
    }
  }
}

TEST(Sh3State, HostileValuesAreBroughtIntoRange) {
  busy_machine a;
  sh3_cpu &c = *a.cpu;
  // Values no running machine produces: an out-of-range precision flag, a
  // request with no INTEVT2 code at an acceptable level, stray flags.
  c.state.m_fpu_pr = 0x7FFFFFFF;
  c.state.m_fpu_sz = -5;
  c.state.m_fpscr = 0xFFFFFFFF;
  c.state.sleep_mode = 9;
  c.state.sr = SR_MD;
  c.exception_requested[43] = 1;
  c.exception_priority[43] = 0x000D0F00 | (255 - 43);
  c.exception_requested[100] = 5;
  c.exception_requested[41] = 7;
  c.state.m_pending_irq = 12345;
  c.state.m_test_irq = 0;
  c.mmu_enabled = 1;
  state_vector v = save(c);
  v[67093 + 52] = 2;  // mmu_enabled stored as 2

  sh3_fixture b;
  b.load_program("c_checks");
  b.power_on();
  b.ram = a.ram;
  state_reader in(v.data(), v.size());
  b.cpu->load_state(in);
  sh3_cpu &d = *b.cpu;
  EXPECT_FALSE(in.failed);
  EXPECT_EQ(d.mmu_enabled, 1);
  EXPECT_EQ(d.state.m_fpscr, 0x003FFFFFu);
  EXPECT_EQ(d.state.m_fpu_pr, 1);
  EXPECT_EQ(d.state.m_fpu_sz, 1);
  EXPECT_EQ(d.state.sleep_mode, 0);
  EXPECT_EQ(d.exception_requested[43], 0);
  EXPECT_EQ(d.exception_requested[100], 0);
  EXPECT_EQ(d.exception_requested[41], 1);
  EXPECT_EQ(d.state.m_pending_irq, 1u);
  EXPECT_EQ(d.state.m_test_irq, 1u);  // IRQ2 at level 7 passes the open mask
  d.state.vbr = 0xA0200000;
  b.run_until(0xFFFFFFFF, 2000);  // takes IRQ2, never the code-less request
  EXPECT_EQ(d.lower_regs[LOWER_INTEVT2], 0x640u);
}

TEST(Sh3State, DamagedSectionsNeverCrash) {
  busy_machine a;
  const state_vector saved = save(*a.cpu);
  uint64_t seed = 0x243F6A8885A308D3ull;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  for (int round = 0; round < 60; round++) {
    state_vector v = saved;
    const int flips = 1 + static_cast<int>(next() % 64);
    for (int i = 0; i < flips; i++) {
      // Half the flips land in the registers and tables, where values steer control flow.
      const size_t at = (next() & 1) ? next() % 1429 : next() % v.size();
      v[at] ^= static_cast<uint8_t>(1u << (next() % 8));
    }
    const size_t len = (round % 4 == 3) ? next() % v.size() : v.size();
    sh3_fixture b;
    b.load_program("c_checks");
    b.power_on();
    b.ram = a.ram;
    state_reader in(v.data(), len);
    b.cpu->load_state(in);
    EXPECT_EQ(in.failed != 0, len < v.size());
    sh3_cpu &d = *b.cpu;
    int pending = 0;
    for (int n = 0; n < EXC_TABLE_SIZE; n++) {
      ASSERT_TRUE(d.exception_requested[n] == 0 || d.exception_requested[n] == 1);
      if (d.exception_requested[n]) {
        ASSERT_GE(sh3_intevt2_exception_codes[n], 0);
      }
      pending += d.exception_requested[n];
    }
    EXPECT_EQ(d.state.m_pending_irq, static_cast<uint32_t>(pending));
    ASSERT_TRUE(d.state.m_fpu_pr == 0 || d.state.m_fpu_pr == 1);
    // Keep the run clear of the design's own fatal stops (SH-4 paths), which
    // a damaged pc could reach in literal data.
    d.state.m_fpscr &= ~(1u << 19);
    d.state.m_fpu_pr = 0;
    b.run_until(0xFFFFFFFF, 3000);
  }
}
