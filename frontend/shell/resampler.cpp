#include "frontend/shell/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Zero crossings of the sinc on each side at the lower of the two rates,
// and the window's shape: 16 and 6 keep the band to 7/16 of that rate flat
// and its images 60 dB down, at 32 taps when upsampling.
constexpr int32_t ZERO_CROSSINGS = 16;
constexpr double KAISER_BETA = 6.0;
// How much of the way to a new step each output frame goes: the ratio
// glides over about a thousand frames instead of jumping.
constexpr double GLIDE = 1.0 / 1024;
// The filter runs on four-float vectors, two per channel and step; taps
// are a multiple of this.
constexpr int32_t LANES = 8;
typedef float v4 __attribute__((vector_size(16)));

v4 load(const float *p) {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The filter's impulse response at `t` input frames from its centre, for a
// cutoff at `scale` times the input's Nyquist frequency and a window of
// `half` frames on each side. At scale 1 it is exactly zero on every whole
// frame but the centre, so that a whole-frame position copies its input.
double kernel(double t, double scale, int32_t half) {
  if (std::abs(t) >= half) return 0;
  const double x = scale * t;
  double sinc = 1;
  if (x != 0) sinc = x == std::round(x) ? 0 : std::sin(M_PI * x) / (M_PI * x);
  const double u = t / half;
  return scale * sinc * bessel_i0(KAISER_BETA * std::sqrt(1 - u * u)) / bessel_i0(KAISER_BETA);
}

int16_t to_sample(float v) {
  // The filter rings over a full-scale step; the ringing is clipped.
  // Rounds half away from zero, on the conversion that truncates.
  const float c = std::clamp(v, -32768.0f, 32767.0f);
  return int16_t(c + (c < 0 ? -0.5f : 0.5f));
}

}  // namespace

bool resampler_setup(audio_resampler &r, int32_t in_rate, int32_t out_rate) {
  r.taps = 0;
  if (in_rate <= 0 || out_rate <= 0 || int64_t(in_rate) > 4 * int64_t(out_rate) ||
      64 * int64_t(in_rate) < int64_t(out_rate))
    return false;
  // Above the output's rate the cutoff follows the output, and the filter
  // grows to keep its zero crossings.
  const double scale = std::min(1.0, double(out_rate) / in_rate);
  int32_t half = int32_t(std::ceil(ZERO_CROSSINGS / scale));
  half = std::min((half + LANES / 2 - 1) / (LANES / 2) * (LANES / 2), RESAMPLER_MAX_TAPS / 2);
  r.taps = 2 * half;
  r.whole_copies = scale == 1.0;
  // Rows 0..PHASES (the last only for the differences), each scaled to a
  // gain of exactly 1 for a constant.
  double row[RESAMPLER_MAX_TAPS], next[RESAMPLER_MAX_TAPS];
  const auto make_row = [&](int32_t p, double *out) {
    const double frac = double(p) / RESAMPLER_PHASES;
    double sum = 0;
    for (int32_t j = 0; j < r.taps; j++) sum += out[j] = kernel(frac + half - 1 - j, scale, half);
    for (int32_t j = 0; j < r.taps; j++) out[j] /= sum;
  };
  make_row(0, row);
  for (int32_t p = 0; p < RESAMPLER_PHASES; p++) {
    make_row(p + 1, next);
    float *c = r.table + size_t(p) * 2 * size_t(r.taps);
    for (int32_t j = 0; j < r.taps; j++) {
      c[j] = float(row[j]);
      c[r.taps + j] = float(next[j] - row[j]);
    }
    std::memcpy(row, next, sizeof row);
  }
  r.nominal = double(in_rate) / out_rate;
  resampler_clear(r);
  return true;
}

void resampler_clear(audio_resampler &r) {
  // Silence before the first frame, so that the first output lies on it.
  const int32_t half = r.taps / 2;
  r.have = std::max(half - 1, 0);
  std::fill(r.left, r.left + r.have, 0.0f);
  std::fill(r.right, r.right + r.have, 0.0f);
  r.base = r.have;
  r.frac = 0;
  r.step = r.step_to = r.nominal;
}

void resampler_ratio(audio_resampler &r, double ratio) {
  if (ratio > 0) r.step_to = r.nominal / ratio;
}

void resampler_put(audio_resampler &r, const int16_t *stereo, int32_t frames) {
  if (r.taps == 0) return;
  // Drop what no output frame reaches any more. The position's fraction is
  // kept apart from its whole frames, so that where the blocks fall never
  // changes a rounding.
  const int32_t drop = std::max(r.base - r.taps / 2 + 1, 0);
  if (drop > 0) {
    std::memmove(r.left, r.left + drop, size_t(r.have - drop) * sizeof(float));
    std::memmove(r.right, r.right + drop, size_t(r.have - drop) * sizeof(float));
    r.have -= drop;
    r.base -= drop;
  }
  const int32_t room = int32_t(sizeof r.left / sizeof r.left[0]) - r.have;
  const int32_t n = std::clamp(frames, 0, std::min(room, RESAMPLER_MAX_PUT));
  for (int32_t i = 0; i < n; i++) {
    r.left[r.have + i] = stereo[2 * i];
    r.right[r.have + i] = stereo[2 * i + 1];
  }
  r.have += n;
}

int32_t resampler_get(audio_resampler &r, int16_t *out, int32_t capacity, int32_t channels) {
  if (r.taps == 0 || channels <= 0) return 0;
  const int32_t taps = r.taps, half = taps / 2, have = r.have;
  // The position and the step in locals: the loop writes output samples,
  // and the compiler cannot tell them from the resampler's own fields.
  int32_t base = r.base;
  double frac = r.frac, step = r.step;
  const double step_to = r.step_to;
  int32_t made = 0;
  while (made < capacity) {
    // A whole frame needs no look-ahead where it is copied: at the device's
    // own rate and no correction the sound goes out as soon as it comes in.
    const double x = frac * RESAMPLER_PHASES;
    if (base + (x == 0 && r.whole_copies ? 0 : half) >= have) break;
    const int32_t p = std::min(int32_t(x), RESAMPLER_PHASES - 1);
    const float w = float(x - p);
    const float *c = r.table + size_t(p) * 2 * size_t(taps), *d = c + taps;
    const float *l = r.left + base - half + 1, *rt = r.right + base - half + 1;
    v4 sl0 = {}, sl1 = {}, sr0 = {}, sr1 = {};
    const v4 wv = {w, w, w, w};
    for (int32_t j = 0; j < taps; j += LANES) {
      const v4 c0 = load(c + j) + wv * load(d + j), c1 = load(c + j + 4) + wv * load(d + j + 4);
      sl0 += c0 * load(l + j);
      sl1 += c1 * load(l + j + 4);
      sr0 += c0 * load(rt + j);
      sr1 += c1 * load(rt + j + 4);
    }
    const v4 sl = sl0 + sl1, sr = sr0 + sr1;
    const float vl = (sl[0] + sl[2]) + (sl[1] + sl[3]);
    const float vr = (sr[0] + sr[2]) + (sr[1] + sr[3]);
    int16_t *o = out + size_t(made) * size_t(channels);
    if (channels == 2) {
      o[0] = to_sample(vl);
      o[1] = to_sample(vr);
    } else if (channels == 1) {
      o[0] = to_sample(0.5f * (vl + vr));
    } else {
      o[0] = to_sample(vl);
      o[1] = to_sample(vr);
      for (int32_t ch = 2; ch < channels; ch++) o[ch] = 0;
    }
    made++;
    step += (step_to - step) * GLIDE;
    frac += step;
    // The step is below the filter's length, so a truncation does for floor.
    const int32_t whole = int32_t(frac);
    base += whole;
    frac -= whole;
  }
  r.base = base;
  r.frac = frac;
  r.step = step;
  return made;
}
