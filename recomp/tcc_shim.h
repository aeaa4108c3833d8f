#pragma once
#include <string>

struct TCCState;

// The one place that knows which libtcc series is installed. 0.9.27 keeps
// global compiler state, so every call that touches a state is serialised.

// Compiles text into executable memory. Returns the state, or null with the
// compiler's messages (each followed by a newline, at most about 2,000
// characters) in messages. symbols/values are bound before compiling.
TCCState *tcc_shim_compile(const std::string &text, const char *const *symbol_names, const void *const *symbol_values,
                           int symbol_count, std::string &messages, bool &started);
void *tcc_shim_symbol(TCCState *s, const char *name);
void tcc_shim_delete(TCCState *s);
