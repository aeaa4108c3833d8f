#pragma once
#include <cstdint>

#include "frontend/frontend.h"

// Sound output: one SDL playback device in queue mode fed through an SDL
// audio stream that converts the game's rate to the device's. Main thread
// only; SDL's audio thread drains the queue.
//
// The queue is held near a target depth so that the device never runs dry:
// the stream releases sound in packets (512 input frames, 32 ms at 16 kHz),
// and the device's clock is not the clock that paces the frames (SDL's null
// drivers sleep whole milliseconds per buffer: at the default buffer they
// drain up to 1.6% fast, or slower on a busy machine), so a queue fed
// without a set point wanders until it empties or hits the drop bound. The
// first chunk after an open or a flush is preceded by silence up to the
// target, and every chunk is stretched by at most 2% (linear interpolation
// at the device rate) to steer the queue back to the target.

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

// The queue depth the output keeps, in bytes (whole frames): the latency
// target, but at least one packet of the stream plus one device buffer, so
// that the device always finds a full buffer while the next packet is due,
// and at most half the drop bound.
uint32_t audio_target_bytes(int32_t latency_ms, int32_t bytes_per_second, uint32_t device_buffer_bytes,
                            uint32_t packet_bytes, uint32_t frame_bytes);

// Largest rate correction: 2% follows a device clock that far off (pitch
// moves by a third of a semitone at most); a device further off still runs
// dry or fills the queue to the drop bound, and the counters show it.
constexpr double AUDIO_RATE_LIMIT = 0.02;

// One control step, taken before each block while the device plays: smooths
// the queue depth and returns the output frames per input frame for the
// block, within 1 +- AUDIO_RATE_LIMIT.
double audio_rate_step(audio_pace &pace, uint32_t queued, uint32_t target_bytes, int32_t bytes_per_second);

// Stretches interleaved 16-bit frames by `ratio` output frames per input
// frame, continuing the previous chunk (linear interpolation; at ratio 1 the
// frames pass unchanged). Writes at most `capacity` frames; returns how many.
int32_t audio_stretch(audio_pace &pace, const int16_t *in, int32_t frames, int32_t channels, double ratio, int16_t *out,
                      int32_t capacity);
