// The synthetic game on translated code: the same frames, sound, RAM and
// processor registers as on the interpreter alone, frame by frame; a compile
// that fails during play or at power-on leaves the game running on the
// interpreter.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <thread>

#include "recomp/recompiler.h"
#include "tests/board/board_game.h"
#include "tests/support/test_support.h"

namespace {

using namespace board_game;

constexpr int FRAMES = 600;
constexpr uint32_t IDLE_ROUTINE = 0x0C04A2A8;  // where the game copies its idle loop

// What one frame leaves behind.
struct frame_digest {
  uint32_t picture = 0, sound = 0, ram = 0;
  size_t samples = 0;
  sh3_state cpu{};
  uint32_t mailbox[MB_DONE + 1] = {};
};

uint32_t crc(const void *data, size_t bytes) {
  return static_cast<uint32_t>(crc32(0, static_cast<const Bytef *>(data), static_cast<uInt>(bytes)));
}

// Inputs change every frame; the game computes flat out from frame 200 to
// 260 and from 400 to 420, and polls its idle word otherwise.
void script(board &b, int f) {
  b.inputs = static_cast<uint32_t>(f * 0x9E3779B1u) & 0x007FFFFF;
  const uint32_t busy = (f >= 200 && f < 260) || (f >= 400 && f < 420);
  b.write32(MAILBOX + 4 * MB_BUSY_MODE, busy);
}

frame_digest digest(board &b) {
  frame_digest d;
  d.picture = crc(b.frame_buffer.data(), b.frame_buffer.size() * 4);
  d.sound = crc(b.audio.data(), b.audio.size() * sizeof(float));
  d.samples = b.audio.size();
  d.ram = crc(b.main_ram.get(), MAIN_RAM_BYTES);
  d.cpu = b.cpu.state;
  for (uint32_t i = 0; i <= MB_DONE; i++) d.mailbox[i] = mailbox(b, i);
  return d;
}

std::unique_ptr<board> powered(uint8_t use_recompiler) {
  auto b = std::make_unique<board>();
  b->use_recompiler = use_recompiler;
  fill_rom(b->rom);
  b->power_on(nullptr, 0, nullptr, 0);
  // The clock starts from the host's local time; both runs must read the same.
  b->rtc.set_local_time(1700000000);
  return b;
}

// A compile thread that breaks its module's text first, as a faulty template
// would.
bool broken_start(std::thread &out, recompiler *rc, compile_job *job) {
  job->text += "\nint broken_module = missing_name;\n";
  out = std::thread(recomp_compile_thread, rc, job);
  return true;
}

// Waits for a compile in flight so that the next service installs it:
// without this the frame at which a module arrives depends on the host's
// speed, which the comparison does not mind, but the counters below would.
bool settle(board &b) {
  if (!b.recompiler || !b.recompiler->job) return true;
  return test_support::wait_until([&] { return b.recompiler->job_done.load() == 1; });
}

class RecompBoard : public ::testing::Test {
 protected:
  static inline std::vector<frame_digest> reference;

  static void SetUpTestSuite() {
    auto b = powered(0);
    for (int f = 1; f <= FRAMES; f++) {
      script(*b, f);
      b->run_frame();
      reference.push_back(digest(*b));
    }
  }

  // Runs the script on b and compares every frame with the interpreter's;
  // `at_frame` runs before frame f.
  template <typename Hook>
  static void compare(board &b, Hook at_frame) {
    for (int f = 1; f <= FRAMES; f++) {
      at_frame(f);
      script(b, f);
      b.run_frame();
      ASSERT_TRUE(settle(b)) << "the compile started in frame " << f << " did not finish";
      const frame_digest d = digest(b), &r = reference[size_t(f - 1)];
      ASSERT_EQ(std::memcmp(&d.cpu, &r.cpu, sizeof d.cpu), 0) << "registers after frame " << f;
      for (uint32_t i = 0; i <= MB_DONE; i++)
        ASSERT_EQ(d.mailbox[i], r.mailbox[i]) << "mailbox word " << i << " after frame " << f;
      ASSERT_EQ(d.ram, r.ram) << "main RAM after frame " << f;
      ASSERT_EQ(d.picture, r.picture) << "picture after frame " << f;
      ASSERT_EQ(d.samples, r.samples) << "samples of frame " << f;
      ASSERT_EQ(d.sound, r.sound) << "sound of frame " << f;
    }
  }
};

TEST_F(RecompBoard, TranslatedGameMatchesTheInterpreter) {
  auto b = powered(1);
  ASSERT_EQ(b->recompiler_message, "");
  ASSERT_EQ(b->recompiler_ready, 1);
  ASSERT_NE(b->recompiler, nullptr);
  EXPECT_EQ(b->cpu.lookup_hook, &board_block_lookup_cb);
  EXPECT_EQ(b->code_map, b->recompiler->codemap.data());
  const uint32_t after_power_on = b->recompiler->modules_installed;
  EXPECT_EQ(after_power_on, 1u) << "the reset address is translated before the first instruction";
  compare(*b, [](int) {});
  EXPECT_EQ(b->recompiler_message, "");
  EXPECT_EQ(b->recompiler_ready, 1);
  // Compiled code did the work: the busy frames ran in blocks, the service
  // installed further modules, and the idle routine the game copies into RAM
  // is translated code that the code map covers.
  EXPECT_GT(b->recompiler->modules_installed, after_power_on);
  EXPECT_GT(b->cpu.cycles_in_blocks, 20 * b->cpu.cycles_interpreted)
      << b->cpu.cycles_in_blocks << " in blocks, " << b->cpu.cycles_interpreted << " interpreted";
  uint32_t ram_code = 0;
  for (size_t i = 0; i < MAIN_RAM_BYTES / 2; i++) ram_code += b->code_map[i] != 0;
  EXPECT_GT(ram_code, 0u);
  EXPECT_EQ(b->recompiler->jobs_dropped, 0u);
}

TEST_F(RecompBoard, CompileFailureDuringPlayFallsBackToTheInterpreter) {
  auto b = powered(1);
  const recomp_thread_starter saved = recomp_start_thread;
  uint64_t blocks_at_failure = 0;
  // At frame 150 the idle routine that the game keeps in RAM is written
  // over with itself: its module dies, and the misses that follow are
  // compiled by a thread that fails.
  compare(*b, [&](int f) {
    if (f == 150) {
      recomp_start_thread = broken_start;
      const uint32_t invalidations = b->recompiler->invalidations;
      b->write32(IDLE_ROUTINE, b->read32(IDLE_ROUTINE));
      EXPECT_EQ(b->recompiler->invalidations, invalidations + 1);
    }
    if (f == 300) {
      recomp_start_thread = saved;
      EXPECT_EQ(b->use_recompiler, 0);
      EXPECT_EQ(b->recompiler_ready, 0);
      EXPECT_EQ(b->cpu.lookup_hook, nullptr);
      EXPECT_EQ(b->recompiler_message.rfind("TinyCC: ", 0), 0u) << b->recompiler_message;
      EXPECT_NE(b->recompiler_message.find("missing_name"), std::string::npos) << b->recompiler_message;
      blocks_at_failure = b->cpu.blocks_run;
    }
  });
  recomp_start_thread = saved;
  EXPECT_GT(blocks_at_failure, 0u);
  EXPECT_EQ(b->cpu.blocks_run, blocks_at_failure) << "no compiled code runs after the failure";
  // A reset of the same board stays on the interpreter.
  b->power_on(nullptr, 0, nullptr, 0);
  EXPECT_EQ(b->cpu.lookup_hook, nullptr);
  EXPECT_EQ(b->recompiler_ready, 0);
  const uint64_t blocks_after_reset = b->cpu.blocks_run;
  for (int f = 0; f < 5; f++) b->run_frame();
  EXPECT_EQ(b->cpu.blocks_run, blocks_after_reset);
  EXPECT_EQ(mailbox(*b, MB_DONE), 1u);
}

TEST_F(RecompBoard, PowerOnTranslationFailureIsRetriedAtTheNextPowerOn) {
  auto b = powered(1);
  ASSERT_EQ(b->recompiler_ready, 1);
  recompiler *const rc = b->recompiler;
  rc->callbacks.exec = nullptr;  // every compile now fails
  b->power_on(nullptr, 0, nullptr, 0);
  EXPECT_EQ(b->recompiler_ready, 0);
  EXPECT_EQ(b->use_recompiler, 1);
  EXPECT_EQ(b->recompiler_message, "TinyCC: callbacks not bound");
  EXPECT_EQ(b->cpu.lookup_hook, nullptr);
  EXPECT_EQ(b->code_map, nullptr);
  const uint64_t blocks = b->cpu.blocks_run;
  for (int f = 0; f < 5; f++) b->run_frame();
  EXPECT_EQ(b->cpu.blocks_run, blocks);
  EXPECT_EQ(mailbox(*b, MB_DONE), 1u) << "the game runs on the interpreter";

  rc->callbacks = recomp_default_callbacks();
  b->power_on(nullptr, 0, nullptr, 0);
  EXPECT_EQ(b->recompiler, rc) << "the same recompiler is used again";
  EXPECT_EQ(b->recompiler_ready, 1);
  EXPECT_EQ(b->recompiler_message, "");
  EXPECT_EQ(b->cpu.lookup_hook, &board_block_lookup_cb);
  for (int f = 0; f < 5; f++) b->run_frame();
  EXPECT_GT(b->cpu.blocks_run, blocks);

  // A ROM-set load destroys the recompiler; a failed one leaves none.
  std::string error;
  EXPECT_FALSE(b->load_rom_set(0, "/nonexistent/set", error));
  EXPECT_EQ(b->recompiler, nullptr);
  EXPECT_EQ(b->recompiler_ready, 0);
  EXPECT_EQ(b->cpu.lookup_hook, nullptr);
  EXPECT_EQ(b->code_map, nullptr);
}

TEST_F(RecompBoard, BusWritesIntoTranslatedCodeInvalidateIt) {
  auto b = powered(1);
  // A routine in RAM: MOV #1,R0; RTS; NOP.
  const uint32_t at = MAIN_RAM_BASE + 0x700000;
  b->write32(at, 0xE001000B);
  b->write16(at + 4, 0x0009);
  std::string error;
  ASSERT_TRUE(b->recompiler->translate_now({0x80000000u | at}, error)) << error;
  const uint8_t *map = b->code_map;
  const uint32_t h = (at - MAIN_RAM_BASE) / 2;
  ASSERT_TRUE(map[h] && map[h + 1] && map[h + 2]);

  struct write_case {
    const char *name;
    uint32_t offset;
    int size;
    bool kills;
  };
  // clang-format off
  const write_case cases[] = {
      {"byte after the routine", 7, 1, false},    {"halfword after it", 6, 2, false},
      {"byte into its slot", 5, 1, true},         {"halfword onto its first", 0, 2, true},
      {"word over RTS and NOP", 4, 4, true},      {"64-bit over all", 0, 8, true},
  };
  // clang-format on
  for (const write_case &c : cases) {
    // Put the routine back and translate it again.
    b->recompiler->flush();
    b->write32(at, 0xE001000B);
    b->write32(at + 4, 0x00090009);
    ASSERT_TRUE(b->recompiler->translate_now({0x80000000u | at}, error)) << error;
    const uint32_t killed = b->recompiler->invalidations;
    const uint32_t a = at + c.offset;
    switch (c.size) {
      case 1: b->write8(a, 0x09); break;
      case 2: b->write16(a, 0x0009); break;
      case 4: b->write32(a, 0x000B0009); break;
      default: b->write64(a, 0xE001000B00090009ull); break;
    }
    EXPECT_EQ(b->recompiler->invalidations - killed, c.kills ? 1u : 0u) << c.name;
    EXPECT_EQ(map[h] != 0, !c.kills) << c.name;
  }
}

}  // namespace
