/*
 * Keeps a bounded ring of game-state snapshots, taken every fourth frame and restored newest-first
 * while the rewind hotkey is held. Each snapshot comes from the adapter's rewind_capture when it
 * has one, otherwise from a full save state compressed with zlib behind an 8-byte header of raw
 * and packed sizes. Slots run from head for count entries modulo capacity, and bytes are tracked
 * in total_bytes against the budget. A null entries array means rewind is off, so push and step do
 * nothing until rewind_ring_reset allocates it.
 */
#include "frontend/shell/rewind_ring.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/owned.h"
#include "frontend/persist/movies.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/shell_services.h"
#include "machine/byte_order.h"
#include "machine/error_reasons.h"

namespace {

// Leaves head alone, so callers use it only on the oldest or the newest slot, which keeps the live
// entries contiguous.
void drop_at(rewind_ring &r, int32_t index) {
  r.total_bytes -= r.sizes[index];
  std::free(r.entries[index]);
  r.entries[index] = nullptr;
  r.sizes[index] = 0;
  r.count--;
}

void drop_oldest(rewind_ring &r) {
  drop_at(r, r.head);
  r.head = (r.head + 1) % r.capacity;
}

// A full state compressed at level 1 behind its raw and compressed sizes;
// null with errno saying why when there is none, as a capture says it.
void *compressed_state(size_t *size) {
  const game_adapter &a = *frontend.adapter;
  if (!a.save_state) return nullptr;
  size_t n = 0;
  const malloc_ptr<void> state(a.save_state(&n));
  if (!state) return nullptr;
  if (n > UINT32_MAX) {
    errno = CAPTURE_TOO_LARGE;
    return nullptr;
  }
  // The worst-case packed size plus 8 bytes in front for the two 32-bit sizes written below.
  uLongf packed = compressBound(uLong(n));
  malloc_ptr<uint8_t> out(static_cast<uint8_t *>(std::malloc(size_t(packed) + 8)));
  if (!out) {
    errno = ENOMEM;
    return nullptr;
  }
  const int packing = compress2(out.get() + 8, &packed, static_cast<const Bytef *>(state.get()), uLong(n), 1);
  if (packing != Z_OK || packed > UINT32_MAX) {
    errno = packing == Z_MEM_ERROR ? ENOMEM : packing != Z_OK ? CAPTURE_NOT_PACKED : CAPTURE_TOO_LARGE;
    return nullptr;
  }
  put_u32(out.get(), uint32_t(n));
  put_u32(out.get() + 4, uint32_t(packed));
  *size = size_t(packed) + 8;
  return out.release();
}

bool restore_compressed(const uint8_t *blob, size_t size) {
  if (size < 8) return false;
  const uint32_t raw = get_u32(blob), packed = get_u32(blob + 4);
  // The packed length must fit in what follows the header; a raw size of 0 still allocates 1 byte,
  // so a null result always means no memory.
  if (packed > size - 8) return false;
  const malloc_ptr<uint8_t> state(static_cast<uint8_t *>(std::malloc(raw ? raw : 1)));
  if (!state) return false;
  uLongf got = raw;
  bool ok = uncompress(state.get(), &got, blob + 8, packed) == Z_OK && got == raw;
  char message[128] = "";
  // The adapter's message is not passed on; a failed load reads as a failed restore.
  if (ok) ok = frontend.adapter->load_state(state.get(), raw, message, sizeof message);
  return ok;
}

}  // namespace

void rewind_ring_free() {
  rewind_ring &r = frontend.rewind_ring;
  for (int32_t k = 0; r.entries && k < r.capacity; k++) std::free(r.entries[k]);
  std::free(r.entries);
  std::free(r.sizes);
  r = rewind_ring{};
}

void rewind_ring_reset() {
  frontend_state &f = frontend;
  rewind_ring_free();
  if (f.adapter->rewind_reset) f.adapter->rewind_reset();
  if (!f.rewind) return;
  rewind_ring &r = f.rewind_ring;
  // Zeroed, so every unused slot is null, which rewind_ring_free relies on when freeing all
  // capacity slots.
  r.entries = static_cast<void **>(std::calloc(REWIND_CAPACITY, sizeof(void *)));
  r.sizes = static_cast<size_t *>(std::calloc(REWIND_CAPACITY, sizeof(size_t)));
  if (!r.entries || !r.sizes) {
    rewind_ring_free();
    log_printf("rewind disabled: %s", error_text(ENOMEM));
    return;
  }
  r.capacity = REWIND_CAPACITY;
  // Megabytes to bytes: a rewind_mb of 64 gives 67108864.
  r.budget_bytes = size_t(f.rewind_mb) << 20;
}

void rewind_push() {
  frontend_state &f = frontend;
  rewind_ring &r = f.rewind_ring;
  if (!r.entries || f.frame_counter % 4 != 0) return;
  size_t size = 0;
  errno = 0;
  void *blob = f.adapter->rewind_capture ? f.adapter->rewind_capture(&size) : compressed_state(&size);
  if (!blob) {
    const int error = errno;
    // Each snapshot holds what its capture changed in the adapter's bases: a
    // capture that failed leaves the ones before it without the step back to
    // them, so they go, and the next capture starts afresh.
    const bool drops = f.adapter->rewind_capture != nullptr;
    if (drops)
      while (r.count > 0) drop_oldest(r);
    if (!r.capture_failed)
      log_printf("rewind snapshot failed (%s)%s", error_text(error), drops ? "; earlier snapshots dropped" : "");
    r.capture_failed = 1;
    return;
  }
  if (r.capture_failed) log_printf("rewind snapshots taken again");
  r.capture_failed = 0;
  // A full ring gives up its oldest first; the new slot follows the newest, e.g. head 4090 and
  // count 10 give slot (4090 + 10) % 4096 = 4.
  if (r.count == r.capacity) drop_oldest(r);
  const int32_t at = (r.head + r.count) % r.capacity;
  r.entries[at] = blob;
  r.sizes[at] = size;
  r.count++;
  r.total_bytes += size;
  while (r.total_bytes > r.budget_bytes && r.count > 1) drop_oldest(r);
}

bool rewind_step(bool held) {
  frontend_state &f = frontend;
  rewind_ring &r = f.rewind_ring;
  r.rewinding = 0;
  if (!r.entries) return false;
  r.rewinding = held;
  if (!held) return false;
  // The last snapshot is never restored, but the pass still counts as rewinding and runs no frame.
  if (r.count > 1) {
    const int32_t newest = (r.head + r.count - 1) % r.capacity;
    const uint8_t *blob = static_cast<const uint8_t *>(r.entries[newest]);
    const size_t size = r.sizes[newest];
    const bool ok =
        f.adapter->rewind_restore ? f.adapter->rewind_restore(blob, size, 1) : restore_compressed(blob, size);
    // Dropped even when the restore failed, so a held key moves on to older snapshots.
    drop_at(r, newest);
    if (ok) {
      // The game has left the path a movie follows: the movie ends, and the
      // log says so (the toast alone would read as if the player stopped it).
      if (movie_active()) end_movies("ended by Rewind: the game went back to before this point");
      fetch_frame();
    }
  }
  flush_audio();
  f.pace_acc_ms = 0;
  return true;
}

bool rewind_step_back() {
  const uint8_t *keys = SDL_GetKeyboardState(nullptr);
  // Without a ring the hotkey is not read; rewind_step then also clears rewinding.
  return rewind_step(frontend.rewind_ring.entries && binding_active(frontend.hotkey_bindings[HOTKEY_REWIND], 0, keys));
}
