#include "frontend/pacing.h"

#include <gtest/gtest.h>

namespace {

TEST(Pacing, StallRunsAtMostFourFrames) {
  const double period = 1000.0 / 60.024;
  double acc = pace_accumulate(0, 100.0, period);
  EXPECT_NEAR(acc, 4 * period, 1e-9);
  EXPECT_NEAR(acc, 66.64, 0.01);
  int calls = 0;
  EXPECT_EQ(pace_run(acc, period, [&] { calls++; return true; }), 4);
  EXPECT_EQ(calls, 4);
  EXPECT_NEAR(acc, 0.0, 1e-9);
  // Time within a period is carried over, not lost.
  acc = pace_accumulate(acc, 25.0, period);
  EXPECT_EQ(pace_run(acc, period, [&] { return true; }), 1);
  EXPECT_NEAR(acc, 25.0 - period, 1e-9);
  acc = pace_accumulate(acc, 10.0, period);
  EXPECT_EQ(pace_run(acc, period, [&] { return true; }), 1);
  EXPECT_NEAR(acc, 35.0 - 2 * period, 1e-9);
}

TEST(Pacing, StoppedGameEndsThePass) {
  const double period = 1000.0 / 60.0;
  double acc = pace_accumulate(0, 1000.0, period);
  int calls = 0;
  EXPECT_EQ(pace_run(acc, period, [&] { return ++calls < 2; }), 2);
  EXPECT_EQ(calls, 2);
  EXPECT_NEAR(acc, 2 * period, 1e-9);
}

TEST(Pacing, DisplaySyncNeedsVsyncAndSixtyHertz) {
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
  EXPECT_EQ(pace_sleep_ms(true, false, 1, period, 0), 0u);
  EXPECT_EQ(pace_sleep_ms(true, true, 1, period, 0), 8u);
  EXPECT_EQ(pace_sleep_ms(false, false, 0, period, 0), 8u);
  EXPECT_EQ(pace_sleep_ms(true, false, 0, period, 2.0), 13u);
  EXPECT_EQ(pace_sleep_ms(true, false, 0, period, 15.0), 0u);
}

}  // namespace
