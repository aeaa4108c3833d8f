// How the sound output holds the device queue: the target depth, the rate
// control against a model device whose clock runs off the frames' clock,
// and the cushion on a real (disk) device.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/shell/audio_out.h"
#include "frontend/shell/pacing.h"
#include "frontend/shell/resampler.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

TEST(AudioPace, TargetIsTheLatencyButAtLeastABlockAndABuffer) {
  constexpr int32_t B = 48000 * 4;
  // clang-format off
  const struct {
    int32_t latency_ms, bytes_per_second;
    uint32_t device_buffer, block, frame_bytes, target;
  } rows[] = {
      {64, B, 4096, 3200, 4, 12288},          // defaults: 64 ms covers a 17 ms block and a 21 ms buffer
      {64, B, 4096, 6144, 4, 12288},          // ... and a 32 ms one (a game at 30 frames a second)
      {24, B, 2048, 6144, 4, 8192},           // a short target still waits out a block
      {16, B, 1024, 6144, 4, 6912},           // ... but stays below half the drop bound (72 ms)
      {16, B, 1024, 0, 4, 3072},              // a game without frames
      {64, B, 4096, 49152, 4, 16128},         // a very slow game
      {250, B, 16384, 6144, 4, 48000},
      {64, 44100 * 4, 4096, 0, 4, 11288},     // 11289.6 bytes, whole frames only
      {64, 48000 * 12, 6144, 0, 12, 36864},   // six channels
      {0, 0, 4096, 6144, 4, 0},
  };
  // clang-format on
  for (const auto &r : rows)
    EXPECT_EQ(audio_target_bytes(r.latency_ms, r.bytes_per_second, r.device_buffer, r.block, r.frame_bytes), r.target)
        << r.latency_ms << " ms, block " << r.block;
}

TEST(AudioPace, CushionLeavesRoomForWhatComesAtOnce) {
  constexpr uint32_t TARGET = 12288, BLOCK = 3200, FRAME = 4;
  // clang-format off
  const struct {
    uint32_t first, owed, frame_bytes, cushion;
  } rows[] = {
      {BLOCK, 0, FRAME, TARGET},                          // a frame's sound, on time: the whole target
      {700 * 12, 0, FRAME, TARGET - (700 * 12 - BLOCK)},  // the game's start-up backlog of 700 samples
      {BLOCK, 3 * BLOCK, FRAME, TARGET - 3 * BLOCK},      // three more frames due in the same pass
      {700 * 12, 3 * BLOCK, FRAME, 0},                    // both: nothing left to add
      {1000, 0, FRAME, TARGET},                           // a short block counts as on time
      {BLOCK, 1001, FRAME, TARGET - 1004},                // whole frames only
      {BLOCK, 1001, 12, TARGET - 1008},
      {BLOCK, 0, 0, TARGET},
  };
  // clang-format on
  for (const auto &r : rows)
    EXPECT_EQ(audio_cushion_bytes(TARGET, r.first, BLOCK, r.owed, r.frame_bytes), r.cushion)
        << r.first << " first, " << r.owed << " owed";
}

// The output path against a model of the device: the game hands 16 kHz
// blocks at 60.024 frames per second on the loop's clock (passes every
// millisecond or two, up to four frames each), which follows the pace's
// clock when `follow` is set; the resampler turns each block into device
// frames at the control's ratio; the device takes a buffer of 1024 frames at
// a time, on a clock `drift` faster than real time. Records the queue depth
// before each block (what the control sees) and the control's figures after
// the first `settle` seconds, and the dry pulls.
struct model_run {
  std::vector<double> depth_ms, correction;
  double largest_correction = 0;  // over the whole run
  double learnt = 0;              // at the end
  int32_t dry = 0;                // device pulls that found less than a buffer
};

model_run run_model(double drift, double seconds, bool follow, double settle, int32_t frames_owed = 0) {
  constexpr int32_t B = 48000 * 4, BUFFER = 4096, FRAME = 4, BLOCK = 3196;
  const double period = 1000.0 / 60.024, pull_ms = 1024 * 1000.0 / 48000 / (1 + drift);
  auto stream = std::make_unique<audio_resampler>();
  EXPECT_TRUE(resampler_setup(*stream, 16000, 48000));
  audio_pace pace{};
  pace.follow = follow;
  model_run run;
  double queued = 0, carry = 0, next_pull = 0, acc = frames_owed * period;
  uint32_t seed = 1;
  std::vector<int16_t> block(2 * 400), out(2 * 4096);
  const uint32_t target = audio_target_bytes(64, B, BUFFER, BLOCK, FRAME);
  for (double now = 0, last = 0; now < seconds * 1000;
       last = now, now += 1.0 + (seed = seed * 1103515245 + 12345) % 1000 / 2000.0) {
    for (; next_pull <= now; next_pull += pull_ms) {
      if (!pace.primed) continue;
      if (queued < BUFFER) run.dry++;
      queued = std::max(0.0, queued - BUFFER);
    }
    acc = pace_accumulate(acc, (now - last) * (follow ? 1 + pace.clock : 1.0), period);
    pace_run(acc, period, [&] {
      const double ratio = pace.primed ? audio_rate_step(pace, uint32_t(queued), target, B) : 1.0;
      run.largest_correction = std::max(run.largest_correction, std::abs(ratio - 1));
      if (now > settle * 1000) {
        run.depth_ms.push_back(queued * 1000 / B);
        run.correction.push_back(ratio - 1);
      }
      if (!pace.primed) {
        queued = audio_cushion_bytes(target, BLOCK, BLOCK, uint32_t(acc * B / 1000), FRAME);
        pace.depth = target;
        pace.primed = 1;
      }
      carry += 16000 / 60.024;
      const int32_t n = int32_t(carry);
      carry -= n;
      resampler_ratio(*stream, ratio);
      resampler_put(*stream, block.data(), n);
      for (int32_t got; (got = resampler_get(*stream, out.data(), 4096, 2)) > 0;) queued += FRAME * got;
      return true;
    });
  }
  run.learnt = pace.learnt;
  return run;
}

double mean(const std::vector<double> &v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

TEST(AudioPace, FramesFollowTheDeviceAndThePitchStaysPut) {
  // SDL's null drivers run up to 1.6% fast at this buffer; real devices are
  // within a few hundredths of a per cent either way. Where the frames
  // follow the clock, it learns the device's, the queue settles at its
  // 64 ms target, and the sound's correction goes back to nothing; where
  // they follow the display, the correction takes the whole difference.
  // clang-format off
  const struct {
    double drift;
    bool follow;
    double mean_correction;  // after settling, within 0.02%
  } rows[] = {
      {0.0, true, 0},     {0.0005, true, 0}, {-0.0005, true, 0}, {0.016, true, 0},
      {-0.016, true, 0},  {0.02, true, 0},   {-0.02, true, 0},
      {0.003, false, 0.003}, {-0.0014, false, -0.0014},
  };
  // clang-format on
  for (const auto &r : rows) {
    SCOPED_TRACE("drift " + std::to_string(r.drift) + (r.follow ? ", following" : ", on the display"));
    const model_run run = run_model(r.drift, 60, r.follow, 20);
    EXPECT_EQ(run.dry, 0);
    EXPECT_LE(run.largest_correction, AUDIO_RATE_LIMIT + 1e-12);
    EXPECT_NEAR(mean(run.correction), r.mean_correction, 0.0002);
    if (r.follow) {
      EXPECT_NEAR(run.learnt, r.drift, 0.001);
      EXPECT_NEAR(mean(run.depth_ms), 64.0, 3.0);
    }
    EXPECT_GT(*std::min_element(run.depth_ms.begin(), run.depth_ms.end()), 25.0);
  }
}

TEST(AudioPace, AgreeingClocksLeaveThePitchAlone) {
  // From the first block on, with the queue started at its target: every
  // second's mean correction stays small (the depth seen before a block
  // depends by up to a device buffer on when the device takes its buffers,
  // which the control sees as an error until the clocks' jitter evens it
  // out), and near nothing once settled. Also when the start runs four
  // frames at once to catch up, which leaves three blocks above the cushion.
  // clang-format off
  const struct {
    int32_t frames_owed;
    double first_seconds, settled;  // largest mean correction per second, as a share of the limit
  } rows[] = {
      {0, 0.2, 0.04},
      {4, 0.2, 0.04},
  };
  // clang-format on
  for (const auto &r : rows) {
    const model_run run = run_model(0.0, 20, true, 0, r.frames_owed);
    ASSERT_GT(run.correction.size(), 60u * 19);
    for (size_t at = 0; at + 60 <= run.correction.size(); at += 60) {
      const std::vector<double> second(run.correction.begin() + long(at), run.correction.begin() + long(at + 60));
      EXPECT_LT(std::abs(mean(second)), AUDIO_RATE_LIMIT * (at < 60 * 10 ? r.first_seconds : r.settled))
          << "second " << at / 60 << ", " << r.frames_owed << " frames owed at the start";
    }
  }
}

TEST(AudioPace, RateControlDoesNotHideADeviceTooFastToFollow) {
  // Beyond the clock's 2% and the sound's half per cent the device outruns
  // the game and the queue runs dry.
  EXPECT_GT(run_model(0.04, 30, true, 0).dry, 10);
  // Near the edge it still holds.
  EXPECT_EQ(run_model(0.023, 60, true, 0).dry, 0);
}

TEST(AudioPace, FirstChunkOnAPlayingDeviceComesAfterTheCushion) {
  // SDL's disk driver, waiting a second between the buffers it takes: once
  // it has taken its first (empty) buffer, the queue holds still long
  // enough to be read.
  const std::string dir = test_support::make_temp_dir("feaudiopace"), raw = dir + "/out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1000", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
  game_adapter records[2];
  test_adapter_records(records);
  records[0].sample_rate = 48000;  // at ratio 1 each block goes straight on
  frontend_state &f = frontend;
  f = frontend_state{};
  f.adapter = &records[0];
  f.volume = 100;
  f.latency_ms = 64;
  f.frame_counter = 500;
  open_audio();
  ASSERT_NE(f.audio_device, 0u);
  for (int i = 0; i < 400 && std::filesystem::file_size(raw) < 4096; i++) SDL_Delay(5);
  ASSERT_GE(std::filesystem::file_size(raw), 4096u);
  const std::vector<int16_t> block(2 * 800, 1000);
  const uint32_t block_bytes = 800 * 4, cushion = 64 * 192;
  const struct {
    bool paused;
    uint32_t queued;
  } rows[] = {
      {false, cushion + block_bytes},  // an empty queue on a playing device gets its cushion first
      {false, cushion + block_bytes},  // again after a flush
      {true, block_bytes},             // a paused device drains nothing and needs none
  };
  for (const auto &r : rows) {
    flush_audio();
    SDL_PauseAudioDevice(f.audio_device, r.paused ? 1 : 0);
    queue_audio_block(block.data(), 800);
    EXPECT_EQ(SDL_GetQueuedAudioSize(f.audio_device), r.queued) << (r.paused ? "paused" : "playing");
    // The cushion only once: the next block joins the queue, squeezed a
    // little on a playing device whose queue stands above the target (and
    // less the filter's look-ahead of 16 frames once the ratio leaves 1).
    queue_audio_block(block.data(), 800);
    const uint32_t added = SDL_GetQueuedAudioSize(f.audio_device) - r.queued;
    EXPECT_LE(added, block_bytes);
    EXPECT_GE(added, r.paused ? block_bytes : uint32_t(block_bytes * (1 - AUDIO_RATE_LIMIT)) - 4 - 16 * 4);
  }
  // Every first chunk found the queue empty, as the counter says.
  EXPECT_EQ(f.underruns, 3);
  flush_audio();
  close_audio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  unsetenv("SDL_DISKAUDIODELAY");
  f = frontend_state{};
  test_support::remove_tree(dir);
}

}  // namespace
