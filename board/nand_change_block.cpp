/*
 * Converts between the NAND's dirty blocks and the byte block stored with the NVRAM image. Saving
 * sizes the buffer and lets the NAND write its own block list. Restoring checks the whole list
 * against the array's block count and size before the NAND reads any of it.
 */
#include "board/nand_change_block.h"

#include "machine/block_list.h"

void save_nand_changes(const nand_flash &nand, std::vector<uint8_t> &out) {
  out.clear();
  size_t n = 0;
  for (uint8_t d : nand.dirty_blocks) n += d;
  // The exact final size is a four-byte count, then a four-byte index and one block of data per
  // dirty block; for example, 3 dirty blocks of B bytes take 16 + 3B bytes.
  out.reserve(4 + n * (4 + nand.block_bytes()));
  nand.save_dirty_blocks(out);
}

bool restore_nand_changes(nand_flash &nand, const uint8_t *data, size_t length, std::string &error) {
  // A missing or truncated header is treated as an empty list, not as an error.
  if (!data || length < 4) return true;
  const uint32_t n = get_u32(data);
  if (n == 0) return true;
  if (!nand.configured()) {
    error = "NAND change block refused: the NAND flash is not loaded";
    return false;
  }
  // Checked before anything is written, so a damaged list changes nothing.
  const block_list_check check = check_block_list(data, length, nand.block_count(), nand.block_bytes());
  switch (check.fault) {
    case block_list_fault::none: break;
    case block_list_fault::length:
      error = "NAND change block refused: its length does not match its count of " + std::to_string(n) + " blocks";
      return false;
    case block_list_fault::index_range:
      error = "NAND change block refused: block index " + std::to_string(check.index) + " is out of range";
      return false;
    case block_list_fault::index_order:
      error = "NAND change block refused: block indexes are not in ascending order";
      return false;
  }
  // The check has already proved the list well formed, so the load runs on the same bytes without
  // its own error path.
  state_reader r(data, length);
  nand.load_dirty_blocks(r);
  return true;
}
