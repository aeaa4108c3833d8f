// The exact bytes of machine states and rewind snapshots of the synthetic
// game at a few points of its run, pinned by length and CRC-32. Saved files
// depend on these bytes, so a change to how a device writes or reads its
// section must leave them as they are. Snapshots live only in memory and are
// packed in chunks on several threads: their unpacked bytes are pinned.
//
// The pins change only when the synthetic game's program or a state format
// changes on purpose (or zlib compresses differently). To regenerate them,
// run the test with CORVESSA_PRINT_STATE_PINS=1 and paste the printed table
// over `pins` below:
//   CORVESSA_PRINT_STATE_PINS=1 build/release/tests/board/machine_state_tests --gtest_filter='StatePins.*'
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/board/board_game.h"
#include "tests/board/state_parser.h"

namespace {

using namespace board_game;
using bytes = std::vector<uint8_t>;

struct pin {
  const char *what;
  uint64_t length;
  uint32_t crc;
};

// Regenerate with CORVESSA_PRINT_STATE_PINS=1 (see the top of this file).
// clang-format off
const pin pins[] = {
    {"frame 1 full", 1576141, 0x7E74D731},
    {"frame 1 rewind form", 1531226, 0x0D852EC1},
    {"frame 1 snapshot unpacked", 1531234, 0xFA419BDB},
    {"frame 8 full", 1576769, 0xF92482D4},
    {"frame 8 rewind form", 1531226, 0x45925B99},
    {"frame 8 snapshot unpacked", 1572234, 0x53DB51DA},
    {"frame 40 full", 1576768, 0xFA61416B},
    {"frame 40 rewind form", 1531226, 0xCED3D389},
    {"frame 40 snapshot unpacked", 1539434, 0x7BA57D79},
    {"frame 40 queued line event full", 1576805, 0x3354BCC3},
};
// clang-format on

struct taken {
  std::string what;
  bytes data;
  bool full = false;      // a full-form state (else the rewind form)
  bool snapshot = false;  // a rewind snapshot, not a state
};

uint32_t crc_of(const bytes &b) { return static_cast<uint32_t>(crc32_z(0, b.data(), b.size())); }

// A w x h block of one colour uploaded by the blitter at (x, y), started from
// the host through the bus, so that snapshots carry tiles.
void host_upload(board &b, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t colour) {
  uint32_t a = MAIN_RAM_BASE + 0x400000;
  auto put = [&](uint32_t v) {
    b.write16(a, v);
    a += 2;
  };
  for (uint32_t v : {0x2000u, 0u, 0u, 0u, x, y, w - 1, h - 1}) put(v);
  for (uint32_t i = 0; i < w * h; i++) put(colour);
  put(0);
  b.write32(BLITTER_BASE + 4 * 2, MAIN_RAM_BASE + 0x400000);
  b.write32(BLITTER_BASE + 4 * 1, 1);
}

void run_frames(board &b, int n) {
  for (int i = 0; i < n; i++) {
    b.inputs = static_cast<uint32_t>(b.frame_count * 0x9E3779B1u) & 0x007FFFFF;
    b.run_frame();
  }
}

// The three forms at the board's current point.
void take_all(board &b, const char *point, std::vector<taken> &out) {
  taken full{std::string(point) + " full", {}, true, false};
  b.save_state(full.data);
  taken rewind{std::string(point) + " rewind form", {}, false, false};
  b.write_state(rewind.data, true);
  taken snapshot{std::string(point) + " snapshot unpacked", {}, false, true};
  bytes packed;
  b.capture_rewind(packed);
  if (packed.size() >= 8) {
    const uint32_t r = state_parse::u32(packed, 0), c = state_parse::u32(packed, 4);
    snapshot.data.resize(r);
    uLongf n = r;
    if (c + 8 != packed.size() || uncompress(snapshot.data.data(), &n, packed.data() + 8, c) != Z_OK || n != r)
      snapshot.data.clear();
  }
  out.push_back(std::move(full));
  out.push_back(std::move(rewind));
  out.push_back(std::move(snapshot));
}

// The synthetic game from power-on, with the clock set to a fixed time so
// that nothing depends on when the test runs.
struct run_result {
  std::vector<taken> states;
  bool sound_playing = false;  // at frame 8
};

run_result take_states() {
  auto b = std::make_unique<board>();
  b->use_recompiler = 0;
  fill_rom(b->rom);
  b->rom.program_crc32 = 0x5EED1234;
  b->power_on(nullptr, 0, nullptr, 0);
  b->rtc.set_time(2024, 5, 17, 6, 12, 34, 56);

  run_result r;
  std::vector<taken> &states = r.states;
  // Early: the start-up checks have changed NAND blocks and drawn.
  run_frames(*b, 1);
  take_all(*b, "frame 1", states);
  // Sound started (at the program's second frame) and playing, a block drawn
  // from the host in between.
  run_frames(*b, 4);
  host_upload(*b, 300, 200, 70, 40, 0x801F);
  run_frames(*b, 3);
  r.sound_playing = mailbox(*b, MB_SOUND_FRAME) != 0 && b->ymz.channels[0].is_playing;
  take_all(*b, "frame 8", states);
  // Later, after inputs and more frames.
  run_frames(*b, 32);
  take_all(*b, "frame 40", states);
  // An input-line event queued, not yet applied: a temporary timer is pending.
  b->maincpu.set_input_line(2, LINE_HOLD);
  taken queued{"frame 40 queued line event full", {}, true, false};
  b->save_state(queued.data);
  states.push_back(std::move(queued));
  return r;
}

TEST(StatePins, StatesAndSnapshotsKeepTheirBytes) {
  const run_result r = take_states();
  const std::vector<taken> &states = r.states;
  EXPECT_TRUE(r.sound_playing);

  // The points cover what they are meant to: changed NAND blocks, a playing
  // sound channel and a pending temporary timer.
  for (const taken &t : states) {
    SCOPED_TRACE(t.what);
    const state_parse::layout l = state_parse::parse(t.data, t.full);
    ASSERT_TRUE(l.ok);
    // A snapshot's lists of pages and tiles follow its state.
    if (t.snapshot) {
      ASSERT_GE(t.data.size(), l.end + 8);
      continue;
    }
    EXPECT_EQ(l.end, t.data.size());
    EXPECT_GE(l.nand_blocks, 1u);
    if (t.what.find("queued") != std::string::npos) {
      bool temporary = false;
      for (const auto &e : l.entries) temporary |= e.place < 0;
      EXPECT_TRUE(temporary);
    }
  }

  if (std::getenv("CORVESSA_PRINT_STATE_PINS")) {
    std::printf("const pin pins[] = {\n");
    for (const taken &t : states)
      std::printf("    {\"%s\", %zu, 0x%08X},\n", t.what.c_str(), t.data.size(), crc_of(t.data));
    std::printf("};\n");
  }

  ASSERT_EQ(std::size(pins), states.size()) << "the pinned table lists other states; regenerate it";
  for (size_t i = 0; i < states.size(); i++) {
    SCOPED_TRACE(states[i].what);
    EXPECT_EQ(pins[i].what, states[i].what);
    EXPECT_EQ(pins[i].length, states[i].data.size());
    EXPECT_EQ(pins[i].crc, crc_of(states[i].data));
  }
}

}  // namespace
