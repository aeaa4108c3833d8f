/*
 * A fixture installs the flat callbacks. The test stores hand-assembled SH-3 code at ROM address
 * 0, binds the memory map and runs it translated.
 */
#include <gtest/gtest.h>

#include "tests/recomp/harness.h"

using namespace recomp_test;

namespace {

struct RecompRun : ::testing::Test {
  flat_bus bus;
  recompiler rc;
  sh3_state s{};
  void SetUp() override { rc.callbacks = flat_callbacks(); }
  void bind() { rc.bind_memory(bus.map()); }
};

TEST_F(RecompRun, StraightLineCodeRuns) {
  // mov #5,r1; mov #7,r2; add r1,r2; shll2 r2; sleep
  put_code(bus, 0, {0xE105, 0xE207, 0x321C, 0x4208, 0x001B});
  bind();
  s.pc = 0xA0000000;
  run_translated(rc, bus, s);
  // (5 + 7) shifted left by two gives 48.
  EXPECT_EQ(s.r[2], 48u);
  EXPECT_EQ(s.pc, 0xA000000Au);
  EXPECT_EQ(s.m_ppc, 0x8u);
}

}  // namespace
