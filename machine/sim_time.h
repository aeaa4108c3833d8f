/*
 * Declares the emulated time value, with its constants, arithmetic, conversions and comparisons.
 * The arithmetic lives out of line and operator+= and operator-= forward to it. The comparisons
 * compare seconds first, then attoseconds, which orders values correctly only while attoseconds
 * are kept in [0, 10^18).
 */
#pragma once
#include <cstdint>

// Emulated time: whole seconds plus attoseconds (10^18 per second). Any
// seconds value of 1,000,000,000 or more means "never"; every operation that
// produces never stores exactly NEVER_SECONDS and 0 attoseconds.
struct sim_time {
  int32_t seconds = 0;
  int64_t attoseconds = 0;

  static constexpr int32_t NEVER_SECONDS = 1000000000;
  static constexpr int64_t ATTO_PER_SECOND = 1000000000000000000LL;

  static constexpr sim_time never() { return sim_time{NEVER_SECONDS, 0}; }
  static constexpr sim_time zero() { return sim_time{0, 0}; }
  // A negative atto gives a negative remainder, so from_atto(-1) is {0, -1} and does not fit the
  // range the arithmetic expects.
  static constexpr sim_time from_atto(int64_t atto) {
    return sim_time{static_cast<int32_t>(atto / ATTO_PER_SECOND), atto % ATTO_PER_SECOND};
  }
  // Any seconds value at or past the limit counts as never, not only the exact never() value.
  constexpr bool is_never() const { return seconds >= NEVER_SECONDS; }
  constexpr bool is_zero() const { return seconds == 0 && attoseconds == 0; }

  static sim_time add(sim_time a, sim_time b);
  static sim_time sub(sim_time a, sim_time b);
  sim_time &operator+=(sim_time b) { return *this = add(*this, b); }
  sim_time &operator-=(sim_time b) { return *this = sub(*this, b); }
  void mul_assign(uint32_t factor);
  void div_assign(uint32_t divisor);

  static sim_time from_hz(double hz);
  static sim_time from_cycles(uint64_t cycles, uint32_t clock);
  static uint64_t to_cycles(sim_time t, uint32_t clock);

  // A double has about 16 significant digits, so the attosecond detail of large times is lost.
  double as_double() const { return seconds + attoseconds * 1e-18; }
};

inline sim_time operator+(sim_time a, sim_time b) { return sim_time::add(a, b); }
inline sim_time operator-(sim_time a, sim_time b) { return sim_time::sub(a, b); }

constexpr bool operator==(sim_time a, sim_time b) { return a.seconds == b.seconds && a.attoseconds == b.attoseconds; }
constexpr bool operator<(sim_time a, sim_time b) {
  // never() is greater than every finite time, because its seconds exceed any finite seconds
  // value.
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.attoseconds < b.attoseconds;
}
constexpr bool operator>(sim_time a, sim_time b) { return b < a; }
constexpr bool operator<=(sim_time a, sim_time b) { return !(b < a); }
constexpr bool operator>=(sim_time a, sim_time b) { return !(a < b); }
