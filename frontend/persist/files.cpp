#include "frontend/persist/files.h"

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

#include "frontend/log.h"
#include "frontend/persist/paths.h"

namespace {

// Closes `fd` without letting the close change errno.
void close_keeping_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

char *file_read_all(const char *path, size_t *length, file_access *access) {
  if (length) *length = 0;
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENXIO) errno = NOT_A_REGULAR_FILE;  // a socket, or a device that is not there
    return nullptr;
  }
  char *buf = file_read_open(fd, length, access);
  close_keeping_errno(fd);
  return buf;
}

char *file_read_open(int fd, size_t *length, file_access *access) {
  if (length) *length = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  // Only a regular file has a size to read up to.
  if (kind_of(st) != name_kind::REGULAR_FILE) {
    errno = NOT_A_REGULAR_FILE;
    return nullptr;
  }
  const size_t size = size_t(st.st_size);
  char *buf = static_cast<char *>(std::malloc(size + 1));
  if (!buf) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, buf + got, size - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A file cut short while it was read ends early without an error of its own.
      const int error = n < 0 ? errno : EIO;
      std::free(buf);
      errno = error;
      return nullptr;
    }
    got += size_t(n);
  }
  buf[size] = '\0';
  if (length) *length = size;
  if (access) *access = {mode_t(st.st_mode & 0777), st.st_gid};
  return buf;
}

bool file_missing(int error) { return error == ENOENT || error == ENOTDIR; }

bool replaceable_after_failed_read(const char *path, int error) {
  if (file_missing(error)) return true;
  if (error != NOT_A_REGULAR_FILE) return false;
  log_printf("cannot read %s (%s)", path, error_text(error));
  return true;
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

// Whether `name` is that of a temporary ("<target>.tmp." and six letters or
// digits) of a target name that is not empty; `target` then holds it.
bool temporary_target(const char *name, char *target, size_t target_size) {
  const size_t n = std::strlen(name);
  if (n <= TEMP_INFIX_LENGTH + TEMP_RANDOM) return false;
  const size_t target_length = n - TEMP_RANDOM - TEMP_INFIX_LENGTH;
  if (std::memcmp(name + target_length, TEMP_INFIX, TEMP_INFIX_LENGTH) != 0) return false;
  for (size_t i = n - TEMP_RANDOM; i < n; i++)
    if (!is_temp_char(name[i])) return false;
  if (target_length >= target_size) return false;
  std::memcpy(target, name, target_length);
  target[target_length] = '\0';
  return true;
}

// Creates a fresh temporary beside `path`, its name in tmp; -1 on failure.
// `mode` less the umask.
int create_temporary(const char *path, char *tmp, size_t tmp_size, mode_t mode) {
  const int prefix = std::snprintf(tmp, tmp_size, "%s%s", path, TEMP_INFIX);
  if (prefix < 0 || size_t(prefix) + TEMP_RANDOM >= tmp_size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int attempt = 0; attempt < 64; attempt++) {
    uint64_t r = temp_random();
    for (size_t i = 0; i < TEMP_RANDOM; i++, r /= sizeof TEMP_CHARS - 1)
      tmp[size_t(prefix) + i] = TEMP_CHARS[r % (sizeof TEMP_CHARS - 1)];
    tmp[size_t(prefix) + TEMP_RANDOM] = '\0';
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, const void *data, size_t length) {
  const char *p = static_cast<const char *>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

// Removes a temporary that will not become a file, keeping the errno of the
// failure that gave it up.
void discard_temporary(int fd, const char *tmp) {
  const int saved = errno;
  ::unlink(tmp);
  ::close(fd);
  errno = saved;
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

// Gives the temporary `fd` the group of `access`, then its permission bits
// past the umask. Where the group cannot be given (the writer is not of it),
// the group bits go: they were granted to that group, not the writer's.
void give_access(int fd, const file_access &access) {
  mode_t mode = access.mode & 0777;
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_gid != access.group && ::fchown(fd, uid_t(-1), access.group) != 0))
    mode &= ~mode_t(070);
  // A file system without permission bits refuses or ignores this; the file
  // then gets the mode that file system gives every file, as before.
  ::fchmod(fd, mode);
}

// Writes the data into a fresh temporary beside `path` (its name in tmp) and
// onto the disk; returns its descriptor, still open and locked, or -1 with no
// temporary left behind. The lock is held until the temporary has its final
// name, so that the start-up clean-up of another instance leaves it alone.
// With `access` the temporary gets that group and those bits before any data
// goes in, and until its group is right it is the owner's alone: a private
// file's bytes are never readable by others on the way.
int write_temporary(const char *path, const void *data, size_t length, char *tmp, size_t tmp_size,
                    const file_access *access = nullptr) {
  // Any target that fits a path buffer gets a whole temporary name; one that
  // would be cut could name the target itself, which the failure path would
  // then delete.
  if (path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  const int fd = create_temporary(path, tmp, tmp_size, access ? access->mode & 0700 : 0666);
  if (fd < 0) return -1;
  if (temporary_created_hook) temporary_created_hook(tmp);
  ::flock(fd, LOCK_EX);
  if (access) give_access(fd, *access);
  if (temporary_made_hook) temporary_made_hook(tmp, path);
  // The data must be on disk before a rename makes it the target, or a crash
  // could leave a target that is empty or half written.
  if (write_all(fd, data, length) && ::fsync(fd) == 0) return fd;
  discard_temporary(fd, tmp);
  return -1;
}

// A move that never replaces an existing file: EEXIST when `to` exists.
bool move_no_replace(const char *from, const char *to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without that move: a hard link refuses an existing name
  // just the same, and the temporary's name then goes.
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

}  // namespace

namespace {

// What holds `path` (links not followed), described in *st; NOT_A_FILE, with
// errno NOT_A_REGULAR_FILE, is a name no save may take. A rename replaces
// whatever has the name; a symbolic link is replaced itself, and whatever it
// leads to stays as it was.
name_kind kind_for_a_save(const char *path, struct stat *st) {
  const name_kind held = name_kind_at(path, false, st);
  if (held == name_kind::NOT_A_FILE) errno = NOT_A_REGULAR_FILE;
  return held;
}

}  // namespace

bool name_takes_a_file(const char *path) {
  struct stat st;
  return kind_for_a_save(path, &st) != name_kind::NOT_A_FILE;
}

bool write_file_atomic(const char *path, const void *data, size_t length, const file_access *access) {
  struct stat st {};
  const name_kind held = kind_for_a_save(path, &st);
  if (held == name_kind::NOT_A_FILE) return false;
  // The replacement keeps who may read it.
  const file_access kept{mode_t(st.st_mode & 0777), st.st_gid};
  if (!access && held == name_kind::REGULAR_FILE) access = &kept;
  char tmp[TEMP_PATH_BUFFER];
  const int fd = write_temporary(path, data, length, tmp, sizeof tmp, access);
  if (fd < 0) return false;
  // Something else may have taken the name while the data went out. A short
  // window stays between this look and the rename: rename cannot be told to
  // replace only a file or a link.
  if (!name_takes_a_file(path) || std::rename(tmp, path) != 0) {
    discard_temporary(fd, tmp);
    return false;
  }
  sync_folder_of(path);
  ::close(fd);
  return true;
}

bool numbered_name(char *out, size_t size, const char *stem, int32_t k, const char *extension) {
  const int n = k == 1 ? std::snprintf(out, size, "%s%s", stem, extension)
                       : std::snprintf(out, size, "%s_%02d%s", stem, k, extension);
  return n >= 0 && size_t(n) < size;
}

bool numbered_name_of(const char *name, const char *stem, const char *extension) {
  char made[PATH_BUFFER];
  if (numbered_name(made, sizeof made, stem, 1, extension) && std::strcmp(made, name) == 0) return true;
  // Each number makes a longer stem, so the search ends with the name.
  for (int32_t k = 2; k <= NUMBERED_NAME_LAST; k++)
    if (numbered_name(made, sizeof made, stem, k, "") && std::strncmp(name, made, std::strlen(made)) == 0)
      return numbered_name_of(name, made, extension);
  return false;
}

bool take_numbered_name(const char *folder, const char *stem, const char *extension, char *name, size_t name_size,
                        char *path, const std::function<bool()> &take) {
  for (int32_t k = 1; k <= NUMBERED_NAME_LAST; k++) {
    if (!numbered_name(name, name_size, stem, k, extension) || !path_join(path, PATH_BUFFER, folder, name)) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (take()) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool write_file_new(const char *folder, const char *stem, const char *extension, const void *data, size_t length,
                    char *name, size_t name_size, char *path) {
  char tmp[TEMP_PATH_BUFFER];
  int fd = -1;
  // The data goes out once, beside the first name, and moves from there.
  const bool placed = take_numbered_name(folder, stem, extension, name, name_size, path, [&] {
    if (fd < 0 && (fd = write_temporary(path, data, length, tmp, sizeof tmp)) < 0) return false;
    return move_no_replace(tmp, path);
  });
  if (placed) {
    sync_folder_of(path);
    ::close(fd);
  } else if (fd >= 0) {
    discard_temporary(fd, tmp);
  }
  return placed;
}

int remove_leftover_temporaries(const char *folder, const std::function<bool(const char *target)> &own) {
  DIR *d = ::opendir(folder);
  if (!d) return 0;
  const time_t now = std::time(nullptr);
  int removed = 0;
  while (struct dirent *e = ::readdir(d)) {
    char target[sizeof e->d_name];
    if (!temporary_target(e->d_name, target, sizeof target) || !own(target)) continue;
    char full[TEMP_PATH_BUFFER];
    if (!path_join(full, sizeof full, folder, e->d_name)) continue;
    // Links are never followed: only the program's own regular files go.
    struct stat st;
    if (name_kind_at(full, false, &st) != name_kind::REGULAR_FILE) continue;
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
