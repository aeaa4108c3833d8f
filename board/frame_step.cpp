#include <cstdlib>
#include <memory>

#include "board/board.h"

namespace {

// One screen copy for the whole process: the frame buffer gets its pixels.
std::unique_ptr<vram_bitmap> screen_bitmap;

}  // namespace

void board_screen_bitmap_free() { screen_bitmap.reset(); }

void board::run_frame() {
  current_board = this;
  frame_done = 0;
  audio.clear();
  // Slices run until on_vblank sets frame_done; the recompiler is serviced only between frames.
  do {
    scheduler.timeslice();
  } while (!frame_done);
  service_recompiler();
}

sim_time board::time_until_pos(int32_t v, int32_t h) const {
  int64_t target = static_cast<int64_t>((v + 272) % 512) * line_period + static_cast<int64_t>(h) * pixel_period;
  const sim_time now = scheduler.time();
  // delta is now minus vblank_start; a gap of more than one second is clamped to plus or minus one
  // second.
  const int32_t ds = now.seconds - vblank_start.seconds;
  int64_t delta;
  if (ds == 0)
    delta = now.attoseconds - vblank_start.attoseconds;
  else if (ds == -1)
    delta = now.attoseconds - vblank_start.attoseconds - sim_time::ATTO_PER_SECOND;
  else if (ds >= 1)
    delta = sim_time::ATTO_PER_SECOND;
  else
    delta = -sim_time::ATTO_PER_SECOND;
  if (target <= delta + pixel_period / 2) target += frame_period;
  while (target <= delta) target += frame_period;
  return sim_time::from_atto(target - delta);
}

void board::on_vblank() {
  vblank_start = scheduler.time();
  vblank_end = vblank_start + sim_time::from_atto(vblank_period);
  frame_count++;
  render_screen();
  // The interrupt is held only while the processor is not halted, reset, disabled or
  // clock-stopped.
  if ((maincpu.next_suspend & (SUSPEND_HALT | SUSPEND_RESET | SUSPEND_DISABLE | SUSPEND_CLOCK)) == 0)
    maincpu.set_input_line(2, LINE_HOLD);
  vblank_timer->adjust(time_until_pos(240, 0), 0, sim_time::never());
  frame_done = 1;
}

void board::on_line_272() { line_timer->adjust(time_until_pos(0, 0), 0, sim_time::never()); }

void board::render_screen() {
  if (!screen_bitmap) {
    screen_bitmap = std::make_unique<vram_bitmap>();
    // If allocation fails, this frame is skipped and frame_buffer keeps its last picture; the next
    // vblank tries again.
    if (!screen_bitmap->allocate(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_WIDTH)) {
      screen_bitmap.reset();
      return;
    }
    std::atexit(&board_screen_bitmap_free);
  }
  blitter.copy_screen(*screen_bitmap, clip_rect{0, SCREEN_WIDTH - 1, 0, SCREEN_HEIGHT - 1});
  if (frame_buffer.size() != static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT)
    frame_buffer.assign(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, 0);
  for (int32_t y = 0; y < SCREEN_HEIGHT; y++) {
    const uint32_t *src = screen_bitmap->pixels + static_cast<size_t>(y) * screen_bitmap->pitch;
    uint32_t *dst = frame_buffer.data() + static_cast<size_t>(y) * SCREEN_WIDTH;
    for (int32_t x = 0; x < SCREEN_WIDTH; x++) dst[x] = src[x] & 0x00FFFFFF;
  }
}

void board::update_sound() {
  sample_clock &c = sound_clock;
  if (c.rate == 0 || c.period <= 0) return;
  const sim_time now = scheduler.time();
  const int32_t s = now.seconds;
  const int64_t a = now.attoseconds;
  if (s < c.second || (s == c.second && a <= c.period * static_cast<int64_t>(c.index))) return;
  // k is the first sample at or after now: 1 ms into a second at 62.5e12 attoseconds per sample
  // gives k = 16. An index reaching the rate wraps into the next second.
  const int64_t k = (a + c.period - 1) / c.period;
  if (s == c.second && static_cast<int64_t>(c.index) >= k) return;
  const int32_t s0 = c.second;
  const uint32_t i0 = c.index;
  c.second = s;
  c.index = static_cast<uint32_t>(k);
  if (k >= static_cast<int64_t>(c.rate)) {
    c.index = static_cast<uint32_t>(k - c.rate);
    c.second = s + 1;
  }
  // n spans the old position to the new across seconds; total advances even when n is zero.
  const int64_t n = static_cast<int64_t>(c.second - s0) * c.rate + c.index - static_cast<int64_t>(i0);
  c.total += n;
  if (n <= 0) return;
  std::vector<float> first(static_cast<size_t>(n), 0.0f), second(static_cast<size_t>(n), 0.0f);
  ymz.render(first.data(), second.data(), static_cast<int>(n));
  // Only the second rendered buffer is appended to audio.
  audio.insert(audio.end(), second.begin(), second.end());
}
