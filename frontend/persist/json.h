#pragma once
#include <cstddef>
#include <cstdint>

// A small reader for the JSON of game profiles. It is deliberately lenient in
// the ways profile files have always been read (numbers are whatever strtod
// takes, unknown escapes stand for themselves, \u gives ASCII or '?') and
// stops at the first error, keeping that error's message and position.

struct json_cursor {
  const char *start;  // the beginning of the text, for line numbers
  const char *pos;    // the next byte to read
  const char *end;    // one past the last byte; the text need not end in NUL
  bool failed;
  const char *error_at;  // where the first error was found
  char message[96];      // the first error's message; later errors never replace it
};

void json_init(json_cursor *c, const char *text, size_t length);
// Records an error unless one is already recorded.
void json_fail(json_cursor *c, const char *message);
// 1 plus the line feeds before the first error's position.
int json_error_line(const json_cursor *c);
void json_skip_space(json_cursor *c);

// Called for each member of an object with the cursor on the member's value;
// the handler reads or skips that value.
using json_key_handler = void (*)(json_cursor *c, const char *key, void *target);

// Parses one object, calling `handler` per member; false on any error.
bool json_object(json_cursor *c, void *target, json_key_handler handler);
// Reads a string into `out` (cut to out_size - 1 bytes; null skips it).
bool json_string(json_cursor *c, char *out, size_t out_size);
// Reads a number with strtod; 0 and an error when nothing converts.
double json_number(json_cursor *c);
// true, false, null as 1, 0, -1; anything else is an error and gives -1.
int32_t json_tristate(json_cursor *c);
// Consumes `word` when the text continues with it.
bool json_literal(json_cursor *c, const char *word);
// Skips one value of any kind; containers may nest 32 deep below `depth` 0.
void json_skip_value(json_cursor *c, int depth);

// A JSON number as a 32-bit integer, truncated toward zero; out-of-range
// values saturate and NaN gives INT32_MIN, so no range check downstream can
// be fooled into taking it.
int32_t json_to_i32(double v);
