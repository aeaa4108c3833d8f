#include "board/state_deflate.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "machine/byte_order.h"
#include "machine/out_of_memory.h"

namespace {

// Adler-32 (the zlib trailer's sum) 16 bytes at a step. The library's own sum
// goes a byte at a time and took a tenth of every capture's and save's
// compression. Within a block both sums fit 32-bit lanes; the weighted sum of
// a block is b + length x a + 16 x (the running sums of a before each step)
// + (each step's bytes weighted 16 down to 1).
uint32_t adler32_of(uint32_t sum, const uint8_t *p, size_t n) {
  constexpr uint32_t MOD = 65521;
  constexpr size_t BLOCK = 5552;  // the most bytes before 32-bit lanes could overflow; 347 steps
  uint64_t a = sum & 0xFFFF, b = sum >> 16;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_lo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i weights_hi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  auto lanes = [](__m128i v) {
    alignas(16) uint32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(l), v);
    return uint64_t{l[0]} + l[1] + l[2] + l[3];
  };
  while (n >= 16) {
    const size_t steps = std::min(n, BLOCK) / 16;
    __m128i sum = zero, before = zero, weighted = zero;
    for (size_t i = 0; i < steps; i++, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      before = _mm_add_epi32(before, sum);
      sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_lo));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_hi));
    }
    b = (b + 16 * steps * a + 16 * lanes(before) + lanes(weighted)) % MOD;
    a = (a + lanes(sum)) % MOD;
    n -= 16 * steps;
  }
#endif
  while (n > 0) {
    const size_t run = std::min(n, BLOCK);
    for (size_t i = 0; i < run; i++) {
      a += *p++;
      b += a;
    }
    a %= MOD;
    b %= MOD;
    n -= run;
  }
  return static_cast<uint32_t>(b << 16 | a);
}

// The process's one stream (main thread only), so that frequent rewind
// captures do not map a fresh deflate state each, and the running sum of
// what it was fed.
struct deflater {
  z_stream z{};
  bool ready = false;
  uint32_t sum = 1;
  ~deflater() {
    if (ready) deflateEnd(&z);
  }
};
deflater packer;

// The zlib wrapper around the raw deflate data: method 8 with a 32 KiB
// window, no dictionary, level 1 ("fastest"); and the Adler-32 trailer, the
// one big-endian number in a state (put_be32).
constexpr uint8_t ZLIB_HEADER[2] = {0x78, 0x01};

// A fresh raw deflate stream at level 1, set up once and reset after; the
// library's result (Z_OK when the stream is ready).
int restart(deflater &d) {
  if (d.ready) return deflateReset(&d.z);
  const int result = deflateInit2(&d.z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  d.ready = result == Z_OK;
  return result;
}

}  // namespace

// Raw deflate between a zlib header and trailer written here: the deflate
// data do not depend on the wrapper, so the bytes are those of compress2.
bool state_deflate_begin(uint8_t *dst) {
  if (restart(packer) != Z_OK) return false;
  packer.sum = 1;
  std::memcpy(dst, ZLIB_HEADER, sizeof ZLIB_HEADER);
  return true;
}

bool state_deflate_feed(const uint8_t *src, size_t length, uint8_t *dst, size_t room, bool last, size_t &written) {
  written = 0;
  if (length == 0 && !last) return true;
  if (length > UINT32_MAX || room > UINT32_MAX || (last && room < 4)) return false;
  z_stream &z = packer.z;
  z.next_in = const_cast<Bytef *>(src);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = dst;
  z.avail_out = static_cast<uInt>(last ? room - 4 : room);
  const int result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
  written = static_cast<size_t>(z.next_out - dst);
  packer.sum = adler32_of(packer.sum, src, length);
  if (!last) return result == Z_OK && z.avail_in == 0;
  if (result != Z_STREAM_END) return false;
  put_be32(dst + written, packer.sum);
  written += 4;
  return true;
}

size_t state_deflate_bound(size_t length) { return compressBound(static_cast<uLong>(length)); }

bool state_deflate(const uint8_t *src, size_t length, uint8_t *dst, unsigned long &dst_length) {
  size_t written = 0;
  if (dst_length < 6 || !state_deflate_begin(dst) ||
      !state_deflate_feed(src, length, dst + 2, dst_length - 2, true, written))
    return false;
  dst_length = written + 2;
  return true;
}

// ---------------------------------------------------------------- chunked packing

namespace {

// Small enough that a rewind state spreads over the threads. Each chunk is
// primed with the 4 KiB before it: priming with deflate's whole 32 KiB
// window made the packing a quarter slower for 0.6% smaller snapshots.
constexpr size_t PACK_CHUNK_BYTES = 128 << 10;
constexpr size_t PACK_WINDOW_BYTES = 4 << 10;
constexpr unsigned PACK_THREADS = 4;
// Room for one chunk packed: the library's bound plus the sync flush's
// empty block and the trailer.
const size_t PACK_CHUNK_ROOM = compressBound(PACK_CHUNK_BYTES) + 16;

// A stream for each thread, kept like the one above; chunk outputs, each
// written by the one thread that took its chunk and read after the join.
deflater chunk_packers[PACK_THREADS];
struct packed_chunk {
  std::unique_ptr<uint8_t[]> bytes;
  size_t length = 0;
  uint32_t sum = 1;
  bool ok = false;
  bool no_memory = false;  // when not ok: the library found no memory for its stream
};
std::vector<packed_chunk> packed_chunks;

// A chunk that is not the last ends with a sync flush: its blocks are not
// final and it ends on a byte boundary, where the next chunk's blocks start.
void pack_chunk(deflater &d, const uint8_t *window, size_t window_length, const uint8_t *src, size_t length, bool last,
                packed_chunk &out) {
  out.ok = false;
  out.no_memory = false;
  out.length = 0;
  out.sum = adler32_of(1, src, length);
  const int ready = restart(d);
  if (ready != Z_OK) {
    out.no_memory = ready == Z_MEM_ERROR;
    return;
  }
  z_stream &z = d.z;
  if (window_length && deflateSetDictionary(&z, window, static_cast<uInt>(window_length)) != Z_OK) return;
  z.next_in = const_cast<Bytef *>(src);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out.bytes.get();
  z.avail_out = static_cast<uInt>(PACK_CHUNK_ROOM - (last ? 4 : 0));
  const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  out.length = static_cast<size_t>(z.next_out - out.bytes.get());
  // A flush that filled the room may not have written everything.
  out.ok = last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0 && z.avail_out > 0;
}

unsigned pack_threads() {
  static const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, PACK_THREADS);
  return n;
}

}  // namespace

void state_deflate_chunks_begin(state_chunk_stream &s, std::vector<uint8_t> &out) {
  s = state_chunk_stream{};
  out.insert(out.end(), ZLIB_HEADER, ZLIB_HEADER + sizeof ZLIB_HEADER);
}

bool state_deflate_chunks_feed(state_chunk_stream &s, const uint8_t *src, size_t length, bool last,
                               std::vector<uint8_t> &out) {
  s.out_of_memory = false;
  if (length == 0 && !last) return true;
  // The last piece may be empty and still has to end the stream.
  const size_t chunks = std::max<size_t>(1, (length + PACK_CHUNK_BYTES - 1) / PACK_CHUNK_BYTES);
  try {
    if (packed_chunks.size() < chunks) packed_chunks.resize(chunks);
    for (size_t i = 0; i < chunks; i++) {
      if (packed_chunks[i].bytes) continue;
      if (alloc_fault_due()) throw std::bad_alloc();
      packed_chunks[i].bytes.reset(new uint8_t[PACK_CHUNK_ROOM]);
    }
  } catch (const std::bad_alloc &) {
    s.out_of_memory = true;
    return false;
  }

  // Each thread takes the next chunk not yet taken, so the bytes do not
  // depend on how many threads there are or which finishes first.
  std::atomic<size_t> next{0};
  auto work = [&](deflater &d) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      const size_t from = i * PACK_CHUNK_BYTES;
      const uint8_t *window = i ? src + from - PACK_WINDOW_BYTES : s.window;
      const size_t window_length = i ? PACK_WINDOW_BYTES : s.window_length;
      pack_chunk(d, window, window_length, src + from, std::min(PACK_CHUNK_BYTES, length - from),
                 last && i + 1 == chunks, packed_chunks[i]);
    }
  };
  std::thread helpers[PACK_THREADS - 1];
  const unsigned threads = static_cast<unsigned>(std::min<size_t>(chunks, pack_threads()));
  for (unsigned k = 1; k < threads; k++) {
    // Without another thread the ones running take its chunks.
    try {
      helpers[k - 1] = std::thread(work, std::ref(chunk_packers[k]));
    } catch (const std::system_error &) {
      break;
    } catch (const std::bad_alloc &) {
      break;
    }
  }
  work(chunk_packers[0]);
  for (std::thread &t : helpers)
    if (t.joinable()) t.join();

  try {
    for (size_t i = 0; i < chunks; i++) {
      const packed_chunk &c = packed_chunks[i];
      if (!c.ok) {
        s.out_of_memory = c.no_memory;
        return false;
      }
      out.insert(out.end(), c.bytes.get(), c.bytes.get() + c.length);
      const size_t chunk_length = std::min(PACK_CHUNK_BYTES, length - i * PACK_CHUNK_BYTES);
      s.sum = static_cast<uint32_t>(adler32_combine(s.sum, c.sum, static_cast<z_off_t>(chunk_length)));
    }
    if (last) {
      out.resize(out.size() + 4);
      put_be32(out.data() + out.size() - 4, s.sum);
    }
  } catch (const std::bad_alloc &) {
    s.out_of_memory = true;
    return false;
  }
  s.window_length = std::min(length, PACK_WINDOW_BYTES);
  s.window = src + length - s.window_length;
  return true;
}
