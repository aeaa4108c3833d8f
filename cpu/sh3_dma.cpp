// The on-chip DMA controller. An auto-request transfer is copied in full when
// the program enables it; the end (TE, DMATCR cleared, end request) follows on
// a timer that models the transfer time. External requests are only announced.
#include "cpu/sh3_cpu.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t CHCR_DE = 0x01;
constexpr uint32_t CHCR_TE = 0x02;
constexpr uint32_t CHCR_IE = 0x04;
constexpr uint32_t DMAOR_DME = 0x0001;
constexpr uint32_t DMAOR_NMIF = 0x0002;
constexpr uint32_t DMAOR_AE = 0x0004;
constexpr uint32_t DMAOR_DDT = 0x8000;

uint32_t chcr_ts(uint32_t chcr) { return (chcr >> 3) & 3; }
uint32_t chcr_rs(uint32_t chcr) { return (chcr >> 8) & 15; }
uint32_t chcr_sm(uint32_t chcr) { return (chcr >> 12) & 3; }
uint32_t chcr_dm(uint32_t chcr) { return (chcr >> 14) & 3; }
uint32_t unit_bytes(uint32_t chcr) {
  static const uint32_t size[4] = {1, 2, 4, 16};
  return size[chcr_ts(chcr)];
}

}  // namespace

void sh3_cpu::dmaor_write(uint32_t value, uint32_t mask) {
  uint32_t v = (value & mask) | (dmaor & ~mask);
  // The flags record hardware events: the program may clear them, never set them.
  v &= ~((DMAOR_NMIF | DMAOR_AE) & ~dmaor);
  dmaor = v & 0xFFFF;
  for (int ch = 0; ch < 4; ch++) dma_check(ch);
}

void sh3_cpu::dma_check(int ch) {
  const uint32_t c = chcr[ch];
  if ((c & CHCR_DE) && (dmaor & DMAOR_DME)) {
    const uint32_t rs = chcr_rs(c);
    if (rs < 2 || rs > 6) return;
    if ((c & CHCR_TE) || (dmaor & (DMAOR_NMIF | DMAOR_AE)) || dma_active[ch]) return;
    if (rs >= 4) {
      uint32_t src = sar[ch], dst = dar[ch], count = dmatcr[ch];
      dma_transfer(ch, 1, c, src, dst, count);  // the advanced copies are not written back
      return;
    }
    if ((dmaor & DMAOR_DDT) || chcr_sm(c) == 3 || chcr_dm(c) == 3) return;
    dma_active[ch] = 1;
    dma_source[ch] = sar[ch] & 0x1FFFFFFF;
    dma_dest[ch] = dar[ch] & 0x1FFFFFFF;
    dma_count[ch] = dmatcr[ch] ? dmatcr[ch] : 0x1000000;
    dma_unit[ch] = chcr_ts(c);
    dma_source_mode[ch] = chcr_sm(c);
    dma_dest_mode[ch] = chcr_dm(c);
    dma_request[ch] = rs;
    // No device on this board serves external requests; the board only hears of them.
    io.write32(io.context, 0x10, static_cast<uint32_t>(ch) | rs << 16);
    return;
  }
  if (dma_active[ch]) {
    dma_timer[ch]->adjust(sim_time::never(), ch);
    dma_active[ch] = 0;
  }
}

void sh3_cpu::dma_transfer(int ch, int timer_mode, uint32_t chcr_value, uint32_t &source, uint32_t &dest,
                           uint32_t &count) {
  const uint32_t sm = chcr_sm(chcr_value), dm = chcr_dm(chcr_value);
  if (sm == 3 || dm == 3) return;
  const uint32_t unit = unit_bytes(chcr_value);
  const uint32_t n = count ? count : 0x1000000;
  if (timer_mode == 1) {
    dma_active[ch] = 1;
    dma_timer[ch]->adjust(sim_time::from_cycles(2ull * n + 1, device->clock), ch);
  }
  uint32_t src = source & 0x1FFFFFFF, dst = dest & 0x1FFFFFFF;
  if (unit == 2 || unit == 4) {
    src &= ~(unit - 1);
    dst &= ~(unit - 1);
  }
  if (unit != 16) {
    for (uint32_t i = 0; i < n; i++) {
      if (sm == 2) src -= unit;
      uint32_t v;
      switch (unit) {
        case 1: v = program.read8(program.context, src); break;
        case 2: v = program.read16(program.context, src); break;
        default: v = program.read32(program.context, src); break;
      }
      if (dm == 2) dst -= unit;
      switch (unit) {
        case 1: program.write8(program.context, dst, v); break;
        case 2: program.write16(program.context, dst, v); break;
        default: program.write32(program.context, dst, v); break;
      }
      if (dm == 1) dst += unit;
      if (sm == 1) src += unit;
    }
  }
  source = (source & 0xE0000000) | (src & 0x1FFFFFFF);
  dest = (dest & 0xE0000000) | (dst & 0x1FFFFFFF);
  count = 0;
}

void sh3_cpu::dma_end(int ch) {
  dma_active[ch] = 0;
  dmatcr[ch] = 0;
  chcr[ch] |= CHCR_TE;
  if ((chcr[ch] & CHCR_IE) && !exception_requested[EXC_DMTE0 + ch]) request_exception(EXC_DMTE0 + ch);
}
