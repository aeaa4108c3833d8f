/*
 * Keeps the game's NVRAM in one file per ROM set under nvram_dir, and keeps one growable buffer in
 * the frontend state that every save reuses. save_nvram writes only when the file is missing or
 * the adapter reports a change. When the image does not fit, it asks a second time with a bigger
 * buffer. restore_nvram passes the whole file to the adapter, and nvram_buffer_free releases the
 * buffer and sets its capacity back to zero.
 */
#include "frontend/nvram_files.h"

#include <cstdio>
#include <cstdlib>

#include "frontend/files.h"
#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/owned.h"

namespace {

// The buffer only grows. A failed realloc leaves the old buffer and capacity as they were.
bool reserve(size_t size) {
  frontend_state &f = frontend;
  if (size <= f.nvram_capacity) return true;
  void *grown = std::realloc(f.nvram_buffer, size);
  if (!grown) return false;
  f.nvram_buffer = static_cast<uint8_t *>(grown);
  f.nvram_capacity = size;
  return true;
}

}  // namespace

void nvram_file_path(char *out, size_t size) {
  const game_adapter &a = *frontend.adapter;
  char name[128];
  // For example, id "abc" with fingerprint 0x1A2B gives "abc-00001A2B.nv", so each ROM set gets
  // its own file.
  std::snprintf(name, sizeof name, "%s-%08X.nv", a.id, a.rom_fingerprint ? a.rom_fingerprint() : 0u);
  path_join(out, size, frontend.nvram_dir, name);
}

size_t nvram_buffer_capacity() { return frontend.nvram_capacity; }

void nvram_buffer_free() {
  std::free(frontend.nvram_buffer);
  frontend.nvram_buffer = nullptr;
  frontend.nvram_capacity = 0;
}

void save_nvram() {
  frontend_state &f = frontend;
  if (!f.adapter->nvram_save || !f.rom_loaded) return;
  char path[PATH_BUFFER];
  nvram_file_path(path, sizeof path);
  // A missing file is always written. An existing one is written again only when nvram_changed
  // exists and returns true.
  if (path_is_file(path) && !(f.adapter->nvram_changed && f.adapter->nvram_changed())) return;
  if (!reserve(NVRAM_BUFFER_SIZE)) {
    log_printf("NVRAM save failed: %s", path);
    return;
  }
  size_t size = f.adapter->nvram_save(f.nvram_buffer, f.nvram_capacity);
  // An image larger than the buffer comes back as the size it needs, with
  // nothing written: grow and ask again rather than lose the changes.
  if (size > f.nvram_capacity) {
    if (!reserve(size)) {
      log_printf("NVRAM save failed: %s (no memory for %zu bytes)", path, size);
      return;
    }
    // The second answer is checked again below, because it may still be larger than the grown
    // buffer.
    size = f.adapter->nvram_save(f.nvram_buffer, f.nvram_capacity);
  }
  if (size == 0) return;
  if (size > f.nvram_capacity || !write_file_atomic(path, f.nvram_buffer, size))
    log_printf("NVRAM save failed: %s", path);
}

void restore_nvram() {
  frontend_state &f = frontend;
  if (!f.adapter->nvram_load) return;
  char path[PATH_BUFFER];
  nvram_file_path(path, sizeof path);
  size_t size = 0;
  const malloc_ptr<char> data(file_read_all(path, &size));
  if (!data) return;
  // A false return from nvram_load is logged as a size mismatch, and the data is not used.
  if (f.adapter->nvram_load(data.get(), size))
    log_printf("NVRAM restored from %s", path);
  else
    log_printf("NVRAM file %s ignored (unexpected size %zu)", path, size);
}
