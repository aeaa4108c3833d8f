// The processor's view of the board: program ROM, main and high RAM held as
// host 64-bit words in the SH-3's big-endian byte order (machine/byte_order.h),
// the device windows and the ports.

#include "board/board.h"
#include "machine/byte_order.h"
#include "recomp/recompiler.h"

namespace {

// Each mask reduces an address to an offset inside its array, which requires every size to be a
// power of two.
constexpr uint32_t ROM_MASK = PROGRAM_ROM_BYTES - 1;
constexpr uint32_t RAM_MASK = MAIN_RAM_BYTES - 1;
constexpr uint32_t HIGH_MASK = HIGH_RAM_BYTES - 1;

// Main RAM claims the whole 8 MiB block at MAIN_RAM_BASE, and high RAM the whole 16 MiB block at
// HIGH_RAM_BASE. The offset inside is then reduced with the matching mask.
inline bool in_main_ram(uint32_t a) { return (a & 0xFF800000u) == MAIN_RAM_BASE; }
inline bool in_high_ram(uint32_t a) { return (a & 0xFF000000u) == HIGH_RAM_BASE; }

// Keeps the word's bits outside the mask and takes the value's bits inside it. For example, a mask
// of 0xFF in the lowest byte replaces only that byte.
inline void merge(uint64_t &word, uint64_t value, uint64_t mask) { word = (word & ~mask) | (value & mask); }

// The high RAM word a write changes; its page is marked as used.
inline uint64_t &high_ram_store(board &b, uint32_t a) {
  // Every high RAM write in this file goes through here, so a page is marked before any of its
  // words can change.
  b.high_ram_used[(a & HIGH_MASK) / HIGH_RAM_PAGE_BYTES] = 1;
  return b.high_ram[(a & HIGH_MASK) >> 3];
}

}  // namespace

// ---------------------------------------------------------------- idle loop and code map

// A read of the idle-poll word from the game's idle loop: the processor
// sleeps 10 microseconds of emulated time instead of spinning.
inline void board::idle_test(uint32_t address) {
  // The low three bits and the bits outside the mask are ignored, so any access to the poll word's
  // aligned eight bytes matches from any region alias.
  if ((address & 0x0C7FFFF8u) != MAIN_RAM_BASE + idle_poll_offset) return;
  // Dropping the top three bits lets the idle loop match whichever region alias it runs from.
  const uint32_t pc = cpu.state.pc & 0x1FFFFFFFu;
  // SH-3 instructions are two bytes long, so a read made by either the loop's first or second
  // instruction counts.
  if (pc == idle_loop_pc || pc == idle_loop_pc + 2) maincpu.spin_until_time(sim_time::from_atto(IDLE_POLL_ATTOSECONDS));
}

// Writes through the bus into translated code invalidate it. Without
// translated code the map is null and this costs one test.
inline void board::code_map_test(uint32_t address, uint32_t size) {
  if (!code_map) return;
  // code_map holds one entry per halfword of main RAM. For example, a 4-byte write at offset
  // 0x1006 is aligned to 0x1004 and checks entries 0x802 and 0x803.
  const uint32_t first = (address & RAM_MASK & ~(size - 1)) >> 1;
  const uint32_t halfwords = size < 2 ? 1 : size / 2;
  bool hit = false;
  for (uint32_t i = 0; i < halfwords; i++) hit |= code_map[first + i] != 0;
  // A byte write invalidates from its own address; wider writes invalidate from the aligned start
  // that was checked.
  if (hit) recompiler->invalidate_range(size < 2 ? address : address & ~(size - 1), size);
}

// ---------------------------------------------------------------- reads

uint32_t board::read8(uint32_t a) {
  // ROM is tested before RAM, and only main RAM reads feed the idle-loop test. sh3_word_shift
  // gives the position of the access inside its 8-byte host word.
  if (a < PROGRAM_ROM_BYTES)
    return static_cast<uint32_t>(rom.program[(a & ROM_MASK) >> 3] >> sh3_word_shift(a, 1)) & 0xFF;
  if (in_main_ram(a)) {
    idle_test(a);
    return static_cast<uint32_t>(main_ram[(a & RAM_MASK) >> 3] >> sh3_word_shift(a, 1)) & 0xFF;
  }
  if (in_high_ram(a)) return static_cast<uint32_t>(high_ram[(a & HIGH_MASK) >> 3] >> sh3_word_shift(a, 1)) & 0xFF;
  const uint32_t s = sh3_word_shift(a, 1);
  return static_cast<uint32_t>(read_device(a, 0xFFull << s) >> s) & 0xFF;
}

uint32_t board::read16(uint32_t a) {
  if (a < PROGRAM_ROM_BYTES)
    return static_cast<uint32_t>(rom.program[(a & ROM_MASK) >> 3] >> sh3_word_shift(a, 2)) & 0xFFFF;
  if (in_main_ram(a)) {
    idle_test(a);
    return static_cast<uint32_t>(main_ram[(a & RAM_MASK) >> 3] >> sh3_word_shift(a, 2)) & 0xFFFF;
  }
  if (in_high_ram(a)) return static_cast<uint32_t>(high_ram[(a & HIGH_MASK) >> 3] >> sh3_word_shift(a, 2)) & 0xFFFF;
  const uint32_t s = sh3_word_shift(a, 2);
  // Device reads pass the lane mask of the 8-byte word, so read_device touches only the registers
  // and lanes the access covers.
  return static_cast<uint32_t>(read_device(a & ~1u, 0xFFFFull << s) >> s) & 0xFFFF;
}

uint32_t board::read32(uint32_t a) {
  if (a < PROGRAM_ROM_BYTES) return static_cast<uint32_t>(rom.program[(a & ROM_MASK) >> 3] >> sh3_word_shift(a, 4));
  if (in_main_ram(a)) {
    idle_test(a);
    return static_cast<uint32_t>(main_ram[(a & RAM_MASK) >> 3] >> sh3_word_shift(a, 4));
  }
  if (in_high_ram(a)) return static_cast<uint32_t>(high_ram[(a & HIGH_MASK) >> 3] >> sh3_word_shift(a, 4));
  const uint32_t s = sh3_word_shift(a, 4);
  return static_cast<uint32_t>(read_device(a & ~3u, 0xFFFFFFFFull << s) >> s);
}

uint64_t board::read64(uint32_t a) {
  // A 64-bit read returns the host word as stored, with no shift or mask.
  if (a < PROGRAM_ROM_BYTES) return rom.program[(a & ROM_MASK) >> 3];
  if (in_main_ram(a)) {
    idle_test(a);
    return main_ram[(a & RAM_MASK) >> 3];
  }
  if (in_high_ram(a)) return high_ram[(a & HIGH_MASK) >> 3];
  return read_device(a & ~7u, ~0ull);
}

// ---------------------------------------------------------------- writes

void board::write8(uint32_t a, uint32_t v) {
  const uint32_t s = sh3_word_shift(a, 1);
  // Main RAM is checked first. The store happens before the code map test, so a write into
  // translated code stays in RAM while the translation is dropped.
  if (in_main_ram(a)) {
    merge(main_ram[(a & RAM_MASK) >> 3], static_cast<uint64_t>(v & 0xFF) << s, 0xFFull << s);
    code_map_test(a, 1);
    return;
  }
  // Writes to program ROM are dropped without effect.
  if (a < PROGRAM_ROM_BYTES) return;
  if (in_high_ram(a)) {
    // High RAM is not checked against the code map; only main RAM writes can invalidate translated
    // code.
    merge(high_ram_store(*this, a), static_cast<uint64_t>(v & 0xFF) << s, 0xFFull << s);
    return;
  }
  write_device(a, static_cast<uint64_t>(v & 0xFF) << s, 0xFFull << s);
}

void board::write16(uint32_t a, uint32_t v) {
  const uint32_t s = sh3_word_shift(a, 2);
  if (in_main_ram(a)) {
    merge(main_ram[(a & RAM_MASK) >> 3], static_cast<uint64_t>(v & 0xFFFF) << s, 0xFFFFull << s);
    code_map_test(a, 2);
    return;
  }
  if (a < PROGRAM_ROM_BYTES) return;
  if (in_high_ram(a)) {
    merge(high_ram_store(*this, a), static_cast<uint64_t>(v & 0xFFFF) << s, 0xFFFFull << s);
    return;
  }
  write_device(a & ~1u, static_cast<uint64_t>(v & 0xFFFF) << s, 0xFFFFull << s);
}

void board::write32(uint32_t a, uint32_t v) {
  const uint32_t s = sh3_word_shift(a, 4);
  if (in_main_ram(a)) {
    merge(main_ram[(a & RAM_MASK) >> 3], static_cast<uint64_t>(v) << s, 0xFFFFFFFFull << s);
    code_map_test(a, 4);
    return;
  }
  if (a < PROGRAM_ROM_BYTES) return;
  if (in_high_ram(a)) {
    merge(high_ram_store(*this, a), static_cast<uint64_t>(v) << s, 0xFFFFFFFFull << s);
    return;
  }
  write_device(a & ~3u, static_cast<uint64_t>(v) << s, 0xFFFFFFFFull << s);
}

void board::write64(uint32_t a, uint64_t v) {
  if (in_main_ram(a)) {
    main_ram[(a & RAM_MASK) >> 3] = v;
    code_map_test(a, 8);
    return;
  }
  if (a < PROGRAM_ROM_BYTES) return;
  if (in_high_ram(a)) {
    high_ram_store(*this, a) = v;
    return;
  }
  write_device(a & ~7u, v, ~0ull);
}

// ---------------------------------------------------------------- device windows

namespace {

enum class area { none, lower, upper, blitter };

inline area register_area(uint32_t a, uint32_t &base) {
  // The lower window is a 64 MiB aligned block, the upper window is every address from
  // SH3_UPPER_BASE upward, and the blitter window is inclusive at both ends. The order of the
  // tests decides which area wins if they overlap.
  if ((a & 0xFC000000u) == SH3_LOWER_BASE) {
    base = SH3_LOWER_BASE;
    return area::lower;
  }
  if (a >= SH3_UPPER_BASE) {
    base = SH3_UPPER_BASE;
    return area::upper;
  }
  if (a >= BLITTER_BASE && a <= BLITTER_WINDOW_END) {
    base = BLITTER_BASE;
    return area::blitter;
  }
  return area::none;
}

inline uint8_t lane_byte(uint64_t data, int lane) { return static_cast<uint8_t>(data >> (56 - 8 * lane)); }
inline bool lane_on(uint64_t mask, int lane) { return lane_byte(mask, lane) != 0; }

}  // namespace

uint64_t board::read_device(uint32_t address, uint64_t mask) {
  uint32_t base = 0;
  const area kind = register_area(address, base);
  if (kind != area::none) {
    const uint32_t w = address & ~7u;
    // Registers are 32 bits wide, so an 8-byte bus word covers two of them: its high half is
    // register index and its low half is index + 1. For example, base + 0x14 aligns to base +
    // 0x10, reaching registers 4 and 5.
    const uint32_t index = (w - base) / 4;
    auto reg_read = [&](uint32_t i, uint32_t m) -> uint32_t {
      switch (kind) {
        case area::lower: return cpu.lower_area_read(i, m);
        case area::upper: return cpu.upper_area_read(i, m);
        default: return blitter.read(i, m);
      }
    };
    uint64_t result = 0;
    const uint32_t hi_mask = static_cast<uint32_t>(mask >> 32), lo_mask = static_cast<uint32_t>(mask);
    // A half whose mask is zero is never read, so side effects of a register read happen only for
    // lanes the access covers.
    if (hi_mask) result |= static_cast<uint64_t>(reg_read(index, hi_mask)) << 32;
    if (lo_mask) result |= reg_read(index + 1, lo_mask);
    return result;
  }
  switch (address & ~7u) {
    case NAND_WINDOW: {
      uint64_t result = 0;
      for (int lane = 0; lane < 8; lane++) {
        if (!lane_on(mask, lane)) continue;
        // Only lane 0 calls read_data, so a wide read advances the NAND column by one byte; the
        // other lanes read 0xFF.
        const uint64_t byte = lane == 0 ? nand.read_data() : 0xFF;
        result |= byte << (56 - 8 * lane);
      }
      return result;
    }
    case RTC_WINDOW:
      // Only lane 1 is driven: bit 0 carries the RTC data line and the other bits read as 1.
      if (lane_on(mask, 1)) return static_cast<uint64_t>(0xFE | (rtc.data_out() & 1)) << 48;
      return 0;
    default: return 0;
  }
}

void board::write_device(uint32_t address, uint64_t data, uint64_t mask) {
  uint32_t base = 0;
  const area kind = register_area(address, base);
  if (kind != area::none) {
    const uint32_t w = address & ~7u;
    const uint32_t index = (w - base) / 4;
    auto reg_write = [&](uint32_t i, uint32_t d, uint32_t m) {
      switch (kind) {
        case area::lower: cpu.lower_area_write(i, d, m); break;
        case area::upper: cpu.upper_area_write(i, d, m); break;
        default: blitter.write(i, d, m); break;
      }
    };
    const uint32_t hi_mask = static_cast<uint32_t>(mask >> 32), lo_mask = static_cast<uint32_t>(mask);
    if (hi_mask) reg_write(index, static_cast<uint32_t>(data >> 32), hi_mask);
    if (lo_mask) reg_write(index + 1, static_cast<uint32_t>(data), lo_mask);
    return;
  }
  const uint32_t window = address & ~7u;
  // Other addresses outside the register areas ignore writes. Lanes are delivered from 0 to 7, so
  // a wide write reaches a device in that byte order.
  if (window != NAND_WINDOW && window != YMZ_WINDOW && window != RTC_WINDOW) return;
  for (int lane = 0; lane < 8; lane++) {
    if (!lane_on(mask, lane)) continue;
    const uint8_t byte = lane_byte(data, lane);
    if (window == NAND_WINDOW)
      nand_lane_write(lane, byte);
    else if (window == YMZ_WINDOW)
      ymz.write(lane, byte);
    else
      rtc_lane_write(lane, byte);
  }
}

void board::nand_lane_write(int lane, uint8_t byte) {
  switch (lane) {
    case 0: nand.write_data(byte); break;
    case 1:
      // The change counter rises only when a program or erase confirm hits a page inside the
      // array.
      if (nand.command_marking_dirty(byte)) nvram_changes++;
      break;
    case 2: nand.address(byte); break;
    default: break;
  }
}

void board::rtc_lane_write(int lane, uint8_t byte) {
  if (lane != 1) return;
  rtc_lane_byte = byte;
  const uint8_t data_in = byte & 1;
  const uint8_t clock = (byte >> 1) & 1;
  // Bit 2 drives the reset line inverted: clear means reset is asserted.
  const uint8_t reset = (byte & 4) ? 0 : 1;
  // Each line is forwarded only when it changes, so the chip sees edges rather than repeated
  // levels. The data line is updated before the clock, so a clock edge in the same byte samples
  // the new data bit.
  if (data_in != rtc_data_in) {
    rtc_data_in = data_in;
    rtc.set_data_in(data_in);
  }
  if (clock != rtc_clock) {
    rtc_clock = clock;
    rtc.set_clock_line(clock);
  }
  if (reset != rtc_reset) {
    rtc_reset = reset;
    rtc.set_reset_line(reset);
  }
  // Every lane-1 write counts as an NVRAM change, even one that changes no line.
  nvram_changes++;
}

// ---------------------------------------------------------------- I/O ports

uint64_t board::read_port(uint32_t port_address) {
  const uint32_t in = inputs;
  switch (port_address & ~7u) {
    // Inputs are active low: a pressed input clears its bit. For example, coin 1 alone gives 0xFB.
    case 0x90: {  // C: service coin, test button, coins, starts; bits 6-7 high
      static const uint32_t bits[6] = {INPUT_SERVICE_COIN, INPUT_TEST_BUTTON, INPUT_COIN1,
                                       INPUT_COIN2,        INPUT_P1_START,    INPUT_P2_START};
      uint32_t v = 0xFF;
      for (int i = 0; i < 6; i++)
        if (in & bits[i]) v &= ~(1u << i);
      return v;
    }
    // Player 1 is the low byte of inputs and player 2 is bits 8–15, each inverted so that pressed
    // reads 0.
    case 0x98: return ~in & 0xFF;                              // D: player 1
    case 0xA0: return nand.is_busy() ? 0xDF : 0xFF;            // E: NAND ready
    case 0xA8: return (in & INPUT_TEST_SWITCH) ? 0xFD : 0xFF;  // F: test switch
    case 0xC0: return blitter.fpga_read();                     // J: FPGA configuration
    case 0xD0: return (~in >> 8) & 0xFF;                       // L: player 2
    default: return 0;
  }
}

// ---------------------------------------------------------------- bus tables

uint32_t board_program_read8(void *, uint32_t a) { return current_board->read8(a); }
// The bus entry points ignore their user pointer and work on current_board.
uint32_t board_program_read16(void *, uint32_t a) { return current_board->read16(a); }
uint32_t board_program_read32(void *, uint32_t a) { return current_board->read32(a); }
uint64_t board_program_read64(void *, uint32_t a) { return current_board->read64(a); }
void board_program_write8(void *, uint32_t a, uint32_t v) { current_board->write8(a, v); }
void board_program_write16(void *, uint32_t a, uint32_t v) { current_board->write16(a, v); }
void board_program_write32(void *, uint32_t a, uint32_t v) { current_board->write32(a, v); }
void board_program_write64(void *, uint32_t a, uint64_t v) { current_board->write64(a, v); }

uint32_t board_port_read8(void *, uint32_t a) {
  // Ports are read as whole 8-byte words, and the access's own bytes are then shifted out.
  return static_cast<uint32_t>(current_board->read_port(a & ~7u) >> sh3_word_shift(a, 1)) & 0xFF;
}
uint32_t board_port_read16(void *, uint32_t a) {
  return static_cast<uint32_t>(current_board->read_port(a & ~7u) >> sh3_word_shift(a, 2)) & 0xFFFF;
}
uint32_t board_port_read32(void *, uint32_t a) {
  return static_cast<uint32_t>(current_board->read_port(a & ~7u) >> sh3_word_shift(a, 4));
}
uint64_t board_port_read64(void *, uint32_t a) { return current_board->read_port(a & ~7u); }

namespace {
inline void port_write(uint32_t a, uint64_t word) {
  // Only the 0xC0 port takes writes. The FPGA gets the whole word with a full mask, so the lanes
  // outside a narrow write arrive as zero.
  if ((a & ~7u) == 0xC0) current_board->blitter.fpga_write(word, ~0ull);
}
}  // namespace

void board_port_write8(void *, uint32_t a, uint32_t v) {
  port_write(a, static_cast<uint64_t>(v & 0xFF) << sh3_word_shift(a, 1));
}
void board_port_write16(void *, uint32_t a, uint32_t v) {
  port_write(a, static_cast<uint64_t>(v & 0xFFFF) << sh3_word_shift(a, 2));
}
void board_port_write32(void *, uint32_t a, uint32_t v) {
  port_write(a, static_cast<uint64_t>(v) << sh3_word_shift(a, 4));
}
void board_port_write64(void *, uint32_t a, uint64_t v) { port_write(a, v); }
