#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/nand_flash.h"

// The changed NAND blocks as the NVRAM image carries them: the NAND's block
// list (nand_flash::save_dirty_blocks), u32 count, then per dirty block in
// ascending order its u32 index and the block's NAND_BLOCK_BYTES.

// Replaces `out` with the change block of every dirty block.
void save_nand_changes(const nand_flash &nand, std::vector<uint8_t> &out);

// Writes the listed blocks into the array and marks them dirty. No data, or
// fewer than four bytes, or a count of 0 restores nothing and succeeds. The
// list comes from a file: one that is cut short, longer than its count says,
// names a block outside the array or is not in ascending order is refused
// whole (false, with the reason in `error`) and the NAND is left untouched.
bool restore_nand_changes(nand_flash &nand, const uint8_t *data, size_t length, std::string &error);
