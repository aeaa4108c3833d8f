#pragma once
#include <cstdint>

#include "frontend/frontend.h"

// Sound output: one SDL playback device in queue mode fed through an SDL
// audio stream that converts the game's rate to the device's. Main thread
// only; SDL's audio thread drains the queue.

// (Re)opens the device and the stream from the settings and the current
// record; without a device the game runs silently.
void open_audio();
void close_audio();
// Empties the device queue and the stream.
void flush_audio();
// Scales one frame's block (interleaved stereo) by the volume and queues it
// in chunks, dropping chunks while the queue is too long.
void queue_audio_block(const int16_t *samples, int32_t frames);

// Device buffer in sample frames for a target latency.
int32_t audio_buffer_samples(int32_t latency_ms);
// Volume factor in 1/256 steps: 0 when muted, else volume x 256 / 100.
int32_t audio_volume_factor(int32_t volume, int32_t mute);
// The stream's input rate for a record's sample rate (rounded half up).
int32_t audio_stream_rate(double sample_rate);

// What happens to one converted chunk, given the bytes already queued.
struct audio_chunk_verdict {
  bool underrun;  // the queue had run dry (counted after the first 120 frames)
  bool drop;      // the queue is longer than twice the latency plus 40 ms
};
audio_chunk_verdict audio_chunk_rule(uint32_t queued, uint64_t frame_counter, int32_t latency_ms,
                                     int32_t bytes_per_second);
