// The processor's section of machine state: ten fixed pieces, little-endian,
// written and read from the same field lists.
#include <bit>
#include <cstring>

#include "cpu/sh3_cpu.h"

static_assert(std::endian::native == std::endian::little, "the state section is stored in host order");

namespace {

// Pieces that are not one contiguous run of memory are gathered through these lists.
constexpr int ONCHIP_WORDS = 32;
constexpr int PROCESSOR_WORDS = 14;
constexpr int DMA_RECORD_WORDS = 32;

template <class Cpu, class Word>
void onchip_words(Cpu &c, Word *p[ONCHIP_WORDS]) {
  int k = 0;
  p[k++] = &c.tstr;
  for (Word &w : c.tcnt) p[k++] = &w;
  for (Word &w : c.tcr) p[k++] = &w;
  for (Word &w : c.tcor) p[k++] = &w;
  p[k++] = &c.tocr;
  p[k++] = &c.tcpr2;
  p[k++] = &c.ipra;
  p[k++] = &c.iprc;
  for (Word &w : c.sar) p[k++] = &w;
  for (Word &w : c.dar) p[k++] = &w;
  for (Word &w : c.chcr) p[k++] = &w;
  for (Word &w : c.dmatcr) p[k++] = &w;
  p[k++] = &c.dmaor;
  p[k++] = &c.refresh_base;
}

template <class Cpu, class Word>
void dma_record_words(Cpu &c, Word *p[DMA_RECORD_WORDS]) {
  int k = 0;
  for (Word *rec : {c.dma_active, c.dma_source, c.dma_dest, c.dma_count, c.dma_unit, c.dma_source_mode,
                        c.dma_dest_mode, c.dma_request})
    for (int ch = 0; ch < 4; ch++) p[k++] = &rec[ch];
}

// The processor words in stored form; the two byte-sized fields widen to 32 bits.
void get_processor_words(const sh3_cpu &c, uint32_t w[PROCESSOR_WORDS]) {
  w[0] = static_cast<uint32_t>(static_cast<int32_t>(c.nmi_line_state));
  w[1] = static_cast<uint32_t>(c.irl_level);
  w[2] = static_cast<uint32_t>(c.internal_level);
  w[3] = c.reserved_word;
  w[4] = c.is_slave;
  w[5] = c.cpu_clock;
  w[6] = c.bus_clock;
  w[7] = c.peripheral_clock;
  for (int i = 0; i < 4; i++) w[8 + i] = c.reserved_words[i];
  w[12] = c.exception_taken;
  w[13] = c.mmu_enabled;
}

void set_processor_words(sh3_cpu &c, const uint32_t w[PROCESSOR_WORDS]) {
  c.nmi_line_state = static_cast<int8_t>(w[0] & 0xFF);
  c.irl_level = static_cast<int32_t>(w[1]);
  c.internal_level = static_cast<int32_t>(w[2]);
  c.reserved_word = w[3];
  c.is_slave = w[4];
  c.cpu_clock = w[5];
  c.bus_clock = w[6];
  c.peripheral_clock = w[7];
  for (int i = 0; i < 4; i++) c.reserved_words[i] = w[8 + i];
  c.exception_taken = w[12];
  c.mmu_enabled = w[13] ? 1 : 0;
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
  state_put_bytes(out, &regs, sizeof regs);
  state_put_bytes(out, exception_priority, sizeof exception_priority);
  state_put_bytes(out, exception_requested, sizeof exception_requested);
  state_put_bytes(out, irq_line_state, sizeof irq_line_state);
  state_put_bytes(out, m_m, sizeof m_m);
  const uint32_t *words[ONCHIP_WORDS];
  onchip_words(*this, words);
  for (const uint32_t *w : words) state_put_u32(out, *w);
  uint32_t proc[PROCESSOR_WORDS];
  get_processor_words(*this, proc);
  for (uint32_t w : proc) state_put_u32(out, w);
  const uint32_t *dma[DMA_RECORD_WORDS];
  dma_record_words(*this, dma);
  for (const uint32_t *w : dma) state_put_u32(out, *w);
  state_put_bytes(out, upper_regs, sizeof upper_regs);
  state_put_bytes(out, lower_regs, sizeof lower_regs);
}

void sh3_cpu::load_state(state_reader &in) {
  // Each piece is read whole: a short piece is zero-filled and the reader fails.
  in.read_bytes(&state, sizeof state);
  in.read_bytes(exception_priority, sizeof exception_priority);
  in.read_bytes(exception_requested, sizeof exception_requested);
  in.read_bytes(irq_line_state, sizeof irq_line_state);
  in.read_bytes(m_m, sizeof m_m);
  uint32_t buf[ONCHIP_WORDS];
  in.read_bytes(buf, sizeof buf);
  uint32_t *words[ONCHIP_WORDS];
  onchip_words(*this, words);
  for (int i = 0; i < ONCHIP_WORDS; i++) *words[i] = buf[i];
  uint32_t proc[PROCESSOR_WORDS];
  in.read_bytes(proc, sizeof proc);
  set_processor_words(*this, proc);
  uint32_t dbuf[DMA_RECORD_WORDS];
  in.read_bytes(dbuf, sizeof dbuf);
  uint32_t *dma[DMA_RECORD_WORDS];
  dma_record_words(*this, dma);
  for (int i = 0; i < DMA_RECORD_WORDS; i++) *dma[i] = dbuf[i];
  in.read_bytes(upper_regs, sizeof upper_regs);
  in.read_bytes(lower_regs, sizeof lower_regs);
  sanitise_loaded(*this);
}
