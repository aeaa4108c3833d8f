/*
 * Writes integers and times into a growing byte vector through the byte_order store helpers, and
 * reads them back through state_reader. Every fixed-width read funnels through read_bytes, which
 * checks the bound once and zero-fills on failure. As a result, a truncated stream yields zeros
 * and a set failed flag rather than reading out of bounds. A time is written and read as seconds
 * then attoseconds, in matching order.
 */
#include "machine/state_stream.h"

#include <cstring>

#include "machine/byte_order.h"

namespace {

// Each value is stored into a fixed N-byte buffer first, then appended at once.
template <size_t N, class T, void (*store)(uint8_t *, T)>
void append(state_vector &out, T v) {
  uint8_t b[N];
  store(b, v);
  out.insert(out.end(), b, b + N);
}

// A short read has zero-filled the bytes, so it yields 0.
template <size_t N, class T, T (*load)(const uint8_t *)>
T take(state_reader &r) {
  uint8_t b[N];
  r.read_bytes(b, N);
  return load(b);
}

uint8_t load_u8(const uint8_t *p) { return p[0]; }

}  // namespace

void state_put_bytes(state_vector &out, const void *data, size_t n) {
  const auto *p = static_cast<const uint8_t *>(data);
  out.insert(out.end(), p, p + n);
}
void state_put_u8(state_vector &out, uint8_t v) { out.push_back(v); }
void state_put_u16(state_vector &out, uint16_t v) { append<2, uint16_t, put_u16>(out, v); }
void state_put_u32(state_vector &out, uint32_t v) { append<4, uint32_t, put_u32>(out, v); }
void state_put_u64(state_vector &out, uint64_t v) { append<8, uint64_t, put_u64>(out, v); }
void state_put_time(state_vector &out, sim_time t) {
  state_put_i32(out, t.seconds);
  state_put_i64(out, t.attoseconds);
}

bool state_reader::read_bytes(void *dst, uint64_t n) {
  // Written as a subtraction so a huge n cannot wrap the bound.
  if (pos > size || n > size - pos) {
    failed = 1;
    // The zero-fill is what lets take() return 0 after a short read.
    if (n) std::memset(dst, 0, n);
    return false;
  }
  if (n) std::memcpy(dst, data + pos, n);
  // The position advances only on success.
  pos += n;
  return true;
}

uint8_t state_reader::read_u8() { return take<1, uint8_t, load_u8>(*this); }
uint16_t state_reader::read_u16() { return take<2, uint16_t, get_u16>(*this); }
uint32_t state_reader::read_u32() { return take<4, uint32_t, get_u32>(*this); }
uint64_t state_reader::read_u64() { return take<8, uint64_t, get_u64>(*this); }

sim_time state_reader::read_time() {
  sim_time t;
  // The seconds are read before the attoseconds, matching state_put_time.
  t.seconds = read_i32();
  t.attoseconds = read_i64();
  return t;
}
