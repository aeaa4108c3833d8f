#pragma once
#include <cstdint>

// Every access that leaves the processor goes through one of these; the board
// fills them. Values are in the SH-3's big-endian sense.
struct bus_table {
  void *context = nullptr;
  uint32_t (*read8)(void *ctx, uint32_t addr) = nullptr;
  uint32_t (*read16)(void *ctx, uint32_t addr) = nullptr;
  uint32_t (*read32)(void *ctx, uint32_t addr) = nullptr;
  uint64_t (*read64)(void *ctx, uint32_t addr) = nullptr;
  void (*write8)(void *ctx, uint32_t addr, uint32_t value) = nullptr;
  void (*write16)(void *ctx, uint32_t addr, uint32_t value) = nullptr;
  void (*write32)(void *ctx, uint32_t addr, uint32_t value) = nullptr;
  void (*write64)(void *ctx, uint32_t addr, uint64_t value) = nullptr;
};
