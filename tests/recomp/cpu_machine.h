#pragma once
#include <memory>
#include <string>

#include "cpu/sh3_cpu.h"
#include "tests/recomp/harness.h"

namespace recomp_test {

// The processor on a flat_bus, optionally with a recompiler hooked in the way
// the board hooks it: translated at start, serviced between time slices, and
// switched off when a compile fails.
struct cpu_machine {
  flat_bus bus;
  std::unique_ptr<sh3_cpu> cpu = std::make_unique<sh3_cpu>();
  std::unique_ptr<recompiler> rc;
  std::string recomp_message;
  uint32_t io_value = 0x12345678;  // what addresses outside ROM and RAM read as
  uint32_t bus_reads = 0;          // data reads that reached the bus table (fetches excluded)

  cpu_machine();
  // Loads a big-endian image at a folded address and resets the registers.
  void load(const std::vector<uint8_t> &img, uint32_t folded = 0, uint32_t entry = 0xA0000000);
  // Creates the recompiler and translates the entry point, as power-on does.
  void use_recompiler();
  // One time slice of the given cycles, then the per-frame service (waiting
  // for any compile to finish, so that runs are repeatable).
  void slice(int32_t cycles);
  void unhook();
};

}  // namespace recomp_test
