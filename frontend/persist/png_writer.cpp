#include "frontend/persist/png_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontend/owned.h"
#include "frontend/persist/files.h"
#include "machine/byte_order.h"
#include "machine/out_of_memory.h"

namespace {

// Writes one chunk (length, type, data, CRC of type and data) at `p`; returns its size.
size_t put_chunk(uint8_t *p, const char *type, const uint8_t *data, uint32_t length) {
  put_be32(p, length);
  std::memcpy(p + 4, type, 4);
  if (length) std::memcpy(p + 8, data, length);
  uLong crc = crc32(0L, p + 4, 4 + length);
  put_be32(p + 8 + length, static_cast<uint32_t>(crc));
  return 12 + static_cast<size_t>(length);
}

uint8_t *out_of_memory() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

uint8_t *encode_png_rgb(const uint8_t *rgb, int32_t width, int32_t height, size_t *size) {
  // The row buffer and the chunk length are 32-bit quantities; screenshots are
  // far smaller, so anything near that is refused rather than wrapped.
  uint64_t row = 1 + 3 * static_cast<uint64_t>(width);
  uint64_t raw_size64 = row * static_cast<uint64_t>(height);
  if (width <= 0 || height <= 0 || raw_size64 > 0x3FFFFFFFu) {
    errno = EINVAL;
    return nullptr;
  }
  uLong raw_size = static_cast<uLong>(raw_size64);

  // The three buffers are the encoder's large allocations; each that finds
  // no memory fails the encode with errno ENOMEM.
  const malloc_ptr<uint8_t> raw(static_cast<uint8_t *>(fallible_malloc(raw_size)));
  if (!raw) return out_of_memory();
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *dst = raw.get() + row * static_cast<uint64_t>(y);
    dst[0] = 0;  // filter type None
    std::memcpy(dst + 1, rgb + 3 * static_cast<uint64_t>(width) * static_cast<uint64_t>(y), row - 1);
  }

  uLongf packed_size = compressBound(raw_size);
  const malloc_ptr<uint8_t> packed(static_cast<uint8_t *>(fallible_malloc(packed_size)));
  if (!packed) return out_of_memory();
  // With room for the bound, only memory for the deflate state can fail.
  if (compress2(packed.get(), &packed_size, raw.get(), raw_size, 6) != Z_OK) return out_of_memory();

  size_t file_size = 57 + static_cast<size_t>(packed_size);
  malloc_ptr<uint8_t> buffer(static_cast<uint8_t *>(fallible_malloc(file_size)));
  uint8_t *file = buffer.get();
  if (!file) return out_of_memory();
  static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::memcpy(file, signature, 8);
  uint8_t ihdr[13];
  put_be32(ihdr, static_cast<uint32_t>(width));
  put_be32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // colour type RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering with five types
  ihdr[12] = 0;  // no interlace
  size_t at = 8;
  at += put_chunk(file + at, "IHDR", ihdr, 13);
  at += put_chunk(file + at, "IDAT", packed.get(), static_cast<uint32_t>(packed_size));
  at += put_chunk(file + at, "IEND", nullptr, 0);
  *size = at;
  return buffer.release();
}

bool write_png_rgb(const char *path, const uint8_t *rgb, int32_t width, int32_t height) {
  size_t size = 0;
  const malloc_ptr<uint8_t> file(encode_png_rgb(rgb, width, height, &size));
  return file && write_file_atomic(path, file.get(), size);
}
