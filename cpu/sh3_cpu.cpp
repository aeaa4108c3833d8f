/*
 * Runs the SH-3's lifecycle, address folding and exception bookkeeping on the record declared in
 * sh3_cpu.h. init value-resets the record; start allocates the scheduler timers and derives the
 * clocks and default priorities; reset_core, which needs those timers and a filled program bus,
 * clears the registers and loads the reset state. Requests are flagged in exception_requested and
 * counted in m_pending_irq, and each change ends in recheck_interrupts, which sets m_test_irq when
 * a requested level beats SR's mask. enter_exception filters by BL and mask, records the event
 * codes and hands over to take_exception.
 */
#include "cpu/sh3_cpu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/scheduler.h"

// The flush gets the message out before abort, which runs no clean-up.
void core_fatal_error(const char *format, ...) {
  std::fputs("core: fatal error: ", stderr);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fflush(stderr);
  std::abort();
}

// ---------------------------------------------------------------- tables

const int32_t sh3_intevt2_exception_codes[EXC_COUNT] = {
    0x000, 0x020, -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,     // 0-9
    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,     // 10-19
    -1,    0x160, -1,    0x1C0, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0,  // 20-29
    0x2C0, 0x2E0, 0x300, 0x320, 0x340, 0x360, 0x380, 0x3A0, 0x3C0, 0x600,  // 30-39
    0x620, 0x640, 0x660, -1,    -1,    0x800, 0x820, 0x840, 0x860, -1,     // 40-49
    -1,    -1,    -1,    -1,    -1,    -1,    0x400, 0x420, 0x440, 0x460,  // 50-59
    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,    -1,     // 60-69
    -1,    -1,    -1,    -1,                                               // 70-73
};

// Indexed by exception number like the INTEVT2 table; enter_exception stores entry n in EXPEVT.
const int32_t sh3_expevt_exception_codes[EXC_COUNT] = {
    0x000, 0x020, 0x000, 0x140, 0x140, 0x1E0, 0x0E0, 0x040, 0x0A0, 0x180,  // 0-9
    0x1A0, 0x800, 0x820, 0x0E0, 0x100, 0x040, 0x060, 0x0A0, 0x0C0, 0x120,  // 10-19
    0x080, 0x160, 0x1E0, 0x1C0, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0,  // 20-29
    0x2C0, 0x2E0, 0x300, 0x320, 0x340, 0x360, 0x380, 0x3A0, 0x3C0, 0x240,  // 30-39
    0x2A0, 0x300, 0x360, 0x600, 0x620, 0x640, 0x660, 0x680, 0x6A0, 0x780,  // 40-49
    0x7A0, 0x7C0, 0x7E0, 0x6C0, 0xB00, 0xB80, 0x400, 0x420, 0x440, 0x460,  // 50-59
    0x480, 0x4A0, 0x4C0, 0x4E0, 0x500, 0x520, 0x540, 0x700, 0x720, 0x740,  // 60-69
    0x760, 0x560, 0x580, 0x5A0,                                            // 70-73
};

// Packs a word so that plain integer comparison orders exceptions: 4 minus the class in bits 24
// and up, 15 minus the subclass in bits 16-23, the interrupt level in bits 8-15, and 255 minus n
// at the bottom so the lower number wins a tie. Example: n = 40 (IRQ1) gives class 4, subclass 2,
// level 10, so 0, 13, 10 and 215 in those fields.
int32_t sh3_default_priority(int n) {
  static const uint8_t general_subclass[18] = {0, 1, 2, 3, 4, 4, 4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 4, 10};
  static const uint8_t reset_subclass[5] = {1, 2, 1, 3, 4};
  int cls, sub, level = 0;
  if (n < 5) {
    cls = 1;
    sub = reset_subclass[n];
  } else if (n < 23) {
    cls = 2;
    sub = general_subclass[n - 5];
  } else if (n == EXC_NMI) {
    cls = 3;
    sub = 0;
    level = 16;
  } else {
    cls = 4;
    sub = 2;
    // IRL numbers get levels 15 for 24 down to 1 for 38; numbers from IRQ0 + 4 up keep level 0 and
    // so never beat any mask.
    if (n < EXC_IRQ0) {
      level = 15 - (n - EXC_IRL0);
    } else if (n < EXC_IRQ0 + 4) {
      static const uint8_t irq_level[4] = {13, 10, 7, 4};
      level = irq_level[n - EXC_IRQ0];
    }
  }
  return (4 - cls) << 24 | (15 - sub) << 16 | level << 8 | (255 - n);
}

// ---------------------------------------------------------------- lifecycle

void sh3_cpu::init() {
  // The record owns no resources, so starting from a value-initialised copy is exact.
  *this = sh3_cpu{};
  m_cpu_type = CPU_TYPE_SH3;
}

namespace {

// Covers numbers 0-73 only; entries 74-127 keep whatever they held.
void write_default_priorities(sh3_cpu &c) {
  for (int n = 0; n < EXC_COUNT; n++) c.exception_priority[n] = sh3_default_priority(n);
}

// Needs the timers allocated by start; each is left allocated and re-armed at never.
void disable_unit_timers(sh3_cpu &c) {
  for (int ch = 0; ch < 3; ch++) c.tmu_timer[ch]->adjust(sim_time::never(), ch);
  for (int ch = 0; ch < 4; ch++) c.dma_timer[ch]->adjust(sim_time::never(), ch);
  c.refresh_timer->adjust(sim_time::never(), 0);
  c.rtc_timer->adjust(sim_time::never(), 0);
}

// Without an input clock the rates are fixed and the processor is master. Otherwise MD0-MD2 form
// the mode and MD7 low makes it a slave. Example: a 33,333,333 Hz input in mode 2 gives a CPU
// clock of 33,333,333, a bus clock of 11,111,111 and a peripheral clock of 5,555,555.
void derive_clocks(sh3_cpu &c) {
  if (c.input_clock <= 0) {
    c.cpu_clock = 200000000;
    c.bus_clock = 100000000;
    c.peripheral_clock = 50000000;
    c.is_slave = 0;
    return;
  }
  const uint32_t in = static_cast<uint32_t>(c.input_clock);
  const int mode = (c.md[0] & 1) | (c.md[1] & 1) << 1 | (c.md[2] & 1) << 2;
  c.is_slave = 1 - static_cast<uint32_t>(c.md[7] & 1);
  // clang-format off
  switch (mode) {
    case 0: c.cpu_clock = in; c.bus_clock = in / 4; c.peripheral_clock = in / 4; break;
    case 1: c.cpu_clock = in; c.bus_clock = in / 6; c.peripheral_clock = in / 6; break;
    case 2:
    case 3: c.cpu_clock = in; c.bus_clock = in / 3; c.peripheral_clock = in / 6; break;
    case 4:
    case 5: c.cpu_clock = in; c.bus_clock = in / 2; c.peripheral_clock = in / 4; break;
    default: break;  // modes 6 and 7 keep whatever was derived before
  }
  // clang-format on
}

}  // namespace

void sh3_cpu::start() {
  sh3_state &s = state;
  s.pc = s.pr = s.sr = s.mach = s.macl = 0;
  std::memset(s.r, 0, sizeof s.r);
  s.ea = 0;
  s.pending_irq = s.pending_nmi = 0;
  s.irqline = 0;
  s.evec = s.irqsr = s.target = 0;
  s.internal_irq_level = 0;
  s.icount = 0;
  s.sleep_mode = 0;
  std::memset(s.reserved_bytes, 0, sizeof s.reserved_bytes);
  s.arg0 = 0;
  s.gbr = s.vbr = 0;
  s.m_delay = 0;

  // device and its scheduler must be set before start; each call allocates all nine timers anew.
  scheduler *sch = device->sched;
  // Timer ids: 100-102 for the three timer channels, 103-106 for the four DMA channels, then 107
  // refresh and 108 clock.
  for (int ch = 0; ch < 3; ch++) tmu_timer[ch] = sch->timer_alloc(&sh3_cpu::tmu_timer_cb, this, 100 + ch);
  for (int ch = 0; ch < 4; ch++) dma_timer[ch] = sch->timer_alloc(&sh3_cpu::dma_timer_cb, this, 103 + ch);
  refresh_timer = sch->timer_alloc(&sh4_refresh_timer_callback, this, 107);
  rtc_timer = sch->timer_alloc(&sh3_cpu::rtc_timer_cb, this, 108);
  disable_unit_timers(*this);
  refresh_base = 0;

  derive_clocks(*this);
  write_default_priorities(*this);
  irl_level = 15;
  s.m_test_irq = 0;
}

void sh3_cpu::reset_core() {
  sh3_state &s = state;
  s.pr = s.sr = s.mach = s.macl = 0;
  std::memset(s.r, 0, sizeof s.r);
  s.gbr = s.vbr = 0;
  s.m_spc = s.m_ssr = 0;
  std::memset(s.m_rbnk, 0, sizeof s.m_rbnk);
  s.m_sgr = 0;
  std::memset(s.m_fr, 0, sizeof s.m_fr);
  std::memset(s.m_xf, 0, sizeof s.m_xf);
  s.ea = 0;
  s.m_delay = 0;
  s.m_cpu_off = 0;
  s.m_pending_irq = 0;
  s.m_test_irq = 0;

  // Zeroed here and rewritten to the defaults further down, so entries 74-127 end at zero.
  std::memset(exception_priority, 0, sizeof exception_priority);
  std::memset(exception_requested, 0, sizeof exception_requested);
  std::memset(irq_line_state, 0, sizeof irq_line_state);
  std::memset(m_m, 0, sizeof m_m);
  tstr = 0;
  std::memset(tcnt, 0, sizeof tcnt);
  std::memset(tcr, 0, sizeof tcr);
  std::memset(tcor, 0, sizeof tcor);
  tocr = tcpr2 = ipra = iprc = 0;
  std::memset(sar, 0, sizeof sar);
  std::memset(dar, 0, sizeof dar);
  std::memset(chcr, 0, sizeof chcr);
  std::memset(dmatcr, 0, sizeof dmatcr);
  dmaor = 0;
  nmi_line_state = 0;
  std::memset(upper_regs, 0, sizeof upper_regs);
  std::memset(lower_regs, 0, sizeof lower_regs);
  s.m_frt_input = 0;
  reserved_word = 0;

  disable_unit_timers(*this);
  refresh_base = 0;
  // Each DMA record is four words, one per channel, so one memset of four words clears each
  // record.
  for (uint32_t *rec :
       {dma_active, dma_source, dma_dest, dma_count, dma_unit, dma_source_mode, dma_dest_mode, dma_request})
    std::memset(rec, 0, 4 * sizeof(uint32_t));
  std::memset(reserved_words, 0, sizeof reserved_words);

  write_default_priorities(*this);

  rtc_timer->adjust(sim_time{0, 7812500000000000LL}, 0);  // the on-chip clock's 1/128 s tick

  s.pc = 0xA0000000;
  s.m_ppc = 0;
  // The stack pointer comes from address 4 read straight off the program bus, without folding.
  s.r[15] = program.read32(program.context, 4);
  // Reset enters privileged mode on bank 1 with exceptions blocked and every level masked, so
  // nothing is accepted until software lowers BL and the mask.
  s.sr = SR_MD | SR_RB | SR_BL | SR_IMASK;
  s.m_fpscr = 0x00040001;
  s.m_fpul = s.m_dbr = 0;
  s.m_fpu_sz = s.m_fpu_pr = 0;
  irl_level = 15;
  internal_level = -1;
  s.sleep_mode = 0;
  mmu_enabled = 0;
}

// After the common clear, the constants and counters of all three timer channels start at all
// ones.
void sh3_cpu::reset() {
  reset_core();
  for (int ch = 0; ch < 3; ch++) {
    tcor[ch] = 0xFFFFFFFF;
    tcnt[ch] = 0xFFFFFFFF;
  }
}

// ---------------------------------------------------------------- bus access

namespace {
// P0-P3 alias the 29-bit physical space; P4 (the internal registers) does not.
inline uint32_t fold(uint32_t a) { return a < 0xE0000000u ? (a & 0x1FFFFFFFu) : a; }
}  // namespace

// Each access folds its address first: 0x80000000 and 0xA0000000 both reach physical 0, while
// 0xFFFFFE90 passes unchanged.
uint32_t sh3_cpu::read8(uint32_t a) { return program.read8(program.context, fold(a)); }
uint32_t sh3_cpu::read16(uint32_t a) { return program.read16(program.context, fold(a)); }
uint32_t sh3_cpu::read32(uint32_t a) { return program.read32(program.context, fold(a)); }
void sh3_cpu::write8(uint32_t a, uint32_t v) { program.write8(program.context, fold(a), v); }
void sh3_cpu::write16(uint32_t a, uint32_t v) { program.write16(program.context, fold(a), v); }
void sh3_cpu::write32(uint32_t a, uint32_t v) { program.write32(program.context, fold(a), v); }

// ---------------------------------------------------------------- run loop

int32_t sh3_cpu::pick_requested_exception() const {
  // Priority words are never negative, so starting at -1 lets any requested entry win; with
  // nothing requested, -1 is returned.
  int32_t best = -1;
  int32_t best_word = -1;
  for (int n = 0; n < EXC_COUNT; n++) {
    if (exception_requested[n] && exception_priority[n] > best_word) {
      best_word = exception_priority[n];
      best = n;
    }
  }
  return best;
}

// ---------------------------------------------------------------- exceptions

namespace {
// The level field sh3_default_priority places in bits 8-15, compared against SR's 4-bit IMASK.
inline uint32_t level_of(int32_t word) { return (static_cast<uint32_t>(word) >> 8) & 0xFF; }
}  // namespace

// m_test_irq is cleared first and set only when a requested level exceeds IMASK (SR bits 4-7).
// With BL set the scan runs only while NMI is requested, and then every requested level still
// faces the mask.
void sh3_cpu::recheck_interrupts() {
  sh3_state &s = state;
  s.m_test_irq = 0;
  if (s.m_pending_irq == 0) return;
  if ((s.sr & SR_BL) && !exception_requested[EXC_NMI]) return;
  const uint32_t imask = (s.sr & SR_IMASK) >> 4;
  for (int n = 0; n < EXC_COUNT; n++) {
    if (exception_requested[n] && level_of(exception_priority[n]) > imask) {
      s.m_test_irq = 1;
      return;
    }
  }
}

// The flag makes a request idempotent, which keeps m_pending_irq equal to the number of flags set;
// withdraw_exception keeps the same rule.
void sh3_cpu::request_exception(int n) {
  if (exception_requested[n]) return;
  exception_requested[n] = 1;
  state.m_pending_irq++;
  recheck_interrupts();
}

void sh3_cpu::withdraw_exception(int n) {
  if (!exception_requested[n]) return;
  exception_requested[n] = 0;
  state.m_pending_irq--;
  recheck_interrupts();
}

// Only NMI and the four DMA-end exceptions are withdrawn by being taken; the others stay requested
// until their source withdraws them, such as an IRQ line going low.
void sh3_cpu::withdraw_on_entry(int n) {
  if (n == EXC_NMI || (n >= EXC_DMTE0 && n < EXC_DMTE0 + 4)) withdraw_exception(n);
}

// r holds the live R0-R7 while the other bank waits in m_rbnk. Example: RB going from 0 to 1
// stores r0-r7 in m_rbnk[0] and loads m_rbnk[1].
void sh3_cpu::set_sr_banked(uint32_t value) {
  sh3_state &s = state;
  if ((value ^ s.sr) & SR_RB) {
    const int leave = (s.sr & SR_RB) ? 1 : 0;
    std::memcpy(s.m_rbnk[leave], s.r, 8 * sizeof(uint32_t));
    std::memcpy(s.r, s.m_rbnk[leave ^ 1], 8 * sizeof(uint32_t));
  }
  s.sr = value;
}

// SPC, SSR and SGR are saved before SR changes because set_sr_banked overwrites SR and swaps
// r0-r7. With BL now set, the recheck clears m_test_irq unless NMI is requested.
void sh3_cpu::take_exception(int n, uint32_t vector_offset) {
  sh3_state &s = state;
  withdraw_on_entry(n);
  s.m_spc = s.pc;
  s.m_ssr = s.sr;
  s.m_sgr = s.r[15];
  set_sr_banked(s.sr | SR_MD | SR_RB | SR_BL);
  recheck_interrupts();
  s.pc = s.vbr + vector_offset;
  exception_taken = 1;
  if (s.sleep_mode == 1) s.sleep_mode = 2;
}

// Returns silently below IRL0, while BL is set, or when the level does not beat the mask.
void sh3_cpu::enter_exception(int n) {
  sh3_state &s = state;
  if (n < EXC_IRL0 || n >= EXC_COUNT) return;
  if (s.sr & SR_BL) return;
  const uint32_t level = level_of(exception_priority[n]);
  if (level <= ((s.sr & SR_IMASK) >> 4)) return;
  const int32_t line = (n >= EXC_IRQ0 && n < EXC_IRQ0 + 4) ? n - EXC_IRQ0 : 4;
  if (device) device->acknowledge_irq(line);
  const int32_t intevt2 = sh3_intevt2_exception_codes[n];
  if (intevt2 < 0) core_fatal_error("sh3_intevt2_exception_codes unpopulated for exception %02x\n", n);
  lower_regs[LOWER_INTEVT2] = static_cast<uint32_t>(intevt2);
  upper_regs[UPPER_EXPEVT] = static_cast<uint32_t>(sh3_expevt_exception_codes[n]);
  // Below 0x600 INTEVT copies the INTEVT2 code; from 0x600 up it comes from the level: level 13
  // gives 0x3E0 - 13 x 0x20 = 0x240.
  upper_regs[UPPER_INTEVT] = intevt2 < 0x600 ? static_cast<uint32_t>(intevt2) : 0x3E0 - level * 0x20;
  take_exception(n, 0x600);
}

void sh3_cpu::apply_input_line(int32_t line, int32_t line_state) {
  if (line == SH3_NMI_LINE) core_fatal_error("SH3 NMI Unimplemented\n");
  // Only lines 0-16 have a state entry and an exception number of their own.
  if (line < 0 || line >= SH3_IRQ_LINES) return;
  const int8_t v = static_cast<int8_t>(line_state);
  if (irq_line_state[line] == v) return;
  irq_line_state[line] = v;
  if (line_state)
    request_exception(EXC_IRQ0 + line);
  else
    withdraw_exception(EXC_IRQ0 + line);
}
