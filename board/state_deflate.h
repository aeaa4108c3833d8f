#pragma once
// The zlib streams of machine states and rewind snapshots: level 1, packed
// with streams kept for the process and an Adler-32 sum 16 bytes at a step,
// and, for rewind captures, in chunks on several threads.
#include <cstddef>
#include <cstdint>
#include <vector>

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
  bool out_of_memory = false;       // why the last feed failed: memory ran out, or the packing did
};
// Appends the two header bytes to out.
void state_deflate_chunks_begin(state_chunk_stream &s, std::vector<uint8_t> &out);
// Appends one piece packed to out, the last with `last` set, which also
// writes the trailer. False when packing fails; out then holds a cut stream.
bool state_deflate_chunks_feed(state_chunk_stream &s, const uint8_t *src, size_t length, bool last,
                               std::vector<uint8_t> &out);
