// The two internal register areas as the board hands them over: a word index,
// the data and a byte-lane mask of one 32-bit big-endian word (0xFF in every
// lane the access covers, lane 0 in bits 24-31).
#include "cpu/sh3_cpu.h"

namespace {

// Lane 0 is the most significant byte, so a byte access at word offset 0 has mask LANE0 and a
// 16-bit access at offset 2 has mask LOWER_HALF.
constexpr uint32_t LANE0 = 0xFF000000, LANE1 = 0x00FF0000, LANE2 = 0x0000FF00, LANE3 = 0x000000FF;
constexpr uint32_t UPPER_HALF = 0xFFFF0000, LOWER_HALF = 0x0000FFFF;

// Bits outside the mask keep their old value; for example old 0x12345678, data 0xAABBCCDD and mask
// 0x00FF0000 give 0x12BB5678.
inline uint32_t merge(uint32_t old, uint32_t data, uint32_t mask) { return (old & ~mask) | (data & mask); }

// Timer-unit channel of a TCOR/TCNT/TCR word, or -1.
inline int tmu_channel(uint32_t index, uint32_t first) {
  // The three channels' words of one kind sit three words apart, so first, first+3 and first+6
  // give channels 0, 1 and 2; first+4 gives -1 because 4 % 3 is not 0.
  if (index < first || index > first + 6 || (index - first) % 3 != 0) return -1;
  return static_cast<int>((index - first) / 3);
}

// Byte address of the IRR0/IRR1 word, used only in the fatal-error messages below.
constexpr uint32_t LOWER_IRR0_ADDRESS = SH3_LOWER_BASE + 4 * LOWER_IRR0_IRR1;

// io port of the first port of pair word 72 + k (A/B, C/D, E/F, G/H, J/K), then L.
inline uint32_t pair_port(uint32_t index) { return 0x80 + 16 * (index - LOWER_PORT_AB); }

}  // namespace

// Each entry ties an exception number to a 4-bit IPRA field. The stored priority packs 0xD into
// bits 16-19, the field's level into bits 8-11 and 255 - n into the low byte, so exceptions at the
// same level never tie. For example, with ipra 0x4321, entry {56, 12} gives level 4 and
// 0x000D04C7.
void sh3_cpu::set_ipra_levels() {
  static const struct {
    int n;
    int shift;
  } fields[] = {{56, 12}, {57, 8}, {58, 4}, {59, 4}, {60, 0}, {61, 0}, {62, 0}};
  for (const auto &f : fields)
    exception_priority[f.n] = static_cast<int32_t>(0x000D0000u | ((ipra >> f.shift) & 15) << 8 | (255u - f.n));
}

// IRQn takes its level from IPRC bits 4n to 4n+3, packed the same way as the IPRA levels.
void sh3_cpu::set_iprc_levels() {
  for (int irq = 0; irq < 4; irq++) {
    const int n = EXC_IRQ0 + irq;
    exception_priority[n] = static_cast<int32_t>(0x000D0000u | ((iprc >> (4 * irq)) & 15) << 8 | (255u - n));
  }
}

// Indexes past the area read as 0. The timer and IPRA words come from their live variables rather
// than from upper_regs.
uint32_t sh3_cpu::upper_area_read(uint32_t index, uint32_t mask) {
  if (index >= SH3_UPPER_WORDS) return 0;
  if (index == UPPER_SCSSR) return 0x84000000;  // transmitter empty and done, nothing received
  if (index == UPPER_TOCR_TSTR) {
    // TOCR occupies lane 0 and TSTR lane 2; touching lane 1 or 3 stops emulation.
    if (mask & (LANE1 | LANE3)) core_fatal_error("SH3_TOCR_TSTR_ADDR unused bits accessed (read)\n");
    uint32_t v = 0;
    if (mask & LANE0) v |= tocr << 24;
    if (mask & LANE2) v |= tstr << 8;
    return v;
  }
  if (int ch = tmu_channel(index, UPPER_TCOR0); ch >= 0) return tcor[ch];
  // A running channel's count is computed from the timer state; a stopped channel returns the
  // value last stored.
  if (int ch = tmu_channel(index, UPPER_TCNT0); ch >= 0) return (tstr & (1u << ch)) ? tmu_count(ch, tcr[ch]) : tcnt[ch];
  if (int ch = tmu_channel(index, UPPER_TCR0); ch >= 0) return tcr[ch] << 16;
  if (index == UPPER_TCPR2) return tcpr2;
  // ICR0's upper half comes from the raw copy; IPRA's lower half comes from the variable that
  // feeds the priorities.
  if (index == UPPER_ICR0_IPRA) return (upper_regs[index] & UPPER_HALF) | (ipra & LOWER_HALF);
  return upper_regs[index];
}

// Every write is first merged into upper_regs, so reads that fall through to the raw copy return
// it. Writes to the dedicated registers then update their variables.
void sh3_cpu::upper_area_write(uint32_t index, uint32_t data, uint32_t mask) {
  if (index >= SH3_UPPER_WORDS) return;
  upper_regs[index] = merge(upper_regs[index], data, mask);
  if (index == UPPER_TOCR_TSTR) {
    if (mask & LANE0) tocr = merge(tocr, data >> 24, mask >> 24);
    if (mask & LANE2) tstr_write((data >> 8) & 0xFF, (mask >> 8) & 0xFF);
    if (mask & (LANE1 | LANE3)) core_fatal_error("SH3_TOCR_TSTR_ADDR unused bits accessed (write)\n");
    return;
  }
  if (int ch = tmu_channel(index, UPPER_TCOR0); ch >= 0) {
    tcor[ch] = merge(tcor[ch], data, mask);
    return;
  }
  if (int ch = tmu_channel(index, UPPER_TCNT0); ch >= 0) {
    tcnt[ch] = merge(tcnt[ch], data, mask);
    // A running channel is rescheduled so that its next underflow follows the new count.
    if (tstr & (1u << ch)) tmu_schedule(ch);
    return;
  }
  if (int ch = tmu_channel(index, UPPER_TCR0); ch >= 0) {
    tcr_write(ch, data >> 16, mask >> 16);
    return;
  }
  if (index == UPPER_TCPR2) {
    tcpr2 = merge(tcpr2, data, mask);
    return;
  }
  // A write that covers only ICR0's upper half stays in upper_regs. An IPRA change recomputes the
  // priorities before rechecking, so the recheck sees the new levels.
  if (index == UPPER_ICR0_IPRA && (mask & LOWER_HALF)) {
    ipra = merge(ipra, data, mask & LOWER_HALF);
    set_ipra_levels();
    recheck_interrupts();
  }
}

uint32_t sh3_cpu::lower_area_read(uint32_t index, uint32_t mask) {
  if (index >= SH3_LOWER_WORDS) return 0;
  switch (index) {
    case LOWER_INTEVT2: return lower_regs[index];
    case LOWER_IRR0_IRR1:
      // A read must cover lane 0 or lane 2; otherwise emulation stops.
      if (!(mask & (LANE0 | LANE2)))
        core_fatal_error("'%s' (%08x): unmapped internal read from %08x mask %08x (IRR0/1 unused bits)\n", ":maincpu",
                         state.pc & 0x1FFFFFFF, LOWER_IRR0_ADDRESS, mask);
      return lower_regs[index];
    case LOWER_DMAOR: return dmaor << 16;
    case LOWER_PORT_L: return (mask & UPPER_HALF) ? static_cast<uint32_t>(io.read64(io.context, 0xD0) & 0xFF) << 24 : 0;
    case 84:
    case 85: return (mask & (LANE0 | LANE2)) ? lower_regs[index] : 0;
    case 86: return (mask & ~LANE3) ? lower_regs[index] : 0;
    case 87: return (mask & (LANE0 | LOWER_HALF)) ? lower_regs[index] : 0;
    default: break;
  }
  // Each channel has four consecutive words: SAR, DAR, DMATCR and CHCR. For example,
  // LOWER_DMA_FIRST + 6 is channel 1, slot 2, which is dmatcr[1].
  if (index >= LOWER_DMA_FIRST && index < LOWER_DMAOR) {
    const uint32_t ch = (index - LOWER_DMA_FIRST) / 4;
    switch ((index - LOWER_DMA_FIRST) % 4) {
      case 0: return sar[ch];
      case 1: return dar[ch];
      case 2: return dmatcr[ch];
      default: return chcr[ch];
    }
  }
  if (index >= LOWER_PORT_AB && index <= LOWER_PORT_JK) {
    const uint32_t port = pair_port(index);
    // The upper half selects the pair's first port; otherwise the second port, 8 above it, is
    // returned in lane 2. For word LOWER_PORT_AB + 1 these are io ports 0x90 and 0x98.
    if (mask & UPPER_HALF) return static_cast<uint32_t>(io.read64(io.context, port) & 0xFF) << 24;
    if (mask) return static_cast<uint32_t>(io.read64(io.context, port + 8) & 0xFF) << 8;
    return 0;
  }
  // ICR1, PINTER, IPRC, IRR2 and the rest keep their writes but read as 0.
  return 0;
}

void sh3_cpu::lower_area_write(uint32_t index, uint32_t data, uint32_t mask) {
  if (index >= SH3_LOWER_WORDS) return;
  lower_regs[index] = merge(lower_regs[index], data, mask);
  if (index == LOWER_IRR0_IRR1) {
    // IRR0's IRQ0-IRQ3 flags are bits 24-27; only a write that covers lane 0 can clear them.
    if (mask & LANE0) {
      // Writing 0 to an IRQ flag is how the program acknowledges that input.
      for (int irq = 0; irq < 4; irq++)
        if (!(data & (1u << (24 + irq)))) apply_input_line(irq, 0);
    }
    if (mask & (LANE1 | LANE3))
      core_fatal_error("'%s' (%08x): unmapped internal write to %08x = %08x & %08x (IRR0/1 unused bits)\n", ":maincpu",
                       state.pc & 0x1FFFFFFF, LOWER_IRR0_ADDRESS, data, mask);
    return;
  }
  if (index == LOWER_IPRC) {
    if (mask & LOWER_HALF) {
      iprc = merge(iprc, data, mask & LOWER_HALF);
      set_iprc_levels();
      recheck_interrupts();
    }
    return;
  }
  if (index >= LOWER_DMA_FIRST && index < LOWER_DMAOR) {
    const int ch = static_cast<int>((index - LOWER_DMA_FIRST) / 4);
    switch ((index - LOWER_DMA_FIRST) % 4) {
      case 0: sar[ch] = merge(sar[ch], data, mask); break;
      case 1: dar[ch] = merge(dar[ch], data, mask); break;
      case 2: dmatcr[ch] = merge(dmatcr[ch], data, mask); break;
      default:
        chcr[ch] = merge(chcr[ch], data, mask);
        // Only a CHCR write runs dma_check, so SAR, DAR and DMATCR should be written before DE is
        // set.
        dma_check(ch);
        break;
    }
    return;
  }
  if (index == LOWER_DMAOR) {
    // DMAOR is a 16-bit register in the upper half of the word.
    dmaor_write(data >> 16, mask >> 16);
    return;
  }
  if (index >= LOWER_PORT_AB && index <= LOWER_PORT_JK) {
    const uint32_t port = pair_port(index);
    // Each half of the mask drives one port of the pair independently.
    if (mask & UPPER_HALF) io.write64(io.context, port, (data >> 24) & 0xFF);
    if (mask & LOWER_HALF) io.write64(io.context, port + 8, (data >> 8) & 0xFF);
  }
}
