#include "frontend/shell/audio_out.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "frontend/log.h"
#include "frontend/shell/resampler.h"
#include "frontend/ui/menu.h"

namespace {

constexpr int32_t DEVICE_RATE = 48000;
constexpr int32_t MAX_BLOCK_FRAMES = RESAMPLER_MAX_PUT;
constexpr int32_t CHUNK_BYTES = 16384;
constexpr int32_t MAX_CHANNELS = 8;
// Underruns while the game starts up (and the queue first fills) are expected.
constexpr uint64_t UNDERRUN_GRACE_FRAMES = 120;

// Smoothing of the queue depth: the depth saw-tooths by a device buffer
// (21 ms at the default latency) between blocks, so one sample says little;
// this averages about half a second.
constexpr double DEPTH_SMOOTHING = 1.0 / 32;
// Per ms of depth error, the sound's rate correction (40 ms off steers by
// the full half per cent) and the frames' clock (7 times as much): both
// together bring the queue back to its target in about a second, while the
// sound's share of the depth's wander (the device's and the loop's timing)
// stays at a tenth of a per cent or less. Frames on the display's clock
// leave the sound alone to hold the queue: a display 0.15% off the game's
// rate then holds it 12 ms below the target.
constexpr double RATE_GAIN = 1.0 / 8000;
constexpr double CLOCK_GAIN = 7.0 / 8000;
// What each block adds to the learnt clock per ms of depth error: a device
// 1.6% fast is learnt within five seconds, the queue never nearer than
// 25 ms to empty, and the learnt value settles without swinging past it by
// much.
constexpr double CLOCK_LEARN = 6.5e-6;

void queue_silence(SDL_AudioDeviceID device, uint32_t bytes) {
  static const uint8_t zeros[4096] = {};
  while (bytes > 0) {
    const uint32_t n = std::min<uint32_t>(bytes, sizeof zeros);
    SDL_QueueAudio(device, zeros, n);
    bytes -= n;
  }
}

}  // namespace

void sound_off_reason(const char *error, char *out, size_t size) {
  if (size == 0) return;
  // SDL's first line, without the full stop a sentence of its may end in.
  size_t n = error ? std::strcspn(error, "\r\n") : 0;
  while (n > 0 && (error[n - 1] == '.' || error[n - 1] == ' ')) n--;
  if (n == 0) {
    std::snprintf(out, size, "no sound device could be opened");
    return;
  }
  if (n >= size) {
    // Cut between characters, with "..." in what is left out.
    if (size < 4) {
      out[0] = '\0';
      return;
    }
    n = size - 4;
    while (n > 0 && (uint8_t(error[n]) & 0xC0) == 0x80) n--;
    std::snprintf(out, size, "%.*s...", int(n), error);
    return;
  }
  std::snprintf(out, size, "%.*s", int(n), error);
}

void tell_sound_off() {
  if (!frontend.audio_device) show_toast("Sound is off: %s", frontend.audio_off_reason);
}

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
                            uint32_t block_bytes, uint32_t frame_bytes) {
  const uint64_t rate = uint64_t(std::max(bytes_per_second, 0)), ms = uint64_t(std::max(latency_ms, 0));
  const uint64_t latency = ms * rate / 1000;
  const uint64_t least = uint64_t(block_bytes) + device_buffer_bytes;
  // Half the drop bound at most, so that the blocks on top of the target
  // never reach it.
  const uint64_t most = (ms * 2 + 40) * (rate / 1000) / 2;
  const uint64_t target = std::min<uint64_t>(std::min(std::max(latency, least), most), UINT32_MAX / 2);
  return frame_bytes ? uint32_t(target - target % frame_bytes) : uint32_t(target);
}

uint32_t audio_cushion_bytes(uint32_t target_bytes, uint32_t first_bytes, uint32_t block_bytes, uint32_t owed_bytes,
                             uint32_t frame_bytes) {
  const uint64_t ahead = uint64_t(first_bytes - std::min(first_bytes, block_bytes)) + owed_bytes;
  const uint32_t cushion = uint32_t(target_bytes - std::min<uint64_t>(target_bytes, ahead));
  return frame_bytes ? cushion - cushion % frame_bytes : cushion;
}

double audio_rate_step(audio_pace &pace, uint32_t queued, uint32_t target_bytes, int32_t bytes_per_second) {
  pace.depth += (double(queued) - pace.depth) * DEPTH_SMOOTHING;
  if (bytes_per_second <= 0) return 1.0;
  const double error_ms = (double(target_bytes) - pace.depth) * 1000.0 / bytes_per_second;
  // Only frames that run on the clock can follow it; frames that follow the
  // display leave the whole correction to the sound.
  if (pace.follow) {
    pace.learnt = std::clamp(pace.learnt + error_ms * CLOCK_LEARN, -AUDIO_CLOCK_LIMIT, AUDIO_CLOCK_LIMIT);
    pace.clock = std::clamp(pace.learnt + error_ms * CLOCK_GAIN, -AUDIO_CLOCK_LIMIT, AUDIO_CLOCK_LIMIT);
  }
  // Stretching by c lowers the pitch by c / (1 + c): squeezing takes the
  // inverse, so that neither the pitch nor the length ever moves by more
  // than the limit.
  const double correction = std::clamp(error_ms * RATE_GAIN, -AUDIO_RATE_LIMIT, AUDIO_RATE_LIMIT);
  return correction >= 0 ? 1.0 + correction : 1.0 / (1.0 - correction);
}

double audio_frame_clock() {
  const frontend_state &f = frontend;
  return f.audio_device && f.audio_stream ? 1.0 + f.audio_pace.clock : 1.0;
}

void close_audio() {
  if (frontend.audio_device) SDL_CloseAudioDevice(frontend.audio_device);
  frontend.audio_device = 0;
  delete frontend.audio_stream;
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
  // No sound driver works (SDL_AUDIODRIVER names none that is there): the
  // device stays closed with SDL's reason, as when no device opens.
  const bool started = SDL_GetCurrentAudioDriver() != nullptr || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (started) f.audio_device = SDL_OpenAudioDevice(name, 0, &want, &f.audio_spec, allowed);
  if (started && !f.audio_device && name) {
    log_printf("audio device '%s' unavailable (%s); using default", name, SDL_GetError());
    f.audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &f.audio_spec, allowed);
  }
  if (!f.audio_device) {
    const char *error = SDL_GetError();
    log_printf("audio disabled: %s", error);
    sound_off_reason(error, f.audio_off_reason, sizeof f.audio_off_reason);
    return;
  }
  f.audio_off_reason[0] = '\0';
  // The device takes 16-bit samples (no format change is allowed at the
  // open) on at most 8 channels.
  const int32_t rate = audio_stream_rate(f.adapter->sample_rate);
  // Made once per open, so that queueing allocates nothing per frame.
  if (f.audio_spec.channels <= MAX_CHANNELS) f.audio_stream = new (std::nothrow) audio_resampler{};
  if (f.audio_stream && !resampler_setup(*f.audio_stream, rate, f.audio_spec.freq)) {
    delete f.audio_stream;
    f.audio_stream = nullptr;
  }
  if (!f.audio_stream)
    log_printf("audio stream unavailable: no conversion from %d Hz to %d Hz on %d channels", rate, f.audio_spec.freq,
               int(f.audio_spec.channels));
  log_printf("audio: %d Hz, %d ch, buffer %d samples, target latency %d ms", f.audio_spec.freq,
             int(f.audio_spec.channels), int(f.audio_spec.samples), f.latency_ms);
  SDL_PauseAudioDevice(f.audio_device, 0);
}

void flush_audio() {
  if (frontend.audio_device) SDL_ClearQueuedAudio(frontend.audio_device);
  if (frontend.audio_stream) resampler_clear(*frontend.audio_stream);
  // The next block starts a fresh cushion; what was learnt of the device's
  // clock stays.
  audio_pace &p = frontend.audio_pace;
  p.primed = 0;
  p.clock = p.learnt;
}

void queue_audio_block(const int16_t *samples, int32_t frames) {
  frontend_state &f = frontend;
  if (frames <= 0 || !f.audio_device || !f.audio_stream) return;
  const int32_t n = frames < MAX_BLOCK_FRAMES ? frames : MAX_BLOCK_FRAMES;
  const int32_t factor = audio_volume_factor(f.volume, f.mute);
  int16_t scaled[2 * MAX_BLOCK_FRAMES];
  for (int32_t i = 0; i < 2 * n; i++) scaled[i] = int16_t((int32_t(samples[i]) * factor) >> 8);
  audio_resampler &stream = *f.audio_stream;
  resampler_put(stream, scaled, n);
  const int32_t channels = f.audio_spec.channels;
  const uint32_t frame_bytes = uint32_t(channels) * uint32_t(SDL_AUDIO_BITSIZE(f.audio_spec.format) / 8);
  const int32_t bytes_per_second = int32_t(frame_bytes) * f.audio_spec.freq;
  // One frame's sound at the device (a second at most): what the queue
  // gains per block.
  const double rate = f.audio_spec.freq, frame_rate = f.adapter->frame_rate;
  const uint32_t block_bytes = frame_rate > 0 ? uint32_t(std::min(rate, rate / frame_rate)) * frame_bytes : 0;
  audio_pace &pace = f.audio_pace;
  const uint32_t device_buffer = uint32_t(f.audio_spec.samples) * frame_bytes;
  const uint32_t target = audio_target_bytes(f.latency_ms, bytes_per_second, device_buffer, block_bytes, frame_bytes);
  // Steer only while the device drains: a paused queue says nothing about
  // the device's clock, and a paused device needs no cushion.
  const bool playing = SDL_GetAudioDeviceStatus(f.audio_device) == SDL_AUDIO_PLAYING;
  double ratio = 1.0;
  if (pace.primed && playing)
    ratio = audio_rate_step(pace, SDL_GetQueuedAudioSize(f.audio_device), target, bytes_per_second);
  resampler_ratio(stream, ratio);
  int16_t chunk[CHUNK_BYTES / 2];
  for (;;) {
    const int32_t got = resampler_get(stream, chunk, CHUNK_BYTES / int32_t(frame_bytes), channels);
    if (got <= 0) break;
    const uint32_t queued = SDL_GetQueuedAudioSize(f.audio_device);
    const audio_chunk_verdict v = audio_chunk_rule(queued, f.frame_counter, f.latency_ms, bytes_per_second);
    if (v.underrun) f.underruns++;
    if (v.drop) {
      f.drops++;
      continue;
    }
    if (!pace.primed) {
      // Silence up to the target first, so that the device has the cushion
      // before the first sound instead of the rate control having to build
      // it.
      const bool cushion = queued == 0 && playing;
      const uint32_t first = uint32_t(n / stream.nominal) * frame_bytes;
      const double owed_ms = pace.follow ? std::clamp(f.pace_acc_ms, 0.0, 1000.0) : 0.0;
      const uint32_t owed = uint32_t(owed_ms * bytes_per_second / 1000);
      if (cushion) queue_silence(f.audio_device, audio_cushion_bytes(target, first, block_bytes, owed, frame_bytes));
      pace.primed = 1;
      pace.depth = cushion ? double(target) : double(queued);
    }
    SDL_QueueAudio(f.audio_device, chunk, uint32_t(got) * frame_bytes);
  }
}
