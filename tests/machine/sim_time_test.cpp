/*
 * Tests sim_time, seconds plus attoseconds kept in [0, 1e18), against exact 128-bit attosecond
 * totals: a seeded random sweep covers add, sub, mul, div and cycle conversion, and fixed cases
 * pin never, carries, borrows, from_hz and the zero rules.
 */
#include <gtest/gtest.h>

#include <random>

#include "machine/sim_time.h"

namespace {

using i128 = __int128;
constexpr i128 ATTO = 1000000000000000000LL;
constexpr i128 NEVER_TOTAL = static_cast<i128>(1000000000) * ATTO;

// One signed attosecond count; {1, 5} gives 1000000000000000005.
i128 total(sim_time t) { return static_cast<i128>(t.seconds) * ATTO + t.attoseconds; }

sim_time from_total(i128 v) {
  // Totals of 1e9 seconds or more are never.
  if (v >= NEVER_TOTAL) return sim_time::never();
  i128 s = v / ATTO, a = v % ATTO;
  // Division truncates toward zero, so a negative total leaves a negative remainder; borrowing a
  // second keeps attoseconds in range, e.g. -1 becomes {-1, ATTO-1}.
  if (a < 0) {
    a += ATTO;
    s--;
  }
  return sim_time{static_cast<int32_t>(s), static_cast<int64_t>(a)};
}

sim_time random_time(std::mt19937_64 &rng, int32_t max_seconds) {
  std::uniform_int_distribution<int32_t> s(0, max_seconds);
  std::uniform_int_distribution<int64_t> a(0, ATTO - 1);
  // Small values and exact edges are where the carries happen.
  switch (rng() % 6) {
    case 0: return sim_time{0, a(rng) % 1000};
    // One to three attoseconds short of a second, so small additions carry.
    case 1: return sim_time{s(rng), static_cast<int64_t>(ATTO - 1) - static_cast<int64_t>(rng() % 3)};
    default: return sim_time{s(rng), a(rng)};
  }
}

}  // namespace

TEST(SimTime, RandomisedAgainst128BitArithmetic) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 120000; i++) {
    sim_time a = random_time(rng, 999999999);
    sim_time b = random_time(rng, i % 2 ? 999999999 : 1000);
    ASSERT_EQ(sim_time::add(a, b), from_total(total(a) + total(b))) << i;
    ASSERT_EQ(sim_time::sub(a, b), from_total(total(a) - total(b))) << i;

    sim_time m = random_time(rng, 2000);
    uint32_t factor = static_cast<uint32_t>(rng() >> (rng() % 33));
    sim_time mm = m;
    mm.mul_assign(factor);
    ASSERT_EQ(mm, factor == 0 ? sim_time::zero() : from_total(total(m) * factor)) << i;

    uint32_t divisor = static_cast<uint32_t>(rng() >> (rng() % 33));
    // Division by zero is checked in MulAndDivRules, not here.
    if (divisor == 0) divisor = 7;
    sim_time d = a;
    d.div_assign(divisor);
    i128 q = total(a) / divisor, r = total(a) % divisor;
    // 1 as / 2 leaves remainder 1, and 2*1 >= 2, so quotient 0 becomes 1.
    if (2 * r >= divisor) q++;  // half up
    ASSERT_EQ(d, from_total(q)) << i;

    uint64_t cycles = rng() >> (rng() % 64);
    // Setting the low bit makes the clock nonzero and odd.
    uint32_t clock = static_cast<uint32_t>(rng() >> 32) | 1;
    i128 per = ATTO / clock;
    // Whole seconds, then leftover cycles times truncated attoseconds per cycle; clock 3 and 4
    // cycles give 1 s plus 333333333333333333 as.
    i128 want = static_cast<i128>(cycles / clock) * ATTO + static_cast<i128>(cycles % clock) * per;
    ASSERT_EQ(sim_time::from_cycles(cycles, clock), from_total(want)) << i;

    sim_time c = random_time(rng, 100000);
    // Truncates: half a second at clock 3 gives 1 cycle, not 2.
    ASSERT_EQ(sim_time::to_cycles(c, clock), static_cast<uint64_t>(static_cast<i128>(c.seconds) * clock +
                                                                   (c.attoseconds * static_cast<i128>(clock)) / ATTO));
  }
}

TEST(SimTime, NeverAndEdges) {
  const sim_time never = sim_time::never();
  const sim_time one_atto{0, 1};
  // Subtraction borrows as addition carries: {1,0} - {2,1} is -1 s - 1 as, stored as {-2, ATTO-1}.
  struct Case {
    const char *what;
    sim_time got, want;
  } cases[] = {
      {"never + x", never + one_atto, never},
      {"x + never", one_atto + never, never},
      {"sum past the limit", sim_time{999999999, ATTO - 1} + one_atto, never},
      {"never - x", never - one_atto, never},
      {"earlier - later", sim_time{1, 0} - sim_time{2, 1}, sim_time{-2, ATTO - 1}},
      {"carry", sim_time{0, ATTO - 1} + one_atto, sim_time{1, 0}},
      {"from_hz 60", sim_time::from_hz(60.0), sim_time{0, 16666666666666666}},
      {"from_hz 0.5", sim_time::from_hz(0.5), sim_time{2, 0}},
      {"from_hz 0", sim_time::from_hz(0.0), never},
      {"from_cycles clock 0", sim_time::from_cycles(5, 0), never},
      {"from_cycles one second", sim_time::from_cycles(102400000, 102400000), sim_time{1, 0}},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // A stored never is exactly 1e9 seconds and 0 attoseconds.
  sim_time s = sim_time{999999999, 5} + sim_time{5, 0};
  EXPECT_EQ(s.seconds, 1000000000);
  EXPECT_EQ(s.attoseconds, 0);
}

TEST(SimTime, MulAndDivRules) {
  sim_time big{123456789, 987654321987654321};
  big.mul_assign(0);
  EXPECT_EQ(big, sim_time::zero());
  // Unlike a finite time, never times zero stays never.
  sim_time n = sim_time::never();
  n.mul_assign(0);
  EXPECT_TRUE(n.is_never());
  // Doubling 5e8 s reaches the 1e9 s never limit.
  sim_time ov{500000000, 0};
  ov.mul_assign(2);
  EXPECT_TRUE(ov.is_never());
  sim_time one{0, 1};
  one.div_assign(2);
  EXPECT_EQ(one, (sim_time{0, 1}));
  sim_time same{3, 7};
  same.div_assign(1);
  EXPECT_EQ(same, (sim_time{3, 7})) << "dividing by one must not change the value";
  sim_time keep{3, 7};
  keep.div_assign(0);
  EXPECT_EQ(keep, (sim_time{3, 7}));
}
