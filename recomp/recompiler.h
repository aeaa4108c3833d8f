#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cpu/sh3_state.h"
#include "recomp/decoder.h"

struct TCCState;

// Where code can live; the board fills this at every power-on. The images are
// arrays of 64-bit words holding the SH-3's big-endian bytes.
struct recomp_memory_map {
  const uint8_t *rom = nullptr;
  uint32_t rom_size = 0;
  uint8_t *ram = nullptr;
  uint32_t ram_base = 0;
  uint32_t ram_size = 0;
  uint32_t idle_poll_addr = 0;  // folded; kept off the read fast path
};

// One translation-cache entry; the generated text declares it with these names.
struct E_ {
  uint32_t vaddr;  // exact SH-3 address; 1 once killed (no lookup matches it)
  uint32_t module;
  uint32_t index;  // label index inside the module
};

// The context every module of one recompiler shares; generated text declares it too.
struct C_ {
  const uint8_t *rom;
  uint8_t *ram;
  const uint8_t *codemap;
  const uint32_t *dir;
  const E_ *ents;
  volatile int32_t exit_req;
};

// Compiled modules address both records through their own declarations.
static_assert(sizeof(E_) == 12);
static_assert(offsetof(C_, ents) == 32 && offsetof(C_, exit_req) == 40);

struct recomp_module {
  TCCState *compiler_state = nullptr;
  sh3_block_fn m = nullptr;
  std::vector<uint32_t> covered;  // label order, each delayed branch followed by its slot
  std::vector<uint16_t> opcodes;
  uint8_t live = 0;
};

// One discovered instruction.
struct insn_record {
  uint32_t addr;
  uint16_t opcode;
  uint16_t slot;
  uint32_t flow;
  uint8_t conditional;
  uint8_t link;
  int32_t disp;
};

// The nine functions compiled code calls back, bound into every module by name.
struct recomp_callbacks {
  const void *rb, *rw, *rl, *wb, *ww, *wl, *exec, *irq, *codew;
};

// The callbacks of the processor (rc_rb ... rc_codew).
const recomp_callbacks &recomp_default_callbacks();

// One batch on its way to installation.
struct compile_job {
  std::vector<insn_record> records;  // label order
  std::vector<uint32_t> requested;
  std::string text;
  TCCState *compiler_state = nullptr;
  sh3_block_fn m = nullptr;
  void (*setup)(C_ *c, uint32_t me) = nullptr;
  std::string error;
  double elapsed_ms = 0;
  recomp_callbacks callbacks{};

  void compile();
  ~compile_job();
};

enum : uint8_t {
  HALFWORD_UNSEEN = 0,
  HALFWORD_NO_WALK = 1,
  HALFWORD_QUEUED = 2,
};

constexpr uint32_t RECOMP_BATCH_LIMIT = 2000;
// The most instructions one module records; the walk stops there, even in the
// middle of a straight run, and what follows is translated when reached.
constexpr uint32_t RECOMP_WALK_LIMIT = 24000;
// A code-map count that reached this stays there until the next flush: it can
// no longer say when the last covering module died, so every write to that
// halfword searches the modules.
constexpr uint8_t CODEMAP_SATURATED = 255;

struct recompiler {
  compile_job *job = nullptr;
  std::thread worker;
  std::atomic<uint8_t> job_done{0};
  uint32_t generation = 0;
  uint32_t jobs_dropped = 0;

  const uint8_t *rom = nullptr;
  uint32_t rom_size = 0;
  uint8_t *ram = nullptr;
  uint32_t ram_base = 0;
  uint32_t ram_size = 0;
  uint32_t idle_poll_addr = 0;

  C_ C{};
  std::vector<uint32_t> dir;
  std::vector<E_> ents;
  std::vector<uint8_t> codemap;
  std::vector<uint8_t> halfword_state;
  std::vector<recomp_module> modules;
  std::vector<uint32_t> miss_queue;
  // 1 for a halfword whose directory slot one alias already took from another;
  // the next alias that finds it taken stays with the interpreter, so two
  // aliases in use cannot re-translate each other forever.
  std::vector<uint8_t> alias_taken;

  uint32_t insns_translated = 0;
  uint32_t modules_installed = 0;
  uint32_t invalidations = 0;
  double compile_ms = 0;
  uint64_t c_bytes = 0;

  // The functions bound into modules compiled from now on; tests may swap them.
  recomp_callbacks callbacks;

  recompiler();
  ~recompiler();
  recompiler(const recompiler &) = delete;
  recompiler &operator=(const recompiler &) = delete;

  // Throws std::bad_alloc when the tables cannot be had.
  void bind_memory(const recomp_memory_map &map);
  void flush();
  sh3_block_fn find_block(uint32_t pc, int32_t &label);
  void invalidate_range(uint32_t addr, uint32_t size);
  void verify_modules();
  void kill_module(uint32_t index);
  bool in_code_space(uint32_t folded) const;
  uint16_t fetch_halfword(uint32_t addr) const;

  // A module for a batch: discover_code, then recomp_emit_module (codegen.h).
  bool generate_module(const std::vector<uint32_t> &batch, compile_job &out);
  // The code reachable from a batch, walked through the images: the
  // instructions found, sorted by address; false when there are none.
  bool discover_code(const std::vector<uint32_t> &batch, std::vector<insn_record> &records);
  bool translate_now(const std::vector<uint32_t> &addresses, std::string &error);
  bool translate_batch(const std::vector<uint32_t> &batch, std::string &error);
  bool service(std::string &error);
  bool install_module(compile_job &job);

  // Directory index of a folded code-space address.
  uint32_t dir_index(uint32_t folded) const {
    return folded < rom_size ? folded >> 1 : (rom_size + (folded - ram_base)) >> 1;
  }

 private:
  void join_worker();
  void drop_job();
};

// The recompiler that rc_codew reaches; set by construction.
recompiler *recomp_current();

constexpr uint32_t RECOMP_AM = 0x1FFFFFFF;

// Text generation pieces, exposed for the generator's own tests.
void recomp_replace_all(std::string &text, const std::string &placeholder, const std::string &value);

// Starts the compile thread; replaceable so that a failing start can be tested.
using recomp_thread_starter = bool (*)(std::thread &out, recompiler *rc, compile_job *job);
extern recomp_thread_starter recomp_start_thread;
void recomp_compile_thread(recompiler *rc, compile_job *job);
