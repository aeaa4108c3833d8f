#pragma once
// A reader of the machine-state layout written for the tests from the
// layout's own description (fixed offsets and section sizes), independent of
// the board's reader. It finds every section boundary of a stream.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "machine/byte_order.h"

namespace state_parse {

inline uint32_t u32(const std::vector<uint8_t> &s, size_t at) { return get_u32(s.data() + at); }
inline uint64_t u64(const std::vector<uint8_t> &s, size_t at) { return get_u64(s.data() + at); }
inline void put32(std::vector<uint8_t> &s, size_t at, uint32_t v) { put_u32(s.data() + at, v); }
inline void put64(std::vector<uint8_t> &s, size_t at, uint64_t v) { put_u64(s.data() + at, v); }

// Sizes of the device sections (fixed by their layouts).
constexpr size_t CPU_SECTION = 95949;
constexpr size_t RTC_SECTION = 559;
constexpr size_t NAND_FIXED = 21 + 2112;
constexpr size_t NAND_BLOCK = 135168;
constexpr size_t YMZ_SECTION = 603783;
constexpr size_t BLITTER_FIXED = 290476;
constexpr size_t TAIL = 76;

struct active_entry {
  size_t at;  // offset of the i32 place
  int32_t place;
  size_t size;  // 4, or 37 for a temporary timer
};

struct layout {
  bool ok = false;
  uint32_t quantum_count = 0;
  size_t quanta = 45, maincpu = 0, lines = 0, spin = 0, timers = 0, active = 0;
  std::vector<active_entry> entries;
  size_t cpu = 0, rtc = 0, nand = 0, ymz = 0, blitter = 0, ram = 0, high = 0, tail = 0, end = 0;
  uint32_t nand_blocks = 0, high_pages = 0, ram_length = 0;
  // Every section start, in stream order, and the end.
  std::vector<size_t> bounds() const {
    std::vector<size_t> b = {20, 45, maincpu, lines, spin, timers, active, cpu, rtc, nand, ymz, blitter};
    if (ram) b.push_back(ram);
    b.push_back(high);
    b.push_back(tail);
    b.push_back(end);
    return b;
  }
};

// Walks the stream; in the full form the blitter section carries video
// memory and main RAM follows it. `end` is where the state's own bytes stop
// (a rewind snapshot's lists follow there).
inline layout parse(const std::vector<uint8_t> &s, bool full) {
  layout l;
  auto need = [&](size_t at) { return at <= s.size(); };
  if (!need(45)) return l;
  l.quantum_count = u32(s, 41);
  l.maincpu = 45 + 28 * size_t{l.quantum_count};
  l.lines = l.maincpu + 42;
  l.spin = l.lines + 35 * 141;
  l.timers = l.spin + 4;
  if (!need(l.timers + 4)) return l;
  l.active = l.timers + 4 + 41 * size_t{u32(s, l.timers)};
  if (!need(l.active + 4)) return l;
  size_t at = l.active + 4;
  const uint32_t count = u32(s, l.active);
  for (uint32_t i = 0; i < count; i++) {
    if (!need(at + 4)) return l;
    const int32_t place = static_cast<int32_t>(u32(s, at));
    const size_t size = place < 0 ? 37 : 4;
    l.entries.push_back({at, place, size});
    at += size;
  }
  l.cpu = at;
  l.rtc = l.cpu + CPU_SECTION;
  l.nand = l.rtc + RTC_SECTION;
  if (!need(l.nand + NAND_FIXED + 4)) return l;
  l.nand_blocks = u32(s, l.nand + NAND_FIXED);
  l.ymz = l.nand + NAND_FIXED + 4 + size_t{l.nand_blocks} * (4 + NAND_BLOCK);
  l.blitter = l.ymz + YMZ_SECTION;
  at = l.blitter + BLITTER_FIXED;
  if (full) {
    at += 4096 + 8;
    if (!need(at + 8)) return l;
    at += 8 + u64(s, at);
    l.ram = at;
    if (!need(at + 4)) return l;
    l.ram_length = u32(s, at);
    at += 4 + l.ram_length;
  }
  l.high = at;
  if (!need(at + 4)) return l;
  l.high_pages = u32(s, at);
  l.tail = at + 4 + size_t{l.high_pages} * (4 + 65536);
  l.end = l.tail + TAIL;
  l.ok = need(l.end);
  return l;
}

// Main RAM of a full stream, inflated.
inline std::vector<uint8_t> main_ram(const std::vector<uint8_t> &s, const layout &l) {
  std::vector<uint8_t> ram(8u << 20);
  uLongf n = ram.size();
  if (uncompress(ram.data(), &n, s.data() + l.ram + 4, l.ram_length) != Z_OK || n != ram.size()) ram.clear();
  return ram;
}

}  // namespace state_parse
