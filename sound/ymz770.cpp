#include "sound/ymz770.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t phrase_table = 0x000;
constexpr uint64_t sequence_table = 0x400;
constexpr int full_frame = 1152;

// The fields of each state block in order, for both directions.
template <class C, class Fn>
void walk_channel_head(C &c, Fn fn) {
  fn(&c.phrase, sizeof c.phrase);
  fn(&c.pan, sizeof c.pan);
  fn(c.reserved_pan, sizeof c.reserved_pan);
  fn(&c.volume_gate, sizeof c.volume_gate);
  fn(c.reserved_volume, sizeof c.reserved_volume);
  fn(&c.volume2, sizeof c.volume2);
  fn(&c.loop, sizeof c.loop);
  fn(&c.is_playing, sizeof c.is_playing);
  fn(&c.last_block, sizeof c.last_block);
  fn(&c.paused, sizeof c.paused);
  fn(c.reserved_flags, sizeof c.reserved_flags);
}

template <class C, class Fn>
void walk_channel_buffer(C &c, Fn fn) {
  fn(c.output, sizeof c.output);
  fn(&c.output_remaining, sizeof c.output_remaining);
  fn(&c.output_ptr, sizeof c.output_ptr);
  fn(&c.atbl, sizeof c.atbl);
  fn(&c.pptr, sizeof c.pptr);
}

template <class S, class Fn>
void walk_sequencer(S &s, Fn fn) {
  fn(&s.delay, sizeof s.delay);
  fn(&s.sequence, sizeof s.sequence);
  fn(&s.timer, sizeof s.timer);
  fn(&s.stop_mask, sizeof s.stop_mask);
  fn(&s.loop, sizeof s.loop);
  fn(&s.reserved_loop, sizeof s.reserved_loop);
  fn(&s.position, sizeof s.position);
  fn(&s.reserved_before, sizeof s.reserved_before);
  fn(&s.is_playing, sizeof s.is_playing);
  fn(s.reserved_after, sizeof s.reserved_after);
}

template <class Y, class Fn>
void walk_registers(Y &y, Fn fn) {
  fn(&y.latched_register, 1);
  fn(&y.muted, 1);
  fn(&y.register0_bit1, 1);
  fn(&y.main_volume, 1);
  fn(&y.reserved, 1);
  fn(&y.output_shift, 1);
  fn(&y.clip_mode, 1);
}

template <class Walk>
void save_block(state_vector &out, Walk walk) {
  walk([&](const void *p, size_t n) { state_put_bytes(out, p, n); });
}

// Reads one block of `size` bytes and hands it out field by field; a block
// that is not wholly present reads as zeros (the reader sets its flag).
template <class Walk>
void load_block(state_reader &in, std::vector<uint8_t> &buf, size_t size, Walk walk) {
  buf.assign(size, 0);
  in.read_bytes(buf.data(), size);
  size_t at = 0;
  walk([&](void *p, size_t n) {
    std::memcpy(p, buf.data() + at, n);
    at += n;
  });
}

}  // namespace

uint8_t ymz770::rom_byte(uint64_t offset) const { return offset < sound_rom_size ? sound_rom[offset] : 0; }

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
  uint64_t entry = phrase_table + 4 * static_cast<uint64_t>(c.phrase & 0xFF);
  c.atbl = (rom_byte(entry) >> 4) & 7;
  c.pptr = static_cast<int32_t>(table_offset(entry) * 8);
}

void ymz770::channel_control(ymz770_channel &c, uint8_t data) {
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
  for (int ch = 0; ch < 8; ch++)
    if (mask & (1u << ch)) channels[ch].is_playing = 0;
}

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
        c.volume_gate = 128 << 17;
        break;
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
    if (c.decoder->decode_frame(c.pptr, limit, c.output, n, rate, chans) && n > 0) {
      c.last_block = n < full_frame;
      c.output_remaining = n - 1;
      c.output_ptr = 1;
      first_sample = c.output[0];
      return true;
    }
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
        if (c.output_remaining == 0 && !c.is_playing && c.decoder) c.decoder->clear();
      } else if (c.is_playing && !c.paused) {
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
      int64_t v = ((static_cast<int64_t>(c.volume_gate) >> 17) * x) >> 7;
      v = (c.volume2 * v) >> 7;
      r += (c.pan * v) >> 7;
      l += ((128 - c.pan) * v) >> 7;
    }
    l = (l * main_volume) >> (7 - output_shift);
    r = (r * main_volume) >> (7 - output_shift);
    int64_t lo = 0, hi = 0;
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
      first[i] = static_cast<float>(l) * 0x1p-15f;
      second[i] = static_cast<float>(r) * 0x1p-15f;
    }
  }
}

void ymz770::render(float *first, float *second, int n) { mix(first, second, n); }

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
    c.decoder = std::make_unique<mpeg_audio>(rom, mpeg_audio::amm_frames, 0, 0);
  }
  for (ymz770_sequencer &s : sequencers) s.is_playing = 0;
  for (auto &slot : reserved_slots) slot[8] = 0;
}

void ymz770::free_decoders() {
  for (ymz770_channel &c : channels) c.decoder.reset();
}

void ymz770::save_state(state_vector &out) const {
  save_block(out, [&](auto fn) { walk_registers(*this, fn); });
  for (const ymz770_channel &c : channels) {
    save_block(out, [&](auto fn) { walk_channel_head(c, fn); });
    save_block(out, [&](auto fn) { walk_channel_buffer(c, fn); });
    if (c.decoder) {
      c.decoder->save_state(out);
    } else {
      // A chip without a ROM has no decoders; keep the section's size.
      out.insert(out.end(), mpeg_audio::state_block_size, 0);
    }
  }
  save_block(out, [&](auto fn) {
    for (const ymz770_sequencer &s : sequencers) walk_sequencer(s, fn);
  });
  state_put_bytes(out, reserved_slots, sizeof reserved_slots);
}

void ymz770::load_state(state_reader &in) {
  std::vector<uint8_t> buf;
  load_block(in, buf, 7, [&](auto fn) { walk_registers(*this, fn); });
  // The mixer shifts by 7 - output_shift; the register holds three bits.
  if (output_shift > 7) {
    in.failed = 1;
    output_shift &= 7;
  }
  for (ymz770_channel &c : channels) {
    load_block(in, buf, 24, [&](auto fn) { walk_channel_head(c, fn); });
    load_block(in, buf, 8208, [&](auto fn) { walk_channel_buffer(c, fn); });
    if (c.output_remaining < 0 || c.output_ptr < 0 || c.output_remaining > 4096 || c.output_ptr > 4096 ||
        c.output_ptr + c.output_remaining > 4096) {
      in.failed = 1;
      c.output_remaining = 0;
      c.output_ptr = 0;
    }
    if (c.decoder) {
      c.decoder->load_state(in);
    } else {
      load_block(in, buf, mpeg_audio::state_block_size, [](auto) {});
    }
  }
  load_block(in, buf, 160, [&](auto fn) {
    for (ymz770_sequencer &s : sequencers) walk_sequencer(s, fn);
  });
  for (ymz770_sequencer &s : sequencers)
    if (s.delay < 0) {
      // A negative wait would count down until it overflows.
      in.failed = 1;
      s.delay = 0;
    }
  load_block(in, buf, sizeof reserved_slots, [&](auto fn) { fn(reserved_slots, sizeof reserved_slots); });
}
