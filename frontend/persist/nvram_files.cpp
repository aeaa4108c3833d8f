#include "frontend/persist/nvram_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/owned.h"
#include "frontend/persist/files.h"
#include "frontend/persist/paths.h"
#include "frontend/ui/menu.h"

namespace {

bool reserve(size_t size) {
  frontend_state &f = frontend;
  if (size <= f.nvram_capacity) return true;
  void *grown = std::realloc(f.nvram_buffer, size);
  if (!grown) return false;
  f.nvram_buffer = static_cast<uint8_t *>(grown);
  f.nvram_capacity = size;
  return true;
}

// The name of a game's NVRAM file in nvram/: "<id>-<fingerprint>.nv", one
// per game version and ROM set. A refused file is kept beside it as
// "<name>.bad", moved there whole, never written through a temporary.
bool nvram_file_name(const char *id, uint32_t fingerprint, char *out, size_t size) {
  const int n = std::snprintf(out, size, "%s-%08X.nv", id, fingerprint);
  return n >= 0 && size_t(n) < size;
}

}  // namespace

bool is_nvram_file_name(const char *name, const char *id) {
  const size_t length = std::strlen(id);
  if (std::strncmp(name, id, length) != 0 || name[length] != '-') return false;
  // The fingerprint is read back, and the name made again from it.
  const unsigned long fingerprint = std::strtoul(name + length + 1, nullptr, 16);
  char made[PATH_BUFFER];
  return fingerprint <= UINT32_MAX && nvram_file_name(id, uint32_t(fingerprint), made, sizeof made) &&
         std::strcmp(made, name) == 0;
}

void nvram_file_path(char *out, size_t size) {
  const game_adapter &a = *frontend.adapter;
  char name[128];
  nvram_file_name(a.id, a.rom_fingerprint ? a.rom_fingerprint() : 0u, name, sizeof name);
  path_join(out, size, frontend.nvram_dir, name);
}

size_t nvram_buffer_capacity() { return frontend.nvram_capacity; }

void nvram_buffer_free() {
  std::free(frontend.nvram_buffer);
  frontend.nvram_buffer = nullptr;
  frontend.nvram_capacity = 0;
}

namespace {

// The file the adapter refused is kept beside as "<name>.bad" (replacing an
// older copy) before anything is written over it: it may be the only copy of
// a player's scores, from another version or a half-restored backup. Only a
// regular file or a link is replaced there: with a FIFO, device, socket or
// folder under that name the save fails (NOT_A_REGULAR_FILE) and the refused
// file stays where it is, until the name is free. `kept` receives the name.
// The new file takes the refused file's permission bits and group, as it
// would have had it been replaced in place; a link is replaced by a file
// like any new one.
bool keep_refused_file(const char *path, char *kept, size_t kept_size) {
  frontend_state &f = frontend;
  if (!f.nvram_refused) return true;
  if (!path_is_file(path)) {
    f.nvram_refused = 0;  // gone already: nothing to keep
    return true;
  }
  if (std::snprintf(kept, kept_size, "%s.bad", path) >= int(kept_size)) {
    kept[0] = '\0';  // a cut name is no name of ours
    errno = ENAMETOOLONG;
    return false;
  }
  struct stat st {};
  const bool file = name_kind_at(path, false, &st) == name_kind::REGULAR_FILE;
  if (!name_takes_a_file(kept) || std::rename(path, kept) != 0) return false;
  f.nvram_refused = 0;
  f.nvram_replacing = file;
  f.nvram_replaced_access = file_access{mode_t(st.st_mode & 0777), st.st_gid};
  log_printf("refused NVRAM file kept as %s", kept);
  return true;
}

// What the frontend knows of the loaded game's NVRAM file, forgotten when
// the game goes: the next game's file is another.
void forget_nvram_file() {
  frontend_state &f = frontend;
  f.nvram_refused = 0;
  f.nvram_replacing = 0;
  f.nvram_read_error = 0;
  f.nvram_read_error_told = 0;
  f.nvram_failed_saves = 0;
  f.nvram_save_error = 0;
}

// A failed save is told, on screen and in the log, when it is the first since
// the last success or its reason differs from the one before, not at every
// periodic try: the player learns that high scores and the game's settings
// are not being kept, and why.
void nvram_save_failed(const char *path, int32_t error) {
  frontend_state &f = frontend;
  f.nvram_failed_saves++;
  path_copy(f.nvram_failed_path, sizeof f.nvram_failed_path, path);
  if (f.nvram_failed_saves > 1 && error == f.nvram_save_error) return;
  f.nvram_save_error = error;
  show_failure_toast(error, "NVRAM save failed: %s", path);
}

}  // namespace

void save_nvram() {
  frontend_state &f = frontend;
  if (!f.adapter->nvram_save || !f.rom_loaded) return;
  char path[PATH_BUFFER];
  nvram_file_path(path, sizeof path);
  // Said at the first save that does not happen, while the game is seen.
  if (f.nvram_read_error) {
    if (!f.nvram_read_error_told)
      show_failure_toast(f.nvram_read_error, "NVRAM will not be saved: cannot read %s", path);
    f.nvram_read_error_told = 1;
    return;
  }
  // The adapter counts its image as saved once it has handed it over, so
  // after a failed write nvram_changed says nothing about the disk: until a
  // write succeeds, every save writes.
  if (path_is_file(path) && f.nvram_failed_saves == 0 && !(f.adapter->nvram_changed && f.adapter->nvram_changed()))
    return;
  if (!reserve(NVRAM_BUFFER_SIZE)) {
    nvram_save_failed(path, ENOMEM);
    return;
  }
  // The adapter says with errno ENOMEM that it found no memory for the image.
  errno = 0;
  size_t size = f.adapter->nvram_save(f.nvram_buffer, f.nvram_capacity);
  // An image larger than the buffer comes back as the size it needs, with
  // nothing written: grow and ask again rather than lose the changes.
  if (size > f.nvram_capacity) {
    if (!reserve(size)) {
      nvram_save_failed(path, ENOMEM);
      return;
    }
    errno = 0;
    size = f.adapter->nvram_save(f.nvram_buffer, f.nvram_capacity);
  }
  if (size == 0) {
    if (errno == ENOMEM) nvram_save_failed(path, ENOMEM);
    return;
  }
  if (size > f.nvram_capacity) {
    nvram_save_failed(path, NVRAM_IMAGE_GREW);
    return;
  }
  // The folder may have gone since start-up (a clean-up, a sync tool).
  path_make_dirs(f.nvram_dir);
  char kept[PATH_BUFFER] = "";
  if (!keep_refused_file(path, kept, sizeof kept)) {
    const int error = errno;
    nvram_save_failed(kept[0] ? kept : path, error);
    return;
  }
  if (!write_file_atomic(path, f.nvram_buffer, size, f.nvram_replacing ? &f.nvram_replaced_access : nullptr)) {
    nvram_save_failed(path, errno);
    return;
  }
  f.nvram_replacing = 0;
  if (f.nvram_failed_saves > 0)
    log_printf("NVRAM saved to %s after %d failed attempt%s", path, f.nvram_failed_saves,
               f.nvram_failed_saves == 1 ? "" : "s");
  f.nvram_failed_saves = 0;
  f.nvram_save_error = 0;
}

void save_nvram_last(const char *when) {
  save_nvram();
  const frontend_state &f = frontend;
  if (f.nvram_failed_saves > 0)
    log_printf("NVRAM not saved %s: %s (%s); %d failed attempt%s", when, f.nvram_failed_path,
               error_text(f.nvram_save_error), f.nvram_failed_saves, f.nvram_failed_saves == 1 ? "" : "s");
  forget_nvram_file();
}

void restore_nvram() {
  frontend_state &f = frontend;
  forget_nvram_file();
  if (!f.adapter->nvram_load) return;
  char path[PATH_BUFFER];
  nvram_file_path(path, sizeof path);
  size_t size = 0;
  const malloc_ptr<char> data(file_read_all(path, &size));
  if (!data) {
    // A missing file is the first run of this game. What is not a file is
    // never written over anyway, and its saves say so; a file that is there
    // but could not be read is kept from every save of this game.
    if (!replaceable_after_failed_read(path, errno)) f.nvram_read_error = errno;
    return;
  }
  if (f.adapter->nvram_load(data.get(), size)) {
    log_printf("NVRAM restored from %s", path);
  } else {
    log_printf("NVRAM file %s ignored (unexpected size %zu)", path, size);
    f.nvram_refused = 1;
  }
}
