/*
 * Emulates a NAND flash chip that the board drives one byte at a time through separate command,
 * address and data lanes. command() steps a mode state machine, address() fills the column and
 * page_address according to address_cycle, and read_data() and write_data() stream bytes out of
 * the array or into the page buffer. Program and erase confirms change the array, and
 * command_marking_dirty records the touched block in dirty_blocks. Those marks decide what the
 * change block and the state section save, and what revert_dirty_blocks puts back from the image.
 * configure() must run before load(), because load sizes the array and page buffer from that
 * geometry.
 */
#include "board/nand_flash.h"

#include <algorithm>
#include <cstring>

#include "machine/block_list.h"
#include "machine/state_walk.h"

void nand_flash::configure() {
  page_data_size = NAND_PAGE_DATA_BYTES;
  page_size = NAND_PAGE_BYTES;
  // Each block holds 2^block_shift pages, so the page count is the block count shifted left by
  // that amount.
  page_count = NAND_BLOCK_COUNT << NAND_BLOCK_SHIFT;
  block_shift = NAND_BLOCK_SHIFT;
  // READ ID returns only the first id_length (4) of these bytes; later reads give 0.
  id_bytes = {0xEC, 0xF1, 0x00, 0x15, 0, 0, 0, 0};
  id_length = 4;
  column_cycles = 2;
  row_cycles = 2;
  // With this at 0, a read that runs past the page end does not move to the next page: the column
  // keeps rising and every later byte reads 0xFF.
  sequential_row_read = 0;
}

// Bytes the image does not cover are set to 0xFF, the erased state, and an image longer than the
// array is cut to the array's size. For example, a 100-byte image leaves bytes 100 to the end at
// 0xFF, and a null image leaves the whole array at 0xFF.
void nand_flash::load(const uint8_t *image, size_t length) {
  unique_id.reset();
  const size_t size = array_bytes();
  array = mapped_bytes::zeroed(size);
  page_buffer.reset(new uint8_t[page_size]());
  dirty_blocks.assign(block_count(), 0);
  // If the array could not be made, the page buffer and dirty marks are still reset, and the array
  // is left empty.
  if (!array) return;
  const size_t n = image ? std::min(length, size) : 0;
  if (n) std::memcpy(array.get(), image, n);
  std::memset(array.get() + n, 0xFF, size - n);
}

void nand_flash::load(const shared_image &image) {
  // The shared view is used only when the sizes match exactly; any other size goes through the
  // copying load, which pads or cuts.
  if (image.size() != array_bytes()) {
    load(image.data(), image.size());
    return;
  }
  unique_id.reset();
  // The old view goes first, so that its copied pages are given back
  // before the new view can take any.
  array.reset();
  array = image.private_view();
  page_buffer.reset(new uint8_t[page_size]());
  dirty_blocks.assign(block_count(), 0);
}

// Clears only the registers and the page buffer. The array contents and the dirty marks survive a
// reset.
void nand_flash::reset() {
  if (!configured()) return;
  mode = MODE_IDLE;
  pointer_mode = POINTER_A;
  page_address = 0;
  column = 0;
  unique_id_mode = 0;
  status = STATUS_NOT_PROTECTED | STATUS_READY;
  accumulated_status = 0;
  std::memset(page_buffer.get(), 0, page_size);
}

// ------------------------------------------------------------- commands

void nand_flash::program_confirm(uint8_t byte) {
  // Ready is dropped and any status bits kept by an earlier 0x15 confirm are merged in. Ready is
  // set again below, before the mode returns to idle.
  status = static_cast<uint8_t>((status & STATUS_NOT_PROTECTED) | accumulated_status);
  // The row comes from two address bytes or a loaded state; only a page
  // inside the array can be programmed.
  if (page_address < page_count) {
    uint8_t *page = array.get() + static_cast<size_t>(page_address) * page_size;
    // Programming can only clear bits.
    for (uint32_t i = 0; i < page_size; i++) page[i] &= page_buffer[i];
  }
  // A 0x15 confirm keeps the low five status bits so the next confirm merges them in; a 0x10
  // confirm clears them.
  accumulated_status = byte == 0x15 ? static_cast<uint8_t>(status & 0x1F) : 0;
  status |= STATUS_READY;
  mode = MODE_IDLE;
}

void nand_flash::erase_confirm() {
  status &= STATUS_NOT_PROTECTED;
  // Rounds the row down to its block's first page. For example, with a block_shift of 6, page 130
  // erases pages 128–191.
  const uint32_t first = page_address & ~((1u << block_shift) - 1);
  if (first < page_count) {
    // Clips a block that would run past the last page.
    const uint32_t pages = std::min(1u << block_shift, page_count - first);
    std::memset(array.get() + static_cast<size_t>(first) * page_size, 0xFF, static_cast<size_t>(pages) * page_size);
  }
  status |= STATUS_READY;
  mode = MODE_IDLE;
  if (pointer_mode == POINTER_B) pointer_mode = POINTER_A;
}

void nand_flash::command(uint8_t byte) {
  if (!configured()) return;
  switch (byte) {
    case 0x00:
      mode = MODE_READ;
      pointer_mode = POINTER_A;
      address_cycle = 0;
      break;
    case 0x01:
      if (page_data_size == 512) {
        mode = MODE_READ;
        pointer_mode = POINTER_B;
        address_cycle = 0;
      } else {
        mode = MODE_IDLE;
      }
      break;
    case 0x50:
      if (page_data_size <= 512) {
        mode = MODE_READ;
        pointer_mode = POINTER_C;
        address_cycle = 0;
      } else {
        mode = MODE_IDLE;
      }
      break;
    case 0x05:
      if (mode == MODE_READ || mode == MODE_RANDOM_OUTPUT) {
        mode = MODE_RANDOM_OUTPUT;
        address_cycle = 0;
      } else {
        mode = MODE_IDLE;
      }
      break;
    case 0xE0:
      // Leaves MODE_RANDOM_OUTPUT as it is so reading continues at the new column; in any other
      // mode 0xE0 ends the command.
      if (mode != MODE_RANDOM_OUTPUT) mode = MODE_IDLE;
      break;
    case 0x30:
      // With one column cycle, 0x30 only arms the unique-ID sequence finished by 0x65. Otherwise
      // it keeps read mode only after every column and row byte has arrived (4 with the configured
      // geometry).
      if (column_cycles == 1)
        mode = MODE_UNIQUE_ID_ARM;
      else if (!(mode == MODE_READ && address_cycle >= column_cycles + row_cycles))
        mode = MODE_IDLE;
      break;
    case 0x65:
      if (mode == MODE_UNIQUE_ID_ARM)
        unique_id_mode = 1;
      else
        mode = MODE_IDLE;
      break;
    case 0x80:
      mode = MODE_PROGRAM;
      address_cycle = 0;
      write_count = 0;
      // The buffer starts at 0xFF so bytes the host never writes leave the page unchanged under
      // the AND in program_confirm.
      std::memset(page_buffer.get(), 0xFF, page_size);
      break;
    case 0x85:
      // Random input only moves the column; the buffer keeps the bytes already written for this
      // program.
      if (mode == MODE_PROGRAM || mode == MODE_RANDOM_INPUT) {
        mode = MODE_RANDOM_INPUT;
        address_cycle = 0;
        write_count = 0;
      } else {
        mode = MODE_IDLE;
      }
      break;
    case 0x10:
    case 0x15:
      if (mode == MODE_PROGRAM || mode == MODE_RANDOM_INPUT)
        program_confirm(byte);
      else
        mode = MODE_IDLE;
      break;
    case 0x60:
      mode = MODE_ERASE;
      // Erase takes only row bytes, so the row is cleared here; address() does not reset it in
      // erase mode.
      page_address = 0;
      address_cycle = 0;
      break;
    case 0xD0:
      if (mode == MODE_ERASE)
        erase_confirm();
      else
        mode = MODE_IDLE;
      break;
    case 0x70: mode = MODE_STATUS; break;
    case 0x90:
      mode = MODE_READ_ID;
      address_cycle = 0;
      break;
    case 0xFF:
      mode = MODE_IDLE;
      pointer_mode = POINTER_A;
      status = static_cast<uint8_t>((status & STATUS_NOT_PROTECTED) | STATUS_READY);
      accumulated_status = 0;
      unique_id_mode = 0;
      break;
    default: mode = MODE_IDLE; break;
  }
}

bool nand_flash::command_marking_dirty(uint8_t byte) {
  // Mode and row are captured first because command() returns the mode to idle on a confirm.
  const uint8_t m = mode;
  const uint32_t p = page_address;
  command(byte);
  const bool confirm = ((byte == 0x10 || byte == 0x15) && (m == MODE_PROGRAM || m == MODE_RANDOM_INPUT)) ||
                       (byte == 0xD0 && m == MODE_ERASE);
  if (!confirm || !configured() || p >= page_count) return false;
  // The block is marked from the captured row, so an erase and a program to any page of the same
  // block mark the same entry.
  dirty_blocks[p >> block_shift] = 1;
  return true;
}

// ------------------------------------------------------------- address lane

// Multi-byte addresses arrive low byte first: byte k lands in bits 8k-8k+7.
void nand_flash::set_address_byte(uint32_t &field, uint32_t k, uint8_t byte) {
  // Bytes past the fourth would shift outside the 32-bit field and are ignored. For example, 0x34
  // then 0x12 gives 0x1234.
  if (k >= 4) return;
  const uint32_t shift = 8 * k;
  field = (field & ~(0xFFu << shift)) | (static_cast<uint32_t>(byte) << shift);
}

void nand_flash::address(uint8_t byte) {
  if (!configured()) return;
  const uint32_t k = address_cycle;
  switch (mode) {
    case MODE_READ:
    case MODE_PROGRAM:
      // Clearing the row on the first cycle keeps high bytes from an earlier address out of a new
      // one.
      if (k == 0) page_address = 0;
      if (column_cycles >= 2) {
        if (k < column_cycles)
          set_address_byte(column, k, byte);
        else if (k - column_cycles < row_cycles)
          set_address_byte(page_address, k - column_cycles, byte);
      } else if (k == 0) {
        // Small pages: one column byte, read relative to the pointer area.
        if (pointer_mode == POINTER_B) {
          // Pointer B applies to a single address and then falls back to A.
          column = byte + 256u;
          pointer_mode = POINTER_A;
        } else if (pointer_mode == POINTER_C) {
          // Pointer C addresses the spare area, at page_data_size plus the low four bits, or at
          // 0x100 in unique-ID mode.
          column = (unique_id_mode ? 0x100u : page_data_size) + (byte & 0x0Fu);
        } else {
          column = byte;
        }
      } else if (k - 1 < row_cycles) {
        set_address_byte(page_address, k - 1, byte);
      }
      break;
    case MODE_ERASE:
      if (k < row_cycles) set_address_byte(page_address, k, byte);
      break;
    case MODE_READ_ID:
      if (k == 0) column = byte;
      break;
    case MODE_RANDOM_INPUT:
    case MODE_RANDOM_OUTPUT:
      if (k < column_cycles) set_address_byte(column, k, byte);
      break;
    // Bytes that arrive in other modes do not advance address_cycle, so they cannot complete a
    // later address.
    default: return;  // not counted
  }
  address_cycle++;
}

// ------------------------------------------------------------- data lane

uint8_t nand_flash::read_data() {
  if (!configured()) return 0;
  switch (mode) {
    case MODE_READ:
    case MODE_RANDOM_OUTPUT: {
      uint8_t v = 0xFF;
      // Unique-ID mode, a column past the page or a row outside the array all read 0xFF, but the
      // column still advances.
      if (!unique_id_mode && column < page_size && page_address < page_count)
        v = array[static_cast<size_t>(page_address) * page_size + column];
      column++;
      if (column == page_size && sequential_row_read) {
        column = pointer_mode == POINTER_C ? page_data_size : 0;
        page_address = page_address + 1 >= page_count ? 0 : page_address + 1;
      }
      return v;
    }
    // Only bits 0, 6 and 7 of the status register are visible.
    case MODE_STATUS: return static_cast<uint8_t>(status & 0xC1);
    case MODE_READ_ID: {
      const uint8_t v = column < std::min<uint32_t>(id_length, id_bytes.size()) ? id_bytes[column] : 0;
      column++;
      return v;
    }
    default: return 0;
  }
}

void nand_flash::write_data(uint8_t byte) {
  if (!configured()) return;
  if (mode != MODE_PROGRAM && mode != MODE_RANDOM_INPUT) return;
  // Only the first page_size bytes since the last 0x80 or 0x85 are stored; later bytes still
  // advance the column and the count.
  const bool take = write_count < page_size;
  write_count++;
  // The column can name up to 65,535 but the data register holds one page:
  // a byte aimed beyond it has nowhere to go and is dropped.
  if (take && column < page_size) page_buffer[column] = byte;
  column++;
  // The column wraps to the page start, or to the spare area's start under pointer C.
  if (column == page_size) column = pointer_mode == POINTER_C ? page_data_size : 0;
}

bool nand_flash::is_busy() const {
  if (!configured()) return false;
  return (status & STATUS_READY) == 0;
}

// ------------------------------------------------------------- state

namespace {

// The section's fields before the block list, for both directions.
template <class N, class Io>
void walk_registers(N &n, Io &io) {
  // Save and load walk the same fields in the same order, so any change here changes the state
  // layout in both directions at once.
  io.field(n.mode);
  io.field(n.pointer_mode);
  io.field(n.page_address);
  io.field(n.column);
  io.field(n.address_cycle);
  io.field(n.write_count);
  io.field(n.status);
  io.field(n.accumulated_status);
  state_flag<uint8_t>(io, n.unique_id_mode);
  io.bytes(n.page_buffer.get(), n.page_size);
}

// The changed blocks, for both directions. A block cut short is refused
// without touching the array, so the board's rollback finds it as it was.
template <class N, class Io>
void walk_dirty_blocks(N &n, Io &io) {
  const size_t bytes = n.block_bytes();
  if constexpr (Io::loading) {
    read_block_list(io.in, n.block_count(), bytes, [&](uint32_t index, const uint8_t *block) {
      std::memcpy(n.array.get() + index * bytes, block, bytes);
      n.dirty_blocks[index] = 1;
    });
  } else {
    // Blocks are added in ascending index order, the order that restore_nand_changes requires.
    block_list_writer list(io.out);
    for (uint32_t b = 0; b < n.dirty_blocks.size(); b++)
      if (n.dirty_blocks[b]) list.add(b, n.array.get() + b * bytes, bytes);
    list.finish();
  }
}

// The row indexes the array: a state naming a page outside it is refused.
// The column needs no check here, every use of it is bounded.
bool registers_ok(nand_flash &n) {
  if (n.page_address < n.page_count) return true;
  // The row is cleared so a refused load leaves no out-of-range row for program_confirm or
  // read_data to use.
  n.page_address = 0;
  return false;
}

// The whole section. A load whose registers fail their check reads no block.
template <class N, class Io>
void walk_section(N &n, Io &io) {
  walk_registers(n, io);
  if constexpr (Io::loading)
    if (!registers_ok(n)) io.in.failed = 1;
  walk_dirty_blocks(n, io);
}

}  // namespace

// Writes just the block list, with no registers; this is the form nand_change_block.cpp stores and
// restores.
void nand_flash::save_dirty_blocks(state_vector &out) const {
  state_saver io{out};
  walk_dirty_blocks(*this, io);
}

void nand_flash::load_dirty_blocks(state_reader &r) {
  state_loader io{r};
  walk_dirty_blocks(*this, io);
}

void nand_flash::save_state(state_vector &out) const {
  // An unconfigured NAND writes an empty section. load_state skips it the same way, so a state
  // loads back only where the configuration matches.
  if (!configured()) return;
  state_saver io{out};
  walk_section(*this, io);
}

void nand_flash::load_state(state_reader &r) {
  if (!configured()) return;
  state_loader io{r};
  walk_section(*this, io);
}

// Each dirty block is copied back from the image and the part the image does not reach is filled
// with 0xFF, then its mark is cleared. For example, an image that ends halfway through a dirty
// block restores the first half and erases the second.
void nand_flash::revert_dirty_blocks(const uint8_t *image, size_t length) {
  if (!configured()) return;
  const size_t bytes = block_bytes();
  if (!image) length = 0;
  for (uint32_t b = 0; b < dirty_blocks.size(); b++) {
    if (!dirty_blocks[b]) continue;
    const size_t start = b * bytes;
    const size_t have = start < length ? std::min(bytes, length - start) : 0;
    if (have) std::memcpy(array.get() + start, image + start, have);
    std::memset(array.get() + start + have, 0xFF, bytes - have);
    dirty_blocks[b] = 0;
  }
}
