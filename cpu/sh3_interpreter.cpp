// The SH-3 instruction interpreter: one handler per instruction, chosen through
// a 65,536-entry table that the decode tree fills once. The recompiler's
// templates give every instruction the same effect and the same cycle cost; a
// change here must be made there too.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "cpu/sh3_cpu.h"

namespace {

using handler = void (*)(sh3_cpu &, uint32_t);

// ---------------------------------------------------------------- helpers

inline uint32_t fold(uint32_t a) { return a < 0xE0000000u ? (a & 0x1FFFFFFFu) : a; }

// Each access records the address as the program gave it in state.ea. fold then keeps addresses
// below 0xE0000000 as 29-bit physical addresses: 0xA0001000 becomes 0x00001000, while 0xFF000010
// passes unchanged.
inline uint32_t rd8(sh3_cpu &c, uint32_t a) {
  c.state.ea = a;
  return c.program.read8(c.program.context, fold(a));
}
inline uint32_t rd16(sh3_cpu &c, uint32_t a) {
  c.state.ea = a;
  return c.program.read16(c.program.context, fold(a));
}
inline uint32_t rd32(sh3_cpu &c, uint32_t a) {
  c.state.ea = a;
  return c.program.read32(c.program.context, fold(a));
}
inline void wr8(sh3_cpu &c, uint32_t a, uint32_t v) {
  c.state.ea = a;
  c.program.write8(c.program.context, fold(a), v & 0xFF);
}
inline void wr16(sh3_cpu &c, uint32_t a, uint32_t v) {
  c.state.ea = a;
  c.program.write16(c.program.context, fold(a), v & 0xFFFF);
}
inline void wr32(sh3_cpu &c, uint32_t a, uint32_t v) {
  c.state.ea = a;
  c.program.write32(c.program.context, fold(a), v);
}

inline uint32_t sx8(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }
inline uint32_t sx16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
// The 12-bit branch displacement is sign-extended by hand; for example 0x800 becomes 0xFFFFF800
// and 0x7FF stays 0x7FF.
inline uint32_t sx12(uint32_t v) { return (v & 0x800) ? (v | 0xFFFFF000u) : (v & 0xFFF); }

// Rn is bits 8-11 of the opcode and Rm bits 4-7; for 0x6123, N gives 1 and M gives 2.
inline uint32_t N(uint32_t op) { return (op >> 8) & 15; }
inline uint32_t M(uint32_t op) { return (op >> 4) & 15; }

// Every flag-setting handler goes through set_t, so only the T bit of SR changes.
inline void set_t(sh3_state &s, bool t) { s.sr = (s.sr & ~SR_T) | (t ? uint32_t{SR_T} : 0u); }
inline uint32_t get_t(const sh3_state &s) { return s.sr & SR_T; }

// The bank that SR.RB does not select, whose R0-R7 live in m_rbnk.
inline int other_bank(const sh3_state &s) { return (s.sr & SR_RB) ? 0 : 1; }

// LDC to SR keeps only these bits; all others are cleared before set_sr_banked sees the value.
constexpr uint32_t SR_LDC_MASK = 0x700083F3;
constexpr uint32_t FPSCR_MASK = 0x003FFFFF;
constexpr uint32_t FPSCR_PR = 1u << 19;
constexpr uint32_t FPSCR_SZ = 1u << 20;
constexpr uint32_t FPSCR_FR = 1u << 21;

// ---------------------------------------------------------------- no-op

void op_nop(sh3_cpu &, uint32_t) {}

// ---------------------------------------------------------------- moves

void op_mov_imm(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = sx8(op); }
void op_mov(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = c.state.r[M(op)]; }
void op_movw_pc(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // The run loop has already advanced pc by 2, so the base is the instruction's address + 4. For
  // an instruction at 0x1000 with displacement 3, the word is read from 0x100A.
  s.r[N(op)] = sx16(rd16(c, s.pc + 2 + (op & 0xFF) * 2));
}
void op_movl_pc(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // The base is rounded down to a longword. An instruction at 0x1002 has pc 0x1004, so (0x1006 &
  // ~3) + 4 * disp starts at 0x1004.
  s.r[N(op)] = rd32(c, ((s.pc + 2) & ~3u) + (op & 0xFF) * 4);
}
void op_mova(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // MOVA computes the address without reading memory, but still records it in ea as the loads do.
  s.ea = ((s.pc + 2) & ~3u) + (op & 0xFF) * 4;
  s.r[0] = s.ea;
}

// MOV.x Rm,@Rn
void op_movb_s(sh3_cpu &c, uint32_t op) { wr8(c, c.state.r[N(op)], c.state.r[M(op)]); }
void op_movw_s(sh3_cpu &c, uint32_t op) { wr16(c, c.state.r[N(op)], c.state.r[M(op)]); }
void op_movl_s(sh3_cpu &c, uint32_t op) { wr32(c, c.state.r[N(op)], c.state.r[M(op)]); }
// MOV.x @Rm,Rn
void op_movb_l(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = sx8(rd8(c, c.state.r[M(op)])); }
void op_movw_l(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = sx16(rd16(c, c.state.r[M(op)])); }
void op_movl_l(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = rd32(c, c.state.r[M(op)]); }
// MOV.x Rm,@-Rn: Rm is read first, so with m = n the old value is stored.
void op_movb_m(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // Rn is updated only after the store, so the store uses the decremented address while Rn still
  // holds its old value.
  const uint32_t v = s.r[M(op)], a = s.r[N(op)] - 1;
  wr8(c, a, v);
  s.r[N(op)] = a;
}
void op_movw_m(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t v = s.r[M(op)], a = s.r[N(op)] - 2;
  wr16(c, a, v);
  s.r[N(op)] = a;
}
void op_movl_m(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t v = s.r[M(op)], a = s.r[N(op)] - 4;
  wr32(c, a, v);
  s.r[N(op)] = a;
}
// MOV.x @Rm+,Rn: with m = n the loaded value wins over the increment.
void op_movb_p(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // The value is read before Rm is incremented; when m = n the final assignment overwrites the
  // incremented register.
  const uint32_t v = sx8(rd8(c, s.r[M(op)]));
  s.r[M(op)] += 1;
  s.r[N(op)] = v;
}
void op_movw_p(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t v = sx16(rd16(c, s.r[M(op)]));
  s.r[M(op)] += 2;
  s.r[N(op)] = v;
}
void op_movl_p(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t v = rd32(c, s.r[M(op)]);
  s.r[M(op)] += 4;
  s.r[N(op)] = v;
}
// MOV.x Rm,@(R0,Rn)
void op_movb_s0(sh3_cpu &c, uint32_t op) { wr8(c, c.state.r[0] + c.state.r[N(op)], c.state.r[M(op)]); }
void op_movw_s0(sh3_cpu &c, uint32_t op) { wr16(c, c.state.r[0] + c.state.r[N(op)], c.state.r[M(op)]); }
void op_movl_s0(sh3_cpu &c, uint32_t op) { wr32(c, c.state.r[0] + c.state.r[N(op)], c.state.r[M(op)]); }
// MOV.x @(R0,Rm),Rn
void op_movb_l0(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = sx8(rd8(c, c.state.r[0] + c.state.r[M(op)])); }
void op_movw_l0(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = sx16(rd16(c, c.state.r[0] + c.state.r[M(op)])); }
void op_movl_l0(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = rd32(c, c.state.r[0] + c.state.r[M(op)]); }
// MOV.L Rm,@(disp,Rn) and MOV.L @(disp,Rm),Rn
void op_movl_s4(sh3_cpu &c, uint32_t op) { wr32(c, c.state.r[N(op)] + (op & 15) * 4, c.state.r[M(op)]); }
void op_movl_l4(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = rd32(c, c.state.r[M(op)] + (op & 15) * 4); }
// MOV.B/W R0,@(disp,Rn) and @(disp,Rm),R0 (register in bits 4-7)
void op_movb_s4(sh3_cpu &c, uint32_t op) { wr8(c, c.state.r[M(op)] + (op & 15), c.state.r[0]); }
void op_movw_s4(sh3_cpu &c, uint32_t op) { wr16(c, c.state.r[M(op)] + (op & 15) * 2, c.state.r[0]); }
void op_movb_l4(sh3_cpu &c, uint32_t op) { c.state.r[0] = sx8(rd8(c, c.state.r[M(op)] + (op & 15))); }
void op_movw_l4(sh3_cpu &c, uint32_t op) { c.state.r[0] = sx16(rd16(c, c.state.r[M(op)] + (op & 15) * 2)); }
// GBR-relative
void op_movb_sg(sh3_cpu &c, uint32_t op) { wr8(c, c.state.gbr + (op & 0xFF), c.state.r[0]); }
void op_movw_sg(sh3_cpu &c, uint32_t op) { wr16(c, c.state.gbr + (op & 0xFF) * 2, c.state.r[0]); }
void op_movl_sg(sh3_cpu &c, uint32_t op) { wr32(c, c.state.gbr + (op & 0xFF) * 4, c.state.r[0]); }
void op_movb_lg(sh3_cpu &c, uint32_t op) { c.state.r[0] = sx8(rd8(c, c.state.gbr + (op & 0xFF))); }
void op_movw_lg(sh3_cpu &c, uint32_t op) { c.state.r[0] = sx16(rd16(c, c.state.gbr + (op & 0xFF) * 2)); }
void op_movl_lg(sh3_cpu &c, uint32_t op) { c.state.r[0] = rd32(c, c.state.gbr + (op & 0xFF) * 4); }
void op_movt(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = get_t(c.state); }
void op_movca(sh3_cpu &c, uint32_t op) { wr32(c, c.state.r[N(op)], c.state.r[0]); }

// ---------------------------------------------------------------- arithmetic and logic

void op_add(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] += c.state.r[M(op)]; }
void op_add_imm(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] += sx8(op); }
void op_addc(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // T is the carry out of either addition. For example, Rn 0xFFFFFFFF plus Rm 1 with T 0 wraps t1
  // to 0, which is below n0, so T becomes 1.
  const uint32_t n0 = s.r[N(op)], t1 = n0 + s.r[M(op)], res = t1 + get_t(s);
  s.r[N(op)] = res;
  set_t(s, n0 > t1 || t1 > res);
}
void op_addv(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.r[N(op)], b = s.r[M(op)], res = a + b;
  s.r[N(op)] = res;
  // Overflow occurs when the operands share a sign and the result's sign differs; 0x7FFFFFFF + 1
  // gives 0x80000000 and sets T.
  set_t(s, ((~(a ^ b) & (a ^ res)) >> 31) != 0);
}
void op_sub(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] -= c.state.r[M(op)]; }
void op_subc(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t n0 = s.r[N(op)], t1 = n0 - s.r[M(op)], res = t1 - get_t(s);
  s.r[N(op)] = res;
  // T is the borrow out of either subtraction; t1 above n0 means the first subtraction wrapped.
  set_t(s, n0 < t1 || t1 < res);
}
void op_subv(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.r[N(op)], b = s.r[M(op)], res = a - b;
  s.r[N(op)] = res;
  // Overflow occurs when the operands differ in sign and the result's sign differs from Rn's;
  // 0x80000000 - 1 sets T.
  set_t(s, (((a ^ b) & (a ^ res)) >> 31) != 0);
}
void op_neg(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = 0u - c.state.r[M(op)]; }
void op_negc(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t m = s.r[M(op)], t = get_t(s);
  s.r[N(op)] = 0u - m - t;
  // 0 - Rm - T borrows unless both are zero, so T is cleared only when Rm and T are both 0.
  set_t(s, m != 0 || t != 0);
}
void op_not(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = ~c.state.r[M(op)]; }
void op_and(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] &= c.state.r[M(op)]; }
void op_or(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] |= c.state.r[M(op)]; }
void op_xor(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] ^= c.state.r[M(op)]; }
void op_tst(sh3_cpu &c, uint32_t op) { set_t(c.state, (c.state.r[N(op)] & c.state.r[M(op)]) == 0); }
void op_and_imm(sh3_cpu &c, uint32_t op) { c.state.r[0] &= op & 0xFF; }
void op_xor_imm(sh3_cpu &c, uint32_t op) { c.state.r[0] ^= op & 0xFF; }
void op_or_imm(sh3_cpu &c, uint32_t op) {
  c.state.r[0] |= op & 0xFF;
  // Handlers charge only the cycles beyond the single cycle the run loop subtracts for every
  // instruction; OR #imm costs 3 in all.
  c.state.icount -= 2;
}
void op_tst_imm(sh3_cpu &c, uint32_t op) { set_t(c.state, (c.state.r[0] & op & 0xFF) == 0); }
void op_tstb_gbr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // The byte address is GBR + R0; the immediate masks the byte read there.
  set_t(s, (rd8(c, s.gbr + s.r[0]) & op & 0xFF) == 0);
  s.icount -= 2;
}
void op_andb_gbr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.gbr + s.r[0];
  wr8(c, a, rd8(c, a) & (op & 0xFF));
  s.icount -= 2;
}
void op_xorb_gbr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.gbr + s.r[0];
  wr8(c, a, rd8(c, a) ^ (op & 0xFF));
  s.icount -= 2;
}
void op_orb_gbr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.gbr + s.r[0];
  // Unlike the AND.B and XOR.B forms, this handler adds no cycles beyond the run loop's one.
  wr8(c, a, rd8(c, a) | (op & 0xFF));
}
void op_tas(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.r[N(op)];
  // T reflects the byte before bit 7 is set; the read and the write are two separate bus accesses.
  const uint32_t v = rd8(c, a) & 0xFF;
  set_t(s, v == 0);
  wr8(c, a, v | 0x80);
  s.icount -= 3;
}
void op_xtrct(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // The result is the middle 32 bits of Rm:Rn; Rm 0x11223344 and Rn 0x55667788 give 0x33445566.
  s.r[N(op)] = (s.r[M(op)] << 16) | (s.r[N(op)] >> 16);
}
void op_swapb(sh3_cpu &c, uint32_t op) {
  const uint32_t m = c.state.r[M(op)];
  // Only the low two bytes trade places: 0x12345678 becomes 0x12347856.
  c.state.r[N(op)] = (m & 0xFFFF0000u) | ((m & 0xFF) << 8) | ((m >> 8) & 0xFF);
}
void op_swapw(sh3_cpu &c, uint32_t op) {
  const uint32_t m = c.state.r[M(op)];
  c.state.r[N(op)] = (m << 16) | (m >> 16);
}
void op_extub(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = c.state.r[M(op)] & 0xFF; }
void op_extuw(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = c.state.r[M(op)] & 0xFFFF; }
void op_extsb(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = sx8(c.state.r[M(op)]); }
void op_extsw(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = sx16(c.state.r[M(op)]); }

// ---------------------------------------------------------------- compares

void op_cmpeq(sh3_cpu &c, uint32_t op) { set_t(c.state, c.state.r[N(op)] == c.state.r[M(op)]); }
void op_cmphs(sh3_cpu &c, uint32_t op) { set_t(c.state, c.state.r[N(op)] >= c.state.r[M(op)]); }
void op_cmphi(sh3_cpu &c, uint32_t op) { set_t(c.state, c.state.r[N(op)] > c.state.r[M(op)]); }
void op_cmpge(sh3_cpu &c, uint32_t op) {
  set_t(c.state, static_cast<int32_t>(c.state.r[N(op)]) >= static_cast<int32_t>(c.state.r[M(op)]));
}
void op_cmpgt(sh3_cpu &c, uint32_t op) {
  set_t(c.state, static_cast<int32_t>(c.state.r[N(op)]) > static_cast<int32_t>(c.state.r[M(op)]));
}
void op_cmppz(sh3_cpu &c, uint32_t op) { set_t(c.state, static_cast<int32_t>(c.state.r[N(op)]) >= 0); }
void op_cmppl(sh3_cpu &c, uint32_t op) { set_t(c.state, static_cast<int32_t>(c.state.r[N(op)]) > 0); }
void op_cmpeq_imm(sh3_cpu &c, uint32_t op) { set_t(c.state, c.state.r[0] == sx8(op)); }
void op_cmpstr(sh3_cpu &c, uint32_t op) {
  const uint32_t t = c.state.r[N(op)] ^ c.state.r[M(op)];
  // T is set when any of the four byte positions holds equal bytes in both registers, which shows
  // as a zero byte in the XOR.
  set_t(c.state, (t & 0xFF000000u) == 0 || (t & 0x00FF0000u) == 0 || (t & 0x0000FF00u) == 0 || (t & 0x000000FFu) == 0);
}
void op_dt(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  // The register is decremented first, so T is set when it reaches zero; a start value of 0 wraps
  // to 0xFFFFFFFF and leaves T clear.
  n -= 1;
  set_t(c.state, n == 0);
}

// ---------------------------------------------------------------- multiply and divide

void op_mull(sh3_cpu &c, uint32_t op) {
  // Only the low 32 bits of the product are kept, in MACL; MACH is untouched.
  c.state.macl = c.state.r[N(op)] * c.state.r[M(op)];
  c.state.icount -= 1;
}
// Both operands are zero-extended from 16 bits, so 0xFFFF * 0xFFFF gives 0xFFFE0001.
void op_mulu(sh3_cpu &c, uint32_t op) { c.state.macl = (c.state.r[N(op)] & 0xFFFF) * (c.state.r[M(op)] & 0xFFFF); }
void op_muls(sh3_cpu &c, uint32_t op) {
  const int32_t a = static_cast<int16_t>(c.state.r[N(op)]), b = static_cast<int16_t>(c.state.r[M(op)]);
  c.state.macl = static_cast<uint32_t>(a * b);
}
void op_dmulu(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // The full 64-bit unsigned product is split into MACH (high) and MACL (low).
  const uint64_t p = static_cast<uint64_t>(s.r[N(op)]) * s.r[M(op)];
  s.mach = static_cast<uint32_t>(p >> 32);
  s.macl = static_cast<uint32_t>(p);
  s.icount -= 1;
}
void op_dmuls(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // The signed 64-bit product is split through an unsigned cast, so a negative result fills MACH
  // with its sign bits.
  const int64_t p = static_cast<int64_t>(static_cast<int32_t>(s.r[N(op)])) * static_cast<int32_t>(s.r[M(op)]);
  s.mach = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
  s.macl = static_cast<uint32_t>(p);
  s.icount -= 1;
}
void op_clrmac(sh3_cpu &c, uint32_t) { c.state.mach = c.state.macl = 0; }

void op_macw(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // Rn is read and advanced before Rm; with m = n the second operand comes from the next halfword.
  const int32_t a = static_cast<int16_t>(rd16(c, s.r[N(op)]));
  s.r[N(op)] += 2;
  const int32_t b = static_cast<int16_t>(rd16(c, s.r[M(op)]));
  s.r[M(op)] += 2;
  const int32_t product = a * b;
  const uint32_t old = s.macl;
  const uint32_t sum = old + static_cast<uint32_t>(product);
  s.macl = sum;
  // Signed overflow occurs when MACL and the product share a sign but the sum's sign differs; MACL
  // then clamps toward the old value's sign.
  if (s.sr & SR_S) {
    // 32-bit saturation on signed overflow; MACH stays as it is.
    if (((old ^ sum) >> 31) && !((old ^ static_cast<uint32_t>(product)) >> 31))
      s.macl = (static_cast<int32_t>(old) < 0) ? 0x80000000u : 0x7FFFFFFFu;
  } else {
    // Without S, MACH:MACL is a 64-bit accumulator: the product's sign extension and the low
    // word's carry are added to MACH. For a product of -1 and MACL 5, the sum is 4 with a carry,
    // and MACH gains 0xFFFFFFFF + 1, which leaves it unchanged.
    s.mach += (product < 0 ? 0xFFFFFFFFu : 0u) + (sum < old ? 1u : 0u);
  }
  s.icount -= 2;
}

void op_macl(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // Both operands are read and their registers advanced in the same order as MAC.W: Rn first, then
  // Rm.
  const int32_t a = static_cast<int32_t>(rd32(c, s.r[N(op)]));
  s.r[N(op)] += 4;
  const int32_t b = static_cast<int32_t>(rd32(c, s.r[M(op)]));
  s.r[M(op)] += 4;
  const int64_t product = static_cast<int64_t>(a) * b;
  const uint32_t plo = static_cast<uint32_t>(product);
  const uint32_t phi = static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
  const uint32_t lo = s.macl + plo;
  // The carry out of the low-word addition feeds the high part in both branches.
  const uint32_t carry = lo < s.macl ? 1u : 0u;
  if (s.sr & SR_S) {
    // The high part starts from MACH's low 16 bits taken unsigned, as the design does.
    const int64_t hi = static_cast<int64_t>(s.mach & 0xFFFF) + static_cast<int32_t>(phi) + carry;
    // Above the 48-bit range, MACH:MACL clamps to the largest positive value, 0x7FFF:FFFFFFFF.
    if (hi > 0x7FFF) {
      s.mach = 0x7FFF;
      s.macl = 0xFFFFFFFFu;
    } else if (hi < -0x8000) {
      // Below the range, MACH is set to 0x8000 without sign extension into its upper 16 bits.
      s.mach = 0x8000;
      s.macl = 0;
    } else {
      // An in-range negative hi is stored as its full 32-bit two's complement.
      s.mach = static_cast<uint32_t>(hi);
      s.macl = lo;
    }
  } else {
    s.mach = s.mach + phi + carry;
    s.macl = lo;
  }
  s.icount -= 2;
}

void op_div0u(sh3_cpu &c, uint32_t) { c.state.sr &= ~(SR_M | SR_Q | SR_T); }
void op_div0s(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t q = s.r[N(op)] >> 31, m = s.r[M(op)] >> 31;
  // Q takes Rn's sign, M takes Rm's sign, and q ^ m, ORed in unshifted, becomes T.
  s.sr = (s.sr & ~(SR_M | SR_Q | SR_T)) | (q ? uint32_t{SR_Q} : 0u) | (m ? uint32_t{SR_M} : 0u) | (q ^ m);
}
// One step of non-restoring division. T shifts into Rn, Rm is subtracted when Q equals M and added
// otherwise, and the shifted-out bit with the step's carry or borrow yields the new Q; T is set
// when Q equals M.
void op_div1(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  uint32_t &rn = s.r[N(op)];
  const uint32_t rm = s.r[M(op)];
  const uint32_t old_q = (s.sr & SR_Q) ? 1 : 0;
  const uint32_t m = (s.sr & SR_M) ? 1 : 0;
  uint32_t q = rn >> 31;
  rn = (rn << 1) | get_t(s);
  const uint32_t before = rn;
  uint32_t carry;
  if (old_q == m) {
    rn -= rm;
    // After the subtraction, a result above the shifted value means the subtraction borrowed.
    carry = rn > before;
  } else {
    rn += rm;
    carry = rn < before;
  }
  // The new Q is the shifted-out bit combined with the carry or borrow of the step.
  q = (m == 0) ? (q ? carry == 0 : carry) : (q ? carry : carry == 0);
  s.sr = (s.sr & ~(SR_Q | SR_T)) | (q ? uint32_t{SR_Q} : 0u) | (q == m ? uint32_t{SR_T} : 0u);
}

// ---------------------------------------------------------------- shifts

void op_shll(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  // In each shift and rotate, T receives the bit that leaves the register.
  set_t(c.state, n >> 31);
  n <<= 1;
}
void op_shlr(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  set_t(c.state, n & 1);
  n >>= 1;
}
void op_shar(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  set_t(c.state, n & 1);
  n = static_cast<uint32_t>(static_cast<int32_t>(n) >> 1);
}
void op_rotl(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  set_t(c.state, n >> 31);
  n = (n << 1) | (n >> 31);
}
void op_rotr(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  set_t(c.state, n & 1);
  n = (n >> 1) | (n << 31);
}
void op_rotcl(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  const uint32_t t = get_t(c.state);
  set_t(c.state, n >> 31);
  n = (n << 1) | t;
}
void op_rotcr(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  const uint32_t t = get_t(c.state);
  set_t(c.state, n & 1);
  n = (n >> 1) | (t << 31);
}
void op_shll2(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] <<= 2; }
void op_shll8(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] <<= 8; }
void op_shll16(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] <<= 16; }
void op_shlr2(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] >>= 2; }
void op_shlr8(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] >>= 8; }
void op_shlr16(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] >>= 16; }
// SHAD shifts left for non-negative Rm and arithmetically right by (-Rm) & 31 for negative Rm. Rm
// = -3 shifts right by 3; a negative Rm whose low five bits are 0, such as -32, fills the register
// with its sign bit.
void op_shad(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  const int32_t sh = static_cast<int32_t>(c.state.r[M(op)]);
  if (sh >= 0)
    n <<= (sh & 31);
  else if ((sh & 31) == 0)
    n = static_cast<int32_t>(n) < 0 ? 0xFFFFFFFFu : 0u;
  else
    n = static_cast<uint32_t>(static_cast<int32_t>(n) >> ((0u - static_cast<uint32_t>(sh)) & 31));
}
// SHLD follows the same cases as SHAD but shifts right logically, so a negative Rm with low five
// bits 0 clears the register.
void op_shld(sh3_cpu &c, uint32_t op) {
  uint32_t &n = c.state.r[N(op)];
  const int32_t sh = static_cast<int32_t>(c.state.r[M(op)]);
  if (sh >= 0)
    n <<= (sh & 31);
  else if ((sh & 31) == 0)
    n = 0;
  else
    n >>= ((0u - static_cast<uint32_t>(sh)) & 31);
}

// ---------------------------------------------------------------- branches

void op_bra(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // The target goes to m_delay. The run loop fetches the delay-slot instruction at the current pc
  // and then jumps, so the slot runs with pc already at the target. The target is the branch
  // address + 4 + 2 * disp.
  s.m_delay = s.ea = s.pc + 2 + sx12(op) * 2;
  s.icount -= 1;
}
void op_bsr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // PR is the branch address + 4, past the delay slot.
  s.pr = s.pc + 2;
  s.m_delay = s.ea = s.pc + 2 + sx12(op) * 2;
  s.icount -= 1;
}
void op_braf(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // Unlike BRA, BRAF and BSRF leave ea unchanged.
  s.m_delay = s.pc + 2 + s.r[N(op)];
  s.icount -= 1;
}
void op_bsrf(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t target = s.pc + 2 + s.r[N(op)];
  s.pr = s.pc + 2;
  s.m_delay = target;
  s.icount -= 1;
}
// JMP charges no extra cycle, unlike JSR.
void op_jmp(sh3_cpu &c, uint32_t op) { c.state.m_delay = c.state.ea = c.state.r[N(op)]; }
void op_jsr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t target = s.r[N(op)];
  s.pr = s.pc + 2;
  s.m_delay = s.ea = target;
  s.icount -= 1;
}
void op_rts(sh3_cpu &c, uint32_t) {
  c.state.m_delay = c.state.ea = c.state.pr;
  c.state.icount -= 1;
}
void op_bt(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  if (s.sr & SR_T) {
    // BT and BF are not delayed: pc changes at once, and 2 extra cycles are charged only when the
    // branch is taken.
    s.pc = s.ea = s.pc + 2 + sx8(op) * 2;
    s.icount -= 2;
  }
}
void op_bf(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  if (!(s.sr & SR_T)) {
    s.pc = s.ea = s.pc + 2 + sx8(op) * 2;
    s.icount -= 2;
  }
}
void op_bts(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  if (s.sr & SR_T) {
    // The delayed forms set m_delay only when taken; when not taken, the next instruction is an
    // ordinary one.
    s.m_delay = s.ea = s.pc + 2 + sx8(op) * 2;
    s.icount -= 1;
  }
}
void op_bfs(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  if (!(s.sr & SR_T)) {
    s.m_delay = s.ea = s.pc + 2 + sx8(op) * 2;
    s.icount -= 1;
  }
}

// ---------------------------------------------------------------- status and control registers

void op_clrt(sh3_cpu &c, uint32_t) { c.state.sr &= ~SR_T; }
void op_sett(sh3_cpu &c, uint32_t) { c.state.sr |= SR_T; }
void op_clrs(sh3_cpu &c, uint32_t) { c.state.sr &= ~SR_S; }
void op_sets(sh3_cpu &c, uint32_t) { c.state.sr |= SR_S; }

void op_ldc_sr(sh3_cpu &c, uint32_t op) {
  // SR is loaded through set_sr_banked and interrupts are rechecked, so a request the new SR
  // allows is taken after this instruction.
  c.set_sr_banked(c.state.r[N(op)] & SR_LDC_MASK);
  c.recheck_interrupts();
}
void op_ldcl_sr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t v = rd32(c, s.r[N(op)]);
  c.set_sr_banked(v & SR_LDC_MASK);
  // After the switch: with n < 8 this increments the newly selected bank's register.
  s.r[N(op)] += 4;
  c.recheck_interrupts();
  s.icount -= 2;
}
// STC SR copies the whole of SR, including any bits LDC would mask.
void op_stc_sr(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = c.state.sr; }
void op_stcl_sr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // SR is stored at Rn - 4, and Rn is updated only after the store.
  const uint32_t a = s.r[N(op)] - 4;
  wr32(c, a, s.sr);
  s.r[N(op)] = a;
  s.icount -= 1;
}

// Plain register moves of the control and system registers, generated per register.
template <uint32_t sh3_state::*Reg>
void op_ldc(sh3_cpu &c, uint32_t op) {
  c.state.*Reg = c.state.r[N(op)];
}
// Both templates copy a sh3_state member to or from Rn with no masking or side effects.
template <uint32_t sh3_state::*Reg>
void op_stc(sh3_cpu &c, uint32_t op) {
  c.state.r[N(op)] = c.state.*Reg;
}
// Extra is the cycle cost beyond the run loop's one. Rn advances after the read and before the
// register is written, so when Reg is Rn itself the loaded value wins.
template <uint32_t sh3_state::*Reg, int Extra>
void op_ldcl(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t v = rd32(c, s.r[N(op)]);
  s.r[N(op)] += 4;
  s.*Reg = v;
  s.icount -= Extra;
}
// The register is stored at Rn - 4, and Rn is updated afterwards; Extra adds cycles as in op_ldcl.
template <uint32_t sh3_state::*Reg, int Extra>
void op_stcl(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.r[N(op)] - 4;
  wr32(c, a, s.*Reg);
  s.r[N(op)] = a;
  s.icount -= Extra;
}

// The bank register number comes from opcode bits 4-6. The register is taken from the bank that
// SR.RB does not select.
void op_stc_rbank(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  s.r[N(op)] = s.m_rbnk[other_bank(s)][(op >> 4) & 7];
}
void op_stcl_rbank(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.r[N(op)] - 4;
  wr32(c, a, s.m_rbnk[other_bank(s)][(op >> 4) & 7]);
  s.r[N(op)] = a;
  s.icount -= 1;
}
// LDC writes the bank that is not selected, so the registers in use never change.
void op_ldc_rbank(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  s.m_rbnk[other_bank(s)][(op >> 4) & 7] = s.r[N(op)];
}
void op_ldcl_rbank(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t v = rd32(c, s.r[N(op)]);
  s.r[N(op)] += 4;
  s.m_rbnk[other_bank(s)][(op >> 4) & 7] = v;
}

// FPSCR is masked before storing. Toggling FR swaps the whole FR and XF files. Toggling PR swaps
// each even/odd pair, because fidx xors the index with PR. For example, when PR goes from 0 to 1,
// FR0's word moves from m_fr[0] to m_fr[1], where fidx(0) now points.
void set_fpscr(sh3_state &s, uint32_t v) {
  v &= FPSCR_MASK;
  const uint32_t changed = s.m_fpscr ^ v;
  s.m_fpscr = v;
  if (changed & FPSCR_FR) {
    for (int i = 0; i < 16; i++) std::swap(s.m_fr[i], s.m_xf[i]);
  }
  if (changed & FPSCR_PR) {
    // Keep every FRn's value where the new precision mode looks for it.
    for (int i = 0; i < 16; i += 2) {
      std::swap(s.m_fr[i], s.m_fr[i + 1]);
      std::swap(s.m_xf[i], s.m_xf[i + 1]);
    }
  }
  // The cached SZ and PR flags that the FMOV and arithmetic handlers test are refreshed on every
  // load.
  s.m_fpu_sz = (v & FPSCR_SZ) ? 1 : 0;
  s.m_fpu_pr = (v & FPSCR_PR) ? 1 : 0;
}
void op_lds_fpscr(sh3_cpu &c, uint32_t op) { set_fpscr(c.state, c.state.r[N(op)]); }
void op_ldsl_fpscr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t v = rd32(c, s.r[N(op)]);
  s.r[N(op)] += 4;
  set_fpscr(s, v);
}
// STS FPSCR returns only the bits set_fpscr keeps.
void op_sts_fpscr(sh3_cpu &c, uint32_t op) { c.state.r[N(op)] = c.state.m_fpscr & FPSCR_MASK; }
void op_stsl_fpscr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.r[N(op)] - 4;
  wr32(c, a, s.m_fpscr & FPSCR_MASK);
  s.r[N(op)] = a;
}

void op_rte(sh3_cpu &c, uint32_t) {
  sh3_state &s = c.state;
  // RTE returns through the delay-slot path to SPC, but SR is restored from SSR before the slot
  // runs, so the slot executes under the restored SR.
  s.m_delay = s.m_spc;
  c.set_sr_banked(s.m_ssr);
  c.recheck_interrupts();
  s.icount -= 1;
}

// TRA receives the immediate times 4. SSR is saved before SR changes, SPC gets pc, which already
// points past TRAPA, and SGR gets R15. The handler then sets MD, RB and BL, writes 0x160 to
// EXPEVT, jumps to VBR + 0x100 and charges 7 extra cycles.
void op_trapa(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  c.upper_regs[UPPER_TRA] = (op & 0xFF) << 2;
  s.m_ssr = s.sr;
  s.m_spc = s.pc;
  s.m_sgr = s.r[15];
  c.set_sr_banked(s.sr | SR_MD | SR_RB | SR_BL);
  c.recheck_interrupts();
  c.upper_regs[UPPER_EXPEVT] = 0x160;
  s.pc = s.vbr + 0x100;
  s.icount -= 7;
}

void op_sleep(sh3_cpu &c, uint32_t) {
  sh3_state &s = c.state;
  // A sleep_mode of 2 lets SLEEP complete and resets the mode to 0. Any other value rewinds pc so
  // the same SLEEP runs again, and 0 becomes 1.
  if (s.sleep_mode == 2) {
    s.sleep_mode = 0;
  } else {
    s.pc -= 2;  // executes again until an exception wakes the processor
    if (s.sleep_mode == 0) s.sleep_mode = 1;
  }
  s.icount -= 2;
}

// PREF performs no memory access; an address in 0xE0000000-0xE3FFFFFF with the MMU off stops
// emulation.
void op_pref(sh3_cpu &c, uint32_t op) {
  const uint32_t a = c.state.r[N(op)];
  if (a >= 0xE0000000u && a < 0xE4000000u && !c.mmu_enabled)
    core_fatal_error("m_cpu_type != CPU_TYPE_SH4 but access internal regs\n");
}

// ---------------------------------------------------------------- floating point

// FRn lives in element n xor PR of m_fr; DRn is elements n and n+1 as one host double.
inline int fidx(const sh3_state &s, uint32_t n) { return static_cast<int>(n ^ (s.m_fpu_pr & 1)); }
// FRn is read through fidx and reinterpreted as a float without conversion.
inline float fr(const sh3_state &s, uint32_t n) { return std::bit_cast<float>(s.m_fr[fidx(s, n)]); }
inline void set_fr(sh3_state &s, uint32_t n, float v) { s.m_fr[fidx(s, n)] = std::bit_cast<uint32_t>(v); }
// DRn uses elements n & 14 (low word) and n & 14 + 1 (high word) directly; DR2 is m_fr[3]:m_fr[2].
inline double dr(const sh3_state &s, uint32_t n) {
  n &= 14;
  return std::bit_cast<double>(static_cast<uint64_t>(s.m_fr[n + 1]) << 32 | s.m_fr[n]);
}
inline void set_dr(sh3_state &s, uint32_t n, double v) {
  n &= 14;
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  s.m_fr[n] = static_cast<uint32_t>(bits);
  s.m_fr[n + 1] = static_cast<uint32_t>(bits >> 32);
}
// XF registers use the same fidx mapping as FR.
inline float xf(const sh3_state &s, uint32_t n) { return std::bit_cast<float>(s.m_xf[fidx(s, n)]); }

// Truncation toward zero as an x86-64 host gives it: NaN and values outside
// the 32-bit range become 0x80000000 instead of undefined behaviour.
inline uint32_t trunc_to_i32(double v) {
  // Every value strictly between -2147483649 and 2147483648 truncates normally, so -2147483648.5
  // gives 0x80000000 as a true result, while 3e9 and NaN fail the test.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// FADD, FSUB and FMUL: single precision on FRn, or double on DRn with PR set.
template <class Op>
void op_farith(sh3_cpu &c, uint32_t op) {
  // Op is a standard arithmetic functor, so FADD, FSUB and FMUL share this body; the operand type
  // follows the PR flag.
  sh3_state &s = c.state;
  const Op f;
  if (s.m_fpu_pr)
    set_dr(s, N(op), f(dr(s, N(op)), dr(s, M(op))));
  else
    set_fr(s, N(op), f(fr(s, N(op)), fr(s, M(op))));
}
void op_fdiv(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // A zero divisor leaves the destination unchanged in both precisions.
  if (s.m_fpu_pr) {
    const double d = dr(s, M(op));
    if (d != 0.0) set_dr(s, N(op), dr(s, N(op)) / d);
  } else {
    const float d = fr(s, M(op));
    if (d != 0.0f) set_fr(s, N(op), fr(s, N(op)) / d);
  }
}
void op_fcmpeq(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // Ordinary C++ comparisons are used, so a NaN operand always gives T = 0.
  set_t(s, s.m_fpu_pr ? dr(s, N(op)) == dr(s, M(op)) : fr(s, N(op)) == fr(s, M(op)));
}
void op_fcmpgt(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  set_t(s, s.m_fpu_pr ? dr(s, N(op)) > dr(s, M(op)) : fr(s, N(op)) > fr(s, M(op)));
}

// FMOV register file side: with SZ = 1 a register number names a pair, bit 0
// choosing the XD bank; the even register goes to the lower address.
inline uint32_t *pair_bank(sh3_state &s, uint32_t n) { return (n & 1) ? s.m_xf : s.m_fr; }
// With SZ set, the first longword goes to the even register of the pair and the second to the odd
// one. For example, n = 3 names the XF bank, and the words land in the elements fidx gives for 2
// and 3.
inline void fmov_load(sh3_cpu &c, uint32_t n, uint32_t a) {
  sh3_state &s = c.state;
  if (s.m_fpu_sz) {
    uint32_t *bank = pair_bank(s, n);
    const uint32_t hi = rd32(c, a), lo = rd32(c, a + 4);
    bank[fidx(s, n & 14)] = hi;
    bank[fidx(s, (n & 14) | 1)] = lo;
  } else {
    s.m_fr[fidx(s, n)] = rd32(c, a);
  }
}
// The store mirrors fmov_load: the even element goes to the lower address, then the odd element to
// address + 4.
inline void fmov_store(sh3_cpu &c, uint32_t m, uint32_t a) {
  sh3_state &s = c.state;
  if (s.m_fpu_sz) {
    const uint32_t *bank = pair_bank(s, m);
    const uint32_t hi = bank[fidx(s, m & 14)], lo = bank[fidx(s, (m & 14) | 1)];
    wr32(c, a, hi);
    wr32(c, a + 4, lo);
  } else {
    wr32(c, a, s.m_fr[fidx(s, m)]);
  }
}
// A transfer moves 8 bytes with SZ set and 4 without, which sets the post-increment and
// pre-decrement step.
inline uint32_t fmov_size(const sh3_state &s) { return s.m_fpu_sz ? 8 : 4; }

void op_fmov_l0(sh3_cpu &c, uint32_t op) { fmov_load(c, N(op), c.state.r[0] + c.state.r[M(op)]); }
void op_fmov_s0(sh3_cpu &c, uint32_t op) { fmov_store(c, M(op), c.state.r[0] + c.state.r[N(op)]); }
void op_fmov_l(sh3_cpu &c, uint32_t op) { fmov_load(c, N(op), c.state.r[M(op)]); }
void op_fmov_p(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t a = s.r[M(op)];
  // Rm is advanced before the load, so with SZ set it moves by 8.
  s.r[M(op)] = a + fmov_size(s);
  fmov_load(c, N(op), a);
}
void op_fmov_s(sh3_cpu &c, uint32_t op) { fmov_store(c, M(op), c.state.r[N(op)]); }
void op_fmov_m(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // The store address is Rn minus the transfer size, and Rn takes that value only after the store.
  const uint32_t a = s.r[N(op)] - fmov_size(s);
  fmov_store(c, M(op), a);
  s.r[N(op)] = a;
}
void op_fmov(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t n = N(op), m = M(op);
  if (s.m_fpu_sz) {
    const uint32_t *src = pair_bank(s, m);
    uint32_t *dst = pair_bank(s, n);
    // With SZ set the pair is copied by raw element number, without fidx; both words are read
    // before either is written.
    const uint32_t a = src[m & 14], b = src[(m & 14) | 1];
    dst[n & 14] = a;
    dst[(n & 14) | 1] = b;
  } else {
    s.m_fr[fidx(s, n)] = s.m_fr[fidx(s, m)];
  }
}
void op_fmac(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // FMAC does nothing when PR is set. Otherwise the product is rounded to float before the
  // addition, so the result is rounded twice.
  if (s.m_fpu_pr) return;
  const float prod = fr(s, 0) * fr(s, M(op));
  set_fr(s, N(op), prod + fr(s, N(op)));
}
// FSTS and FLDS move raw bits between FPUL and FRn without conversion.
void op_fsts(sh3_cpu &c, uint32_t op) { c.state.m_fr[fidx(c.state, N(op))] = c.state.m_fpul; }
void op_flds(sh3_cpu &c, uint32_t op) { c.state.m_fpul = c.state.m_fr[fidx(c.state, N(op))]; }
void op_float(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const int32_t v = static_cast<int32_t>(s.m_fpul);
  if (s.m_fpu_pr) {
    // In double mode the destination must be an even register; an odd one stops emulation.
    if (N(op) & 1) core_fatal_error("SH-4: FLOAT opcode used with n %d", static_cast<int>(N(op)));
    set_dr(s, N(op), static_cast<double>(v));
  } else {
    set_fr(s, N(op), static_cast<float>(v));
  }
}
void op_ftrc(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  if (s.m_fpu_pr) {
    if (N(op) & 1) core_fatal_error("SH-4: FTRC opcode used with n %d", static_cast<int>(N(op)));
    // FPUL receives the truncated integer bits; out-of-range values and NaN give 0x80000000
    // through trunc_to_i32.
    s.m_fpul = trunc_to_i32(dr(s, N(op)));
  } else {
    s.m_fpul = trunc_to_i32(fr(s, N(op)));
  }
}
void op_fneg(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // In double mode the sign bit is in the pair's high word, element (n & 14) + 1, matching dr's
  // layout.
  if (s.m_fpu_pr)
    s.m_fr[(N(op) & 14) + 1] ^= 0x80000000u;
  else
    s.m_fr[fidx(s, N(op))] ^= 0x80000000u;
}
void op_fabs(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  if (s.m_fpu_pr)
    s.m_fr[(N(op) & 14) + 1] &= 0x7FFFFFFFu;
  else
    s.m_fr[fidx(s, N(op))] &= 0x7FFFFFFFu;
}
void op_fsqrt(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  if (s.m_fpu_pr) {
    const double d = dr(s, N(op));
    // Negative inputs leave the register unchanged, while NaN passes the test. The double path
    // takes the root of the value rounded to float, so its result has only float precision.
    if (!(d < 0.0)) set_dr(s, N(op), static_cast<double>(std::sqrt(static_cast<float>(d))));
  } else {
    const float f = fr(s, N(op));
    if (!(f < 0.0f)) set_fr(s, N(op), std::sqrt(f));
  }
}
void op_fsrra(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // FSRRA indexes m_fr directly rather than through fidx. Negative inputs leave the register
  // unchanged, and zero gives +infinity.
  const float f = std::bit_cast<float>(s.m_fr[N(op)]);
  if (!(f < 0.0f)) s.m_fr[N(op)] = std::bit_cast<uint32_t>(1.0f / std::sqrt(f));
}
void op_fldi0(sh3_cpu &c, uint32_t op) { c.state.m_fr[fidx(c.state, N(op))] = 0; }
// FLDI1 stores the IEEE single-precision bit pattern of 1.0.
void op_fldi1(sh3_cpu &c, uint32_t op) { c.state.m_fr[fidx(c.state, N(op))] = 0x3F800000u; }
void op_fcnvsd(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  // FCNVSD converts only with PR set; otherwise it does nothing.
  if (s.m_fpu_pr) set_dr(s, N(op), static_cast<double>(std::bit_cast<float>(s.m_fpul)));
}
void op_fcnvds(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  if (!s.m_fpu_pr) return;
  // With either of FPSCR's low two bits set, the low word of DRn is cut to its top three bits in
  // the register itself before the conversion.
  if (s.m_fpscr & 3) s.m_fr[N(op) & 14] &= 0xE0000000u;
  s.m_fpul = std::bit_cast<uint32_t>(static_cast<float>(dr(s, N(op))));
}
// FVn is FR4n-FR4n+3. The four products are summed in order, each step rounded to float, and the
// result goes to FR(4n+3); for n = 1 that is FR7.
void op_fipr(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t n = (op >> 10) & 3, m = (op >> 8) & 3;
  float sum = fr(s, 4 * m) * fr(s, 4 * n);
  for (uint32_t i = 1; i < 4; i++) {
    const float p = fr(s, 4 * m + i) * fr(s, 4 * n + i);
    sum = sum + p;
  }
  set_fr(s, 4 * n + 3, sum);
}
// XF holds the matrix by columns: xf(4j + i) is row i, column j. All four results are computed
// before any is written, because the input vector is overwritten.
void op_ftrv(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t n = ((op >> 10) & 3) * 4;
  float v[4], out[4];
  for (uint32_t j = 0; j < 4; j++) v[j] = fr(s, n + j);
  for (uint32_t i = 0; i < 4; i++) {
    float sum = xf(s, i) * v[0];
    for (uint32_t j = 1; j < 4; j++) {
      const float p = xf(s, 4 * j + i) * v[j];
      sum = sum + p;
    }
    out[i] = sum;
  }
  for (uint32_t i = 0; i < 4; i++) set_fr(s, n + i, out[i]);
}
void op_fsca(sh3_cpu &c, uint32_t op) {
  sh3_state &s = c.state;
  const uint32_t n = N(op) & 14;
  // The low 16 bits of FPUL are a fraction of a full turn: 0x4000 becomes 0.25 * 2 * pi, about
  // pi/2, so sine is 1 and cosine is near 0. The even register gets the sine and the odd one the
  // cosine.
  float angle = static_cast<float>(s.m_fpul & 0xFFFF);
  angle = angle / 65536.0f;
  angle = angle * 2.0f;
  angle = angle * 3.1415927f;
  set_fr(s, n, std::sin(angle));
  set_fr(s, n + 1, std::cos(angle));
}
void op_frchg(sh3_cpu &c, uint32_t) {
  sh3_state &s = c.state;
  // FRCHG swaps the banks and toggles FR directly; the cached SZ and PR flags are unaffected.
  s.m_fpscr ^= FPSCR_FR;
  for (int i = 0; i < 16; i++) std::swap(s.m_fr[i], s.m_xf[i]);
}
void op_fschg(sh3_cpu &c, uint32_t) {
  sh3_state &s = c.state;
  // FSCHG toggles SZ and refreshes the cached flag used by the FMOV handlers.
  s.m_fpscr ^= FPSCR_SZ;
  s.m_fpu_sz = (s.m_fpscr & FPSCR_SZ) ? 1 : 0;
}

// ---------------------------------------------------------------- decode tree

// A decoded instruction: its handler and its assembler form ({n} and {m} name
// the register fields, {b} the bank register, {vn}/{vm} vector registers, # any
// immediate, displacement or target). "(none)" marks a pattern that defines nothing.
struct insn {
  // The handler that the dispatch table stores for this opcode.
  handler h;
  // The assembler template returned by sh3_insn_form.
  const char *form;
};
// Undefined patterns run op_nop, so the table has no empty entry and such opcodes act as no-ops.
constexpr insn NONE{op_nop, "(none)"};

// Decodes by the low six bits. Instructions with an Rm field repeat across bits 4-5, since those
// bits belong to Rm.
insn decode_0xxx_low6(uint32_t op) {
  // clang-format off
  switch (op & 0x3F) {
    case 0x02: return {op_stc_sr, "stc sr,r{n}"};
    case 0x03: return {op_bsrf, "bsrf r{n}"};
    case 0x04: case 0x14: case 0x24: case 0x34: return {op_movb_s0, "mov.b r{m},@(r0,r{n})"};
    case 0x05: case 0x15: case 0x25: case 0x35: return {op_movw_s0, "mov.w r{m},@(r0,r{n})"};
    case 0x06: case 0x16: case 0x26: case 0x36: return {op_movl_s0, "mov.l r{m},@(r0,r{n})"};
    case 0x07: case 0x17: case 0x27: case 0x37: return {op_mull, "mul.l r{m},r{n}"};
    case 0x08: return {op_clrt, "clrt"};
    case 0x09: return {op_nop, "nop"};
    case 0x0A: return {op_stc<&sh3_state::mach>, "sts mach,r{n}"};
    case 0x0B: return {op_rts, "rts"};
    case 0x0C: case 0x1C: case 0x2C: case 0x3C: return {op_movb_l0, "mov.b @(r0,r{m}),r{n}"};
    case 0x0D: case 0x1D: case 0x2D: case 0x3D: return {op_movw_l0, "mov.w @(r0,r{m}),r{n}"};
    case 0x0E: case 0x1E: case 0x2E: case 0x3E: return {op_movl_l0, "mov.l @(r0,r{m}),r{n}"};
    case 0x0F: case 0x1F: case 0x2F: case 0x3F: return {op_macl, "mac.l @r{m}+,@r{n}+"};
    case 0x12: return {op_stc<&sh3_state::gbr>, "stc gbr,r{n}"};
    case 0x18: return {op_sett, "sett"};
    case 0x19: return {op_div0u, "div0u"};
    case 0x1A: return {op_stc<&sh3_state::macl>, "sts macl,r{n}"};
    case 0x1B: return {op_sleep, "sleep"};
    case 0x22: return {op_stc<&sh3_state::vbr>, "stc vbr,r{n}"};
    case 0x23: return {op_braf, "braf r{n}"};
    case 0x28: return {op_clrmac, "clrmac"};
    case 0x29: return {op_movt, "movt r{n}"};
    case 0x2A: return {op_stc<&sh3_state::pr>, "sts pr,r{n}"};
    case 0x2B: return {op_rte, "rte"};
    default: return NONE;
  }
  // clang-format on
}

insn decode_0xxx(uint32_t op) {
  const uint32_t low8 = op & 0xFF;
  // Bit 7 set with a low nibble of 2 is STC Rb_BANK, whatever the bank number in bits 4-6.
  if ((low8 & 0x8F) == 0x82) return {op_stc_rbank, "stc r{b}_bank,r{n}"};
  // clang-format off
  switch (low8) {
    case 0x32: return {op_stc<&sh3_state::m_ssr>, "stc ssr,r{n}"};
    case 0x3A: case 0xBA: return {op_stc<&sh3_state::m_sgr>, "stc sgr,r{n}"};
    case 0x42: return {op_stc<&sh3_state::m_spc>, "stc spc,r{n}"};
    case 0x48: case 0xC8: return {op_clrs, "clrs"};
    case 0x58: case 0xD8: return {op_sets, "sets"};
    case 0x5A: case 0xDA: return {op_stc<&sh3_state::m_fpul>, "sts fpul,r{n}"};
    case 0x6A: case 0xEA: return {op_sts_fpscr, "sts fpscr,r{n}"};
    case 0x7A: case 0xFA: return {op_stc<&sh3_state::m_dbr>, "stc dbr,r{n}"};
    case 0x83: return {op_pref, "pref @r{n}"};
    case 0xC3: return {op_movca, "movca.l r0,@r{n}"};
    case 0x38: return {op_nop, "ldtlb"};
    case 0x93: return {op_nop, "ocbi @r{n}"};
    case 0xA3: return {op_nop, "ocbp @r{n}"};
    case 0xB3: return {op_nop, "ocbwb @r{n}"};
    // These low bytes would otherwise match a low-six-bit pattern; for example, 0x4A & 0x3F is
    // 0x0A, STS MACH. Listing them keeps them undefined.
    case 0x43: case 0x4A: case 0x52: case 0x62: case 0x63: case 0x68: case 0xB8: case 0xCA: case 0xE3: case 0xE8:
      return NONE;
    default: return decode_0xxx_low6(op);
  }
  // clang-format on
}

// The second nibble of each 0x2nmX opcode selects from this table; entry 3 is undefined.
insn decode_2xxx(uint32_t op) {
  // clang-format off
  static const insn t[16] = {
      {op_movb_s, "mov.b r{m},@r{n}"},  {op_movw_s, "mov.w r{m},@r{n}"},   {op_movl_s, "mov.l r{m},@r{n}"},
      NONE,                             {op_movb_m, "mov.b r{m},@-r{n}"},  {op_movw_m, "mov.w r{m},@-r{n}"},
      {op_movl_m, "mov.l r{m},@-r{n}"}, {op_div0s, "div0s r{m},r{n}"},     {op_tst, "tst r{m},r{n}"},
      {op_and, "and r{m},r{n}"},        {op_xor, "xor r{m},r{n}"},         {op_or, "or r{m},r{n}"},
      {op_cmpstr, "cmp/str r{m},r{n}"}, {op_xtrct, "xtrct r{m},r{n}"},     {op_mulu, "mulu.w r{m},r{n}"},
      {op_muls, "muls.w r{m},r{n}"}};
  // clang-format on
  return t[op & 15];
}

insn decode_3xxx(uint32_t op) {
  // clang-format off
  static const insn t[16] = {
      {op_cmpeq, "cmp/eq r{m},r{n}"}, NONE,                           {op_cmphs, "cmp/hs r{m},r{n}"},
      {op_cmpge, "cmp/ge r{m},r{n}"}, {op_div1, "div1 r{m},r{n}"},    {op_dmulu, "dmulu.l r{m},r{n}"},
      {op_cmphi, "cmp/hi r{m},r{n}"}, {op_cmpgt, "cmp/gt r{m},r{n}"}, {op_sub, "sub r{m},r{n}"},
      NONE,                           {op_subc, "subc r{m},r{n}"},    {op_subv, "subv r{m},r{n}"},
      {op_add, "add r{m},r{n}"},      {op_dmuls, "dmuls.l r{m},r{n}"}, {op_addc, "addc r{m},r{n}"},
      {op_addv, "addv r{m},r{n}"}};
  // clang-format on
  return t[op & 15];
}

insn decode_4xxx_low6(uint32_t op) {
  // clang-format off
  switch (op & 0x3F) {
    case 0x00: return {op_shll, "shll r{n}"};
    case 0x20: return {op_shll, "shal r{n}"};
    case 0x01: return {op_shlr, "shlr r{n}"};
    case 0x02: return {op_stcl<&sh3_state::mach, 0>, "sts.l mach,@-r{n}"};
    case 0x03: return {op_stcl_sr, "stc.l sr,@-r{n}"};
    case 0x04: return {op_rotl, "rotl r{n}"};
    case 0x05: return {op_rotr, "rotr r{n}"};
    case 0x06: return {op_ldcl<&sh3_state::mach, 0>, "lds.l @r{n}+,mach"};
    case 0x07: return {op_ldcl_sr, "ldc.l @r{n}+,sr"};
    case 0x08: return {op_shll2, "shll2 r{n}"};
    case 0x09: return {op_shlr2, "shlr2 r{n}"};
    case 0x0A: return {op_ldc<&sh3_state::mach>, "lds r{n},mach"};
    case 0x0B: return {op_jsr, "jsr @r{n}"};
    case 0x0E: return {op_ldc_sr, "ldc r{n},sr"};
    case 0x0F: case 0x1F: case 0x2F: case 0x3F: return {op_macw, "mac.w @r{m}+,@r{n}+"};
    case 0x10: return {op_dt, "dt r{n}"};
    case 0x11: return {op_cmppz, "cmp/pz r{n}"};
    case 0x12: return {op_stcl<&sh3_state::macl, 0>, "sts.l macl,@-r{n}"};
    case 0x13: return {op_stcl<&sh3_state::gbr, 1>, "stc.l gbr,@-r{n}"};
    case 0x15: return {op_cmppl, "cmp/pl r{n}"};
    case 0x16: return {op_ldcl<&sh3_state::macl, 0>, "lds.l @r{n}+,macl"};
    case 0x17: return {op_ldcl<&sh3_state::gbr, 2>, "ldc.l @r{n}+,gbr"};
    case 0x18: return {op_shll8, "shll8 r{n}"};
    case 0x19: return {op_shlr8, "shlr8 r{n}"};
    case 0x1A: return {op_ldc<&sh3_state::macl>, "lds r{n},macl"};
    case 0x1B: return {op_tas, "tas.b @r{n}"};
    case 0x1E: return {op_ldc<&sh3_state::gbr>, "ldc r{n},gbr"};
    case 0x21: return {op_shar, "shar r{n}"};
    case 0x22: return {op_stcl<&sh3_state::pr, 0>, "sts.l pr,@-r{n}"};
    case 0x23: return {op_stcl<&sh3_state::vbr, 1>, "stc.l vbr,@-r{n}"};
    case 0x24: return {op_rotcl, "rotcl r{n}"};
    case 0x25: return {op_rotcr, "rotcr r{n}"};
    case 0x26: return {op_ldcl<&sh3_state::pr, 0>, "lds.l @r{n}+,pr"};
    case 0x27: return {op_ldcl<&sh3_state::vbr, 2>, "ldc.l @r{n}+,vbr"};
    case 0x28: return {op_shll16, "shll16 r{n}"};
    case 0x29: return {op_shlr16, "shlr16 r{n}"};
    case 0x2A: return {op_ldc<&sh3_state::pr>, "lds r{n},pr"};
    case 0x2B: return {op_jmp, "jmp @r{n}"};
    case 0x2E: return {op_ldc<&sh3_state::vbr>, "ldc r{n},vbr"};
    default: return NONE;
  }
  // clang-format on
}

insn decode_4xxx(uint32_t op) {
  const uint32_t low8 = op & 0xFF;
  // Any opcode 0x4nmC or 0x4nmD is SHAD or SHLD, since bits 4-7 are Rm.
  if ((op & 15) == 0xC) return {op_shad, "shad r{m},r{n}"};
  if ((op & 15) == 0xD) return {op_shld, "shld r{m},r{n}"};
  if ((low8 & 0x8F) == 0x83) return {op_stcl_rbank, "stc.l r{b}_bank,@-r{n}"};
  if ((low8 & 0x8F) == 0x87) return {op_ldcl_rbank, "ldc.l @r{n}+,r{b}_bank"};
  if ((low8 & 0x8F) == 0x8E) return {op_ldc_rbank, "ldc r{n},r{b}_bank"};
  // clang-format off
  switch (low8) {
    case 0x32: return {op_stcl<&sh3_state::m_sgr, 0>, "stc.l sgr,@-r{n}"};
    case 0x33: return {op_stcl<&sh3_state::m_ssr, 0>, "stc.l ssr,@-r{n}"};
    case 0x37: return {op_ldcl<&sh3_state::m_ssr, 0>, "ldc.l @r{n}+,ssr"};
    case 0x3E: return {op_ldc<&sh3_state::m_ssr>, "ldc r{n},ssr"};
    case 0x43: return {op_stcl<&sh3_state::m_spc, 0>, "stc.l spc,@-r{n}"};
    case 0x47: return {op_ldcl<&sh3_state::m_spc, 0>, "ldc.l @r{n}+,spc"};
    case 0x4E: return {op_ldc<&sh3_state::m_spc>, "ldc r{n},spc"};
    case 0x52: return {op_stcl<&sh3_state::m_fpul, 0>, "sts.l fpul,@-r{n}"};
    case 0x56: return {op_ldcl<&sh3_state::m_fpul, 0>, "lds.l @r{n}+,fpul"};
    case 0x5A: return {op_ldc<&sh3_state::m_fpul>, "lds r{n},fpul"};
    case 0x62: return {op_stsl_fpscr, "sts.l fpscr,@-r{n}"};
    case 0x66: return {op_ldsl_fpscr, "lds.l @r{n}+,fpscr"};
    case 0x6A: return {op_lds_fpscr, "lds r{n},fpscr"};
    case 0xF2: return {op_stcl<&sh3_state::m_dbr, 0>, "stc.l dbr,@-r{n}"};
    case 0xF6: return {op_ldcl<&sh3_state::m_dbr, 0>, "ldc.l @r{n}+,dbr"};
    case 0xFA: return {op_ldc<&sh3_state::m_dbr>, "ldc r{n},dbr"};
    // These bytes are excluded before the low-six-bit decode; 0x4A would otherwise alias to 0x0A,
    // LDS Rn,MACH.
    case 0x42: case 0x46: case 0x4A: case 0x53: case 0x57: case 0x5E: case 0x63: case 0x67: case 0x6E:
    case 0x82: case 0x86: case 0x8A: case 0x92: case 0x96: case 0x9A: case 0xA2: case 0xA6: case 0xAA:
    case 0xC2: case 0xC6: case 0xCA: case 0xD2: case 0xD6: case 0xDA: case 0xE2: case 0xE6: case 0xEA:
      return NONE;
    default: return decode_4xxx_low6(op);
  }
  // clang-format on
}

insn decode_6xxx(uint32_t op) {
  static const insn t[16] = {
      {op_movb_l, "mov.b @r{m},r{n}"},  {op_movw_l, "mov.w @r{m},r{n}"},  {op_movl_l, "mov.l @r{m},r{n}"},
      {op_mov, "mov r{m},r{n}"},        {op_movb_p, "mov.b @r{m}+,r{n}"}, {op_movw_p, "mov.w @r{m}+,r{n}"},
      {op_movl_p, "mov.l @r{m}+,r{n}"}, {op_not, "not r{m},r{n}"},        {op_swapb, "swap.b r{m},r{n}"},
      {op_swapw, "swap.w r{m},r{n}"},   {op_negc, "negc r{m},r{n}"},      {op_neg, "neg r{m},r{n}"},
      {op_extub, "extu.b r{m},r{n}"},   {op_extuw, "extu.w r{m},r{n}"},   {op_extsb, "exts.b r{m},r{n}"},
      {op_extsw, "exts.w r{m},r{n}"}};
  return t[op & 15];
}

// The 0x8 group selects by bits 8-11, because its operand fields occupy bits 0-7.
insn decode_8xxx(uint32_t op) {
  switch ((op >> 8) & 15) {
    case 0x0: return {op_movb_s4, "mov.b r0,@(#,r{m})"};
    case 0x1: return {op_movw_s4, "mov.w r0,@(#,r{m})"};
    case 0x4: return {op_movb_l4, "mov.b @(#,r{m}),r0"};
    case 0x5: return {op_movw_l4, "mov.w @(#,r{m}),r0"};
    case 0x8: return {op_cmpeq_imm, "cmp/eq #,r0"};
    case 0x9: return {op_bt, "bt #"};
    case 0xB: return {op_bf, "bf #"};
    case 0xD: return {op_bts, "bt.s #"};
    case 0xF: return {op_bfs, "bf.s #"};
    default: return NONE;
  }
}

insn decode_cxxx(uint32_t op) {
  // clang-format off
  static const insn t[16] = {
      {op_movb_sg, "mov.b r0,@(#,gbr)"},   {op_movw_sg, "mov.w r0,@(#,gbr)"},
      {op_movl_sg, "mov.l r0,@(#,gbr)"},   {op_trapa, "trapa #"},
      {op_movb_lg, "mov.b @(#,gbr),r0"},   {op_movw_lg, "mov.w @(#,gbr),r0"},
      {op_movl_lg, "mov.l @(#,gbr),r0"},   {op_mova, "mova #,r0"},
      {op_tst_imm, "tst #,r0"},            {op_and_imm, "and #,r0"},
      {op_xor_imm, "xor #,r0"},            {op_or_imm, "or #,r0"},
      {op_tstb_gbr, "tst.b #,@(r0,gbr)"},  {op_andb_gbr, "and.b #,@(r0,gbr)"},
      {op_xorb_gbr, "xor.b #,@(r0,gbr)"},  {op_orb_gbr, "or.b #,@(r0,gbr)"}};
  return t[(op >> 8) & 15];
}

// Decodes the low nibble first. Nibble 0xD is subdecoded by bits 4-7, and 0xFD further by bits
// 8-11: even values give FSCA, odd values with bit 1 clear give FTRV, 0xB gives FRCHG and 0x3
// gives FSCHG.
insn decode_fxxx(uint32_t op) {
  switch (op & 15) {
    case 0x0: return {op_farith<std::plus<>>, "fadd fr{m},fr{n}"};
    case 0x1: return {op_farith<std::minus<>>, "fsub fr{m},fr{n}"};
    case 0x2: return {op_farith<std::multiplies<>>, "fmul fr{m},fr{n}"};
    case 0x3: return {op_fdiv, "fdiv fr{m},fr{n}"};
    case 0x4: return {op_fcmpeq, "fcmp/eq fr{m},fr{n}"};
    case 0x5: return {op_fcmpgt, "fcmp/gt fr{m},fr{n}"};
    case 0x6: return {op_fmov_l0, "fmov @(r0,r{m}),fr{n}"};
    case 0x7: return {op_fmov_s0, "fmov fr{m},@(r0,r{n})"};
    case 0x8: return {op_fmov_l, "fmov @r{m},fr{n}"};
    case 0x9: return {op_fmov_p, "fmov @r{m}+,fr{n}"};
    case 0xA: return {op_fmov_s, "fmov fr{m},@r{n}"};
    case 0xB: return {op_fmov_m, "fmov fr{m},@-r{n}"};
    case 0xC: return {op_fmov, "fmov fr{m},fr{n}"};
    case 0xE: return {op_fmac, "fmac fr0,fr{m},fr{n}"};
    case 0xF: return NONE;
    default: break;  // 0xD below
  }
  // clang-format on
  switch ((op >> 4) & 15) {
    case 0x0: return {op_fsts, "fsts fpul,fr{n}"};
    case 0x1: return {op_flds, "flds fr{n},fpul"};
    case 0x2: return {op_float, "float fpul,fr{n}"};
    case 0x3: return {op_ftrc, "ftrc fr{n},fpul"};
    case 0x4: return {op_fneg, "fneg fr{n}"};
    case 0x5: return {op_fabs, "fabs fr{n}"};
    case 0x6: return {op_fsqrt, "fsqrt fr{n}"};
    case 0x7: return {op_fsrra, "fsrra fr{n}"};
    case 0x8: return {op_fldi0, "fldi0 fr{n}"};
    case 0x9: return {op_fldi1, "fldi1 fr{n}"};
    case 0xA: return {op_fcnvsd, "fcnvsd fpul,dr{n}"};
    case 0xB: return {op_fcnvds, "fcnvds dr{n},fpul"};
    case 0xE: return {op_fipr, "fipr fv{vm},fv{vn}"};
    case 0xF: break;
    default: return NONE;
  }
  const uint32_t hi = (op >> 8) & 15;
  if (!(hi & 1)) return {op_fsca, "fsca fpul,dr{n}"};
  if (!(hi & 2)) return {op_ftrv, "ftrv xmtrx,fv{vn}"};
  if (hi == 0xB) return {op_frchg, "frchg"};
  if (hi == 0x3) return {op_fschg, "fschg"};
  return NONE;
}

// The top nibble selects a group; groups with one instruction return it directly.
insn decode(uint32_t op) {
  switch (op >> 12) {
    case 0x0: return decode_0xxx(op);
    case 0x1: return {op_movl_s4, "mov.l r{m},@(#,r{n})"};
    case 0x2: return decode_2xxx(op);
    case 0x3: return decode_3xxx(op);
    case 0x4: return decode_4xxx(op);
    case 0x5: return {op_movl_l4, "mov.l @(#,r{m}),r{n}"};
    case 0x6: return decode_6xxx(op);
    case 0x7: return {op_add_imm, "add #,r{n}"};
    case 0x8: return decode_8xxx(op);
    case 0x9: return {op_movw_pc, "mov.w #,r{n}"};
    case 0xA: return {op_bra, "bra #"};
    case 0xB: return {op_bsr, "bsr #"};
    case 0xC: return decode_cxxx(op);
    case 0xD: return {op_movl_pc, "mov.l #,r{n}"};
    case 0xE: return {op_mov_imm, "mov #,r{n}"};
    default: return decode_fxxx(op);
  }
}

// Holds one handler for each of the 65,536 opcodes, filled by decoding each opcode once at
// construction.
struct dispatch_table {
  handler h[65536];
  dispatch_table() {
    for (uint32_t op = 0; op < 65536; op++) h[op] = decode(op).h;
  }
};

const dispatch_table &table() {
  // The function-local static builds the table on first use, before dispatch is initialised.
  static const dispatch_table t;
  return t;
}

// Built before main so that the hot path reads a plain array without a guard.
const handler *const dispatch = table().h;

}  // namespace

// An unchecked index is fine because a 16-bit opcode always falls within the 65,536 entries.
void sh3_cpu::execute_one(uint16_t opcode) { dispatch[opcode](*this, opcode); }

// Decodes afresh on each call instead of reading the table, since the table keeps only handlers,
// not forms.
const char *sh3_insn_form(uint16_t opcode) { return decode(opcode).form; }

// The run loop lives beside the dispatch table so that the per-instruction path inlines.
void sh3_cpu::run() {
  sh3_state &s = state;
  // A processor that is switched off uses up its whole cycle budget at once.
  if (s.m_cpu_off) {
    s.icount = 0;
    return;
  }
  do {
    // Compiled blocks are looked up only when no delayed branch is pending, so a block never
    // begins in a delay slot.
    if (lookup_hook && s.m_delay == 0) {
      uint32_t label = 0;
      sh3_block_fn block = lookup_hook(lookup_ctx, s.pc, &label);
      if (block) {
        blocks_run++;
        const int32_t before = s.icount;
        block(this, &s, label);
        // The block subtracts its own cycles from icount; the difference goes into the block
        // statistics.
        cycles_in_blocks += static_cast<uint64_t>(static_cast<int64_t>(before) - s.icount);
        continue;
      }
    }
    insns_interpreted++;
    const int32_t before = s.icount;
    // The instruction's physical address is kept in m_ppc, and the opcode is fetched before pc
    // moves.
    s.m_ppc = s.pc & 0x1FFFFFFF;
    const uint16_t opcode = static_cast<uint16_t>(program.read16(program.context, s.m_ppc));
    // A pending branch moves pc to its target before the already-fetched slot instruction runs.
    if (s.m_delay) {
      s.pc = s.m_delay;
      s.m_delay = 0;
    } else {
      s.pc += 2;
    }
    execute_one(opcode);
    // Exceptions are taken only when no delayed branch is pending, so a branch and its slot are
    // never separated.
    if (s.m_test_irq && s.m_delay == 0) {
      exception_taken = 0;
      const int32_t n = pick_requested_exception();
      if (n >= 0) enter_exception(n);
    }
    // Every interpreted instruction costs one cycle on top of whatever its handler charged.
    s.icount -= 1;
    cycles_interpreted += static_cast<uint64_t>(static_cast<int64_t>(before) - s.icount);
  } while (s.icount > 0);
}
