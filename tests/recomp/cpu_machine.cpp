/*
 * Runs the processor on a flat_bus through callbacks whose context is this machine, and can send
 * block lookups to a recompiler. Accesses that miss ROM and RAM, or lie at 0xE0000000 and above,
 * are counted instead of reaching memory. load must come before use_recompiler, which translates
 * from the loaded pc. slice runs the processor, waits for any compile, then services the
 * recompiler.
 */
#include "tests/recomp/cpu_machine.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace recomp_test {

namespace {

cpu_machine *of(void *ctx) { return static_cast<cpu_machine *>(ctx); }

uint32_t bus_read(void *ctx, uint32_t a, int size) {
  cpu_machine *m = of(ctx);
  // The mirror bits are masked off before the lookup, so either condition sends the access to the
  // counters and io_value.
  if (!m->bus.byte_at(a & 0x1FFFFFFF) || a >= 0xE0000000u) {
    m->bus.slow_reads++;
    m->bus.last_slow_addr = a;
    return m->io_value;
  }
  return m->bus.read(a, size);
}

void bus_write(void *ctx, uint32_t a, uint32_t v, int size) {
  cpu_machine *m = of(ctx);
  if (!m->bus.byte_at(a & 0x1FFFFFFF) || a >= 0xE0000000u) {
    m->bus.slow_writes++;
    m->bus.last_slow_addr = a;
    m->bus.last_slow_value = v;
    return;
  }
  m->bus.write(a, v, size);
  // As the board's RAM handlers do: writes to translated halfwords invalidate.
  const uint32_t off = (a & 0x1FFFFFFF) - RAM_BASE;
  // An address below RAM_BASE wraps off to a huge unsigned value and fails this test. A 4-byte
  // write at RAM_BASE+0x12 aligns to +0x10, which gives h = 8 and checks halfwords 8 and 9.
  if (m->rc && off < RAM_SIZE) {
    const uint8_t *map = m->rc->codemap.data();
    const uint32_t aligned = (a & 0x1FFFFFFF) & ~uint32_t(size - 1);
    const uint32_t h = (aligned - RAM_BASE) >> 1;
    if (map[h] || (size == 4 && map[h + 1])) m->rc->invalidate_range(aligned, uint32_t(size));
  }
}

sh3_block_fn lookup(void *ctx, uint32_t pc, uint32_t *label) {
  int32_t l = 0;
  sh3_block_fn fn = static_cast<recompiler *>(ctx)->find_block(pc, l);
  *label = uint32_t(l);
  return fn;
}

}  // namespace

cpu_machine::cpu_machine() {
  cpu->init();
  cpu->program.context = this;
  cpu->program.read8 = [](void *c, uint32_t a) {
    of(c)->bus_reads++;
    return bus_read(c, a, 1);
  };
  // Unlike the 8- and 32-bit reads, halfword reads leave bus_reads unchanged.
  cpu->program.read16 = [](void *c, uint32_t a) { return bus_read(c, a, 2); };
  cpu->program.read32 = [](void *c, uint32_t a) {
    of(c)->bus_reads++;
    return bus_read(c, a, 4);
  };
  cpu->program.write8 = [](void *c, uint32_t a, uint32_t v) { bus_write(c, a, v, 1); };
  cpu->program.write16 = [](void *c, uint32_t a, uint32_t v) { bus_write(c, a, v, 2); };
  cpu->program.write32 = [](void *c, uint32_t a, uint32_t v) { bus_write(c, a, v, 4); };
}

void cpu_machine::load(const std::vector<uint8_t> &img, uint32_t folded, uint32_t entry) {
  bus.load(folded, img);
  sh3_state &s = cpu->state;
  s = sh3_state{};
  s.pc = entry;
  s.sr = 0x700000F0;
  s.m_fpscr = 0x00040001;
}

void cpu_machine::use_recompiler() {
  rc = std::make_unique<recompiler>();
  rc->bind_memory(bus.map());
  std::string error;
  // On failure ASSERT_TRUE returns from this method, so the lookup hook stays unset.
  ASSERT_TRUE(rc->translate_now({cpu->state.pc}, error)) << error;
  cpu->lookup_hook = lookup;
  cpu->lookup_ctx = rc.get();
}

void cpu_machine::unhook() {
  cpu->lookup_hook = nullptr;
  cpu->lookup_ctx = nullptr;
}

void cpu_machine::slice(int32_t cycles) {
  cpu->state.icount = cycles;
  cpu->run();
  if (!rc || !cpu->lookup_hook) return;
  if (rc->job) {
    ASSERT_TRUE(test_support::wait_until([this] { return rc->job_done.load() == 1; }))
        << "the compile thread did not finish";
  }
  std::string error;
  // After a failed service the error is kept and the hook removed, so later slices run on the
  // interpreter alone.
  if (!rc->service(error)) {
    recomp_message = error;
    unhook();
  }
}

}  // namespace recomp_test
