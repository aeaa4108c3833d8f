#pragma once
#include <cstddef>
#include <cstdint>

// settings.ini held in memory as (section, key, value) texts in the order each
// pair was first stored. The store knows no key names; it keeps every pair it
// read, so keys the frontend does not know survive each save in their place.

struct settings_entry {
  char section[48];  // cut to 47 bytes
  char key[64];      // cut to 63 bytes
  char value[2048];  // cut to 2047 bytes
};

// One slot of a store's index: an entry number plus one (0 marks a free
// slot) and the hash of that entry's section and key.
struct settings_slot {
  int32_t entry;
  uint32_t hash;
};

// A zero-filled store is empty and valid. No two entries share section and key.
struct settings_store {
  settings_entry *entries;
  int32_t count;
  int32_t capacity;
  // The entries by section and key, an open-addressing table twice the
  // capacity in size, so that a file of many keys loads in time proportional
  // to its length.
  settings_slot *index;
};

// Adds every key line of the file (the store is not emptied first); false and
// no change when the file cannot be read, errno telling why.
bool settings_load(settings_store *store, const char *path);
// Parses INI text of `length` bytes as settings_load does; a UTF-8
// byte-order mark at its start is skipped.
void settings_parse(settings_store *store, const char *text, size_t length);
// Replaces an existing pair's value in place or appends; when the array cannot
// grow the value is dropped.
void settings_set(settings_store *store, const char *section, const char *key, const char *value);
void settings_set_int(settings_store *store, const char *section, const char *key, int32_t value);
// The stored value or null; valid until the next settings_set that appends.
const char *settings_get(const settings_store *store, const char *section, const char *key);
// strtol in base 0 (so 0x1F is 31 and 010 is 8); the default when the pair is
// missing, empty or holds no digits.
int32_t settings_get_int(const settings_store *store, const char *section, const char *key, int32_t fallback);
// The whole store as settings.ini text in a malloc'd buffer (caller frees);
// null when memory runs out.
char *settings_format(const settings_store *store, size_t *length);
// Writes the store through write_file_atomic; false when memory runs out or
// the write fails (errno tells why). A path that is a symbolic link is
// written through to the file it leads to, replaced in that file's folder,
// when that is a regular file or nothing; a link to a FIFO, device, socket or
// folder is refused (NOT_A_REGULAR_FILE) and one that never ends (ELOOP).
bool settings_save(const settings_store *store, const char *path);
void settings_clear(settings_store *store);
