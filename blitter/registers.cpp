// Blitter registers, list start, the copy into the shadow RAM and the cost
// model that decides how long the busy flag stays up.
#include <cmath>

#include "blitter/blitter.h"

namespace {

// Only the bits set in mask change. Example: reg 0x1234, data 0xABCD, mask 0x00FF gives 0x12CD.
inline void merge(uint32_t &reg, uint32_t data, uint32_t mask) { reg = (data & mask) | (reg & ~mask); }
// The signed registers are merged through their unsigned bit pattern.
inline void merge(int32_t &reg, uint32_t data, uint32_t mask) {
  uint32_t v = static_cast<uint32_t>(reg);
  merge(v, data, mask);
  reg = static_cast<int32_t>(v);
}

// Tiles touched by a span of `length` starting at phase (start AND 31), counted
// per 32-wide chunk: a chunk costs 1, or 2 when it crosses a tile boundary.
uint32_t chunk_tiles(uint32_t length, uint32_t start) {
  // room is how many pixels remain in the first tile. Example: start 30 gives room 2.
  const uint32_t room = 32 - (start & 31);
  uint32_t count = 0;
  for (uint32_t left = length; left > 0;) {
    const uint32_t chunk = left < 32 ? left : 32;
    // Every chunk is compared with the first tile's room. Example: length 40 at start 30 gives
    // chunks 32 and 8, both larger than 2, so the count is 4.
    count += chunk > room ? 2 : 1;
    left -= chunk;
  }
  return count;
}

// T(sx, sy) over a w x h rectangle, modulo 65536.
uint32_t tile_count(uint32_t w, uint32_t h, uint32_t sx, uint32_t sy) {
  return (chunk_tiles(w, sx) * chunk_tiles(h, sy)) & 0xFFFF;
}

// Every `idle_op_bytes` wrap of 64 bytes costs 700 ns.
inline void idle_bytes(blitter &b, uint32_t n) {
  uint32_t v = b.idle_op_bytes + n;
  // A single call adds at most one 700 ns charge, which is enough because the callers pass 2 or 20
  // bytes.
  if (v >= 64) {
    v -= 64;
    b.busy_time += 700;
  }
  b.idle_op_bytes = static_cast<uint16_t>(v);
}

}  // namespace

uint32_t blitter::read(uint32_t reg, uint32_t mask) {
  switch (reg & 0x3FFFFFFF) {
    // Bit 0x10 reads as set only while no list is running.
    case 4: return busy ? 0 : 0x10;
    case 9:
    case 10: return 0xFFFFFFFF;
    // Register 20 is answered by the optional hook; without one it reads 0.
    case 20: return read_hook ? static_cast<uint32_t>(read_hook(hook_user, 20, mask, this)) : 0;
    default: return 0;
  }
}

void blitter::write(uint32_t reg, uint32_t data, uint32_t mask) {
  switch (reg & 0x3FFFFFFF) {
    case 1: start_list(data, mask); break;
    case 2: merge(list_address, data, mask); break;
    case 5: merge(scroll0_x, data, mask); break;
    case 6: merge(scroll0_y, data, mask); break;
    case 16: merge(scroll1_x, data, mask); break;
    case 17: merge(scroll1_y, data, mask); break;
    default: break;
  }
}

void blitter::on_busy_timer(void *user, int32_t) { static_cast<blitter *>(user)->busy = 0; }

void blitter::start_list(uint32_t data, uint32_t mask) {
  // A list starts only when bit 0 is written and the low byte is in the mask.
  if (!(data & 1) || !(mask & 0xFF)) return;
  // The shadow RAM, the clip and the list address are the worker's until it is done.
  wait_idle();
  // The clip origin is taken from scroll 1 at list start, so later scroll writes do not move this
  // list's clip.
  clip_origin_x = scroll1_x;
  clip_origin_y = scroll1_y;
  busy_time = 0;
  copy_list_to_shadow();
  const double t = static_cast<double>(busy_time);
  // Each full 63600 of cost adds 2160. Example: 130000 gives floor 2, so 130000 + 4320 = 134320.
  busy_time = static_cast<uint64_t>(t + std::floor(t / 63600.0) * 2160.0);
  busy = 1;
  if (busy_timer) {
    // Split into whole seconds and the remainder scaled by 10^9.
    sim_time delay{static_cast<int32_t>(busy_time / 1000000000u),
                   static_cast<int64_t>(busy_time % 1000000000u) * 1000000000};
    // Costs past the timer's range leave busy up until the next start.
    if (busy_time / 1000000000u >= static_cast<uint64_t>(sim_time::NEVER_SECONDS)) delay = sim_time::never();
    busy_timer->adjust(delay, 0, sim_time::never());
  }
  // The worker's address is fixed before the dirty-tile walk, which reads it, and before
  // hand_over.
  worker_list_address = list_address;
  mark_dirty_tiles();
  lists_started++;
  hand_over();
}

void blitter::copy_list_to_shadow() {
  uint32_t a = list_address & 0x1FFFFFFF;
  clip = window_clip();
  // At most BLIT_MAX_LIST_OPS operations; any unknown opcode ends the list.
  for (uint32_t ops = 0; ops < BLIT_MAX_LIST_OPS; ops++) {
    copy_word(a);
    const uint32_t op = list_word(shadow_ram.get(), a) >> 12;
    if (op == BLIT_OP_UPLOAD) {
      copy_upload_to_shadow(a);
    } else if (op == BLIT_OP_DRAW) {
      copy_draw_to_shadow(a);
    } else if (op == BLIT_OP_CLIP) {
      copy_word(a + 2);
      const uint16_t flag = list_word(shadow_ram.get(), a + 2);
      a += 4;
      // A non-zero flag selects the window clip, zero the whole clip.
      clip = flag ? window_clip() : whole_clip();
      idle_bytes(*this, 2);
    } else {
      return;
    }
  }
}

void blitter::copy_upload_to_shadow(uint32_t &a) {
  // Word 0 was copied by the caller; these are the other seven header words.
  for (uint32_t i = 1; i < 8; i++) copy_word(a + 2 * i);
  const uint32_t width = (list_word(shadow_ram.get(), a + 12) & 0x1FFFu) + 1;
  const uint32_t height = (list_word(shadow_ram.get(), a + 14) & 0xFFFu) + 1;
  const uint32_t pixels = width * height;
  for (uint32_t i = 0; i < pixels; i++) copy_word(a + 16 + 2 * i);
  a += 16 + 2 * pixels;
  // Example: a 4 x 4 upload gives 16 * 2 + 16 = 48, already a multiple of 4, times 5 = 240.
  busy_time += ((pixels * 2 + 16) & ~3u) * 5u;
  // An upload resets the idle byte count, as a visible draw does.
  idle_op_bytes = 0;
}

void blitter::copy_draw_to_shadow(uint32_t &a) {
  uint32_t w[10];
  for (uint32_t i = 0; i < 10; i++) {
    copy_word(a + 2 * i);
    w[i] = list_word(shadow_ram.get(), a + 2 * i);
  }
  a += 20;

  const uint32_t dx = w[4], dy = w[5];
  // xe is the inclusive right edge, dx + (width - 1), wrapped to 16 bits.
  const uint32_t xe = (dx + (w[6] & 0x1FFF)) & 0xFFFF;
  const uint32_t ye = (dy + (w[7] & 0xFFF)) & 0xFFFF;
  // Signed clip bounds against the unsigned 16-bit coordinates, as the FPGA does.
  const int64_t sdx = dx, sdy = dy, sxe = xe, sye = ye;
  // A draw fully outside the clip costs only 20 idle bytes.
  if (clip.max_x < sdx || clip.min_x > sxe || clip.max_y < sdy || clip.min_y > sye) {
    idle_bytes(*this, 20);
    return;
  }
  idle_op_bytes = 0;
  const auto min_x = static_cast<uint32_t>(clip.min_x), max_x = static_cast<uint32_t>(clip.max_x);
  const auto min_y = static_cast<uint32_t>(clip.min_y), max_y = static_cast<uint32_t>(clip.max_y);
  // Clamps the span to the clip, comparing with the clip's low 16 bits.
  const uint32_t x0 = dx > (min_x & 0xFFFF) ? dx : min_x;
  const uint32_t y0 = dy > (min_y & 0xFFFF) ? dy : min_y;
  const uint32_t x1 = xe >= (max_x & 0xFFFF) ? max_x : xe;
  const uint32_t y1 = ye >= (max_y & 0xFFFF) ? max_y : ye;
  const uint32_t vw = (x1 - x0 + 1) & 0xFFFF;
  const uint32_t vh = (y1 - y0 + 1) & 0xFFFF;
  const uint32_t src = tile_count(vw, vh, w[2], w[3]);
  const uint32_t dst = tile_count(vw, vh, x0, y0);
  // The span rounded out to whole 4-pixel groups. Example: x0 = 5, x1 = 10 gives 8 + 4 - 4 = 8.
  const uint32_t aligned = ((x1 & ~3u) + 4 - (x0 & ~3u)) & 0xFFFF;
  const uint32_t u = 6 * src + vw * vh / 4 + 31 * dst + aligned * vh / 2;
  busy_time += static_cast<uint32_t>(13 * u + 156);
}
