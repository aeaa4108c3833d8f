#pragma once
#include <cstdint>
#include <memory>

#include "machine/state_stream.h"
#include "sound/mpeg_audio.h"

// One phrase channel: plays the decoded frames of an AMM phrase from the sound
// ROM with its own volume and pan.
struct ymz770_channel {
  uint16_t phrase = 0;
  uint8_t pan = 0;
  uint8_t reserved_pan[5] = {};  // 0, 0x40, 0 after reset; carried in states
  int32_t volume_gate = 0;       // 0, or 128 << 17 once the volume register has been written
  uint8_t reserved_volume[2] = {};
  uint8_t volume2 = 0;
  uint8_t loop = 0;  // 255 = for ever, else repeats left
  uint8_t is_playing = 0;
  uint8_t last_block = 0;
  uint8_t paused = 0;
  uint8_t reserved_flags[5] = {};
  std::unique_ptr<mpeg_audio> decoder;
  int16_t output[4096] = {};
  int32_t output_remaining = 0;
  int32_t output_ptr = 0;
  int32_t atbl = 0;
  int32_t pptr = 0;  // bit position of the phrase's next frame
};

// Replays (register, data) pairs stored in the sound ROM, one per sample.
struct ymz770_sequencer {
  int32_t delay = 0;
  uint16_t sequence = 0;
  uint16_t timer = 0;
  uint16_t stop_mask = 0;
  uint8_t loop = 0;
  uint8_t reserved_loop = 0;
  uint32_t position = 0;
  uint8_t reserved_before = 0;
  uint8_t is_playing = 0;
  uint8_t reserved_after[2] = {};
};

using ymz770_update_fn = void (*)(void *user);

// The YMZ770: 16 phrase channels (the registers reach 0 to 7) and eight
// sequencers, mixed one output sample per call at the board's 16 kHz rate.
// A value-initialised record (ymz770{}) is the zero-filled chip.
struct ymz770 {
  static constexpr int channel_count = 16;
  static constexpr int sequencer_count = 8;
  static constexpr int state_section_size = 603783;

  ymz770_update_fn update_hook = nullptr;
  void *update_user = nullptr;
  // The chip reaches the hook through this reference; the board points it at update_hook.
  ymz770_update_fn *update_hook_ref = nullptr;
  uint32_t output_rate = 0;
  uint8_t latched_register = 0;
  uint8_t muted = 0;
  uint8_t register0_bit1 = 0;
  uint8_t main_volume = 0;
  uint8_t reserved = 0;
  uint8_t output_shift = 0;
  uint8_t clip_mode = 0;
  const uint8_t *sound_rom = nullptr;
  uint64_t sound_rom_size = 0;
  ymz770_channel channels[channel_count];
  ymz770_sequencer sequencers[sequencer_count];
  uint8_t reserved_slots[8][12] = {};

  // Bus entry: even offsets latch a register number, odd offsets write its data
  // after the stream-update hook has rendered everything due before the write.
  void write(int offset, uint8_t data);
  void write_register(uint8_t reg, uint8_t data);
  // Overwrites n samples of each buffer: first is the (128 - pan) share, second the pan share.
  void render(float *first, float *second, int n);
  void reset();
  void attach_rom(const uint8_t *rom, uint64_t size);
  void free_decoders();

  void save_state(state_vector &out) const;
  // Values that would take the mixer or the synthesis outside their buffers
  // set the reader's failed flag and are replaced by safe ones.
  void load_state(state_reader &in);

  void step_sequencers();
  void mix(float *first, float *second, int n);

 private:
  uint8_t rom_byte(uint64_t offset) const;
  uint32_t table_offset(uint64_t entry) const;
  void start_phrase(ymz770_channel &c);
  void stop_masked(uint16_t mask);
  void channel_control(ymz770_channel &c, uint8_t data);
  void sequencer_control(ymz770_sequencer &s, uint8_t data);
  void stop_channel(ymz770_channel &c);
  bool decode_next(ymz770_channel &c, int16_t &first_sample);
};
