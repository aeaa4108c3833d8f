// Differential fuzzing: random sequences of SH-3 instructions run on the
// interpreter alone and through compiled modules must leave identical
// registers (ea included), cycle counts and memory after every time slice.
//
// Memory operands always address a data sandbox: each memory instruction is
// preceded by loads of its base register (and R0 or GBR) from a literal pool.
// Branch targets lie inside the sequence. A few sequences point their base
// register at unmapped space, so the slow paths are compared too.
//
// CORVESSA_FUZZ_SEQUENCES sets how many sequences run (a long run uses a
// million), CORVESSA_FUZZ_SEED the first seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/recomp/cpu_machine.h"

using namespace recomp_test;

namespace {

constexpr uint32_t CODE_FOLDED = RAM_BASE + 0x10000;  // sequences, each in its own 2 KiB
constexpr uint32_t CODE_STRIDE = 0x800;
constexpr uint32_t SANDBOX_FOLDED = IDLE_ADDR - 0x1000;  // 8 KiB holding the idle-poll word
constexpr uint32_t SANDBOX_SIZE = 0x2000;
constexpr uint32_t UNMAPPED = 0x10000000;  // neither ROM nor RAM: reads give io_value, writes vanish
constexpr int SEQUENCES_PER_MODULE = 48;

// Where an instruction's memory operand comes from.
struct mem_use {
  int base_shift[2] = {-1, -1};  // bit positions of base-register fields
  bool r0_index = false;
  bool gbr = false;
};

mem_use memory_use(int kind) {
  mem_use u;
  // clang-format off
  switch (kind) {
    case K_MOVBS: case K_MOVWS: case K_MOVLS: case K_MOVBM: case K_MOVWM: case K_MOVLM: case K_TAS:
    case K_MOVCAL: case K_MOVLS4: case K_STCMGBR: case K_STCMSR: case K_STCMVBR: case K_STSMMACH:
    case K_STSMMACL: case K_STSMPR: case K_LDCMGBR: case K_LDCMVBR: case K_LDSMMACH: case K_LDSMMACL:
    case K_LDSMPR:
      u.base_shift[0] = 8;
      break;
    case K_MOVBL: case K_MOVWL: case K_MOVLL: case K_MOVBP: case K_MOVWP: case K_MOVLP: case K_MOVLL4:
    case K_MOVBS4: case K_MOVWS4: case K_MOVBL4: case K_MOVWL4:
      u.base_shift[0] = 4;
      break;
    case K_MOVBS0: case K_MOVWS0: case K_MOVLS0:
      u.base_shift[0] = 8;
      u.r0_index = true;
      break;
    case K_MOVBL0: case K_MOVWL0: case K_MOVLL0:
      u.base_shift[0] = 4;
      u.r0_index = true;
      break;
    case K_MAC_L: case K_MAC_W:
      u.base_shift[0] = 8;
      u.base_shift[1] = 4;
      break;
    case K_MOVBSG: case K_MOVWSG: case K_MOVLSG: case K_MOVBLG: case K_MOVWLG: case K_MOVLLG:
      u.gbr = true;
      break;
    case K_ANDM: case K_ORM: case K_XORM: case K_TSTM:
      u.gbr = true;
      u.r0_index = true;
      break;
    default: break;
  }
  // clang-format on
  return u;
}

bool is_branch(int kind) {
  // clang-format off
  switch (kind) {
    case K_BT: case K_BF: case K_BTS: case K_BFS: case K_BRA: case K_BSR: case K_BRAF: case K_BSRF:
    case K_JMP: case K_JSR: case K_RTS:
      return true;
    default: return false;
  }
  // clang-format on
}

// The opcodes of every kind, from the decoder's table.
struct opcode_pool {
  std::vector<std::vector<uint16_t>> by_kind = std::vector<std::vector<uint16_t>>(OP_TEMPLATE_COUNT);
  std::vector<int> plain;     // translatable kinds without control flow
  std::vector<int> branches;  // the eleven branch kinds
  std::vector<int> foreign;   // untranslatable kinds that compiled code hands to the interpreter

  opcode_pool() {
    const decoded_op *ops = recomp_decoded_ops();
    for (uint32_t op = 0; op < 65536; op++)
      if (ops[op].kind >= 0) by_kind[size_t(ops[op].kind)].push_back(uint16_t(op));
    for (int k = 0; k < OP_TEMPLATE_COUNT; k++) {
      if (op_templates[k].untranslatable) continue;
      (is_branch(k) ? branches : plain).push_back(k);
    }
    // Harmless without exceptions: status, FPU and control-register moves.
    foreign = {K_STCSSR, K_STCSPC, K_STSFPUL, K_LDSFPUL, K_FLDI1, K_FLDI0, K_FMOVFR, K_FADD, K_FNEG, K_ILLEGAL};
  }
};

const opcode_pool &pool() {
  static const opcode_pool p;
  return p;
}

// One generated sequence: code halfwords, literal words and the fixups that
// place branch targets once the layout is known.
struct sequence {
  uint32_t start = 0;  // SH-3 address of the first halfword
  std::vector<uint16_t> code;
  std::vector<uint32_t> literals;
  struct literal_ref {
    size_t at;     // halfword index of the MOV.L @(disp,PC) loading it
    size_t index;  // literal number
  };
  std::vector<literal_ref> literal_refs;
  struct branch_ref {
    size_t at;
    int kind;
    size_t target;   // halfword index
    size_t literal;  // for indirect forms: the literal holding the target
  };
  std::vector<branch_ref> branch_refs;
  std::vector<uint32_t> entry_points;  // addresses to translate: start and indirect targets
  uint32_t regs[16] = {};
  uint32_t sr = 0, gbr = 0, vbr = 0, mach = 0, macl = 0, pr = 0;
  std::vector<uint8_t> sandbox;
};

struct generator {
  std::mt19937 rng;
  explicit generator(uint32_t seed) : rng(seed) {}

  uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
  bool chance(uint32_t percent) { return below(100) < percent; }

  uint32_t alias(uint32_t folded) {
    static const uint32_t tops[3] = {0x00000000, 0x80000000, 0xA0000000};
    return folded | tops[below(3)];
  }

  uint32_t sandbox_pointer() {
    if (chance(3)) return UNMAPPED + 0x1000 + 4 * below(0x400);
    return alias(SANDBOX_FOLDED + 0x400 + 4 * below(0x400));
  }

  size_t add_literal(sequence &s, uint32_t value) {
    s.literals.push_back(value);
    return s.literals.size() - 1;
  }

  // MOV.L @(disp,PC),Rn; the displacement is filled in at layout.
  void load_literal(sequence &s, uint32_t reg, size_t literal) {
    s.literal_refs.push_back({s.code.size(), literal});
    s.code.push_back(uint16_t(0xD000 | (reg << 8)));
  }

  // Loads what the memory operand of op needs: GBR first (through a scratch
  // register that the loads after it may reuse), then R0, then the bases.
  void prefix_for(sequence &s, uint16_t op) {
    const mem_use u = memory_use(recomp_decoded_ops()[op].kind);
    if (u.gbr) {
      const uint32_t t = 1 + below(14);
      load_literal(s, t, add_literal(s, alias(SANDBOX_FOLDED + 4 * below(0x100))));
      s.code.push_back(uint16_t(0x401E | (t << 8)));  // LDC Rt,GBR
    }
    if (u.r0_index) s.code.push_back(uint16_t(0xE000 | (4 * below(16))));  // MOV #imm,R0
    for (int shift : u.base_shift) {
      if (shift < 0) continue;
      const uint32_t reg = (op >> shift) & 15;
      if (u.r0_index && reg == 0) continue;  // base and index are the same register: R0 set above
      load_literal(s, reg, add_literal(s, sandbox_pointer()));
    }
  }

  uint16_t random_of(int kind) {
    const auto &v = pool().by_kind[size_t(kind)];
    return v[below(uint32_t(v.size()))];
  }

  uint16_t plain_opcode() {
    if (chance(4)) return random_of(pool().foreign[below(uint32_t(pool().foreign.size()))]);
    return random_of(pool().plain[below(uint32_t(pool().plain.size()))]);
  }

  // Registers an opcode's memory operand needs.
  static uint32_t used_registers(uint16_t op) {
    const mem_use u = memory_use(recomp_decoded_ops()[op].kind);
    uint32_t mask = u.r0_index ? 1u : 0u;
    for (int shift : u.base_shift)
      if (shift >= 0) mask |= 1u << ((op >> shift) & 15);
    return mask;
  }

  sequence make(uint32_t start) {
    sequence s;
    s.start = start;
    const int count = 1 + int(below(40));
    for (int i = 0; i < count; i++) {
      if (!chance(25)) {
        const uint16_t op = plain_opcode();
        prefix_for(s, op);
        s.code.push_back(op);
        continue;
      }
      const int kind = pool().branches[below(uint32_t(pool().branches.size()))];
      uint16_t slot = plain_opcode();
      sequence::branch_ref ref{0, kind, 0, 0};
      uint16_t op = random_of(kind);
      const bool indirect = kind == K_BRAF || kind == K_BSRF || kind == K_JMP || kind == K_JSR || kind == K_RTS;
      if (indirect) {
        // The branch register must survive the slot's set-up.
        const uint32_t reg = kind == K_RTS ? 1 + below(15) : (op >> 8) & 15u;
        while (used_registers(slot) & (1u << reg)) slot = plain_opcode();
        prefix_for(s, slot);
        ref.literal = add_literal(s, 0);
        load_literal(s, reg, ref.literal);
        if (kind == K_RTS) s.code.push_back(uint16_t(0x402A | (reg << 8)));  // LDS Rn,PR
      } else if (kind != K_BT && kind != K_BF) {
        prefix_for(s, slot);
      }
      ref.at = s.code.size();
      s.code.push_back(op);
      s.branch_refs.push_back(ref);
      if (kind != K_BT && kind != K_BF) s.code.push_back(slot);
    }
    // The end: BRA to itself with a NOP in the slot.
    s.code.push_back(0xAFFE);
    s.code.push_back(0x0009);
    if (s.code.size() & 1) s.code.push_back(0x0009);  // literals word-aligned

    // Branch targets: any halfword of the sequence in reach.
    for (auto &b : s.branch_refs) {
      const int64_t at = int64_t(b.at);
      int64_t lo = 0, hi = int64_t(s.code.size()) - 1;
      if (b.kind == K_BT || b.kind == K_BF || b.kind == K_BTS || b.kind == K_BFS) {
        lo = std::max<int64_t>(lo, at + 2 - 128);
        hi = std::min<int64_t>(hi, at + 2 + 127);
      }
      b.target = size_t(lo + int64_t(below(uint32_t(hi - lo + 1))));
      const uint32_t target_addr = start + 2 * uint32_t(b.target);
      const uint32_t here = start + 2 * uint32_t(b.at);
      const int32_t disp = (int32_t(target_addr) - int32_t(here) - 4) / 2;
      uint16_t &op = s.code[b.at];
      // clang-format off
      switch (b.kind) {
        case K_BT: case K_BF: case K_BTS: case K_BFS: op = uint16_t((op & 0xFF00) | (uint32_t(disp) & 0xFF)); break;
        case K_BRA: case K_BSR: op = uint16_t((op & 0xF000) | (uint32_t(disp) & 0xFFF)); break;
        case K_BRAF: case K_BSRF: s.literals[b.literal] = target_addr - (here + 4); break;
        default: s.literals[b.literal] = target_addr; break;
      }
      // clang-format on
      if (b.kind == K_BRAF || b.kind == K_BSRF || b.kind == K_JMP || b.kind == K_JSR || b.kind == K_RTS)
        s.entry_points.push_back(target_addr);
    }
    // Literal pool after the code; MOV.L reaches 255 words past its base.
    const uint32_t pool_addr = start + 2 * uint32_t(s.code.size());
    for (const auto &r : s.literal_refs) {
      const uint32_t here = start + 2 * uint32_t(r.at);
      const uint32_t disp = (pool_addr + 4 * uint32_t(r.index) - ((here + 4) & ~3u)) / 4;
      EXPECT_LE(disp, 255u);
      s.code[r.at] = uint16_t((s.code[r.at] & 0xFF00) | (disp & 0xFF));
    }
    for (uint32_t v : s.literals) {
      s.code.push_back(uint16_t(v >> 16));
      s.code.push_back(uint16_t(v));
    }
    s.entry_points.insert(s.entry_points.begin(), start);

    for (uint32_t &r : s.regs) r = rng();
    s.sr = 0x700000F0 | (rng() & 0x303);  // M, Q, S, T at random
    s.gbr = alias(SANDBOX_FOLDED);
    s.vbr = rng();
    s.mach = rng();
    s.macl = rng();
    s.pr = rng();
    s.sandbox.resize(SANDBOX_SIZE);
    for (uint8_t &b : s.sandbox) b = uint8_t(rng());
    return s;
  }
};

void prepare(cpu_machine &m, const sequence &s) {
  sh3_state &st = m.cpu->state;
  st = sh3_state{};
  st.pc = s.start;
  std::memcpy(st.r, s.regs, sizeof st.r);
  st.sr = s.sr;
  st.gbr = s.gbr;
  st.vbr = s.vbr;
  st.mach = s.mach;
  st.macl = s.macl;
  st.pr = s.pr;
  st.m_fpscr = 0x00040001;
  for (uint32_t i = 0; i < SANDBOX_SIZE; i++) *m.bus.byte_at(SANDBOX_FOLDED + i) = s.sandbox[i];
  // A sequence that ran into its data made the sandbox code; loading new
  // data must drop those translations, as any writer outside the processor
  // would.
  if (m.rc) m.rc->invalidate_range(SANDBOX_FOLDED, SANDBOX_SIZE);
  m.bus.slow_reads = m.bus.slow_writes = m.bus.last_slow_addr = m.bus.last_slow_value = 0;
}

std::string dump(const sequence &s) {
  std::string out;
  char buf[16];
  for (uint16_t h : s.code) {
    std::snprintf(buf, sizeof buf, " %04X", h);
    out += buf;
  }
  return out;
}

std::string differences(const sh3_state &a, const sh3_state &b) {
  std::string out;
  char buf[96];
  const uint32_t *x = reinterpret_cast<const uint32_t *>(&a), *y = reinterpret_cast<const uint32_t *>(&b);
  for (size_t i = 0; i < sizeof(sh3_state) / 4; i++)
    if (x[i] != y[i]) {
      std::snprintf(buf, sizeof buf, " word %zu: %08X vs %08X;", i, x[i], y[i]);
      out += buf;
    }
  return out;
}

uint32_t env_or(const char *name, uint32_t fallback) {
  const char *v = std::getenv(name);
  return v ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

bool same_run(cpu_machine &interp, cpu_machine &comp) {
  const size_t w0 = (SANDBOX_FOLDED - RAM_BASE) / 8, w1 = w0 + SANDBOX_SIZE / 8;
  const auto &ra = interp.bus.ram, &rb = comp.bus.ram;
  return std::memcmp(&interp.cpu->state, &comp.cpu->state, sizeof(sh3_state)) == 0 &&
         std::equal(ra.begin() + long(w0), ra.begin() + long(w1), rb.begin() + long(w0)) &&
         interp.bus.slow_reads == comp.bus.slow_reads && interp.bus.slow_writes == comp.bus.slow_writes &&
         interp.bus.last_slow_addr == comp.bus.last_slow_addr && interp.bus.last_slow_value == comp.bus.last_slow_value;
}

// After a difference: the shortest single slice from the start that shows
// it, and the instruction the interpreter ran last.
std::string narrow(cpu_machine &interp, cpu_machine &comp, const sequence &s) {
  for (int32_t cycles = 1; cycles <= 1000; cycles++) {
    prepare(interp, s);
    prepare(comp, s);
    interp.slice(cycles);
    comp.slice(cycles);
    if (!same_run(interp, comp)) {
      char buf[160];
      const uint32_t ppc = interp.cpu->state.m_ppc;
      std::snprintf(buf, sizeof buf, "\nfirst seen after %d cycles, last instruction %04X at %08X:", cycles,
                    interp.bus.read(ppc, 2), ppc);
      return buf + differences(interp.cpu->state, comp.cpu->state);
    }
  }
  return "\nnot reproduced in one slice";
}

// Runs one module's worth of sequences; returns the sequences whose compiled
// run executed at least one block.
int run_module(uint32_t seed, int count, uint64_t &cycles_compiled) {
  generator gen(seed);
  std::vector<sequence> seqs;
  cpu_machine interp, comp;
  std::vector<uint32_t> entries;
  // Everything else holds SLEEP, which ends a walk: a jump that leaves the
  // sequences then costs a one-instruction module, not a walk through zeros.
  for (flat_bus *bus : {&interp.bus, &comp.bus}) {
    std::fill(bus->rom.begin(), bus->rom.end(), 0x001B001B001B001Bull);
    std::fill(bus->ram.begin(), bus->ram.end(), 0x001B001B001B001Bull);
  }
  for (int i = 0; i < count; i++) {
    seqs.push_back(gen.make(0x80000000 | (CODE_FOLDED + CODE_STRIDE * uint32_t(i))));
    const sequence &s = seqs.back();
    EXPECT_LE(2 * s.code.size(), CODE_STRIDE);
    put_code(interp.bus, s.start & 0x1FFFFFFF, s.code);
    put_code(comp.bus, s.start & 0x1FFFFFFF, s.code);
    entries.insert(entries.end(), s.entry_points.begin(), s.entry_points.end());
  }
  comp.rc = std::make_unique<recompiler>();
  comp.rc->bind_memory(comp.bus.map());
  std::string error;
  EXPECT_TRUE(comp.rc->translate_now(entries, error)) << error;
  comp.cpu->lookup_ctx = comp.rc.get();
  comp.cpu->lookup_hook = [](void *ctx, uint32_t pc, uint32_t *label) {
    int32_t l = 0;
    sh3_block_fn fn = static_cast<recompiler *>(ctx)->find_block(pc, l);
    *label = uint32_t(l);
    return fn;
  };

  int ran = 0;
  for (int i = 0; i < count; i++) {
    const sequence &s = seqs[size_t(i)];
    prepare(interp, s);
    prepare(comp, s);
    const uint64_t before = comp.cpu->cycles_in_blocks;
    for (int slice = 0; slice < 3; slice++) {
      const int32_t cycles = 1 + int32_t(gen.below(slice == 2 ? 400 : 60));
      interp.slice(cycles);
      comp.slice(cycles);
      if (!same_run(interp, comp)) {
        ADD_FAILURE() << "seed " << seed << " sequence " << i << " slice " << slice << ":"
                      << differences(interp.cpu->state, comp.cpu->state) << "\ncode at " << std::hex << s.start << ":"
                      << dump(s) << narrow(interp, comp, s);
        return ran;
      }
    }
    if (comp.cpu->cycles_in_blocks > before) ran++;
    cycles_compiled += comp.cpu->cycles_in_blocks - before;
  }
  EXPECT_TRUE(interp.bus.ram == comp.bus.ram) << "seed " << seed;
  EXPECT_EQ(comp.recomp_message, "") << "seed " << seed;
  return ran;
}

TEST(RecompFuzz, RandomSequencesMatchTheInterpreter) {
  const uint32_t sequences = env_or("CORVESSA_FUZZ_SEQUENCES", 1920);
  const uint32_t seed = env_or("CORVESSA_FUZZ_SEED", 0x5EED0001);
  uint32_t done = 0, ran = 0;
  uint64_t cycles = 0;
  for (uint32_t m = 0; done < sequences && !::testing::Test::HasFailure(); m++) {
    const int count = int(std::min<uint32_t>(SEQUENCES_PER_MODULE, sequences - done));
    ran += uint32_t(run_module(seed + m, count, cycles));
    done += uint32_t(count);
  }
  // Nearly every sequence must have run compiled code, or the comparison
  // proves little.
  EXPECT_GE(ran, done * 9 / 10);
  std::printf("fuzz: %u sequences, %u ran compiled code, %llu compiled cycles\n", done, ran,
              (unsigned long long)cycles);
}

// The kinds the generator draws from: every translatable kind is covered.
TEST(RecompFuzz, GeneratorCoversEveryTemplate) {
  size_t covered = pool().plain.size() + pool().branches.size();
  EXPECT_EQ(covered, 142u);
  EXPECT_EQ(pool().branches.size(), 11u);
}

}  // namespace
