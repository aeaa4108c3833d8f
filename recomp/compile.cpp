/*
 * Compiles generated module text with TinyCC and installs the result, either on a worker thread
 * driven by service or synchronously through translate_now. compile_job carries the text and the
 * callback addresses, and after compiling the TinyCC state and the m and setup entry points.
 * service handles one job at a time. It polls job_done, joins and installs a finished job, and
 * frees the code of modules that are no longer live. It then turns queued misses into the next
 * job. install_module checks each record against current memory before adding its entries to the
 * directory that the modules share through C.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include "machine/out_of_memory.h"
#include "machine/standard_error.h"
#include "recomp/recompiler.h"
#include "recomp/tcc_shim.h"

namespace {

// std::thread throws system_error when no thread can be started and bad_alloc when its state
// cannot be allocated; both become false, so service reports the failure instead of propagating
// it.
bool start_thread_default(std::thread &out, recompiler *rc, compile_job *job) {
  try {
    out = std::thread(recomp_compile_thread, rc, job);
  } catch (const std::system_error &) {
    return false;
  } catch (const std::bad_alloc &) {  // the thread's own record
    return false;
  }
  return true;
}

}  // namespace

// A replaceable starter; service starts every worker through this pointer.
recomp_thread_starter recomp_start_thread = start_thread_default;

// The job owns the TinyCC state until install_module takes it and clears the pointer.
compile_job::~compile_job() {
  if (compiler_state) tcc_shim_delete(compiler_state);
}

void compile_job::compile() {
  const auto start = std::chrono::steady_clock::now();
  // The names match the prototypes in the prelude, and each name is bound to the value at the same
  // position in values.
  static const char *const names[9] = {"rc_rb", "rc_rw",   "rc_rl",  "rc_wb",   "rc_ww",
                                       "rc_wl", "rc_exec", "rc_irq", "rc_codew"};
  const void *const values[9] = {callbacks.rb, callbacks.rw,   callbacks.rl,  callbacks.wb,   callbacks.ww,
                                 callbacks.wl, callbacks.exec, callbacks.irq, callbacks.codew};
  for (const void *v : values) {
    if (!v) {
      // A module whose callbacks jump to address 0 must never run.
      error = "TinyCC: callbacks not bound";
      return;
    }
  }
  std::string messages;
  tcc_shim_start began = tcc_shim_start::no_compiler;
  TCCState *s = tcc_shim_compile(text, names, values, 9, messages, began);
  // began separates a compiler that could not start from one that ran and rejected the text, which
  // leaves s null and fills messages.
  if (began == tcc_shim_start::no_memory) {
    error = OUT_OF_MEMORY_MESSAGE;
    return;
  }
  if (began != tcc_shim_start::started) {
    error = "TinyCC could not start";
    return;
  }
  if (!s) {
    error = "TinyCC: " + messages;
    return;
  }
  void *entry = tcc_shim_symbol(s, "m");
  void *setup_fn = tcc_shim_symbol(s, "setup");
  if (!entry || !setup_fn) {
    tcc_shim_delete(s);
    error = "TinyCC: no entry symbol";
    return;
  }
  compiler_state = s;
  m = reinterpret_cast<sh3_block_fn>(entry);
  setup = reinterpret_cast<void (*)(C_ *, uint32_t)>(setup_fn);
  // The text is no longer needed; swapping with an empty string releases its storage, not just its
  // contents.
  std::string().swap(text);
  elapsed_ms =
      double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
      1000000.0;
}

void recomp_compile_thread(recompiler *rc, compile_job *job) {
  // Nothing may leave a thread: a compile without memory is a failed one,
  // and the board goes on on the interpreter.
  try {
    job->compile();
  } catch (const std::bad_alloc &) {
    job->error = OUT_OF_MEMORY_MESSAGE;
  }
  // job_done is set last, after error, m and setup are written. service waits for 1 before reading
  // any of them, so it never sees a half-finished job.
  rc->job_done.exchange(1);
}

// The synchronous path splits the addresses into batches of at most RECOMP_BATCH_LIMIT and
// compiles each on the calling thread, stopping at the first failure; 2.5 times the limit gives
// three batches.
bool recompiler::translate_now(const std::vector<uint32_t> &addresses, std::string &error) {
  size_t at = 0;
  while (at < addresses.size()) {
    const size_t count = std::min<size_t>(addresses.size() - at, RECOMP_BATCH_LIMIT);
    std::vector<uint32_t> batch(addresses.begin() + long(at), addresses.begin() + long(at + count));
    at += count;
    if (!translate_batch(batch, error)) return false;
  }
  return true;
}

bool recompiler::translate_batch(const std::vector<uint32_t> &batch, std::string &error) {
  compile_job local;
  local.callbacks = callbacks;
  // Nothing to translate counts as success, and a module that install_module rejects is dropped
  // without an error.
  if (!generate_module(batch, local)) return true;
  local.compile();
  if (!local.error.empty()) {
    error = local.error;
    return false;
  }
  install_module(local);
  return true;
}

bool recompiler::service(std::string &error) {
  if (job) {
    // While a job is still compiling, nothing below runs, so no second job can start.
    if (job_done.load() != 1) return true;
    join_worker();
    const std::string job_error = job->error;
    if (job_error.empty()) install_module(*job);
    drop_job();
    job_done.store(0);
    if (!job_error.empty()) {
      error = job_error;
      return false;
    }
  }
  // A module that is no longer live loses its compiled code and its lists but keeps its place in
  // modules. That position is the number setup gave it and the number each of its entries records.
  for (recomp_module &mod : modules) {
    if (mod.live || !mod.compiler_state) continue;
    tcc_shim_delete(mod.compiler_state);
    mod.compiler_state = nullptr;
    mod.m = nullptr;
    std::vector<uint32_t>().swap(mod.covered);
    std::vector<uint16_t>().swap(mod.opcodes);
  }
  if (miss_queue.empty()) return true;
  std::vector<uint32_t> batch;
  batch.swap(miss_queue);
  if (std::getenv("RZ4K_RECOMP_DEBUG")) {
    // One text, so that the line goes out whole.
    char line[128];
    int n = std::snprintf(line, sizeof line, "translate %zu misses:", batch.size());
    for (size_t i = 0; i < batch.size() && i < 8; i++)
      n += std::snprintf(line + n, sizeof line - size_t(n), " %08X", batch[i]);
    standard_error_printf("%s\n", line);
  }
  // These halfwords go back from queued to unseen, so a later miss may queue them again.
  for (uint32_t a : batch) {
    const uint32_t p = a & RECOMP_AM;
    if (!in_code_space(p)) continue;
    uint8_t &state = halfword_state[dir_index(p)];
    if (state == HALFWORD_QUEUED) state = HALFWORD_UNSEEN;
  }
  // Misses beyond the limit wait for a later call; only one batch becomes a job.
  if (batch.size() > RECOMP_BATCH_LIMIT) {
    miss_queue.assign(batch.begin() + RECOMP_BATCH_LIMIT, batch.end());
    batch.resize(RECOMP_BATCH_LIMIT);
  }
  compile_job *next = new compile_job;
  next->callbacks = callbacks;
  if (!generate_module(batch, *next)) {
    delete next;
    return true;
  }
  job = next;
  job_done.store(0);
  if (!recomp_start_thread(worker, this, job)) {
    drop_job();
    error = "could not start the compile thread";
    return false;
  }
  return true;
}

// Memory may have changed while the job compiled. Each record's opcode and its slot must still
// match memory, and no entry may already exist for the same address. Any mismatch discards the
// whole module.
bool recompiler::install_module(compile_job &j) {
  bool ok = true;
  for (const insn_record &r : j.records) {
    const uint32_t p = r.addr & RECOMP_AM;
    if (fetch_halfword(r.addr) != r.opcode)
      ok = false;
    else if ((r.flow == FLOW_DELAYED_DIRECT || r.flow == FLOW_DELAYED_INDIRECT) && fetch_halfword(p + 2) != r.slot)
      ok = false;
    else if (in_code_space(p)) {
      const uint32_t d = dir[dir_index(p)];
      if (d != 0 && ents[d].vaddr == r.addr) ok = false;
    }
    if (!ok) break;
  }
  if (!ok) {
    if (j.compiler_state) tcc_shim_delete(j.compiler_state);
    j.compiler_state = nullptr;
    jobs_dropped++;
    return false;
  }
  const uint32_t i = uint32_t(modules.size());
  // setup gives the module the shared context and its number, which DYN compares against each
  // entry's module.
  j.setup(&C, i);
  compile_ms += j.elapsed_ms;
  recomp_module mod;
  mod.compiler_state = j.compiler_state;
  mod.m = j.m;
  mod.live = 1;
  j.compiler_state = nullptr;
  // Counts how many installed instructions cover each RAM halfword, stopping at the saturated
  // value. The write macros invalidate on any nonzero count.
  auto count_ram = [this](uint32_t q) {
    if (q >= ram_base && q - ram_base < ram_size) {
      uint8_t &count = codemap[(q - ram_base) / 2];
      if (count != CODEMAP_SATURATED) count++;
    }
  };
  for (uint32_t k = 0; k < j.records.size(); k++) {
    const insn_record &r = j.records[k];
    const uint32_t p = r.addr & RECOMP_AM;
    const uint32_t x = dir_index(p);
    const uint32_t old = dir[x];
    // The directory keeps one entry per physical halfword, and the newest one wins. A different
    // virtual address replacing an entry marks the halfword as aliased, and discover_code then
    // refuses to walk it again.
    if (old != 0 && ents[old].vaddr != r.addr) alias_taken[x] = 1;
    ents.push_back(E_{r.addr, i, k});
    dir[x] = uint32_t(ents.size() - 1);
    mod.covered.push_back(r.addr);
    mod.opcodes.push_back(r.opcode);
    count_ram(p);
    if (r.flow == FLOW_DELAYED_DIRECT || r.flow == FLOW_DELAYED_INDIRECT) {
      mod.covered.push_back(r.addr + 2);
      mod.opcodes.push_back(r.slot);
      count_ram(p + 2);
    }
  }
  // ents may have reallocated during push_back, so the pointers that modules read through C are
  // refreshed.
  C.dir = dir.data();
  C.ents = ents.data();
  modules.push_back(std::move(mod));
  modules_installed++;
  insns_translated += uint32_t(j.records.size());
  return true;
}
