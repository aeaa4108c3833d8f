#include "board/nand_change_block.h"

#include <cstring>

#include "machine/byte_order.h"

void save_nand_changes(const nand_flash &nand, std::vector<uint8_t> &out) {
  out.clear();
  size_t n = 0;
  for (uint8_t d : nand.dirty_blocks) n += d;
  out.reserve(4 + n * (4 + nand.block_bytes()));
  nand.save_dirty_blocks(out);
}

bool restore_nand_changes(nand_flash &nand, const uint8_t *data, size_t length, std::string &error) {
  if (!data || length < 4) return true;
  const uint32_t n = get_u32(data);
  if (n == 0) return true;
  if (!nand.configured()) {
    error = "NAND change block refused: the NAND flash is not loaded";
    return false;
  }
  const size_t bytes = nand.block_bytes();
  const size_t record = 4 + bytes;
  // Checked before anything is written, so a damaged list changes nothing.
  if (n > nand.block_count() || (length - 4) / record != n || (length - 4) % record != 0) {
    error = "NAND change block refused: its length does not match its count of " + std::to_string(n) + " blocks";
    return false;
  }
  int64_t previous = -1;
  for (uint32_t k = 0; k < n; k++) {
    const uint32_t index = get_u32(data + 4 + k * record);
    if (index >= nand.block_count()) {
      error = "NAND change block refused: block index " + std::to_string(index) + " is out of range";
      return false;
    }
    if (static_cast<int64_t>(index) <= previous) {
      error = "NAND change block refused: block indexes are not in ascending order";
      return false;
    }
    previous = index;
  }
  for (uint32_t k = 0; k < n; k++) {
    const uint8_t *rec = data + 4 + k * record;
    const uint32_t index = get_u32(rec);
    std::memcpy(nand.array.get() + index * bytes, rec + 4, bytes);
    nand.dirty_blocks[index] = 1;
  }
  return true;
}
