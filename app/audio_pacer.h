#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The adapter's sound hand-out: turns the board's 16 kHz mono float stream into the frontend's 16-bit
// stereo with a latency of its own: nothing until 1,200 samples have
// gathered, then per frame the frame's share of the second (with the
// fraction carried) plus 1/32 of the backlog's distance from 500 samples,
// so the backlog settles near 31 ms whatever the frontend's pacing.
struct audio_pacer {
  std::vector<float> backlog;
  uint8_t primed = 0;
  double carry = 0.0;

  void reset();
  // Appends one frame's samples, writes what is due as interleaved stereo
  // (at most 4,096 frames) and returns the number of frames written.
  int32_t hand_out(const float *samples, size_t count, int16_t *out);
};

constexpr double AUDIO_FRAME_SHARE = 266.5600426496068;  // 16,000 / 60.024
constexpr size_t AUDIO_PRIME_SAMPLES = 1200;
constexpr int32_t AUDIO_TARGET_BACKLOG = 500;
constexpr int32_t AUDIO_MAX_FRAMES = 4096;

// One float sample as the frontend's 16-bit value.
int16_t audio_sample_to_i16(float v);
