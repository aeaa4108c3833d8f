#include "frontend/settings_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/files.h"
#include "frontend/owned.h"

// A value holding a line break (a folder or ROM file named with one) would
// split into several lines and could plant keys or sections on reload; one
// with blanks or tabs at either end would lose them. Such a value is written
// as " \t" after the '=' followed by the value with '\', line feed, carriage
// return and tab escaped, and a final blank as "\s". Every other value is
// written raw, exactly as before. The marker cannot clash with a raw value:
// the reader drops a raw value's leading blanks and tabs, so no value read
// back from a raw line ever starts with them.
namespace {

constexpr char ESCAPE_MARK[] = " \t";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void copy_cut(char *dst, size_t dst_size, const char *src, size_t n) {
  if (n > dst_size - 1) n = dst_size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

bool needs_escape(const char *value) {
  size_t n = std::strlen(value);
  return n > 0 && (is_blank(value[0]) || is_blank(value[n - 1]) || std::strpbrk(value, "\r\n"));
}

// Writes the escaped form (without the marker); `out` holds 2 x 2047 + 1 bytes.
size_t escape_value(const char *value, char *out) {
  size_t n = 0;
  for (const char *p = value; *p; ++p) {
    char c = *p;
    char esc = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : (c == ' ' && !p[1]) ? 's' : 0;
    if (esc) {
      out[n++] = '\\';
      out[n++] = esc;
    } else {
      out[n++] = c;
    }
  }
  out[n] = '\0';
  return n;
}

// Decodes an escaped value into `out` (2048 bytes); an unknown escape stays as written.
void unescape_value(const char *text, size_t len, char *out, size_t out_size) {
  size_t n = 0;
  for (size_t i = 0; i < len && n + 1 < out_size; ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < len) {
      char e = text[i + 1];
      char decoded = e == '\\' ? '\\' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 's' ? ' ' : 0;
      if (decoded) {
        out[n++] = decoded;
        ++i;
        continue;
      }
    }
    out[n++] = c;
  }
  out[n] = '\0';
}

void parse_line(settings_store *store, char *section, const char *line, size_t len) {
  // Texts are C strings: a NUL byte ends what the line can say.
  const char *nul = static_cast<const char *>(std::memchr(line, '\0', len));
  const char *end = nul ? nul : line + len;
  while (line < end && is_blank(*line)) ++line;
  while (end > line && is_line_end_space(end[-1])) --end;
  if (line == end || *line == '#' || *line == ';') return;

  if (*line == '[') {
    const char *close = static_cast<const char *>(std::memchr(line + 1, ']', static_cast<size_t>(end - line - 1)));
    if (close) copy_cut(section, 48, line + 1, static_cast<size_t>(close - line - 1));
    return;
  }
  const char *eq = static_cast<const char *>(std::memchr(line, '=', static_cast<size_t>(end - line)));
  if (!eq) return;
  // Cut before trimming, so a cut key cannot end in a blank that the next load would drop.
  const char *key_end = eq - line > 63 ? line + 63 : eq;
  while (key_end > line && is_line_end_space(key_end[-1])) --key_end;
  char key[64];
  copy_cut(key, sizeof key, line, static_cast<size_t>(key_end - line));

  const char *raw = eq + 1;
  char value[2048];
  if (static_cast<size_t>(end - raw) >= 2 && std::memcmp(raw, ESCAPE_MARK, 2) == 0) {
    unescape_value(raw + 2, static_cast<size_t>(end - raw - 2), value, sizeof value);
  } else {
    while (raw < end && is_blank(*raw)) ++raw;
    copy_cut(value, sizeof value, raw, static_cast<size_t>(end - raw));
  }
  settings_set(store, section, key, value);
}

}  // namespace

void settings_parse(settings_store *store, const char *text, size_t length) {
  char section[48] = "";
  const char *p = text;
  const char *end = text + length;
  while (p < end) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *line_end = nl ? nl : end;
    parse_line(store, section, p, static_cast<size_t>(line_end - p));
    p = nl ? nl + 1 : end;
  }
}

bool settings_load(settings_store *store, const char *path) {
  size_t length = 0;
  const malloc_ptr<char> text(file_read_all(path, &length));
  if (!text) return false;
  settings_parse(store, text.get(), length);
  return true;
}

void settings_set(settings_store *store, const char *section, const char *key, const char *value) {
  // Compare the texts as they would be stored, so a long name finds its own cut entry.
  settings_entry probe;
  copy_cut(probe.section, sizeof probe.section, section, std::strlen(section));
  copy_cut(probe.key, sizeof probe.key, key, std::strlen(key));
  for (int32_t i = 0; i < store->count; ++i) {
    settings_entry &e = store->entries[i];
    if (std::strcmp(e.section, probe.section) == 0 && std::strcmp(e.key, probe.key) == 0) {
      copy_cut(e.value, sizeof e.value, value, std::strlen(value));
      return;
    }
  }
  if (store->count == store->capacity) {
    if (store->capacity > INT32_MAX / 2) return;
    int32_t grown_capacity = store->capacity ? store->capacity * 2 : 64;
    auto *grown = static_cast<settings_entry *>(
        std::realloc(store->entries, sizeof(settings_entry) * static_cast<size_t>(grown_capacity)));
    if (!grown) return;
    store->entries = grown;
    store->capacity = grown_capacity;
  }
  settings_entry &e = store->entries[store->count++];
  std::memcpy(e.section, probe.section, sizeof e.section);
  std::memcpy(e.key, probe.key, sizeof e.key);
  copy_cut(e.value, sizeof e.value, value, std::strlen(value));
}

void settings_set_int(settings_store *store, const char *section, const char *key, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  settings_set(store, section, key, text);
}

const char *settings_get(const settings_store *store, const char *section, const char *key) {
  for (int32_t i = 0; i < store->count; ++i) {
    const settings_entry &e = store->entries[i];
    if (std::strcmp(e.section, section) == 0 && std::strcmp(e.key, key) == 0) return e.value;
  }
  return nullptr;
}

int32_t settings_get_int(const settings_store *store, const char *section, const char *key, int32_t fallback) {
  const char *value = settings_get(store, section, key);
  if (!value || !*value) return fallback;
  char *end = nullptr;
  long v = std::strtol(value, &end, 0);
  if (end == value) return fallback;
  return static_cast<int32_t>(v);
}

char *settings_format(const settings_store *store, size_t *length) {
  static const char header[] = "# Settings written by the frontend. Safe to edit while the game is closed.\n";
  size_t size = static_cast<size_t>(store->count) * 160 + 4096;
  malloc_ptr<char> owned(static_cast<char *>(std::malloc(size)));
  char *buf = owned.get();
  if (!buf) return nullptr;
  size_t used = 0;
  auto put = [&](const char *text, size_t n) {
    std::memcpy(buf + used, text, n);
    used += n;
  };
  put(header, sizeof header - 1);

  char escaped[2 * 2048 + 1];
  for (int32_t i = 0; i < store->count; ++i) {
    const char *section = store->entries[i].section;
    bool seen = false;
    for (int32_t j = 0; j < i && !seen; ++j) seen = std::strcmp(store->entries[j].section, section) == 0;
    if (seen) continue;
    size_t section_len = std::strlen(section);
    // The section header fits: each key line below leaves at least 64 bytes spare.
    put("\n[", 2);
    put(section, section_len);
    put("]\n", 2);
    for (int32_t j = i; j < store->count; ++j) {
      const settings_entry &e = store->entries[j];
      if (std::strcmp(e.section, section) != 0) continue;
      const char *value = e.value;
      size_t value_len;
      bool marked = needs_escape(value);
      if (marked) {
        value_len = escape_value(value, escaped);
        value = escaped;
      } else {
        value_len = std::strlen(value);
      }
      size_t key_len = std::strlen(e.key);
      // The marker's tab is covered by the slack, which also leaves room for the next section header.
      if (used + key_len + value_len + 68 > size) {
        size_t grown_size = key_len + value_len + 4 + 2 * size;
        char *grown = static_cast<char *>(std::realloc(buf, grown_size));
        if (!grown) return nullptr;
        (void)owned.release();  // realloc took the old block
        owned.reset(grown);
        buf = grown;
        size = grown_size;
      }
      put(e.key, key_len);
      put(" = ", 3);
      if (marked) put(ESCAPE_MARK + 1, 1);  // " = " already holds the marker's blank
      put(value, value_len);
      put("\n", 1);
    }
  }
  *length = used;
  return owned.release();
}

bool settings_save(const settings_store *store, const char *path) {
  size_t length = 0;
  const malloc_ptr<char> text(settings_format(store, &length));
  return text && write_file_atomic(path, text.get(), length);
}

void settings_clear(settings_store *store) {
  std::free(store->entries);
  store->entries = nullptr;
  store->count = 0;
  store->capacity = 0;
}
