#include "frontend/files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/paths.h"

char *file_read_all(const char *path, size_t *length) {
  if (length) *length = 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  // A folder opens fine on Linux but has no bytes to give.
  struct stat st;
  if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode) || std::fseek(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return nullptr;
  }
  long size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  char *buf = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1));
  if (!buf) {
    std::fclose(f);
    return nullptr;
  }
  size_t got = std::fread(buf, 1, static_cast<size_t>(size), f);
  std::fclose(f);
  if (got != static_cast<size_t>(size)) {
    std::free(buf);
    return nullptr;
  }
  buf[size] = '\0';
  if (length) *length = static_cast<size_t>(size);
  return buf;
}

bool write_file_atomic(const char *path, const void *data, size_t length) {
  char tmp[PATH_BUFFER];
  int n = std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
  // A cut name could equal the target itself, which the failure path below
  // would then delete: refuse instead.
  if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) return false;

  FILE *f = std::fopen(tmp, "wb");
  if (!f) return false;
  size_t written = length ? std::fwrite(data, 1, length, f) : 0;
  bool ok = written == length;
  ok = std::fflush(f) == 0 && ok;
  // The data must be on disk before the rename makes it the target, or a
  // crash could leave a target that is empty or half written.
  ok = ok && ::fsync(fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(tmp, path) == 0) return true;
  std::remove(tmp);
  return false;
}

int dir_entry_compare(const dir_entry &a, const dir_entry &b) {
  if (a.is_dir != b.is_dir) return a.is_dir ? -1 : 1;
  return ::strcasecmp(a.name, b.name);
}

int dir_list(const char *folder, dir_entry **out) {
  *out = nullptr;
  int capacity = 64;
  dir_entry *rows = static_cast<dir_entry *>(std::malloc(sizeof(dir_entry) * capacity));
  if (!rows) return -1;
  DIR *d = ::opendir(folder);
  if (!d) {
    std::free(rows);
    return -1;
  }
  int count = 0;
  while (struct dirent *e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char full[PATH_BUFFER];
    // A cut path would name some other file and give it the wrong kind.
    if (!path_join(full, sizeof full, folder, e->d_name)) continue;
    struct stat st;
    if (::stat(full, &st) != 0) continue;  // a dangling link
    if (count == capacity) {
      dir_entry *grown = static_cast<dir_entry *>(std::realloc(rows, sizeof(dir_entry) * capacity * 2));
      if (!grown) break;  // keep what was read
      rows = grown;
      capacity *= 2;
    }
    dir_entry &row = rows[count++];
    path_copy(row.name, sizeof row.name, e->d_name);
    row.is_dir = S_ISDIR(st.st_mode) ? 1 : 0;
  }
  ::closedir(d);
  std::sort(rows, rows + count, [](const dir_entry &a, const dir_entry &b) { return dir_entry_compare(a, b) < 0; });
  *out = rows;
  return count;
}

int dir_list_roots(dir_entry **out) {
  *out = nullptr;
  dir_entry *rows = static_cast<dir_entry *>(std::malloc(sizeof(dir_entry) * 6));
  if (!rows) return -1;
  int count = 0;
  auto add = [&](const char *path) {
    path_copy(rows[count].name, sizeof rows[count].name, path);
    rows[count].is_dir = 1;
    ++count;
  };
  char home[PATH_BUFFER];
  if (home_dir(home, sizeof home)) add(home);
  for (const char *p : {"/", "/run/media", "/media", "/mnt", "/home"})
    if (path_is_dir(p)) add(p);
  *out = rows;
  return count;
}
