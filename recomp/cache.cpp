/*
 * Manages the recompiler's translated code: which modules exist, the address directory that finds
 * a block for a guest pc, and the per-halfword tables that track translation and invalidation.
 * find_block either returns a live module's entry or queues the missed pc once. invalidate_range
 * and verify_modules kill modules whose covered halfwords were written or no longer match.
 * kill_module unlinks the module's directory slots and resets its halfwords so that they are
 * queued again. bind_memory and flush rebuild every table, and the raw pointers in C are refreshed
 * after each vector is reassigned.
 */
#include <algorithm>
#include <new>

#include "machine/out_of_memory.h"

#include "machine/byte_order.h"
#include "recomp/recompiler.h"
#include "recomp/tcc_shim.h"

namespace {
// Points at the recompiler constructed most recently; a destructor clears it only if it still
// points at that recompiler.
recompiler *current_recompiler = nullptr;
}

recompiler *recomp_current() { return current_recompiler; }

recompiler::recompiler() : callbacks(recomp_default_callbacks()) {
  recomp_decoded_ops();
  // Entry 0 is a placeholder, so a directory value of 0 means that no block is there.
  ents.assign(1, E_{0, 0, 0});
  C.ents = ents.data();
  current_recompiler = this;
}

recompiler::~recompiler() {
  // The worker is joined before the job and the compiler states go, so it is not running while
  // they are freed.
  join_worker();
  drop_job();
  for (recomp_module &mod : modules) {
    if (mod.compiler_state) tcc_shim_delete(mod.compiler_state);
    mod.compiler_state = nullptr;
  }
  if (current_recompiler == this) current_recompiler = nullptr;
}

void recompiler::join_worker() {
  if (worker.joinable()) worker.join();
}

void recompiler::drop_job() {
  delete job;  // the job's destructor releases its compiler state
  job = nullptr;
}

void recompiler::bind_memory(const recomp_memory_map &map) {
  flush();
  // This throws after the flush but before any map field is replaced.
  if (alloc_fault_due()) throw std::bad_alloc();
  rom = map.rom;
  rom_size = map.rom_size;
  ram = map.ram;
  ram_base = map.ram_base;
  ram_size = map.ram_size;
  idle_poll_addr = map.idle_poll_addr;
  // There is one slot per halfword of ROM and RAM combined: for example, 4 MiB of ROM and 512 KiB
  // of RAM give 2,359,296 slots.
  const size_t halfwords = (size_t(rom_size) + ram_size) / 2;
  dir.assign(halfwords, 0);
  halfword_state.assign(halfwords, HALFWORD_UNSEEN);
  alias_taken.assign(halfwords, 0);
  codemap.assign(ram_size / 2 + 4, 0);
  ents.assign(1, E_{0, 0, 0});
  C.rom = rom;
  C.ram = ram;
  // C keeps raw pointers into these vectors, so they are re-read after every assign, which may
  // reallocate.
  C.codemap = codemap.data();
  C.dir = dir.data();
  C.ents = ents.data();
  C.exit_req = 0;
}

void recompiler::flush() {
  join_worker();
  drop_job();
  job_done.store(0);
  for (recomp_module &mod : modules)
    if (mod.compiler_state) tcc_shim_delete(mod.compiler_state);
  modules.clear();
  std::fill(dir.begin(), dir.end(), 0u);
  std::fill(halfword_state.begin(), halfword_state.end(), uint8_t(HALFWORD_UNSEEN));
  std::fill(alias_taken.begin(), alias_taken.end(), uint8_t(0));
  std::fill(codemap.begin(), codemap.end(), uint8_t(0));
  ents.assign(1, E_{0, 0, 0});
  C.ents = ents.data();
  C.dir = dir.data();
  miss_queue.clear();
  insns_translated = 0;
  modules_installed = 0;
  invalidations = 0;
  compile_ms = 0;
  c_bytes = 0;
}

// Because the subtraction is unsigned, a p below ram_base wraps to a huge value, so one comparison
// checks both bounds of RAM.
bool recompiler::in_code_space(uint32_t p) const { return p < rom_size || p - ram_base < ram_size; }

uint16_t recompiler::fetch_halfword(uint32_t addr) const {
  const uint32_t p = addr & RECOMP_AM;
  const uint8_t *image = rom;
  uint32_t offset = p;
  // Anything at or past rom_size is read as RAM; callers check in_code_space first.
  if (p >= rom_size) {
    image = ram;
    offset = p - ram_base;
  }
  return get_u16(image + sh3_host_offset(offset, 2));
}

sh3_block_fn recompiler::find_block(uint32_t pc, int32_t &label) {
  C.exit_req = 0;
  if (pc & 1) return nullptr;
  const uint32_t p = pc & RECOMP_AM;
  if (!in_code_space(p)) return nullptr;
  const uint32_t i = dir_index(p);
  const uint32_t d = dir[i];
  // A hit needs the entry's full pc, not the masked one, so another address that masks to the same
  // slot misses.
  if (d != 0 && ents[d].vaddr == pc) {
    label = int32_t(ents[d].index);
    return modules[ents[d].module].m;
  }
  // A halfword that was already queued or seen is not queued again, until kill_module resets it to
  // unseen.
  if (halfword_state[i] != HALFWORD_UNSEEN) return nullptr;
  halfword_state[i] = HALFWORD_QUEUED;
  miss_queue.push_back(pc);
  return nullptr;
}

void recompiler::invalidate_range(uint32_t addr, uint32_t size) {
  if (size == 0) return;
  const uint32_t first = addr & ~1u;
  const uint32_t last = (addr + size - 1) & ~1u;
  // The range wrapped past 2^32, so nothing is done.
  if (last < first) return;
  bool killed = false;
  // The loop stops on h == last rather than testing h <= last, so a last of 0xFFFFFFFE cannot wrap
  // around forever.
  for (uint32_t h = first;; h += 2) {
    const uint32_t off = h - ram_base;
    // Only RAM halfwords with a nonzero codemap count are matched against the modules' covered
    // addresses.
    if (off < ram_size && codemap[off / 2] != 0) {
      for (uint32_t i = 0; i < modules.size(); i++) {
        const recomp_module &mod = modules[i];
        if (!mod.live) continue;
        for (uint32_t c : mod.covered) {
          if ((c & RECOMP_AM) == h) {
            kill_module(i);
            killed = true;
            break;
          }
        }
      }
    }
    if (h == last) break;
  }
  if (killed) C.exit_req = 1;
}

void recompiler::kill_module(uint32_t index) {
  if (index >= modules.size() || !modules[index].live) return;
  recomp_module &mod = modules[index];
  mod.live = 0;
  invalidations++;
  for (uint32_t c : mod.covered) {
    const uint32_t q = c & RECOMP_AM;
    if (!in_code_space(q)) continue;
    const uint32_t x = dir_index(q);
    const uint32_t d = dir[x];
    if (d != 0 && ents[d].module == index) {
      dir[x] = 0;
      // 1 is odd and find_block never accepts an odd pc, so a stale reference to this entry cannot
      // match again.
      ents[d].vaddr = 1;
      alias_taken[x] = 0;  // the next code here may be taken over once again
    }
    if (q >= ram_base && q - ram_base < ram_size) {
      uint8_t &count = codemap[(q - ram_base) / 2];
      // A saturated count no longer holds an exact number, so it is left as it is.
      if (count != 0 && count != CODEMAP_SATURATED) count--;
    }
    // Reset to unseen, so the next find_block miss here queues the address again.
    halfword_state[x] = HALFWORD_UNSEEN;
  }
}

void recompiler::verify_modules() {
  for (uint32_t i = 0; i < modules.size(); i++) {
    const recomp_module &mod = modules[i];
    if (!mod.live) continue;
    for (size_t j = 0; j < mod.covered.size(); j++) {
      // The halfwords in memory now are compared with the opcodes recorded for the module; the
      // first mismatch kills it.
      if (fetch_halfword(mod.covered[j]) != mod.opcodes[j]) {
        kill_module(i);
        break;
      }
    }
  }
  // exit_req is set even when no module died.
  C.exit_req = 1;
}
