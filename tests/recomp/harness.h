#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cpu/sh3_state.h"
#include "recomp/recompiler.h"

namespace recomp_test {

constexpr uint32_t ROM_SIZE = 0x10000;
constexpr uint32_t RAM_BASE = 0x0C000000;
constexpr uint32_t RAM_SIZE = 0x100000;
constexpr uint32_t IDLE_ADDR = RAM_BASE + 0x8000;

// A flat memory: program ROM at 0, main RAM at 0x0C000000, both held as
// 64-bit words of big-endian bytes like the board's images. Anything else
// reads as zero and is counted.
struct flat_bus {
  std::vector<uint64_t> rom = std::vector<uint64_t>(ROM_SIZE / 8);
  std::vector<uint64_t> ram = std::vector<uint64_t>(RAM_SIZE / 8);
  uint32_t slow_reads = 0, slow_writes = 0;
  uint32_t last_slow_addr = 0, last_slow_value = 0;
  uint32_t execs = 0;
  bool rom_writable = true;

  uint8_t *rom_bytes() { return reinterpret_cast<uint8_t *>(rom.data()); }
  uint8_t *ram_bytes() { return reinterpret_cast<uint8_t *>(ram.data()); }
  uint8_t *byte_at(uint32_t folded);
  uint32_t read(uint32_t addr, int size);
  void write(uint32_t addr, uint32_t value, int size);
  // Loads a big-endian image at a folded address (ROM or RAM).
  void load(uint32_t folded, const std::vector<uint8_t> &image);
  recomp_memory_map map();
};

// Pre-assembled SH-3 code: halfwords stored from a folded address on.
void put_code(flat_bus &bus, uint32_t folded, const std::vector<uint16_t> &code);

std::vector<uint8_t> image(const char *name);

// Callbacks that reach a flat_bus directly (D is the flat_bus); SLEEP ends a
// run, any other interpreted opcode is counted and otherwise ignored.
recomp_callbacks flat_callbacks();

// Runs translated code only: each miss is translated on the spot. Stops when
// a block ran SLEEP or after max_blocks block calls; returns the calls made.
int run_translated(recompiler &rc, flat_bus &bus, sh3_state &s, int max_blocks = 100000);

}  // namespace recomp_test
