#pragma once
// The board: the SH-3 with its memory map, the blitter, the YMZ770, the NAND
// flash and the clock with EEPROM, joined into one machine that runs a frame
// at a time, saves and loads its state and takes rewind snapshots. The
// members are defined by area: board.cpp (power-on and reset),
// memory_map.cpp, frame_step.cpp, machine_state.cpp and rewind.cpp, as the
// sections below say.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blitter/blitter.h"
#include "board/nand_flash.h"
#include "board/rom_sets.h"
#include "board/rtc9701.h"
#include "cpu/sh3_cpu.h"
#include "machine/scheduler.h"
#include "machine/state_stream.h"
#include "sound/ymz770.h"

struct recompiler;

// The 16 kHz clock that decides which sound samples are due.
struct sample_clock {
  uint32_t rate = 0;
  int64_t period = 0;  // attoseconds per sample
  int32_t second = 0;  // emulated second of the next sample to render
  uint32_t index = 0;  // index within that second of the next sample
  int64_t total = 0;   // samples rendered since power-on
};

// Timer ids of the board's own timers.
enum : int32_t {
  TIMER_ID_SOUND = 10,
  TIMER_ID_WAKE = 11,
  TIMER_ID_RTC = 12,
  TIMER_ID_VBLANK = 13,
  TIMER_ID_SPARE = 14,
  TIMER_ID_LINE = 15,
};

constexpr uint32_t MAIN_RAM_BASE = 0x0C000000;
constexpr uint32_t MAIN_RAM_BYTES = 0x800000;
constexpr uint32_t HIGH_RAM_BASE = 0xF0000000;
constexpr uint32_t HIGH_RAM_BYTES = 0x1000000;
constexpr uint32_t HIGH_RAM_PAGE_BYTES = 65536;  // the machine state's high RAM pages
constexpr uint32_t PROGRAM_ROM_BYTES = 0x400000;
constexpr uint32_t BLITTER_BASE = 0x18000000;
constexpr uint32_t BLITTER_WINDOW_END = 0x18000057;
constexpr uint32_t NAND_WINDOW = 0x10000000;
constexpr uint32_t YMZ_WINDOW = 0x10400000;
constexpr uint32_t RTC_WINDOW = 0x10C00000;

constexpr int32_t SCREEN_WIDTH = 320;
constexpr int32_t SCREEN_HEIGHT = 240;
constexpr uint32_t BOARD_SAMPLE_RATE = 16000;
constexpr uint32_t BOARD_CPU_CLOCK = 102400000;
// Emulated time one poll of the idle word costs.
constexpr int64_t IDLE_POLL_ATTOSECONDS = 10000000000000LL;

// Input word bits the ports read (pressed = set).
enum : uint32_t {
  INPUT_P1_UP = 1u << 0,
  INPUT_P1_BUTTON_A = 1u << 4,
  INPUT_P2_UP = 1u << 8,
  INPUT_COIN1 = 1u << 16,
  INPUT_COIN2 = 1u << 17,
  INPUT_P1_START = 1u << 18,
  INPUT_P2_START = 1u << 19,
  INPUT_SERVICE_COIN = 1u << 20,
  INPUT_TEST_BUTTON = 1u << 21,
  INPUT_TEST_SWITCH = 1u << 22,
};

// The one emulated machine. Every callback it hands out acts on
// `current_board`, so only one board runs at a time. Fields whose names are
// also types are declared with the global type name.
struct board {
  uint8_t state_rollback = 0;
  std::vector<uint8_t> rewind_ram_base;
  mapped_bytes rewind_vram_base;  // zero until tiles are written into it
  uint8_t rewind_base_valid = 0;
  std::vector<float> audio;
  std::vector<uint32_t> frame_buffer;
  uint8_t use_recompiler = 1;
  struct recompiler *recompiler = nullptr;  // owned; created at the first power-on that uses it
  uint8_t recompiler_ready = 0;
  std::string recompiler_message;
  const uint8_t *code_map = nullptr;
  rom_images rom;
  ::scheduler scheduler;
  sh3_cpu cpu;
  exec_device maincpu;
  rtc9701 rtc;
  nand_flash nand;
  ymz770 ymz;
  ::blitter blitter;
  std::unique_ptr<uint64_t[]> main_ram;  // 0x100000 host words
  std::unique_ptr<uint64_t[]> high_ram;  // 0x200000 host words
  // One byte per page of high RAM, set by every write through the bus and by
  // a state load: a clear entry means the page is all zero, so that saving
  // reads only the pages the game has used. Code that writes high RAM
  // directly must set its page's entry (or write only zeros).
  std::array<uint8_t, HIGH_RAM_BYTES / HIGH_RAM_PAGE_BYTES> high_ram_used{};
  uint32_t inputs = 0;
  uint8_t dip = 0;
  uint32_t rtc_lane_byte = 0;
  uint8_t rtc_data_in = 0;
  uint8_t rtc_clock = 0;
  uint8_t rtc_reset = 1;
  uint32_t nvram_changes = 0;
  uint32_t idle_poll_offset = 0;
  uint32_t idle_loop_pc = 0;
  sample_clock sound_clock;
  sched_timer *sound_timer = nullptr;
  int64_t frame_period = 0;
  int64_t line_period = 0;
  int64_t pixel_period = 0;
  int64_t vblank_period = 0;
  sim_time vblank_start;
  sim_time vblank_end;
  sched_timer *vblank_timer = nullptr;
  sched_timer *spare_timer = nullptr;
  sched_timer *line_timer = nullptr;
  uint64_t frame_count = 0;
  uint8_t frame_done = 0;
  std::vector<sched_timer *> timers;

  board();
  ~board();
  board(const board &) = delete;
  board &operator=(const board &) = delete;

  // ---- object, power-on and reset (board.cpp)
  bool load_rom_set(uint32_t game_index, const char *path, std::string &error);
  // False when memory for the machine ran out (the RAMs, the NAND's view of
  // its image, video memory); the board must then not run until a power-on
  // succeeds. A translation cache without memory only leaves the board on
  // the interpreter, with OUT_OF_MEMORY_MESSAGE as recompiler_message.
  bool power_on(const uint8_t *eeprom, size_t eeprom_length, const uint8_t *nand_block, size_t block_length);
  bool machine_start(const uint8_t *eeprom, size_t eeprom_length);
  void save_nand_changes(std::vector<uint8_t> &out) const;
  void service_recompiler();

  // ---- frame stepping, video and sound (frame_step.cpp)
  void run_frame();
  void on_vblank();
  void on_line_272();
  void render_screen();
  void update_sound();
  // Delay from now until raster position (line v, pixel h).
  sim_time time_until_pos(int32_t v, int32_t h) const;

  // ---- memory map (memory_map.cpp)
  uint32_t read8(uint32_t address);
  uint32_t read16(uint32_t address);
  uint32_t read32(uint32_t address);
  uint64_t read64(uint32_t address);
  void write8(uint32_t address, uint32_t value);
  void write16(uint32_t address, uint32_t value);
  void write32(uint32_t address, uint32_t value);
  void write64(uint32_t address, uint64_t value);
  uint64_t read_device(uint32_t address, uint64_t mask);
  void write_device(uint32_t address, uint64_t data, uint64_t mask);
  void nand_lane_write(int lane, uint8_t byte);
  void rtc_lane_write(int lane, uint8_t byte);
  uint64_t read_port(uint32_t port_address);

  // Host word of main RAM holding `address` (which must lie in main RAM).
  uint64_t &ram_word(uint32_t address) { return main_ram[(address & (MAIN_RAM_BYTES - 1)) >> 3]; }

  // ---- machine state (machine_state.cpp) and rewind snapshots (rewind.cpp)
  // Saves and captures that run out of memory fail (false, `out` empty) and
  // leave the machine running as it was. write_state and
  // capture_rewind_base throw std::bad_alloc instead.
  bool save_state(std::vector<uint8_t> &out);
  void write_state(std::vector<uint8_t> &out, bool rewind_form);
  bool check_state_header(const uint8_t *data, size_t size) const;
  bool load_state(const uint8_t *data, size_t size);
  bool read_state(state_reader &in, bool rewind_form);
  // A capture that fails once the bases have begun to change drops them:
  // the snapshots taken before it are refused from then on, and the next
  // capture starts from fresh bases. `error`, when given, receives why it
  // failed, in the words a callback without a message leaves in errno:
  // ENOMEM, or one of machine/error_reasons.h (0 after a success).
  bool capture_rewind(std::vector<uint8_t> &out, int *error = nullptr);
  bool restore_rewind(const uint8_t *data, size_t size, bool step_base);
  void capture_rewind_base();
  void list_rewind_changes(std::vector<uint8_t> &lists);
  // Scratch buffers of rewind captures (the state, the lists of changed
  // pages and tiles, the packed snapshot; the first is also the restore's
  // copy of the machine's fields), kept so that a capture maps no new pages.
  std::vector<uint8_t> rewind_raw;
  std::vector<uint8_t> rewind_lists;
  std::vector<uint8_t> rewind_packed;
  // The length of the last full state saved: the next save's stream is
  // given that room at once instead of growing to it by copies.
  size_t last_state_size = 0;

 private:
  void release_timers();
  bool start_from_power_on(const uint8_t *eeprom, size_t eeprom_length, const uint8_t *nand_block, size_t block_length);
  void setup_recompiler();
  void bind_and_translate();
  void idle_test(uint32_t address);
  void code_map_test(uint32_t address, uint32_t size);
};

extern board *current_board;

// Callbacks handed to the scheduler, the processor, the sound chip and the
// blitter (board.cpp). They ignore their user argument and act on
// current_board.
void board_cpu_run_cb(void *user);
void board_cpu_set_input_cb(void *user, int32_t line, int32_t state);
void board_cpu_reset_cb(void *user);
void board_sound_timer_cb(void *user, int32_t param);
void board_wake_timer_cb(void *user, int32_t param);
void board_rtc_timer_cb(void *user, int32_t param);
void board_vblank_timer_cb(void *user, int32_t param);
void board_spare_timer_cb(void *user, int32_t param);
void board_line_timer_cb(void *user, int32_t param);
void board_sound_stream_cb(void *user);
uint64_t board_dip_read_cb(void *user, uint32_t reg, uint32_t mask, ::blitter *b);

// The processor's bus tables for program space and the I/O ports
// (memory_map.cpp), acting on current_board.
uint32_t board_program_read8(void *ctx, uint32_t address);
uint32_t board_program_read16(void *ctx, uint32_t address);
uint32_t board_program_read32(void *ctx, uint32_t address);
uint64_t board_program_read64(void *ctx, uint32_t address);
void board_program_write8(void *ctx, uint32_t address, uint32_t value);
void board_program_write16(void *ctx, uint32_t address, uint32_t value);
void board_program_write32(void *ctx, uint32_t address, uint32_t value);
void board_program_write64(void *ctx, uint32_t address, uint64_t value);
uint32_t board_port_read8(void *ctx, uint32_t address);
uint32_t board_port_read16(void *ctx, uint32_t address);
uint32_t board_port_read32(void *ctx, uint32_t address);
uint64_t board_port_read64(void *ctx, uint32_t address);
void board_port_write8(void *ctx, uint32_t address, uint32_t value);
void board_port_write16(void *ctx, uint32_t address, uint32_t value);
void board_port_write32(void *ctx, uint32_t address, uint32_t value);
void board_port_write64(void *ctx, uint32_t address, uint64_t value);

// The processor's block-lookup hook: the recompiler's find_block.
sh3_block_fn board_block_lookup_cb(void *context, uint32_t pc, uint32_t *label);

// The state reader's lookup for a pending temporary timer other than an
// input-line event: none can be re-created, so it answers no callback.
timer_callback board_timer_rebind(int32_t id, void **user);

// Releases the process-wide screen bitmap (frame_step.cpp; registered to run
// at exit).
void board_screen_bitmap_free();
