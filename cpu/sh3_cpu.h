#pragma once
#include <cstddef>
#include <cstdint>

#include "cpu/bus_table.h"
#include "cpu/sh3_state.h"
#include "machine/state_stream.h"

struct exec_device;
struct sched_timer;

constexpr int32_t CPU_TYPE_SH3 = 2;
constexpr int32_t CPU_TYPE_SH4 = 3;

// Exception numbers (tables hold 128 entries, 74 are used).
constexpr int EXC_COUNT = 74;
constexpr int EXC_TABLE_SIZE = 128;
constexpr int EXC_NMI = 23;
constexpr int EXC_IRL0 = 24;
constexpr int EXC_IRQ0 = 39;
constexpr int EXC_DMTE0 = 45;
constexpr int EXC_TUNI0 = 56;

constexpr int SH3_IRQ_LINES = 17;
constexpr int SH3_NMI_LINE = 32;

constexpr int SH3_UPPER_WORDS = 3072;  // 0xFFFFD000-0xFFFFFFFF
constexpr int SH3_LOWER_WORDS = 4096;  // 16 KiB from 0x04000000
constexpr uint32_t SH3_UPPER_BASE = 0xFFFFD000;
constexpr uint32_t SH3_LOWER_BASE = 0x04000000;

// Bytes of the processor's section of machine state.
constexpr size_t SH3_STATE_SECTION_SIZE = 95949;

// Word indices of the upper internal area.
enum : uint32_t {
  UPPER_SCSSR = 2978,      // 0xFFFFFE88
  UPPER_TOCR_TSTR = 2980,  // 0xFFFFFE90
  UPPER_TCOR0 = 2981,
  UPPER_TCNT0 = 2982,
  UPPER_TCR0 = 2983,
  UPPER_TCPR2 = 2990,
  UPPER_ICR0_IPRA = 3000,  // 0xFFFFFEE0
  UPPER_IPRB = 3001,
  UPPER_TRA = 3060,  // 0xFFFFFFD0
  UPPER_EXPEVT = 3061,
  UPPER_INTEVT = 3062,
};

// Word indices of the lower internal area.
enum : uint32_t {
  LOWER_INTEVT2 = 0,
  LOWER_IRR0_IRR1 = 1,
  LOWER_IPRC = 5,
  LOWER_DMA_FIRST = 8,
  LOWER_DMAOR = 24,
  LOWER_PORT_AB = 72,
  LOWER_PORT_JK = 76,
  LOWER_PORT_L = 77,
};

// INTEVT2 code per exception number, -1 where the SH-3 defines none.
extern const int32_t sh3_intevt2_exception_codes[EXC_COUNT];
// EXPEVT code per exception number.
extern const int32_t sh3_expevt_exception_codes[EXC_COUNT];
// Priority word of exception n as reset leaves it.
int32_t sh3_default_priority(int n);

// The only error path of the processor: writes "core: fatal error: " and the
// formatted message to standard error and aborts without clean-up.
[[noreturn]] void core_fatal_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The board's SH-3: registers, bus tables, exception tables and on-chip units.
// The board holds exactly one by value and fills `program`, `io`, `device`,
// `md` and `input_clock` before `start`.
struct sh3_cpu {
  bus_table program;
  bus_table io;
  exec_device *device = nullptr;
  sh3_lookup_fn lookup_hook = nullptr;
  void *lookup_ctx = nullptr;
  uint64_t insns_interpreted = 0;
  uint64_t blocks_run = 0;
  uint64_t cycles_in_blocks = 0;
  uint64_t cycles_interpreted = 0;

  sh3_state state{};
  int32_t m_cpu_type = CPU_TYPE_SH3;
  int32_t md[9] = {};
  int32_t input_clock = 0;
  int32_t exception_priority[EXC_TABLE_SIZE] = {};
  int32_t exception_requested[EXC_TABLE_SIZE] = {};
  int8_t irq_line_state[SH3_IRQ_LINES] = {};
  uint8_t m_m[65536] = {};

  // On-chip register words (this order is the saved order).
  uint32_t tstr = 0;
  uint32_t tcnt[3] = {};
  uint32_t tcr[3] = {};
  uint32_t tcor[3] = {};
  uint32_t tocr = 0;
  uint32_t tcpr2 = 0;
  uint32_t ipra = 0;
  uint32_t iprc = 0;
  uint32_t sar[4] = {};
  uint32_t dar[4] = {};
  uint32_t chcr[4] = {};
  uint32_t dmatcr[4] = {};
  uint32_t dmaor = 0;

  int8_t nmi_line_state = 0;
  int32_t irl_level = 0;
  int32_t internal_level = 0;
  uint32_t reserved_word = 0;
  sched_timer *dma_timer[4] = {};
  sched_timer *refresh_timer = nullptr;
  sched_timer *rtc_timer = nullptr;
  sched_timer *tmu_timer[3] = {};
  uint32_t refresh_base = 0;

  // DMA channel records.
  uint32_t dma_active[4] = {};
  uint32_t dma_source[4] = {};
  uint32_t dma_dest[4] = {};
  uint32_t dma_count[4] = {};
  uint32_t dma_unit[4] = {};
  uint32_t dma_source_mode[4] = {};
  uint32_t dma_dest_mode[4] = {};
  uint32_t dma_request[4] = {};

  uint32_t is_slave = 0;
  uint32_t cpu_clock = 0;
  uint32_t bus_clock = 0;
  uint32_t peripheral_clock = 0;
  uint32_t reserved_words[4] = {};
  uint32_t exception_taken = 0;
  uint8_t mmu_enabled = 0;
  uint32_t upper_regs[SH3_UPPER_WORDS] = {};
  uint32_t lower_regs[SH3_LOWER_WORDS] = {};

  // ---- processor object and run loop
  void init();
  void start();
  void reset();
  void reset_core();
  void run();
  void execute_one(uint16_t opcode);
  // The requested exception the run loop would accept next: the largest
  // priority word among numbers 0-73, the lower number on a tie; -1 if none.
  int32_t pick_requested_exception() const;

  // Data accesses with address folding.
  uint32_t read8(uint32_t address);
  uint32_t read16(uint32_t address);
  uint32_t read32(uint32_t address);
  void write8(uint32_t address, uint32_t value);
  void write16(uint32_t address, uint32_t value);
  void write32(uint32_t address, uint32_t value);

  // ---- exceptions and interrupts
  void recheck_interrupts();
  void request_exception(int n);
  void withdraw_exception(int n);
  void withdraw_on_entry(int n);
  void take_exception(int n, uint32_t vector_offset);
  void enter_exception(int n);
  void apply_input_line(int32_t line, int32_t line_state);
  // SR write through LDC, RTE and exception entry: switches the register
  // banks when RB changes. The caller rechecks interrupts.
  void set_sr_banked(uint32_t value);

  // ---- internal register areas, timer unit and interrupt registers
  uint32_t upper_area_read(uint32_t index, uint32_t mask);
  void upper_area_write(uint32_t index, uint32_t data, uint32_t mask);
  uint32_t lower_area_read(uint32_t index, uint32_t mask);
  void lower_area_write(uint32_t index, uint32_t data, uint32_t mask);
  static void tmu_timer_cb(void *user, int32_t channel);
  static void rtc_timer_cb(void *user, int32_t param);
  static void dma_timer_cb(void *user, int32_t channel);
  void tmu_schedule(int ch);
  void tmu_underflow(int ch);
  uint32_t tmu_count(int ch, uint32_t tcr_value);
  void tstr_write(uint32_t data, uint32_t mask);
  void tcr_write(int ch, uint32_t value, uint32_t mask);
  void set_ipra_levels();
  void set_iprc_levels();

  // ---- DMA controller
  void dmaor_write(uint32_t value, uint32_t mask);
  void dma_check(int ch);
  void dma_transfer(int ch, int timer_mode, uint32_t chcr_value, uint32_t &source, uint32_t &dest, uint32_t &count);
  void dma_end(int ch);

  // ---- SH-4-only operations: reaching them with the SH-3 kind is fatal
  void sh4_refresh_timer_recompute();
  void increment_rtc_time(int mode);
  void sh4_set_frt_input(int32_t line_state);
  void sh4_dma_ddt();

  // ---- state
  void save_state(state_vector &out) const;
  void load_state(state_reader &in);
};

// Scheduler callback of the refresh timer (id 107); the SH-3 never arms it.
void sh4_refresh_timer_callback(void *user, int32_t param);

// The assembler form of the instruction that the interpreter executes for an
// opcode ({n}, {m}: register fields; {b}: bank register; {vn}, {vm}: vector
// registers; #: immediate or target; "(none)" when the opcode defines nothing).
const char *sh3_insn_form(uint16_t opcode);
