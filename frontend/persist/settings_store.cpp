#include "frontend/persist/settings_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/owned.h"
#include "frontend/persist/files.h"
#include "frontend/persist/paths.h"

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

// FNV-1a over the texts, each followed by a byte no text holds.
uint32_t text_hash(const char *a, const char *b) {
  uint32_t h = 2166136261u;
  for (const char *t : {a, b}) {
    for (const char *p = t; p && *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
    h = (h ^ 0xFFu) * 16777619u;
  }
  return h;
}

// The slot of an open-addressing table (a power of two in size, never full)
// that holds the entry `same` accepts, or the free slot where it would go.
// Entries are looked at only when their hashes match, so that a table over a
// large array touches little of it.
template <class Same>
uint32_t probe(const settings_slot *table, int32_t size, uint32_t hash, Same same) {
  const uint32_t mask = uint32_t(size) - 1;
  uint32_t at = hash & mask;
  while (table[at].entry != 0 && !(table[at].hash == hash && same(table[at].entry - 1))) at = (at + 1) & mask;
  return at;
}

// The index is twice the capacity in size, so never full.
int32_t index_size(const settings_store *store) { return 2 * store->capacity; }

uint32_t index_slot(const settings_store *store, const char *section, const char *key, uint32_t hash) {
  return probe(store->index, index_size(store), hash, [&](int32_t i) {
    const settings_entry &e = store->entries[i];
    return std::strcmp(e.section, section) == 0 && std::strcmp(e.key, key) == 0;
  });
}

// Room for one more entry: the array and its index grow together, the index
// first, so that a failure leaves the store as it was.
bool make_room(settings_store *store) {
  if (store->count < store->capacity) return true;
  if (store->capacity > INT32_MAX / 4) return false;
  const int32_t grown_capacity = store->capacity ? store->capacity * 2 : 64;
  const int32_t grown_index_size = grown_capacity * 2;
  auto *index = static_cast<settings_slot *>(std::calloc(size_t(grown_index_size), sizeof(settings_slot)));
  if (!index) return false;
  auto *grown = static_cast<settings_entry *>(
      std::realloc(store->entries, sizeof(settings_entry) * static_cast<size_t>(grown_capacity)));
  if (!grown) {
    std::free(index);
    return false;
  }
  // Every pair is distinct: each goes to the first free slot from its hash.
  for (int32_t i = 0; i < index_size(store); ++i)
    if (store->index[i].entry != 0)
      index[probe(index, grown_index_size, store->index[i].hash, [](int32_t) { return false; })] = store->index[i];
  store->entries = grown;
  store->capacity = grown_capacity;
  std::free(store->index);
  store->index = index;
  return true;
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

// One line of INI text: a section header changes `section`, a key line is
// set in the store.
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
  // Editors that save UTF-8 with a byte-order mark put it before the first
  // section header, which would otherwise not be one.
  if (length >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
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
  char cut_section[sizeof settings_entry::section], cut_key[sizeof settings_entry::key];
  copy_cut(cut_section, sizeof cut_section, section, std::strlen(section));
  copy_cut(cut_key, sizeof cut_key, key, std::strlen(key));
  const uint32_t hash = text_hash(cut_section, cut_key);
  if (store->index) {
    const settings_slot &found = store->index[index_slot(store, cut_section, cut_key, hash)];
    if (found.entry != 0) {
      settings_entry &e = store->entries[found.entry - 1];
      copy_cut(e.value, sizeof e.value, value, std::strlen(value));
      return;
    }
  }
  if (!make_room(store)) return;
  const int32_t i = store->count++;
  settings_entry &e = store->entries[i];
  std::memcpy(e.section, cut_section, sizeof e.section);
  std::memcpy(e.key, cut_key, sizeof e.key);
  copy_cut(e.value, sizeof e.value, value, std::strlen(value));
  store->index[index_slot(store, e.section, e.key, hash)] = settings_slot{i + 1, hash};
}

void settings_set_int(settings_store *store, const char *section, const char *key, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  settings_set(store, section, key, text);
}

const char *settings_get(const settings_store *store, const char *section, const char *key) {
  if (!store->index) return nullptr;
  const settings_slot &found = store->index[index_slot(store, section, key, text_hash(section, key))];
  return found.entry != 0 ? store->entries[found.entry - 1].value : nullptr;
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

  // Each section's entries chained in entry order: next[i] follows entry i in
  // its section, last[i] ends the chain of the section whose first entry is i
  // (-1 for entries that are not first), found through a table of sections.
  const size_t n = static_cast<size_t>(store->count);
  const int32_t table_size = store->capacity > 0 ? index_size(store) : 1;
  const malloc_ptr<int32_t> links(static_cast<int32_t *>(std::malloc(2 * n * sizeof(int32_t) + 1)));
  const malloc_ptr<settings_slot> sections(
      static_cast<settings_slot *>(std::calloc(size_t(table_size), sizeof(settings_slot))));
  if (!links || !sections) return nullptr;
  int32_t *next = links.get(), *last = links.get() + n;
  for (int32_t i = 0; i < store->count; ++i) {
    const char *section = store->entries[i].section;
    const uint32_t hash = text_hash(section, nullptr);
    settings_slot &slot = sections.get()[probe(sections.get(), table_size, hash, [&](int32_t first) {
      return std::strcmp(store->entries[first].section, section) == 0;
    })];
    next[i] = last[i] = -1;
    if (slot.entry == 0) {
      slot = settings_slot{i + 1, hash};
      last[i] = i;
    } else {
      const int32_t first = slot.entry - 1;
      next[last[first]] = i;
      last[first] = i;
    }
  }

  char escaped[2 * 2048 + 1];
  for (int32_t i = 0; i < store->count; ++i) {
    if (last[i] < 0) continue;  // written with the first entry of its section
    const char *section = store->entries[i].section;
    size_t section_len = std::strlen(section);
    // The section header fits: each key line below leaves at least 64 bytes spare.
    put("\n[", 2);
    put(section, section_len);
    put("]\n", 2);
    for (int32_t j = i; j >= 0; j = next[j]) {
      const settings_entry &e = store->entries[j];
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
  if (!text) {
    errno = ENOMEM;
    return false;
  }
  // A settings.ini that a dotfile manager links elsewhere stays a link. The
  // link is written through only where it ends at a regular file or at
  // nothing; write_file_atomic refuses anything else there.
  char target[PATH_BUFFER];
  path_follow_links(path, target, sizeof target);
  if (name_kind_at(target, false, nullptr) == name_kind::LINK) {
    errno = ELOOP;  // a loop, or a link too long to follow: it ends nowhere
    return false;
  }
  return write_file_atomic(target, text.get(), length);
}

void settings_clear(settings_store *store) {
  std::free(store->entries);
  std::free(store->index);
  *store = settings_store{};
}
