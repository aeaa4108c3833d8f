#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct TCCState;

// The one place that knows which libtcc series is installed. 0.9.27 keeps
// global compiler state, so every call that touches a state is serialised.

// How far a compile got: a compiler state could not be made, or the memory a
// compile may need was not there, and the compiler was never started.
enum class tcc_shim_start : uint8_t { started, no_compiler, no_memory };

// libtcc does not survive an allocation that fails inside a compile, so a
// compile starts only when this much address space can be had just before
// it. Tests raise it to see a compile refused; 0 asks for none (the
// benchmark that measures what a compile takes).
extern size_t tcc_shim_compile_room;

// Compiles text into executable memory. Returns the state, or null with the
// compiler's messages (each followed by a newline, at most about 2,000
// characters) in messages, or with `start` saying why it never began.
// symbols/values are bound before compiling.
TCCState *tcc_shim_compile(const std::string &text, const char *const *symbol_names, const void *const *symbol_values,
                           int symbol_count, std::string &messages, tcc_shim_start &start);
void *tcc_shim_symbol(TCCState *s, const char *name);
void tcc_shim_delete(TCCState *s);
