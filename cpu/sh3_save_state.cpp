// The processor's section of machine state: ten fixed pieces, little-endian,
// written and read by one walk.
#include <bit>
#include <cstring>

#include "cpu/sh3_cpu.h"
#include "machine/state_walk.h"

static_assert(std::endian::native == std::endian::little, "the state section is stored in host order");

namespace {

constexpr int ONCHIP_WORDS = 32;
constexpr int PROCESSOR_WORDS = 14;
constexpr int DMA_RECORD_WORDS = 32;

// The ten pieces in order, for both directions. `regs` is the register block
// to write or to read into: saving hands a copy with its reserved bytes
// cleared. Every piece is read whole: a short piece reads as zeros.
template <class Cpu, class Regs, class Io>
void walk_state(Cpu &c, Regs &regs, Io &io) {
  io.bytes(&regs, sizeof regs);
  io.bytes(c.exception_priority, sizeof c.exception_priority);
  io.bytes(c.exception_requested, sizeof c.exception_requested);
  io.bytes(c.irq_line_state, sizeof c.irq_line_state);
  io.bytes(c.m_m, sizeof c.m_m);
  state_block<4 * ONCHIP_WORDS>(io, [&](auto &b) {
    b.field(c.tstr);
    for (auto &w : c.tcnt) b.field(w);
    for (auto &w : c.tcr) b.field(w);
    for (auto &w : c.tcor) b.field(w);
    b.field(c.tocr);
    b.field(c.tcpr2);
    b.field(c.ipra);
    b.field(c.iprc);
    for (auto &w : c.sar) b.field(w);
    for (auto &w : c.dar) b.field(w);
    for (auto &w : c.chcr) b.field(w);
    for (auto &w : c.dmatcr) b.field(w);
    b.field(c.dmaor);
    b.field(c.refresh_base);
  });
  // The processor words; the two byte-sized fields are stored as 32 bits.
  state_block<4 * PROCESSOR_WORDS>(io, [&](auto &b) {
    state_as<int32_t>(b, c.nmi_line_state);
    b.field(c.irl_level);
    b.field(c.internal_level);
    b.field(c.reserved_word);
    b.field(c.is_slave);
    b.field(c.cpu_clock);
    b.field(c.bus_clock);
    b.field(c.peripheral_clock);
    for (auto &w : c.reserved_words) b.field(w);
    b.field(c.exception_taken);
    state_flag<uint32_t>(b, c.mmu_enabled);
  });
  state_block<4 * DMA_RECORD_WORDS>(io, [&](auto &b) {
    for (auto *rec : {c.dma_active, c.dma_source, c.dma_dest, c.dma_count, c.dma_unit, c.dma_source_mode,
                      c.dma_dest_mode, c.dma_request})
      for (int ch = 0; ch < 4; ch++) b.field(rec[ch]);
  });
  io.bytes(c.upper_regs, sizeof c.upper_regs);
  io.bytes(c.lower_regs, sizeof c.lower_regs);
}

// Values that index tables or decide control flow come from outside input on
// a load: bring them back into range and rebuild what derives from them.
void sanitise_loaded(sh3_cpu &c) {
  sh3_state &s = c.state;
  std::memset(s.reserved_bytes, 0, sizeof s.reserved_bytes);
  if (s.sleep_mode > 2) s.sleep_mode = 0;
  s.m_fpscr &= 0x003FFFFF;
  s.m_fpu_sz = (s.m_fpscr >> 20) & 1;
  s.m_fpu_pr = (s.m_fpscr >> 19) & 1;
  uint32_t pending = 0;
  for (int n = 0; n < EXC_TABLE_SIZE; n++) {
    // A request that could never be entered (no INTEVT2 code) would end the program.
    const bool valid = n < EXC_COUNT && sh3_intevt2_exception_codes[n] >= 0;
    c.exception_requested[n] = (valid && c.exception_requested[n]) ? 1 : 0;
    pending += static_cast<uint32_t>(c.exception_requested[n]);
  }
  s.m_pending_irq = pending;
  c.recheck_interrupts();
}

static_assert(sizeof(sh3_state) + sizeof(sh3_cpu::exception_priority) + sizeof(sh3_cpu::exception_requested) +
                  sizeof(sh3_cpu::irq_line_state) + sizeof(sh3_cpu::m_m) + 4 * ONCHIP_WORDS + 4 * PROCESSOR_WORDS +
                  4 * DMA_RECORD_WORDS + sizeof(sh3_cpu::upper_regs) + sizeof(sh3_cpu::lower_regs) ==
              SH3_STATE_SECTION_SIZE);

}  // namespace

void sh3_cpu::save_state(state_vector &out) const {
  sh3_state regs = state;
  std::memset(regs.reserved_bytes, 0, sizeof regs.reserved_bytes);
  state_saver io{out};
  walk_state(*this, regs, io);
}

void sh3_cpu::load_state(state_reader &in) {
  state_loader io{in};
  walk_state(*this, state, io);
  sanitise_loaded(*this);
}
