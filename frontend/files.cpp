#include "frontend/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

namespace {

// A temporary is named "<target>.tmp." and TEMP_RANDOM letters or digits,
// created exclusively, so that instances sharing a data folder never write
// into one another's temporary.
constexpr char TEMP_INFIX[] = ".tmp.";
constexpr size_t TEMP_INFIX_LENGTH = sizeof TEMP_INFIX - 1;
constexpr size_t TEMP_RANDOM = 6;
constexpr char TEMP_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Another instance may be mid-write on a temporary this young; older ones
// are a killed run's (a write takes seconds at most).
constexpr time_t LEFTOVER_MIN_AGE_SECONDS = 10 * 60;
// A path buffer with room for the suffix after a target that fills one.
constexpr size_t TEMP_PATH_BUFFER = PATH_BUFFER + 16;

uint64_t temp_random() {
  static std::atomic<uint64_t> counter{0};
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // splitmix64 over the time, the process and a per-process count: distinct
  // for processes started in the same instant, and O_EXCL catches the rest.
  uint64_t z = (uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec)) ^ (uint64_t(::getpid()) << 32) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool is_temp_char(char c) { return c != '\0' && std::strchr(TEMP_CHARS, c) != nullptr; }

// True for a name of write_file_atomic's own pattern with a non-empty target name.
bool is_temp_name(const char *name) {
  const size_t n = std::strlen(name);
  if (n <= TEMP_INFIX_LENGTH + TEMP_RANDOM) return false;
  const char *infix = name + n - TEMP_RANDOM - TEMP_INFIX_LENGTH;
  if (std::memcmp(infix, TEMP_INFIX, TEMP_INFIX_LENGTH) != 0) return false;
  for (size_t i = 0; i < TEMP_RANDOM; i++)
    if (!is_temp_char(infix[TEMP_INFIX_LENGTH + i])) return false;
  return true;
}

// Creates a fresh temporary beside `path`, its name in tmp; -1 on failure.
// Mode 0666 less the umask, as any new file of the program gets.
int create_temporary(const char *path, char *tmp, size_t tmp_size) {
  const int prefix = std::snprintf(tmp, tmp_size, "%s%s", path, TEMP_INFIX);
  if (prefix < 0 || size_t(prefix) + TEMP_RANDOM >= tmp_size) return -1;
  for (int attempt = 0; attempt < 64; attempt++) {
    uint64_t r = temp_random();
    for (size_t i = 0; i < TEMP_RANDOM; i++, r /= sizeof TEMP_CHARS - 1)
      tmp[size_t(prefix) + i] = TEMP_CHARS[r % (sizeof TEMP_CHARS - 1)];
    tmp[size_t(prefix) + TEMP_RANDOM] = '\0';
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, const void *data, size_t length) {
  const char *p = static_cast<const char *>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

// Makes a rename inside the folder of `path` durable: without it a power loss
// can bring back the old name although the call reported success.
void sync_folder_of(const char *path) {
  char folder[TEMP_PATH_BUFFER];
  path_copy(folder, sizeof folder, path);
  char *slash = std::strrchr(folder, '/');
  if (!slash)
    path_copy(folder, sizeof folder, ".");
  else
    slash[slash == folder ? 1 : 0] = '\0';
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The file is already in place and on disk; a folder that cannot be synced
  // (some file systems refuse) cannot undo that, so it is not a failure.
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool write_file_atomic(const char *path, const void *data, size_t length) {
  // Any target that fits a path buffer gets a whole temporary name; one that
  // would be cut could name the target itself, which the failure path below
  // would then delete.
  char tmp[TEMP_PATH_BUFFER];
  if (path[0] == '\0') return false;
  const int fd = create_temporary(path, tmp, sizeof tmp);
  if (fd < 0) return false;
  // Held until the rename is done, so that the start-up clean-up of another
  // instance leaves this temporary alone.
  ::flock(fd, LOCK_EX);
  // The data must be on disk before the rename makes it the target, or a
  // crash could leave a target that is empty or half written.
  if (write_all(fd, data, length) && ::fsync(fd) == 0 && std::rename(tmp, path) == 0) {
    sync_folder_of(path);
    ::close(fd);
    return true;
  }
  ::unlink(tmp);
  ::close(fd);
  return false;
}

int remove_leftover_temporaries(const char *folder, bool sub_folders) {
  DIR *d = ::opendir(folder);
  if (!d) return 0;
  const time_t now = std::time(nullptr);
  int removed = 0;
  while (struct dirent *e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    char full[TEMP_PATH_BUFFER];
    if (!path_join(full, sizeof full, folder, e->d_name)) continue;
    struct stat st;
    if (::lstat(full, &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (sub_folders) removed += remove_leftover_temporaries(full, false);
      continue;
    }
    // Links are never followed: only the program's own regular files go.
    if (!S_ISREG(st.st_mode) || !is_temp_name(e->d_name)) continue;
    if (st.st_mtime > now - LEFTOVER_MIN_AGE_SECONDS) continue;
    const int fd = ::open(full, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A writer holds its lock until the rename: a locked temporary is live.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(full) == 0) removed++;
    ::close(fd);
  }
  ::closedir(d);
  return removed;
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
