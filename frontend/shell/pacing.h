#pragma once
#include <algorithm>
#include <cstdint>

// Frame pacing at the game's own rate: real time owed to the game builds up
// in an accumulator that is capped at four frame periods, and each pass runs
// at most four whole periods of it. A stall therefore never turns into a long
// catch-up burst; the time beyond four frames is simply dropped.

constexpr int PACE_MAX_FRAMES = 4;
// A pass in a menu or without a game waits this long for the next.
constexpr uint32_t PACE_IDLE_MS = 8;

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

// Whether the present of a pass waited for the display: vsync is asked for,
// the pass presented, and from its start to the present's return it lasted
// (nearly) a refresh period. A renderer that ignores vsync (SDL's software
// renderer, a display server without refresh) returns at once, and the pass
// is as short as its work; a millisecond of slack covers a display whose
// refresh is a little faster than the whole hertz it reports.
inline bool pace_present_blocked(int32_t vsync, bool presented, double pass_ms, double refresh_period_ms) {
  return vsync != 0 && presented && pass_ms >= refresh_period_ms - 1.0;
}

// Display sync without a blocking present: when the next pass is due, in
// counter ticks. Due times follow each other one refresh period apart while
// the loop keeps up, so that sleeping whole milliseconds evens out over the
// passes; a pass that starts more than a period off its due time (the first
// one, or after a stall) starts the count again from its own start.
inline uint64_t pace_next_due(uint64_t due, uint64_t pass_start, uint64_t period_ticks) {
  const bool on_time = due != 0 && pass_start < due + period_ticks && due < pass_start + period_ticks;
  return (on_time ? due : pass_start) + period_ticks;
}

// What the end of a pass knows for its sleep.
struct pace_pass {
  bool running, menu_open, paused;
  bool display_sync;     // the pass ran its frame in display-sync mode
  bool present_blocked;  // see pace_present_blocked
  double period_ms;      // the game's frame period
  double acc_ms;         // time owed to the game after the pass's frames
  double due_ms;         // display sync: time left until the next pass is due
};

// The sleep at the end of a pass, in ms (0 = none). A menu or no game: 8 ms.
// A present that waited for the display has paced the pass already: none.
// Otherwise the loop sleeps itself instead of spinning: in display sync
// until the next pass is due; at the game rate until the next frame is owed,
// less 1 ms, but at least 1 ms while none is owed yet (a frame owed already,
// beyond the four of a pass, runs at once); a paused game owes nothing, so
// it sleeps a whole period less 1 ms.
inline uint32_t pace_sleep_ms(const pace_pass &p) {
  if (p.menu_open || !p.running) return PACE_IDLE_MS;
  if (p.present_blocked) return 0;
  if (p.paused) return uint32_t(std::max(1.0, p.period_ms - 1.0));
  if (p.display_sync) return p.due_ms > 0 ? uint32_t(p.due_ms) : 0;
  const double rest = p.period_ms - p.acc_ms;
  if (rest <= PACE_ROUNDING_MS) return 0;
  const int64_t ms = int64_t(rest - 1.0);
  return ms > 1 ? uint32_t(ms) : 1;
}
