// The whole board as one byte stream: header, scheduler, processor device,
// timers and their order, every device's section, RAM and the board's own
// fields. States come from files, so the reader checks everything that could
// make the machine crash, hang or run away, and a failed load puts the
// machine back as it was.
#include "board/machine_state.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "board/board.h"
#include "board/state_deflate.h"
#include "machine/block_list.h"
#include "machine/out_of_memory.h"
#include "machine/scheduler_state.h"
#include "machine/state_walk.h"
#include "recomp/recompiler.h"

namespace {

constexpr uint32_t HIGH_RAM_PAGES = HIGH_RAM_BYTES / HIGH_RAM_PAGE_BYTES;
constexpr int64_t ONE_CYCLE = sim_time::ATTO_PER_SECOND / BOARD_CPU_CLOCK;
constexpr int64_t SAMPLE_PERIOD = sim_time::ATTO_PER_SECOND / BOARD_SAMPLE_RATE;

template <class H, class Io>
void walk_header(H &h, Io &io) {
  io.bytes(h.magic, 4);
  io.field(h.version);
  io.field(h.layout_tag);
  io.field(h.game_index);
  io.field(h.program_crc32);
}

// The only pending temporary timer a state can hold is an input-line event,
// whose line indexes the processor device's 35.
timer_callback rebind_pending_timer(void *context, int32_t id, int32_t param, void **user) {
  if (id != TIMER_ID_INPUT_EVENT) return board_timer_rebind(id, user);
  if (param < 0 || param >= EXEC_INPUT_LINES) return nullptr;
  *user = &static_cast<board *>(context)->maincpu;
  return &state_line_event_cb;
}

// ---- checks of loaded values. The scheduler's sections have theirs in
// machine/scheduler_state.h; each check refuses what could make the machine
// crash, hang or run away, and puts back in range what it refuses, so that
// no later use indexes outside a table even before the roll-back.

// The sample clock must run at the board's rate and sit within a second of
// the scheduler, or the next sound update would render a huge block (or
// nothing for a long time).
bool tail_ok(board &b) {
  const sim_time now = b.scheduler.base_time;
  sample_clock &c = b.sound_clock;
  bool ok = true;
  const __int128 next_sample =
      static_cast<__int128>(c.second) * sim_time::ATTO_PER_SECOND + static_cast<__int128>(c.index) * SAMPLE_PERIOD;
  if (c.rate != BOARD_SAMPLE_RATE || c.period != SAMPLE_PERIOD || c.index >= c.rate ||
      !state_within(next_sample, state_atto(now), sim_time::ATTO_PER_SECOND)) {
    ok = false;
    c = sample_clock{BOARD_SAMPLE_RATE, SAMPLE_PERIOD, now.seconds, 0, c.total};
  }
  if (!state_time_valid(b.vblank_start) || !state_time_valid(b.vblank_end)) {
    ok = false;
    b.vblank_start = b.vblank_end = now;
  }
  return ok;
}

// ---- sections whose two directions differ, each save beside its load

// A device section: the device's own save and load.
template <class Device, class Io, class... Args>
void walk_device(Device &d, Io &io, Args... args) {
  if constexpr (Io::loading)
    d.load_state(io.in, args...);
  else
    d.save_state(io.out, args...);
}

// Main RAM as the board holds it, compressed.
template <class Io>
bool walk_main_ram(board &b, Io &io) {
  auto *ram = reinterpret_cast<uint8_t *>(b.main_ram.get());
  if constexpr (Io::loading) {
    state_reader &in = io.in;
    const uint32_t packed = in.read_u32();
    if (in.failed || packed > in.remaining()) return false;
    uLongf unpacked = MAIN_RAM_BYTES;
    if (uncompress(ram, &unpacked, in.data + in.pos, packed) != Z_OK || unpacked != MAIN_RAM_BYTES) return false;
    in.pos += packed;
  } else {
    // Packed into a buffer kept for the process (main thread only) and left
    // uninitialised, so that a save touches only the pages the packed bytes
    // fill instead of zeroing room for the worst case in the stream.
    static const uLong bound = compressBound(MAIN_RAM_BYTES);
    static std::unique_ptr<uint8_t[]> scratch;
    if (!scratch) {
      if (alloc_fault_due()) throw std::bad_alloc();
      scratch.reset(new uint8_t[bound]);
    }
    // With room for the bound, only a deflate state that finds no memory
    // fails; a save must not go on to write a state that no load accepts.
    uLongf packed = bound;
    if (!state_deflate(ram, MAIN_RAM_BYTES, scratch.get(), packed)) throw std::bad_alloc();
    state_put_u32(io.out, static_cast<uint32_t>(packed));
    state_put_bytes(io.out, scratch.get(), packed);
  }
  return true;
}

// High RAM pages holding anything but zeros, each with its index. Only the
// pages marked as used are read; after a load those are the pages it wrote.
template <class Io>
void walk_high_ram(board &b, Io &io) {
  uint64_t *hr = b.high_ram.get();
  constexpr size_t PAGE_WORDS = HIGH_RAM_PAGE_BYTES / 8;
  if constexpr (Io::loading) {
    for (uint32_t p = 0; p < HIGH_RAM_PAGES; p++)
      if (b.high_ram_used[p]) std::fill_n(hr + p * PAGE_WORDS, PAGE_WORDS, 0);
    b.high_ram_used.fill(0);
    read_block_list(io.in, HIGH_RAM_PAGES, HIGH_RAM_PAGE_BYTES, [&](uint32_t p, const uint8_t *page) {
      b.high_ram_used[p] = 1;
      std::memcpy(hr + p * PAGE_WORDS, page, HIGH_RAM_PAGE_BYTES);
    });
  } else {
    block_list_writer list(io.out);
    for (uint32_t p = 0; p < HIGH_RAM_PAGES; p++) {
      if (!b.high_ram_used[p]) continue;
      const uint64_t *w = hr + p * PAGE_WORDS;
      uint64_t any = 0;
      for (size_t i = 0; i < PAGE_WORDS; i++) any |= w[i];
      if (any) list.add(p, w, HIGH_RAM_PAGE_BYTES);
    }
    list.finish();
  }
}

// The board's own fields.
template <class B, class Io>
void walk_tail(B &b, Io &io) {
  io.field(b.inputs);
  io.field(b.dip);
  io.field(b.rtc_lane_byte);
  io.field(b.rtc_data_in);
  io.field(b.rtc_clock);
  io.field(b.rtc_reset);
  io.field(b.nvram_changes);
  io.field(b.sound_clock.rate);
  io.field(b.sound_clock.period);
  io.field(b.sound_clock.second);
  io.field(b.sound_clock.index);
  io.field(b.sound_clock.total);
  io.field(b.vblank_start);
  io.field(b.vblank_end);
  io.field(b.frame_count);
}

// The body after the header, section by section in stream order, for both
// directions. A load stops (false) at the first section that cannot be read
// or whose loaded values fail their check; a short read elsewhere only
// leaves the reader failed. The rewind form leaves out main RAM and video
// memory.
template <class Io>
bool walk_body(board &b, Io &io, bool rewind_form) {
  constexpr bool loading = Io::loading;
  // 1. Scheduler.
  // Slices and periods shorter than a processor cycle never occur here and
  // would split one frame into billions of slices or firings.
  if (!walk_scheduler_fields(b.scheduler, io)) return false;
  if constexpr (loading)
    if (!scheduler_fields_ok(b.scheduler, ONE_CYCLE)) return false;
  // 2.-3. The processor's executing device and its input lines.
  walk_exec_device(b.maincpu, io);
  if constexpr (loading)
    if (!exec_device_ok(b.maincpu, b.scheduler.base_time)) return false;
  // 4. Spin trigger counter.
  walk_time_trigger(io);
  // 5.-6. Timers in the board's order, then the active order. Without the
  // vblank timer armed within two frames a frame would never end.
  if (!walk_timer_state(b.scheduler, b.timers, io, timer_rebinder{&rebind_pending_timer, &b})) return false;
  if constexpr (loading)
    if (!timer_state_ok(b.scheduler, b.timers, ONE_CYCLE, b.vblank_timer, 2 * b.frame_period)) return false;
  // 7.-11. Devices. NAND blocks changed since the ROM image was loaded go
  // back to the image first: the state carries only its own changed blocks.
  walk_device(b.cpu, io);
  walk_device(b.rtc, io);
  if constexpr (loading) b.nand.revert_dirty_blocks(b.rom.nand.data(), b.rom.nand.size());
  walk_device(b.nand, io);
  walk_device(b.ymz, io);
  walk_device(b.blitter, io, !rewind_form);
  // 12. Main RAM.
  if (!rewind_form && !walk_main_ram(b, io)) return false;
  // 13. High RAM.
  walk_high_ram(b, io);
  // 14. The board's own fields.
  walk_tail(b, io);
  if constexpr (loading)
    if (!tail_ok(b)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- header

void state_header::write(state_vector &out) const {
  state_saver io{out};
  walk_header(*this, io);
}

bool state_header::read(const uint8_t *data, size_t size) {
  if (!data || size < STATE_HEADER_BYTES) return false;
  state_reader r(data, size);
  state_loader io{r};
  walk_header(*this, io);
  return !r.failed;
}

bool board::check_state_header(const uint8_t *data, size_t size) const {
  state_header h;
  if (!h.read(data, size)) return false;
  return std::memcmp(h.magic, "RZ4K", 4) == 0 && h.version == STATE_VERSION && h.layout_tag == STATE_LAYOUT_TAG &&
         h.game_index == static_cast<uint32_t>(rom.game_index) && h.program_crc32 == rom.program_crc32;
}

void state_line_event_cb(void *user, int32_t line) { exec_device::input_event_cb(user, line); }

// ---------------------------------------------------------------- writing and reading

bool board::save_state(std::vector<uint8_t> &out) {
  out.clear();
  try {
    if (last_state_size) {
      if (alloc_fault_due()) throw std::bad_alloc();
      out.reserve(last_state_size);
    }
    write_state(out, false);
  } catch (const std::bad_alloc &) {
    std::vector<uint8_t>().swap(out);
    return false;
  }
  last_state_size = out.size();
  return true;
}

void board::write_state(std::vector<uint8_t> &out, bool rewind_form) {
  state_header h;
  h.game_index = static_cast<uint32_t>(rom.game_index);
  h.program_crc32 = rom.program_crc32;
  h.write(out);
  state_saver io{out};
  walk_body(*this, io, rewind_form);
}

bool board::read_state(state_reader &in, bool rewind_form) {
  current_board = this;
  // The header was judged by the caller.
  uint8_t header[STATE_HEADER_BYTES];
  in.read_bytes(header, sizeof header);
  state_loader io{in};
  if (!walk_body(*this, io, rewind_form)) return false;
  finish_state_load(scheduler);
  if (in.failed) return false;
  if (rewind_form) return true;
  // A full state is nothing but itself.
  if (in.pos != in.size) return false;
  if (recompiler) recompiler->verify_modules();
  return true;
}

// ---------------------------------------------------------------- loading

namespace {

// Video memory as it was before a load: the tiles holding anything, copied
// out, so that putting it back needs no allocation. Only tiles the blitter
// marks as used can hold anything.
struct vram_backup {
  std::vector<uint32_t> tiles;  // tile indexes
  std::vector<uint8_t> data;    // their rows

  void take(const vram_bitmap &v, const std::vector<uint8_t> &used) {
    nonzero_tiles(v, used, tiles);
    data.resize(tiles.size() * VRAM_TILE_BYTES);
    uint8_t *o = data.data();
    for (uint32_t t : tiles) {
      copy_tile_out(v, t, o);
      o += VRAM_TILE_BYTES;
    }
  }

  // Tiles that are not used now are zero, as they were before the load.
  void put_back(vram_bitmap &v, std::vector<uint8_t> &used) const {
    size_t k = 0;
    const uint8_t *o = data.data();
    for (uint32_t t = 0; t < VRAM_TILE_COUNT; t++) {
      const bool kept = k < tiles.size() && tiles[k] == t;
      if (!kept && !used[t]) continue;
      for (uint32_t row = 0; row < VRAM_TILE_PIXELS; row++) {
        if (kept) {
          std::memcpy(vram_tile_row(v, t, row), o, VRAM_TILE_ROW_BYTES);
          o += VRAM_TILE_ROW_BYTES;
        } else {
          std::memset(vram_tile_row(v, t, row), 0, VRAM_TILE_ROW_BYTES);
        }
      }
      k += kept;
    }
  }
};

}  // namespace

bool board::load_state(const uint8_t *data, size_t size) {
  if (!check_state_header(data, size) || !main_ram || !high_ram || !blitter.vram) return false;
  current_board = this;
  blitter.wait_idle();

  // The backup: the machine in the rewind form, main RAM and video memory
  // copied raw, and room in the timer and quantum lists. Everything is
  // allocated here, before the machine changes, so that the roll-back below
  // reads back into storage that already exists.
  std::vector<uint8_t> backup;
  std::unique_ptr<uint64_t[]> ram_copy;
  vram_backup vram_copy;
  try {
    write_state(backup, true);
    ram_copy.reset(new uint64_t[MAIN_RAM_BYTES / 8]);
    std::memcpy(ram_copy.get(), main_ram.get(), MAIN_RAM_BYTES);
    vram_copy.take(*blitter.vram, blitter.used_tiles);
    reserve_for_state_load(scheduler);
  } catch (const std::bad_alloc &) {
    return false;
  }

  const uint64_t lists_before = blitter.lists_started;
  bool ok = false;
  try {
    state_reader r(data, size);
    ok = read_state(r, false);
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  if (ok) {
    rewind_base_valid = 0;
    return true;
  }

  state_rollback = 1;
  state_reader r(backup.data(), backup.size());
  read_state(r, true);
  std::memcpy(main_ram.get(), ram_copy.get(), MAIN_RAM_BYTES);
  // Video memory changed only if the load reached the blitter's pixels.
  if (blitter.lists_started != lists_before) vram_copy.put_back(*blitter.vram, blitter.used_tiles);
  state_rollback = 0;
  return false;
}
