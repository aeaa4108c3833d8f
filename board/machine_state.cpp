// The whole board as one byte stream: header, scheduler, processor device,
// timers and their order, every device's section, RAM and the board's own
// fields. States come from files, so the reader checks everything that could
// make the machine crash, hang or run away, and a failed load puts the
// machine back as it was.
#include "board/machine_state.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "board/board.h"
#include "machine/byte_order.h"
#include "machine/scheduler_state.h"
#include "machine/state_walk.h"
#include "recomp/recompiler.h"

namespace {

constexpr uint32_t HIGH_RAM_PAGES = HIGH_RAM_BYTES / HIGH_RAM_PAGE_BYTES;
constexpr int64_t ONE_CYCLE = sim_time::ATTO_PER_SECOND / BOARD_CPU_CLOCK;
constexpr int64_t SAMPLE_PERIOD = sim_time::ATTO_PER_SECOND / BOARD_SAMPLE_RATE;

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

// ---- checks of loaded values, one per section that has any. States come
// from files: each check refuses what could make the machine crash, hang or
// run away, and puts back in range what it refuses, so that no later use
// indexes outside a table even before the roll-back.

// Slices shorter than a processor cycle never occur here and would split one
// frame into billions of slices.
bool scheduler_fields_ok(const scheduler &s) {
  if (!valid_time(s.base_time) || s.base_time.is_never()) return false;
  for (const sched_quantum &q : s.quanta)
    if (q.actual < ONE_CYCLE || !valid_time(q.expire)) return false;
  return true;
}

// The processor's device never runs more than a second away from the
// scheduler, and a queue count outside the queue would index past it.
bool maincpu_ok(exec_device &d, sim_time now) {
  bool ok = true;
  if (!valid_time(d.local_time_value) ||
      !within(atto_of(d.local_time_value), atto_of(now), sim_time::ATTO_PER_SECOND)) {
    ok = false;
    d.local_time_value = now;
  }
  for (exec_input_line &l : d.input)
    if (l.queue_count < 0 || l.queue_count > EXEC_QUEUE_SIZE) {
      ok = false;
      l.queue_count = 0;
    }
  return ok;
}

// The active order must be what the scheduler itself keeps: armed timers in
// expiry order, none long overdue, and the vblank timer among them, or a
// frame would never end. A period shorter than a cycle would fire billions
// of times a frame.
bool timers_ok(const board &b) {
  for (const sched_timer *t : b.timers) {
    const bool period_ok = t->period.is_never() || t->period.is_zero() || atto_of(t->period) >= ONE_CYCLE;
    if (!valid_time(t->period) || !valid_time(t->start) || !valid_time(t->expire) || !period_ok) return false;
  }
  const __int128 now = atto_of(b.scheduler.base_time);
  bool vblank_listed = false;
  for (const sched_timer *t = b.scheduler.active; t; t = t->next) {
    const bool in_order = !t->prev || !(t->expire < t->prev->expire);
    if (!t->enabled || !valid_time(t->start) || !valid_time(t->expire) || t->expire.is_never() || !in_order ||
        atto_of(t->expire) < now - sim_time::ATTO_PER_SECOND)
      return false;
    vblank_listed |= t == b.vblank_timer;
  }
  return vblank_listed && atto_of(b.vblank_timer->expire) <= now + 2 * static_cast<__int128>(b.frame_period);
}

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
      !within(next_sample, atto_of(now), sim_time::ATTO_PER_SECOND)) {
    ok = false;
    c = sample_clock{BOARD_SAMPLE_RATE, SAMPLE_PERIOD, now.seconds, 0, c.total};
  }
  if (!valid_time(b.vblank_start) || !valid_time(b.vblank_end)) {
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

// Main RAM as the board holds it, compressed (length 0 when compression
// fails, which no load accepts).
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
    static const std::unique_ptr<uint8_t[]> scratch(new uint8_t[bound]);
    uLongf packed = bound;
    if (!state_deflate(ram, MAIN_RAM_BYTES, scratch.get(), packed)) packed = 0;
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
    state_reader &in = io.in;
    for (uint32_t p = 0; p < HIGH_RAM_PAGES; p++)
      if (b.high_ram_used[p]) std::fill_n(hr + p * PAGE_WORDS, PAGE_WORDS, 0);
    b.high_ram_used.fill(0);
    const uint32_t pages = in.read_u32();
    for (uint32_t k = 0; k < pages && !in.failed; k++) {
      const uint32_t p = in.read_u32();
      if (in.failed) break;
      if (p >= HIGH_RAM_PAGES || in.remaining() < HIGH_RAM_PAGE_BYTES) {
        in.failed = 1;
        break;
      }
      b.high_ram_used[p] = 1;
      in.read_bytes(hr + p * PAGE_WORDS, HIGH_RAM_PAGE_BYTES);
    }
  } else {
    state_vector &out = io.out;
    const size_t count_at = out.size();
    state_put_u32(out, 0);
    uint32_t pages = 0;
    for (uint32_t p = 0; p < HIGH_RAM_PAGES; p++) {
      if (!b.high_ram_used[p]) continue;
      const uint64_t *w = hr + p * PAGE_WORDS;
      uint64_t any = 0;
      for (size_t i = 0; i < PAGE_WORDS; i++) any |= w[i];
      if (!any) continue;
      state_put_u32(out, p);
      state_put_bytes(out, w, HIGH_RAM_PAGE_BYTES);
      pages++;
    }
    put_u32(out.data() + count_at, pages);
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
  if (!walk_scheduler_fields(b.scheduler, io)) return false;
  if constexpr (loading)
    if (!scheduler_fields_ok(b.scheduler)) return false;
  // 2.-3. The processor's executing device and its input lines.
  walk_exec_device(b.maincpu, io);
  if constexpr (loading)
    if (!maincpu_ok(b.maincpu, b.scheduler.base_time)) return false;
  // 4. Spin trigger counter.
  walk_time_trigger(io);
  // 5.-6. Timers in the board's order, then the active order.
  if (!walk_timer_state(b.scheduler, b.timers, io, timer_rebinder{&rebind_pending_timer, &b})) return false;
  if constexpr (loading)
    if (!timers_ok(b)) return false;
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

namespace {

// Adler-32 (the zlib trailer's sum) 16 bytes at a step. The library's own sum
// goes a byte at a time and took a tenth of every capture's and save's
// compression. Within a block both sums fit 32-bit lanes; the weighted sum of
// a block is b + length x a + 16 x (the running sums of a before each step)
// + (each step's bytes weighted 16 down to 1).
uint32_t adler32_of(uint32_t sum, const uint8_t *p, size_t n) {
  constexpr uint32_t MOD = 65521;
  constexpr size_t BLOCK = 5552;  // the most bytes before 32-bit lanes could overflow; 347 steps
  uint64_t a = sum & 0xFFFF, b = sum >> 16;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_lo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i weights_hi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  auto lanes = [](__m128i v) {
    alignas(16) uint32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(l), v);
    return uint64_t{l[0]} + l[1] + l[2] + l[3];
  };
  while (n >= 16) {
    const size_t steps = std::min(n, BLOCK) / 16;
    __m128i sum = zero, before = zero, weighted = zero;
    for (size_t i = 0; i < steps; i++, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      before = _mm_add_epi32(before, sum);
      sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_lo));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_hi));
    }
    b = (b + 16 * steps * a + 16 * lanes(before) + lanes(weighted)) % MOD;
    a = (a + lanes(sum)) % MOD;
    n -= 16 * steps;
  }
#endif
  while (n > 0) {
    const size_t run = std::min(n, BLOCK);
    for (size_t i = 0; i < run; i++) {
      a += *p++;
      b += a;
    }
    a %= MOD;
    b %= MOD;
    n -= run;
  }
  return static_cast<uint32_t>(b << 16 | a);
}

// The process's one stream (main thread only), so that frequent rewind
// captures do not map a fresh deflate state each, and the running sum of
// what it was fed.
struct deflater {
  z_stream z{};
  bool ready = false;
  uint32_t sum = 1;
  ~deflater() {
    if (ready) deflateEnd(&z);
  }
};
deflater packer;

// The zlib wrapper around the raw deflate data: method 8 with a 32 KiB
// window, no dictionary, level 1 ("fastest"); and the Adler-32 trailer, the
// one big-endian number in a state.
constexpr uint8_t ZLIB_HEADER[2] = {0x78, 0x01};
void put_adler_trailer(uint8_t *p, uint32_t sum) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
}

// A fresh raw deflate stream at level 1, set up once and reset after.
bool restart(deflater &d) {
  if (d.ready) return deflateReset(&d.z) == Z_OK;
  if (deflateInit2(&d.z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  d.ready = true;
  return true;
}

}  // namespace

// Raw deflate between a zlib header and trailer written here: the deflate
// data do not depend on the wrapper, so the bytes are those of compress2.
bool state_deflate_begin(uint8_t *dst) {
  if (!restart(packer)) return false;
  packer.sum = 1;
  std::memcpy(dst, ZLIB_HEADER, sizeof ZLIB_HEADER);
  return true;
}

bool state_deflate_feed(const uint8_t *src, size_t length, uint8_t *dst, size_t room, bool last, size_t &written) {
  written = 0;
  if (length == 0 && !last) return true;
  if (length > UINT32_MAX || room > UINT32_MAX || (last && room < 4)) return false;
  z_stream &z = packer.z;
  z.next_in = const_cast<Bytef *>(src);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = dst;
  z.avail_out = static_cast<uInt>(last ? room - 4 : room);
  const int result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
  written = static_cast<size_t>(z.next_out - dst);
  packer.sum = adler32_of(packer.sum, src, length);
  if (!last) return result == Z_OK && z.avail_in == 0;
  if (result != Z_STREAM_END) return false;
  put_adler_trailer(dst + written, packer.sum);
  written += 4;
  return true;
}

size_t state_deflate_bound(size_t length) { return compressBound(static_cast<uLong>(length)); }

bool state_deflate(const uint8_t *src, size_t length, uint8_t *dst, unsigned long &dst_length) {
  size_t written = 0;
  if (dst_length < 6 || !state_deflate_begin(dst) ||
      !state_deflate_feed(src, length, dst + 2, dst_length - 2, true, written))
    return false;
  dst_length = written + 2;
  return true;
}

// ---------------------------------------------------------------- chunked packing

namespace {

// Small enough that a rewind state spreads over the threads. Each chunk is
// primed with the 4 KiB before it: priming with deflate's whole 32 KiB
// window made the packing a quarter slower for 0.6% smaller snapshots.
constexpr size_t PACK_CHUNK_BYTES = 128 << 10;
constexpr size_t PACK_WINDOW_BYTES = 4 << 10;
constexpr unsigned PACK_THREADS = 4;
// Room for one chunk packed: the library's bound plus the sync flush's
// empty block and the trailer.
const size_t PACK_CHUNK_ROOM = compressBound(PACK_CHUNK_BYTES) + 16;

// A stream for each thread, kept like the one above; chunk outputs, each
// written by the one thread that took its chunk and read after the join.
deflater chunk_packers[PACK_THREADS];
struct packed_chunk {
  std::unique_ptr<uint8_t[]> bytes;
  size_t length = 0;
  uint32_t sum = 1;
  bool ok = false;
};
std::vector<packed_chunk> packed_chunks;

// A chunk that is not the last ends with a sync flush: its blocks are not
// final and it ends on a byte boundary, where the next chunk's blocks start.
void pack_chunk(deflater &d, const uint8_t *window, size_t window_length, const uint8_t *src, size_t length, bool last,
                packed_chunk &out) {
  out.ok = false;
  out.length = 0;
  out.sum = adler32_of(1, src, length);
  if (!restart(d)) return;
  z_stream &z = d.z;
  if (window_length && deflateSetDictionary(&z, window, static_cast<uInt>(window_length)) != Z_OK) return;
  z.next_in = const_cast<Bytef *>(src);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out.bytes.get();
  z.avail_out = static_cast<uInt>(PACK_CHUNK_ROOM - (last ? 4 : 0));
  const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  out.length = static_cast<size_t>(z.next_out - out.bytes.get());
  // A flush that filled the room may not have written everything.
  out.ok = last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0 && z.avail_out > 0;
}

unsigned pack_threads() {
  static const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, PACK_THREADS);
  return n;
}

}  // namespace

void state_deflate_chunks_begin(state_chunk_stream &s, std::vector<uint8_t> &out) {
  s = state_chunk_stream{};
  out.insert(out.end(), ZLIB_HEADER, ZLIB_HEADER + sizeof ZLIB_HEADER);
}

bool state_deflate_chunks_feed(state_chunk_stream &s, const uint8_t *src, size_t length, bool last,
                               std::vector<uint8_t> &out) {
  if (length == 0 && !last) return true;
  // The last piece may be empty and still has to end the stream.
  const size_t chunks = std::max<size_t>(1, (length + PACK_CHUNK_BYTES - 1) / PACK_CHUNK_BYTES);
  try {
    if (packed_chunks.size() < chunks) packed_chunks.resize(chunks);
    for (size_t i = 0; i < chunks; i++)
      if (!packed_chunks[i].bytes) packed_chunks[i].bytes.reset(new uint8_t[PACK_CHUNK_ROOM]);
  } catch (const std::bad_alloc &) {
    return false;
  }

  // Each thread takes the next chunk not yet taken, so the bytes do not
  // depend on how many threads there are or which finishes first.
  std::atomic<size_t> next{0};
  auto work = [&](deflater &d) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      const size_t from = i * PACK_CHUNK_BYTES;
      const uint8_t *window = i ? src + from - PACK_WINDOW_BYTES : s.window;
      const size_t window_length = i ? PACK_WINDOW_BYTES : s.window_length;
      pack_chunk(d, window, window_length, src + from, std::min(PACK_CHUNK_BYTES, length - from),
                 last && i + 1 == chunks, packed_chunks[i]);
    }
  };
  std::thread helpers[PACK_THREADS - 1];
  const unsigned threads = static_cast<unsigned>(std::min<size_t>(chunks, pack_threads()));
  for (unsigned k = 1; k < threads; k++) {
    // Without another thread the ones running take its chunks.
    try {
      helpers[k - 1] = std::thread(work, std::ref(chunk_packers[k]));
    } catch (const std::system_error &) {
      break;
    }
  }
  work(chunk_packers[0]);
  for (std::thread &t : helpers)
    if (t.joinable()) t.join();

  try {
    for (size_t i = 0; i < chunks; i++) {
      const packed_chunk &c = packed_chunks[i];
      if (!c.ok) return false;
      out.insert(out.end(), c.bytes.get(), c.bytes.get() + c.length);
      const size_t chunk_length = std::min(PACK_CHUNK_BYTES, length - i * PACK_CHUNK_BYTES);
      s.sum = static_cast<uint32_t>(adler32_combine(s.sum, c.sum, static_cast<z_off_t>(chunk_length)));
    }
    if (last) {
      out.resize(out.size() + 4);
      put_adler_trailer(out.data() + out.size() - 4, s.sum);
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  s.window_length = std::min(length, PACK_WINDOW_BYTES);
  s.window = src + length - s.window_length;
  return true;
}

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

void board::save_state(std::vector<uint8_t> &out) {
  out.clear();
  write_state(out, false);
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
    tiles.clear();
    for (uint32_t t = 0; t < REWIND_TILE_COUNT; t++) {
      if (!used[t]) continue;
      uint32_t any = 0;
      for (uint32_t row = 0; row < 32; row++) {
        const uint32_t *p = tile_row(v, t, row);
        for (int i = 0; i < 32; i++) any |= p[i];
      }
      if (any) tiles.push_back(t);
    }
    data.resize(tiles.size() * REWIND_TILE_BYTES);
    uint8_t *o = data.data();
    for (uint32_t t : tiles)
      for (uint32_t row = 0; row < 32; row++, o += REWIND_TILE_ROW_BYTES)
        std::memcpy(o, tile_row(v, t, row), REWIND_TILE_ROW_BYTES);
  }

  // Tiles that are not used now are zero, as they were before the load.
  void put_back(vram_bitmap &v, std::vector<uint8_t> &used) const {
    size_t k = 0;
    const uint8_t *o = data.data();
    for (uint32_t t = 0; t < REWIND_TILE_COUNT; t++) {
      const bool kept = k < tiles.size() && tiles[k] == t;
      if (!kept && !used[t]) continue;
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
