// The conversion from the game's rate to the device's, measured from outside:
// pure tones through it at fixed and at moving ratios, their frequency from
// zero crossings and their level (and what else came out) from a windowed
// DFT of the output, against the tone that went in.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/shell/resampler.h"

namespace {

std::unique_ptr<audio_resampler> make_resampler(int32_t in_rate, int32_t out_rate) {
  auto r = std::make_unique<audio_resampler>();
  EXPECT_TRUE(resampler_setup(*r, in_rate, out_rate)) << in_rate << " to " << out_rate;
  return r;
}

std::vector<int16_t> stereo_tone(double rate, double hz, double amplitude, int32_t frames) {
  std::vector<int16_t> s(size_t(frames) * 2);
  for (int32_t i = 0; i < frames; i++) {
    s[2 * size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    s[2 * size_t(i) + 1] = int16_t(std::lround(-amplitude * std::sin(2 * M_PI * hz * i / rate)));
  }
  return s;
}

// Feeds `in` (stereo) in blocks of the given sizes, in turn, setting the
// ratio that `ratio_of` gives for each block first, and returns every output
// frame (stereo).
template <typename RatioOf>
std::vector<int16_t> convert(audio_resampler &r, const std::vector<int16_t> &in, const std::vector<int32_t> &blocks,
                             RatioOf ratio_of, int32_t capacity = 4096) {
  std::vector<int16_t> out, buf(size_t(capacity) * 2);
  const int32_t frames = int32_t(in.size() / 2);
  for (int32_t at = 0, k = 0; at < frames; k++) {
    const int32_t n = std::min(blocks[size_t(k) % blocks.size()], frames - at);
    resampler_ratio(r, ratio_of(k));
    resampler_put(r, in.data() + 2 * size_t(at), n);
    for (int32_t got; (got = resampler_get(r, buf.data(), capacity, 2)) > 0;)
      out.insert(out.end(), buf.begin(), buf.begin() + 2 * long(got));
    at += n;
  }
  return out;
}

std::vector<int16_t> convert_at(audio_resampler &r, const std::vector<int16_t> &in, double ratio,
                                const std::vector<int32_t> &blocks = {267}) {
  return convert(r, in, blocks, [ratio](int32_t) { return ratio; });
}

// The left channel's level at `hz` over `count` frames from `at`, through a
// Hann window, as the amplitude of a sine (exact for a pure tone at `hz`).
double level_at(const std::vector<int16_t> &s, size_t at, size_t count, double hz, double rate) {
  const std::complex<double> turn = std::polar(1.0, -2 * M_PI * hz / rate);
  std::complex<double> phasor = 1, sum = 0;
  double weight = 0;
  for (size_t i = 0; i < count; i++) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(count));
    sum += w * double(s[2 * (at + i)]) * phasor;
    phasor *= turn;
    weight += w;
  }
  return 2 * std::abs(sum) / weight;
}

double db(double level, double against) { return 20 * std::log10(level / against); }

// The left channel's frequency over the span, from its rising zero crossings.
double crossing_hz(const std::vector<int16_t> &s, size_t at, size_t count, double rate) {
  size_t crossings = 0, first = 0, last = 0;
  for (size_t i = at + 1; i < at + count; i++)
    if (s[2 * (i - 1)] < 0 && s[2 * i] >= 0) {
      // Where the line between the two samples crosses, in 1/1000 frames.
      const double x = double(i - 1) + double(-s[2 * (i - 1)]) / double(s[2 * i] - s[2 * (i - 1)]);
      if (!crossings) first = size_t(x * 1000);
      last = size_t(x * 1000);
      crossings++;
    }
  return crossings > 1 ? double(crossings - 1) * rate * 1000 / double(last - first) : 0.0;
}

TEST(Resampler, TonesKeepFrequencyAndLevelToSevenSixteenthsOfTheLowerRate) {
  // clang-format off
  const struct {
    int32_t in_rate, out_rate;
    double ratio;
  } rows[] = {
      {16000, 48000, 1.0}, {16000, 48000, 1.005}, {16000, 48000, 0.995}, {16000, 48000, 1.0013},
      {22050, 48000, 1.0}, {16000, 44100, 0.998}, {48000, 44100, 1.0},   {48000, 48000, 1.004},
  };
  // clang-format on
  for (const auto &r : rows) {
    const double top = 7.0 / 16 * std::min(r.in_rate, r.out_rate);
    for (double hz : {250.0, 1000.0, 3000.0, 5500.0, 6000.0, 6500.0, top}) {
      SCOPED_TRACE(std::to_string(r.in_rate) + " to " + std::to_string(r.out_rate) + " at " + std::to_string(r.ratio) +
                   ", " + std::to_string(hz) + " Hz");
      auto rs = make_resampler(r.in_rate, r.out_rate);
      const std::vector<int16_t> out = convert_at(*rs, stereo_tone(r.in_rate, hz, 12000, r.in_rate * 2), r.ratio);
      ASSERT_GT(out.size(), size_t(r.out_rate) * 3);
      // A tone at f comes out at f / ratio, at its own level.
      const double want_hz = hz / r.ratio;
      const size_t at = size_t(r.out_rate / 4), count = size_t(r.out_rate);
      EXPECT_NEAR(crossing_hz(out, at, count, r.out_rate), want_hz, want_hz * 2e-5);
      EXPECT_NEAR(db(level_at(out, at, count, want_hz, r.out_rate), 12000), 0.0, 0.02);
      // Its images (mirrored at the input's rate) are 55 dB down or more.
      if (r.in_rate < r.out_rate)
        for (double image : {r.in_rate - hz, r.in_rate + hz}) {
          if (image / r.ratio >= r.out_rate / 2.0) continue;
          EXPECT_LT(db(level_at(out, at, count, image / r.ratio, r.out_rate), 12000), -55.0) << "image " << image;
        }
    }
  }
}

TEST(Resampler, MovingRatioGlidesWithoutAClick) {
  // The ratio swings between 0.995 and 1.005 every two seconds, set before
  // each 267-frame block as the rate control sets it; or it jumps straight
  // across after 2 seconds.
  const double rate = 16000, hz = 1000;
  const std::vector<int16_t> in = stereo_tone(rate, hz, 12000, int32_t(rate) * 6);
  const struct {
    const char *name;
    double (*ratio)(int32_t block);
  } rows[] = {
      {"swing", [](int32_t k) { return 1 + 0.005 * std::sin(2 * M_PI * k * 267 / 32000.0); }},
      {"jump", [](int32_t k) { return k < 120 ? 0.995 : 1.005; }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    auto rs = make_resampler(16000, 48000);
    const std::vector<int16_t> out = convert(*rs, in, {267}, r.ratio);
    // Nothing lost or doubled: as many frames as the ratios ask for, less
    // the filter's look-ahead (16 input frames) and what the glide lags by.
    double want = 0;
    for (int32_t k = 0; k * 267 < int32_t(in.size() / 2); k++)
      want += 3 * r.ratio(k) * std::min(267, int32_t(in.size() / 2) - k * 267);
    EXPECT_NEAR(double(out.size() / 2), want - 48, 15.0);
    // Every tenth of a second: the tone at its level, its pitch within the
    // ratio's swing, and nothing else above 2 kHz but the filter's own
    // residue (a click or a lost frame spreads over the whole band).
    for (size_t at = 4800; at + 4800 <= out.size() / 2; at += 4800) {
      const double f = crossing_hz(out, at, 4800, 48000);
      EXPECT_GE(f, hz / 1.005 - 0.2) << at;
      EXPECT_LE(f, hz / 0.995 + 0.2) << at;
      EXPECT_NEAR(db(level_at(out, at, 4800, f, 48000), 12000), 0.0, 0.05) << at;
      double above = 0;
      for (double g = 2000; g < 24000; g += 250) above += std::pow(level_at(out, at, 4800, g, 48000), 2);
      EXPECT_LT(10 * std::log10(above / (12000.0 * 12000.0)), -70.0) << at;
    }
  }
  // The jump, in 5 ms steps: the pitch passes through values between the
  // two for tens of milliseconds instead of switching at once.
  auto rs = make_resampler(16000, 48000);
  const std::vector<int16_t> out = convert(*rs, in, {267}, rows[1].ratio);
  const double low = hz / 1.005, high = hz / 0.995, margin = (high - low) / 10;
  int32_t between = 0;
  for (size_t at = 48000 * 3 / 2; at + 240 <= size_t(48000 * 5 / 2); at += 240) {
    const double f = crossing_hz(out, at, 240, 48000);
    between += f > low + margin && f < high - margin;
  }
  EXPECT_GE(between, 4);
}

TEST(Resampler, SameOutputWhateverTheBlocksAndTheRoomForIt) {
  const std::vector<int16_t> in = stereo_tone(16000, 3100, 20000, 6000);
  for (double ratio : {1.0, 1.003, 0.9951}) {
    auto one = make_resampler(16000, 48000);
    const std::vector<int16_t> whole = convert_at(*one, in, ratio, {4096});
    for (const std::vector<int32_t> &blocks : std::vector<std::vector<int32_t>>{{1536, 7, 1, 300}, {266, 267}, {1}}) {
      auto r = make_resampler(16000, 48000);
      EXPECT_EQ(convert(
                    *r, in, blocks, [ratio](int32_t) { return ratio; }, 50),
                whole)
          << "ratio " << ratio << ", first block " << blocks[0];
    }
  }
}

TEST(Resampler, DeviceRateAtRatioOnePassesFramesUnchangedAndAtOnce) {
  auto r = make_resampler(48000, 48000);
  std::vector<int16_t> in(2 * 1000);
  for (size_t i = 0; i < in.size(); i++) in[i] = int16_t((i * 7919) % 65536 - 32768);
  resampler_put(*r, in.data(), 1000);
  std::vector<int16_t> out(2 * 1000);
  EXPECT_EQ(resampler_get(*r, out.data(), 1000, 2), 1000);
  EXPECT_EQ(out, in);
}

TEST(Resampler, FullScaleSquareIsClippedNeverWrapped) {
  // A full-scale square of 8-frame halves: the filter rings past full scale
  // at every edge. The ringing is clipped: the output changes sign once per
  // edge of the input, and never leaps by more than an edge can.
  std::vector<int16_t> in(2 * 4000);
  for (size_t i = 0; i < in.size(); i++) in[i] = (i / 2) % 16 < 8 ? int16_t(32767) : int16_t(-32768);
  for (double ratio : {1.0, 1.005, 0.995}) {
    auto r = make_resampler(16000, 48000);
    const std::vector<int16_t> out = convert_at(*r, in, ratio);
    ASSERT_GT(out.size(), 2u * 11000);
    int32_t sign_changes = 0, largest_leap = 0;
    for (size_t j = 1; j < out.size() / 2; j++) {
      sign_changes += (out[2 * j - 2] < 0) != (out[2 * j] < 0);
      largest_leap = std::max(largest_leap, std::abs(out[2 * j] - out[2 * j - 2]));
    }
    // Edges after frames 8, 16, ... up to the last frame that came out.
    const double frames_out = double(out.size() / 2) / (3 * ratio);
    EXPECT_NEAR(sign_changes, frames_out / 8, 1.0) << "ratio " << ratio;
    EXPECT_LT(largest_leap, 45000) << "ratio " << ratio;
  }
}

TEST(Resampler, ChannelsOfTheDevice) {
  // clang-format off
  const struct {
    int32_t channels;
    std::vector<int16_t> frame;
  } rows[] = {
      {1, {-1000}},
      {2, {1000, -3000}},
      {6, {1000, -3000, 0, 0, 0, 0}},
  };
  // clang-format on
  for (const auto &r : rows) {
    auto rs = make_resampler(48000, 48000);
    const std::vector<int16_t> in = {1000, -3000, 1000, -3000};
    resampler_put(*rs, in.data(), 2);
    std::vector<int16_t> out(size_t(r.channels) * 2, 7);
    ASSERT_EQ(resampler_get(*rs, out.data(), 2, r.channels), 2) << r.channels;
    EXPECT_EQ(std::vector<int16_t>(out.begin() + r.channels, out.end()), r.frame) << r.channels;
  }
}

TEST(Resampler, RatesItCannotConvertAreRefused) {
  // clang-format off
  const struct {
    int32_t in_rate, out_rate;
    bool ok;
  } rows[] = {
      {16000, 48000, true}, {192000, 48000, true}, {192001, 48000, false}, {750, 48000, true},
      {749, 48000, false},  {0, 48000, false},     {-16000, 48000, false}, {16000, 0, false},
      {2147483647, 48000, false},
  };
  // clang-format on
  for (const auto &r : rows) {
    auto rs = std::make_unique<audio_resampler>();
    EXPECT_EQ(resampler_setup(*rs, r.in_rate, r.out_rate), r.ok) << r.in_rate << " to " << r.out_rate;
    if (r.ok) continue;
    // A refused resampler takes nothing and gives nothing.
    const int16_t in[4] = {1, 2, 3, 4};
    int16_t out[4] = {};
    resampler_put(*rs, in, 2);
    EXPECT_EQ(resampler_get(*rs, out, 2, 2), 0);
  }
}

}  // namespace
