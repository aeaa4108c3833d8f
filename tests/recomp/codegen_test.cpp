/*
 * Checks the C text the recompiler writes for a module and which instructions it walks. Each test
 * writes SH code into the flat bus image, binds memory, calls generate_module with a batch of
 * start addresses and inspects the compile_job: its records, one per walked address, and its text.
 * What generation leaves behind is checked through the recompiler afterwards: generation,
 * halfword_state, find_block and the miss queue. The golden test pins the whole text, and the last
 * test checks the files written when RZ4K_RECOMP_DUMP names a directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "recomp/codegen.h"
#include "tests/recomp/harness.h"
#include "tests/support/test_support.h"

using namespace recomp_test;

namespace {

// Each test gets its own bus and recompiler, so generation and halfword states start from zero;
// every test writes its code before calling bind.
struct RecompCodegen : ::testing::Test {
  flat_bus bus;
  recompiler rc;
  void SetUp() override { rc.callbacks = flat_callbacks(); }
  void bind() { rc.bind_memory(bus.map()); }
  // Returns false when nothing in the batch can be walked, leaving job.text empty and generation
  // unchanged.
  bool generate(std::vector<uint32_t> batch, compile_job &job) { return rc.generate_module(batch, job); }
  std::vector<uint32_t> addresses(const compile_job &job) {
    std::vector<uint32_t> out;
    for (const insn_record &r : job.records) out.push_back(r.addr);
    return out;
  }
};

// The function part of the module, written out by hand from the text format.
const char *const golden_function =
    "void m(void *D, struct S_ *S, int k)\n{\n"
    "u32 PCV, opcode, _ra, _ro, _rr, _wa, _wo, _wv;\n(void)opcode;\nstatic void *const T[] = {\n"
    "&&LA0000000,\n&&LA0000002,\n&&LA0000004,\n&&LA0000006,\n&&LA0000008,\n&&LA000000A,\n"
    "};\ngoto *T[k];\n"
    "LA0000000:\n{\nPCV = 0xA0000002;\nS->r[0x0] = (uint32_t)SEXT(0x1, 8);\nE0:;\n}\n"
    "if (S->m_test_irq) { S->pc = 0xA0000002; if (!S->m_delay) rc_irq(D); S->m_ppc = 0x0; if (--S->icount <= 0) "
    "return; goto DYN; }\n"
    "if (--S->icount <= 0) { S->pc = 0xA0000002; S->m_ppc = 0x0; return; }\n"
    "LA0000002:\n{\nPCV = 0xA0000004;\nS->pc = PCV;\nif ((S->sr & SH_T) != 0)\n{\n"
    "static int32_t disp; disp = SEXT(0x1, 8);\nS->pc = S->ea = S->pc + disp * 2 + 2;\nS->icount -= 2;\n}\nE1:;\n}\n"
    "if (S->m_test_irq) { if (!S->m_delay) rc_irq(D); S->m_ppc = 0x2; if (--S->icount <= 0) return; goto DYN; }\n"
    "if (--S->icount <= 0) { S->m_ppc = 0x2; return; }\n"
    "if (S->pc == 0xA0000008) goto LA0000008;\nif (S->pc == 0xA0000004) goto LA0000004;\n"
    "S->m_ppc = 0x2; goto DYN;\n"
    "LA0000004:\n{\nPCV = 0xA0000006;\nS->r[0x0] += S->r[0x0];\nE2:;\n}\n"
    "if (S->m_test_irq) { S->pc = 0xA0000006; if (!S->m_delay) rc_irq(D); S->m_ppc = 0x4; if (--S->icount <= 0) "
    "return; goto DYN; }\n"
    "if (--S->icount <= 0) { S->pc = 0xA0000006; S->m_ppc = 0x4; return; }\n"
    "LA0000006:\n{\nPCV = 0xA0000008;\nS->m_delay = S->ea = S->pr;\nS->icount--;\nE3:;\n}\n"
    "if (S->m_test_irq) { S->pc = 0xA0000008; if (!S->m_delay) rc_irq(D); S->m_ppc = 0x6; if (--S->icount <= 0) "
    "return; goto DYN; }\n"
    "if (--S->icount <= 0) { S->pc = 0xA0000008; S->m_ppc = 0x6; return; }\n"
    "{\nif (S->m_delay) { S->pc = S->m_delay; S->m_delay = 0; } else S->pc = 0xA000000A;\nPCV = S->pc;\n"
    "S->ea = S->r[0x1];\nWL(S->ea, S->r[0x0]);\nE4:;\n}\n"
    "if (S->m_test_irq) { if (!S->m_delay) rc_irq(D); S->m_ppc = 0x8; if (--S->icount <= 0) return; goto DYN; }\n"
    "if (--S->icount <= 0) { S->m_ppc = 0x8; return; }\n"
    "if (C->exit_req) { S->m_ppc = 0x8; return; }\n"
    "S->m_ppc = 0x8; goto DYN;\n"
    "LA0000008:\n{\nPCV = 0xA000000A;\nS->ea = S->r[0x1];\nWL(S->ea, S->r[0x0]);\nE5:;\n}\n"
    "if (S->m_test_irq) { S->pc = 0xA000000A; if (!S->m_delay) rc_irq(D); S->m_ppc = 0x8; if (--S->icount <= 0) "
    "return; goto DYN; }\n"
    "if (--S->icount <= 0) { S->pc = 0xA000000A; S->m_ppc = 0x8; return; }\n"
    "if (C->exit_req) { S->pc = 0xA000000A; S->m_ppc = 0x8; return; }\n"
    "LA000000A:\n{\nPCV = 0xA000000C;\nS->pc = PCV;\nrc_exec(D, 0x1B);\n}\n"
    "if (S->m_test_irq) { if (!S->m_delay) rc_irq(D); S->m_ppc = 0xA; if (--S->icount <= 0) return; goto DYN; }\n"
    "if (--S->icount <= 0) { S->m_ppc = 0xA; return; }\n"
    "if (C->exit_req) { S->m_ppc = 0xA; return; }\n"
    "S->m_ppc = 0xA; return;\n"
    "DYN:\nif (S->m_delay) return;\n{\nu32 a = S->pc, p = a & AM, i, e;\n"
    "if (p < 0x10000) i = p >> 1;\n"
    "else if (p - 0xC000000u < 0x100000u) i = (0x10000 + (p - 0xC000000)) >> 1;\n"
    "else return;\ne = C->dir[i];\n"
    "if (e && C->ents[e].vaddr == a && C->ents[e].module == ME) goto *T[C->ents[e].index];\n}\nreturn;\n}\n";

TEST_F(RecompCodegen, GoldenTextOfASmallModule) {
  // mov #1,r0; bt 8; add r0,r0; rts; mov.l r0,@r1 (slot, also a branch target); sleep
  put_code(bus, 0, {0xE001, 0x8901, 0x300C, 0x000B, 0x2102, 0x001B});
  bind();
  compile_job job;
  // The bt at 2 goes to 8: the text sets pc to PCV = 4, then adds disp * 2 + 2 with disp = 1. So
  // the rts's slot at 8 is reached both inline after the rts and as a branch target.
  ASSERT_TRUE(generate({0xA0000000}, job));
  const std::string &t = job.text;
  // The prelude's length is pinned so that 1913 can serve below as the offset where the per-module
  // macros begin; changing the prelude means changing every 1913.
  ASSERT_EQ(std::strlen(recomp_prelude), 1913u);
  ASSERT_EQ(t.compare(0, 1913, recomp_prelude), 0);

  // The macros bake in the host addresses of the RAM image, ROM image and code map as hex
  // literals, so the expected text has to be built at run time in the same format.
  char ram[32], rom[32], map[32];
  std::snprintf(ram, sizeof ram, "0x%llXull", (unsigned long long)(uintptr_t)bus.ram_bytes());
  std::snprintf(rom, sizeof rom, "0x%llXull", (unsigned long long)(uintptr_t)bus.rom_bytes());
  std::snprintf(map, sizeof map, "0x%llXull", (unsigned long long)(uintptr_t)rc.codemap.data());
  // RB reads the images directly only below 0xE0000000, and for RAM only outside the 8-byte group
  // at offset 0x8000; any other address stores PCV into pc and calls rc_rb.
  const std::string rb =
      std::string(
          "#define RB(a) ({ _ra = (a); _ro = (_ra & AM) - 0xC000000u; if (_ra < 0xe0000000u && _ro < "
          "0x100000u && (_ro & ~7u) != 0x8000u) _rr = *(const u8 *)(((u8 *)") +
      ram +
      ") + ((_ro & ~0u) ^ 7)); else if (_ra < 0xe0000000u && (_ra & AM) < 0x10000u) _rr = *(const u8 *)(((const u8 *)" +
      rom + ") + ((_ra & AM & ~0u) ^ 7)); else { S->pc = PCV; _rr = rc_rb(D, _ra); } _rr; })\n";
  // WL stores into RAM, then tests the code map bytes of both halfwords of the long, _wo >> 1 and
  // the next. If either is nonzero, rc_codew gets the 4 bytes; for _wo = 0x10 the bytes tested are
  // map[8] and map[9].
  const std::string wl =
      std::string(
          "#define WL(a, v) do { _wv = (v); _wa = (a); _wo = ((_wa & AM) - 0xC000000u) & ~3u; if (_wa < "
          "0xe0000000u && _wo < 0x100000u) { *(u32 *)(((u8 *)") +
      ram + ") + (_wo ^ 4)) = (u32)_wv; if (((const u8 *)" + map + ")[_wo >> 1] | ((const u8 *)" + map +
      ")[(_wo >> 1) + 1]) rc_codew(D, 0xC000000u + _wo, 4); } else { S->pc = PCV; rc_wl(D, _wa, _wv); } } while (0)\n";
  // RB must follow the prelude directly; WL only has to appear somewhere in the text.
  EXPECT_EQ(t.compare(1913, rb.size(), rb), 0) << t.substr(1913, rb.size());
  EXPECT_NE(t.find(wl), std::string::npos);
  const size_t fn = t.find("void m(void *D");
  ASSERT_NE(fn, std::string::npos);
  // Each instruction has a label listed in T, followed by an interrupt test and an icount
  // decrement that return with m_ppc set. The slot at 8 appears twice: after the rts, where it
  // resolves m_delay, and under LA0000008. DYN jumps back into T only when the directory entry
  // names this module and the exact address.
  EXPECT_EQ(t.substr(fn), golden_function);
  // Six macro lines between the prelude and the function.
  int lines = 0;
  // Counts the newlines from the start of RB up to the function.
  for (size_t i = 1913; i < fn; i++) lines += t[i] == '\n';
  EXPECT_EQ(lines, 6);
  // c_bytes adds up generated text; after one module it equals this text's size.
  EXPECT_EQ(rc.c_bytes, t.size());
}

TEST_F(RecompCodegen, NothingToWalkMakesNoModule) {
  put_code(bus, 0, {0x0009, 0x001B});
  bind();
  compile_job job;
  // Odd, outside code space, and on-chip register addresses.
  EXPECT_FALSE(generate({0xA0000001, 0xA4000000, 0xFFFFFE92, 0x0C100000}, job));
  // With no module made, generation stays 0; the translate_now below takes it to 1.
  EXPECT_EQ(rc.generation, 0u);
  EXPECT_TRUE(job.text.empty());
  std::string error;
  ASSERT_TRUE(rc.translate_now({0xA0000000}, error)) << error;
  EXPECT_EQ(rc.generation, 1u);
  // Already translated at the same exact address.
  EXPECT_FALSE(generate({0xA0000000}, job));
  EXPECT_EQ(rc.generation, 1u);
}

TEST_F(RecompCodegen, DelayedBranchWithABranchInItsSlotIsLeftToTheInterpreter) {
  // nop; bra +0 with bra in its slot; ...
  put_code(bus, 0, {0x0009, 0xA000, 0xA000, 0x0009, 0x001B});
  bind();
  compile_job job;
  ASSERT_TRUE(generate({0xA0000000}, job));
  // The bra at 2 has a bra in its slot, so the walk takes only the nop before it.
  EXPECT_EQ(addresses(job), std::vector<uint32_t>({0xA0000000}));
  // Index 1 is the halfword at address 2, the refused bra.
  EXPECT_EQ(rc.halfword_state[1], HALFWORD_NO_WALK);
  // The nop returns with pc on the branch.
  EXPECT_NE(job.text.find("S->pc = 0xA0000002; S->m_ppc = 0x0; return;"), std::string::npos);
  // A refused halfword is never queued again.
  int32_t label;
  // A NO_WALK halfword misses without being queued.
  EXPECT_EQ(rc.find_block(0xA0000002, label), nullptr);
  EXPECT_TRUE(rc.miss_queue.empty());
}

TEST_F(RecompCodegen, SlotsThatEndFlowAreRefused) {
  // With any of these in the rts's slot, the rts itself is refused: nothing is left to walk,
  // generation fails and halfword 0 becomes NO_WALK.
  for (uint16_t slot : {uint16_t(0x002B), uint16_t(0xC301), uint16_t(0x001B), uint16_t(0x8901)}) {
    put_code(bus, 0, {0x000B, slot});
    bind();
    compile_job job;
    EXPECT_FALSE(generate({0xA0000000}, job)) << std::hex << slot;
    EXPECT_EQ(rc.halfword_state[0], HALFWORD_NO_WALK);
  }
}

TEST_F(RecompCodegen, IllegalOpcodeInTheMiddleIsInterpretedAndTheWalkGoesOn) {
  put_code(bus, 0, {0xE001, 0x3009, 0xE102, 0x001B});
  bind();
  compile_job job;
  ASSERT_TRUE(generate({0xA0000000}, job));
  EXPECT_EQ(addresses(job), std::vector<uint32_t>({0xA0000000, 0xA0000002, 0xA0000004, 0xA0000006}));
  // The illegal opcode keeps its record and is handed to rc_exec; the walk then carries on to the
  // mov and sleep after it.
  EXPECT_NE(job.text.find("rc_exec(D, 0x3009);\n}\n"), std::string::npos);
  // After rc_exec the module returns, with m_ppc on that address, if the interpreted instruction
  // left m_delay set.
  EXPECT_NE(job.text.find("if (S->m_delay) { S->m_ppc = 0x2; return; }\n"), std::string::npos);
}

TEST_F(RecompCodegen, WalkStopsBeforeTheLastHalfwordOfRomAndRam) {
  // For base = ROM_SIZE the nops sit at ROM_SIZE - 6, - 4 and - 2. Only the first two are
  // recorded, and the module leaves with pc on 0x80000000 | (ROM_SIZE - 2). The end of RAM behaves
  // the same way.
  for (uint32_t base : {ROM_SIZE, RAM_BASE + RAM_SIZE}) {
    put_code(bus, base - 6, {0x0009, 0x0009, 0x0009});
    bind();
    compile_job job;
    ASSERT_TRUE(generate({0x80000000 | (base - 6)}, job));
    EXPECT_EQ(job.records.size(), 2u);
    EXPECT_EQ(job.records.back().addr, 0x80000000 | (base - 4));
    EXPECT_NE(job.text.find("S->pc = 0x" +
                            [&] {
                              char b[16];
                              std::snprintf(b, sizeof b, "%X", 0x80000000 | (base - 2));
                              return std::string(b);
                            }() +
                            "; S->m_ppc"),
              std::string::npos);
  }
}

TEST_F(RecompCodegen, ConditionalDelayedBranchDispatchesToTargetThenFallThrough) {
  // bt/s +2; nop (slot); nop; nop; nop(target); sleep
  put_code(bus, 0, {0x8D02, 0x0009, 0x0009, 0x0009, 0x0009, 0x001B});
  bind();
  compile_job job;
  ASSERT_TRUE(generate({0xA0000000}, job));
  // The bt/s at 0 targets 0 + 4 + 2 * 2 = 8. After the slot at 2, pc is compared with the target
  // 8, then with the fall-through 4; any other value goes to DYN with m_ppc on the branch.
  EXPECT_NE(job.text.find("if (S->pc == 0xA0000008) goto LA0000008;\nif (S->pc == 0xA0000004) goto LA0000004;\n"
                          "S->m_ppc = 0x2; goto DYN;\n"),
            std::string::npos);
}

TEST_F(RecompCodegen, WalkLimitEndsAStraightRunAndLeavesTheRestReachable) {
  // 60,000 nops in RAM, then bra over one nop (a nop in its slot) to sleep; a
  // second piece of code elsewhere.
  const uint32_t start = 0x8C000000, other = 0x8C080000;
  // The bra at start + 120000 has disp 1 and so goes to start + 120006, the sleep, passing over
  // the nop at 120004.
  std::vector<uint16_t> code(60000, 0x0009);
  for (uint16_t op : {0xA001, 0x0009, 0x0009, 0x001B}) code.push_back(op);
  put_code(bus, RAM_BASE, code);
  put_code(bus, RAM_BASE + 0x80000, {0x0009, 0x001B});
  bind();
  auto hex_of = [](uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return std::string(b);
  };
  struct walk_case {
    const char *name;
    std::vector<uint32_t> batch;
    uint32_t first, last;  // lowest and highest recorded address
    uint32_t count;
    uint32_t cut;  // where the module leaves for code it did not take; 0: none
  };
  // limit_end is the RECOMP_WALK_LIMIT-th nop from start, the last one a single walk can take.
  const uint32_t limit_end = start + 2 * (RECOMP_WALK_LIMIT - 1);
  // clang-format off
  const walk_case cases[] = {
      // The walk stops inside the run; the other entry is dropped.
      {"run taken first", {other, start}, start, limit_end, RECOMP_WALK_LIMIT, limit_end + 2},
      // The short piece is walked first; the run then fills the module up.
      {"piece taken first", {start, other}, start, other + 2, RECOMP_WALK_LIMIT, start + 2 * (RECOMP_WALK_LIMIT - 2)},
      // From the first cut on, the next piece of the run.
      {"second piece", {limit_end + 2}, limit_end + 2, limit_end + 2 * RECOMP_WALK_LIMIT, RECOMP_WALK_LIMIT,
       limit_end + 2 * RECOMP_WALK_LIMIT + 2},
      // The rest of the run, the branch and the sleep it reaches fit: nothing is cut.
      {"last piece", {start + 4 * RECOMP_WALK_LIMIT}, start + 4 * RECOMP_WALK_LIMIT, start + 120006, 12002, 0},
  };
  // clang-format on
  for (const walk_case &c : cases) {
    compile_job job;
    // The first two cases show that entries are walked from the back of the batch. In the first,
    // start fills the module before other is reached. In the second, other's two records come
    // first, leaving RECOMP_WALK_LIMIT - 2 for the run, so its cut falls at start + 2 *
    // (RECOMP_WALK_LIMIT - 2).
    ASSERT_TRUE(generate(c.batch, job)) << c.name;
    EXPECT_EQ(job.records.size(), c.count) << c.name;
    // Records are ordered by address, so front and back are the lowest and highest walked.
    EXPECT_EQ(job.records.front().addr, c.first) << c.name;
    EXPECT_EQ(job.records.back().addr, c.last) << c.name;
    if (c.cut == 0) continue;
    // The instruction before the cut leaves with pc on the cut, so that the
    // run loop's lookup there misses and queues it.
    const std::string exit =
        "S->pc = 0x" + hex_of(c.cut) + "; S->m_ppc = 0x" + hex_of((c.cut - 2) & RECOMP_AM) + "; return;\n";
    EXPECT_NE(job.text.find(exit), std::string::npos) << c.name;
    // Labels are L followed by the address in hex, as LA0000000 in the golden text; the cut, which
    // the module did not take, must have none.
    const std::string cut_label = hex_of(c.cut).insert(0, 1, 'L') + ':';
    EXPECT_EQ(job.text.find(cut_label), std::string::npos) << c.name;
    int32_t label;
    // The lookup at the cut misses and appends it to the miss queue, so a later batch starts
    // there, as the third case does from the first cut.
    EXPECT_EQ(rc.find_block(c.cut, label), nullptr);
    ASSERT_FALSE(rc.miss_queue.empty()) << c.name;
    EXPECT_EQ(rc.miss_queue.back(), c.cut) << c.name;
  }
}

TEST_F(RecompCodegen, DumpFilesNeverRepeatANumber) {
  const std::string dir = test_support::make_temp_dir("recomp_dump");
  // The variable is cleared again before the files are read, so no later test writes dump files.
  setenv("RZ4K_RECOMP_DUMP", dir.c_str(), 1);
  put_code(bus, 0, {0x0009, 0x001B});
  bind();
  std::vector<std::string> texts;
  for (int round = 0; round < 2; round++) {
    compile_job job;
    ASSERT_TRUE(generate({0xA0000000}, job));
    texts.push_back(job.text);
    // flush lets the same address be generated a second time; the two modules must still land in
    // two different numbered files.
    rc.flush();
  }
  unsetenv("RZ4K_RECOMP_DUMP");
  int found = 0;
  // Numbers are scanned upward; the lower-numbered file must hold the first round's text, and the
  // scan stops once two are found.
  for (int n = 0; n < 100000 && found < 2; n++) {
    auto f = test_support::read_file(dir + "/module" + std::to_string(n) + ".c");
    if (!f.empty()) {
      EXPECT_EQ(std::string(f.begin(), f.end()), texts[size_t(found)]);
      found++;
    }
  }
  EXPECT_EQ(found, 2);
  test_support::remove_tree(dir);
}

}  // namespace
