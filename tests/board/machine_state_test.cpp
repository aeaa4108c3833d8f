// Machine state save/load with roll-back, and rewind snapshots, on the
// synthetic game run headless by the interpreter.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>

#include "board/machine_state.h"
#include "tests/board/board_game.h"
#include "tests/board/state_parser.h"

namespace {

using namespace board_game;
using state_parse::layout;
using state_parse::parse;
using bytes = std::vector<uint8_t>;

constexpr size_t VRAM_BYTES = size_t{VRAM_WIDTH} * VRAM_HEIGHT * 4;
constexpr uint32_t HOST_LIST = MAIN_RAM_BASE + 0x400000;

uint64_t fnv(uint64_t h, const void *data, size_t n) {
  const auto *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Video memory hashed a word at a time (it is 128 MiB).
uint64_t vram_hash(const board &b) {
  const auto *w = reinterpret_cast<const uint64_t *>(b.blitter.vram->pixels);
  uint64_t h = 0;
  for (size_t i = 0; i < VRAM_BYTES / 8; i++) h = (h ^ w[i]) * 0x100000001B3ull + i;
  return h;
}

// Everything a load could change: the rewind-form stream (every field but
// main RAM and video memory), main RAM and video memory.
struct machine_image {
  bytes stream;
  bytes ram;
  uint64_t vram = 0;
  bool operator==(const machine_image &o) const { return stream == o.stream && ram == o.ram && vram == o.vram; }
};

machine_image image_of(board &b) {
  machine_image m;
  b.write_state(m.stream, true);
  const auto *ram = reinterpret_cast<const uint8_t *>(b.main_ram.get());
  m.ram.assign(ram, ram + MAIN_RAM_BYTES);
  m.vram = vram_hash(b);
  return m;
}

// The blitter uploads a w x h block of one colour to (x, y), started from the
// host through the bus as the program would.
void host_upload(board &b, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t colour) {
  uint32_t a = HOST_LIST;
  auto put = [&](uint32_t v) {
    b.write16(a, v);
    a += 2;
  };
  put(0x2000);
  put(0);
  put(0);
  put(0);
  put(x);
  put(y);
  put(w - 1);
  put(h - 1);
  for (uint32_t i = 0; i < w * h; i++) put(colour);
  put(0);
  b.write32(BLITTER_BASE + 4 * 2, HOST_LIST);
  b.write32(BLITTER_BASE + 4 * 1, 1);
}

// Runs n frames with an input pattern; hashes every frame's picture and
// sound, then RAM and high RAM at the end.
uint64_t run_and_hash(board &b, int n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int f = 0; f < n; f++) {
    b.inputs = static_cast<uint32_t>(f * 0x9E3779B1u) & 0x007FFFFF;
    b.run_frame();
    h = fnv(h, b.frame_buffer.data(), b.frame_buffer.size() * 4);
    h = fnv(h, b.audio.data(), b.audio.size() * 4);
  }
  h = fnv(h, b.main_ram.get(), MAIN_RAM_BYTES);
  h = fnv(h, b.high_ram.get(), HIGH_RAM_BYTES);
  return h;
}

class MachineState : public ::testing::Test {
 protected:
  static inline std::unique_ptr<board> b;
  static inline bytes start;  // full state after the first frame
  static inline machine_image start_image;

  static void SetUpTestSuite() {
    b = std::make_unique<board>();
    b->use_recompiler = 0;
    fill_rom(b->rom);
    b->rom.program_crc32 = 0x5EED1234;
    b->power_on(nullptr, 0, nullptr, 0);
    // Mid-way through the program's start-up checks: NAND blocks changed,
    // the blitter busy, the processor between interrupts.
    b->run_frame();
    b->save_state(start);
    start_image = image_of(*b);
  }
  static void TearDownTestSuite() { b.reset(); }

  void SetUp() override { ASSERT_TRUE(b->load_state(start.data(), start.size())); }

  // Check groups, run as three cases below (each case starts a process).
  void SaveLoadSaveIsByteIdenticalAndParsesIndependently();
  void RunAfterLoadRepeatsFramesSoundAndRam();
  void QueuedInputLineEventIsRecreatedAndFires();
  void HeaderMismatchIsRefusedUntouched();
  void DamagedOrCraftedBodiesAreRefusedAndRolledBack();
  void TruncationsAndBitFlipsNeverHarmTheMachine();
  void RewindStepsBackThroughEveryCapture();
  void RewindBaseAfterALoadThatEmptiedTiles();
  void RewindRefusalsLeaveTheMachine();

  // A refused load must leave the machine exactly as it was.
  void expect_refused(const bytes &blob, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(b->load_state(blob.data(), blob.size()));
    EXPECT_TRUE(image_of(*b) == start_image);
  }
};

void MachineState::SaveLoadSaveIsByteIdenticalAndParsesIndependently() {
  bytes again;
  b->save_state(again);
  EXPECT_EQ(again, start);

  const layout l = parse(start, true);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.end, start.size());
  EXPECT_EQ(std::memcmp(start.data(), "RZ4K", 4), 0);
  EXPECT_EQ(state_parse::u32(start, 4), 1u);
  EXPECT_EQ(state_parse::u32(start, 8), 0x1e8c5519u);
  EXPECT_EQ(state_parse::u32(start, 12), 0u);
  EXPECT_EQ(state_parse::u32(start, 16), 0x5EED1234u);
  EXPECT_EQ(static_cast<int32_t>(state_parse::u32(start, 20)), b->scheduler.base_time.seconds);
  EXPECT_EQ(static_cast<int64_t>(state_parse::u64(start, 24)), b->scheduler.base_time.attoseconds);
  EXPECT_EQ(static_cast<int64_t>(state_parse::u64(start, 33)), b->scheduler.quantum_minimum);
  EXPECT_EQ(l.quantum_count, b->scheduler.quanta.size());
  EXPECT_EQ(static_cast<int64_t>(state_parse::u64(start, 45 + 8)), b->scheduler.quanta[0].actual);
  EXPECT_EQ(state_parse::u64(start, l.maincpu + 10), b->maincpu.total_cycles);
  EXPECT_EQ(state_parse::u32(start, l.timers), b->timers.size());
  for (size_t i = 0; i < b->timers.size(); i++) {
    const size_t at = l.timers + 4 + 41 * i;
    EXPECT_EQ(start[at], b->timers[i]->enabled);
    EXPECT_EQ(static_cast<int32_t>(state_parse::u32(start, at + 29)), b->timers[i]->expire.seconds);
    EXPECT_EQ(static_cast<int64_t>(state_parse::u64(start, at + 33)), b->timers[i]->expire.attoseconds);
  }
  // The active order walks the scheduler's list.
  size_t k = 0;
  for (const sched_timer *t = b->scheduler.active; t; t = t->next, k++) {
    ASSERT_LT(k, l.entries.size());
    ASSERT_GE(l.entries[k].place, 0);
    EXPECT_EQ(b->timers[static_cast<size_t>(l.entries[k].place)], t);
  }
  EXPECT_EQ(k, l.entries.size());
  EXPECT_EQ(l.nand_blocks, 2u);  // the program's NAND test changed two blocks
  // Main RAM as the board holds it (host words, little-endian).
  const bytes ram = state_parse::main_ram(start, l);
  ASSERT_EQ(ram.size(), MAIN_RAM_BYTES);
  EXPECT_EQ(std::memcmp(ram.data(), b->main_ram.get(), MAIN_RAM_BYTES), 0);
  EXPECT_EQ(state_parse::u32(start, l.high), l.high_pages);
  EXPECT_GE(l.high_pages, 1u);
  EXPECT_EQ(state_parse::u32(start, l.tail + 16), 16000u);
  EXPECT_EQ(state_parse::u64(start, l.tail + 68), b->frame_count);

  // High RAM that is all zero is written as P = 0.
  std::fill_n(b->high_ram.get(), HIGH_RAM_BYTES / 8, 0);
  bytes zero_high;
  b->save_state(zero_high);
  const layout z = parse(zero_high, true);
  ASSERT_TRUE(z.ok);
  EXPECT_EQ(z.high_pages, 0u);
  EXPECT_EQ(z.end, zero_high.size());

  // A write of every width through the bus puts its page into the state.
  const struct {
    uint32_t page;
    std::function<void(uint32_t)> write;
  } writes[] = {{3, [&](uint32_t a) { b->write8(a + 1, 0x5A); }},
                {77, [&](uint32_t a) { b->write16(a + 0xFFFE, 0x1234); }},
                {128, [&](uint32_t a) { b->write32(a + 0x100, 0xDEADBEEF); }},
                {255, [&](uint32_t a) { b->write64(a + 0x8000, 0x0102030405060708ull); }}};
  for (const auto &w : writes) w.write(HIGH_RAM_BASE + w.page * 65536);
  bytes written;
  b->save_state(written);
  const layout h = parse(written, true);
  ASSERT_TRUE(h.ok);
  ASSERT_EQ(h.high_pages, std::size(writes));
  for (size_t k = 0; k < std::size(writes); k++)
    EXPECT_EQ(state_parse::u32(written, h.high + 4 + k * (4 + 65536)), writes[k].page);
}

void MachineState::RunAfterLoadRepeatsFramesSoundAndRam() {
  const uint64_t first = run_and_hash(*b, 300);
  bytes after_first;
  b->save_state(after_first);
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  const uint64_t second = run_and_hash(*b, 300);
  bytes after_second;
  b->save_state(after_second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(after_first, after_second);
  // The sound phrase started within those frames.
  EXPECT_NE(mailbox(*b, MB_SOUND_FRAME), 0u);
}

void MachineState::QueuedInputLineEventIsRecreatedAndFires() {
  // A vblank interrupt event queued but not yet applied.
  b->maincpu.set_input_line(2, LINE_HOLD);
  bytes queued;
  b->save_state(queued);
  const layout l = parse(queued, true);
  ASSERT_TRUE(l.ok);
  size_t temporaries = 0;
  for (const auto &e : l.entries)
    if (e.place < 0) {
      temporaries++;
      EXPECT_EQ(state_parse::u32(queued, e.at + 4), 1u);
      EXPECT_EQ(state_parse::u32(queued, e.at + 8), 2u);
    }
  EXPECT_EQ(temporaries, 1u);
  const uint64_t direct = run_and_hash(*b, 3);

  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  ASSERT_TRUE(b->load_state(queued.data(), queued.size()));
  bytes again;
  b->save_state(again);
  EXPECT_EQ(again, queued);
  EXPECT_EQ(run_and_hash(*b, 3), direct);

  // Another id, or a line outside the 35, cannot be re-created.
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  for (const auto &e : l.entries) {
    if (e.place >= 0) continue;
    bytes other = queued;
    state_parse::put32(other, e.at + 4, 2);
    expect_refused(other, "temporary timer id 2");
    // A timer built from an earlier entry is released when a later one fails
    // (the leak checker of the sanitizer build sees it otherwise).
    if (&e != &l.entries.back()) {
      bytes later = queued;
      state_parse::put32(later, l.entries.back().at, 77);
      expect_refused(later, "bad entry after a temporary timer");
    }
    for (uint32_t line : {35u, 0xFFFFFFFFu}) {
      bytes bad_line = queued;
      state_parse::put32(bad_line, e.at + 8, line);
      expect_refused(bad_line, "line out of range");
    }
  }
}

void MachineState::HeaderMismatchIsRefusedUntouched() {
  EXPECT_TRUE(b->check_state_header(start.data(), start.size()));
  EXPECT_TRUE(b->check_state_header(start.data(), 20));
  EXPECT_FALSE(b->check_state_header(start.data(), 19));
  struct patch {
    size_t at;
    uint32_t value;
    const char *what;
  };
  const patch patches[] = {{0, 0x4A345A52, "magic"},
                           {4, 2, "version 2"},
                           {8, 0x1e8c5518, "layout tag"},
                           {12, 1, "game index"},
                           {16, 0x5EED1235, "program CRC"}};
  for (const patch &p : patches) {
    bytes blob = start;
    state_parse::put32(blob, p.at, p.value);
    EXPECT_FALSE(b->check_state_header(blob.data(), blob.size())) << p.what;
    expect_refused(blob, p.what);
  }
  expect_refused(bytes(start.begin(), start.begin() + 19), "19 bytes");
}

void MachineState::DamagedOrCraftedBodiesAreRefusedAndRolledBack() {
  const layout l = parse(start, true);
  ASSERT_TRUE(l.ok);
  ASSERT_GE(l.entries.size(), 3u);
  size_t vblank = 0;
  for (size_t i = 0; i < b->timers.size(); i++)
    if (b->timers[i] == b->vblank_timer) vblank = i;
  auto timer_field = [&](size_t index, size_t field) { return l.timers + 4 + 41 * index + field; };

  struct crafted {
    const char *what;
    std::function<void(bytes &)> change;
  };
  const crafted cases[] = {
      {"quantum count 0", [&](bytes &s) { state_parse::put32(s, 41, 0); }},
      {"quantum count 65", [&](bytes &s) { state_parse::put32(s, 41, 65); }},
      {"quantum of one attosecond", [&](bytes &s) { state_parse::put64(s, 45 + 8, 1); }},
      {"base time not normalised", [&](bytes &s) { state_parse::put64(s, 24, 1000000000000000000ull); }},
      {"queue count 33", [&](bytes &s) { state_parse::put32(s, l.lines + 9, 33); }},
      {"queue count -1", [&](bytes &s) { state_parse::put32(s, l.lines + 141 * 2 + 9, 0xFFFFFFFF); }},
      {"processor a minute ahead", [&](bytes &s) { state_parse::put32(s, l.maincpu + 18, 60); }},
      {"timer count differs", [&](bytes &s) { state_parse::put32(s, l.timers, 15); }},
      {"timer period of one attosecond",
       [&](bytes &s) {
         state_parse::put32(s, timer_field(0, 5), 0);
         state_parse::put64(s, timer_field(0, 9), 1);
       }},
      {"vblank a minute away", [&](bytes &s) { state_parse::put32(s, timer_field(vblank, 29), 60); }},
      {"active count 4097", [&](bytes &s) { state_parse::put32(s, l.active, 4097); }},
      {"active place past the timers", [&](bytes &s) { state_parse::put32(s, l.entries[0].at, 16); }},
      {"same timer twice",
       [&](bytes &s) { state_parse::put32(s, l.entries[1].at, static_cast<uint32_t>(l.entries[0].place)); }},
      {"active list without the vblank timer",
       [&](bytes &s) {
         for (const auto &e : l.entries)
           if (e.place == static_cast<int32_t>(vblank)) {
             s.erase(s.begin() + static_cast<long>(e.at), s.begin() + static_cast<long>(e.at + 4));
             state_parse::put32(s, l.active, static_cast<uint32_t>(l.entries.size() - 1));
           }
       }},
      {"active order out of expiry order",
       [&](bytes &s) {
         const size_t last = l.entries.size() - 1;
         state_parse::put32(s, l.entries[0].at, static_cast<uint32_t>(l.entries[last].place));
         state_parse::put32(s, l.entries[last].at, static_cast<uint32_t>(l.entries[0].place));
       }},
      {"main RAM length past the end", [&](bytes &s) { state_parse::put32(s, l.ram, l.ram_length + 1000000); }},
      {"main RAM checksum damaged", [&](bytes &s) { s[l.ram + 4 + l.ram_length - 1] ^= 0x55; }},
      {"main RAM stream cut short",
       [&](bytes &s) {
         state_parse::put32(s, l.ram, l.ram_length - 16);
         s.erase(s.begin() + static_cast<long>(l.ram + 4 + l.ram_length - 16),
                 s.begin() + static_cast<long>(l.ram + 4 + l.ram_length));
       }},
      {"high RAM page 256", [&](bytes &s) { state_parse::put32(s, l.high + 4, 256); }},
      {"sample rate 16001", [&](bytes &s) { state_parse::put32(s, l.tail + 16, 16001); }},
      {"sample period changed", [&](bytes &s) { state_parse::put64(s, l.tail + 20, 62500000000001ull); }},
      {"sample index 16000", [&](bytes &s) { state_parse::put32(s, l.tail + 32, 16000); }},
      {"sample clock an hour behind",
       [&](bytes &s) { state_parse::put32(s, l.tail + 28, state_parse::u32(s, l.tail + 28) - 3600); }},
      {"vblank start attoseconds negative", [&](bytes &s) { state_parse::put64(s, l.tail + 48, ~0ull); }},
      {"one extra byte", [&](bytes &s) { s.push_back(0); }},
  };
  for (const crafted &c : cases) {
    bytes blob = start;
    c.change(blob);
    expect_refused(blob, c.what);
  }
}

void MachineState::TruncationsAndBitFlipsNeverHarmTheMachine() {
  const layout l = parse(start, true);
  ASSERT_TRUE(l.ok);
  for (size_t bound : l.bounds()) {
    for (size_t cut : {bound - 1, bound}) {
      if (cut < 20 || cut >= start.size()) continue;
      expect_refused(bytes(start.begin(), start.begin() + static_cast<long>(cut)), "truncated");
    }
  }

  // Random bit flips in the body: refused and rolled back, or (where the
  // bit is a plain value) accepted; either way the machine runs on.
  std::mt19937 rng(1234);
  int refused = 0;
  for (int i = 0; i < 32; i++) {
    bytes blob = start;
    // Most flips land in the scheduler, timer and tail fields, which are
    // checked; the rest anywhere (mostly raw device data, taken as it is).
    size_t at;
    if (i % 4 == 0)
      at = 20 + rng() % (l.lines - 20);
    else if (i % 4 == 1)
      at = l.spin + rng() % (l.cpu - l.spin);
    else if (i % 4 == 2)
      at = l.tail + rng() % (l.end - l.tail);
    else
      at = 20 + rng() % (blob.size() - 20);
    blob[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (!b->load_state(blob.data(), blob.size())) {
      refused++;
      ASSERT_TRUE(image_of(*b) == start_image) << "flip at " << at;
      continue;
    }
    for (int f = 0; f < 2; f++) b->run_frame();
    ASSERT_TRUE(b->load_state(start.data(), start.size()));
  }
  std::printf("%d of 32 flipped states refused\n", refused);
  EXPECT_GE(refused, 6);

  // After all that the machine runs exactly as a fresh load of the state.
  const uint64_t after_attempts = run_and_hash(*b, 20);
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  EXPECT_EQ(run_and_hash(*b, 20), after_attempts);
}

// ---------------------------------------------------------------- rewind

struct snapshot_parts {
  bytes raw;
  layout state;
  uint32_t pages = 0, tiles = 0;
};

snapshot_parts open_snapshot(const bytes &blob) {
  snapshot_parts p;
  const uint32_t r = state_parse::u32(blob, 0), c = state_parse::u32(blob, 4);
  p.raw.resize(r);
  uLongf n = r;
  if (c + 8 != blob.size() || uncompress(p.raw.data(), &n, blob.data() + 8, c) != Z_OK || n != r) return p;
  p.state = parse(p.raw, false);
  if (!p.state.ok) return p;
  size_t at = p.state.end;
  p.pages = state_parse::u32(p.raw, at);
  at += 4 + size_t{p.pages} * (4 + 4096);
  p.tiles = state_parse::u32(p.raw, at);
  at += 4 + size_t{p.tiles} * (4 + 4096);
  if (at != p.raw.size()) p.state.ok = false;
  return p;
}

void MachineState::RewindStepsBackThroughEveryCapture() {
  std::vector<bytes> snapshots;
  std::vector<machine_image> images;
  bytes blob;

  // The first capture after the base was dropped holds no pages or tiles;
  // a second one straight after holds none either.
  for (int k = 0; k < 2; k++) {
    b->capture_rewind(blob);
    const snapshot_parts p = open_snapshot(blob);
    ASSERT_TRUE(p.state.ok);
    EXPECT_EQ(p.pages, 0u);
    EXPECT_EQ(p.tiles, 0u);
    snapshots.push_back(blob);
    images.push_back(image_of(*b));
  }

  std::mt19937 rng(99);
  for (int k = 0; k < 4; k++) {
    for (int f = 0; f < 3; f++) {
      host_upload(*b, rng() % 8000, rng() % 4000, 40 + k * 10, 20, static_cast<uint16_t>(0x8000 | rng()));
      b->write32(MAIN_RAM_BASE + 0x500000 + (rng() % 0x200000 & ~3u), rng());
      b->run_frame();
    }
    b->capture_rewind(blob);
    const snapshot_parts p = open_snapshot(blob);
    ASSERT_TRUE(p.state.ok);
    EXPECT_GE(p.pages, 3u);
    EXPECT_GE(p.tiles, 3u);
    snapshots.push_back(blob);
    images.push_back(image_of(*b));
  }

  for (size_t k = snapshots.size(); k-- > 0;) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(b->restore_rewind(snapshots[k].data(), snapshots[k].size(), true));
    EXPECT_TRUE(image_of(*b) == images[k]);
  }
}

// The bases taken after a load must match video memory everywhere, also
// where the load emptied tiles that an earlier base still holds.
void MachineState::RewindBaseAfterALoadThatEmptiedTiles() {
  host_upload(*b, 5000, 3000, 64, 64, 0x801F);
  b->run_frame();
  bytes blob;
  b->capture_rewind(blob);
  // `start` has nothing at (5000, 3000).
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  bytes a;
  b->capture_rewind(a);
  const machine_image at_a = image_of(*b);
  host_upload(*b, 5000, 3000, 64, 64, 0xFC00);
  b->run_frame();
  bytes later;
  b->capture_rewind(later);
  ASSERT_TRUE(b->restore_rewind(later.data(), later.size(), true));
  ASSERT_TRUE(b->restore_rewind(a.data(), a.size(), true));
  EXPECT_TRUE(image_of(*b) == at_a);
  EXPECT_EQ(b->blitter.vram->pixels[size_t{3000} * VRAM_WIDTH + 5000], 0u);
}

void MachineState::RewindRefusalsLeaveTheMachine() {
  bytes blob;
  b->capture_rewind(blob);
  b->run_frame();
  const machine_image before = image_of(*b);

  bytes seven(blob.begin(), blob.begin() + 7);
  EXPECT_FALSE(b->restore_rewind(seven.data(), seven.size(), true));
  bytes long_c = blob;
  state_parse::put32(long_c, 4, static_cast<uint32_t>(blob.size() - 7));
  EXPECT_FALSE(b->restore_rewind(long_c.data(), long_c.size(), true));
  bytes damaged = blob;
  damaged[damaged.size() / 2] ^= 0x10;
  EXPECT_FALSE(b->restore_rewind(damaged.data(), damaged.size(), true));
  b->rom.program_crc32 ^= 1;
  EXPECT_FALSE(b->restore_rewind(blob.data(), blob.size(), true));
  b->rom.program_crc32 ^= 1;
  EXPECT_TRUE(image_of(*b) == before);

  // A body that fails to read (here the quantum count) keeps the machine's
  // fields as they were; it runs on.
  snapshot_parts p = open_snapshot(blob);
  ASSERT_TRUE(p.state.ok);
  state_parse::put32(p.raw, 41, 0);
  bytes bad(8 + compressBound(p.raw.size()));
  uLongf packed = bad.size() - 8;
  ASSERT_EQ(compress2(bad.data() + 8, &packed, p.raw.data(), p.raw.size(), 1), Z_OK);
  bad.resize(8 + packed);
  state_parse::put32(bad, 0, static_cast<uint32_t>(p.raw.size()));
  state_parse::put32(bad, 4, static_cast<uint32_t>(packed));
  EXPECT_FALSE(b->restore_rewind(bad.data(), bad.size(), true));
  EXPECT_TRUE(image_of(*b) == before);
  b->run_frame();

  // A successful load drops the bases: the snapshot no longer fits.
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  EXPECT_FALSE(b->restore_rewind(blob.data(), blob.size(), true));
  EXPECT_TRUE(image_of(*b) == start_image);
}

TEST_F(MachineState, SaveLoadAndDeterminism) {
  {
    SCOPED_TRACE("SaveLoadSaveIsByteIdenticalAndParsesIndependently");
    SaveLoadSaveIsByteIdenticalAndParsesIndependently();
  }
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  {
    SCOPED_TRACE("RunAfterLoadRepeatsFramesSoundAndRam");
    RunAfterLoadRepeatsFramesSoundAndRam();
  }
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  {
    SCOPED_TRACE("QueuedInputLineEventIsRecreatedAndFires");
    QueuedInputLineEventIsRecreatedAndFires();
  }
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  {
    SCOPED_TRACE("HeaderMismatchIsRefusedUntouched");
    HeaderMismatchIsRefusedUntouched();
  }
}

TEST_F(MachineState, RefusedStatesRollBack) {
  {
    SCOPED_TRACE("DamagedOrCraftedBodiesAreRefusedAndRolledBack");
    DamagedOrCraftedBodiesAreRefusedAndRolledBack();
  }
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  {
    SCOPED_TRACE("TruncationsAndBitFlipsNeverHarmTheMachine");
    TruncationsAndBitFlipsNeverHarmTheMachine();
  }
}

TEST_F(MachineState, RewindSnapshots) {
  {
    SCOPED_TRACE("RewindStepsBackThroughEveryCapture");
    RewindStepsBackThroughEveryCapture();
  }
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  {
    SCOPED_TRACE("RewindBaseAfterALoadThatEmptiedTiles");
    RewindBaseAfterALoadThatEmptiedTiles();
  }
  ASSERT_TRUE(b->load_state(start.data(), start.size()));
  {
    SCOPED_TRACE("RewindRefusalsLeaveTheMachine");
    RewindRefusalsLeaveTheMachine();
  }
}

// The state's own deflate writes exactly what the library's compress2 at
// level 1 writes, for lengths around the checksum's blocks and steps, in one
// piece or several.
TEST(StateDeflate, MatchesCompress2) {
  std::mt19937 rng(5);
  bytes noise(3 * 5552 + 37);
  for (uint8_t &x : noise) x = static_cast<uint8_t>(rng());
  // clang-format off
  const struct {
    const char *what;
    bytes data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0xFF}},
      {"15 bytes of 0xFF", bytes(15, 0xFF)},
      {"16 bytes of 0xFF", bytes(16, 0xFF)},
      {"one block of 0xFF", bytes(5552, 0xFF)},
      {"a block and a byte of 0xFF", bytes(5553, 0xFF)},
      {"noise", noise},
      {"a megabyte of zeros", bytes(1 << 20, 0)},
      {"noise then zeros", [&] {
         bytes d = noise;
         d.resize(200000, 0);
         return d;
       }()},
  };
  // clang-format on
  for (const auto &c : cases) {
    bytes want(compressBound(c.data.size()));
    uLongf want_size = want.size();
    ASSERT_EQ(compress2(want.data(), &want_size, c.data.data(), c.data.size(), 1), Z_OK) << c.what;
    want.resize(want_size);
    bytes got(compressBound(c.data.size()));
    unsigned long got_size = got.size();
    ASSERT_TRUE(state_deflate(c.data.data(), c.data.size(), got.data(), got_size)) << c.what;
    got.resize(got_size);
    EXPECT_TRUE(got == want) << c.what;

    // In pieces, with room for each piece only as the caller knows it.
    for (size_t pieces : {2u, 3u}) {
      bytes joined(2 + compressBound(c.data.size()));
      ASSERT_TRUE(state_deflate_begin(joined.data()));
      size_t length = 2;
      for (size_t k = 0; k < pieces; k++) {
        const size_t from = c.data.size() * k / pieces, to = c.data.size() * (k + 1) / pieces;
        size_t written = 0;
        ASSERT_TRUE(state_deflate_feed(c.data.data() + from, to - from, joined.data() + length, joined.size() - length,
                                       k + 1 == pieces, written))
            << c.what << " piece " << k;
        length += written;
      }
      joined.resize(length);
      EXPECT_TRUE(joined == want) << c.what << " in " << pieces << " pieces";
    }
  }
  // Too little room fails rather than writing a cut stream.
  bytes small(20);
  unsigned long small_size = small.size();
  EXPECT_FALSE(state_deflate(noise.data(), noise.size(), small.data(), small_size));
}

// The chunked packer's stream, in one piece or several, is one zlib stream
// that the library's own inflater reads back whole (checking the Adler-32),
// for chunk counts of one and several, a last chunk shorter than the others,
// chunks of nothing but zeros, incompressible chunks and an empty last piece.
TEST(StateDeflate, ChunksInflateWhole) {
  constexpr size_t CHUNK = 128 << 10;
  std::mt19937 rng(11);
  auto noise = [&](size_t n) {
    bytes d(n);
    for (uint8_t &x : d) x = static_cast<uint8_t>(rng());
    return d;
  };
  // Noise repeating every 3,000 bytes: each chunk and piece starts by
  // referring back into the window before it, which must be the bytes that
  // really precede it.
  bytes repeats = noise(3000);
  repeats.resize(3 * CHUNK + 1234);
  for (size_t i = 3000; i < repeats.size(); i++) repeats[i] = repeats[i - 3000];
  // clang-format off
  const struct {
    const char *what;
    bytes data;
    std::vector<size_t> cuts;  // where the pieces end, the last at the end
  } cases[] = {
      {"empty", {}, {0}},
      {"one byte", {0x5A}, {1}},
      {"exactly one chunk of zeros", bytes(CHUNK, 0), {CHUNK}},
      {"two chunks and a byte of zeros", bytes(2 * CHUNK + 1, 0), {2 * CHUNK + 1}},
      {"noise over several chunks", noise(3 * CHUNK + 77), {3 * CHUNK + 77}},
      {"repeats across chunks", repeats, {repeats.size()}},
      {"a long piece then a short one", repeats, {repeats.size() - 20000, repeats.size()}},
      {"pieces then an empty last one", repeats, {100, CHUNK + 5, repeats.size(), repeats.size()}},
  };
  // clang-format on
  for (const auto &c : cases) {
    bytes packed;
    state_chunk_stream stream;
    state_deflate_chunks_begin(stream, packed);
    size_t from = 0;
    for (size_t k = 0; k < c.cuts.size(); k++) {
      ASSERT_TRUE(
          state_deflate_chunks_feed(stream, c.data.data() + from, c.cuts[k] - from, k + 1 == c.cuts.size(), packed))
          << c.what << " piece " << k;
      from = c.cuts[k];
    }
    bytes back(c.data.size() + 1);
    uLongf back_size = back.size();
    ASSERT_EQ(uncompress(back.data(), &back_size, packed.data(), packed.size()), Z_OK) << c.what;
    back.resize(back_size);
    EXPECT_TRUE(back == c.data) << c.what;
    // No bigger than one stream by more than the chunks' flushes.
    bytes one(compressBound(c.data.size()));
    uLongf one_size = one.size();
    ASSERT_EQ(compress2(one.data(), &one_size, c.data.data(), c.data.size(), 1), Z_OK) << c.what;
    EXPECT_LE(packed.size(), one_size + one_size / 50 + 16 * (c.data.size() / CHUNK + c.cuts.size())) << c.what;
  }
}

// The same with translated code asked for: the board compiles the program
// where it has the translator, and a load must keep the translations in step
// with memory (they are checked against it after every load).
TEST(MachineStateTranslated, RunAfterLoadRepeatsFramesSoundAndRam) {
  auto t = std::make_unique<board>();
  t->use_recompiler = 1;
  fill_rom(t->rom);
  t->power_on(nullptr, 0, nullptr, 0);
  t->run_frame();
  bytes saved;
  t->save_state(saved);
  const uint64_t first = run_and_hash(*t, 300);
  ASSERT_TRUE(t->load_state(saved.data(), saved.size()));
  EXPECT_EQ(run_and_hash(*t, 300), first);
}

}  // namespace
