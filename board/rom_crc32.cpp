#include "board/rom_crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

uint32_t zlib_crc32(uint32_t crc, const uint8_t *data, size_t length) {
  return static_cast<uint32_t>(crc32_z(crc, data, length));
}

#if defined(__x86_64__)

#define CRC_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

CRC_FOLD_TARGET inline __m128i load16(const uint8_t *q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

// x times the two halves of k, added to the next 16 bytes.
CRC_FOLD_TARGET inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folding with carry-less multiplication over the bit-reflected polynomial
// 0x1DB710641. The constants are x^k mod P for the fold distances (512 and
// 128 bits, then 64 and 32), followed by the Barrett reduction pair.
// `crc` is the raw register (not inverted); length is a multiple of 16, at
// least 64.
CRC_FOLD_TARGET uint32_t fold_crc32(uint32_t crc, const uint8_t *p, size_t length) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
  p += 64;
  length -= 64;
  while (length >= 64) {
    x1 = fold16(x1, k1k2, load16(p));
    x2 = fold16(x2, k1k2, load16(p + 16));
    x3 = fold16(x3, k1k2, load16(p + 32));
    x4 = fold16(x4, k1k2, load16(p + 48));
    p += 64;
    length -= 64;
  }
  x1 = fold16(x1, k3k4, x2);
  x1 = fold16(x1, k3k4, x3);
  x1 = fold16(x1, k3k4, x4);
  while (length >= 16) {
    x1 = fold16(x1, k3k4, load16(p));
    p += 16;
    length -= 16;
  }
  // 128 bits to 64, appending the 32 zero bits of the message's end.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(k3k4, x1, 0x01), _mm_srli_si128(x1, 8));
  // 64 to 32.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
  // Barrett reduction to the 32-bit remainder.
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10), mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool has_fold() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
}

#endif

}  // namespace

uint32_t rom_crc32(uint32_t crc, const uint8_t *data, size_t length) {
#if defined(__x86_64__)
  if (length >= 64 && has_fold()) {
    const size_t whole = length & ~size_t{15};
    crc = ~fold_crc32(~crc, data, whole);
    data += whole;
    length -= whole;
  }
#endif
  return zlib_crc32(crc, data, length);
}
