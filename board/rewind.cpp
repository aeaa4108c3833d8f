// Rewind snapshots: the rewind-form machine state plus the previous contents
// of the main RAM pages and video tiles that changed since the last
// snapshot. The board keeps base copies of RAM and video memory as they were
// at the last capture; each restore steps those bases one snapshot back.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "board/board.h"
#include "board/machine_state.h"
#include "board/state_deflate.h"
#include "machine/block_list.h"
#include "machine/byte_order.h"
#include "machine/error_reasons.h"
#include "machine/out_of_memory.h"
#include "machine/scheduler_state.h"
#include "recomp/recompiler.h"

namespace {

// Largest raw snapshot a restore accepts: a state, every page and every tile.
constexpr uint64_t REWIND_MAX_RAW = 256ull << 20;

// Byte offset of row r of tile t in video memory or its base.
size_t tile_row_offset(uint32_t t, uint32_t row) { return vram_tile_row_index(t, row, VRAM_WIDTH) * 4; }

// Tile t's rows from one copy of video memory to another.
void copy_tile(uint8_t *to, const uint8_t *from, uint32_t t) {
  for (uint32_t row = 0; row < VRAM_TILE_PIXELS; row++) {
    const size_t at = tile_row_offset(t, row);
    std::memcpy(to + at, from + at, VRAM_TILE_ROW_BYTES);
  }
}

}  // namespace

// Video memory copied tile by tile, for the tiles the blitter may have
// written. The others are zero in video memory, and zero in the base too:
// the base is allocated zeroed after every power-on (which also restarts
// the blitter's marks), and only used tiles are ever written into it.
void board::capture_rewind_base() {
  blitter.wait_idle();
  rewind_base_valid = 0;
  const auto *ram = reinterpret_cast<const uint8_t *>(main_ram.get());
  if (rewind_ram_base.capacity() < MAIN_RAM_BYTES && alloc_fault_due()) throw std::bad_alloc();
  rewind_ram_base.assign(ram, ram + MAIN_RAM_BYTES);
  if (rewind_vram_base.size() != VRAM_BYTES) {
    if (!alloc_fault_due()) rewind_vram_base = mapped_bytes::zeroed(VRAM_BYTES);
    if (!rewind_vram_base) throw std::bad_alloc();
  }
  const auto *vram = reinterpret_cast<const uint8_t *>(blitter.vram->pixels);
  uint8_t *vram_base = rewind_vram_base.get();
  const uint32_t tile_count = static_cast<uint32_t>(std::min<size_t>(blitter.used_tiles.size(), VRAM_TILE_COUNT));
  for (uint32_t t = 0; t < tile_count; t++)
    if (blitter.used_tiles[t]) copy_tile(vram_base, vram, t);
  std::fill(blitter.dirty_tiles.begin(), blitter.dirty_tiles.end(), 0);
  rewind_base_valid = 1;
}

// The changed pages and tiles, after the state in the snapshot: the base's
// contents go into the list, the live page or tile into the base.
void board::list_rewind_changes(std::vector<uint8_t> &lists) {
  lists.clear();
  const auto *ram = reinterpret_cast<const uint8_t *>(main_ram.get());
  uint8_t *ram_base = rewind_ram_base.data();
  block_list_writer pages(lists);
  for (uint32_t p = 0; p < REWIND_PAGE_COUNT; p++) {
    const size_t at = static_cast<size_t>(p) * REWIND_PAGE_BYTES;
    if (std::memcmp(ram + at, ram_base + at, REWIND_PAGE_BYTES) == 0) continue;
    pages.add(p, ram_base + at, REWIND_PAGE_BYTES);
    std::memcpy(ram_base + at, ram + at, REWIND_PAGE_BYTES);
  }
  pages.finish();

  // Tiles the blitter may have drawn into.
  const auto *vram = reinterpret_cast<const uint8_t *>(blitter.vram->pixels);
  uint8_t *vram_base = rewind_vram_base.get();
  block_list_writer tiles(lists);
  const uint32_t tile_count = static_cast<uint32_t>(std::min<size_t>(blitter.dirty_tiles.size(), VRAM_TILE_COUNT));
  for (uint32_t t = 0; t < tile_count; t++) {
    if (!blitter.dirty_tiles[t]) continue;
    tiles.add(t);
    for (uint32_t row = 0; row < VRAM_TILE_PIXELS; row++) {
      const size_t at = tile_row_offset(t, row);
      state_put_bytes(lists, vram_base + at, VRAM_TILE_ROW_BYTES);
      std::memcpy(vram_base + at, vram + at, VRAM_TILE_ROW_BYTES);
    }
    blitter.dirty_tiles[t] = 0;
  }
  tiles.finish();
}

bool board::capture_rewind(std::vector<uint8_t> &out, int *error) {
  out.clear();
  int failure = 0;
  auto failed = [&](int reason) {
    if (error) *error = reason;
    return false;
  };
  if (error) *error = 0;
  if (!main_ram || !blitter.vram || blitter.vram->pitch != VRAM_WIDTH) return failed(CAPTURE_NO_MACHINE);
  current_board = this;
  try {
    if (!rewind_base_valid) capture_rewind_base();
  } catch (const std::bad_alloc &) {
    return failed(ENOMEM);
  }
  blitter.wait_idle();

  // Comparing 8 MiB of RAM with its base took a fifth of a capture, so a
  // helper lists the changes while this thread writes and packs the state.
  // It touches only RAM, video memory, their bases and the dirty-tile map,
  // none of which the state's rewind form reads; the worker is idle. Nothing
  // may leave the helper: lists that found no memory fail the capture.
  bool listed = false;
  const bool lists_fail = alloc_fault_due();  // asked here: the hook is this thread's
  auto list_changes = [this, &listed, lists_fail] {
    try {
      if (lists_fail) throw std::bad_alloc();
      list_rewind_changes(rewind_lists);
      listed = true;
    } catch (const std::bad_alloc &) {
    }
  };
  std::thread helper;
  try {
    helper = std::thread(list_changes);
  } catch (const std::system_error &) {
    list_changes();
  } catch (const std::bad_alloc &) {
    list_changes();
  }
  struct joiner {
    std::thread &t;
    ~joiner() {
      if (t.joinable()) t.join();
    }
  } join_helper{helper};

  std::vector<uint8_t> &state = rewind_raw;
  std::vector<uint8_t> &packed = rewind_packed;
  state_chunk_stream stream;
  // A failed packing says whether it was for memory or the library's own.
  auto packing_failed = [&stream] { return stream.out_of_memory ? ENOMEM : CAPTURE_NOT_PACKED; };
  try {
    state.clear();
    write_state(state, true);
    // R and C go in front once the packing is done.
    packed.assign(8, 0);
    state_deflate_chunks_begin(stream, packed);
    if (!state_deflate_chunks_feed(stream, state.data(), state.size(), false, packed)) failure = packing_failed();
  } catch (const std::bad_alloc &) {
    failure = ENOMEM;
  }

  if (helper.joinable()) helper.join();
  const std::vector<uint8_t> &lists = rewind_lists;
  const size_t raw_size = state.size() + lists.size();
  if (failure == 0 && !listed) failure = ENOMEM;
  if (failure == 0 && !state_deflate_chunks_feed(stream, lists.data(), lists.size(), true, packed))
    failure = packing_failed();
  if (failure == 0 && (raw_size > UINT32_MAX || packed.size() - 8 > UINT32_MAX)) failure = CAPTURE_TOO_LARGE;
  if (failure == 0) {
    put_u32(packed.data(), static_cast<uint32_t>(raw_size));
    put_u32(packed.data() + 4, static_cast<uint32_t>(packed.size() - 8));
    try {
      if (alloc_fault_due()) throw std::bad_alloc();
      out.assign(packed.begin(), packed.end());
    } catch (const std::bad_alloc &) {
      failure = ENOMEM;
    }
  }
  if (failure == 0) return true;
  // The listing moved the bases on to the live RAM and tiles, which only
  // this snapshot could have stepped back: without it, the older snapshots
  // no longer match the bases.
  rewind_base_valid = 0;
  return failed(failure);
}

bool board::restore_rewind(const uint8_t *data, size_t size, bool step_base) {
  // 1. Refusals that leave the machine untouched.
  if (!data || size < 8 || !rewind_base_valid || !main_ram || !blitter.vram || blitter.vram->pitch != VRAM_WIDTH ||
      rewind_ram_base.size() != MAIN_RAM_BYTES || rewind_vram_base.size() != VRAM_BYTES)
    return false;
  const uint32_t raw_size = get_u32(data);
  const uint32_t packed = get_u32(data + 4);
  if (packed > size - 8 || raw_size > REWIND_MAX_RAW) return false;
  std::vector<uint8_t> raw;
  try {
    raw.resize(raw_size);
  } catch (const std::bad_alloc &) {
    return false;
  }
  uLongf unpacked = raw_size;
  if (uncompress(raw.data(), &unpacked, data + 8, packed) != Z_OK || unpacked != raw_size) return false;
  if (!check_state_header(raw.data(), raw.size())) return false;

  // 2.-3. The machine at the snapshot's capture. A body that fails to read
  // would leave the timer lists half built (a frame that never ends): the
  // machine's own fields are kept aside and read back then. RAM and video
  // memory are not touched before the body has been read whole.
  current_board = this;
  blitter.wait_idle();
  std::vector<uint8_t> &backup = rewind_raw;
  try {
    backup.clear();
    write_state(backup, true);
    reserve_for_state_load(scheduler);
  } catch (const std::bad_alloc &) {
    return false;
  }
  state_reader in(raw.data(), raw.size());
  if (!read_state(in, true)) {
    state_reader again(backup.data(), backup.size());
    read_state(again, true);
    return false;
  }

  // 4.-6. RAM from the base, drawn tiles from the video base.
  std::memcpy(main_ram.get(), rewind_ram_base.data(), MAIN_RAM_BYTES);
  auto *vram = reinterpret_cast<uint8_t *>(blitter.vram->pixels);
  const uint8_t *vram_base = rewind_vram_base.get();
  const uint32_t tile_count = static_cast<uint32_t>(std::min<size_t>(blitter.dirty_tiles.size(), VRAM_TILE_COUNT));
  for (uint32_t t = 0; t < tile_count; t++) {
    if (!blitter.dirty_tiles[t]) continue;
    copy_tile(vram, vram_base, t);
    blitter.dirty_tiles[t] = 0;
    blitter.used_tiles[t] = 1;
  }
  blitter.lists_started++;

  // 7. Pages: the bases step back to the previous snapshot.
  read_block_list(in, REWIND_PAGE_COUNT, REWIND_PAGE_BYTES, [&](uint32_t p, const uint8_t *page) {
    if (step_base)
      std::memcpy(rewind_ram_base.data() + static_cast<size_t>(p) * REWIND_PAGE_BYTES, page, REWIND_PAGE_BYTES);
  });

  // 8. Tiles, flagged so that the next restore puts them back too.
  read_block_list(in, VRAM_TILE_COUNT, VRAM_TILE_BYTES, [&](uint32_t t, const uint8_t *tile) {
    if (!step_base) return;
    for (uint32_t row = 0; row < VRAM_TILE_PIXELS; row++)
      std::memcpy(rewind_vram_base.get() + tile_row_offset(t, row), tile + row * VRAM_TILE_ROW_BYTES,
                  VRAM_TILE_ROW_BYTES);
    if (t < blitter.dirty_tiles.size()) blitter.dirty_tiles[t] = 1;
    // A base tile may be non-zero only where video memory is marked used.
    if (t < blitter.used_tiles.size()) blitter.used_tiles[t] = 1;
  });

  // 9.-10.
  if (recompiler) recompiler->verify_modules();
  return !in.failed;
}
