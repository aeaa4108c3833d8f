#include "recomp/recompiler.h"

extern "C" void rc_codew(void *, uint32_t addr, uint32_t size) {
  if (recompiler *rc = recomp_current()) rc->invalidate_range(addr, size);
}

const recomp_callbacks &recomp_default_callbacks() {
  static const recomp_callbacks table{nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, reinterpret_cast<const void *>(&rc_codew)};
  return table;
}
