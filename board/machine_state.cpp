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
#include "recomp/recompiler.h"

namespace {

constexpr uint32_t HIGH_RAM_PAGE_BYTES = 65536;
constexpr uint32_t HIGH_RAM_PAGES = HIGH_RAM_BYTES / HIGH_RAM_PAGE_BYTES;
constexpr int64_t ONE_CYCLE = sim_time::ATTO_PER_SECOND / BOARD_CPU_CLOCK;
constexpr int64_t SAMPLE_PERIOD = sim_time::ATTO_PER_SECOND / BOARD_SAMPLE_RATE;
// The board keeps at most this many timers (it has 16).
constexpr size_t MAX_BOARD_TIMERS = 64;

// A time as the scheduler could hold it: normalised, not negative, or the
// one value meaning never.
bool valid_time(sim_time t) {
  if (t.seconds == sim_time::NEVER_SECONDS && t.attoseconds == 0) return true;
  return t.seconds >= 0 && t.seconds < sim_time::NEVER_SECONDS && t.attoseconds >= 0 &&
         t.attoseconds < sim_time::ATTO_PER_SECOND;
}

__int128 atto_of(sim_time t) { return static_cast<__int128>(t.seconds) * sim_time::ATTO_PER_SECOND + t.attoseconds; }

bool within(__int128 a, __int128 b, int64_t span) {
  const __int128 d = a - b;
  return d <= span && d >= -static_cast<__int128>(span);
}

// Temporary timers come from the scheduler's free list and go back to it
// without growing the list, so a load and its roll-back allocate nothing
// once the load has prepared the list (see prepare_timer_pool).
sched_timer *take_timer(scheduler &s) {
  if (!s.free_timers.empty()) {
    sched_timer *t = s.free_timers.back();
    s.free_timers.pop_back();
    *t = sched_timer{};
    return t;
  }
  return new (std::nothrow) sched_timer;
}

void release_timer(scheduler &s, sched_timer *t) {
  t->next = t->prev = nullptr;
  t->callback = nullptr;
  if (s.free_timers.size() < s.free_timers.capacity())
    s.free_timers.push_back(t);
  else
    delete t;
}

// Unlinks a chain of timers: temporary ones go back to the free list, the
// board's own keep only their fields.
void take_apart(scheduler &s, sched_timer *head) {
  for (sched_timer *t = head; t;) {
    sched_timer *n = t->next;
    if (t->temporary)
      release_timer(s, t);
    else
      t->next = t->prev = nullptr;
    t = n;
  }
}

size_t count_temporaries(const scheduler &s) {
  size_t k = 0;
  for (const sched_timer *head : {s.active, s.inactive})
    for (const sched_timer *t = head; t; t = t->next) k += t->temporary;
  return k;
}

void put_time(state_vector &out, sim_time t) { state_put_time(out, t); }

}  // namespace

bool state_deflate(const uint8_t *src, size_t length, uint8_t *dst, unsigned long &dst_length) {
  struct deflater {
    z_stream z{};
    bool ready = false;
    ~deflater() {
      if (ready) deflateEnd(&z);
    }
  };
  static deflater d;
  if (!d.ready) {
    if (deflateInit(&d.z, 1) != Z_OK) return false;
    d.ready = true;
  } else if (deflateReset(&d.z) != Z_OK) {
    return false;
  }
  d.z.next_in = const_cast<Bytef *>(src);
  d.z.avail_in = static_cast<uInt>(length);
  d.z.next_out = dst;
  d.z.avail_out = static_cast<uInt>(dst_length);
  if (length > UINT32_MAX || dst_length > UINT32_MAX || deflate(&d.z, Z_FINISH) != Z_STREAM_END) return false;
  dst_length = d.z.total_out;
  return true;
}

// ---------------------------------------------------------------- header

void state_header::write(state_vector &out) const {
  state_put_bytes(out, magic, 4);
  state_put_u32(out, version);
  state_put_u32(out, layout_tag);
  state_put_u32(out, game_index);
  state_put_u32(out, program_crc32);
}

bool state_header::read(const uint8_t *data, size_t size) {
  if (!data || size < STATE_HEADER_BYTES) return false;
  state_reader r(data, size);
  r.read_bytes(magic, 4);
  version = r.read_u32();
  layout_tag = r.read_u32();
  game_index = r.read_u32();
  program_crc32 = r.read_u32();
  return !r.failed;
}

bool board::check_state_header(const uint8_t *data, size_t size) const {
  state_header h;
  if (!h.read(data, size)) return false;
  return std::memcmp(h.magic, "RZ4K", 4) == 0 && h.version == STATE_VERSION && h.layout_tag == STATE_LAYOUT_TAG &&
         h.game_index == static_cast<uint32_t>(rom.game_index) && h.program_crc32 == rom.program_crc32;
}

void state_line_event_cb(void *user, int32_t line) { exec_device::input_event_cb(user, line); }

// ---------------------------------------------------------------- writing

void board::save_state(std::vector<uint8_t> &out) {
  out.clear();
  write_state(out, false);
}

void board::write_state(std::vector<uint8_t> &out, bool rewind_form) {
  state_header h;
  h.game_index = static_cast<uint32_t>(rom.game_index);
  h.program_crc32 = rom.program_crc32;
  h.write(out);

  // 1. Scheduler.
  const ::scheduler &s = scheduler;
  put_time(out, s.base_time);
  state_put_u8(out, s.suspend_changes_pending);
  state_put_i64(out, s.quantum_minimum);
  state_put_u32(out, static_cast<uint32_t>(s.quanta.size()));
  for (const sched_quantum &q : s.quanta) {
    state_put_i64(out, q.requested);
    state_put_i64(out, q.actual);
    put_time(out, q.expire);
  }

  // 2.-3. The processor's executing device and its input lines.
  const exec_device &d = maincpu;
  state_put_u32(out, d.suspend_bits);
  state_put_u32(out, d.next_suspend);
  state_put_u8(out, d.eat_cycles);
  state_put_u8(out, d.next_eat_cycles);
  state_put_u64(out, d.total_cycles);
  put_time(out, d.local_time_value);
  state_put_i32(out, d.cycles_running);
  state_put_i32(out, d.cycles_stolen);
  state_put_i32(out, d.wait_trigger);
  for (const exec_input_line &l : d.input) {
    state_put_i32(out, l.stored_vector);
    state_put_i32(out, l.current_vector);
    state_put_u8(out, l.state);
    state_put_i32(out, l.queue_count);
    for (int32_t q : l.queue) state_put_i32(out, q);
  }

  // 4.
  state_put_u32(out, static_cast<uint32_t>(sched_get_time_trigger()));

  // 5. Timers in the board's order.
  state_put_u32(out, static_cast<uint32_t>(timers.size()));
  for (const sched_timer *t : timers) {
    state_put_u8(out, t->enabled);
    state_put_i32(out, t->param);
    put_time(out, t->period);
    put_time(out, t->start);
    put_time(out, t->expire);
  }

  // 6. The active order, timers found by identity; the rest are temporary.
  uint32_t active_count = 0;
  for (const sched_timer *t = s.active; t; t = t->next) active_count++;
  state_put_u32(out, active_count);
  for (const sched_timer *t = s.active; t; t = t->next) {
    int32_t place = -1;
    for (size_t i = 0; i < timers.size(); i++)
      if (timers[i] == t) place = static_cast<int32_t>(i);
    state_put_i32(out, place);
    if (place >= 0) continue;
    state_put_i32(out, t->id);
    state_put_i32(out, t->param);
    put_time(out, t->start);
    put_time(out, t->expire);
    state_put_u8(out, t->enabled);
  }

  // 7.-11. Devices.
  cpu.save_state(out);
  rtc.save_state(out);
  nand.save_state(out);
  ymz.save_state(out);
  blitter.save_state(out, !rewind_form);

  // 12. Main RAM, compressed, as the board holds it.
  if (!rewind_form) {
    const size_t at = out.size();
    state_put_u32(out, 0);
    uLongf packed = compressBound(MAIN_RAM_BYTES);
    out.resize(at + 4 + packed);
    if (!state_deflate(reinterpret_cast<const uint8_t *>(main_ram.get()), MAIN_RAM_BYTES, out.data() + at + 4, packed))
      packed = 0;
    out.resize(at + 4 + packed);
    for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(packed >> (8 * i));
  }

  // 13. High RAM pages holding anything but zeros.
  const size_t count_at = out.size();
  state_put_u32(out, 0);
  uint32_t pages = 0;
  const uint64_t *hr = high_ram.get();
  for (uint32_t p = 0; p < HIGH_RAM_PAGES; p++) {
    const uint64_t *w = hr + static_cast<size_t>(p) * (HIGH_RAM_PAGE_BYTES / 8);
    uint64_t any = 0;
    for (uint32_t i = 0; i < HIGH_RAM_PAGE_BYTES / 8; i++) any |= w[i];
    if (!any) continue;
    state_put_u32(out, p);
    state_put_bytes(out, w, HIGH_RAM_PAGE_BYTES);
    pages++;
  }
  for (int i = 0; i < 4; i++) out[count_at + i] = static_cast<uint8_t>(pages >> (8 * i));

  // 14. The board's own fields.
  state_put_u32(out, inputs);
  state_put_u8(out, dip);
  state_put_u32(out, rtc_lane_byte);
  state_put_u8(out, rtc_data_in);
  state_put_u8(out, rtc_clock);
  state_put_u8(out, rtc_reset);
  state_put_u32(out, nvram_changes);
  state_put_u32(out, sound_clock.rate);
  state_put_i64(out, sound_clock.period);
  state_put_i32(out, sound_clock.second);
  state_put_u32(out, sound_clock.index);
  state_put_i64(out, sound_clock.total);
  put_time(out, vblank_start);
  put_time(out, vblank_end);
  state_put_u64(out, frame_count);
}

// ---------------------------------------------------------------- reading

bool board::read_state(state_reader &in, bool rewind_form) {
  current_board = this;
  ::scheduler &s = scheduler;

  // 1. The header was judged by the caller.
  uint8_t header[STATE_HEADER_BYTES];
  in.read_bytes(header, sizeof header);

  // 2. Scheduler. Slices shorter than a processor cycle never occur here and
  // would split one frame into billions of slices.
  s.base_time = in.read_time();
  s.suspend_changes_pending = in.read_u8();
  s.quantum_minimum = in.read_i64();
  const uint32_t quantum_count = in.read_u32();
  if (in.failed || quantum_count < 1 || quantum_count > STATE_MAX_QUANTA) return false;
  if (!valid_time(s.base_time) || s.base_time.is_never()) return false;
  s.quanta.resize(quantum_count);
  for (sched_quantum &q : s.quanta) {
    q.requested = in.read_i64();
    q.actual = in.read_i64();
    q.expire = in.read_time();
    if (q.actual < ONE_CYCLE || !valid_time(q.expire)) in.failed = 1;
  }
  const __int128 now = atto_of(s.base_time);

  // 3. The processor's executing device: it never runs more than a second
  // away from the scheduler, and a queue count outside the queue would index
  // past it.
  exec_device &d = maincpu;
  d.suspend_bits = in.read_u32();
  d.next_suspend = in.read_u32();
  d.eat_cycles = in.read_u8();
  d.next_eat_cycles = in.read_u8();
  d.total_cycles = in.read_u64();
  d.local_time_value = in.read_time();
  d.cycles_running = in.read_i32();
  d.cycles_stolen = in.read_i32();
  d.wait_trigger = in.read_i32();
  if (!valid_time(d.local_time_value) || !within(atto_of(d.local_time_value), now, sim_time::ATTO_PER_SECOND)) {
    in.failed = 1;
    d.local_time_value = s.base_time;
  }
  for (exec_input_line &l : d.input) {
    l.stored_vector = in.read_i32();
    l.current_vector = in.read_i32();
    l.state = in.read_u8();
    l.queue_count = in.read_i32();
    for (int32_t &q : l.queue) q = in.read_i32();
    if (l.queue_count < 0 || l.queue_count > EXEC_QUEUE_SIZE) {
      in.failed = 1;
      l.queue_count = 0;
    }
  }

  // 4. Spin trigger counter.
  uint8_t spin[4];
  in.read_bytes(spin, sizeof spin);
  sched_set_time_trigger(spin[0]);

  // 5. Timers. Every list is taken apart first: temporary timers go back to
  // the free list, the board's own are unlinked.
  const uint32_t timer_count = in.read_u32();
  if (in.failed || timer_count != timers.size() || timer_count > MAX_BOARD_TIMERS) return false;
  for (sched_timer **list : {&s.active, &s.inactive}) {
    take_apart(s, *list);
    *list = nullptr;
  }
  s.firing_timer = nullptr;
  for (sched_timer *t : timers) {
    t->enabled = in.read_u8();
    t->param = in.read_i32();
    t->period = in.read_time();
    t->start = in.read_time();
    t->expire = in.read_time();
    // A period shorter than a cycle would fire billions of times a frame.
    const bool period_ok = t->period.is_never() || t->period.is_zero() || atto_of(t->period) >= ONE_CYCLE;
    if (!valid_time(t->period) || !valid_time(t->start) || !valid_time(t->expire) || !period_ok) in.failed = 1;
  }

  // 6.-7. The active order. It must be what the scheduler itself keeps:
  // armed timers in expiry order, each once (a timer named twice would make
  // the list a cycle), none long overdue, and the vblank timer among them, or
  // a frame would never end.
  const uint32_t active_count = in.read_u32();
  if (in.failed || active_count > STATE_MAX_ACTIVE) return false;
  uint8_t listed[MAX_BOARD_TIMERS] = {};
  sched_timer *head = nullptr;
  sched_timer *tail = nullptr;
  auto drop_chain = [&]() {
    take_apart(s, head);
    return false;
  };
  for (uint32_t i = 0; i < active_count && !in.failed; i++) {
    const int32_t place = in.read_i32();
    if (in.failed) break;
    sched_timer *t;
    if (place < 0) {
      const int32_t id = in.read_i32();
      const int32_t param = in.read_i32();
      const sim_time start = in.read_time();
      const sim_time expire = in.read_time();
      const uint8_t enabled = in.read_u8();
      if (in.failed) break;
      void *user = nullptr;
      timer_callback callback;
      if (id == TIMER_ID_INPUT_EVENT) {
        callback = &state_line_event_cb;
        user = &maincpu;
        if (param < 0 || param >= EXEC_INPUT_LINES) return drop_chain();
      } else {
        callback = board_timer_rebind(id, &user);
      }
      if (!callback) return drop_chain();
      t = take_timer(s);
      if (!t) return drop_chain();
      t->sched = &s;
      t->callback = callback;
      t->user = user;
      t->id = id;
      t->param = param;
      t->temporary = 1;
      t->period = sim_time::never();
      t->start = start;
      t->expire = expire;
      t->enabled = enabled;
    } else {
      if (static_cast<uint32_t>(place) >= timer_count || listed[place]) return drop_chain();
      listed[place] = 1;
      t = timers[static_cast<size_t>(place)];
    }
    t->prev = tail;
    t->next = nullptr;
    if (tail)
      tail->next = t;
    else
      head = t;
    const bool in_order = !t->prev || !(t->expire < t->prev->expire);
    tail = t;
    if (!t->enabled || !valid_time(t->start) || !valid_time(t->expire) || t->expire.is_never() || !in_order ||
        atto_of(t->expire) < now - sim_time::ATTO_PER_SECOND)
      return drop_chain();
  }
  if (in.failed) return drop_chain();
  size_t vblank_place = timers.size();
  for (size_t i = 0; i < timers.size(); i++)
    if (timers[i] == vblank_timer) vblank_place = i;
  if (vblank_place == timers.size() || !listed[vblank_place] ||
      atto_of(vblank_timer->expire) > now + 2 * static_cast<__int128>(frame_period))
    return drop_chain();

  // 8. The rest go to the inactive list, which thus ends in reverse order.
  for (size_t i = 0; i < timers.size(); i++) {
    if (listed[i]) continue;
    sched_timer *t = timers[i];
    t->prev = nullptr;
    t->next = s.inactive;
    if (s.inactive) s.inactive->prev = t;
    s.inactive = t;
  }
  s.active = head;

  // 9.-11. Devices. NAND blocks changed since the ROM image was loaded go
  // back to the image first: the state carries only its own changed blocks.
  cpu.load_state(in);
  rtc.load_state(in);
  nand.revert_dirty_blocks(rom.nand.data(), rom.nand.size());
  nand.load_state(in);
  ymz.load_state(in);
  blitter.load_state(in, !rewind_form);

  // 12. Main RAM.
  if (!rewind_form) {
    const uint32_t packed = in.read_u32();
    if (in.failed || packed > in.remaining()) return false;
    uLongf unpacked = MAIN_RAM_BYTES;
    if (uncompress(reinterpret_cast<Bytef *>(main_ram.get()), &unpacked, in.data + in.pos, packed) != Z_OK ||
        unpacked != MAIN_RAM_BYTES)
      return false;
    in.pos += packed;
  }

  // 13. High RAM.
  std::fill_n(high_ram.get(), HIGH_RAM_BYTES / 8, 0);
  const uint32_t pages = in.read_u32();
  for (uint32_t k = 0; k < pages && !in.failed; k++) {
    const uint32_t p = in.read_u32();
    if (in.failed) break;
    if (p >= HIGH_RAM_PAGES || in.remaining() < HIGH_RAM_PAGE_BYTES) {
      in.failed = 1;
      break;
    }
    in.read_bytes(high_ram.get() + static_cast<size_t>(p) * (HIGH_RAM_PAGE_BYTES / 8), HIGH_RAM_PAGE_BYTES);
  }

  // 14. The board's fields. The sample clock must run at the board's rate
  // and sit within a second of the scheduler, or the next sound update would
  // render a huge block (or nothing for a long time).
  inputs = in.read_u32();
  dip = in.read_u8();
  rtc_lane_byte = in.read_u32();
  rtc_data_in = in.read_u8();
  rtc_clock = in.read_u8();
  rtc_reset = in.read_u8();
  nvram_changes = in.read_u32();
  sample_clock c;
  c.rate = in.read_u32();
  c.period = in.read_i64();
  c.second = in.read_i32();
  c.index = in.read_u32();
  c.total = in.read_i64();
  vblank_start = in.read_time();
  vblank_end = in.read_time();
  frame_count = in.read_u64();
  const __int128 next_sample = static_cast<__int128>(c.second) * sim_time::ATTO_PER_SECOND +
                               static_cast<__int128>(c.index) * SAMPLE_PERIOD;
  if (c.rate != BOARD_SAMPLE_RATE || c.period != SAMPLE_PERIOD || c.index >= c.rate ||
      !within(next_sample, now, sim_time::ATTO_PER_SECOND)) {
    in.failed = 1;
    c = sample_clock{BOARD_SAMPLE_RATE, SAMPLE_PERIOD, s.base_time.seconds, 0, c.total};
  }
  sound_clock = c;
  if (!valid_time(vblank_start) || !valid_time(vblank_end)) {
    in.failed = 1;
    vblank_start = vblank_end = s.base_time;
  }

  // 15. Execution order.
  s.execute_list = nullptr;
  s.rebuild_execute_list();
  s.executing = nullptr;
  s.firing_timer = nullptr;

  // 16.
  if (in.failed) return false;
  if (rewind_form) return true;
  if (in.pos != in.size) return false;
  if (recompiler) recompiler->verify_modules();
  return true;
}

// ---------------------------------------------------------------- loading

namespace {

// Video memory as it was before a load: the tiles holding anything, copied
// out, so that putting it back needs no allocation.
struct vram_backup {
  std::vector<uint32_t> tiles;  // tile indexes
  std::vector<uint8_t> data;    // their rows

  void take(const vram_bitmap &v) {
    tiles.clear();
    for (uint32_t ty = 0; ty < REWIND_TILE_COUNT / 256; ty++) {
      uint32_t used[256] = {};
      for (uint32_t row = 0; row < 32; row++) {
        const uint32_t *p = v.pixels + (static_cast<size_t>(ty) * 32 + row) * v.pitch;
        for (uint32_t tx = 0; tx < 256; tx++, p += 32) {
          uint32_t any = 0;
          for (int i = 0; i < 32; i++) any |= p[i];
          used[tx] |= any;
        }
      }
      for (uint32_t tx = 0; tx < 256; tx++)
        if (used[tx]) tiles.push_back(ty * 256 + tx);
    }
    data.resize(tiles.size() * REWIND_TILE_BYTES);
    uint8_t *o = data.data();
    for (uint32_t t : tiles)
      for (uint32_t row = 0; row < 32; row++, o += REWIND_TILE_ROW_BYTES)
        std::memcpy(o, tile_row(v, t, row), REWIND_TILE_ROW_BYTES);
  }

  void put_back(vram_bitmap &v) const {
    size_t k = 0;
    const uint8_t *o = data.data();
    for (uint32_t t = 0; t < REWIND_TILE_COUNT; t++) {
      const bool kept = k < tiles.size() && tiles[k] == t;
      for (uint32_t row = 0; row < 32; row++) {
        if (kept) {
          std::memcpy(tile_row(v, t, row), o, REWIND_TILE_ROW_BYTES);
          o += REWIND_TILE_ROW_BYTES;
        } else {
          std::memset(tile_row(v, t, row), 0, REWIND_TILE_ROW_BYTES);
        }
      }
      k += kept;
    }
  }

  static uint32_t *tile_row(const vram_bitmap &v, uint32_t t, uint32_t row) {
    return v.pixels + (static_cast<size_t>(t / 256) * 32 + row) * v.pitch + (t % 256) * 32;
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
    vram_copy.take(*blitter.vram);
    const size_t temporaries = count_temporaries(scheduler);
    while (scheduler.free_timers.size() < temporaries) {
      scheduler.free_timers.reserve(scheduler.free_timers.size() + 1);
      scheduler.free_timers.push_back(new sched_timer);
    }
    scheduler.free_timers.reserve(scheduler.free_timers.size() + temporaries + STATE_MAX_ACTIVE + 1);
    scheduler.quanta.reserve(STATE_MAX_QUANTA);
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
  if (blitter.lists_started != lists_before) vram_copy.put_back(*blitter.vram);
  state_rollback = 0;
  return false;
}
