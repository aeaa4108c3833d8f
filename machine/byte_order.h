#pragma once
// Byte order in one place.
//
// Little-endian loads (get_u16, get_u32, get_u64) and stores (put_u16,
// put_u32, put_u64) at any alignment: every file and stream this program
// writes is little-endian, so these say so instead of leaning on the host's
// order; compilers turn each into one move. The few big-endian numbers of
// outside formats (PNG chunks, the zlib trailer) go through put_be32.
//
// The SH-3 is big-endian, and the board keeps its memory as 64-bit host
// words whose value is the eight bytes read big-endian: the byte at address
// a sits at bit shift (7 - (a & 7)) x 8 of its word. sh3_host_offset and
// sh3_word_shift say where an access lands, sh3_host_word builds a word.
#include <cstdint>

inline uint16_t get_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t get_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t get_u64(const uint8_t *p) { return get_u32(p) | static_cast<uint64_t>(get_u32(p + 4)) << 32; }

inline void put_u16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put_u64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put_be32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The host words hold their bytes little-endian, which the offsets below
// rely on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "SH-3 memory is laid out for a little-endian host");

// What an access of `size` bytes (1, 2 or 4) XORs into its aligned address
// to find its first host byte: 7, 6 or 4.
constexpr uint32_t sh3_host_xor(uint32_t size) { return 8 - size; }

// Offset, in an image of such host words, of the host bytes that hold the
// `size`-byte value at SH-3 address a (aligned down to its size): a load of
// `size` bytes there yields the value the SH-3 reads.
constexpr uint32_t sh3_host_offset(uint32_t a, uint32_t size) { return (a & ~(size - 1)) ^ (8 - size); }

// Bit shift within its host word of the `size`-byte value at address a: the
// offset's low three bits, written out so that an unoptimised build pays
// one call per access on the memory map's path.
constexpr uint32_t sh3_word_shift(uint32_t a, uint32_t size) { return (((a & ~(size - 1)) ^ (8 - size)) & 7) * 8; }

// The host word of eight SH-3 bytes in address order.
inline uint64_t sh3_host_word(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = v << 8 | p[i];
  return v;
}
