/*
 * Checks a whole block list before any of it is used. The stored count must stay within the limit
 * and match the remaining bytes exactly. Indexes must stay below the limit and rise strictly.
 */
#include "machine/block_list.h"

block_list_check check_block_list(const uint8_t *data, size_t length, uint32_t limit, size_t block_bytes) {
  block_list_check c;
  if (length < 4) {
    c.fault = block_list_fault::length;
    return c;
  }
  c.count = get_u32(data);
  const size_t record = 4 + block_bytes;
  const size_t body = length - 4;
  // Dividing body by record, rather than multiplying count by record, cannot overflow; it also
  // keeps every index read below inside the data.
  if (c.count > limit || body % record != 0 || body / record != c.count) {
    c.fault = block_list_fault::length;
    return c;
  }
  // Starting at -1 in a wider type lets index 0 pass as the first entry.
  int64_t previous = -1;
  for (uint32_t k = 0; k < c.count; k++) {
    const uint32_t index = get_u32(data + 4 + k * record);
    if (index >= limit || static_cast<int64_t>(index) <= previous) {
      c.fault = index >= limit ? block_list_fault::index_range : block_list_fault::index_order;
      c.index = index;
      return c;
    }
    previous = index;
  }
  return c;
}
