// On-chip units: the timer unit, the interrupt registers, the I/O-port
// forwarding, the register-area lane rules and the DMA controller.
#include <gtest/gtest.h>

#include "tests/cpu/sh3_snippets.h"

namespace {

// 10^18 / 25,600,000 is exactly 39,062,500,000, so tick arithmetic in attoseconds has no rounding.
constexpr int64_t TICK = 39062500000;  // one 25.6 MHz peripheral cycle in attoseconds
using u128 = unsigned __int128;

// Splits a count of attoseconds into whole seconds and the remainder; for example, 1.5 * 10^18
// becomes {1, 5 * 10^17}.
sim_time atto(u128 a) {
  return sim_time{static_cast<int32_t>(a / 1000000000000000000ull), static_cast<int64_t>(a % 1000000000000000000ull)};
}
// The inverse of atto(); the seconds are widened through uint64_t, which takes them to be
// non-negative.
u128 to_atto(sim_time t) {
  return static_cast<u128>(static_cast<uint64_t>(t.seconds)) * 1000000000000000000ull +
         static_cast<uint64_t>(t.attoseconds);
}

// Indexed by the TCR prescaler field: the number of peripheral ticks per count.
constexpr uint32_t PRESCALE[8] = {4, 16, 64, 256, 1024, 1, 1, 1};

// The snippet image idling in its interrupt loop with interrupts blocked, so the
// test alone touches the timer unit between time slices.
struct tmu_machine : snippet_machine {
  tmu_machine() {
    start(SN_IRQ_LOOP);
    // BL plus a full IMASK keeps the processor from accepting the timer interrupts these tests
    // raise.
    cpu->state.sr = SR_MD | SR_BL | SR_IMASK;
  }
  uint32_t read_tcnt0() { return cpu->read32(0xFFFFFE98); }
  // Writes the reload value, the count and the control word, then sets the start bit at
  // 0xFFFFFE92.
  void start_channel0(uint32_t count, uint32_t tcr) {
    cpu->write32(0xFFFFFE94, count);
    cpu->write32(0xFFFFFE98, count);
    cpu->write16(0xFFFFFE9C, tcr);
    cpu->write8(0xFFFFFE92, 1);
  }
  // The time left until channel 0's scheduler timer fires.
  sim_time until_underflow() const { return cpu->tmu_timer[0]->expire - sched.time(); }
};

}  // namespace

TEST(Sh3TimerUnit, UnderflowInterruptsFollowTheExactPeriod) {
  struct row {
    uint32_t constant, tpsc, periods;
  };
  const row rows[] = {{99, 0, 64}, {49, 5, 500}, {1000, 1, 20}, {2, 4, 30}};
  for (const row &r : rows) {
    sh3_fixture f;
    f.load_program("tmu_irq");
    f.power_on();
    // The tmu_irq program takes the constant in r4 and the control word in r5, and counts
    // underflows at physical 0x100000.
    f.cpu->state.r[4] = r.constant;
    f.cpu->state.r[5] = 0x20 | r.tpsc;  // UNIE and the prescaler
    // Period: (constant + 1) prescaled ticks. Stopping half a period after the
    // last expected underflow leaves room for the program's start-up.
    const u128 period = static_cast<u128>(TICK) * PRESCALE[r.tpsc] * (r.constant + 1);
    // For {99, 0, 64}, one period is TICK * 4 * 100 (15.625 µs), and the run lasts 64.5 periods.
    f.run_for(atto(period * r.periods + period / 2));
    EXPECT_EQ(f.ram32(0x100000), r.periods) << "TCOR " << r.constant << " TPSC " << r.tpsc;
    EXPECT_EQ(f.cpu->exception_requested[EXC_TUNI0], 0);  // the last one was acknowledged
  }
}

TEST(Sh3TimerUnit, CountReadsBackAsWrittenAndCountsDown) {
  tmu_machine m;
  const uint32_t x = 1000;
  m.start_channel0(x, 1);  // prescaler 16
  EXPECT_EQ(m.read_tcnt0(), x);
  const u128 t = static_cast<u128>(TICK) * 16;
  u128 elapsed = 0;
  // Steps that land inside ticks, on tick boundaries and across the underflow.
  const u128 steps[] = {
      TICK / 3, TICK,   t - TICK - TICK / 3, 1, t * 7 + 5, t * 500, t / 2, t * 492 + t / 2 - 1, 1, t - 1, 1,
      t * 3,    t * 900};
  for (u128 step : steps) {
    m.run_for(atto(step));
    elapsed += step;
    // full is one whole period, (x + 1) prescaled ticks.
    const u128 full = t * (x + 1);
    uint32_t want;
    if (elapsed < full) {
      // The count is x minus the ceiling of elapsed / t, so any part of a tick already counts:
      // after TICK / 3, the count is 999.
      want = x - static_cast<uint32_t>((elapsed + t - 1) / t);
    } else {
      // After the first underflow the count reloads x, so the pattern repeats modulo full; exactly
      // at full, e2 is 0 and the count reads x.
      const u128 e2 = (elapsed - full) % full;  // TCOR = x: the same period again
      want = x - static_cast<uint32_t>((e2 + t - 1) / t);
    }
    EXPECT_EQ(m.read_tcnt0(), want) << "after " << static_cast<uint64_t>(elapsed) << " as";
  }
}

TEST(Sh3TimerUnit, LongCountsReadBackExactly) {
  for (uint32_t x : {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000001u, 123456789u, 1u, 0u}) {
    for (uint32_t tpsc : {4u, 0u}) {
      tmu_machine m;
      m.start_channel0(x, tpsc);
      EXPECT_EQ(m.read_tcnt0(), x) << x << " /" << PRESCALE[tpsc];
      // The time to underflow is (x + 1) prescaled ticks, computed in 128 bits because x + 1 can
      // reach 2^32; x = 0 gives a single tick.
      EXPECT_EQ(to_atto(m.until_underflow()), static_cast<u128>(TICK) * PRESCALE[tpsc] * (static_cast<u128>(x) + 1));
    }
  }
}

TEST(Sh3TimerUnit, TcrWritesThatKeepThePrescalerDoNotMoveTheUnderflow) {
  tmu_machine m;
  m.start_channel0(5000, 0x20);
  // The run ends inside a tick, so the rewrites below land at uneven points in the period.
  m.run_for(atto(TICK * 4 * 10 + TICK));
  const sim_time expire = m.cpu->tmu_timer[0]->expire;
  for (int i = 0; i < 50; i++) {
    m.run_for(atto(TICK * 3 + 17));
    // 0x20 keeps prescaler 0, so this rewrite must not reschedule the timer.
    m.cpu->write16(0xFFFFFE9C, 0x20);  // a handler clearing UNF
  }
  EXPECT_EQ(m.cpu->tmu_timer[0]->expire, expire);
}

TEST(Sh3TimerUnit, PrescalerChangeKeepsTheCount) {
  tmu_machine m;
  m.start_channel0(5000, 0);
  // 401 ticks at 4 ticks per count round up to 101 counts.
  m.run_for(atto(TICK * 4 * 100 + TICK));
  const uint32_t before = m.read_tcnt0();
  EXPECT_EQ(before, 5000u - 101);
  m.cpu->write16(0xFFFFFE9C, 2);  // prescaler 64
  EXPECT_EQ(m.read_tcnt0(), before);
  // The new prescaler counts from the current value: (before + 1) * 64 ticks.
  EXPECT_EQ(to_atto(m.until_underflow()), static_cast<u128>(TICK) * 64 * (before + 1));
}

TEST(Sh3TimerUnit, StopFreezesAndRestartContinues) {
  tmu_machine m;
  m.start_channel0(800, 0);
  m.run_for(atto(TICK * 4 * 50 + 3));
  m.cpu->write8(0xFFFFFE92, 0);
  const uint32_t frozen = m.read_tcnt0();
  // 200 ticks + 3 as round up to 51 counts.
  EXPECT_EQ(frozen, 800u - 51);
  EXPECT_TRUE(m.cpu->tmu_timer[0]->expire.is_never());
  m.run_for(atto(TICK * 4000));
  EXPECT_EQ(m.read_tcnt0(), frozen);
  m.cpu->write8(0xFFFFFE92, 1);
  EXPECT_EQ(m.read_tcnt0(), frozen);
  // A restart schedules a full (frozen + 1) counts from now, giving no credit for the partial tick
  // before the stop.
  EXPECT_EQ(to_atto(m.until_underflow()), static_cast<u128>(TICK) * 4 * (frozen + 1));
}

TEST(Sh3TimerUnit, FirstStartAfterResetRunsTheFullRange) {
  tmu_machine m;
  m.cpu->write8(0xFFFFFE92, 1);
  // After reset the count is 0xFFFFFFFF at prescaler 4, so the first underflow is 2^32 * 4 ticks
  // away.
  EXPECT_EQ(to_atto(m.until_underflow()), static_cast<u128>(TICK) * 4 * (u128{1} << 32));  // about 671 s
  EXPECT_EQ(m.read_tcnt0(), 0xFFFFFFFFu);
}

TEST(Sh3TimerUnit, UnderflowRequestsUntilAcknowledged) {
  tmu_machine m;
  m.cpu->write16(0xFFFFFEE2, 0x5000);  // TUNI0 level 5
  m.start_channel0(99, 0x20);
  m.run_for(atto(TICK * 4 * 100));
  // The underflow adds the UNF flag (0x100) to the written 0x20.
  EXPECT_EQ(m.cpu->tcr[0], 0x120u);
  EXPECT_EQ(m.cpu->exception_requested[EXC_TUNI0], 1);
  m.cpu->state.sr = SR_MD;  // SR.BL cleared: accepted now, and again while still requested
  m.cpu->recheck_interrupts();
  // Once BL is clear, recheck_interrupts() flags the request, and the next step takes it with
  // INTEVT2 set to 0x400.
  EXPECT_EQ(m.cpu->state.m_test_irq, 1u);
  m.step();
  EXPECT_EQ(m.cpu->lower_regs[LOWER_INTEVT2], 0x400u);
  // The request stays set after acceptance; only clearing UNF through a TCR write withdraws it.
  EXPECT_EQ(m.cpu->exception_requested[EXC_TUNI0], 1);
  m.cpu->write16(0xFFFFFE9C, 0x20);  // UNF cleared
  EXPECT_EQ(m.cpu->exception_requested[EXC_TUNI0], 0);
}

TEST(Sh3InterruptRegisters, PriorityLevels) {
  tmu_machine m;
  sh3_cpu &c = *m.cpu;
  c.write16(0xFFFFFEE2, 0x1234);
  // Each nibble of 0x1234 becomes the level in bits 8 to 15 of its exceptions: 1 for 56, 2 for 57,
  // 3 for 58 and 59, and 4 for 60 to 62. The low byte stays 255 - n.
  EXPECT_EQ(c.exception_priority[56], 0x000D0100 | (255 - 56));
  EXPECT_EQ(c.exception_priority[57], 0x000D0200 | (255 - 57));
  EXPECT_EQ(c.exception_priority[58], 0x000D0300 | (255 - 58));
  EXPECT_EQ(c.exception_priority[59], 0x000D0300 | (255 - 59));
  for (int n = 60; n <= 62; n++) EXPECT_EQ(c.exception_priority[n], 0x000D0400 | (255 - n));
  EXPECT_EQ(c.read16(0xFFFFFEE2), 0x1234u);
  c.write16(0xFFFFFEE2, 0);
  for (int n = 56; n <= 62; n++) EXPECT_EQ((c.exception_priority[n] >> 8) & 0xFF, 0) << n;
  c.write16(0xA4000016, 0x0D00);  // IPRC: IRQ2 at level 13
  // Only IRQ2 (41) takes the level 13; 39 stays at 0.
  EXPECT_EQ(c.exception_priority[41], 0x000D0D00 | (255 - 41));
  EXPECT_EQ(c.exception_priority[39], 0x000D0000 | (255 - 39));
  EXPECT_EQ(c.read8(0xA4000016), 0u);  // IPRC reads as 0 whatever was written
  EXPECT_EQ(c.lower_regs[LOWER_IPRC], 0x0D00u);
}

TEST(Sh3InterruptRegisters, IrrWritesClearInputs) {
  tmu_machine m;
  sh3_cpu &c = *m.cpu;
  for (int irq = 0; irq < 4; irq++) c.apply_input_line(irq, 1);
  // A 0 bit clears its request: 0xFB has only bit 2 clear, so only IRQ2 drops.
  c.write8(0xA4000004, 0xFB);
  for (int irq = 0; irq < 4; irq++) EXPECT_EQ(c.exception_requested[EXC_IRQ0 + irq], irq == 2 ? 0 : 1) << irq;
  EXPECT_EQ(c.read8(0xA4000004), 0xFBu);
}

TEST(Sh3InternalAreas, PortsAndSerialStatus) {
  tmu_machine m;
  sh3_cpu &c = *m.cpu;
  m.ports[0x80] = 0x5A;  // port A
  m.ports[0x88] = 0xC3;  // port B
  m.ports[0xD0] = 0x77;  // port L
  // Port reads come from the fixture's ports array; a 32-bit read here returns port A in the top
  // byte and zeros below it.
  EXPECT_EQ(c.read32(0xA4000120), 0x5A000000u);
  EXPECT_EQ(c.read8(0xA4000122), 0xC3u);
  EXPECT_EQ(c.read8(0xA4000134), 0x77u);
  EXPECT_EQ(c.read8(0xA4000136), 0u);
  // Only the even-address byte lanes are forwarded: 0x12 goes to port C and 0x56 to port D.
  c.write32(0xA4000124, 0x12345678);  // ports C and D
  EXPECT_EQ(m.ports[0x90], 0x12);
  EXPECT_EQ(m.ports[0x98], 0x56);
  c.write8(0xA4000132, 0x9A);  // port K only
  EXPECT_EQ(m.ports[0xC8], 0x9A);
  EXPECT_EQ(m.ports[0xC0], 0);
  // This register reads 0x84 both before and after the write of 0.
  EXPECT_EQ(c.read8(0xFFFFFE88), 0x84u);
  c.write8(0xFFFFFE88, 0);
  EXPECT_EQ(c.read8(0xFFFFFE88), 0x84u);
  c.write32(0xA4000158, 0xAABBCCDD);
  EXPECT_EQ(c.read8(0xA400015B), 0u);  // SCFRDR2's low lane alone reads 0
  EXPECT_EQ(c.read8(0xA4000158), 0xAAu);
  c.write32(0xFFFFFFD0, 0x11);  // TRA only stores
  EXPECT_EQ(c.read32(0xFFFFFFD0), 0x11u);
}

TEST(Sh3InternalAreas, FatalLaneRules) {
  // The threadsafe style runs each death statement in a fresh process, and the messages must match
  // exactly, from start to end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        tmu_machine m;
        m.cpu->read16(0xFFFFFE92);
      },
      "^core: fatal error: SH3_TOCR_TSTR_ADDR unused bits accessed \\(read\\)\n$");
  EXPECT_DEATH(
      {
        tmu_machine m;
        m.cpu->write16(0xFFFFFE92, 1);
      },
      "^core: fatal error: SH3_TOCR_TSTR_ADDR unused bits accessed \\(write\\)\n$");
  // The byte read at 0xA4000005 is reported as its folded word address, with the lane mask
  // 00ff0000.
  EXPECT_DEATH(
      {
        tmu_machine m;
        m.cpu->state.pc = 0x8C001236;
        m.cpu->read8(0xA4000005);
      },
      "^core: fatal error: ':maincpu' \\(0c001236\\): unmapped internal read from 04000004 mask 00ff0000 "
      "\\(IRR0/1 unused bits\\)\n$");
  // The IRQ lines are raised first so that the fatal write follows real request state.
  EXPECT_DEATH(
      {
        tmu_machine m;
        m.cpu->state.pc = 0x8C001236;
        for (int irq = 0; irq < 4; irq++) m.cpu->apply_input_line(irq, 1);
        m.cpu->write32(0xA4000004, 0xF0000000);
      },
      "^core: fatal error: ':maincpu' \\(0c001236\\): unmapped internal write to 04000004 = f0000000 & ffffffff "
      "\\(IRR0/1 unused bits\\)\n$");
}

TEST(Sh3InternalAreas, IrrWriteClearsBeforeStopping) {
  // The same 32-bit write, stopped short of the fatal lanes, shows the clears happen first.
  tmu_machine m;
  sh3_cpu &c = *m.cpu;
  for (int irq = 0; irq < 4; irq++) c.apply_input_line(irq, 1);
  // With the lane mask 0xFF000000, only the top lane is written; its zero bits 0 to 3 clear all
  // four IRQ requests, and no fatal lane is touched.
  c.lower_area_write(LOWER_IRR0_IRR1, 0xF0000000, 0xFF000000);
  for (int irq = 0; irq < 4; irq++) EXPECT_EQ(c.exception_requested[EXC_IRQ0 + irq], 0);
}

// ---------------------------------------------------------------- DMA

namespace {

struct dma_machine : tmu_machine {
  void setup(int ch, uint32_t sar, uint32_t dar, uint32_t count, uint32_t chcr) {
    // Each channel's source, destination, count and control registers sit 4 bytes apart, with
    // channels 0x10 apart.
    const uint32_t base = 0xA4000020 + 0x10 * ch;
    cpu->write32(base, sar);
    cpu->write32(base + 4, dar);
    cpu->write32(base + 8, count);
    cpu->write32(base + 12, chcr);
  }
  uint32_t chcr(int ch) { return cpu->read32(0xA400002C + 0x10 * ch); }
  // Writes the shared DMA operation register, whose bit 0 is the master enable.
  void dme(uint16_t v) { cpu->write16(0xA4000060, v); }
  // Converts CPU clock cycles into scheduler time.
  sim_time cycles(uint64_t n) { return sim_time::from_cycles(n, CPU_CLOCK); }
};

// Field helpers for the control word: ts sets the unit size, rs the request source, and sm and dm
// the source and destination address modes.
constexpr uint32_t DE = 1, TE = 2, IE = 4;
constexpr uint32_t ts(uint32_t v) { return v << 3; }
constexpr uint32_t rs(uint32_t v) { return v << 8; }
constexpr uint32_t sm(uint32_t v) { return v << 12; }
constexpr uint32_t dm(uint32_t v) { return v << 14; }

}  // namespace

TEST(Sh3Dma, AutoRequestCopiesAtOnceAndEndsLater) {
  dma_machine m;
  // Physical 0 is seen again at 0x0C000000, where the channel reads from.
  for (uint32_t i = 0; i < 16; i++) m.set_ram32(4 * i, 0x01010101u * i);
  m.setup(0, 0x0C000000, 0x0C100000, 16, DE | ts(2) | sm(1) | dm(1) | rs(4) | IE);
  m.log.clear();
  m.log_enabled = true;
  m.dme(1);
  m.log_enabled = false;
  std::vector<sh3_fixture::bus_event> data;
  for (auto &e : m.log)
    if (e.addr >= 0x0C000000 && e.addr < 0x10000000) data.push_back(e);
  ASSERT_EQ(data.size(), 32u);
  for (uint32_t i = 0; i < 16; i++) {
    EXPECT_EQ(data[2 * i].kind, 'r');
    EXPECT_EQ(data[2 * i].size, 32);
    EXPECT_EQ(data[2 * i].addr, 0x0C000000u + 4 * i);
    EXPECT_EQ(data[2 * i + 1].kind, 'w');
    EXPECT_EQ(data[2 * i + 1].addr, 0x0C100000u + 4 * i);
    EXPECT_EQ(m.ram32(0x100000 + 4 * i), 0x01010101u * i);
  }
  EXPECT_EQ(m.chcr(0) & TE, 0u);
  m.run_for(m.cycles(32));
  EXPECT_EQ(m.chcr(0) & TE, 0u);
  // The end comes two cycles per unit plus one after the start, even though the data moved at
  // once.
  m.run_for(m.cycles(1));  // 2 x 16 + 1 cycles after the start
  EXPECT_EQ(m.chcr(0) & TE, TE);
  // After the end, the count reads 0 while the source and destination registers still hold their
  // start values.
  EXPECT_EQ(m.cpu->read32(0xA4000028), 0u);
  EXPECT_EQ(m.cpu->read32(0xA4000020), 0x0C000000u);
  EXPECT_EQ(m.cpu->read32(0xA4000024), 0x0C100000u);
  EXPECT_EQ(m.cpu->exception_requested[EXC_DMTE0], 1);  // recorded, never accepted at level 0
  EXPECT_EQ(m.cpu->state.m_test_irq, 0u);
}

TEST(Sh3Dma, DecrementingAddressesCopyBelowTheStart) {
  dma_machine m;
  m.setup(1, 0x0C000040, 0x0C100040, 4, DE | ts(2) | sm(2) | dm(2) | rs(5));
  m.log_enabled = true;
  m.dme(1);
  m.log_enabled = false;
  std::vector<uint32_t> reads, writes;
  for (auto &e : m.log) {
    if (e.addr < 0x0C000000 || e.addr >= 0x10000000) continue;
    (e.kind == 'r' ? reads : writes).push_back(e.addr);
  }
  // Each address is decremented before its access, so the first transfer uses start - 4.
  EXPECT_EQ(reads, (std::vector<uint32_t>{0x0C00003C, 0x0C000038, 0x0C000034, 0x0C000030}));
  EXPECT_EQ(writes, (std::vector<uint32_t>{0x0C10003C, 0x0C100038, 0x0C100034, 0x0C100030}));
}

TEST(Sh3Dma, RestartNeedsTeClearedAndFlagsCannotBeSet) {
  dma_machine m;
  m.setup(0, 0x0C000000, 0x0C100000, 2, DE | ts(0) | sm(1) | dm(1) | rs(4));
  m.dme(1);
  m.run_for(m.cycles(10));
  ASSERT_EQ(m.chcr(0) & TE, TE);
  m.cpu->write32(0xA4000028, 2);  // the end cleared DMATCR
  const uint64_t writes = m.bus_writes;
  m.cpu->write32(0xA400002C, DE | TE | ts(0) | sm(1) | dm(1) | rs(4));
  // With TE still set, rewriting the control word starts no transfer.
  EXPECT_EQ(m.bus_writes, writes + 1);  // only the register write itself
  m.cpu->write32(0xA400002C, DE | ts(0) | sm(1) | dm(1) | rs(4));
  // After clearing TE, the same write starts a new copy: 2 one-byte units on top of the register
  // write.
  EXPECT_EQ(m.bus_writes, writes + 2 + 2);  // the register write and a new two-byte copy
  m.dme(1 | 2 | 4);                         // NMIF and AE cannot be set by the program
  // Of the three bits written, only bit 0 reads back.
  EXPECT_EQ(m.cpu->read16(0xA4000060), 1u);
}

TEST(Sh3Dma, ClearingDmeCancelsTheEnd) {
  dma_machine m;
  m.setup(2, 0x0C000000, 0x0C100000, 100, DE | IE | ts(1) | sm(1) | dm(1) | rs(6));
  m.dme(1);
  m.run_for(m.cycles(50));
  m.dme(0);
  m.run_for(m.cycles(1000));
  // Clearing DME halfway cancels the pending end: no TE, no request, no active channel, and the
  // count is still 100.
  EXPECT_EQ(m.chcr(2) & TE, 0u);
  EXPECT_EQ(m.cpu->exception_requested[EXC_DMTE0 + 2], 0);
  EXPECT_EQ(m.cpu->dma_active[2], 0u);
  EXPECT_TRUE(m.cpu->dma_timer[2]->expire.is_never());
  EXPECT_EQ(m.cpu->read32(0xA4000048), 100u);
}

TEST(Sh3Dma, SixteenByteUnitsMoveNothingButEnd) {
  dma_machine m;
  m.setup(3, 0x0C000000, 0x0C100000, 8, DE | ts(3) | sm(1) | dm(1) | rs(4));
  const uint64_t reads = m.bus_reads;
  m.dme(1);
  // 16-byte units cause no bus reads, yet the channel still ends after 2 * 8 + 1 cycles.
  EXPECT_EQ(m.bus_reads, reads);
  m.run_for(m.cycles(17));
  EXPECT_EQ(m.chcr(3) & TE, TE);
}

TEST(Sh3Dma, ZeroCountMeansSixteenMillionUnits) {
  dma_machine m;
  m.setup(0, 0x0C000000, 0x0C100000, 0, DE | ts(0) | sm(1) | dm(0) | rs(4));
  const uint64_t writes = m.bus_writes;
  m.dme(1);
  // A count of 0 means 0x1000000 units, each one write to the fixed destination, plus the write to
  // the operation register.
  EXPECT_EQ(m.bus_writes - writes, 0x1000000u + 1);  // the units and the DMAOR write
  // 0x2000000 cycles is two per unit, which is one cycle short of the end.
  m.run_for(m.cycles(0x2000000));
  EXPECT_EQ(m.chcr(0) & TE, 0u);
  m.run_for(m.cycles(1));
  EXPECT_EQ(m.chcr(0) & TE, TE);
}

TEST(Sh3Dma, ExternalRequestIsOnlyAnnounced) {
  dma_machine m;
  m.setup(1, 0x8C000010, 0xAC000020, 0, DE | ts(2) | sm(1) | dm(0) | rs(2));
  m.log_enabled = true;
  m.dme(1);
  m.log_enabled = false;
  int announcements = 0;
  for (auto &e : m.log) {
    // Instead of any memory reads, the channel logs a single 32-bit 'W' event at 0x10.
    if (e.kind == 'W' && e.size == 32) {
      announcements++;
      EXPECT_EQ(e.addr, 0x10u);
      EXPECT_EQ(e.value, 1u | 2u << 16);
    }
    EXPECT_FALSE(e.kind == 'r' && e.addr >= 0x0C000000 && e.addr < 0x10000000);
  }
  EXPECT_EQ(announcements, 1);
  EXPECT_EQ(m.cpu->dma_active[1], 1u);
  // The stored addresses are folded: 0x8C000010 becomes 0x0C000010 and 0xAC000020 becomes
  // 0x0C000020.
  EXPECT_EQ(m.cpu->dma_source[1], 0x0C000010u);
  EXPECT_EQ(m.cpu->dma_dest[1], 0x0C000020u);
  EXPECT_EQ(m.cpu->dma_count[1], 0x1000000u);
  m.run_for(m.cycles(100000));
  // With external requests, nothing ends even after 100000 cycles.
  EXPECT_EQ(m.chcr(1) & TE, 0u);
  // Clearing DE in the control word deactivates the channel.
  m.cpu->write32(0xA400003C, ts(2) | sm(1) | rs(2));  // DE cleared
  EXPECT_EQ(m.cpu->dma_active[1], 0u);
}
