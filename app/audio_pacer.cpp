#include <algorithm>

#include "app/audio_pacer.h"

int16_t audio_sample_to_i16(float f) {
  const float v = f * 32768.0f;
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  if (v != v) return 0;  // never hand a NaN to the integer conversion
  return static_cast<int16_t>(v);
}

void audio_pacer::reset() {
  backlog.clear();
  primed = 0;
  carry = 0.0;
}

int32_t audio_pacer::hand_out(const float *samples, size_t count, int16_t *out) {
  backlog.insert(backlog.end(), samples, samples + count);
  const int64_t n = static_cast<int64_t>(backlog.size());
  int64_t due = 0;
  if (!primed) {
    // The first output waits for 75 ms of sound so the device never starves
    // while the pacing settles.
    if (n >= static_cast<int64_t>(AUDIO_PRIME_SAMPLES)) {
      primed = 1;
      due = n - AUDIO_TARGET_BACKLOG;
    }
  } else {
    carry += AUDIO_FRAME_SHARE;
    const int64_t whole = static_cast<int64_t>(carry);
    carry -= static_cast<double>(whole);
    due = whole + (n - AUDIO_TARGET_BACKLOG) / 32;  // truncates toward zero, also when below target
    if (due < 1) due = 0;
  }
  due = std::min<int64_t>(std::min<int64_t>(due, n), AUDIO_MAX_FRAMES);
  for (int64_t i = 0; i < due; i++) {
    const int16_t s = audio_sample_to_i16(backlog[static_cast<size_t>(i)]);
    out[2 * i] = s;
    out[2 * i + 1] = s;
  }
  backlog.erase(backlog.begin(), backlog.begin() + due);
  return static_cast<int32_t>(due);
}
