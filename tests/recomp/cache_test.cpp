#include <gtest/gtest.h>

#include "tests/recomp/harness.h"

using namespace recomp_test;

namespace {

constexpr uint32_t CODE = RAM_BASE + 0x1000;  // folded
constexpr uint32_t P1 = 0x80000000, P2 = 0xA0000000;

struct RecompCache : ::testing::Test {
  flat_bus bus;
  recompiler rc;
  void SetUp() override {
    rc.callbacks = flat_callbacks();
    // mov #1,r0; rts; nop (slot)
    put_code(bus, CODE, {0xE001, 0x000B, 0x0009});
    rc.bind_memory(bus.map());
  }
  void translate(uint32_t pc) {
    std::string error;
    ASSERT_TRUE(rc.translate_now({pc}, error)) << error;
  }
  bool hits(uint32_t pc) {
    int32_t label = -1;
    return rc.find_block(pc, label) != nullptr;
  }
  uint8_t count(uint32_t folded) { return rc.codemap[(folded - RAM_BASE) / 2]; }
};

TEST_F(RecompCache, LookupQueuesOnlyFirstMissesOfCodeSpace) {
  int32_t label;
  EXPECT_EQ(rc.find_block(P1 | (CODE + 1), label), nullptr);
  EXPECT_EQ(rc.find_block(0xFFFFFE92, label), nullptr);
  EXPECT_EQ(rc.find_block(0xA4000000, label), nullptr);
  EXPECT_TRUE(rc.miss_queue.empty());
  EXPECT_EQ(rc.find_block(P1 | CODE, label), nullptr);
  EXPECT_EQ(rc.find_block(P1 | CODE, label), nullptr);
  EXPECT_EQ(rc.miss_queue, std::vector<uint32_t>({P1 | CODE}));
  EXPECT_EQ(rc.halfword_state[rc.dir_index(CODE)], HALFWORD_QUEUED);
  translate(P1 | CODE);
  rc.C.exit_req = 1;
  label = -1;
  EXPECT_NE(rc.find_block(P1 | (CODE + 2), label), nullptr);
  EXPECT_EQ(label, 1);
  EXPECT_EQ(rc.C.exit_req, 0);  // every lookup clears the exit request
}

TEST_F(RecompCache, OnlyTheInstalledAliasHits) {
  translate(P1 | CODE);
  EXPECT_TRUE(hits(P1 | CODE));
  EXPECT_FALSE(hits(P2 | CODE));
  EXPECT_EQ(rc.miss_queue, std::vector<uint32_t>({P2 | CODE}));
  EXPECT_EQ(count(CODE), 1);
  EXPECT_EQ(count(CODE + 4), 1);  // the delay slot is covered too
  EXPECT_EQ(rc.dir[rc.dir_index(CODE + 4)], 0u);
}

TEST_F(RecompCache, WritesKillTheModulesThatCoverThem) {
  // clang-format off
  struct {
    uint32_t addr, size;
    bool kills;
  } cases[] = {
      {CODE + 4, 2, true},        // the delay slot of the rts
      {CODE + 5, 1, true},        // one byte of it
      {CODE - 2, 4, true},        // a long whose second halfword is covered
      {CODE - 8, 4, false},       // nothing covered
      {CODE + 6, 4, false},       // just after the module
      {0xFFFFFFFE, 4, false},     // wraps around: nothing to do
  };
  // clang-format on
  for (const auto &c : cases) {
    rc.bind_memory(bus.map());
    translate(P1 | CODE);
    rc.C.exit_req = 0;
    rc.invalidate_range(c.addr, c.size);
    EXPECT_EQ(rc.modules[0].live, c.kills ? 0 : 1) << std::hex << c.addr;
    EXPECT_EQ(rc.C.exit_req, c.kills ? 1 : 0) << std::hex << c.addr;
    EXPECT_EQ(hits(P1 | CODE), !c.kills);
    if (c.kills) {
      EXPECT_EQ(count(CODE), 0);
      EXPECT_EQ(count(CODE + 4), 0);
      EXPECT_EQ(rc.invalidations, 1u);
    }
  }
  // A write that kills nothing leaves a pending exit request alone.
  rc.C.exit_req = 1;
  rc.invalidate_range(CODE + 0x100, 4);
  EXPECT_EQ(rc.C.exit_req, 1);
}

TEST_F(RecompCache, HalfwordCoveredByTwoModules) {
  translate(P1 | CODE);
  translate(P2 | CODE);  // the second alias takes the directory slots over
  ASSERT_EQ(rc.modules.size(), 2u);
  EXPECT_EQ(count(CODE), 2);
  EXPECT_TRUE(hits(P2 | CODE));
  // Killing the first leaves the slots that the second took intact.
  rc.kill_module(0);
  EXPECT_TRUE(hits(P2 | CODE));
  EXPECT_EQ(count(CODE), 1);
  rc.kill_module(1);
  EXPECT_EQ(count(CODE), 0);
  // Both die on one write.
  translate(P1 | CODE);
  translate(P2 | CODE);
  ASSERT_EQ(rc.modules.size(), 4u);
  rc.invalidate_range(CODE + 2, 2);
  EXPECT_FALSE(rc.modules[2].live);
  EXPECT_FALSE(rc.modules[3].live);
  EXPECT_EQ(count(CODE + 2), 0);
}

TEST_F(RecompCache, TwoAliasesInUseConverge) {
  translate(P1 | CODE);
  translate(P2 | CODE);
  for (int round = 0; round < 5; round++) {
    EXPECT_FALSE(hits(P1 | CODE));
    translate(P1 | CODE);
    EXPECT_TRUE(hits(P2 | CODE));
  }
  EXPECT_EQ(rc.modules.size(), 2u);
  EXPECT_EQ(rc.halfword_state[rc.dir_index(CODE)], HALFWORD_NO_WALK);
  EXPECT_EQ(count(CODE), 2);
}

TEST_F(RecompCache, CodeMapCountNeverWraps) {
  rc.codemap[(CODE - RAM_BASE) / 2] = 254;
  translate(P1 | CODE);
  EXPECT_EQ(count(CODE), CODEMAP_SATURATED);
  rc.kill_module(0);
  // The count no longer knows its covering modules: it stays, so writes keep searching.
  EXPECT_EQ(count(CODE), CODEMAP_SATURATED);
  translate(P1 | CODE);
  EXPECT_EQ(count(CODE), CODEMAP_SATURATED);
  rc.invalidate_range(CODE, 2);
  EXPECT_FALSE(rc.modules[1].live);
  rc.flush();
  EXPECT_EQ(count(CODE), 0);
}

TEST_F(RecompCache, VerifyKillsModulesWhoseCodeChanged) {
  rc.C.exit_req = 0;
  rc.verify_modules();
  EXPECT_EQ(rc.C.exit_req, 1);
  translate(P1 | CODE);
  put_code(bus, RAM_BASE + 0x2000, {0x0009, 0x001B});
  translate(P1 | (RAM_BASE + 0x2000));
  // Memory replaced behind the recompiler's back, as a state load does.
  put_code(bus, CODE + 4, {0x000B});
  rc.C.exit_req = 0;
  rc.verify_modules();
  EXPECT_EQ(rc.C.exit_req, 1);
  EXPECT_FALSE(rc.modules[0].live);
  EXPECT_TRUE(rc.modules[1].live);
  EXPECT_FALSE(hits(P1 | CODE));
}

TEST_F(RecompCache, FlushForgetsEverythingButTheGeneration) {
  translate(P1 | CODE);
  int32_t label;
  rc.find_block(P1 | (RAM_BASE + 0x3000), label);
  ASSERT_FALSE(rc.miss_queue.empty());
  rc.flush();
  EXPECT_FALSE(hits(P1 | CODE));
  EXPECT_EQ(rc.generation, 1u);
  rc.miss_queue.clear();
  for (uint8_t st : rc.halfword_state) ASSERT_NE(st, HALFWORD_NO_WALK);
  EXPECT_EQ(rc.modules.size(), 0u);
  EXPECT_EQ(rc.ents.size(), 1u);
  EXPECT_EQ(rc.modules_installed, 0u);
  EXPECT_EQ(count(CODE), 0);
  translate(P1 | CODE);
  EXPECT_EQ(rc.generation, 2u);
}

TEST_F(RecompCache, FetchHalfwordReadsBothImages) {
  put_code(bus, 0x100, {0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x4321});
  EXPECT_EQ(rc.fetch_halfword(P2 | 0x100), 0x1234);
  EXPECT_EQ(rc.fetch_halfword(0x106), 0xDEF0);
  EXPECT_EQ(rc.fetch_halfword(0x108), 0x4321);
  EXPECT_EQ(rc.fetch_halfword(P1 | (CODE + 2)), 0x000B);
  EXPECT_TRUE(rc.in_code_space(0));
  EXPECT_FALSE(rc.in_code_space(ROM_SIZE));
  EXPECT_TRUE(rc.in_code_space(RAM_BASE + RAM_SIZE - 1));
  EXPECT_FALSE(rc.in_code_space(RAM_BASE - 1));
}

}  // namespace
