// How the sound output holds the device queue: the target depth, the
// stretch of a chunk, and the rate control against a model device whose
// clock runs off the frames' clock.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/audio_out.h"
#include "frontend/frontend.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

namespace {

TEST(AudioPace, TargetIsTheLatencyButAtLeastAPacketAndABuffer) {
  constexpr int32_t B = 48000 * 4;
  // clang-format off
  const struct {
    int32_t latency_ms, bytes_per_second;
    uint32_t device_buffer, packet, frame_bytes, target;
  } rows[] = {
      {64, B, 4096, 6144, 4, 12288},          // defaults: 64 ms covers a 32 ms packet and a 21 ms buffer
      {24, B, 2048, 6144, 4, 8192},           // a short target still waits out a packet
      {16, B, 1024, 6144, 4, 6912},           // ... but stays below half the drop bound (72 ms)
      {16, B, 1024, 0, 4, 3072},              // before any packet is known
      {64, B, 4096, 49152, 4, 16128},         // a burst taken for a packet
      {250, B, 16384, 6144, 4, 48000},
      {64, 44100 * 4, 4096, 0, 4, 11288},     // 11289.6 bytes, whole frames only
      {64, 48000 * 12, 6144, 0, 12, 36864},   // six channels
      {0, 0, 4096, 6144, 4, 0},
  };
  // clang-format on
  for (const auto &r : rows)
    EXPECT_EQ(audio_target_bytes(r.latency_ms, r.bytes_per_second, r.device_buffer, r.packet, r.frame_bytes), r.target)
        << r.latency_ms << " ms, packet " << r.packet;
}

// Feeds `in` (interleaved) through audio_stretch in chunks of the given
// sizes, in turn, and returns everything it made.
std::vector<int16_t> stretch_all(const std::vector<int16_t> &in, int32_t channels, double ratio,
                                 const std::vector<int32_t> &chunk_frames) {
  audio_pace pace{};
  std::vector<int16_t> out;
  const int32_t frames = int32_t(in.size()) / channels;
  std::vector<int16_t> buf(8192);
  for (int32_t at = 0, k = 0; at < frames; k++) {
    const int32_t n = std::min(chunk_frames[size_t(k) % chunk_frames.size()], frames - at);
    const int32_t made = audio_stretch(pace, in.data() + size_t(at) * size_t(channels), n, channels, ratio, buf.data(),
                                       int32_t(buf.size()) / channels);
    out.insert(out.end(), buf.begin(), buf.begin() + long(made) * channels);
    at += n;
  }
  return out;
}

TEST(AudioPace, StretchInterpolatesAcrossChunks) {
  // Two channels of straight lines: linear interpolation must land on the
  // lines wherever the output frames fall, across every chunk boundary.
  const int32_t frames = 6000;
  std::vector<int16_t> in(size_t(frames) * 2);
  for (int32_t i = 0; i < frames; i++) {
    in[2 * size_t(i)] = int16_t(3 * i - 9000);
    in[2 * size_t(i) + 1] = int16_t(8000 - 2 * i);
  }
  // clang-format off
  const struct {
    double ratio;
    std::vector<int32_t> chunks;
  } rows[] = {
      {1.0, {1536, 7, 1, 300}},
      {1.02, {1536}},
      {1.02, {1, 2, 3, 500}},
      {0.98, {1536, 99}},
      {1.0003, {266, 267}},
      {0.9997, {4096}},
  };
  // clang-format on
  for (const auto &r : rows) {
    SCOPED_TRACE("ratio " + std::to_string(r.ratio) + ", first chunk " + std::to_string(r.chunks[0]));
    const std::vector<int16_t> out = stretch_all(in, 2, r.ratio, r.chunks);
    const int32_t made = int32_t(out.size() / 2);
    // One output frame per 1 / ratio input frames, up to the last input frame.
    EXPECT_EQ(made, int32_t(std::floor((frames - 1) * r.ratio + 1e-9)) + 1);
    int32_t off = 0;
    for (int32_t j = 0; j < made; j++) {
      const double t = j / r.ratio;
      const double want_l = 3 * t - 9000, want_r = 8000 - 2 * t;
      if (r.ratio == 1.0) {
        if (out[2 * size_t(j)] != in[2 * size_t(j)] || out[2 * size_t(j) + 1] != in[2 * size_t(j) + 1]) off++;
      } else if (std::abs(out[2 * size_t(j)] - want_l) > 0.51 || std::abs(out[2 * size_t(j) + 1] - want_r) > 0.51) {
        off++;
      }
    }
    EXPECT_EQ(off, 0);
  }
}

TEST(AudioPace, StretchOfFullScaleStepsStaysBetweenThem) {
  // The largest steps a chunk can hold, stretched and squeezed: every output
  // lies between the two frames it comes from.
  std::vector<int16_t> in(2000);
  for (size_t i = 0; i < in.size(); i++) in[i] = (i / 2) % 2 ? int16_t(32767) : int16_t(-32768);
  for (double ratio : {1.02, 0.98, 1.013}) {
    const std::vector<int16_t> out = stretch_all(in, 2, ratio, {333, 1});
    ASSERT_GT(out.size(), 1900u);
    for (size_t j = 0; j < out.size(); j++) {
      const double t = double(j / 2) / ratio;
      const double frac = t - std::floor(t);
      const double want = (size_t(t) % 2 ? 32767.0 : -32768.0) + (size_t(t) % 2 ? -65535.0 : 65535.0) * frac;
      ASSERT_NEAR(out[j], want, 2.5) << "ratio " << ratio << ", sample " << j;
    }
  }
}

TEST(AudioPace, StretchKeepsToTheCapacity) {
  audio_pace pace{};
  std::vector<int16_t> in(200, 7), out(2 * 50, -1);
  EXPECT_EQ(audio_stretch(pace, in.data(), 100, 2, 1.02, out.data(), 50), 50);
  // The next chunk starts where it starts: the cut one is not read again.
  std::vector<int16_t> next(20, 9), more(2 * 20, -1);
  EXPECT_EQ(audio_stretch(pace, next.data(), 10, 2, 1.0, more.data(), 20), 10);
  EXPECT_EQ(more[0], 9);
  EXPECT_EQ(audio_stretch(pace, in.data(), 0, 2, 1.0, out.data(), 50), 0);
  EXPECT_EQ(audio_stretch(pace, in.data(), 10, 9, 1.0, out.data(), 50), 0);  // more channels than a device has
}

// The output path against a model of the device: the game hands 16 kHz
// blocks at 60.024 frames per second, the stream releases 1536 device frames
// for every 512 input frames after holding back its first 512, and the
// device takes a buffer of 1024 frames at a time, on a clock `drift` faster
// than the frames' clock. Returns the queue depth in ms before each block
// (what the control sees) after the first second, and the dry pulls.
struct model_run {
  std::vector<double> depth_ms;
  int32_t dry = 0;  // device pulls that found less than a buffer
};

model_run run_model(double drift, double seconds) {
  constexpr int32_t B = 48000 * 4, BUFFER = 4096, PACKET = 6144, FRAME = 4;
  const double frame_ms = 1000.0 / 60.024, pull_ms = 1024 * 1000.0 / 48000 / (1 + drift);
  audio_pace pace{};
  model_run run;
  double queued = 0, held = -512, carry = 0, next_pull = 0;
  std::vector<int16_t> packet(PACKET / 2, 100), stretched(PACKET);
  const uint32_t target = audio_target_bytes(64, B, BUFFER, PACKET, FRAME);
  for (int32_t f = 0; f * frame_ms < seconds * 1000; f++) {
    const double now = f * frame_ms;
    for (; next_pull <= now; next_pull += pull_ms) {
      if (!pace.primed) continue;
      if (queued < BUFFER) run.dry++;
      queued = std::max(0.0, queued - BUFFER);
    }
    if (now > 1000) run.depth_ms.push_back(queued * 1000 / B);
    const double ratio = pace.primed ? audio_rate_step(pace, uint32_t(queued), target, B) : 1.0;
    carry += 16000 / 60.024;
    const int32_t in = int32_t(carry);
    carry -= in;
    for (held += in; held >= 512; held -= 512) {
      if (!pace.primed) {
        queued = target;
        pace.depth = target;
        pace.primed = 1;
      }
      queued += FRAME * audio_stretch(pace, packet.data(), PACKET / FRAME, 2, ratio, stretched.data(), PACKET / 2);
    }
  }
  return run;
}

TEST(AudioPace, RateControlHoldsTheQueueNearItsTargetOnAnOffClock) {
  // SDL's null drivers run up to 1.6% fast at this buffer; real devices are
  // within a fraction of a per cent either way.
  for (double drift : {0.0, 0.016, -0.016, 0.0005, -0.01}) {
    SCOPED_TRACE("drift " + std::to_string(drift));
    const model_run run = run_model(drift, 120);
    EXPECT_EQ(run.dry, 0);
    // Settled: the last minute averages 64 ms and never comes near empty.
    double sum = 0, low = 1e9;
    const size_t from = run.depth_ms.size() / 2;
    for (size_t i = from; i < run.depth_ms.size(); i++) {
      sum += run.depth_ms[i];
      low = std::min(low, run.depth_ms[i]);
    }
    EXPECT_NEAR(sum / double(run.depth_ms.size() - from), 64.0, 6.0);
    EXPECT_GT(low, 25.0);
  }
}

TEST(AudioPace, RateControlDoesNotHideADeviceTooFastToFollow) {
  // Beyond the 2% limit the device outruns the game and the queue runs dry.
  EXPECT_GT(run_model(0.04, 30).dry, 10);
  // At the limit's edge it still holds.
  EXPECT_EQ(run_model(0.019, 60).dry, 0);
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
  records[0].sample_rate = 48000;  // the stream hands each block straight on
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
    // little on a playing device whose queue stands above the target.
    queue_audio_block(block.data(), 800);
    const uint32_t added = SDL_GetQueuedAudioSize(f.audio_device) - r.queued;
    EXPECT_LE(added, block_bytes);
    EXPECT_GE(added, r.paused ? block_bytes : uint32_t(block_bytes * (1 - AUDIO_RATE_LIMIT)) - 4);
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
