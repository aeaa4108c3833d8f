#include "machine/state_stream.h"

#include <cstring>

namespace {

template <typename T>
void put_le(state_vector &out, T v) {
  for (size_t i = 0; i < sizeof(T); i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

template <typename T>
T get_le(state_reader &r) {
  uint8_t b[sizeof(T)];
  r.read_bytes(b, sizeof(T));
  T v = 0;
  for (size_t i = 0; i < sizeof(T); i++) v |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
  return v;
}

}  // namespace

void state_put_bytes(state_vector &out, const void *data, size_t n) {
  const auto *p = static_cast<const uint8_t *>(data);
  out.insert(out.end(), p, p + n);
}
void state_put_u8(state_vector &out, uint8_t v) { out.push_back(v); }
void state_put_u16(state_vector &out, uint16_t v) { put_le(out, v); }
void state_put_u32(state_vector &out, uint32_t v) { put_le(out, v); }
void state_put_u64(state_vector &out, uint64_t v) { put_le(out, v); }
void state_put_time(state_vector &out, sim_time t) {
  state_put_i32(out, t.seconds);
  state_put_i64(out, t.attoseconds);
}

bool state_reader::read_bytes(void *dst, uint64_t n) {
  // Written as a subtraction so a huge n cannot wrap the bound.
  if (pos > size || n > size - pos) {
    failed = 1;
    if (n) std::memset(dst, 0, n);
    return false;
  }
  if (n) std::memcpy(dst, data + pos, n);
  pos += n;
  return true;
}

uint8_t state_reader::read_u8() { return get_le<uint8_t>(*this); }
uint16_t state_reader::read_u16() { return get_le<uint16_t>(*this); }
uint32_t state_reader::read_u32() { return get_le<uint32_t>(*this); }
uint64_t state_reader::read_u64() { return get_le<uint64_t>(*this); }

sim_time state_reader::read_time() {
  sim_time t;
  t.seconds = read_i32();
  t.attoseconds = read_i64();
  return t;
}
