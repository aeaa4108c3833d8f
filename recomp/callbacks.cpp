#include "cpu/sh3_cpu.h"
#include "recomp/recompiler.h"

// The slow paths of compiled code. D is the processor that the module's m
// received; addresses arrive as the program computed them and are folded by
// the processor's accessors, exactly as for interpreted accesses.

extern "C" {

uint32_t rc_rb(void *d, uint32_t a) { return static_cast<sh3_cpu *>(d)->read8(a) & 0xFF; }
uint32_t rc_rw(void *d, uint32_t a) { return static_cast<sh3_cpu *>(d)->read16(a) & 0xFFFF; }
uint32_t rc_rl(void *d, uint32_t a) { return static_cast<sh3_cpu *>(d)->read32(a); }
void rc_wb(void *d, uint32_t a, uint32_t v) { static_cast<sh3_cpu *>(d)->write8(a, v & 0xFF); }
void rc_ww(void *d, uint32_t a, uint32_t v) { static_cast<sh3_cpu *>(d)->write16(a, v & 0xFFFF); }
void rc_wl(void *d, uint32_t a, uint32_t v) { static_cast<sh3_cpu *>(d)->write32(a, v); }

// pc already holds the following instruction's address (or the branch target
// in a slot); the block's tail charges the instruction's one cycle.
void rc_exec(void *d, uint32_t opcode) { static_cast<sh3_cpu *>(d)->execute_one(uint16_t(opcode)); }

// The run loop's step between instructions: the best requested exception,
// the lower number on equal priority words; enter_exception decides whether
// SR lets it in.
void rc_irq(void *d) {
  sh3_cpu *cpu = static_cast<sh3_cpu *>(d);
  cpu->exception_taken = 0;
  const int32_t n = cpu->pick_requested_exception();
  if (n >= 0) cpu->enter_exception(n);
}

void rc_codew(void *, uint32_t addr, uint32_t size) {
  if (recompiler *rc = recomp_current()) rc->invalidate_range(addr, size);
}

}  // extern "C"

const recomp_callbacks &recomp_default_callbacks() {
  static const recomp_callbacks table{reinterpret_cast<const void *>(&rc_rb),   reinterpret_cast<const void *>(&rc_rw),
                                      reinterpret_cast<const void *>(&rc_rl),   reinterpret_cast<const void *>(&rc_wb),
                                      reinterpret_cast<const void *>(&rc_ww),   reinterpret_cast<const void *>(&rc_wl),
                                      reinterpret_cast<const void *>(&rc_exec), reinterpret_cast<const void *>(&rc_irq),
                                      reinterpret_cast<const void *>(&rc_codew)};
  return table;
}
