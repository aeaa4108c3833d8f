// The board's power-on translation of a program area that holds nothing but
// zeros. Each 0x0000 defines nothing and is passed over, so no end of flow
// stops the walk: only the walk limit keeps the synchronous translation on the
// main thread short, and execution must still go on past where it stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "board/board.h"
#include "recomp/recompiler.h"

namespace {

TEST(RecompPowerOn, ProgramAreaOfZerosIsWalkedOnlyToTheLimit) {
  auto b = std::make_unique<board>();
  b->use_recompiler = 1;
  // No set loaded: the board keeps a whole program area of zeros.
  b->power_on(nullptr, 0, nullptr, 0);
  ASSERT_EQ(b->recompiler_ready, 1) << b->recompiler_message;
  ASSERT_NE(b->recompiler, nullptr);
  recompiler &rc = *b->recompiler;
  // The power-on translation's cost, as instructions walked into its module.
  EXPECT_EQ(rc.modules_installed, 1u);
  EXPECT_EQ(rc.insns_translated, RECOMP_WALK_LIMIT);
  const uint32_t cut = 0xA0000000u + 2 * RECOMP_WALK_LIMIT;
  auto translated = [&rc](uint32_t a) {
    const uint32_t d = rc.dir[rc.dir_index(a & RECOMP_AM)];
    return d != 0 && rc.ents[d].vaddr == a;
  };
  EXPECT_TRUE(translated(0xA0000000u));
  EXPECT_TRUE(translated(cut - 2));
  EXPECT_FALSE(translated(cut));

  // One frame: the compiled module hands over at the cut, the processor runs
  // on, and the misses from the cut on become the next, equally bounded batch.
  const uint64_t blocks = b->cpu.blocks_run;
  b->run_frame();
  EXPECT_GT(b->cpu.blocks_run, blocks);
  EXPECT_GT(b->cpu.state.pc, cut);
  EXPECT_EQ(b->recompiler_ready, 1) << b->recompiler_message;
  ASSERT_NE(rc.job, nullptr) << "the misses past the cut were not queued";
  EXPECT_LE(rc.job->records.size(), RECOMP_WALK_LIMIT);
  EXPECT_GE(rc.job->records.front().addr, cut);
  while (rc.job_done.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  b->service_recompiler();
  EXPECT_EQ(b->recompiler_message, "");
  EXPECT_EQ(rc.modules_installed, 2u);
  EXPECT_LE(rc.insns_translated, 2 * RECOMP_WALK_LIMIT);
}

}  // namespace
