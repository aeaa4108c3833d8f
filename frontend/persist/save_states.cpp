/*
 * Builds and parses the save-state container, maps each slot number to its file in a per-game,
 * per-ROM-set folder, and saves, loads and scans those slot files. Saving goes through
 * build_state_container, then slot_path, then an atomic write, after keeping the old file as a
 * backup. Loading goes the other way: the file is read, parse_state_container checks it, and the
 * adapter's load_state restores it. The frontend's timing and input state are reset afterwards.
 * scan_slots fills the shared frontend.slot_table and clears slots_dirty; save_slot sets
 * slots_dirty again so that the table is rescanned.
 */
#include "frontend/persist/save_states.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frontend/log.h"
#include "frontend/owned.h"
#include "frontend/persist/files.h"
#include "frontend/persist/movies.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/rewind_ring.h"
#include "frontend/shell/shell_services.h"
#include "machine/byte_order.h"
#include "machine/out_of_memory.h"

namespace {

// Writes nothing when no buffer is given or its size is zero; snprintf cuts longer text to fit.
void set_message(char *message, size_t size, const char *text) {
  if (message && size) std::snprintf(message, size, "%s", text);
}

// Where the container's fields stand. The magic, the version and the id come
// first in every version; version 1 had a 16-byte id, so every field after it
// stands 16 bytes earlier there. Only version 2 is written.
constexpr size_t MAGIC_AT = 0, MAGIC_SIZE = 8, VERSION_AT = 8, ID_AT = 12, ADAPTER_VERSION_SIZE = 32;
// Each field is a byte offset into the container; id_size is the length of the id field.
struct container_layout {
  size_t id_size, adapter_version, fingerprint, time, frames, width, height, thumbnail;
  // The header, the payload length and the CRC-32 trailer: a container with
  // neither thumbnail nor payload.
  constexpr size_t empty_size() const { return thumbnail + 8; }
};
// With a 32-byte id: at = 12 + 32 = 44, so the fingerprint is at 76, the time at 80, the frames at
// 88, the width at 92, the height at 94 and the thumbnail at 96, giving an empty size of 104.
constexpr container_layout layout_for_id(size_t id_size) {
  const size_t at = ID_AT + id_size;
  return container_layout{id_size, at, at + ADAPTER_VERSION_SIZE, at + 36, at + 44, at + 48, at + 50, at + 52};
}
constexpr container_layout LAYOUT_V1 = layout_for_id(16), LAYOUT_V2 = layout_for_id(32);
static_assert(LAYOUT_V2.fingerprint == 76 && LAYOUT_V2.thumbnail == 96 && LAYOUT_V2.empty_size() == 104);
static_assert(LAYOUT_V1.fingerprint == 60 && LAYOUT_V1.thumbnail == 80 && LAYOUT_V1.empty_size() == 88);

}  // namespace

uint8_t *build_state_container(size_t *size, char *message, size_t message_size) {
  const frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  // Cleared so that a null return for any reason other than lack of memory leaves errno at 0, as
  // the header promises.
  errno = 0;
  // A thumbnail outside 1..1024 each way makes a file the reader refuses, so
  // such a picture is refused here instead of written as an unloadable state.
  const int32_t w = a.width / 2, h = a.height / 2;
  // Halving is done by integer division: a 320x240 frame gives a 160x120 thumbnail of 38400 bytes,
  // and a 1-pixel-wide frame gives width 0, which is refused.
  if (w < 1 || h < 1 || w > int32_t(STATE_THUMB_MAX) || h > int32_t(STATE_THUMB_MAX)) {
    if (message && message_size)
      std::snprintf(message, message_size, "save states cannot hold a picture of %dx%d", a.width, a.height);
    return nullptr;
  }
  if (!a.save_state || !f.rom_loaded) {
    set_message(message, message_size, "could not serialize the game state");
    return nullptr;
  }
  // The adapter says with errno ENOMEM that it found no memory.
  size_t n = 0;
  const malloc_ptr<void> blob(a.save_state(&n));
  if (!blob) {
    // errno is kept only when it is ENOMEM, and it is set back after set_message, whose snprintf
    // may change it.
    const int error = errno == ENOMEM ? ENOMEM : 0;
    set_message(message, message_size, "could not serialize the game state");
    errno = error;
    return nullptr;
  }
  const container_layout &at = LAYOUT_V2;
  const size_t thumb_bytes = size_t(2) * size_t(w) * size_t(h);
  malloc_ptr<uint8_t> container(
      n > UINT32_MAX ? nullptr : static_cast<uint8_t *>(fallible_calloc(at.empty_size() + thumb_bytes + n)));
  uint8_t *c = container.get();
  if (!c) {
    set_message(message, message_size, "could not serialize the game state");
    errno = n > UINT32_MAX ? 0 : ENOMEM;
    return nullptr;
  }
  std::memcpy(c + MAGIC_AT, "FESTATE1", MAGIC_SIZE);
  put_u32(c + VERSION_AT, STATE_CONTAINER_VERSION);
  // Copying at most size-1 bytes keeps the last byte of the field zero, so the stored id always
  // ends in a NUL.
  if (a.id) std::strncpy(reinterpret_cast<char *>(c + ID_AT), a.id, at.id_size - 1);
  if (a.adapter_version)
    std::strncpy(reinterpret_cast<char *>(c + at.adapter_version), a.adapter_version, ADAPTER_VERSION_SIZE - 1);
  put_u32(c + at.fingerprint, a.rom_fingerprint ? a.rom_fingerprint() : 0u);
  // The time is stored as two 32-bit words, the low word first, and is read back the same way.
  const uint64_t now = uint64_t(int64_t(std::time(nullptr)));
  put_u32(c + at.time, uint32_t(now));
  put_u32(c + at.time + 4, uint32_t(now >> 32));
  put_u32(c + at.frames, uint32_t(f.frame_counter));
  put_u16(c + at.width, uint16_t(w));
  put_u16(c + at.height, uint16_t(h));
  // Takes the top-left pixel of each 2x2 block. Without a frame the thumbnail stays all zero,
  // which is black.
  for (int32_t y = 0; f.frame_rgb && y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      const uint32_t p = f.frame_rgb[size_t(2 * y) * size_t(a.width) + size_t(2 * x)];
      // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF8040 gives r=31, g=32, b=8,
      // packed as 0xFC08.
      const uint32_t r = (p >> 19) & 31, g = (p >> 10) & 63, b = (p >> 3) & 31;
      put_u16(c + at.thumbnail + 2 * (size_t(y) * size_t(w) + size_t(x)), uint16_t(r << 11 | g << 5 | b));
    }
  const size_t length_at = at.thumbnail + thumb_bytes;
  put_u32(c + length_at, uint32_t(n));
  std::memcpy(c + length_at + 4, blob.get(), n);
  // This equals empty_size() + thumb_bytes + n, the size that was allocated.
  const size_t total = length_at + 4 + n + 4;
  // The CRC covers every byte before the trailer.
  put_u32(c + total - 4, uint32_t(crc32_z(0L, c, total - 4)));
  *size = total;
  // Ownership passes to the caller, who frees the buffer.
  return container.release();
}

const uint8_t *parse_state_container(const uint8_t *data, size_t size, slot_info *slot, size_t *payload_size,
                                     char *message, size_t message_size) {
  const frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  auto fail = [&](const char *text) -> const uint8_t * {
    set_message(message, message_size, text);
    return nullptr;
  };
  // The smallest valid container is an empty version-1 one, so passing this check makes the magic,
  // the version and the trailer readable.
  if (!data || size < LAYOUT_V1.empty_size()) return fail("file is truncated");
  if (std::memcmp(data + MAGIC_AT, "FESTATE1", MAGIC_SIZE) != 0) return fail("not a save state");
  // The CRC is checked before any field is trusted.
  if (get_u32(data + size - 4) != uint32_t(crc32_z(0L, data, size - 4)))
    return fail("file is damaged (checksum mismatch)");
  const uint32_t version = get_u32(data + VERSION_AT);
  if (version != 1 && version != 2) {
    std::snprintf(message, message_size, "unsupported container version %u", version);
    return nullptr;
  }
  // The layout is chosen by version, and the size is checked again because version 2 needs 16 more
  // bytes.
  const container_layout &at = version == 1 ? LAYOUT_V1 : LAYOUT_V2;
  if (size < at.empty_size()) return fail("file is truncated");
  // The stored id need not end in a NUL: it is copied with one of its own.
  char id[LAYOUT_V2.id_size + 1];
  std::memcpy(id, data + ID_AT, at.id_size);
  id[at.id_size] = '\0';
  if (!a.id || std::strcmp(id, a.id) != 0) {
    const char *name = id;
    // When the id belongs to another adapter of the application, the message names that adapter's
    // title; otherwise it shows the raw id.
    for (int32_t v = 0; f.app && v < f.app->adapter_count; v++)
      if (f.app->adapters[v].id && std::strcmp(f.app->adapters[v].id, id) == 0) name = f.app->adapters[v].title;
    std::snprintf(message, message_size, "state belongs to another game or version (%s)", name);
    return nullptr;
  }
  // The fingerprint is compared only when the adapter can report one.
  if (a.rom_fingerprint && get_u32(data + at.fingerprint) != a.rom_fingerprint())
    return fail("state was made with a different ROM revision");
  const uint32_t w = get_u16(data + at.width), h = get_u16(data + at.height);
  const size_t length_at = at.thumbnail + size_t(2) * w * h;
  // Besides the bounds on the size, this makes sure the 4-byte length field ends before the
  // trailer.
  if (w == 0 || h == 0 || w > STATE_THUMB_MAX || h > STATE_THUMB_MAX || size - 4 < length_at + 4)
    return fail("file is damaged (thumbnail)");
  if (slot) {
    slot->saved_time = int64_t(uint64_t(get_u32(data + at.time)) | uint64_t(get_u32(data + at.time + 4)) << 32);
    slot->frames = get_u32(data + at.frames);
    slot->thumb_width = int32_t(w);
    slot->thumb_height = int32_t(h);
  }
  const size_t n = get_u32(data + length_at);
  // The container must be exactly the header, the thumbnail, the 4-byte length, the payload and
  // the trailer, with nothing left over.
  if (length_at + n + 8 != size) return fail("file is damaged (size mismatch)");
  if (slot && f.renderer) {
    // The slot's earlier texture is destroyed before it is replaced. The pitch is 2*w because each
    // pixel takes 2 bytes.
    if (slot->thumbnail) SDL_DestroyTexture(slot->thumbnail);
    slot->thumbnail = SDL_CreateTexture(f.renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STATIC, int(w), int(h));
    if (slot->thumbnail) SDL_UpdateTexture(slot->thumbnail, nullptr, data + at.thumbnail, int(2 * w));
  }
  const uint8_t *payload = data + length_at + 4;
  // The adapter may refuse the payload and write its own reason into message.
  if (a.check_state && !a.check_state(payload, n, message, message_size)) return nullptr;
  *payload_size = n;
  // The payload points into data, so it lives only as long as data does.
  return payload;
}

namespace {

// The names of a game's slots: its folder "<id>-<fingerprint>" (cut to 31
// bytes) in states/, holding "autosave.fest" for slot 0 and "slotNN.fest"
// for slots 1 to 10, each with its previous contents beside as "<file>.bak".
constexpr size_t SLOT_FOLDER_NAME_SIZE = 32;
constexpr char BACKUP_SUFFIX[] = ".bak";

void slot_folder_name(const char *id, uint32_t fingerprint, char *out) {
  // With id "abc" and fingerprint 0x1234ABCD this gives "abc-1234ABCD". A name longer than 31
  // characters loses the end of its digits.
  std::snprintf(out, SLOT_FOLDER_NAME_SIZE, "%s-%08X", id, fingerprint);
}

void slot_file_name(int32_t slot, char *out, size_t size) {
  if (slot == 0)
    std::snprintf(out, size, "autosave.fest");
  else
    std::snprintf(out, size, "slot%02d.fest", slot);
}

}  // namespace

bool is_slot_folder_name(const char *name, const char *id) {
  // All but the fingerprint is known: it is read back from what the cut
  // left of it, and the name made again from it.
  char made[SLOT_FOLDER_NAME_SIZE];
  slot_folder_name(id, 0, made);
  // known is the length of "<id>-", or less when the cut reaches into the id. With a 26-character
  // id, known is 27 and the cut leaves 4 digits.
  const size_t known = std::min(std::strlen(id) + 1, std::strlen(made));
  if (std::strncmp(name, made, known) != 0) return false;
  const char *digits = name + known;
  const size_t count = std::strlen(digits);
  if (count > 8) return false;
  char *end = nullptr;
  // Those 4 digits, "1234", are shifted back to 0x12340000, and remaking the name cuts them to the
  // same 4 characters.
  const unsigned long read = count ? std::strtoul(digits, &end, 16) : 0;
  // Any character that is not a hex digit ends the match.
  if (count && *end != '\0') return false;
  slot_folder_name(id, count ? uint32_t(read << (4 * (8 - count))) : 0u, made);
  // Comparing with the remade name rejects other spellings that strtoul accepts, such as lowercase
  // digits or a sign, because %08X writes only uppercase.
  return std::strcmp(made, name) == 0;
}

bool is_slot_file_name(const char *name) {
  // Each slot number is tried, against both its file name and its backup name.
  for (int32_t slot = 0; slot < SLOT_COUNT; slot++) {
    char file[32], backup[40];
    slot_file_name(slot, file, sizeof file);
    std::snprintf(backup, sizeof backup, "%s%s", file, BACKUP_SUFFIX);
    if (std::strcmp(name, file) == 0 || std::strcmp(name, backup) == 0) return true;
  }
  return false;
}

bool slot_path(int32_t slot, char *out) {
  const frontend_state &f = frontend;
  // A slot number outside 0..SLOT_COUNT-1 is refused before any path is built.
  if (slot < 0 || slot >= SLOT_COUNT) return false;
  const game_adapter &a = *f.adapter;
  char name[SLOT_FOLDER_NAME_SIZE];
  // An adapter without an id or a fingerprint gets "" and 0 in the folder name.
  slot_folder_name(a.id ? a.id : "", a.rom_fingerprint ? a.rom_fingerprint() : 0u, name);
  char folder[PATH_BUFFER];
  if (!path_join(folder, sizeof folder, f.states_dir, name)) return false;
  // The folder is made even though the join of the file name below may still fail.
  path_make_dirs(folder);
  char file[16];
  slot_file_name(slot, file, sizeof file);
  return path_join(out, PATH_BUFFER, folder, file);
}

namespace {

// How a slot whose file is there but cannot be read is told, before the
// reason: on its row, and when it is loaded.
void cannot_read_slot(int32_t slot, char *out, size_t size) {
  if (slot == 0)
    std::snprintf(out, size, "Cannot read the autosave");
  else
    std::snprintf(out, size, "Cannot read slot %d", slot);
}

}  // namespace

void destroy_slot_thumbnails() {
  // The pointers are cleared so that a later parse or scan does not destroy the same texture
  // again.
  for (slot_info &s : frontend.slot_table) {
    if (s.thumbnail) SDL_DestroyTexture(s.thumbnail);
    s.thumbnail = nullptr;
  }
}

void scan_slots() {
  frontend_state &f = frontend;
  for (int32_t i = 0; i < SLOT_COUNT; i++) {
    slot_info &s = f.slot_table[i];
    // Each slot starts empty; the steps below set only what was found.
    s.present = s.valid = s.read_error = 0;
    s.error[0] = '\0';
    char path[PATH_BUFFER];
    size_t size = 0;
    const bool named = slot_path(i, path);
    const malloc_ptr<char> data(named ? file_read_all(path, &size) : nullptr);
    // errno is captured right after the read, before later calls can change it.
    const int error = errno;
    if (data) {
      s.present = 1;
      size_t n = 0;
      s.valid = parse_state_container(reinterpret_cast<const uint8_t *>(data.get()), size, &s, &n, s.error,
                                      sizeof s.error) != nullptr;
      // A valid slot shows no error text, even if the parse wrote something into the buffer.
      if (s.valid) s.error[0] = '\0';
    } else {
      if (s.thumbnail) SDL_DestroyTexture(s.thumbnail);
      s.thumbnail = nullptr;
      // A file that is there but cannot be read is no empty slot.
      if (named && !file_missing(error)) {
        s.present = 1;
        s.read_error = error;
        char told[64];
        cannot_read_slot(i, told, sizeof told);
        std::snprintf(s.error, sizeof s.error, "%s (%s)", told, error_text(error));
      }
    }
  }
  // The table now matches the disk, until save_slot marks it dirty again.
  f.slots_dirty = 0;
}

bool save_slot(int32_t slot, char *reason, size_t reason_size) {
  frontend_state &f = frontend;
  char path[PATH_BUFFER] = "";
  char message[160] = "";
  size_t size = 0;
  // The state is built first, so a game that cannot be serialized leaves the slot file untouched.
  const malloc_ptr<uint8_t> c(build_state_container(&size, message, sizeof message));
  if (!c) {
    const int error = errno;
    if (!message[0]) std::snprintf(message, sizeof message, "could not serialize the game state");
    set_message(reason, reason_size, error == ENOMEM ? error_text(ENOMEM) : message);
    if (error == ENOMEM)
      show_failure_toast(ENOMEM, "Save failed: %s", message);
    else
      show_toast("Save failed: %s", message);
    return false;
  }
  // A failed slot_path is reported as ENAMETOOLONG, which also covers a slot number that is out of
  // range.
  if (!slot_path(slot, path)) {
    set_message(reason, reason_size, error_text(ENAMETOOLONG));
    show_failure_toast(ENAMETOOLONG, "Save failed: cannot write %s", path);
    return false;
  }
  if (path_is_file(path)) {
    char backup[PATH_BUFFER];
    const bool fits = std::snprintf(backup, sizeof backup, "%s%s", path, BACKUP_SUFFIX) < int(sizeof backup);
    size_t old_size = 0;
    // The copy is as private as the slot it copies, whatever an older copy
    // allowed.
    file_access access{};
    // access receives the old file's permissions so that the backup is written with them.
    const malloc_ptr<char> old(file_read_all(path, &old_size, &access));
    // A slot that is there but cannot be read has no copy to keep it: it is
    // not replaced.
    if (!old && !replaceable_after_failed_read(path, errno)) {
      const int error = errno;
      set_message(reason, reason_size, error_text(error));
      show_failure_toast(error, "Save failed: cannot read %s", path);
      return false;
    }
    // errno is set so that the log line below gives the reason why the backup name did not fit.
    if (!fits) errno = ENAMETOOLONG;
    // A failed backup is only logged; the slot is still written.
    if (old && (!fits || !write_file_atomic(backup, old.get(), old_size, &access)))
      log_printf("state backup failed: %s (%s)", backup, error_text(errno));
  }
  const bool ok = write_file_atomic(path, c.get(), size);
  // errno is captured before anything else can change it.
  const int error = errno;
  // The table is marked for rescan even after a failed write.
  f.slots_dirty = 1;
  if (!ok) {
    set_message(reason, reason_size, error_text(error));
    show_failure_toast(error, "Save failed: cannot write %s", path);
  } else if (slot != 0)
    show_toast("Saved to slot %d", slot);
  else
    log_printf("autosaved to %s", path);
  return ok;
}

bool load_slot(int32_t slot) {
  frontend_state &f = frontend;
  char path[PATH_BUFFER] = "";
  size_t size = 0;
  const bool named = slot_path(slot, path);
  // A missing file, an unreadable file and a bad slot number each lead to their own message below.
  const malloc_ptr<char> data(named ? file_read_all(path, &size) : nullptr);
  if (!data) {
    const int error = errno;
    if (named && !file_missing(error)) {
      char told[64];
      cannot_read_slot(slot, told, sizeof told);
      show_failure_toast(error, "%s", told);
    } else if (slot == 0) {
      show_toast("No autosave yet");
    } else {
      show_toast("Slot %d is empty", slot);
    }
    return false;
  }
  char message[200] = "";
  size_t n = 0;
  const uint8_t *payload =
      parse_state_container(reinterpret_cast<const uint8_t *>(data.get()), size, nullptr, &n, message, sizeof message);
  // load_state is called only when the container is valid, so a failure in either step leaves the
  // running game as it was.
  const bool ok = payload && f.adapter->load_state(payload, n, message, sizeof message);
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
  begin_running();
  if (f.app) {
    // Records the load time for the current version and saves it with the settings.
    f.last_played[f.version_index] = int64_t(std::time(nullptr));
    save_settings();
  }
  release_inputs();
  f.hold_until_release = 1;
  flush_audio();
  // The rewind history is cleared so that it holds nothing from before the loaded state.
  if (f.adapter->rewind_capture) rewind_ring_reset();
  fetch_frame();
  f.pace_acc_ms = 0;
  // The pacing accumulator and the last pass time are reset at the load, before the success toast
  // is shown.
  f.last_pass = menu_now();
  const char *stopped = movie ? "; movie stopped" : "";
  if (slot == 0)
    show_toast("Continued from autosave%s", stopped);
  else
    show_toast("Loaded slot %d%s", slot, stopped);
  return true;
}
