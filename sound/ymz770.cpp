/*
 * Runs the chip from bus writes to mixed output. A write latches a register number on an even
 * offset, and the data on an odd offset goes to write_register, which sets the mix, a channel's
 * phrase, volume, pan and control, or a sequencer. mix produces one sample per step. It first
 * advances the sequencers, which replay register pairs from the ROM. It then takes each channel's
 * next buffered sample, and when a channel's buffer is empty it decodes that channel's next frame
 * through its mpeg_audio decoder. Saving and loading run one template walk in both directions, so
 * the field order defines the state layout.
 */
#include "sound/ymz770.h"

#include <climits>

#include "machine/state_walk.h"

namespace {

// Both tables hold 4-byte entries: byte 0 bits 4 to 6 give atbl, and bytes 1 to 3 give a
// big-endian byte offset into the ROM.
constexpr uint64_t phrase_table = 0x000;
constexpr uint64_t sequence_table = 0x400;
// A layer II frame holds 1152 samples per channel; a shorter decoded frame marks the phrase's last
// block.
constexpr int full_frame = 1152;

// The state blocks, each read whole (a block cut short reads as zeros), in
// order for both directions.
constexpr size_t REGISTERS_BYTES = 7;
constexpr size_t CHANNEL_HEAD_BYTES = 24;
constexpr size_t CHANNEL_BUFFER_BYTES = 8208;
// Each sequencer packs to 4+2+2+2+1+1+4+1+1+2 = 20 bytes, so eight take 160.
constexpr size_t SEQUENCERS_BYTES = ymz770::sequencer_count * 20;

template <class Y, class Io>
void walk_registers(Y &y, Io &io) {
  io.field(y.latched_register);
  io.field(y.muted);
  io.field(y.register0_bit1);
  io.field(y.main_volume);
  io.field(y.reserved);
  io.field(y.output_shift);
  io.field(y.clip_mode);
}

template <class C, class Io>
void walk_channel_head(C &c, Io &io) {
  io.field(c.phrase);
  io.field(c.pan);
  io.bytes(c.reserved_pan, sizeof c.reserved_pan);
  io.field(c.volume_gate);
  io.bytes(c.reserved_volume, sizeof c.reserved_volume);
  io.field(c.volume2);
  io.field(c.loop);
  io.field(c.is_playing);
  io.field(c.last_block);
  io.field(c.paused);
  io.bytes(c.reserved_flags, sizeof c.reserved_flags);
}

// The samples are little-endian 16-bit values, the host's order.
template <class C, class Io>
void walk_channel_buffer(C &c, Io &io) {
  io.bytes(c.output, sizeof c.output);
  io.field(c.output_remaining);
  io.field(c.output_ptr);
  io.field(c.atbl);
  io.field(c.pptr);
}

// A chip without a ROM has no decoders; its section keeps its size.
template <class C, class Io>
void walk_decoder(C &c, Io &io) {
  if (!c.decoder) {
    state_skip<mpeg_audio::state_block_size>(io);
  } else if constexpr (Io::loading) {
    c.decoder->load_state(io.in);
  } else {
    c.decoder->save_state(io.out);
  }
}

template <class S, class Io>
void walk_sequencer(S &s, Io &io) {
  io.field(s.delay);
  io.field(s.sequence);
  io.field(s.timer);
  io.field(s.stop_mask);
  io.field(s.loop);
  io.field(s.reserved_loop);
  io.field(s.position);
  io.field(s.reserved_before);
  io.field(s.is_playing);
  io.bytes(s.reserved_after, sizeof s.reserved_after);
}

// The section comes to 7 + 16 x (24 + 8208 + 29488) + 160 + 96 = 603,783 bytes, which is
// state_section_size.
template <class Y, class Io>
void walk_state(Y &y, Io &io) {
  state_block<REGISTERS_BYTES>(io, [&](auto &b) { walk_registers(y, b); });
  for (auto &c : y.channels) {
    state_block<CHANNEL_HEAD_BYTES>(io, [&](auto &b) { walk_channel_head(c, b); });
    state_block<CHANNEL_BUFFER_BYTES>(io, [&](auto &b) { walk_channel_buffer(c, b); });
    walk_decoder(c, io);
  }
  state_block<SEQUENCERS_BYTES>(io, [&](auto &b) {
    for (auto &s : y.sequencers) walk_sequencer(s, b);
  });
  io.bytes(y.reserved_slots, sizeof y.reserved_slots);
}

}  // namespace

// Any offset past the ROM reads 0, so a table entry or table outside a short or missing ROM yields
// zeros.
uint8_t ymz770::rom_byte(uint64_t offset) const { return offset < sound_rom_size ? sound_rom[offset] : 0; }

// For example, entry bytes xx 01 23 45 give offset 0x012345.
uint32_t ymz770::table_offset(uint64_t entry) const {
  return static_cast<uint32_t>(rom_byte(entry + 1)) << 16 | static_cast<uint32_t>(rom_byte(entry + 2)) << 8 |
         rom_byte(entry + 3);
}

void ymz770::write(int offset, uint8_t data) {
  if ((offset & 1) == 0) {
    latched_register = data;
    return;
  }
  if (update_hook_ref && *update_hook_ref) (*update_hook_ref)(update_user);
  write_register(latched_register, data);
}

void ymz770::start_phrase(ymz770_channel &c) {
  // Only the low 8 bits of phrase select an entry. pptr is the entry's byte offset times 8, a bit
  // position; 0xFFFFFF x 8 still fits in int32.
  uint64_t entry = phrase_table + 4 * static_cast<uint64_t>(c.phrase & 0xFF);
  c.atbl = (rom_byte(entry) >> 4) & 7;
  c.pptr = static_cast<int32_t>(table_offset(entry) * 8);
}

void ymz770::channel_control(ymz770_channel &c, uint8_t data) {
  // Bits 1 to 2 form the command: 2 always starts, 6 starts only an idle channel, 0 stops, and 4
  // does nothing. Bit 0 sets loop to 255 (endless) or 0, whatever the command.
  switch (data & 6) {
    case 6:
      if (c.is_playing) break;
      [[fallthrough]];
    case 2:
      // The decoder and the samples already decoded are kept: they play out first.
      start_phrase(c);
      c.is_playing = 1;
      c.last_block = 0;
      break;
    case 0: c.is_playing = 0; break;
    default: break;
  }
  c.loop = (data & 1) ? 255 : 0;
}

// This uses the channel command coding. A stop also silences the channels in stop_mask, but only
// if the sequencer was playing.
void ymz770::sequencer_control(ymz770_sequencer &s, uint8_t data) {
  switch (data & 6) {
    case 6:
      if (s.is_playing) break;
      [[fallthrough]];
    case 2:
      s.position = table_offset(sequence_table + 4 * static_cast<uint64_t>(s.sequence));
      s.delay = 0;
      s.is_playing = 1;
      break;
    case 0:
      if (s.is_playing) {
        s.is_playing = 0;
        stop_masked(s.stop_mask);
      }
      break;
    default: break;
  }
  s.loop = data & 1;
}

void ymz770::stop_masked(uint16_t mask) {
  // A stop clears only is_playing; mix still plays any samples already buffered.
  for (int ch = 0; ch < 8; ch++)
    if (mask & (1u << ch)) channels[ch].is_playing = 0;
}

// The map is 0x00 to 0x3F global, 0x40 to 0x5F channels with four registers each, 0x60 to 0x7F
// ignored, and 0x80 to 0xFF sequencers with sixteen each. For example, 0x4B is channel 2's
// control, and 0x93 is sequencer 1's timer low byte.
void ymz770::write_register(uint8_t reg, uint8_t data) {
  if (reg < 0x40) {
    switch (reg) {
      case 0x00:
        muted = data & 1;
        register0_bit1 = (data >> 1) & 1;
        break;
      case 0x01: main_volume = data; break;
      case 0x02:
        output_shift = data & 7;
        clip_mode = (data >> 4) & 7;
        break;
      default: break;
    }
  } else if (reg < 0x60) {
    ymz770_channel &c = channels[(reg - 0x40) >> 2];
    switch (reg & 3) {
      case 0: c.phrase = data; break;
      case 1:
        c.volume2 = data;
        // 128 << 17 gives a gate of 128 in mix, which is unit gain after the >> 7.
        c.volume_gate = 128 << 17;
        break;
      // Data 8 gives pan 64, an even split; 16 gives 128, all to the second output. Bits shifted
      // past the byte are lost.
      case 2: c.pan = static_cast<uint8_t>(data << 3); break;
      default: channel_control(c, data); break;
    }
  } else if (reg >= 0x80) {
    ymz770_sequencer &s = sequencers[(reg - 0x80) >> 4];
    switch (reg & 0x0F) {
      case 0x0: s.sequence = data; break;
      case 0x1: sequencer_control(s, data); break;
      case 0x2: s.timer = static_cast<uint16_t>((s.timer & 0x00FF) | data << 8); break;
      case 0x3: s.timer = static_cast<uint16_t>((s.timer & 0xFF00) | data); break;
      case 0x6: s.stop_mask = data; break;
      default: break;
    }
  }
}

// This runs once per output sample, from mix. Without a ROM, each step reads the pair (0, 0) and
// so writes 0 to register 0.
void ymz770::step_sequencers() {
  for (ymz770_sequencer &s : sequencers) {
    if (!s.is_playing) continue;
    if (s.delay != 0) {
      s.delay--;
      continue;
    }
    uint8_t reg = 0, data = 0;
    if (sound_rom_size) {
      reg = sound_rom[s.position % sound_rom_size];
      data = sound_rom[(static_cast<uint64_t>(s.position) + 1) % sound_rom_size];
    }
    s.position += 2;
    if (reg == 0x0E) {
      // For example, timer 2 sets delay 95: the next 95 steps only count down, so the next pair is
      // read 96 samples later, (timer + 1) x 32.
      s.delay = s.timer * 32 + 31;
    } else if (reg == 0x0F) {
      stop_masked(s.stop_mask);
      if (s.loop)
        s.position = table_offset(sequence_table + 4 * static_cast<uint64_t>(s.sequence));
      else
        s.is_playing = 0;
    } else {
      write_register(reg, data);
    }
  }
}

// Unlike a register stop, this drops the buffered samples and clears the decoder.
void ymz770::stop_channel(ymz770_channel &c) {
  c.is_playing = 0;
  c.output_remaining = 0;
  if (c.decoder) c.decoder->clear();
}

// Decodes the channel's next frame, restarting or ending the phrase when the
// data runs out. True with the frame's first sample when there is one.
bool ymz770::decode_next(ymz770_channel &c, int16_t &first_sample) {
  if (!c.decoder) {
    c.is_playing = 0;
    return false;
  }
  // Bit positions are 32-bit; the board's 8 MiB ROM is far below that.
  const int32_t limit = sound_rom_size >= INT32_MAX / 8 ? INT32_MAX : static_cast<int32_t>(sound_rom_size * 8);
  for (;;) {
    int n = 0, rate = 0, chans = 0;
    // The first sample is returned at once, and the rest stay in output from index 1.
    if (c.decoder->decode_frame(c.pptr, limit, c.output, n, rate, chans) && n > 0) {
      c.last_block = n < full_frame;
      c.output_remaining = n - 1;
      c.output_ptr = 1;
      first_sample = c.output[0];
      return true;
    }
    // After a decoded frame, last_block is 0, so the first failure keeps the channel playing and
    // restarts the phrase. A second failure in a row finds last_block at 1, clears is_playing and
    // ends the loop, so each call restarts at most once.
    c.is_playing = static_cast<uint8_t>(1 - c.last_block);
    c.last_block = 1;
    c.output_remaining = 0;
    if (c.loop == 0) {
      stop_channel(c);
      return false;
    }
    if (c.loop != 255) c.loop--;
    start_phrase(c);
    // A phrase that fails again right after a restart stops here.
    if (!c.is_playing) return false;
  }
}

// The sequencers step before the channels, so a register they write affects the same sample.
void ymz770::mix(float *first, float *second, int n) {
  for (int i = 0; i < n; i++) {
    step_sequencers();
    // 64-bit sums: equal to 32-bit ones for every register value, and free of
    // overflow for gate values that only a damaged state can hold.
    int64_t l = 0, r = 0;
    for (ymz770_channel &c : channels) {
      int16_t x;
      if (c.output_remaining > 0) {
        x = c.output[c.output_ptr];
        c.output_ptr++;
        c.output_remaining--;
        // The decoder of a stopped channel is cleared as its last buffered sample is taken.
        if (c.output_remaining == 0 && !c.is_playing && c.decoder) c.decoder->clear();
      } else if (c.is_playing && !c.paused) {
        // An empty buffer after a short last frame means the phrase has played out, so the loop
        // count decides whether to restart or stop before the next decode.
        if (c.last_block) {
          if (c.loop == 0) {
            stop_channel(c);
            continue;
          }
          if (c.loop != 255) c.loop--;
          start_phrase(c);
        }
        if (!decode_next(c, x)) continue;
      } else {
        continue;
      }
      // Worked example with gate 128, x = 1000, volume2 64 and pan 64: v = 1000, then 500, so r =
      // 250 and l = 250. The right shifts round negative values downward.
      int64_t v = ((static_cast<int64_t>(c.volume_gate) >> 17) * x) >> 7;
      v = (c.volume2 * v) >> 7;
      r += (c.pan * v) >> 7;
      l += ((128 - c.pan) * v) >> 7;
    }
    // For example, with l = 250, main_volume 128 and output_shift 1, the result is 250 x 128 >> 6
    // = 500.
    l = (l * main_volume) >> (7 - output_shift);
    r = (r * main_volume) >> (7 - output_shift);
    int64_t lo = 0, hi = 0;
    // Clip mode 0 or 4 to 7 leaves hi at 0, so nothing is clamped and a float can pass ±1.0.
    switch (clip_mode) {
      case 1: lo = -32768, hi = 32767; break;
      case 2: lo = -28672, hi = 28672; break;
      case 3: lo = -24576, hi = 24576; break;
      default: break;
    }
    if (hi) {
      l = l < lo ? lo : l > hi ? hi : l;
      r = r < lo ? lo : r > hi ? hi : r;
    }
    if (muted) {
      first[i] = 0.0f;
      second[i] = 0.0f;
    } else {
      // The 2^-15 scale maps 32768 to 1.0.
      first[i] = static_cast<float>(l) * 0x1p-15f;
      second[i] = static_cast<float>(r) * 0x1p-15f;
    }
  }
}

void ymz770::render(float *first, float *second, int n) { mix(first, second, n); }

// The global register bytes, each channel's pptr and output_ptr, and each sequencer's position are
// left as they are.
void ymz770::reset() {
  for (ymz770_channel &c : channels) {
    c.phrase = 0;
    c.pan = 0x40;
    c.reserved_pan[0] = 0;
    c.reserved_pan[1] = 0x40;
    c.reserved_pan[2] = 0;
    c.volume_gate = 0;
    c.reserved_volume[0] = c.reserved_volume[1] = 0;
    c.volume2 = 0;
    c.loop = 0;
    c.is_playing = 0;
    c.paused = 0;
    c.output_remaining = 0;
    if (c.decoder) c.decoder->clear();
  }
  for (ymz770_sequencer &s : sequencers) {
    s.delay = 0;
    s.sequence = 0;
    s.timer = 0;
    s.stop_mask = 0;
    s.loop = 0;
    s.reserved_before = 0;
    s.is_playing = 0;
    s.reserved_after[0] = 0;
  }
  for (auto &slot : reserved_slots) slot[1] = slot[8] = 0;
}

void ymz770::attach_rom(const uint8_t *rom, uint64_t size) {
  sound_rom = rom;
  sound_rom_size = size;
  for (ymz770_channel &c : channels) {
    c.is_playing = 0;
    // Each channel gets its own decoder on the new ROM, accepting AMM frames read MSB first with
    // no alignment. Any previous decoder is replaced.
    c.decoder = std::make_unique<mpeg_audio>(rom, mpeg_audio::amm_frames, 0, 0);
  }
  for (ymz770_sequencer &s : sequencers) s.is_playing = 0;
  for (auto &slot : reserved_slots) slot[8] = 0;
}

void ymz770::free_decoders() {
  // Without decoders, decode_next stops any channel that needs a frame, and the state walk writes
  // or skips zero-filled decoder blocks.
  for (ymz770_channel &c : channels) c.decoder.reset();
}

void ymz770::save_state(state_vector &out) const {
  state_saver io{out};
  walk_state(*this, io);
}

void ymz770::load_state(state_reader &in) {
  state_loader io{in};
  walk_state(*this, io);
  // The mixer shifts by 7 - output_shift; the register holds three bits.
  if (output_shift > 7) {
    in.failed = 1;
    output_shift &= 7;
  }
  // Keeping output_ptr + output_remaining within 4096 keeps mix's reads inside the output buffer.
  for (ymz770_channel &c : channels)
    if (c.output_remaining < 0 || c.output_ptr < 0 || c.output_remaining > 4096 || c.output_ptr > 4096 ||
        c.output_ptr + c.output_remaining > 4096) {
      in.failed = 1;
      c.output_remaining = 0;
      c.output_ptr = 0;
    }
  for (ymz770_sequencer &s : sequencers)
    if (s.delay < 0) {
      // A negative wait would count down until it overflows.
      in.failed = 1;
      s.delay = 0;
    }
}
