/*
 * Implements a cursor-based JSON reader in which every function reads from c->pos and moves it
 * forward, and every failure goes through json_fail, which keeps only the first error's message
 * and position. json_object reads each key itself and hands the value to the caller's handler,
 * which reads it with json_string, json_number or json_tristate, or passes over it with
 * json_skip_value. Because failed is checked after each handler call, a handler only has to record
 * its error. json_error_line counts line feeds after parsing has stopped.
 */
#include "frontend/persist/json.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

void json_init(json_cursor *c, const char *text, size_t length) {
  c->start = text;
  c->pos = text;
  c->end = text + length;
  c->failed = false;
  c->error_at = nullptr;
  c->message[0] = '\0';
}

void json_fail(json_cursor *c, const char *message) {
  if (c->failed) return;
  c->failed = true;
  c->error_at = c->pos;
  // strncpy leaves the copy unterminated when the message fills the buffer, so the last byte is
  // set to NUL; at most 95 characters of a message are kept.
  std::strncpy(c->message, message, sizeof c->message - 1);
  c->message[sizeof c->message - 1] = '\0';
}

int json_error_line(const json_cursor *c) {
  // With no error recorded, the count runs up to the current position instead.
  const char *stop = c->error_at ? c->error_at : c->pos;
  int line = 1;
  for (const char *p = c->start; p < stop; ++p)
    if (*p == '\n') ++line;
  return line;
}

void json_skip_space(json_cursor *c) {
  while (c->pos < c->end && std::isspace(static_cast<unsigned char>(*c->pos))) ++c->pos;
}

bool json_literal(json_cursor *c, const char *word) {
  size_t n = std::strlen(word);
  // The length check comes first so memcmp never reads past end; only a prefix must match, so
  // "trueish" consumes "true".
  if (static_cast<size_t>(c->end - c->pos) < n || std::memcmp(c->pos, word, n) != 0) return false;
  c->pos += n;
  return true;
}

namespace {

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Skips white space and consumes `ch`, or records `message`.
bool expect_byte(json_cursor *c, char ch, const char *message) {
  json_skip_space(c);
  if (c->pos < c->end && *c->pos == ch) {
    ++c->pos;
    return true;
  }
  json_fail(c, message);
  return false;
}

}  // namespace

bool json_string(json_cursor *c, char *out, size_t out_size) {
  if (!expect_byte(c, '"', "expected a string")) return false;
  size_t n = 0;
  auto put = [&](char ch) {
    // One byte stays free for the terminator: with out_size 64 at most 63 characters are stored,
    // and later ones are still consumed but dropped.
    if (out && n + 1 < out_size) out[n++] = ch;
  };
  while (c->pos < c->end && *c->pos != '"') {
    char ch = *c->pos++;
    if (ch != '\\') {
      put(ch);
      continue;
    }
    // A backslash as the last byte leaves the loop, and the string is then reported as
    // unterminated.
    if (c->pos >= c->end) break;
    char e = *c->pos++;
    if (e == 'n') {
      put('\n');
    } else if (e == 't') {
      put('\t');
    } else if (e == 'r') {
      put('\r');
    } else if (e == 'u') {
      // Only hex digits belong to the escape: anything else, the closing
      // quote above all, is left for the string to go on with.
      unsigned code = 0;
      int digits = 0;
      while (digits < 4 && c->pos < c->end && hex_value(*c->pos) >= 0) {
        code = code * 16 + static_cast<unsigned>(hex_value(*c->pos++));
        ++digits;
      }
      // A NUL would silently end the field, so it becomes '?' like non-ASCII.
      put(code > 0 && code < 0x80 ? static_cast<char>(code) : '?');
    } else {
      put(e);
    }
  }
  // n never exceeds out_size - 1, so this write stays inside the buffer.
  if (out && out_size) out[n] = '\0';
  if (c->pos >= c->end) {
    json_fail(c, "unterminated string");
    return false;
  }
  ++c->pos;  // the closing quote
  return true;
}

double json_number(json_cursor *c) {
  json_skip_space(c);
  // strtod needs a terminated text and must not read past the end: copy every
  // byte it could possibly take (digits, signs, points, letters of exponents,
  // hex, inf and nan, and nan's parentheses).
  const char *p = c->pos;
  while (p < c->end && (std::isalnum(static_cast<unsigned char>(*p)) || (*p && std::strchr("+-._()", *p)))) ++p;
  // The copy stops at the cursor's end, so strtod cannot run past text that is not NUL-terminated.
  std::string text(c->pos, p);
  char *stop = nullptr;
  double v = std::strtod(text.c_str(), &stop);
  if (stop == text.c_str()) {
    json_fail(c, "expected a number");
    return 0;
  }
  // The copy matches the original byte for byte, so what strtod consumed maps straight onto pos.
  c->pos += stop - text.c_str();
  return v;
}

int32_t json_tristate(json_cursor *c) {
  json_skip_space(c);
  if (json_literal(c, "true")) return 1;
  if (json_literal(c, "false")) return 0;
  if (json_literal(c, "null")) return -1;
  json_fail(c, "expected true or false");
  return -1;
}

bool json_object(json_cursor *c, void *target, json_key_handler handler) {
  if (!expect_byte(c, '{', "expected an object")) return false;
  json_skip_space(c);
  // An empty object succeeds without calling the handler.
  if (c->pos < c->end && *c->pos == '}') {
    ++c->pos;
    return true;
  }
  for (;;) {
    char key[64];
    // Keys are cut to 63 bytes, so two long keys that share their first 63 bytes reach the handler
    // as the same key.
    if (!json_string(c, key, sizeof key) || !expect_byte(c, ':', "expected ':'")) return false;
    handler(c, key, target);
    if (c->failed) return false;
    json_skip_space(c);
    if (c->pos < c->end && *c->pos == ',') {
      ++c->pos;
      continue;
    }
    if (c->pos < c->end && *c->pos == '}') {
      ++c->pos;
      return true;
    }
    json_fail(c, "expected ',' or '}'");
    return false;
  }
}

void json_skip_value(json_cursor *c, int depth) {
  json_skip_space(c);
  // The depth is checked before the value is looked at, so even a number at depth 33 fails.
  if (depth >= 33) {
    json_fail(c, "nesting too deep");
    return;
  }
  if (c->pos >= c->end) {
    json_fail(c, "unexpected end");
    return;
  }
  char ch = *c->pos;
  if (ch == '"') {
    json_string(c, nullptr, 0);
    return;
  }
  if (ch == '{' || ch == '[') {
    bool is_object = ch == '{';
    char close = is_object ? '}' : ']';
    ++c->pos;
    json_skip_space(c);
    if (c->pos < c->end && *c->pos == close) {
      ++c->pos;
      return;
    }
    for (;;) {
      if (is_object) {
        if (!json_string(c, nullptr, 0) || !expect_byte(c, ':', "expected ':'")) return;
      }
      json_skip_value(c, depth + 1);
      if (c->failed) return;
      json_skip_space(c);
      if (c->pos < c->end && *c->pos == ',') {
        ++c->pos;
        continue;
      }
      if (c->pos < c->end && *c->pos == close) {
        ++c->pos;
        return;
      }
      json_fail(c, "expected ',' or a closing bracket");
      return;
    }
  }
  // Any other bare word is tried as a number and fails with "expected a number".
  if (json_literal(c, "true") || json_literal(c, "false") || json_literal(c, "null")) return;
  json_number(c);
}

int32_t json_to_i32(double v) {
  // NaN is the only value unequal to itself; in range the cast truncates, so 3.9 gives 3 and -3.9
  // gives -3.
  if (v != v) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
