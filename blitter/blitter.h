#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "blitter/kernels.h"
#include "blitter/vram.h"
#include "machine/byte_order.h"
#include "machine/scheduler.h"
#include "machine/state_stream.h"

struct blitter;

// The executor's thread and its hand-over flags. `pending` and `quit` are
// only touched with the mutex held; one condition variable serves both
// directions, so every change is announced to all waiters.
struct blit_worker {
  std::mutex mutex;
  std::condition_variable cond;
  std::thread thread;
  uint8_t pending = 0;
  uint8_t quit = 0;
  blitter *owner = nullptr;
  uint8_t threaded = 0;

  void run();
  void stop();

  // Test hook: makes the next thread creation fail as if the system had
  // refused it.
  static bool fail_next_spawn;
};

// Limit on the operations one list walk examines, so that memory full of
// words that all parse as operations cannot stall the emulation.
constexpr uint32_t BLIT_MAX_LIST_OPS = 0x400000;

// Operations of a command list, by the top four bits of the op word; any
// other value ends the list.
enum : uint32_t { BLIT_OP_DRAW = 0x1, BLIT_OP_UPLOAD = 0x2, BLIT_OP_CLIP = 0xC };

constexpr uint32_t FPGA_BITSTREAM_BYTES = 290405;
constexpr uint32_t FPGA_BITSTREAM_BITS = FPGA_BITSTREAM_BYTES * 8;

constexpr int32_t TIMER_ID_BLITTER_BUSY = 200;

using blit_read_hook = uint64_t (*)(void *user, uint32_t reg, uint32_t mask, blitter *b);

// The sprite blitter: registers, command lists, video memory, FPGA receiver.
// Lists are read from main RAM in the board's host layout (64-bit host words
// holding big-endian bytes).
struct blitter {
  blit_read_hook read_hook = nullptr;
  void *hook_user = nullptr;
  uint64_t lists_started = 0;
  std::vector<uint8_t> dirty_tiles;  // one byte per tile of video memory (vram.h)
  // One byte per tile like dirty_tiles, set by the same marking and by
  // anything else that writes video memory, and cleared only by start: a
  // clear entry means the tile is all zero. Saving and the rewind bases skip
  // such tiles, so that the untouched pages of video memory are never read.
  // Code that writes pixels directly must mark their tiles (mark_used).
  std::vector<uint8_t> used_tiles;
  uint8_t *main_ram = nullptr;
  uint32_t list_address = 0;
  int32_t scroll0_x = 0;
  int32_t scroll0_y = 0;
  int32_t scroll1_x = 0;
  int32_t scroll1_y = 0;
  std::unique_ptr<vram_bitmap> vram;
  clip_rect clip;
  const uint8_t *exec_ram = nullptr;
  uint64_t ram_size = 0;
  uint32_t ram_mask = 0;
  uint32_t worker_list_address = 0;
  int32_t clip_origin_x = 0;
  int32_t clip_origin_y = 0;
  mapped_bytes shadow_ram;
  std::unique_ptr<blit_worker> worker;
  uint8_t outstanding = 0;
  sched_timer *busy_timer = nullptr;  // owned by the board with its other timers
  uint32_t busy = 0;
  uint64_t busy_time = 0;
  uint16_t idle_op_bytes = 0;
  std::vector<uint8_t> fpga_bits;
  uint32_t fpga_bit_count = 0;
  uint8_t fpga_last_port = 0;
  int32_t fpga_version = -1;
  // Byte sum of fpga_bits modulo 256, kept as bits arrive.
  uint8_t fpga_byte_sum = 0;

  blitter() = default;
  blitter(const blitter &) = delete;
  blitter &operator=(const blitter &) = delete;
  ~blitter();

  // Machine start, reset and the worker. start is false, with no buffers,
  // busy timer or worker, when memory for video memory or the shadow RAM
  // cannot be had; the machine cannot run then.
  bool start(scheduler &sched);
  void reset();
  void execute_list();
  void execute_draw(uint32_t &address);
  void wait_idle();

  // Registers, list start and busy timing.
  uint32_t read(uint32_t reg, uint32_t mask);
  void write(uint32_t reg, uint32_t data, uint32_t mask);
  void start_list(uint32_t data, uint32_t mask);
  void copy_list_to_shadow();
  void copy_upload_to_shadow(uint32_t &address);
  void copy_draw_to_shadow(uint32_t &address);
  static void on_busy_timer(void *user, int32_t param);

  // Video memory.
  void mark_dirty_tiles();
  // Marks the tiles of pixel rectangle (x0..x1, y0..y1), inclusive and inside
  // video memory, as possibly non-zero.
  void mark_used(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
  void copy_screen(vram_bitmap &destination, const clip_rect &area);

  // FPGA bitstream receiver on port J.
  void fpga_write(uint64_t value, uint64_t mask);
  uint64_t fpga_read();

  // State section.
  void save_state(state_vector &out, bool with_vram);
  void load_state(state_reader &in, bool with_vram);

  // The window clip around the clip origin, and the whole video memory.
  clip_rect window_clip() const;
  static clip_rect whole_clip() { return clip_rect{0, VRAM_WIDTH - 1, 0, VRAM_HEIGHT - 1}; }

  // A 16-bit list word at list address a of a RAM image in host layout.
  uint16_t list_word(const uint8_t *ram, uint32_t a) const { return get_u16(ram + sh3_host_offset(a & ram_mask, 2)); }
  void copy_word(uint32_t a) {
    const uint32_t off = sh3_host_offset(a & ram_mask, 2);
    shadow_ram[off] = main_ram[off];
    shadow_ram[off + 1] = main_ram[off + 1];
  }

 private:
  void hand_over();
  void stop_worker();
};
