#include "frontend/audio_out.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frontend/log.h"

namespace {

constexpr int32_t DEVICE_RATE = 48000;
constexpr int32_t MAX_BLOCK_FRAMES = 4096;
constexpr int32_t CHUNK_BYTES = 16384;
// Underruns while the game starts up (and the queue first fills) are expected.
constexpr uint64_t UNDERRUN_GRACE_FRAMES = 120;

// Smoothing of the queue depth: the depth saw-tooths by a packet every other
// frame and by a device buffer between, so one sample says little.
constexpr double DEPTH_SMOOTHING = 1.0 / 16;
// Rate correction per ms of depth error: 16 ms off steers by 1.25%.
constexpr double RATE_GAIN = 1.0 / 1280;
// What each block adds to the learnt drift per ms of depth error: a steady
// 16 ms shortfall learns 1.5% within a second, so a fast device is matched
// before the cushion is gone.
constexpr double RATE_LEARN = 1.0 / 64000;
constexpr int32_t MAX_CHANNELS = 8;
constexpr int32_t STRETCHED_SAMPLES = CHUNK_BYTES / 2 + CHUNK_BYTES / 64 + 2 * MAX_CHANNELS;

// The scaled block and a stretched chunk: static, so queueing allocates
// nothing per frame.
int16_t scaled_block[2 * MAX_BLOCK_FRAMES];
int16_t stretched[STRETCHED_SAMPLES];

void queue_silence(SDL_AudioDeviceID device, uint32_t bytes) {
  static const uint8_t zeros[4096] = {};
  while (bytes > 0) {
    const uint32_t n = std::min<uint32_t>(bytes, sizeof zeros);
    SDL_QueueAudio(device, zeros, n);
    bytes -= n;
  }
}

}  // namespace

int32_t audio_buffer_samples(int32_t latency_ms) {
  if (latency_ms < 24) return 256;
  if (latency_ms < 44) return 512;
  if (latency_ms < 88) return 1024;
  if (latency_ms < 172) return 2048;
  return 4096;
}

int32_t audio_volume_factor(int32_t volume, int32_t mute) { return mute ? 0 : volume * 256 / 100; }

int32_t audio_stream_rate(double sample_rate) {
  // A rate no integer can hold gives 0, which SDL refuses as a stream rate:
  // the game then runs without sound instead of converting out of range.
  if (!(sample_rate > 0 && sample_rate < 2147483647.0)) return 0;
  return int32_t(sample_rate + 0.5);
}

audio_chunk_verdict audio_chunk_rule(uint32_t queued, uint64_t frame_counter, int32_t latency_ms,
                                     int32_t bytes_per_second) {
  audio_chunk_verdict v{};
  v.underrun = queued == 0 && frame_counter > UNDERRUN_GRACE_FRAMES;
  // Drop rather than let the queue grow: a frame rate above the real one
  // must not build up delay without bound.
  v.drop = bytes_per_second > 999 && int64_t(queued) > int64_t(latency_ms * 2 + 40) * int64_t(bytes_per_second / 1000);
  return v;
}

uint32_t audio_target_bytes(int32_t latency_ms, int32_t bytes_per_second, uint32_t device_buffer_bytes,
                            uint32_t packet_bytes, uint32_t frame_bytes) {
  const uint64_t rate = uint64_t(std::max(bytes_per_second, 0)), ms = uint64_t(std::max(latency_ms, 0));
  const uint64_t latency = ms * rate / 1000;
  const uint64_t least = uint64_t(packet_bytes) + device_buffer_bytes;
  // Half the drop bound at most, so that the packets on top of the target
  // never reach it.
  const uint64_t most = (ms * 2 + 40) * (rate / 1000) / 2;
  const uint64_t target = std::min<uint64_t>(std::min(std::max(latency, least), most), UINT32_MAX / 2);
  return frame_bytes ? uint32_t(target - target % frame_bytes) : uint32_t(target);
}

double audio_rate_step(audio_pace &pace, uint32_t queued, uint32_t target_bytes, int32_t bytes_per_second) {
  pace.depth += (double(queued) - pace.depth) * DEPTH_SMOOTHING;
  if (bytes_per_second <= 0) return 1.0;
  const double error_ms = (double(target_bytes) - pace.depth) * 1000.0 / bytes_per_second;
  pace.drift = std::clamp(pace.drift + error_ms * RATE_LEARN, -AUDIO_RATE_LIMIT, AUDIO_RATE_LIMIT);
  return 1.0 + std::clamp(pace.drift + error_ms * RATE_GAIN, -AUDIO_RATE_LIMIT, AUDIO_RATE_LIMIT);
}

int32_t audio_stretch(audio_pace &pace, const int16_t *in, int32_t frames, int32_t channels, double ratio, int16_t *out,
                      int32_t capacity) {
  if (frames <= 0 || channels <= 0 || channels > MAX_CHANNELS) return 0;
  const double step = ratio > 0 ? 1.0 / ratio : 1.0;
  // Before the first chunk there is no earlier frame: start on this one.
  if (!pace.has_last && pace.phase < 0) pace.phase = 0;
  int32_t made = 0;
  while (pace.phase <= double(frames - 1) && made < capacity) {
    const double at = std::floor(pace.phase);
    const int32_t i = int32_t(at);
    const int16_t *a = i < 0 ? pace.last : in + size_t(i) * size_t(channels);
    int16_t *o = out + size_t(made) * size_t(channels);
    // The fraction in 1/32768 steps, so that a full-scale step times it
    // stays within 32 bits; rounding half up, exact where it is 0.
    const int32_t f = int32_t((pace.phase - at) * 32768.0);
    if (f == 0) {
      std::memcpy(o, a, size_t(channels) * sizeof(int16_t));
    } else {
      const int16_t *b = in + size_t(i + 1) * size_t(channels);
      for (int32_t c = 0; c < channels; c++) o[c] = int16_t(a[c] + ((int32_t(b[c] - a[c]) * f + 16384) >> 15));
    }
    made++;
    pace.phase += step;
  }
  // Out of room: the rest of the chunk is lost, and the next chunk goes on
  // from its own start.
  if (pace.phase <= double(frames - 1)) pace.phase = double(frames - 1) + step;
  pace.phase -= frames;
  std::memcpy(pace.last, in + size_t(frames - 1) * size_t(channels), size_t(channels) * sizeof(int16_t));
  pace.has_last = 1;
  return made;
}

void close_audio() {
  if (frontend.audio_device) SDL_CloseAudioDevice(frontend.audio_device);
  frontend.audio_device = 0;
  if (frontend.audio_stream) SDL_FreeAudioStream(frontend.audio_stream);
  frontend.audio_stream = nullptr;
}

void open_audio() {
  frontend_state &f = frontend;
  close_audio();
  f.audio_pace = audio_pace{};
  SDL_AudioSpec want{};
  want.freq = DEVICE_RATE;
  want.format = AUDIO_S16;
  want.channels = 2;
  want.samples = uint16_t(audio_buffer_samples(f.latency_ms));
  const int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
  const char *name = f.device[0] ? f.device : nullptr;
  f.audio_device = SDL_OpenAudioDevice(name, 0, &want, &f.audio_spec, allowed);
  if (!f.audio_device && name) {
    log_printf("audio device '%s' unavailable (%s); using default", name, SDL_GetError());
    f.audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &f.audio_spec, allowed);
  }
  if (!f.audio_device) {
    log_printf("audio disabled: %s", SDL_GetError());
    return;
  }
  f.audio_stream = SDL_NewAudioStream(AUDIO_S16, 2, audio_stream_rate(f.adapter->sample_rate), f.audio_spec.format,
                                      f.audio_spec.channels, f.audio_spec.freq);
  if (!f.audio_stream) log_printf("audio stream unavailable: %s", SDL_GetError());
  log_printf("audio: %d Hz, %d ch, buffer %d samples, target latency %d ms", f.audio_spec.freq,
             int(f.audio_spec.channels), int(f.audio_spec.samples), f.latency_ms);
  SDL_PauseAudioDevice(f.audio_device, 0);
}

void flush_audio() {
  if (frontend.audio_device) SDL_ClearQueuedAudio(frontend.audio_device);
  if (frontend.audio_stream) SDL_AudioStreamClear(frontend.audio_stream);
  // The next chunk starts a fresh cushion; the device's drift and the
  // stream's packet size stay what they were.
  audio_pace &p = frontend.audio_pace;
  p.primed = 0;
  p.phase = 0;
  p.has_last = 0;
}

void queue_audio_block(const int16_t *samples, int32_t frames) {
  frontend_state &f = frontend;
  if (frames <= 0 || !f.audio_device || !f.audio_stream) return;
  const int32_t n = frames < MAX_BLOCK_FRAMES ? frames : MAX_BLOCK_FRAMES;
  const int32_t factor = audio_volume_factor(f.volume, f.mute);
  for (int32_t i = 0; i < 2 * n; i++) scaled_block[i] = int16_t((int32_t(samples[i]) * factor) >> 8);
  SDL_AudioStreamPut(f.audio_stream, scaled_block, n * 4);
  const int32_t channels = f.audio_spec.channels;
  const uint32_t frame_bytes = uint32_t(channels) * uint32_t(SDL_AUDIO_BITSIZE(f.audio_spec.format) / 8);
  const int32_t bytes_per_second = int32_t(frame_bytes) * f.audio_spec.freq;
  audio_pace &pace = f.audio_pace;
  const uint32_t device_buffer = uint32_t(f.audio_spec.samples) * frame_bytes;
  const uint32_t target = audio_target_bytes(f.latency_ms, bytes_per_second, device_buffer, pace.packet, frame_bytes);
  // Steer only while the device drains: a paused queue says nothing about
  // the device's clock, and a paused device needs no cushion.
  const bool playing = SDL_GetAudioDeviceStatus(f.audio_device) == SDL_AUDIO_PLAYING;
  double ratio = 1.0;
  if (pace.primed && playing)
    ratio = audio_rate_step(pace, SDL_GetQueuedAudioSize(f.audio_device), target, bytes_per_second);
  int16_t chunk[CHUNK_BYTES / 2];
  uint32_t released = 0;
  for (;;) {
    const int got = SDL_AudioStreamGet(f.audio_stream, chunk, sizeof chunk);
    if (got <= 0) break;
    released += uint32_t(got);
    const uint32_t queued = SDL_GetQueuedAudioSize(f.audio_device);
    const audio_chunk_verdict v = audio_chunk_rule(queued, f.frame_counter, f.latency_ms, bytes_per_second);
    if (v.underrun) f.underruns++;
    if (v.drop) {
      f.drops++;
      continue;
    }
    if (!pace.primed) {
      // Silence up to the target first: the device then has the cushion
      // before the first sound, instead of waiting on every packet.
      const bool cushion = queued == 0 && playing;
      if (cushion) queue_silence(f.audio_device, target);
      pace.primed = 1;
      pace.depth = cushion ? double(target) : double(queued);
    }
    // The device takes 16-bit samples (no format change is allowed at the
    // open) on at most 8 channels.
    const int32_t made = audio_stretch(pace, chunk, got / int32_t(frame_bytes), channels, ratio, stretched,
                                       STRETCHED_SAMPLES / channels);
    SDL_QueueAudio(f.audio_device, stretched, uint32_t(made) * frame_bytes);
  }
  pace.packet = std::max(pace.packet, released);
}
