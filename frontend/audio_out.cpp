#include "frontend/audio_out.h"

#include <SDL.h>

#include "frontend/log.h"

namespace {

constexpr int32_t DEVICE_RATE = 48000;
constexpr int32_t MAX_BLOCK_FRAMES = 4096;
constexpr int32_t CHUNK_BYTES = 16384;
// Underruns while the game starts up (and the queue first fills) are expected.
constexpr uint64_t UNDERRUN_GRACE_FRAMES = 120;

// The scaled block: static, so queueing allocates nothing per frame.
int16_t scaled_block[2 * MAX_BLOCK_FRAMES];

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
  v.drop = bytes_per_second > 999 &&
           int64_t(queued) > int64_t(latency_ms * 2 + 40) * int64_t(bytes_per_second / 1000);
  return v;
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
}

void queue_audio_block(const int16_t *samples, int32_t frames) {
  frontend_state &f = frontend;
  if (frames <= 0 || !f.audio_device || !f.audio_stream) return;
  const int32_t n = frames < MAX_BLOCK_FRAMES ? frames : MAX_BLOCK_FRAMES;
  const int32_t factor = audio_volume_factor(f.volume, f.mute);
  for (int32_t i = 0; i < 2 * n; i++) scaled_block[i] = int16_t((int32_t(samples[i]) * factor) >> 8);
  SDL_AudioStreamPut(f.audio_stream, scaled_block, n * 4);
  uint8_t chunk[CHUNK_BYTES];
  const int32_t bytes_per_second =
      int32_t(f.audio_spec.channels) * f.audio_spec.freq * int32_t(SDL_AUDIO_BITSIZE(f.audio_spec.format) / 8);
  for (;;) {
    const int got = SDL_AudioStreamGet(f.audio_stream, chunk, sizeof chunk);
    if (got <= 0) break;
    const audio_chunk_verdict v =
        audio_chunk_rule(SDL_GetQueuedAudioSize(f.audio_device), f.frame_counter, f.latency_ms, bytes_per_second);
    if (v.underrun) f.underruns++;
    if (v.drop) {
      f.drops++;
      continue;
    }
    SDL_QueueAudio(f.audio_device, chunk, uint32_t(got));
  }
}
