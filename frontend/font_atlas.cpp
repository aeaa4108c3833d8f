#include "frontend/font_atlas.h"

#include <zlib.h>

bool font_atlas_inflate(const unsigned char *zdata, size_t zsize, unsigned char *out) {
  if (!zdata || !out) return false;
  uLongf out_len = FONT_ATLAS_SIZE;
  // uncompress refuses a stream that would overflow the buffer (Z_BUF_ERROR),
  // so only a short result needs the explicit length check.
  if (uncompress(out, &out_len, zdata, uLong(zsize)) != Z_OK) return false;
  return out_len == FONT_ATLAS_SIZE;
}
