#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/scheduler_state.h"
#include "machine/state_stream.h"

// The 20 bytes that open every machine state. They bind a state to the
// stream layout and to the ROM set that wrote it.
struct state_header {
  char magic[4] = {'R', 'Z', '4', 'K'};
  uint32_t version = 1;
  uint32_t layout_tag = 0x1e8c5519;
  uint32_t game_index = 0;
  uint32_t program_crc32 = 0;

  void write(state_vector &out) const;
  // Reads the 20 bytes without judging them; false when the blob is shorter.
  bool read(const uint8_t *data, size_t size);
};

// Callback of a re-created input-line event (timer id 1); user is `maincpu`.
void state_line_event_cb(void *user, int32_t line);

constexpr size_t STATE_HEADER_BYTES = 20;
constexpr uint32_t STATE_VERSION = 1;
constexpr uint32_t STATE_LAYOUT_TAG = 0x1e8c5519;

// Rewind snapshot geometry: main RAM in 4 KiB pages, video memory in 32 x 32
// tiles of 128-byte rows.
constexpr uint32_t REWIND_PAGE_BYTES = 4096;
constexpr uint32_t REWIND_PAGE_COUNT = 2048;
constexpr uint32_t REWIND_TILE_COUNT = 32768;
constexpr uint32_t REWIND_TILE_ROW_BYTES = 128;
constexpr uint32_t REWIND_TILE_BYTES = 32 * REWIND_TILE_ROW_BYTES;

// zlib level 1 into dst (capacity dst_length, set to the packed length), as
// compress2 would write it. One stream is kept for the process (main thread
// only), so frequent rewind captures do not map a fresh deflate state each.
bool state_deflate(const uint8_t *src, size_t length, uint8_t *dst, unsigned long &dst_length);
// The same in pieces, for data that is still being gathered: begin writes
// the two header bytes at dst; each feed packs one piece into `room` bytes
// at dst (where the previous feed stopped, plus `written`), the last piece
// with `last` set, which also writes the trailer. The bytes are those of
// state_deflate over the pieces joined. A feed fails when its room runs out;
// state_deflate_bound of the whole length (plus the header) always suffices.
bool state_deflate_begin(uint8_t *dst);
bool state_deflate_feed(const uint8_t *src, size_t length, uint8_t *dst, size_t room, bool last, size_t &written);
size_t state_deflate_bound(size_t length);
