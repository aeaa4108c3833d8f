/*
 * Arithmetic and conversions for emulated time, a whole-second count plus attoseconds below 10^18.
 * add and sub carry or borrow a single second through the attosecond part. mul_assign and
 * div_assign split the attoseconds at 10^9 so that each partial product or remainder fits 64 bits.
 * from_hz, from_cycles and to_cycles convert between time and rates or cycle counts, truncating
 * toward zero. add, mul_assign, from_hz and from_cycles turn results at or past NEVER_SECONDS into
 * never().
 */
#include "machine/sim_time.h"

namespace {
constexpr int64_t ATTO = sim_time::ATTO_PER_SECOND;
constexpr uint64_t BILLION = 1000000000ULL;
}  // namespace

sim_time sim_time::add(sim_time a, sim_time b) {
  if (a.is_never() || b.is_never()) return never();
  int64_t atto = a.attoseconds + b.attoseconds;
  int64_t secs = static_cast<int64_t>(a.seconds) + b.seconds;
  // Both inputs hold attoseconds below 10^18, so at most one carry is needed: 0.7 s + 0.6 s gives
  // 1.3e18 attoseconds, which becomes 0.3e18 and one more second.
  if (atto >= ATTO) {
    atto -= ATTO;
    secs++;
  }
  // secs is summed in 64 bits, so two large second counts cannot wrap before this check.
  if (secs >= NEVER_SECONDS) return never();
  return sim_time{static_cast<int32_t>(secs), atto};
}

sim_time sim_time::sub(sim_time a, sim_time b) {
  // Only a never minuend yields never; b is subtracted as it stands.
  if (a.is_never()) return never();
  int64_t atto = a.attoseconds - b.attoseconds;
  int64_t secs = static_cast<int64_t>(a.seconds) - b.seconds;
  // A borrow takes one second: 2.1 s - 0.5 s gives -0.4e18 attoseconds, which becomes 0.6e18, with
  // secs dropping from 2 to 1.
  if (atto < 0) {
    atto += ATTO;
    secs--;
  }
  return sim_time{static_cast<int32_t>(secs), atto};
}

void sim_time::mul_assign(uint32_t factor) {
  if (is_never()) return;
  if (factor == 0) {
    *this = zero();
    return;
  }
  // Split at 10^9 so every partial product fits 64 bits.
  uint64_t hi = static_cast<uint64_t>(attoseconds) / BILLION;
  uint64_t lo = static_cast<uint64_t>(attoseconds) % BILLION;
  // lo is below 10^9 and factor below 2^32, so lo_prod stays under about 4.3e18; hi_prod likewise,
  // since hi is below 10^9.
  uint64_t lo_prod = lo * factor;
  uint64_t hi_prod = hi * factor + lo_prod / BILLION;
  uint64_t secs = static_cast<uint64_t>(static_cast<uint32_t>(seconds)) * factor + hi_prod / BILLION;
  // A negative seconds value also becomes never, as do products of 10^9 seconds or more.
  if (seconds < 0 || secs >= static_cast<uint64_t>(NEVER_SECONDS)) {
    *this = never();
    return;
  }
  seconds = static_cast<int32_t>(secs);
  // Example: 0.6 s * 3 gives hi 6e8 and lo 0, so hi_prod is 1.8e9; that yields 1 second and 8e8 *
  // 10^9 attoseconds, which is 1.8 s.
  attoseconds = static_cast<int64_t>((hi_prod % BILLION) * BILLION + lo_prod % BILLION);
}

void sim_time::div_assign(uint32_t divisor) {
  // Dividing by zero leaves the value unchanged.
  if (is_never() || divisor == 0) return;
  // Long division in base 10^9: seconds, then the high and low halves of the attoseconds.
  uint64_t secs = static_cast<uint32_t>(seconds);
  uint64_t q_secs = secs / divisor;
  uint64_t rem = secs % divisor;
  // rem is below divisor, so rem * 10^9 stays under about 4.3e18.
  uint64_t hi = rem * BILLION + static_cast<uint64_t>(attoseconds) / BILLION;
  uint64_t q_hi = hi / divisor;
  rem = hi % divisor;
  uint64_t lo = rem * BILLION + static_cast<uint64_t>(attoseconds) % BILLION;
  uint64_t q_lo = lo / divisor;
  rem = lo % divisor;
  uint64_t atto = q_hi * BILLION + q_lo;
  // Round half up. (Comparing the remainder with divisor / 2 would also round
  // an exact quotient up when dividing by 1.)
  if (2 * rem >= divisor) atto++;
  // Rounding up can lift the attoseconds to exactly 10^18, and that carries into the seconds.
  if (atto >= static_cast<uint64_t>(ATTO)) {
    atto -= ATTO;
    q_secs++;
  }
  seconds = static_cast<int32_t>(q_secs);
  attoseconds = static_cast<int64_t>(atto);
}

sim_time sim_time::from_hz(double hz) {
  // Above 1 Hz the period is under a second: 60 Hz gives 1e18 / 60, truncated to
  // 16,666,666,666,666,666 attoseconds.
  if (hz > 1.0) return sim_time{0, static_cast<int64_t>(1e18 / hz)};
  if (hz > 0.0) {
    double period = 1.0 / hz;
    if (period >= static_cast<double>(NEVER_SECONDS)) return never();
    auto secs = static_cast<int32_t>(period);
    return sim_time{secs, static_cast<int64_t>((period - secs) * 1e18)};
  }
  // Zero, negative and NaN rates all fail both tests and land here.
  return never();
}

sim_time sim_time::from_cycles(uint64_t cycles, uint32_t clock) {
  if (clock == 0) return never();
  // The per-cycle length is truncated, so any error grows with the cycle count within each second.
  uint64_t per_cycle = static_cast<uint64_t>(ATTO) / clock;
  // With fewer cycles than the clock, cycles * per_cycle stays under 10^18.
  if (cycles < clock) return sim_time{0, static_cast<int64_t>(cycles * per_cycle)};
  uint64_t secs = cycles / clock;
  if (secs >= static_cast<uint64_t>(NEVER_SECONDS)) return never();
  return sim_time{static_cast<int32_t>(secs), static_cast<int64_t>((cycles % clock) * per_cycle)};
}

uint64_t sim_time::to_cycles(sim_time t, uint32_t clock) {
  // attoseconds * clock can reach about 4.3e27, so the product is taken in 128 bits before the
  // division floors it.
  unsigned __int128 frac = static_cast<unsigned __int128>(static_cast<uint64_t>(t.attoseconds)) * clock;
  return static_cast<uint64_t>(t.seconds) * clock + static_cast<uint64_t>(frac / static_cast<uint64_t>(ATTO));
}
