#pragma once
#include <cstdint>

#include "machine/state_stream.h"

// MPEG audio layer II decoder for the AMM frames of the sound ROM: a standard
// layer II body behind a 32-bit header that carries the frame's row count
// instead of a bitrate, so that a phrase can end on a short frame. Frames have
// no length field and follow each other at any bit offset.
struct mpeg_audio {
  // Thrown by a bounded read that would pass `bit_limit`; caught only by
  // decode_frame, so it never leaves the decoder.
  struct limit_hit {};

  using bit_reader = uint32_t (*)(const uint8_t *data, int32_t &bit_pos, int n);

  static constexpr int32_t amm_frames = 16;
  static constexpr int state_block_size = 29488;

  const uint8_t *data = nullptr;
  // Everything from here to bit_limit is the state block, in this order.
  int32_t accepted_types = 0;
  int32_t align_mask = 0;
  int32_t sampling_index = 0;
  int32_t row_count = 0;
  int32_t alloc_table = 0;
  int32_t channel_count = 0;
  int32_t sblimit = 0;
  int32_t bound = 0;
  int32_t alloc_class[2][32] = {};
  int32_t scfsi[2][32] = {};
  int32_t scale_index[2][3][32] = {};
  double scale_factor[2][3][32] = {};
  double samples[2][3][32] = {};
  double synth_row[2][32] = {};
  double history[2][1024] = {};
  int32_t history_pos[2] = {512, 512};
  double cos_matrix[32][32] = {};
  int32_t bit_pos = 0;
  int32_t bit_limit = 0;
  bit_reader read_bits = nullptr;

  mpeg_audio(const uint8_t *data, int32_t accepted_types, int lsb_first, int32_t alignment);

  static uint32_t read_bits_msb_first(const uint8_t *data, int32_t &bit_pos, int n);
  static uint32_t read_bits_lsb_first(const uint8_t *data, int32_t &bit_pos, int n);

  void clear();

  // One synthesised value (full scale 1.0) as a 16-bit sample: v x 32768 + 0.5,
  // clamped, truncated toward zero.
  static int16_t convert_sample(double v);

  // Finds and decodes one frame at bit_position, reading nothing at or past
  // limit. On success writes sample_count x channel_count interleaved samples
  // to output (room for 2304 needed), moves bit_position past the frame and
  // returns true; on failure bit_position is unchanged and output is garbage.
  bool decode_frame(int32_t &bit_position, int32_t limit, int16_t *output, int &sample_count, int &rate, int &channels);

  // The state block: 29,488 bytes, little-endian.
  void save_state(state_vector &out) const;
  // A block with a history position the synthesis cannot use sets the
  // reader's failed flag and is replaced by a cleared history.
  void load_state(state_reader &in);

  // Frame steps, used by decode_frame only.
  void read_header_amm(int type);
  void read_bit_allocation();
  void read_allocation_and_scales();
  void read_scale_factors();
  void synthesize_frame(int16_t *output, int &sample_count);
  void read_granule(int part);
  void read_triplet(int cls, double out[3]);

 private:
  uint32_t bits(int n);
  void synthesize_row(int ch, int16_t *output, int row);
};
