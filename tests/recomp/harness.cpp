/*
 * Gives recompiler tests a flat bus and a driver loop. byte_at maps a folded address to a host
 * byte in ROM or RAM. read and write fold the address, align it down to the access size, and
 * compose or split big-endian values one byte at a time. The callbacks pass the translated code's
 * slow-path accesses to the bus and count them. t_exec sets the file-wide slept flag, which
 * run_translated clears before its loop and checks after each block. On a miss, run_translated
 * translates the current pc before calling the block.
 */
#include "tests/recomp/harness.h"

#include <gtest/gtest.h>

#include "machine/byte_order.h"
#include "tests/support/test_support.h"

namespace recomp_test {

uint8_t *flat_bus::byte_at(uint32_t p) {
  if (p < ROM_SIZE) return rom_bytes() + sh3_host_offset(p, 1);
  // The unsigned subtraction wraps for addresses below RAM_BASE, so one comparison checks both
  // bounds; p = 0x100 becomes a huge value and falls through to nullptr.
  if (p - RAM_BASE < RAM_SIZE) return ram_bytes() + sh3_host_offset(p - RAM_BASE, 1);
  return nullptr;
}

// Like the board's handlers, accesses ignore the address bits below their size.
uint32_t flat_bus::read(uint32_t addr, int size) {
  // Below 0xE0000000 the address is folded to 29 bits, then aligned down: addr 0xAC000003 with
  // size 4 gives 0x0C000003 and then 0x0C000000. Higher addresses stay whole, so byte_at finds no
  // byte for them and they read as zero.
  const uint32_t p = (addr < 0xE0000000u ? addr & 0x1FFFFFFF : addr) & ~uint32_t(size - 1);
  uint32_t v = 0;
  for (int i = 0; i < size; i++) {
    uint8_t *b = byte_at(p + uint32_t(i));
    // Bytes shift in most significant first, and any unmapped byte adds a zero.
    v = (v << 8) | (b ? *b : 0);
  }
  return v;
}

void flat_bus::write(uint32_t addr, uint32_t value, int size) {
  const uint32_t p = (addr < 0xE0000000u ? addr & 0x1FFFFFFF : addr) & ~uint32_t(size - 1);
  for (int i = 0; i < size; i++) {
    uint8_t *b = byte_at(p + uint32_t(i));
    // Byte i takes the value's bits from the top, so size 2 with 0x1234 stores 0x12 and then 0x34.
    // ROM bytes are skipped when rom_writable is false, and so are unmapped ones.
    if (b && (rom_writable || p >= ROM_SIZE)) *b = uint8_t(value >> (8 * (size - 1 - i)));
  }
}

void flat_bus::load(uint32_t folded, const std::vector<uint8_t> &img) {
  // byte_at's result is dereferenced unchecked, so the whole image must lie inside ROM or RAM.
  for (size_t i = 0; i < img.size(); i++) *byte_at(folded + uint32_t(i)) = img[i];
}

// The map holds raw pointers into the two vectors, which stay valid as long as the bus lives and
// the vectors are not resized.
recomp_memory_map flat_bus::map() {
  recomp_memory_map m;
  m.rom = rom_bytes();
  m.rom_size = ROM_SIZE;
  m.ram = ram_bytes();
  m.ram_base = RAM_BASE;
  m.ram_size = RAM_SIZE;
  m.idle_poll_addr = IDLE_ADDR;
  return m;
}

// Each halfword is stored high byte first, the big-endian order that read expects. Like load, the
// code must fit inside ROM or RAM.
void put_code(flat_bus &bus, uint32_t folded, const std::vector<uint16_t> &code) {
  for (size_t i = 0; i < code.size(); i++) {
    *bus.byte_at(folded + 2 * uint32_t(i)) = uint8_t(code[i] >> 8);
    *bus.byte_at(folded + 2 * uint32_t(i) + 1) = uint8_t(code[i]);
  }
}

std::vector<uint8_t> image(const char *name) {
  // The file is SH3_IMAGE_DIR/name.bin. An empty result is reported as a test failure but is still
  // returned.
  auto img = test_support::read_file(std::string(SH3_IMAGE_DIR) + "/" + name + ".bin");
  EXPECT_FALSE(img.empty()) << name;
  return img;
}

namespace {

struct exec_state {
  bool slept = false;
};
// run_translated and t_exec share this one flag, so only one run can use it at a time.
exec_state g_exec;

// The translated code's slow path: counted, so tests see which accesses left the fast path.
uint32_t slow_read(void *d, uint32_t a, int size) {
  auto *b = static_cast<flat_bus *>(d);
  // Counting here lets tests check how many accesses, and which last address, left the fast path.
  b->slow_reads++;
  b->last_slow_addr = a;
  return b->read(a, size);
}
uint32_t t_rb(void *d, uint32_t a) { return slow_read(d, a, 1); }
uint32_t t_rw(void *d, uint32_t a) { return slow_read(d, a, 2); }
uint32_t t_rl(void *d, uint32_t a) { return slow_read(d, a, 4); }
void slow_write(void *d, uint32_t a, uint32_t v, int size) {
  auto *b = static_cast<flat_bus *>(d);
  b->slow_writes++;
  b->last_slow_addr = a;
  b->last_slow_value = v;
  b->write(a, v, size);
}
void t_wb(void *d, uint32_t a, uint32_t v) { slow_write(d, a, v, 1); }
void t_ww(void *d, uint32_t a, uint32_t v) { slow_write(d, a, v, 2); }
void t_wl(void *d, uint32_t a, uint32_t v) { slow_write(d, a, v, 4); }
void t_exec(void *d, uint32_t op) {
  static_cast<flat_bus *>(d)->execs++;
  // Opcodes equal to 0x001B outside bits 6 and 7 set slept. Every opcode, matching or not, is
  // counted.
  if ((op & 0xFF3F) == 0x001B) g_exec.slept = true;
}
void t_irq(void *) {}
void t_codew(void *, uint32_t a, uint32_t size) {
  // This invalidates translated code overlapping the written range, and does so only when a
  // recompiler is current.
  if (recompiler *rc = recomp_current()) rc->invalidate_range(a, size);
}

}  // namespace

recomp_callbacks flat_callbacks() {
  // Aggregate initialisation is positional, so this order must follow recomp_callbacks' member
  // order.
  return recomp_callbacks{reinterpret_cast<const void *>(&t_rb),   reinterpret_cast<const void *>(&t_rw),
                          reinterpret_cast<const void *>(&t_rl),   reinterpret_cast<const void *>(&t_wb),
                          reinterpret_cast<const void *>(&t_ww),   reinterpret_cast<const void *>(&t_wl),
                          reinterpret_cast<const void *>(&t_exec), reinterpret_cast<const void *>(&t_irq),
                          reinterpret_cast<const void *>(&t_codew)};
}

int run_translated(recompiler &rc, flat_bus &bus, sh3_state &s, int max_blocks) {
  g_exec.slept = false;
  int calls = 0;
  while (calls < max_blocks && !g_exec.slept) {
    int32_t label = 0;
    sh3_block_fn fn = rc.find_block(s.pc, label);
    if (!fn) {
      std::string error;
      // Pending misses are dropped so that the synchronous translation covers just this pc.
      rc.miss_queue.clear();
      EXPECT_TRUE(rc.translate_now({s.pc}, error)) << error;
      fn = rc.find_block(s.pc, label);
      if (!fn) {
        ADD_FAILURE() << "no translation for " << std::hex << s.pc;
        return calls;
      }
    }
    // A block must not start while a delay slot is pending; the run stops and reports a failure.
    if (s.m_delay) {
      ADD_FAILURE() << "block entered with a delay slot pending";
      return calls;
    }
    s.icount = 1000000;
    // The bus is passed in the cpu argument, and the callbacks cast it back to flat_bus. label
    // picks the entry point that find_block returned.
    fn(reinterpret_cast<sh3_cpu *>(&bus), &s, uint32_t(label));
    calls++;
  }
  return calls;
}

}  // namespace recomp_test
