#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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

// The same zlib stream format packed in chunks on several threads at once,
// for rewind captures, whose packing is most of their time. Each chunk is its
// own raw deflate stream primed with the bytes before it and ended on a byte
// boundary, so the chunks join into one stream that any inflater reads; the
// Adler-32 trailer covers the whole. The bytes differ from state_deflate's
// but do not depend on the number of threads. Main thread only, like
// state_deflate.
struct state_chunk_stream {
  uint32_t sum = 1;                 // Adler-32 of the pieces fed so far
  const uint8_t *window = nullptr;  // the end of the last piece fed, which the
  size_t window_length = 0;         // caller keeps until the next feed
};
// Appends the two header bytes to out.
void state_deflate_chunks_begin(state_chunk_stream &s, std::vector<uint8_t> &out);
// Appends one piece packed to out, the last with `last` set, which also
// writes the trailer. False when packing fails; out then holds a cut stream.
bool state_deflate_chunks_feed(state_chunk_stream &s, const uint8_t *src, size_t length, bool last,
                               std::vector<uint8_t> &out);
