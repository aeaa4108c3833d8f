// The on-chip timer unit (three down-counters with underflow interrupts), the
// unused on-chip clock and refresh timers, and the SH-4-only paths that must
// never be reached on the SH-3.
#include "cpu/sh3_cpu.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t TCR_UNIE = 0x20;
constexpr uint32_t TCR_UNF = 0x100;

uint32_t prescaler(uint32_t tcr) {
  static const uint32_t div[8] = {4, 16, 64, 256, 1024, 1, 1, 1};
  return div[tcr & 7];
}

using u128 = unsigned __int128;

// One prescaled tick in attoseconds; 0 when the clock is stopped.
u128 tick_atto(const sh3_cpu &c, uint32_t tcr) {
  if (c.peripheral_clock == 0) return 0;
  const u128 tick = c.peripheral_clock == 1 ? static_cast<u128>(sim_time::ATTO_PER_SECOND)
                                            : static_cast<u128>(sim_time::ATTO_PER_SECOND) / c.peripheral_clock;
  return tick * prescaler(tcr);
}

u128 to_atto(sim_time t) {
  return static_cast<u128>(static_cast<uint64_t>(t.seconds)) * static_cast<uint64_t>(sim_time::ATTO_PER_SECOND) +
         static_cast<uint64_t>(t.attoseconds);
}

sim_time from_atto(u128 a) {
  const u128 per = static_cast<uint64_t>(sim_time::ATTO_PER_SECOND);
  const u128 secs = a / per;
  if (secs >= static_cast<u128>(sim_time::NEVER_SECONDS)) return sim_time::never();
  return sim_time{static_cast<int32_t>(secs), static_cast<int64_t>(a % per)};
}

}  // namespace

void sh3_cpu::tmu_schedule(int ch) {
  const u128 t = tick_atto(*this, tcr[ch]);
  if (t == 0) {
    tmu_timer[ch]->adjust(sim_time::never(), ch);
    return;
  }
  // TCNT + 1 prescaled ticks until the underflow; 0xFFFFFFFF gives 2^32.
  tmu_timer[ch]->adjust(from_atto(t * (static_cast<u128>(tcnt[ch]) + 1)), ch);
}

// The count of a running channel, derived from its timer: the whole ticks left
// minus one, so that the count just written reads back at once and a due
// channel reads 0xFFFFFFFF. Exact integer arithmetic keeps long delays exact.
uint32_t sh3_cpu::tmu_count(int ch, uint32_t tcr_value) {
  const u128 t = tick_atto(*this, tcr_value);
  if (t == 0) return tcnt[ch];
  const sim_time left = tmu_timer[ch]->remaining();
  if (left.is_never()) return tcnt[ch];
  const u128 ticks = to_atto(left) / t;
  return static_cast<uint32_t>(static_cast<uint64_t>(ticks) - 1);
}

void sh3_cpu::tmu_underflow(int ch) {
  tcnt[ch] = tcor[ch];
  tmu_schedule(ch);
  const bool enabled = (tcr[ch] & TCR_UNIE) != 0;
  tcr[ch] |= TCR_UNF;
  if (enabled && !exception_requested[EXC_TUNI0 + ch]) request_exception(EXC_TUNI0 + ch);
}

void sh3_cpu::tmu_timer_cb(void *user, int32_t channel) { static_cast<sh3_cpu *>(user)->tmu_underflow(channel); }

void sh3_cpu::rtc_timer_cb(void *, int32_t) {
  // The SH-3's on-chip clock is not emulated; its tick neither counts nor re-arms.
}

void sh3_cpu::tstr_write(uint32_t data, uint32_t mask) {
  const uint32_t changed = mask & (data ^ tstr) & 0xFF;
  tstr ^= changed;
  for (int ch = 0; ch < 3; ch++) {
    if (!(changed & (1u << ch))) continue;
    if (tstr & (1u << ch)) {
      tmu_schedule(ch);
    } else {
      tcnt[ch] = tmu_count(ch, tcr[ch]);
      tmu_timer[ch]->adjust(sim_time::never(), ch);
    }
  }
}

void sh3_cpu::tcr_write(int ch, uint32_t value, uint32_t mask) {
  const uint32_t old = tcr[ch];
  tcr[ch] = (value & mask) | (old & ~mask);
  if (tstr & (1u << ch)) {
    // Only a new prescaler needs a new timer; rescheduling from the count
    // otherwise drops the part of the current tick already elapsed.
    if (prescaler(old) != prescaler(tcr[ch])) {
      tcnt[ch] = tmu_count(ch, old);
      tmu_schedule(ch);
    }
  }
  if ((!(tcr[ch] & TCR_UNF) || !(tcr[ch] & TCR_UNIE)) && exception_requested[EXC_TUNI0 + ch])
    withdraw_exception(EXC_TUNI0 + ch);
}

void sh3_cpu::dma_timer_cb(void *user, int32_t channel) { static_cast<sh3_cpu *>(user)->dma_end(channel); }

void sh4_refresh_timer_callback(void *user, int32_t) {
  if (static_cast<sh3_cpu *>(user)->m_cpu_type != CPU_TYPE_SH4)
    core_fatal_error("sh4_refresh_timer_callback uses m_m[] with SH3\n");
}

void sh3_cpu::sh4_refresh_timer_recompute() {
  if (m_cpu_type != CPU_TYPE_SH4) core_fatal_error("sh4_refresh_timer_recompute uses m_m[] with SH3\n");
}

void sh3_cpu::increment_rtc_time(int) {
  if (m_cpu_type != CPU_TYPE_SH4) core_fatal_error("increment_rtc_time uses m_m[] with SH3\n");
}

void sh3_cpu::sh4_set_frt_input(int32_t) {
  if (m_cpu_type != CPU_TYPE_SH4) core_fatal_error("sh4_set_frt_input uses m_m[] with SH3\n");
}

void sh3_cpu::sh4_dma_ddt() {
  if (m_cpu_type != CPU_TYPE_SH4) core_fatal_error("sh4_dma_ddt uses m_m[] with SH3\n");
}
