#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "board/shared_image.h"
#include "machine/state_stream.h"

// The board's NAND geometry: large pages (2048 data and 64 spare bytes), 64
// pages a block, 1024 blocks.
constexpr uint32_t NAND_PAGE_DATA_BYTES = 2048;
constexpr uint32_t NAND_PAGE_BYTES = NAND_PAGE_DATA_BYTES + 64;
constexpr uint32_t NAND_BLOCK_SHIFT = 6;
constexpr uint32_t NAND_BLOCK_COUNT = 1024;
constexpr size_t NAND_BLOCK_BYTES = static_cast<size_t>(NAND_PAGE_BYTES) << NAND_BLOCK_SHIFT;

// The board's large-page NAND flash, driven one byte at a time through its
// data, command and address lanes. One dirty byte per block records which
// blocks differ from the ROM image, so that states and NVRAM files carry
// only those.
struct nand_flash {
  // Command states.
  enum : uint8_t {
    MODE_IDLE = 0,
    MODE_READ = 1,
    MODE_PROGRAM = 2,
    MODE_ERASE = 3,
    MODE_STATUS = 4,
    MODE_READ_ID = 5,
    MODE_UNIQUE_ID_ARM = 6,
    MODE_RANDOM_INPUT = 7,
    MODE_RANDOM_OUTPUT = 8,
  };
  enum : uint8_t { POINTER_A = 0, POINTER_B = 1, POINTER_C = 2 };
  enum : uint8_t { STATUS_NOT_PROTECTED = 0x80, STATUS_READY = 0x40, STATUS_FAIL = 0x01 };

  std::vector<uint8_t> dirty_blocks;  // 1 = differs from the ROM image
  uint32_t page_data_size = 0;
  uint32_t page_size = 0;
  uint32_t page_count = 0;  // 0 = not configured: everything is a no-op
  uint32_t block_shift = 0;
  mapped_bytes array;                    // page_count x page_size bytes
  std::unique_ptr<uint8_t[]> unique_id;  // this board has no unique-ID data: stays null
  uint8_t mode = MODE_IDLE;
  uint8_t pointer_mode = POINTER_A;
  uint32_t page_address = 0;
  uint32_t column = 0;
  uint32_t address_cycle = 0;
  uint8_t status = 0;
  uint8_t accumulated_status = 0;
  std::unique_ptr<uint8_t[]> page_buffer;  // page_size bytes
  std::array<uint8_t, 8> id_bytes{};
  uint8_t unique_id_mode = 0;
  uint32_t write_count = 0;
  uint32_t id_length = 0;
  uint32_t column_cycles = 0;
  uint32_t row_cycles = 0;
  uint32_t sequential_row_read = 0;

  void configure();
  // Allocates the array and page buffer and fills the array from the image
  // (0xFF past its end); no block is dirty afterwards.
  void load(const uint8_t *image, size_t length);
  // The same from an image of exactly the array's size, shared rather than
  // copied: the array is a private view whose pages are copied only when
  // the game writes them.
  void load(const shared_image &image);
  void reset();

  void command(uint8_t byte);
  void address(uint8_t byte);
  void write_data(uint8_t byte);
  uint8_t read_data();
  bool is_busy() const;

  // The board's command lane: the command, and when it confirms a program or
  // an erase inside the array, the block it touches marked dirty. True when a
  // block was marked (the board counts it as an NVRAM change).
  bool command_marking_dirty(uint8_t byte);

  void save_state(state_vector &out) const;
  // Out-of-range fields and block indexes set the reader's failed flag.
  void load_state(state_reader &r);
  // The changed blocks as states and NVRAM images carry them, a block list
  // (machine/block_list.h) of every dirty block in ascending order. A load
  // writes the listed blocks into the array and marks them dirty; an index
  // outside the array or a block cut short fails the reader, the blocks
  // before it having been written.
  void save_dirty_blocks(state_vector &out) const;
  void load_dirty_blocks(state_reader &r);

  // Before a state load: every dirty block gets the image's contents back
  // (0xFF past the image's end, as `load` gives) and is clean again.
  void revert_dirty_blocks(const uint8_t *image, size_t length);

  bool configured() const { return page_count != 0 && array; }
  uint32_t block_count() const { return page_count >> block_shift; }
  size_t block_bytes() const { return static_cast<size_t>(page_size) << block_shift; }
  size_t array_bytes() const { return static_cast<size_t>(page_count) * page_size; }

 private:
  void program_confirm(uint8_t byte);
  void erase_confirm();
  void set_address_byte(uint32_t &field, uint32_t k, uint8_t byte);
};
