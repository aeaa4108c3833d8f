/*
 * Packs the running game's state into a checksummed container, unpacks it again, and ties both to
 * per-game slot files. build_state_container lays out a fixed header (magic, version, game id,
 * adapter version, ROM fingerprint, save time, frame count), a half-size RGB565 thumbnail, a
 * length-prefixed payload from the adapter and a trailing CRC-32. parse_state_container checks
 * those parts in turn and returns a pointer into the caller's buffer. save_slot, load_slot and
 * scan_slots reach the files through slot_path and share the global frontend state: saving marks
 * the slot table dirty, and scanning refreshes the table and clears the mark.
 */
#include "frontend/save_states.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frontend/files.h"
#include "frontend/log.h"
#include "frontend/main_loop.h"
#include "frontend/movies.h"
#include "frontend/rewind_ring.h"
#include "frontend/settings_keys.h"
#include "frontend/shell_services.h"
#include "machine/byte_order.h"

namespace {

void set_message(char *message, size_t size, const char *text) {
  if (message && size) std::snprintf(message, size, "%s", text);
}

}  // namespace

// The caller owns the returned block and frees it with free. Its size is 104 + 2*w*h + n, so a
// 256x224 game with a 128x112 thumbnail gives 104 + 28672 + n bytes.
uint8_t *build_state_container(size_t *size, char *message, size_t message_size) {
  const frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  // A thumbnail outside 1..1024 each way makes a file the reader refuses, so
  // such a picture is refused here instead of written as an unloadable state.
  const int32_t w = a.width / 2, h = a.height / 2;
  if (w < 1 || h < 1 || w > int32_t(STATE_THUMB_MAX) || h > int32_t(STATE_THUMB_MAX)) {
    if (message && message_size)
      std::snprintf(message, message_size, "save states cannot hold a picture of %dx%d", a.width, a.height);
    return nullptr;
  }
  if (!a.save_state || !f.rom_loaded) {
    set_message(message, message_size, "could not serialize the game state");
    return nullptr;
  }
  size_t n = 0;
  void *blob = a.save_state(&n);
  if (!blob) {
    set_message(message, message_size, "could not serialize the game state");
    return nullptr;
  }
  const size_t thumb_bytes = size_t(2) * size_t(w) * size_t(h);
  // The payload length is stored in 32 bits, so a larger state is refused. calloc's zeroes also
  // give the 32-byte id and version fields their closing NUL, since strncpy copies at most 31
  // bytes.
  uint8_t *c = n > UINT32_MAX ? nullptr : static_cast<uint8_t *>(std::calloc(1, 104 + thumb_bytes + n));
  if (!c) {
    std::free(blob);
    set_message(message, message_size, "could not serialize the game state");
    return nullptr;
  }
  std::memcpy(c, "FESTATE1", 8);
  put_u32(c + 8, STATE_CONTAINER_VERSION);
  if (a.id) std::strncpy(reinterpret_cast<char *>(c + 12), a.id, 31);
  if (a.adapter_version) std::strncpy(reinterpret_cast<char *>(c + 44), a.adapter_version, 31);
  put_u32(c + 76, a.rom_fingerprint ? a.rom_fingerprint() : 0u);
  // The time is stored as two 32-bit halves, with the low half at 80 and the high half at 84.
  const uint64_t now = uint64_t(int64_t(std::time(nullptr)));
  put_u32(c + 80, uint32_t(now));
  put_u32(c + 84, uint32_t(now >> 32));
  put_u32(c + 88, uint32_t(f.frame_counter));
  put_u16(c + 92, uint16_t(w));
  put_u16(c + 94, uint16_t(h));
  for (int32_t y = 0; f.frame_rgb && y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      // The thumbnail keeps the top-left pixel of each 2x2 block of the frame.
      const uint32_t p = f.frame_rgb[size_t(2 * y) * size_t(a.width) + size_t(2 * x)];
      // Keeps the top 5, 6 and 5 bits of red, green and blue of a 0xRRGGBB pixel: 0xFF8040 gives r
      // 31, g 32, b 8, stored as 0xFC08.
      const uint32_t r = (p >> 19) & 31, g = (p >> 10) & 63, b = (p >> 3) & 31;
      put_u16(c + 96 + 2 * (size_t(y) * size_t(w) + size_t(x)), uint16_t(r << 11 | g << 5 | b));
    }
  const size_t length_at = 96 + thumb_bytes;
  put_u32(c + length_at, uint32_t(n));
  std::memcpy(c + length_at + 4, blob, n);
  std::free(blob);
  const size_t total = length_at + 4 + n + 4;
  // The CRC-32 covers every byte before it, header and thumbnail included.
  put_u32(c + total - 4, uint32_t(crc32_z(0L, c, total - 4)));
  *size = total;
  return c;
}

// On success the returned pointer lies inside data, so data must outlive every use of the payload.
// When slot is given, it receives the save time, frame count, thumbnail size and a fresh thumbnail
// texture.
const uint8_t *parse_state_container(const uint8_t *data, size_t size, slot_info *slot, size_t *payload_size,
                                     char *message, size_t message_size) {
  const frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  auto fail = [&](const char *text) -> const uint8_t * {
    set_message(message, message_size, text);
    return nullptr;
  };
  if (!data || size <= 87) return fail("file is truncated");
  if (std::memcmp(data, "FESTATE1", 8) != 0) return fail("not a save state");
  // The checksum is tested before any header field is trusted.
  if (get_u32(data + size - 4) != uint32_t(crc32_z(0L, data, size - 4)))
    return fail("file is damaged (checksum mismatch)");
  const uint32_t version = get_u32(data + 8);
  if (version != 1 && version != 2) {
    std::snprintf(message, message_size, "unsupported container version %u", version);
    return nullptr;
  }
  if (size < (version == 1 ? 88u : 104u)) return fail("file is truncated");
  // Version 1 had a 16-byte id; every later field stands 16 bytes earlier.
  const size_t id_size = version == 1 ? 16 : 32;
  // For version 1 the shift is 16, so its thumbnail width is read at 76 instead of 92.
  const size_t shift = 32 - id_size;
  // The stored id need not end in a NUL: it is copied with one of its own.
  char id[33];
  std::memcpy(id, data + 12, id_size);
  id[id_size] = '\0';
  // A state from another game is named by the title of the adapter with that id when the app lists
  // one, and otherwise by the raw id.
  if (!a.id || std::strcmp(id, a.id) != 0) {
    const char *name = id;
    for (int32_t v = 0; f.app && v < f.app->adapter_count; v++)
      if (f.app->adapters[v].id && std::strcmp(f.app->adapters[v].id, id) == 0) name = f.app->adapters[v].title;
    std::snprintf(message, message_size, "state belongs to another game or version (%s)", name);
    return nullptr;
  }
  if (a.rom_fingerprint && get_u32(data + 76 - shift) != a.rom_fingerprint())
    return fail("state was made with a different ROM revision");
  const uint32_t w = get_u16(data + 92 - shift), h = get_u16(data + 94 - shift);
  const size_t thumb_at = 96 - shift;
  const size_t length_at = thumb_at + size_t(2) * w * h;
  // The width and height limits keep length_at small. The size test makes sure both the length
  // field and the trailing checksum lie inside the file.
  if (w == 0 || h == 0 || w > STATE_THUMB_MAX || h > STATE_THUMB_MAX || size - 4 < length_at + 4)
    return fail("file is damaged (thumbnail)");
  if (slot) {
    slot->saved_time = int64_t(uint64_t(get_u32(data + 80 - shift)) | uint64_t(get_u32(data + 84 - shift)) << 32);
    slot->frames = get_u32(data + 88 - shift);
    slot->thumb_width = int32_t(w);
    slot->thumb_height = int32_t(h);
  }
  const size_t n = get_u32(data + length_at);
  // The file must end exactly after the payload and its checksum, at length_at + 4 + n + 4 bytes.
  if (length_at + n + 8 != size) return fail("file is damaged (size mismatch)");
  // The old texture is destroyed first, so rescanning a slot does not leak one. The RGB565 pixels
  // are uploaded straight from the file with a pitch of 2*w bytes.
  if (slot && f.renderer) {
    if (slot->thumbnail) SDL_DestroyTexture(slot->thumbnail);
    slot->thumbnail =
        SDL_CreateTexture(f.renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STATIC, int(w), int(h));
    if (slot->thumbnail) SDL_UpdateTexture(slot->thumbnail, nullptr, data + thumb_at, int(2 * w));
  }
  const uint8_t *payload = data + length_at + 4;
  // The adapter may reject the payload itself and write its own reason into message.
  if (a.check_state && !a.check_state(payload, n, message, message_size)) return nullptr;
  *payload_size = n;
  return payload;
}

// Builds states_dir/id-FINGERPRINT/file, with the fingerprint as 8 hex digits, and creates the
// folder along the way, so each ROM revision gets its own folder. Slot 0 is autosave.fest and slot
// 3 is slot03.fest; out must hold PATH_BUFFER bytes.
bool slot_path(int32_t slot, char *out) {
  const frontend_state &f = frontend;
  if (slot < 0 || slot >= SLOT_COUNT) return false;
  const game_adapter &a = *f.adapter;
  char name[32];
  std::snprintf(name, sizeof name, "%s-%08X", a.id ? a.id : "", a.rom_fingerprint ? a.rom_fingerprint() : 0u);
  char folder[PATH_BUFFER];
  if (!path_join(folder, sizeof folder, f.states_dir, name)) return false;
  path_make_dirs(folder);
  char file[16];
  if (slot == 0)
    std::snprintf(file, sizeof file, "autosave.fest");
  else
    std::snprintf(file, sizeof file, "slot%02d.fest", slot);
  return path_join(out, PATH_BUFFER, folder, file);
}

void destroy_slot_thumbnails() {
  for (slot_info &s : frontend.slot_table) {
    if (s.thumbnail) SDL_DestroyTexture(s.thumbnail);
    s.thumbnail = nullptr;
  }
}

// Reads and parses each slot file to refresh its flags, save time, frame count, thumbnail and
// error text. A missing file also loses its thumbnail.
void scan_slots() {
  frontend_state &f = frontend;
  for (int32_t i = 0; i < SLOT_COUNT; i++) {
    slot_info &s = f.slot_table[i];
    s.present = s.valid = 0;
    s.error[0] = '\0';
    char path[PATH_BUFFER];
    size_t size = 0;
    char *data = slot_path(i, path) ? file_read_all(path, &size) : nullptr;
    if (data) {
      s.present = 1;
      size_t n = 0;
      s.valid = parse_state_container(reinterpret_cast<const uint8_t *>(data), size, &s, &n, s.error,
                                      sizeof s.error) != nullptr;
      // Clears whatever the parser wrote, so a valid slot never shows an error.
      if (s.valid) s.error[0] = '\0';
      std::free(data);
    } else {
      if (s.thumbnail) SDL_DestroyTexture(s.thumbnail);
      s.thumbnail = nullptr;
    }
  }
  f.slots_dirty = 0;
}

void save_slot(int32_t slot) {
  frontend_state &f = frontend;
  char path[PATH_BUFFER] = "";
  char reason[160] = "";
  size_t size = 0;
  uint8_t *c = build_state_container(&size, reason, sizeof reason);
  if (!c) {
    // An empty or generic reason gets the generic message, while the thumbnail-size reason is
    // shown as written.
    if (std::strcmp(reason, "could not serialize the game state") == 0 || !reason[0])
      show_toast("Save failed: could not serialize the game state");
    else
      show_toast("Save failed: %s", reason);
    return;
  }
  if (!slot_path(slot, path)) {
    std::free(c);
    show_toast("Save failed: cannot write %s", path);
    return;
  }
  // The old file is copied to path.bak before it is replaced. A failed backup is only logged, and
  // the save still goes ahead.
  if (path_is_file(path)) {
    char backup[PATH_BUFFER];
    const bool fits = std::snprintf(backup, sizeof backup, "%s.bak", path) < int(sizeof backup);
    size_t old_size = 0;
    char *old = file_read_all(path, &old_size);
    if (!old || !fits || !write_file_atomic(backup, old, old_size))
      log_printf("state backup failed: %s", backup);
    std::free(old);
  }
  const bool ok = write_file_atomic(path, c, size);
  std::free(c);
  // The table is marked dirty even after a failed write, so the next scan re-reads the file.
  f.slots_dirty = 1;
  if (!ok)
    show_toast("Save failed: cannot write %s", path);
  else if (slot != 0)
    show_toast("Saved to slot %d", slot);
  else
    log_printf("autosaved to %s", path);
}

bool load_slot(int32_t slot) {
  frontend_state &f = frontend;
  char path[PATH_BUFFER] = "";
  size_t size = 0;
  char *data = slot_path(slot, path) ? file_read_all(path, &size) : nullptr;
  if (!data) {
    if (slot == 0)
      show_toast("No autosave yet");
    else
      show_toast("Slot %d is empty", slot);
    return false;
  }
  char message[200] = "";
  size_t n = 0;
  const uint8_t *payload =
      parse_state_container(reinterpret_cast<const uint8_t *>(data), size, nullptr, &n, message, sizeof message);
  // load_state runs only on a payload that passed every container check.
  const bool ok = payload && f.adapter->load_state(payload, n, message, sizeof message);
  std::free(data);
  if (!ok) {
    char number[16] = "";
    if (slot != 0) std::snprintf(number, sizeof number, "%d", slot);
    show_error("Cannot load state", "%s %s could not be loaded:\n%s\n\nThe running game was not changed.",
               slot == 0 ? "The autosave" : "Slot", number, message);
    return false;
  }
  // A movie cannot follow the game past a replaced state: it ends here.
  const bool movie = movie_active();
  end_movies();
  f.running = 1;
  if (f.app) {
    f.last_played[f.version_index] = int64_t(std::time(nullptr));
    save_settings();
  }
  // Held inputs are released and ignored until let go, queued sound and rewind history are
  // dropped, and frame pacing restarts from now, so nothing from before the load carries over.
  release_inputs();
  f.hold_until_release = 1;
  flush_audio();
  if (f.adapter->rewind_capture) rewind_ring_reset();
  fetch_frame();
  f.pace_acc_ms = 0;
  f.last_pass = SDL_GetPerformanceCounter();
  const char *stopped = movie ? "; movie stopped" : "";
  if (slot == 0)
    show_toast("Continued from autosave%s", stopped);
  else
    show_toast("Loaded slot %d%s", slot, stopped);
  return true;
}
