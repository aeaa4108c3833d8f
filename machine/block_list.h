#pragma once
// Lists of numbered blocks of one size, as machine states, rewind snapshots
// and NVRAM images carry them (high RAM pages, changed NAND blocks, the RAM
// pages and video tiles of a snapshot): a u32 count, then for each block its
// u32 index and its bytes. Lists come from files, so every reader holds the
// indexes to the blocks there are and never reads past the data.
#include <cstddef>
#include <cstdint>

#include "machine/byte_order.h"
#include "machine/state_stream.h"

// Appends a list: the count's place first, each block's index before its
// bytes, the count itself at finish.
class block_list_writer {
 public:
  explicit block_list_writer(state_vector &out) : out_(out), count_at_(out.size()) { state_put_u32(out, 0); }

  // The next block's index; the caller appends its bytes.
  void add(uint32_t index) {
    state_put_u32(out_, index);
    count_++;
  }
  void add(uint32_t index, const void *block, size_t block_bytes) {
    add(index);
    state_put_bytes(out_, block, block_bytes);
  }
  void finish() { put_u32(out_.data() + count_at_, count_); }

 private:
  state_vector &out_;
  size_t count_at_;
  uint32_t count_ = 0;
};

// Reads a list from a stream and hands each block to take(index, bytes),
// the bytes still inside the stream. An index at or past `limit`, a block
// cut short, or a short count or index fails the reader and ends the list
// there; the blocks before it have been taken.
template <class Take>
void read_block_list(state_reader &in, uint32_t limit, size_t block_bytes, Take take) {
  const uint32_t count = in.read_u32();
  for (uint32_t k = 0; k < count && !in.failed; k++) {
    const uint32_t index = in.read_u32();
    if (in.failed) break;
    if (index >= limit || in.remaining() < block_bytes) {
      in.failed = 1;
      break;
    }
    take(index, in.data + in.pos);
    in.pos += block_bytes;
  }
}

// What is wrong with a list held whole, checked before any of it is used.
enum class block_list_fault : uint8_t {
  none,
  length,       // a count above the limit, or bytes other than the count's blocks
  index_range,  // an index at or past the limit
  index_order,  // indexes not strictly ascending
};

struct block_list_check {
  block_list_fault fault = block_list_fault::none;
  uint32_t count = 0;  // as stored
  uint32_t index = 0;  // the first index at fault
};

// Checks a list that fills exactly `length` bytes at `data` (at least the
// four of its count): at most `limit` blocks, each index below `limit` and
// above the one before. A list that passes reads whole with read_block_list.
block_list_check check_block_list(const uint8_t *data, size_t length, uint32_t limit, size_t block_bytes);
