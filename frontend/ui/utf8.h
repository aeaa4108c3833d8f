#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t UTF8_REPLACEMENT = 0xFFFD;

// Decodes the code point that starts at s (len > 0 bytes available) and
// returns how many bytes it takes. Malformed input gives UTF8_REPLACEMENT:
// a stray continuation byte costs one byte; a sequence whose n-th
// continuation byte is missing or not of the form 10xxxxxx costs the n bytes
// before it, so the byte that broke it starts the next code point. Overlong
// forms, surrogates and values above U+10FFFF decode as they are; the font
// draws them as '?' like any other code point it lacks.
int utf8_decode(const char *s, size_t len, uint32_t *cp);
