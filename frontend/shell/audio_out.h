#pragma once
#include <cstddef>
#include <cstdint>

#include "frontend/frontend.h"

// Sound output: one SDL playback device in queue mode, fed through the
// project's own resampler from the game's rate to the device's. Main thread
// only; SDL's audio thread drains the queue.
//
// The queue is held near a target depth so that the device never runs dry.
// The device's clock is not the clock that paces the frames (SDL's null
// drivers sleep whole milliseconds per buffer: at the default buffer they
// drain up to 1.6% fast, or slower on a busy machine; real devices are off
// by hundredths of a per cent), so a queue fed without a set point wanders
// until it empties or hits the drop bound. The first block after an open or
// a flush finds the queue filled with silence to the target; from then on
// the frames' clock follows the device's (learnt from the queue's depth,
// within AUDIO_CLOCK_LIMIT), and the sound's rate moves by at most
// AUDIO_RATE_LIMIT while the clock catches up, or for good where the frames
// follow the display instead.

// (Re)opens the device and the resampler (`audio_stream`) from the settings
// and the current record; without a device the game runs without sound, and
// `audio_off_reason` says why.
void open_audio();
// The notice "Sound is off: REASON" while no device is open; nothing while
// one is.
void tell_sound_off();
// SDL's error text made short enough for that notice: its first line, held
// to `size` bytes (a cut ends in "..."); a text for an empty one.
void sound_off_reason(const char *error, char *out, size_t size);
void close_audio();
// Empties the device queue and the resampler.
void flush_audio();
// Scales one frame's block (interleaved stereo) by the volume and queues it
// in chunks, dropping chunks while the queue is too long.
void queue_audio_block(const int16_t *samples, int32_t frames);

// Device buffer in sample frames for a target latency.
int32_t audio_buffer_samples(int32_t latency_ms);
// Volume factor in 1/256 steps: 0 when muted, else volume x 256 / 100.
int32_t audio_volume_factor(int32_t volume, int32_t mute);
// The resampler's input rate for a record's sample rate (rounded half up).
int32_t audio_stream_rate(double sample_rate);

// What happens to one converted chunk, given the bytes already queued.
struct audio_chunk_verdict {
  bool underrun;  // the queue had run dry (counted after the first 120 frames)
  bool drop;      // the queue is longer than twice the latency plus 40 ms
};
audio_chunk_verdict audio_chunk_rule(uint32_t queued, uint64_t frame_counter, int32_t latency_ms,
                                     int32_t bytes_per_second);

// The queue depth the output keeps, in bytes (whole frames): the latency
// target, but at least one frame's sound plus one device buffer, so that
// the device always finds a full buffer while the next block is due, and at
// most half the drop bound.
uint32_t audio_target_bytes(int32_t latency_ms, int32_t bytes_per_second, uint32_t device_buffer_bytes,
                            uint32_t block_bytes, uint32_t frame_bytes);

// The silence queued before the first block after an open or a flush, in
// bytes (whole frames): the target, less what the block and the frames the
// loop still owes in this pass bring beyond one frame's sound at once (the
// game's own start-up backlog, and a start that catches up on frames), so
// that the next block due finds the queue at the target as every later one
// does.
uint32_t audio_cushion_bytes(uint32_t target_bytes, uint32_t first_bytes, uint32_t block_bytes, uint32_t owed_bytes,
                             uint32_t frame_bytes);

// Largest rate correction of the sound: half a per cent, a twelfth of a
// semitone, which no held note betrays.
constexpr double AUDIO_RATE_LIMIT = 0.005;
// Largest change of the frames' clock: 2% follows a device that far off; a
// device further off still runs dry or fills the queue to the drop bound,
// and the counters show it.
constexpr double AUDIO_CLOCK_LIMIT = 0.02;

// One control step, taken before each block while the device plays: smooths
// the queue depth, moves the frames' clock when the frames follow it, and
// returns the output frames per input frame for the block: from
// 1 / (1 + AUDIO_RATE_LIMIT) to 1 + AUDIO_RATE_LIMIT (1 exactly on the
// target).
double audio_rate_step(audio_pace &pace, uint32_t queued, uint32_t target_bytes, int32_t bytes_per_second);

// How fast the frames' clock runs against real time: 1 + the pace's clock
// while a device plays the game's sound, else 1.
double audio_frame_clock();
