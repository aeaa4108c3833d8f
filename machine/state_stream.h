#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/sim_time.h"

// Machine state is a flat little-endian byte stream: each device appends its
// fields in a fixed order and reads them back through a state_reader.
using state_vector = std::vector<uint8_t>;

void state_put_bytes(state_vector &out, const void *data, size_t n);
void state_put_u8(state_vector &out, uint8_t v);
void state_put_u16(state_vector &out, uint16_t v);
void state_put_u32(state_vector &out, uint32_t v);
void state_put_u64(state_vector &out, uint64_t v);
inline void state_put_i32(state_vector &out, int32_t v) { state_put_u32(out, static_cast<uint32_t>(v)); }
inline void state_put_i64(state_vector &out, int64_t v) { state_put_u64(out, static_cast<uint64_t>(v)); }
// seconds (i32) then attoseconds (i64): 12 bytes
void state_put_time(state_vector &out, sim_time t);

// A cursor over one blob that never reads past its end: a short read yields
// zeros, sets `failed` and leaves `pos` where it was.
struct state_reader {
  const uint8_t *data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  uint8_t failed = 0;

  state_reader() = default;
  state_reader(const void *blob, uint64_t n) : data(static_cast<const uint8_t *>(blob)), size(n) {}

  // Copies n bytes into dst, or zero-fills dst and fails.
  bool read_bytes(void *dst, uint64_t n);
  uint8_t read_u8();
  uint16_t read_u16();
  uint32_t read_u32();
  uint64_t read_u64();
  int32_t read_i32() { return static_cast<int32_t>(read_u32()); }
  int64_t read_i64() { return static_cast<int64_t>(read_u64()); }
  sim_time read_time();
  uint64_t remaining() const { return size - pos; }
};
