#pragma once
// A blitter on a real scheduler with main RAM in the board's host layout:
// 64-bit host words holding big-endian SH-3 bytes, the byte at address a at
// bit shift (7 - (a & 7)) * 8 of word a / 8.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "blitter/blitter.h"
#include "machine/scheduler.h"

namespace blit_test {

constexpr uint32_t RAM_SIZE = 0x800000;

struct main_ram {
  // Mapped zeroed, so that the many short-lived test devices touch only the pages they use.
  mapped_bytes memory = mapped_bytes::zeroed(RAM_SIZE);
  uint64_t *words = reinterpret_cast<uint64_t *>(memory.get());

  void put8(uint32_t a, uint8_t v) {
    a &= RAM_SIZE - 1;
    const unsigned shift = (7 - (a & 7)) * 8;
    uint64_t &w = words[a / 8];
    w = (w & ~(uint64_t{0xFF} << shift)) | (uint64_t{v} << shift);
  }
  void put16(uint32_t a, uint16_t v) {
    put8(a, static_cast<uint8_t>(v >> 8));
    put8(a + 1, static_cast<uint8_t>(v));
  }
  uint8_t *bytes() { return memory.get(); }
};

// Writes a command list at an address, word by word.
struct list_writer {
  main_ram &ram;
  uint32_t at;

  list_writer &word(uint16_t v) {
    ram.put16(at, v);
    at += 2;
    return *this;
  }
  list_writer &upload(uint16_t x, uint16_t y, uint32_t w, uint32_t h, const std::vector<uint16_t> &pixels) {
    word(0x2000).word(0).word(0).word(0).word(x).word(y);
    word(static_cast<uint16_t>(w - 1)).word(static_cast<uint16_t>(h - 1));
    for (uint32_t i = 0; i < w * h; i++) word(pixels.empty() ? 0 : pixels[i % pixels.size()]);
    return *this;
  }
  // attributes: flip x 0x800, flip y 0x400, blend 0x200, transparent 0x100,
  // source mode << 4, destination mode.
  list_writer &draw(uint16_t attr, uint16_t sx, uint16_t sy, int16_t dx, int16_t dy, uint32_t w, uint32_t h,
                    uint8_t src_alpha = 31, uint8_t dst_alpha = 0, uint8_t tr = 0x20, uint8_t tg = 0x20,
                    uint8_t tb = 0x20) {
    word(static_cast<uint16_t>(0x1000 | (attr & 0xFFF)));
    word(static_cast<uint16_t>((src_alpha << 11) | (dst_alpha << 3)));
    word(sx).word(sy).word(static_cast<uint16_t>(dx)).word(static_cast<uint16_t>(dy));
    word(static_cast<uint16_t>(w - 1)).word(static_cast<uint16_t>(h - 1));
    word(static_cast<uint16_t>(tr << 2)).word(static_cast<uint16_t>((tg << 10) | (tb << 2)));
    return *this;
  }
  list_writer &clip(uint16_t flag) { return word(0xC000).word(flag); }
  list_writer &end() { return word(0x0000); }
};

struct device {
  scheduler sched;
  main_ram ram;
  blitter b;

  explicit device(const char *thread_env = nullptr) {
    if (thread_env)
      setenv("RZ4K_BLIT_THREAD", thread_env, 1);
    else
      unsetenv("RZ4K_BLIT_THREAD");
    sched.init();
    b.ram_size = RAM_SIZE;
    b.ram_mask = RAM_SIZE - 1;
    b.start(sched);
    b.reset();
    b.main_ram = ram.bytes();
    b.reset();
  }
  ~device() {
    b.wait_idle();
    sched.timer_free(b.busy_timer);
  }

  // Register 2, then register 1, as the game starts a list.
  void run_list(uint32_t address) {
    b.write(2, address, 0xFFFFFFFF);
    b.write(1, 1, 0xFFFFFFFF);
  }
  void advance(sim_time t) {
    sched.base_time = t;
    sched.execute_timers();
  }
  // A pixel of video memory; its tile counts as used, since the caller may
  // write it directly.
  uint32_t &px(int64_t x, int64_t y) {
    b.mark_used(static_cast<int32_t>(x), static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(y));
    return b.vram->pixels[static_cast<size_t>(y * 8192 + x)];
  }
};

inline sim_time ns(uint64_t n) {
  return sim_time{static_cast<int32_t>(n / 1000000000), static_cast<int64_t>(n % 1000000000) * 1000000000};
}

}  // namespace blit_test
