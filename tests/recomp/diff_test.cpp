#include <gtest/gtest.h>

#include <cstring>

#include "tests/recomp/cpu_machine.h"

using namespace recomp_test;

extern unsigned host_out[1024];
void program_main(void);

namespace {

// Registers compared between the two runs: the whole block, ea included.
sh3_state comparable(const sh3_state &s) { return s; }

bool same(const sh3_state &a, const sh3_state &b) {
  const sh3_state x = comparable(a), y = comparable(b);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

std::string describe(const sh3_state &sa, const sh3_state &sb) {
  const sh3_state a = comparable(sa), b = comparable(sb);
  std::string out;
  char buf[96];
  const uint32_t *x = reinterpret_cast<const uint32_t *>(&a), *y = reinterpret_cast<const uint32_t *>(&b);
  for (size_t i = 0; i < sizeof(sh3_state) / 4; i++) {
    if (x[i] != y[i]) {
      std::snprintf(buf, sizeof buf, " word %zu: %08X vs %08X;", i, x[i], y[i]);
      out += buf;
    }
  }
  return out;
}

// Runs a program once on the interpreter alone and once with the recompiler,
// in equal time slices, and requires identical registers, cycle counts and
// memory after every slice.
void run_both(cpu_machine &interp, cpu_machine &comp, int slices, int32_t cycles) {
  comp.use_recompiler();
  int after_sleep = 0;
  for (int i = 0; i < slices && after_sleep < 3; i++) {
    interp.slice(cycles);
    comp.slice(cycles);
    ASSERT_TRUE(same(interp.cpu->state, comp.cpu->state))
        << "slice " << i << ":" << describe(interp.cpu->state, comp.cpu->state);
    ASSERT_TRUE(interp.bus.ram == comp.bus.ram) << "slice " << i;
    if ((interp.bus.read(interp.cpu->state.pc, 2) & 0xFF3F) == 0x001B) after_sleep++;
  }
  EXPECT_EQ(after_sleep, 3) << "the program did not reach its final sleep";
  EXPECT_EQ(comp.recomp_message, "");
  EXPECT_GT(comp.cpu->blocks_run, 0u);
}

struct program_case {
  const char *name;
  int slices;
  int32_t cycles;
};

class RecompDiff : public ::testing::TestWithParam<program_case> {};

TEST_P(RecompDiff, TranslatedMatchesInterpreted) {
  const program_case &c = GetParam();
  cpu_machine interp, comp;
  const auto img = image(c.name);
  ASSERT_FALSE(img.empty());
  interp.load(img);
  comp.load(img);
  run_both(interp, comp, c.slices, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(Programs, RecompDiff,
                         ::testing::Values(program_case{"prog_alu", 1000, 20011}, program_case{"prog_branch", 200, 997},
                                           program_case{"prog_mem", 200, 1499}, program_case{"prog_selfmod", 3000, 17},
                                           program_case{"prog_c_mix", 400, 25013}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RecompDiffC, CompiledCProgramGivesTheHostResults) {
  program_main();
  cpu_machine comp;
  comp.load(image("prog_c_mix"));
  comp.use_recompiler();
  for (int i = 0; i < 100; i++) comp.slice(50000);
  int n = 0;
  while (host_out[n] != 0xC0DEDu) n++;
  for (int i = 0; i <= n; i++) ASSERT_EQ(comp.bus.read(0x8C010000 + 4 * uint32_t(i), 4), host_out[i]) << i;
  EXPECT_GT(comp.cpu->cycles_in_blocks, 10 * comp.cpu->cycles_interpreted);
}

// A straight run longer than the walk limit: power-on translation stops inside
// it, each later piece is translated when execution reaches it, and the
// program after the run gives the interpreter's results.
TEST(RecompDiffLongRun, RunPastTheWalkLimitGoesOnAsOnTheInterpreter) {
  cpu_machine interp, comp;
  const auto img = image("prog_long_run");
  ASSERT_GT(img.size(), 120000u);
  const uint32_t at = RAM_BASE + 0x20000;
  interp.load(img, at, 0x80000000 | at);
  comp.load(img, at, 0x80000000 | at);
  run_both(interp, comp, 100, 20011);
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(comp.bus.read(0x8C010000 + 4 * i, 4), i + 1) << "pass " << i;
  EXPECT_EQ(comp.bus.read(0x8C010020, 4), 5050u);
  const recompiler &rc = *comp.rc;
  // The run needs three modules at least; none holds more than the limit.
  EXPECT_GE(rc.modules_installed, 3u);
  for (const recomp_module &mod : rc.modules) {
    uint32_t records = 0;
    for (size_t j = 0; j < mod.covered.size(); j++, records++) {
      const uint32_t flow = recomp_classify_flow(mod.opcodes[j]).flow;
      if (flow == FLOW_DELAYED_DIRECT || flow == FLOW_DELAYED_INDIRECT) j++;  // its slot follows
    }
    EXPECT_LE(records, RECOMP_WALK_LIMIT);
  }
  // Every cut was reached and translated in its turn: the whole run is
  // translated code by the end, and most of the passes ran compiled.
  uint32_t missing = 0;
  for (uint32_t a = at + 0xC; a < at + 0xC + 120000; a += 2) {
    const uint32_t d = rc.dir[rc.dir_index(a)];
    missing += d == 0 || rc.ents[d].vaddr != (0x80000000 | a);
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_GT(comp.cpu->cycles_in_blocks, 2 * comp.cpu->cycles_interpreted);
}

TEST(RecompDiffSelfmod, WritesToRunningCodeKillModules) {
  cpu_machine comp;
  comp.load(image("prog_selfmod"));
  comp.use_recompiler();
  for (int i = 0; i < 3000; i++) comp.slice(17);
  auto result = [&](uint32_t i) { return comp.bus.read(0x8C010000 + 4 * i, 4); };
  // Eight calls per round of the patched routine: 1, then 3 x 8 ... 3 x 2.
  EXPECT_EQ(result(0), 8u * (1 + 24 + 21 + 18 + 15 + 12 + 9 + 6));
  // The routine that rewrites its next instruction always runs the new one.
  for (uint32_t i = 1; i <= 16; i++) EXPECT_EQ(result(i), 9u) << i;
  // The rewritten delay slot.
  EXPECT_EQ(result(17), 1u);
  for (uint32_t k = 8; k >= 2; k--) EXPECT_EQ(result(17 + 9 - k), (k & 1) + 1) << k;
  EXPECT_GE(comp.rc->invalidations, 16u) << comp.rc->jobs_dropped << " dropped, " << comp.rc->modules_installed
                                         << " installed";
}

// Starts compile threads on module text with one broken statement, as a
// faulty template would leave it.
bool broken_text_start(std::thread &out, recompiler *rc, compile_job *job) {
  job->text.insert(job->text.find("E0:;"), "S->r[0] = undeclared_name +;\n");
  out = std::thread(recomp_compile_thread, rc, job);
  return true;
}

TEST(RecompDiffFallback, CompileFailureFallsBackToTheInterpreter) {
  cpu_machine interp, comp;
  const auto img = image("prog_branch");
  interp.load(img);
  comp.load(img);
  comp.use_recompiler();
  const recomp_thread_starter saved = recomp_start_thread;
  recomp_start_thread = broken_text_start;
  for (int i = 0; i < 20; i++) {
    interp.slice(997);
    comp.slice(997);
  }
  recomp_start_thread = saved;
  EXPECT_EQ(comp.recomp_message.rfind("TinyCC: ", 0), 0u) << comp.recomp_message;
  EXPECT_NE(comp.recomp_message.find("undeclared_name"), std::string::npos) << comp.recomp_message;
  EXPECT_EQ(comp.cpu->lookup_hook, nullptr);
  EXPECT_TRUE(same(interp.cpu->state, comp.cpu->state)) << describe(interp.cpu->state, comp.cpu->state);
  EXPECT_TRUE(interp.bus.ram == comp.bus.ram);
}

}  // namespace
