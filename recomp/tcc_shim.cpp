#include "recomp/tcc_shim.h"

#include <libtcc.h>

#include <cstddef>
#include <mutex>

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
// 0.9.27 keeps the labels of the function it is compiling on a global stack
// and pops them only when the function ends. A compile that stops at an
// error inside a function leaves them there, and each label's name still
// points at them: the next compile in the process then pops or patches
// labels of a text that is gone (a crash, or a bogus "label used but not
// defined"). Unwind them as the end of a function would, keeping the
// symbols themselves (their pool is released with the last state).
struct tcc_sym {
  int v;
  unsigned short r, attributes;
  long long value;
  int type_t;
  tcc_sym *type_ref;
  tcc_sym *next, *prev, *prev_tok;
};
struct tcc_token {
  tcc_token *hash_next;
  tcc_sym *sym_define, *sym_label;
};
static_assert(offsetof(tcc_sym, prev_tok) == 48 && offsetof(tcc_token, sym_label) == 16);

extern "C" {
extern tcc_sym *global_label_stack;
extern tcc_sym *local_label_stack;
extern tcc_token **table_ident;
extern int tok_ident;
}

constexpr int TOK_IDENT = 256;

void unwind_labels(tcc_sym *&top) {
  for (tcc_sym *s = top; s; s = s->prev) {
    if (table_ident && s->v >= TOK_IDENT && s->v < tok_ident && table_ident[s->v - TOK_IDENT] &&
        table_ident[s->v - TOK_IDENT]->sym_label == s)
      table_ident[s->v - TOK_IDENT]->sym_label = s->prev_tok;
  }
  top = nullptr;
}

void recover_after_error() {
  unwind_labels(local_label_stack);
  unwind_labels(global_label_stack);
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
  collected += msg;
  collected += '\n';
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
