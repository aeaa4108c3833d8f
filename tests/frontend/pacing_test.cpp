/*
 * Checks the frame pacing helpers from outside. It covers how elapsed time becomes owed game
 * frames and how many run per pass, when display sync may be used, how long a pass sleeps, when a
 * present counts as having waited for the display, and how the next due time is carried. The last
 * test chains pace_next_due and pace_sleep_ms over a simulated microsecond clock, once per pass,
 * as a loop would.
 */
#include "frontend/shell/pacing.h"

#include <gtest/gtest.h>

namespace {

TEST(Pacing, StallRunsAtMostFourFrames) {
  // About 16.66 ms: the 100 ms stall is cut to four periods, about 66.64 ms, rather than owed
  // whole.
  const double period = 1000.0 / 60.024;
  double acc = pace_accumulate(0, 100.0, period);
  EXPECT_NEAR(acc, 4 * period, 1e-9);
  EXPECT_NEAR(acc, 66.64, 0.01);
  int calls = 0;
  // pace_run calls the frame once per whole period in acc, taking each period off, and returns the
  // count.
  EXPECT_EQ(pace_run(acc, period,
                     [&] {
                       calls++;
                       return true;
                     }),
            4);
  EXPECT_EQ(calls, 4);
  EXPECT_NEAR(acc, 0.0, 1e-9);
  // Time within a period is carried over, not lost.
  acc = pace_accumulate(acc, 25.0, period);
  EXPECT_EQ(pace_run(acc, period, [&] { return true; }), 1);
  // 25 ms pays one frame and keeps about 8.34 ms; adding 10 makes about 18.34, enough for one more
  // frame, leaving 35 less two periods.
  EXPECT_NEAR(acc, 25.0 - period, 1e-9);
  acc = pace_accumulate(acc, 10.0, period);
  EXPECT_EQ(pace_run(acc, period, [&] { return true; }), 1);
  EXPECT_NEAR(acc, 35.0 - 2 * period, 1e-9);
}

TEST(Pacing, StoppedGameEndsThePass) {
  const double period = 1000.0 / 60.0;
  double acc = pace_accumulate(0, 1000.0, period);
  int calls = 0;
  // The call that returns false still counts and pays its period, so 2 of the 4 owed periods stay
  // in acc.
  EXPECT_EQ(pace_run(acc, period, [&] { return ++calls < 2; }), 2);
  EXPECT_EQ(calls, 2);
  EXPECT_NEAR(acc, 2 * period, 1e-9);
}

TEST(Pacing, DisplaySyncNeedsVsyncAndSixtyHertz) {
  // Only a first argument of 1, a nonzero second and a true third pass; 59, 60 and 61 Hz pass, 75
  // does not.
  EXPECT_TRUE(pace_display_sync(1, 1, true, 60));
  EXPECT_TRUE(pace_display_sync(1, 5, true, 59));
  EXPECT_TRUE(pace_display_sync(1, 1, true, 61));
  EXPECT_FALSE(pace_display_sync(1, 1, true, 75));
  EXPECT_FALSE(pace_display_sync(1, 0, true, 60));
  EXPECT_FALSE(pace_display_sync(2, 1, true, 60));
  EXPECT_FALSE(pace_display_sync(1, 1, false, 60));
}

TEST(Pacing, Sleep) {
  const double period = 1000.0 / 60.0;
  auto pass = [&](bool running, bool menu, bool paused, bool sync, bool blocked, double acc, double due) {
    return pace_pass{running, menu, paused, sync, blocked, period, acc, due};
  };
  struct sleep_case {
    const char *what;
    pace_pass pass;
    uint32_t ms;
  } cases[] = {
      {"menu over a game", pass(true, true, false, false, false, 0, 0), 8},
      {"menu over a game, present blocked", pass(true, true, false, false, true, 0, 0), 8},
      {"no game", pass(false, false, false, false, false, 0, 0), 8},
      {"game, the present waited for the display", pass(true, false, false, false, true, 0, 0), 0},
      {"display sync, the present waited", pass(true, false, false, true, true, 0, 12.7), 0},
      {"game rate: the rest of the period less 1 ms", pass(true, false, false, false, false, 2.0, 0), 13},
      {"game rate: 2 ms and more left", pass(true, false, false, false, false, 14.6, 0), 1},
      {"game rate: a frame due within 1 ms naps, not spins", pass(true, false, false, false, false, 16.0, 0), 1},
      {"game rate: a frame owed beyond the four runs at once", pass(true, false, false, false, false, period, 0), 0},
      {"paused: nothing owed, a whole period", pass(true, false, true, false, false, 16.0, 0), 15},
      {"paused, the present waited", pass(true, false, true, false, true, 0, 0), 0},
      {"display sync: until the next pass is due", pass(true, false, false, true, false, 0, 12.7), 12},
      {"display sync: late", pass(true, false, false, true, false, 0, -3.0), 0},
  };
  // For instance, 16.67 less 2.0 owed, less 1 ms, is 13.67, cut to 13. With 16.0 owed the rest is
  // below zero, yet the sleep is still 1. Paused sleeps 16.67 less 1 whatever is owed. A menu or
  // no game sleeps 8.
  for (const sleep_case &c : cases) EXPECT_EQ(pace_sleep_ms(c.pass), c.ms) << c.what;
}

TEST(Pacing, PresentBlockedOnlyWhenItTookARefresh) {
  // clang-format off
  struct blocked_case {
    int32_t vsync;
    bool presented;
    double pass_ms, refresh_ms;
    bool blocked;
  } cases[] = {
      {1, true, 16.6, 1000.0 / 60, true},    // locked to a 60 Hz display
      {1, true, 15.8, 1000.0 / 60, true},    // a display a little faster than it says
      {1, true, 2.0, 1000.0 / 60, false},    // returned at once
      {1, true, 14.0, 1000.0 / 60, false},
      {1, true, 7.0, 1000.0 / 144, true},
      {1, false, 16.6, 1000.0 / 60, false},  // nothing presented
      {0, true, 16.6, 1000.0 / 60, false},   // vsync off: a slow pass is only slow
  };
  // clang-format on
  for (const blocked_case &c : cases)
    EXPECT_EQ(pace_present_blocked(c.vsync, c.presented, c.pass_ms, c.refresh_ms), c.blocked)
        << c.pass_ms << " ms of " << c.refresh_ms;
}

TEST(Pacing, NextDueCarriesWhileOnTime) {
  const uint64_t T = 16667;
  // A due time near now moves on by one period, so small oversleeps do not drift. A now past due
  // plus a period, or a due far ahead, restarts at now plus a period.
  EXPECT_EQ(pace_next_due(0, 1000000, T), 1000000 + T);                        // the first pass
  EXPECT_EQ(pace_next_due(1000000, 999500, T), 1000000 + T);                   // woke a little early
  EXPECT_EQ(pace_next_due(1000000, 1000090, T), 1000000 + T);                  // woke a little late
  EXPECT_EQ(pace_next_due(1000000, 1000000 + T + 5, T), 1000000 + 2 * T + 5);  // stalled: count again
  EXPECT_EQ(pace_next_due(1000000 + 3 * T, 1000000, T), 1000000 + T);          // a due time from another count
}

// Display sync on a renderer whose present returns at once, simulated with
// whole-millisecond sleeps that overshoot: the passes keep the display's rate
// on average, every pass sleeps, and none runs two periods late.
TEST(Pacing, DisplaySyncWithoutBlockingKeepsTheRefreshRate) {
  const double refresh_ms = 1000.0 / 60;
  const uint64_t T = uint64_t(refresh_ms * 1000);  // microsecond ticks
  for (const double work_ms : {0.3, 4.0, 12.5}) {
    uint64_t now = 5000000, due = 0, first = now;
    int32_t passes = 0, sleepless = 0;
    for (; passes < 600; passes++) {
      const uint64_t start = now;
      now += uint64_t(work_ms * 1000);
      // due follows each pass's start, so the work falls inside the period rather than being added
      // to it.
      due = pace_next_due(due, start, T);
      // The signed cast turns a due time already behind now into negative milliseconds, not a huge
      // unsigned value.
      pace_pass p{true, false, false, true, false, 1000.0 / 60.024, 0, double(int64_t(due - now)) / 1000.0};
      const uint32_t ms = pace_sleep_ms(p);
      if (ms == 0) sleepless++;
      now += uint64_t(ms) * 1000 + 80;  // the sleep overshoots by 80 us
    }
    const double rate = passes * 1000.0 / (double(now - first) / 1000.0);
    EXPECT_NEAR(rate, 60.0, 0.1) << work_ms << " ms of work";
    EXPECT_EQ(sleepless, 0) << work_ms << " ms of work";
  }
}

}  // namespace
