// The sound hand-out: priming, per-frame shares, the backlog correction,
// the limits and the sample conversion.
#include <gtest/gtest.h>

#include <vector>

#include "app/audio_pacer.h"

namespace {

std::vector<int16_t> out_buffer() { return std::vector<int16_t>(2 * 8192, 0x5555); }

TEST(AudioPacer, NothingUntilPrimedThenAllButTheTarget) {
  audio_pacer p;
  std::vector<int16_t> out = out_buffer();
  const std::vector<float> frame(267, 0.25f);
  int64_t fed = 0;
  for (int f = 0; f < 4; f++) {
    EXPECT_EQ(p.hand_out(frame.data(), frame.size(), out.data()), 0) << f;
    fed += 267;
  }
  EXPECT_EQ(out[0], 0x5555);  // nothing written
  // 1,335 samples gathered: everything above 500 goes at once.
  EXPECT_EQ(p.hand_out(frame.data(), frame.size(), out.data()), 1335 - 500);
  EXPECT_EQ(p.backlog.size(), 500u);
  EXPECT_EQ(out[0], 8192);
  EXPECT_EQ(out[1], 8192);
}

TEST(AudioPacer, SteadyStateAndCorrection) {
  struct step_case {
    size_t backlog_after_append;
    int32_t correction;  // relative to the whole part of the carry
  };
  const step_case cases[] = {
      {500, 0}, {436, -2}, {469, 0}, {468, -1}, {531, 0}, {532, 1}, {1500, 31},
  };
  for (const step_case &c : cases) {
    audio_pacer p;
    p.primed = 1;
    std::vector<int16_t> out = out_buffer();
    const std::vector<float> in(c.backlog_after_append, 0.0f);
    // First step from carry 0: the whole part is 266 (fraction 0.56 kept).
    EXPECT_EQ(p.hand_out(in.data(), in.size(), out.data()), 266 + c.correction) << c.backlog_after_append;
    EXPECT_NEAR(p.carry, 0.5600426496068, 1e-9);
  }

  // Held at exactly 500 after each append, one emulated second of frames
  // hands out 16,000 samples: 266 or 267 per frame.
  audio_pacer p;
  p.primed = 1;
  std::vector<int16_t> out = out_buffer();
  std::vector<float> in(500, 0.0f);
  int64_t total = 0;
  for (int f = 0; f < 60024; f++) {
    const int32_t n = p.hand_out(in.data(), in.size(), out.data());
    ASSERT_TRUE(n == 266 || n == 267) << n;
    total += n;
    in.assign(static_cast<size_t>(n), 0.0f);
  }
  EXPECT_NEAR(static_cast<double>(total), 16000.0 * 1000, 1.0);
}

TEST(AudioPacer, Limits) {
  std::vector<int16_t> out = out_buffer();
  {
    // A priming burst larger than the frontend's block is cut to 4,096.
    audio_pacer p;
    const std::vector<float> in(6000, 0.0f);
    EXPECT_EQ(p.hand_out(in.data(), in.size(), out.data()), 4096);
    EXPECT_EQ(p.backlog.size(), 6000u - 4096u);
  }
  {
    // Primed with fewer samples than due: only what there is.
    audio_pacer p;
    p.primed = 1;
    const std::vector<float> in(100, 0.0f);
    EXPECT_EQ(p.hand_out(in.data(), in.size(), out.data()), 100);
    EXPECT_TRUE(p.backlog.empty());
    EXPECT_EQ(p.hand_out(nullptr, 0, out.data()), 0);
  }
  {
    audio_pacer p;
    p.primed = 1;
    p.carry = 0.9;
    p.backlog.assign(10, 1.0f);
    p.reset();
    EXPECT_EQ(p.primed, 0);
    EXPECT_EQ(p.carry, 0.0);
    EXPECT_TRUE(p.backlog.empty());
  }
}

TEST(AudioPacer, SampleConversion) {
  // clang-format off
  const struct {
    float in;
    int16_t out;
  } cases[] = {
      {1.0f, 32767},    {-1.0f, -32768}, {0.5f, 16384},     {-0.5f, -16384}, {2.0f, 32767},
      {-3.0f, -32768},  {0.0f, 0},       {0.99999f, 32767}, {-0.00002f, 0},  {1.0f / 32768.0f * 100.7f, 100},
      {-1.0f / 32768.0f * 100.7f, -100},
  };
  // clang-format on
  for (const auto &c : cases) EXPECT_EQ(audio_sample_to_i16(c.in), c.out) << c.in;
  // Both channels carry the same value, in order.
  audio_pacer p;
  std::vector<float> in(1200, 0.0f);
  in[0] = 1.0f;
  in[1] = -1.0f;
  in[2] = 0.5f;
  std::vector<int16_t> out = out_buffer();
  ASSERT_EQ(p.hand_out(in.data(), in.size(), out.data()), 700);
  const int16_t want[6] = {32767, 32767, -32768, -32768, 16384, 16384};
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], want[i]) << i;
  EXPECT_EQ(out[2 * 700], 0x5555);  // nothing past the count
}

}  // namespace
