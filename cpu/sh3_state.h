#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The SH-3 register block. Compiled code declares the same record member for
// member and the state stream stores it byte for byte, so the order and
// widths here must never change.
struct sh3_state {
  uint32_t pc;  // holds the next fetch address while an instruction executes
  uint32_t pr;
  uint32_t sr;  // T 0, S 1, IMASK 4-7, Q 8, M 9, FD 15, BL 28, RB 29, MD 30
  uint32_t mach, macl;
  uint32_t r[16];  // r[0..7] belong to the bank that SR.RB selects
  uint32_t ea;
  uint32_t pending_irq, pending_nmi;  // reserved
  int32_t irqline;                    // reserved
  uint32_t evec, irqsr, target;       // reserved
  int32_t internal_irq_level;         // reserved
  int32_t icount;                     // cycle budget left in the time slice
  uint8_t sleep_mode;                 // 0 awake, 1 sleeping, 2 woken by an exception
  uint8_t reserved_bytes[3];          // always zero; named so that state images carry no stray bytes
  uint32_t arg0, arg1;                // reserved
  uint32_t gbr, vbr;
  uint32_t m_delay;  // target of a pending delayed branch; 0 = none
  uint32_t m_ppc;    // address of the executing instruction, 29 bits
  uint32_t m_spc, m_ssr;
  uint32_t m_rbnk[2][8];  // the bank SR.RB does not select holds its values here
  uint32_t m_sgr;
  uint32_t m_fr[16], m_xf[16];
  uint32_t m_cpu_off;
  uint32_t m_pending_irq;
  uint32_t m_test_irq;
  uint32_t m_fpscr;
  uint32_t m_fpul;
  uint32_t m_dbr;
  int32_t m_frt_input;
  int32_t m_fpu_sz, m_fpu_pr;
};

// SR bits.
enum : uint32_t {
  SR_T = 0x00000001,
  SR_S = 0x00000002,
  SR_IMASK = 0x000000F0,
  SR_Q = 0x00000100,
  SR_M = 0x00000200,
  SR_FD = 0x00008000,
  SR_BL = 0x10000000,
  SR_RB = 0x20000000,
  SR_MD = 0x40000000,
};

// Offsets the generated C text relies on; a change here breaks compiled modules
// and saved states.
static_assert(offsetof(sh3_state, pc) == 0);
static_assert(offsetof(sh3_state, pr) == 4);
static_assert(offsetof(sh3_state, sr) == 8);
static_assert(offsetof(sh3_state, mach) == 12);
static_assert(offsetof(sh3_state, macl) == 16);
static_assert(offsetof(sh3_state, r) == 20);
static_assert(offsetof(sh3_state, ea) == 84);
static_assert(offsetof(sh3_state, pending_irq) == 88);
static_assert(offsetof(sh3_state, pending_nmi) == 92);
static_assert(offsetof(sh3_state, irqline) == 96);
static_assert(offsetof(sh3_state, evec) == 100);
static_assert(offsetof(sh3_state, irqsr) == 104);
static_assert(offsetof(sh3_state, target) == 108);
static_assert(offsetof(sh3_state, internal_irq_level) == 112);
static_assert(offsetof(sh3_state, icount) == 116);
static_assert(offsetof(sh3_state, sleep_mode) == 120);
static_assert(offsetof(sh3_state, reserved_bytes) == 121);
static_assert(offsetof(sh3_state, arg0) == 124);
static_assert(offsetof(sh3_state, arg1) == 128);
static_assert(offsetof(sh3_state, gbr) == 132);
static_assert(offsetof(sh3_state, vbr) == 136);
static_assert(offsetof(sh3_state, m_delay) == 140);
static_assert(offsetof(sh3_state, m_ppc) == 144);
static_assert(offsetof(sh3_state, m_spc) == 148);
static_assert(offsetof(sh3_state, m_ssr) == 152);
static_assert(offsetof(sh3_state, m_rbnk) == 156);
static_assert(offsetof(sh3_state, m_sgr) == 220);
static_assert(offsetof(sh3_state, m_fr) == 224);
static_assert(offsetof(sh3_state, m_xf) == 288);
static_assert(offsetof(sh3_state, m_cpu_off) == 352);
static_assert(offsetof(sh3_state, m_pending_irq) == 356);
static_assert(offsetof(sh3_state, m_test_irq) == 360);
static_assert(offsetof(sh3_state, m_fpscr) == 364);
static_assert(offsetof(sh3_state, m_fpul) == 368);
static_assert(offsetof(sh3_state, m_dbr) == 372);
static_assert(offsetof(sh3_state, m_frt_input) == 376);
static_assert(offsetof(sh3_state, m_fpu_sz) == 380);
static_assert(offsetof(sh3_state, m_fpu_pr) == 384);
static_assert(sizeof(sh3_state) == 388);
// No implicit padding anywhere: byte-wise state comparisons must see only real members.
static_assert(std::has_unique_object_representations_v<sh3_state>);

struct sh3_cpu;
// A compiled block: runs translated code on the register block and lowers icount itself.
using sh3_block_fn = void (*)(sh3_cpu *cpu, sh3_state *s, uint32_t label);
// The recompiler's lookup: a compiled block for pc (with its label), or null.
using sh3_lookup_fn = sh3_block_fn (*)(void *ctx, uint32_t pc, uint32_t *label);
