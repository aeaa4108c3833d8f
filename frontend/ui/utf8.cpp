/*
 * Decodes one UTF-8 code point: the lead byte's range sets how many continuation bytes follow and
 * how many payload bits it keeps.
 */
#include "frontend/ui/utf8.h"

int utf8_decode(const char *s, size_t len, uint32_t *cp) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  unsigned b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  if (b < 0xC0) {
    *cp = UTF8_REPLACEMENT;
    return 1;
  }
  int follow;
  uint32_t v;
  if (b < 0xE0) {
    follow = 1;
    v = b & 0x1F;
  } else if (b < 0xF0) {
    follow = 2;
    v = b & 0x0F;
  } else {
    follow = 3;
    v = b & 0x07;
  }
  for (int i = 1; i <= follow; i++) {
    if (size_t(i) >= len || (p[i] & 0xC0) != 0x80) {
      *cp = UTF8_REPLACEMENT;
      return i;
    }
    // Each continuation byte adds six bits; for example, E2 82 AC gives 0x2, then 0x82, then
    // 0x20AC.
    v = (v << 6) | (p[i] & 0x3F);
  }
  *cp = v;
  return follow + 1;
}
