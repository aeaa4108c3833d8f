#include "recomp/tcc_shim.h"

#include <libtcc.h>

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

}  // namespace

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
                           int symbol_count, std::string &messages, bool &started) {
  std::lock_guard<std::mutex> lock(tcc_mutex());
  started = false;
  TCCState *s = tcc_new();
  if (!s) return nullptr;
  started = true;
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
