/*
 * Turns the SH-3 code reachable from a batch of requested addresses into the C text of one module,
 * which compile.cpp then builds with TinyCC. discover_code walks from the batch and records each
 * reachable instruction together with its delay slot. recomp_emit_module writes the prelude, then
 * memory macros built for this board's RAM, ROM and code map, then a function m. Its computed-goto
 * table has one label per record, in address order. Each instruction becomes a block, either from
 * its template or as an rc_exec call, followed by tails that charge icount, serve interrupts and
 * then either stay in the module or go to DYN. DYN looks S->pc up in the shared directory.
 */
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "machine/byte_order.h"
#include "recomp/codegen.h"
#include "recomp/recompiler.h"

namespace {

// Numbers dumped modules across every recompiler of the process, so that a
// flush or a new board never reuses a file name.
std::atomic<uint32_t> dump_counter{0};

// Uppercase hex with no prefix, so callers add 0x themselves; the same text also forms label names
// such as L1000.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// A plain substring test on template text, so a match inside a longer name also counts.
bool has(const std::string &text, const char *needle) { return text.find(needle) != std::string::npos; }

bool is_delayed(uint32_t flow) { return flow == FLOW_DELAYED_DIRECT || flow == FLOW_DELAYED_INDIRECT; }

}  // namespace

// Compiled code reaches the processor state, the directory entries and the shared context only
// through S_, E_ and C_, so their field order is what the module assumes. setup stores the context
// and the module's number in statics that DYN reads. The callback prototypes are bound by name in
// compile. REG_N and REG_M read a local named opcode.
const char *const recomp_prelude =
    "\n"
    "typedef unsigned char u8; typedef unsigned short u16; typedef unsigned int u32; typedef unsigned long long u64;\n"
    "typedef signed char s8; typedef short s16; typedef int s32; typedef long long s64;\n"
    "typedef u8 uint8_t; typedef u16 uint16_t; typedef u32 uint32_t; typedef u64 uint64_t;\n"
    "typedef s8 int8_t; typedef s16 int16_t; typedef s32 int32_t; typedef s64 int64_t;\n"
    "#define bool _Bool\n"
    "#define true 1\n"
    "#define false 0\n"
    "struct S_ {\n"
    "\tu32 pc, pr, sr, mach, macl, r[16], ea;\n"
    "\tu32 pending_irq, pending_nmi; s32 irqline; u32 evec, irqsr, target;\n"
    "\tint internal_irq_level, icount; u8 sleep_mode; u32 arg0, arg1, gbr, vbr;\n"
    "\tu32 m_delay, m_ppc, m_spc, m_ssr, m_rbnk[2][8], m_sgr, m_fr[16], m_xf[16];\n"
    "\tu32 m_cpu_off, m_pending_irq, m_test_irq, m_fpscr, m_fpul, m_dbr;\n"
    "\tint m_frt_input, m_fpu_sz, m_fpu_pr;\n"
    "};\n"
    "struct E_ { u32 vaddr, module, index; };\n"
    "struct C_ { const u8 *rom; u8 *ram; const u8 *codemap; const u32 *dir; const struct E_ *ents; volatile s32 "
    "exit_req; };\n"
    "static struct C_ *C;\n"
    "static u32 ME;\n"
    "void setup(struct C_ *c, u32 me) { C = c; ME = me; }\n"
    "u32 rc_rb(void *, u32); u32 rc_rw(void *, u32); u32 rc_rl(void *, u32);\n"
    "void rc_wb(void *, u32, u32); void rc_ww(void *, u32, u32); void rc_wl(void *, u32, u32);\n"
    "void rc_exec(void *, u32); void rc_irq(void *); void rc_codew(void *, u32, u32);\n"
    "#define SH_T 0x00000001\n"
    "#define SH_S 0x00000002\n"
    "#define SH_I 0x000000f0\n"
    "#define SH_Q 0x00000100\n"
    "#define SH_M 0x00000200\n"
    "#define SH_FLAGS (SH_M|SH_Q|SH_I|SH_S|SH_T)\n"
    "#define T_SHIFT 0\n"
    "#define S_SHIFT 1\n"
    "#define I_SHIFT 4\n"
    "#define Q_SHIFT 8\n"
    "#define M_SHIFT 9\n"
    "#define REG_N ((opcode >> 8) & 15)\n"
    "#define REG_M ((opcode >> 4) & 15)\n"
    "#define BIT(x, n) (((x) >> (n)) & 1)\n"
    "#define SEXT(v, w) ((s32)((u32)(v) << (32 - (w))) >> (32 - (w)))\n"
    "static u32 rotl_32(u32 v, int s) { s &= 31; return s ? (v << s) | (v >> (32 - s)) : v; }\n"
    "static u32 rotr_32(u32 v, int s) { s &= 31; return s ? (v >> s) | (v << (32 - s)) : v; }\n"
    "#define AM 0x1fffffffu\n";

// Replaces every occurrence from left to right. Scanning resumes after each inserted value, so a
// value that contains the placeholder is not expanded again. An empty placeholder would match at
// every position without ever advancing, hence the early return.
void recomp_replace_all(std::string &text, const std::string &placeholder, const std::string &value) {
  if (placeholder.empty()) return;
  size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    at += value.size();  // scan on after the inserted value
  }
}

namespace {

struct macro_constants {
  std::string rambase, ramsize, romsize, idle, ramptr, romptr, mapptr;
};

// Formats the board layout as C literals: bases and sizes as unsigned hex, the idle-poll address
// as an offset into RAM (base 0x0C000000 and idle 0x0C001238 give 0x1238u), and the host buffers
// as pointer casts. The host addresses of RAM, ROM and the code map are written into the text
// itself, so a compiled module keeps using those exact buffers.
macro_constants constants_of(const recompiler &rc) {
  char buf[64];
  macro_constants c;
  auto u = [&](uint32_t v) {
    std::snprintf(buf, sizeof buf, "0x%Xu", v);
    return std::string(buf);
  };
  auto ptr = [&](const char *cast, const void *p) {
    std::snprintf(buf, sizeof buf, "0x%llXull", (unsigned long long)(uintptr_t)p);
    return std::string("((") + cast + ")" + buf + ")";
  };
  c.rambase = u(rc.ram_base);
  c.ramsize = u(rc.ram_size);
  c.romsize = u(rc.rom_size);
  c.idle = u(rc.idle_poll_addr - rc.ram_base);
  c.ramptr = ptr("u8 *", rc.ram);
  c.romptr = ptr("const u8 *", rc.rom);
  c.mapptr = ptr("const u8 *", rc.codemap.data());
  return c;
}

// One access size of the memory macros: the C type, and the mask and XOR
// that take an address to its host bytes (machine/byte_order.h).
struct access_row {
  const char *read_name, *write_name, *type, *read_callback, *write_callback;
  uint32_t size;
  // The alignment mask as text: size 1 gives ~0u, size 2 gives ~1u and size 4 gives ~3u. It clears
  // the low bits so each access lands on its aligned address.
  std::string mask() const {
    std::string m(1, '~');
    m += std::to_string(size - 1);
    m += 'u';
    return m;
  }
  std::string host_xor() const { return std::to_string(sh3_host_xor(size)); }
};

const access_row access_rows[] = {{"RB", "WB", "u8", "rc_rb", "rc_wb", 1},
                                  {"RW", "WW", "u16", "rc_rw", "rc_ww", 2},
                                  {"RL", "WL", "u32", "rc_rl", "rc_wl", 4}};

}  // namespace

// Each read macro is a GNU statement expression. The address is masked with AM before the RAM base
// is subtracted, so an address below the base wraps to a large value and one unsigned compare
// checks both ends of RAM. Addresses from 0xe0000000 up, the 8-byte group holding the idle-poll
// address, and anything outside RAM and ROM go to the callback, after S->pc is set from PCV.
// Example with base 0x0C000000: RL(0xAC000012) masks to 0x0C000012, giving _ro 0x12, and reads
// host offset 0x10 XOR the host XOR.
void recomp_emit_read_macros(std::string &out, const recompiler &rc) {
  const macro_constants c = constants_of(rc);
  for (const access_row &r : access_rows) {
    out += std::string("#define ") + r.read_name + "(a) ({ _ra = (a); _ro = (_ra & AM) - " + c.rambase +
           "; if (_ra < 0xe0000000u && _ro < " + c.ramsize + " && (_ro & ~7u) != " + c.idle + ") _rr = *(const " +
           r.type + " *)(" + c.ramptr + " + ((_ro & " + r.mask() + ") ^ " + r.host_xor() +
           ")); else if (_ra < 0xe0000000u && (_ra & AM) < " + c.romsize + ") _rr = *(const " + r.type + " *)(" +
           c.romptr + " + ((_ra & AM & " + r.mask() + ") ^ " + r.host_xor() +
           ")); else { S->pc = PCV; _rr = " + r.read_callback + "(D, _ra); } _rr; })\n";
  }
}

// The offset is aligned before the range test, so the aligned location is both stored and checked.
// The store always happens first. A nonzero code-map count for the written halfword (for a long,
// either of its two halfwords) then calls rc_codew with the aligned address and the size. Writes
// outside RAM, ROM included, go through the callback with S->pc set from PCV.
void recomp_emit_write_macros(std::string &out, const recompiler &rc) {
  const macro_constants c = constants_of(rc);
  for (const access_row &r : access_rows) {
    std::string test = c.mapptr + "[_wo >> 1]";
    if (r.size == 4) test += " | " + c.mapptr + "[(_wo >> 1) + 1]";
    out += std::string("#define ") + r.write_name + "(a, v) do { _wv = (v); _wa = (a); _wo = ((_wa & AM) - " +
           c.rambase + ") & " + r.mask() + "; if (_wa < 0xe0000000u && _wo < " + c.ramsize + ") { *(" + r.type +
           " *)(" + c.ramptr + " + (_wo ^ " + r.host_xor() + ")) = (" + r.type + ")_wv; if (" + test +
           ") rc_codew(D, " + c.rambase + " + _wo, " + std::to_string(r.size) + "); } else { S->pc = PCV; " +
           r.write_callback + "(D, _wa, _wv); } } while (0)\n";
  }
}

// labels must be ascending for the binary search; recomp_emit_module fills them from the records
// sorted by address.
bool recomp_emitter::is_label(uint32_t addr) const { return std::binary_search(labels.begin(), labels.end(), addr); }

// PCV holds the address S->pc should have after this instruction, which is what the slow paths and
// the exit tails use. The return value tells the caller whether S->pc is already current, and that
// decides between a plain jump and a dispatch on S->pc.
bool recomp_emit_instruction(recomp_emitter &e, uint32_t a, uint16_t opcode, bool in_slot) {
  const decoded_op &d = recomp_decoded_ops()[opcode];
  const op_template &row = op_templates[d.kind < 0 ? int(K_ILLEGAL) : int(d.kind)];
  std::string &out = e.text;
  out += "{\n";
  if (!in_slot)
    out += "PCV = 0x" + hex(a + 2) + ";\n";
  else
    // A JMP or RTS to address 0 leaves no branch pending (m_delay 0 means
    // none), so the slot runs as the next instruction; JMP and RTS do not
    // bring S->pc up to date, hence the constant.
    out += "if (S->m_delay) { S->pc = S->m_delay; S->m_delay = 0; } else S->pc = 0x" + hex(a + 2) + ";\nPCV = S->pc;\n";
  bool writes, pc_set;
  // An untranslatable instruction, or one with no template, is run by the interpreter through
  // rc_exec, which needs S->pc current first. Because anything can happen there, the block is
  // treated as both writing memory and setting pc.
  if (row.untranslatable || !row.text) {
    if (!in_slot) out += "S->pc = PCV;\n";
    out += "rc_exec(D, 0x" + hex(opcode) + ");\n";
    writes = true;
    pc_set = true;
  } else {
    std::string text = row.text;
    // Template operands are spelled @name@ and replaced with the decoded operand in hex; at most
    // three are substituted.
    for (uint32_t j = 0; j < row.count && j < 3; j++)
      recomp_replace_all(text, std::string("@") + row.operand_names[j] + "@", "0x" + hex(uint32_t(d.operands[j])));
    // Each translated block gets its own end label, numbered across the module, so a template can
    // skip its remainder through @END@ without clashing with other blocks.
    const std::string end_label = "E" + std::to_string(e.end_counter++);
    recomp_replace_all(text, "@END@", end_label);
    // Writes are detected by the macro names in the text; only blocks found here get the exit_req
    // check below.
    writes = has(text, "WB(") || has(text, "WW(") || has(text, "WL(");
    pc_set = in_slot;
    // A template that uses S->pc gets it current first; in a slot, the prologue has already done
    // this.
    if (!in_slot && has(text, "S->pc")) {
      out += "S->pc = PCV;\n";
      pc_set = true;
    }
    // REG_N and REG_M expand to reads of the local opcode, so it is assigned only when the text
    // needs it.
    if (has(text, "opcode") || has(text, "REG_")) out += "opcode = 0x" + hex(opcode) + ";\n";
    out += text;
    out += "\n" + end_label + ":;\n";
  }
  out += "}\n";
  // sync stores the next address only on the paths that leave the block, so the straight path
  // through the module carries no store to S->pc.
  const std::string sync = pc_set ? std::string() : "S->pc = 0x" + hex(a + 2) + "; ";
  const std::string ppc_value = hex(a & RECOMP_AM);
  const std::string ppc = "S->m_ppc = 0x" + ppc_value + ";";
  // Exceptions are taken only between instructions and only when no branch is pending. m_ppc is
  // written after rc_irq. This path charges the instruction's count itself and then goes to DYN,
  // so the decrement below is never charged twice, and execution resumes wherever S->pc now
  // points.
  out += "if (S->m_test_irq) { " + sync + "if (!S->m_delay) rc_irq(D); S->m_ppc = 0x" + ppc_value +
         "; if (--S->icount <= 0) return; goto DYN; }\n";
  out += "if (--S->icount <= 0) { " + sync + ppc + " return; }\n";
  // Only blocks that write memory look at exit_req, so a stop request raised during one of their
  // writes ends the module before the next instruction runs.
  if (writes) out += "if (C->exit_req) { " + sync + ppc + " return; }\n";
  return pc_set;
}

// Compares S->pc with each target that has a label in this module. A target outside the module, or
// any other pc, goes through DYN. With an empty list, as for indirect branches, every exit becomes
// a directory lookup.
void recomp_emit_dispatch(recomp_emitter &e, uint32_t a, const std::vector<uint32_t> &targets) {
  for (uint32_t b : targets)
    if (e.is_label(b)) e.text += "if (S->pc == 0x" + hex(b) + ") goto L" + hex(b) + ";\n";
  e.text += "S->m_ppc = 0x" + hex(a & RECOMP_AM) + "; goto DYN;\n";
}

// A target inside the module becomes a goto, or nothing at all when its label is the next one
// written. Otherwise the module returns to the run loop with S->pc set, for example when the walk
// limit stopped before b.
void recomp_emit_jump(recomp_emitter &e, uint32_t a, uint32_t b, bool pc_set, const uint32_t *next) {
  if (e.is_label(b)) {
    if (next && *next == b) return;
    e.text += "goto L" + hex(b) + ";\n";
    return;
  }
  if (!pc_set) e.text += "S->pc = 0x" + hex(b) + "; ";
  e.text += "S->m_ppc = 0x" + hex(a & RECOMP_AM) + "; return;\n";
}

// Collects the instructions reachable from the batch using a worklist. Each popped address is
// walked straight on until one of these: a branch that ends the run, a halfword already translated
// or given up, or the walk limit. Odd addresses and addresses outside the code space never enter
// the list. walked is keyed by the virtual address, while dir and halfword_state are indexed by
// the physical one, so mirrors of one halfword share that state.
bool recompiler::discover_code(const std::vector<uint32_t> &batch, std::vector<insn_record> &records) {
  const decoded_op *ops = recomp_decoded_ops();
  std::vector<uint32_t> work;
  std::unordered_set<uint32_t> walked;
  records.clear();
  for (uint32_t a : batch)
    if ((a & 1) == 0 && in_code_space(a & RECOMP_AM)) work.push_back(a);

  while (!work.empty()) {
    if (records.size() >= RECOMP_WALK_LIMIT) break;
    uint32_t i = work.back();
    work.pop_back();
    if (!in_code_space(i & RECOMP_AM)) continue;
    for (;;) {
      // The limit also ends a walk in progress: one straight run (a program
      // area of zeros is one, each 0x0000 being passed over) would otherwise
      // make a module as long as the image, walked and compiled on the main
      // thread. i stays unrecorded, so the previous instruction's
      // continuation returns with S->pc on i and the lookup there queues it.
      if (records.size() >= RECOMP_WALK_LIMIT) break;
      const uint32_t p = i & RECOMP_AM;
      if (!in_code_space(p + 2)) break;  // the last halfword of ROM and of RAM is never translated
      if (walked.count(i)) break;
      const uint32_t x = dir_index(p);
      const uint32_t d = dir[x];
      // An entry for exactly this virtual address already exists, so another module already covers
      // this run.
      if (d != 0 && ents[d].vaddr == i) break;
      // The halfword has already had its entry replaced by a second virtual address. Any further
      // address reaching it is given up for good.
      if (d != 0 && alias_taken[x]) {
        halfword_state[x] = HALFWORD_NO_WALK;
        break;
      }
      if (halfword_state[x] == HALFWORD_NO_WALK) break;
      const uint16_t opcode = fetch_halfword(i);
      // Undecodable halfwords are marked so that later walks stop here at once.
      if (ops[opcode].kind < 0) {
        halfword_state[x] = HALFWORD_NO_WALK;
        break;
      }
      const flow_info f = recomp_classify_flow(opcode);
      uint16_t slot = 0;
      // A delayed branch is recorded only when its slot is legal and plain; otherwise the branch
      // halfword is marked and left untranslated.
      if (is_delayed(f.flow)) {
        slot = fetch_halfword(p + 2);
        if (ops[slot].kind < 0 || recomp_classify_flow(slot).flow != FLOW_PLAIN) {
          halfword_state[x] = HALFWORD_NO_WALK;
          break;
        }
      }
      records.push_back(insn_record{i, opcode, slot, f.flow, f.conditional, f.link, f.disp});
      walked.insert(i);
      // disp is already sign-extended. For a BT with displacement 3 at 0x1000 the target is 0x1000
      // + 6 + 4 = 0x100A.
      const uint32_t target = i + uint32_t(f.disp) * 2 + 4;
      bool go_on = false;
      // BT and BF queue the target and carry on to the fall-through. Delayed branches end the run
      // after their slot. The instruction after the slot is queued only when something reaches it,
      // either a condition not taken or a return from a call.
      switch (f.flow) {
        case FLOW_PLAIN: go_on = true; break;
        case FLOW_BRANCH:
          work.push_back(target);
          go_on = true;
          break;
        case FLOW_DELAYED_DIRECT:
          work.push_back(target);
          if (f.conditional || f.link) work.push_back(i + 4);
          break;
        case FLOW_DELAYED_INDIRECT:
          if (f.link) work.push_back(i + 4);
          break;
        default: break;
      }
      if (!go_on || !in_code_space((i + 2) & RECOMP_AM)) break;
      i += 2;
    }
  }
  // Sorting by address makes the labels ascending and makes each record's position the index k
  // used by the goto table and the directory entries.
  std::sort(records.begin(), records.end(), [](const insn_record &x, const insn_record &y) { return x.addr < y.addr; });
  return !records.empty();
}

std::string recomp_emit_module(const recompiler &rc, const std::vector<insn_record> &records) {
  const decoded_op *ops = recomp_decoded_ops();
  recomp_emitter e;
  e.labels.reserve(records.size());
  for (const insn_record &r : records) e.labels.push_back(r.addr);
  std::string &t = e.text;
  t.reserve(std::strlen(recomp_prelude) + 600 * records.size());
  t += recomp_prelude;
  // The macros are built last but inserted here, ahead of m, which uses them.
  const size_t prelude_end = t.size();

  t += "void m(void *D, struct S_ *S, int k)\n{\n";
  // m is entered with k, the index of the record to start at. T lists the labels in record order,
  // and install_module stores that same index in each entry.
  t += "u32 PCV, opcode, _ra, _ro, _rr, _wa, _wo, _wv;\n(void)opcode;\nstatic void *const T[] = {\n";
  for (const insn_record &r : records) {
    t += "&&L";
    t += hex(r.addr);
    t += ",\n";
  }
  t += "};\ngoto *T[k];\n";
  for (size_t j = 0; j < records.size(); j++) {
    const insn_record &r = records[j];
    const uint32_t a = r.addr;
    const uint32_t *next = j + 1 < records.size() ? &records[j + 1].addr : nullptr;
    t += 'L';
    t += hex(a);
    t += ":\n";
    const bool pc_set = recomp_emit_instruction(e, a, r.opcode, false);
    const decoded_op &d = ops[r.opcode];
    const bool untranslatable = op_templates[d.kind].untranslatable != 0;
    const uint32_t target = a + uint32_t(r.disp) * 2 + 4;
    switch (r.flow) {
      case FLOW_PLAIN:
        // An interpreted instruction may leave a delayed branch pending in m_delay, and this block
        // cannot run that branch's slot, so the module returns to the run loop. Otherwise pc may
        // hold anything and is dispatched.
        if (untranslatable) {
          t += "if (S->m_delay) { S->m_ppc = 0x" + hex(a & RECOMP_AM) + "; return; }\n";
          recomp_emit_dispatch(e, a, {a + 2});
        } else if (pc_set) {
          recomp_emit_dispatch(e, a, {a + 2});
        } else {
          recomp_emit_jump(e, a, a + 2, false, next);
        }
        break;
      // BT and BF: S->pc, set by the block, chooses between the target and the fall-through at run
      // time.
      case FLOW_BRANCH: recomp_emit_dispatch(e, a, {target, a + 2}); break;
      case FLOW_DELAYED_DIRECT:
      case FLOW_DELAYED_INDIRECT: {
        // The slot's prologue takes pc from m_delay when a branch is pending; otherwise it uses
        // the address after the slot.
        recomp_emit_instruction(e, a + 2, r.slot, true);
        const bool slot_untranslatable = op_templates[ops[r.slot].kind].untranslatable != 0;
        // An interpreted slot that itself leaves a branch pending returns to the run loop.
        if (slot_untranslatable) t += "if (S->m_delay) { S->m_ppc = 0x" + hex((a + 2) & RECOMP_AM) + "; return; }\n";
        // Indirect targets are known only at run time. A conditional delayed branch goes either to
        // the target or past the slot. An unconditional one jumps straight to the target, since
        // the slot prologue has set S->pc, unless an interpreted slot may have changed pc.
        if (r.flow == FLOW_DELAYED_INDIRECT)
          recomp_emit_dispatch(e, a + 2, {});
        else if (r.conditional)
          recomp_emit_dispatch(e, a + 2, {target, a + 4});
        else if (!slot_untranslatable)
          recomp_emit_jump(e, a + 2, target, true, next);
        else
          recomp_emit_dispatch(e, a + 2, {target});
        break;
      }
      // Flow ends at this instruction: the module records m_ppc and returns to the run loop.
      default: t += "S->m_ppc = 0x" + hex(a & RECOMP_AM) + "; return;\n"; break;
    }
  }
  // Looks S->pc up in the shared directory, which has one slot per halfword, ROM first and then
  // RAM. Example with ROM size 0x400000 and RAM at 0x0C000000: pc 0x8C000100 masks to 0x0C000100
  // and uses slot (0x400000 + 0x100) >> 1 = 0x200080. The module re-enters only an entry for
  // exactly this address that it owns (ME). Anything else, or a pending branch, returns to the run
  // loop.
  t += "DYN:\nif (S->m_delay) return;\n{\nu32 a = S->pc, p = a & AM, i, e;\n";
  t += "if (p < 0x" + hex(rc.rom_size) + ") i = p >> 1;\n";
  t += "else if (p - 0x" + hex(rc.ram_base) + "u < 0x" + hex(rc.ram_size) + "u) i = (0x" + hex(rc.rom_size) +
       " + (p - 0x" + hex(rc.ram_base) + ")) >> 1;\n";
  t += "else return;\ne = C->dir[i];\nif (e && C->ents[e].vaddr == a && C->ents[e].module == ME) goto "
       "*T[C->ents[e].index];\n}\nreturn;\n}\n";

  std::string macros;
  recomp_emit_read_macros(macros, rc);
  recomp_emit_write_macros(macros, rc);
  t.insert(prelude_end, macros);
  // t names e.text, so it is moved out explicitly rather than copied.
  return std::move(t);
}

// The dump number is taken from the process-wide counter whether or not dumping is on. When
// RZ4K_RECOMP_DUMP names a directory, each module's text is written there as moduleN.c; a file
// that cannot be opened is skipped without error. out receives the records, which install_module
// checks against memory, and the batch the module was made for.
bool recompiler::generate_module(const std::vector<uint32_t> &batch, compile_job &out) {
  std::vector<insn_record> records;
  if (!discover_code(batch, records)) return false;
  const uint32_t number = dump_counter.fetch_add(1);
  generation++;
  std::string t = recomp_emit_module(*this, records);
  c_bytes += t.size();

  if (const char *dumpdir = std::getenv("RZ4K_RECOMP_DUMP")) {
    const std::string path = std::string(dumpdir) + "/module" + std::to_string(number) + ".c";
    if (FILE *f = std::fopen(path.c_str(), "w")) {
      std::fwrite(t.data(), 1, t.size(), f);
      std::fclose(f);
    }
  }

  out.records = std::move(records);
  out.requested = batch;
  out.text = std::move(t);
  return true;
}
