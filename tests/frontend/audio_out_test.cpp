// Sound output: the latency table, volume, the drop rule and underrun
// counter, and what reaches a real device. The device is SDL's "disk"
// driver, which plays into a raw file that the tests read back.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/shell/audio_out.h"
#include "tests/frontend/test_adapter.h"
#include "tests/support/test_support.h"

// Counts the program's own heap allocations while a test asks for it.
namespace {
bool count_new = false;
int new_calls = 0;
}  // namespace
void *operator new(size_t n) {
  if (count_new) new_calls++;
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  if (count_new) new_calls++;
  return std::malloc(n ? n : 1);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

TEST(AudioRules, LatencyTable) {
  const struct {
    int32_t latency_ms, samples;
  } rows[] = {{16, 256},  {23, 256},  {24, 512},   {43, 512},   {44, 1024}, {64, 1024},
              {87, 1024}, {88, 2048}, {171, 2048}, {172, 4096}, {250, 4096}};
  for (const auto &r : rows) EXPECT_EQ(audio_buffer_samples(r.latency_ms), r.samples) << r.latency_ms;
}

TEST(AudioRules, VolumeFactorAndStreamRate) {
  EXPECT_EQ(audio_volume_factor(80, 0), 204);
  EXPECT_EQ(audio_volume_factor(100, 0), 256);
  EXPECT_EQ(audio_volume_factor(50, 0), 128);
  EXPECT_EQ(audio_volume_factor(0, 0), 0);
  EXPECT_EQ(audio_volume_factor(100, 1), 0);
  EXPECT_EQ(audio_stream_rate(16000.4), 16000);
  EXPECT_EQ(audio_stream_rate(16000.5), 16001);
  EXPECT_EQ(audio_stream_rate(22050.0), 22050);
  EXPECT_EQ(audio_stream_rate(1e300), 0);
  EXPECT_EQ(audio_stream_rate(std::nan("")), 0);
  EXPECT_EQ(audio_stream_rate(-5.0), 0);
}

// SDL's error text for the "Sound is off" notice: its first line, no full
// stop, cut between characters with "..." when longer than the room.
TEST(AudioRules, SoundOffReasonIsShort) {
  const struct {
    const char *error;
    size_t room;
    const char *reason;
  } cases[] = {
      {"Couldn't open /x/y", 96, "Couldn't open /x/y"},
      {"No such audio device.", 96, "No such audio device"},
      {"First line.\nSecond line", 96, "First line"},
      {"line\r\n", 96, "line"},
      {"", 96, "no sound device could be opened"},
      {nullptr, 96, "no sound device could be opened"},
      {"...", 96, "no sound device could be opened"},
      {"abcdefghij", 11, "abcdefghij"},
      {"abcdefghijk", 11, "abcdefg..."},
      // "ä" is two bytes: a cut inside it moves to before it.
      {"abcdef\xC3\xA4xyz", 11, "abcdef..."},
      {"abcdefg\xC3\xA4xyz", 11, "abcdefg..."},
      {"abcdefgh", 2, ""},
  };
  for (const auto &c : cases) {
    char out[128];
    std::memset(out, 'Z', sizeof out);
    sound_off_reason(c.error, out, c.room);
    EXPECT_STREQ(out, c.reason) << (c.error ? c.error : "(null)") << " in " << c.room;
    EXPECT_LT(std::strlen(out), c.room);
  }
}

TEST(AudioRules, DropRuleAndUnderrunCounter) {
  constexpr int32_t B = 48000 * 2 * 2;
  const struct {
    uint32_t queued;
    uint64_t frame;
    int32_t latency_ms, bytes_per_second;
    bool underrun, drop;
  } rows[] = {
      // Defaults: a chunk is dropped while more than 168 ms (32256 bytes) are queued.
      {32256, 500, 64, B, false, false},
      {32257, 500, 64, B, false, true},
      {103680, 500, 250, B, false, false},
      {103681, 500, 250, B, false, true},
      {13824, 500, 16, B, false, false},
      {13825, 500, 16, B, false, true},
      // 44.1 kHz: the bytes per millisecond are rounded down (176).
      {168 * 176, 500, 64, 44100 * 4, false, false},
      {168 * 176 + 1, 500, 64, 44100 * 4, false, true},
      // A format too slow to measure never drops.
      {4000000, 500, 64, 999, false, false},
      {4000000, 500, 64, 1000, false, true},
      // An empty queue is an underrun, except in the first 120 frames.
      {0, 120, 64, B, false, false},
      {0, 121, 64, B, true, false},
      {0, 0, 64, B, false, false},
      {1, 5000, 64, B, false, false},
  };
  for (const auto &r : rows) {
    const audio_chunk_verdict v = audio_chunk_rule(r.queued, r.frame, r.latency_ms, r.bytes_per_second);
    EXPECT_EQ(v.underrun, r.underrun) << r.queued << " frame " << r.frame << " latency " << r.latency_ms;
    EXPECT_EQ(v.drop, r.drop) << r.queued << " frame " << r.frame << " latency " << r.latency_ms;
  }
}

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AudioDevice : public ::testing::Test {
 protected:
  std::string dir, raw_path;
  game_adapter records[2];

  void SetUp() override {
    dir = test_support::make_temp_dir("feaudio");
    raw_path = dir + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw_path.c_str(), 1);
    // Play much faster than real time; the file keeps every sample.
    setenv("SDL_DISKAUDIODELAY", "2", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    log_open((dir + "/frontend.log").c_str());
    test_adapter_records(records);
    frontend_state &f = frontend;
    f.adapter = &records[0];
    f.volume = 100;
    f.mute = 0;
    f.latency_ms = 250;
    f.device[0] = '\0';
    f.frame_counter = 0;
    f.underruns = f.drops = 0;
  }
  void TearDown() override {
    close_audio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    log_close();
    test_support::remove_tree(dir);
  }

  // Opens the device, holds it paused while the blocks are queued so that
  // they play without gaps, then lets it play them out and closes it.
  // Returns every sample the device played, silence included.
  std::vector<int16_t> play(double sample_rate, const std::vector<int16_t> &stereo, int32_t block_frames,
                            uint32_t *queued_bytes = nullptr) {
    records[0].sample_rate = sample_rate;
    open_audio();
    EXPECT_NE(frontend.audio_device, 0u);
    if (!frontend.audio_device) return {};
    SDL_PauseAudioDevice(frontend.audio_device, 1);
    const int32_t frames = int32_t(stereo.size() / 2);
    for (int32_t at = 0; at < frames; at += block_frames)
      queue_audio_block(stereo.data() + 2 * at, std::min(block_frames, frames - at));
    if (queued_bytes) *queued_bytes = SDL_GetQueuedAudioSize(frontend.audio_device);
    SDL_PauseAudioDevice(frontend.audio_device, 0);
    const SDL_AudioDeviceID device = frontend.audio_device;
    EXPECT_TRUE(test_support::wait_until([device] { return SDL_GetQueuedAudioSize(device) == 0; }))
        << SDL_GetQueuedAudioSize(device) << " bytes never played";
    // The queue reads empty only after the device thread has taken the last
    // buffer out of it; that thread writes the buffer to the file before it
    // looks for the close request, and closing waits for the thread.
    close_audio();
    const std::vector<uint8_t> bytes = test_support::read_file(raw_path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
  }

  static std::vector<int16_t> sine(double rate, double hz, double amplitude, int32_t frames) {
    std::vector<int16_t> s(size_t(frames) * 2);
    for (int32_t i = 0; i < frames; i++)
      s[2 * size_t(i)] = s[2 * size_t(i) + 1] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return s;
  }

  struct tone_measure {
    int32_t peak;    // largest magnitude in either channel
    double hz;       // from zero crossings of the left channel
    int32_t frames;  // from the first to the last non-zero frame
  };
  static tone_measure measure(const std::vector<int16_t> &s, int32_t device_rate) {
    tone_measure m{0, 0, 0};
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); i++) {
      if (s[i] != 0) {
        first = std::min(first, i);
        last = i;
      }
      m.peak = std::max(m.peak, std::abs(int32_t(s[i])));
    }
    if (first >= last) return m;
    first &= ~size_t(1);
    m.frames = int32_t((last - first) / 2 + 1);
    // Crossings over the middle of the tone, away from its edges.
    const size_t from = first + 2 * 2000, to = last - 2 * 2000;
    int32_t crossings = 0;
    size_t first_cross = 0, last_cross = 0;
    for (size_t i = from + 2; i < to; i += 2)
      if ((s[i - 2] < 0) != (s[i] < 0)) {
        if (!crossings) first_cross = i;
        last_cross = i;
        crossings++;
      }
    if (crossings > 1) m.hz = (crossings - 1) / 2.0 / (double((last_cross - first_cross) / 2) / device_rate);
    return m;
  }
};

TEST_F(AudioDevice, OpenUsesTheLatencyTableAndLogs) {
  for (int32_t latency : {24, 172}) {
    frontend.latency_ms = latency;
    open_audio();
    ASSERT_NE(frontend.audio_device, 0u);
    EXPECT_EQ(frontend.audio_spec.samples, audio_buffer_samples(latency));
    EXPECT_EQ(frontend.audio_spec.freq, 48000);
    EXPECT_EQ(frontend.audio_spec.channels, 2);
    EXPECT_NE(frontend.audio_stream, nullptr);
    close_audio();
  }
  const std::string log = read_text(dir + "/frontend.log");
  EXPECT_NE(log.find("audio: 48000 Hz, 2 ch, buffer 512 samples, target latency 24 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("audio: 48000 Hz, 2 ch, buffer 4096 samples, target latency 172 ms"), std::string::npos) << log;
}

TEST_F(AudioDevice, UnknownDeviceFallsBackToTheDefault) {
  // The disk driver takes a device name as its output file; one that cannot
  // be created names no device that opens.
  const std::string missing = dir + "/missing/speaker";
  std::snprintf(frontend.device, sizeof frontend.device, "%s", missing.c_str());
  open_audio();
  EXPECT_NE(frontend.audio_device, 0u);
  EXPECT_NE(frontend.audio_stream, nullptr);
  const std::string log = read_text(dir + "/frontend.log");
  EXPECT_NE(log.find("audio device '" + missing + "' unavailable ("), std::string::npos) << log;
  EXPECT_NE(log.find("; using default"), std::string::npos) << log;
}

TEST_F(AudioDevice, RecordRateWithoutAStreamPlaysNothing) {
  records[0].sample_rate = 1e300;
  open_audio();
  EXPECT_NE(frontend.audio_device, 0u);
  EXPECT_EQ(frontend.audio_stream, nullptr);
  std::vector<int16_t> block(2 * 300, 1000);
  queue_audio_block(block.data(), 300);
  EXPECT_EQ(SDL_GetQueuedAudioSize(frontend.audio_device), 0u);
  EXPECT_NE(read_text(dir + "/frontend.log").find("audio stream unavailable: "), std::string::npos);
}

TEST_F(AudioDevice, NoDeviceMeansSilenceWithoutWork) {
  // No sound driver that works: the open starts none and opens nothing.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
  open_audio();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  EXPECT_EQ(frontend.audio_device, 0u);
  EXPECT_EQ(frontend.audio_stream, nullptr);
  std::vector<int16_t> block(2 * 300, 1000);
  queue_audio_block(block.data(), 300);
  flush_audio();
  EXPECT_EQ(frontend.underruns + frontend.drops, 0);
  EXPECT_NE(read_text(dir + "/frontend.log").find("audio disabled: "), std::string::npos);
  // Why, for the notice; a device that opens again clears it.
  EXPECT_STRNE(frontend.audio_off_reason, "");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
  open_audio();
  EXPECT_NE(frontend.audio_device, 0u);
  EXPECT_STREQ(frontend.audio_off_reason, "");
}

TEST_F(AudioDevice, VolumeScalesEachSampleWithAnArithmeticShift) {
  // At the device's own rate the resampler passes samples through unchanged.
  const std::vector<int16_t> block = {-32768, 32767, -1, 1, 1000, -1000, 12345, -12345};
  const struct {
    int32_t volume;
    std::vector<int16_t> expected;
  } rows[] = {
      {50, {-16384, 16383, -1, 0, 500, -500, 6172, -6173}},
      {80, {-26112, 26111, -1, 0, 796, -797, 9837, -9838}},
      {100, {-32768, 32767, -1, 1, 1000, -1000, 12345, -12345}},
  };
  for (const auto &r : rows) {
    frontend.volume = r.volume;
    const std::vector<int16_t> out = play(48000.0, block, 4);
    size_t first = 0;
    while (first < out.size() && out[first] == 0) first++;
    ASSERT_LE(first + r.expected.size(), out.size()) << "volume " << r.volume;
    const std::vector<int16_t> got(out.begin() + long(first), out.begin() + long(first + r.expected.size()));
    EXPECT_EQ(got, r.expected) << "volume " << r.volume;
  }
}

TEST_F(AudioDevice, ToneKeepsItsFrequencyAndTheVolumeItsAmplitude) {
  const double amplitude = 20000;
  const struct {
    double rate;
    int32_t volume, mute;
  } rows[] = {{16000, 80, 0}, {16000, 80, 1}, {16000, 50, 0}, {22050, 80, 0}, {22050, 100, 0}};
  uint32_t unmuted_bytes = 0;
  for (const auto &r : rows) {
    frontend.volume = r.volume;
    frontend.mute = r.mute;
    const int32_t frames = int32_t(r.rate / 2);  // half a second
    const int32_t block = int32_t(r.rate / 60 + 1);
    uint32_t queued = 0;
    const tone_measure m = measure(play(r.rate, sine(r.rate, 1000.0, amplitude, frames), block, &queued), 48000);
    SCOPED_TRACE("rate " + std::to_string(r.rate) + " volume " + std::to_string(r.volume) + " mute " +
                 std::to_string(r.mute));
    if (r.mute) {
      // Silence of the same length keeps the queue's timing.
      EXPECT_EQ(m.peak, 0);
      EXPECT_NEAR(double(queued), double(unmuted_bytes), 4.0 * 64);
      continue;
    }
    unmuted_bytes = queued;
    const double expected_peak = amplitude * audio_volume_factor(r.volume, 0) / 256;
    EXPECT_NEAR(m.peak, expected_peak, expected_peak * 0.02);
    EXPECT_NEAR(m.hz, 1000.0, 2.0);
    // Half a second of sound at the device's rate, less what the resampler
    // still holds back (its filter's look-ahead of 16 input frames).
    EXPECT_LE(m.frames, 24000 + 100);
    EXPECT_GE(m.frames, 24000 - int32_t(48000 / r.rate * 20));
    EXPECT_EQ(frontend.drops, 0);
  }
}

TEST_F(AudioDevice, QueueStaysBoundedAndUnderrunsCountAfterTheStart) {
  // The device is held paused, so nothing drains: the queue fills up to the
  // drop limit and stays there.
  frontend.latency_ms = 64;
  records[0].sample_rate = 16000;
  open_audio();
  ASSERT_NE(frontend.audio_device, 0u);
  SDL_PauseAudioDevice(frontend.audio_device, 1);
  const std::vector<int16_t> tone = sine(16000, 500, 8000, 268);
  const uint32_t limit = (64 * 2 + 40) * 192;
  uint32_t largest = 0;
  for (int32_t frame = 0; frame < 40; frame++) {
    frontend.frame_counter = 100 + uint64_t(frame);  // frames 100..139
    queue_audio_block(tone.data(), 268);
    largest = std::max(largest, SDL_GetQueuedAudioSize(frontend.audio_device));
  }
  EXPECT_GT(frontend.drops, 0);
  EXPECT_GT(largest, limit);
  EXPECT_LE(largest, limit + 16384);
  // The queue never ran dry after frame 120 (it only ever grew).
  EXPECT_EQ(frontend.underruns, 0);
  // Flushed after frame 120: the first chunk out of the resampler finds an
  // empty queue, the later ones do not.
  flush_audio();
  EXPECT_EQ(SDL_GetQueuedAudioSize(frontend.audio_device), 0u);
  const int32_t drops = frontend.drops;
  for (int32_t frame = 0; frame < 10; frame++) queue_audio_block(tone.data(), 268);
  EXPECT_GT(SDL_GetQueuedAudioSize(frontend.audio_device), 12288u);  // more than one chunk
  EXPECT_EQ(frontend.underruns, 1);
  EXPECT_EQ(frontend.drops, drops);
  // Up to frame 120 an empty queue is not counted.
  flush_audio();
  frontend.frame_counter = 120;
  for (int32_t frame = 0; frame < 10; frame++) queue_audio_block(tone.data(), 268);
  EXPECT_GT(SDL_GetQueuedAudioSize(frontend.audio_device), 0u);
  EXPECT_EQ(frontend.underruns, 1);
}

TEST_F(AudioDevice, LongBlocksAreCutAndQueueingAllocatesNothing) {
  records[0].sample_rate = 48000;
  open_audio();
  ASSERT_NE(frontend.audio_device, 0u);
  SDL_PauseAudioDevice(frontend.audio_device, 1);
  std::vector<int16_t> block(2 * 5000, 100);
  queue_audio_block(block.data(), 5000);
  EXPECT_EQ(SDL_GetQueuedAudioSize(frontend.audio_device), 4096u * 4);
  flush_audio();
  // Steady state: the same block every frame with the queue emptied in
  // between, as a playing device does. Count SDL's allocations meanwhile.
  static int allocations;
  SDL_malloc_func old_malloc;
  SDL_calloc_func old_calloc;
  SDL_realloc_func old_realloc;
  SDL_free_func old_free;
  SDL_GetMemoryFunctions(&old_malloc, &old_calloc, &old_realloc, &old_free);
  static SDL_malloc_func real_malloc;
  static SDL_calloc_func real_calloc;
  static SDL_realloc_func real_realloc;
  real_malloc = old_malloc;
  real_calloc = old_calloc;
  real_realloc = old_realloc;
  for (int warm = 0; warm < 4; warm++) {
    queue_audio_block(block.data(), 800);
    flush_audio();
  }
  allocations = 0;
  SDL_SetMemoryFunctions(
      [](size_t n) {
        allocations++;
        return real_malloc(n);
      },
      [](size_t n, size_t s) {
        allocations++;
        return real_calloc(n, s);
      },
      [](void *p, size_t n) {
        allocations++;
        return real_realloc(p, n);
      },
      old_free);
  new_calls = 0;
  count_new = true;
  for (int frame = 0; frame < 100; frame++) {
    queue_audio_block(block.data(), 800);
    SDL_ClearQueuedAudio(frontend.audio_device);
  }
  count_new = false;
  SDL_SetMemoryFunctions(old_malloc, old_calloc, old_realloc, old_free);
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(new_calls, 0);
}

}  // namespace
