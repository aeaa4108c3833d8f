#include "recomp/tcc_shim.h"

#include <libtcc.h>
#include <sys/mman.h>

#include <mutex>
#include <new>

namespace {

std::mutex &tcc_mutex() {
  static std::mutex m;
  return m;
}

// 0.9.27 asks where to place the code; the 0.9.28 series always manages it
// itself and dropped the second argument along with TCC_RELOCATE_AUTO.
int relocate(TCCState *s) {
#ifdef TCC_RELOCATE_AUTO
  return tcc_relocate(s, TCC_RELOCATE_AUTO);
#else
  return tcc_relocate(s);
#endif
}

#ifdef TCC_RELOCATE_AUTO
// 0.9.27 keeps the labels of the function it is compiling on two global
// stacks and empties them only when the function ends. A compile that stops
// at an error inside a function frees the symbols (all of a compile's
// symbols go when it ends) but leaves the stack heads pointing at them: the
// next compile in the process then pops freed labels (a crash, or a bogus
// "label used but not defined"). Nothing else refers to them any more.
extern "C" {
extern void *global_label_stack;
extern void *local_label_stack;
}

void recover_after_error() {
  global_label_stack = nullptr;
  local_label_stack = nullptr;
}
#else
void recover_after_error() {}
#endif

// A failed allocation inside libtcc leaves its state half freed (a crash in
// the compile that follows, or in this one's clean-up), so the memory is
// asked for first: mapped writable, which the address-space limit and a
// strict overcommit both count, never touched, and given back just before
// the compile takes it. The worst modules measured (walked from one entry
// to the 24,000-instruction limit through memory loads or stores; see
// BM_CompileAddressSpace) peaked at 52 MiB of address space in the compile
// and the relocation. Twice that leaves room for the way the compile
// thread's allocator maps its heaps and for the other threads that allocate
// meanwhile.
bool room_for_a_compile() {
  if (tcc_shim_compile_room == 0) return true;
  void *room = mmap(nullptr, tcc_shim_compile_room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, tcc_shim_compile_room);
  return true;
}

}  // namespace

size_t tcc_shim_compile_room = size_t{104} << 20;

// Collects every error and warning, dropping further ones once the text has
// reached 2,000 characters.
void recomp_tcc_error(void *opaque, const char *msg) {
  std::string &collected = *static_cast<std::string *>(opaque);
  if (collected.size() >= 2000) return;
  // Called from within the compiler's C code, which no exception may cross:
  // a message that finds no memory is dropped.
  try {
    collected += msg;
    collected += '\n';
  } catch (const std::bad_alloc &) {
  }
}

TCCState *tcc_shim_compile(const std::string &text, const char *const *symbol_names, const void *const *symbol_values,
                           int symbol_count, std::string &messages, tcc_shim_start &start) {
  std::lock_guard<std::mutex> lock(tcc_mutex());
  start = tcc_shim_start::no_memory;
  if (!room_for_a_compile()) return nullptr;
  start = tcc_shim_start::no_compiler;
  TCCState *s = tcc_new();
  if (!s) return nullptr;
  start = tcc_shim_start::started;
  tcc_set_error_func(s, &messages, recomp_tcc_error);
  // The generated text needs no library and no header.
  tcc_set_options(s, "-nostdlib -nostdinc");
  tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
  for (int i = 0; i < symbol_count; i++) tcc_add_symbol(s, symbol_names[i], symbol_values[i]);
  if (tcc_compile_string(s, text.c_str()) < 0) {
    recover_after_error();
    tcc_delete(s);
    return nullptr;
  }
  if (relocate(s) < 0) {
    tcc_delete(s);
    return nullptr;
  }
  return s;
}

void *tcc_shim_symbol(TCCState *s, const char *name) {
  std::lock_guard<std::mutex> lock(tcc_mutex());
  return tcc_get_symbol(s, name);
}

void tcc_shim_delete(TCCState *s) {
  std::lock_guard<std::mutex> lock(tcc_mutex());
  tcc_delete(s);
}
