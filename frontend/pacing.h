#pragma once
#include <algorithm>
#include <cstdint>

// Frame pacing at the game's own rate: real time owed to the game builds up
// in an accumulator that is capped at four frame periods, and each pass runs
// at most four whole periods of it. A stall therefore never turns into a long
// catch-up burst; the time beyond four frames is simply dropped.

constexpr int PACE_MAX_FRAMES = 4;

// The debt after `elapsed_ms` more milliseconds, capped at four periods.
inline double pace_accumulate(double acc_ms, double elapsed_ms, double period_ms) {
  return std::min(acc_ms + elapsed_ms, PACE_MAX_FRAMES * period_ms);
}

// Runs owed frames: while the debt covers a period, at most four times,
// calls run_one(), which returns whether the game still runs afterwards (a
// stopped game ends the pass). Returns the number of frames run.
// The comparison allows a nanosecond of rounding: four periods subtracted
// one by one from a debt capped at four periods can leave a hair less than
// the last period, which would otherwise run 3 frames and carry a full one.
constexpr double PACE_ROUNDING_MS = 1e-6;

template <typename F>
int pace_run(double &acc_ms, double period_ms, F &&run_one) {
  int frames = 0;
  while (frames < PACE_MAX_FRAMES && acc_ms >= period_ms - PACE_ROUNDING_MS) {
    frames++;
    acc_ms = std::max(0.0, acc_ms - period_ms);
    if (!run_one()) break;
  }
  return frames;
}

// Display sync applies only with vsync on a display that refreshes at
// (about) the game's 60 Hz; anything else falls back to the game rate.
inline bool pace_display_sync(int32_t pacing, int32_t vsync, bool mode_known, int32_t refresh_hz) {
  return pacing == 1 && vsync != 0 && mode_known && refresh_hz >= 59 && refresh_hz <= 61;
}

// The sleep at the end of a pass, in ms (0 = none): none while a game runs
// in front with vsync (the present blocks); 8 ms in a menu or without a game;
// else the rest of the frame period less 1 ms, when that exceeds 1 ms.
inline uint32_t pace_sleep_ms(bool running, bool menu_open, int32_t vsync, double period_ms, double acc_ms) {
  if (running && !menu_open && vsync) return 0;
  if (menu_open || !running) return 8;
  double rest = period_ms - acc_ms - 1.0;
  int64_t ms = int64_t(rest);
  return ms > 1 ? uint32_t(ms) : 0;
}
