#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpu/sh3_cpu.h"
#include "machine/scheduler.h"

// A small board for processor tests: flat RAM at physical 0 (mirrored through
// the 64 MiB below the lower internal area and again from 0x0C000000), both internal register areas
// routed to the processor the way the board routes them, and a scheduler
// with the processor attached as "maincpu" at 102.4 MHz.
struct sh3_fixture {
  static constexpr uint32_t RAM_SIZE = 4u << 20;
  static constexpr uint32_t CPU_CLOCK = 102400000;

  struct bus_event {
    char kind;  // 'r' or 'w'
    int size;   // 8, 16, 32 (64 for ports)
    uint32_t addr;
    uint64_t value;
  };

  std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE, 0);
  scheduler sched;
  exec_device dev;
  std::unique_ptr<sh3_cpu> cpu = std::make_unique<sh3_cpu>();
  uint8_t ports[256] = {};
  bool log_enabled = false;
  std::vector<bus_event> log;
  uint64_t bus_reads = 0, bus_writes = 0;

  sched_timer *end_timer = nullptr;

  sh3_fixture();
  ~sh3_fixture();
  void free_cpu_timers();
  sh3_fixture(const sh3_fixture &) = delete;
  sh3_fixture &operator=(const sh3_fixture &) = delete;

  // Board-style start: init, tables, mode pins and input clock, start, reset.
  void power_on();
  // Copies an image to a physical address.
  void load(const std::vector<uint8_t> &image, uint32_t phys = 0);
  // Loads SH3_IMAGE_DIR/<name>.bin at physical 0; fails the test if it is missing.
  void load_program(const std::string &name);

  uint32_t ram32(uint32_t phys) const;
  uint16_t ram16(uint32_t phys) const;
  void set_ram32(uint32_t phys, uint32_t v);
  void set_ram16(uint32_t phys, uint16_t v);

  // Interprets one instruction at a time until pc (29-bit) reaches stop with
  // no delay slot pending; returns the number of instructions, or max_insns.
  uint64_t run_until(uint32_t stop, uint64_t max_insns = 50000000);
  // Runs scheduler time slices until emulated time reaches t.
  void run_for(sim_time t);
};
