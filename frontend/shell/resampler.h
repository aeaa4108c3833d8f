#pragma once
#include <cstdint>

// Band-limited conversion of interleaved stereo 16-bit sound from the game's
// rate to the device's, at a ratio that may move a little while it runs.
//
// Each output frame is a windowed-sinc filter over 32 input frames (more
// when the input rate is above the output's), its coefficients taken from a
// table of 256 phases per input frame and interpolated between the two
// nearest: flat within 0.01 dB to 7/16 of the lower rate (7 kHz at 16 kHz)
// and at least 60 dB down from 9/16 of it, where the images of that band
// start. At the device's own rate and no correction the frames pass
// unchanged. Changes of the ratio glide over about 1000 output frames, so
// that the pitch never steps.

constexpr int32_t RESAMPLER_PHASES = 256;
constexpr int32_t RESAMPLER_MAX_TAPS = 128;
// Most input frames one put takes (a frame's block is cut to this).
constexpr int32_t RESAMPLER_MAX_PUT = 4096;

struct audio_resampler {
  int32_t taps;          // filter length in input frames (even)
  int32_t whole_copies;  // an output on a whole input frame is that frame (the input's rate is the lower)
  double nominal;        // input frames per output frame at ratio 1
  double step;           // input frames per output frame now
  double step_to;        // where `step` glides to
  int32_t base;          // the history frame the next output frame lies on or after
  double frac;           // and how far after it, in frames (below 1)
  int32_t have;          // frames in the history
  // Per phase: the coefficients, then their difference to the next phase's.
  float table[RESAMPLER_PHASES * 2 * RESAMPLER_MAX_TAPS];
  float left[RESAMPLER_MAX_PUT + 2 * RESAMPLER_MAX_TAPS];
  float right[RESAMPLER_MAX_PUT + 2 * RESAMPLER_MAX_TAPS];
};

// Builds the filter for a conversion from `in_rate` to `out_rate` and
// empties the history. False, with the resampler unusable, for rates it
// cannot convert: both must be positive, and the input at most 4 times the
// output (the filter's length) and at least 1/64 of it (so that one block
// never turns into seconds of sound).
bool resampler_setup(audio_resampler &r, int32_t in_rate, int32_t out_rate);
// Forgets the sound it holds, and goes back to ratio 1.
void resampler_clear(audio_resampler &r);
// Sets the ratio: output frames per input frame, relative to the rates'.
void resampler_ratio(audio_resampler &r, double ratio);
// Takes `frames` interleaved stereo frames (at most RESAMPLER_MAX_PUT; the
// rest is left out). Call resampler_get until it returns 0 between puts.
void resampler_put(audio_resampler &r, const int16_t *stereo, int32_t frames);
// Writes up to `capacity` output frames of `channels` interleaved channels:
// the stereo pair on a stereo device, its mean on a mono one, and the pair
// on the first two channels with silence on the others for more. Returns
// the frames written; 0 once it needs more input.
int32_t resampler_get(audio_resampler &r, int16_t *out, int32_t capacity, int32_t channels);
