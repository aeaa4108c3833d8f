/*
 * Builds a small machine around an sh3_cpu for tests: a scheduler with one attached device, a flat
 * RAM and the processor's own internal register areas on the program bus, and an I/O port space
 * backed by a byte array. The processor reaches memory only through bus_table callbacks whose
 * context pointer is the fixture, so every access is counted and can be logged. The constructor
 * wires the device to the scheduler. power_on must run before any instruction, to initialise the
 * processor, install the tables and reset. run_until steps single instructions up to a stop
 * address, while run_for advances scheduler time.
 */
#include "tests/cpu/sh3_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "tests/support/test_support.h"

namespace {

// Every callback receives the fixture as its context pointer, because power_on installs this as
// the bus tables' first field.
sh3_fixture &fx(void *ctx) { return *static_cast<sh3_fixture *>(ctx); }

// RAM answers below the lower internal area and again at 0x0C000000 (area 3).
bool in_ram(uint32_t a) { return a < 0x04000000u || (a >= 0x0C000000u && a < 0x10000000u); }

// Size is in bits; the bytes are joined most significant first, so the result is big-endian.
// Masking with RAM_SIZE - 1 makes area 3 and the low region address the same RAM.
uint32_t ram_read(sh3_fixture &f, uint32_t a, int size) {
  a &= sh3_fixture::RAM_SIZE - 1;
  uint32_t v = 0;
  // Each byte index is masked again, so an access that runs past the end of RAM wraps to its
  // start.
  for (int i = 0; i < size / 8; i++) v = (v << 8) | f.ram[(a + i) & (sh3_fixture::RAM_SIZE - 1)];
  return v;
}

void ram_write(sh3_fixture &f, uint32_t a, int size, uint32_t v) {
  a &= sh3_fixture::RAM_SIZE - 1;
  const int n = size / 8;
  // Most significant byte first: a 16-bit write of 0xABCD stores 0xAB and then 0xCD.
  for (int i = 0; i < n; i++)
    f.ram[(a + i) & (sh3_fixture::RAM_SIZE - 1)] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// Internal-area accesses as the board makes them: word index, data and lane mask.
struct lanes {
  // index is the word within the area, mask selects the accessed byte lanes of that word, and
  // shift places the value inside them.
  uint32_t index, mask;
  int shift;
};
lanes lanes_of(uint32_t a, uint32_t base, int size) {
  const int offset = static_cast<int>(a & 3);
  // The 32-bit case is special-cased because 1u << 32 is undefined.
  const uint32_t width = size == 32 ? 0xFFFFFFFFu : (1u << size) - 1;
  // The lanes are big-endian, so offset 0 is the top byte. An 8-bit access at offset 1 gives shift
  // 32 - 8 - 8 = 16 and mask 0x00FF0000; a 16-bit access at offset 2 gives shift 0 and mask
  // 0x0000FFFF.
  const int shift = 32 - size - 8 * offset;
  return {(a - base) / 4, width << shift, shift};
}

// The processor returns a whole word for the lane mask, and only the accessed lanes are shifted
// down.
uint32_t area_read(sh3_fixture &f, uint32_t a, int size, bool upper) {
  const lanes l = lanes_of(a, upper ? SH3_UPPER_BASE : SH3_LOWER_BASE, size);
  const uint32_t word = upper ? f.cpu->upper_area_read(l.index, l.mask) : f.cpu->lower_area_read(l.index, l.mask);
  return (word & l.mask) >> l.shift;
}

void area_write(sh3_fixture &f, uint32_t a, int size, uint32_t v, bool upper) {
  const lanes l = lanes_of(a, upper ? SH3_UPPER_BASE : SH3_LOWER_BASE, size);
  // The value is moved into its lanes, and any bits beyond the access width are dropped.
  const uint32_t data = (v << l.shift) & l.mask;
  if (upper)
    f.cpu->upper_area_write(l.index, data, l.mask);
  else
    f.cpu->lower_area_write(l.index, data, l.mask);
}

bool in_upper(uint32_t a) { return a >= SH3_UPPER_BASE; }
bool in_lower(uint32_t a) { return a >= SH3_LOWER_BASE && a < SH3_LOWER_BASE + 4 * SH3_LOWER_WORDS; }

// RAM is tested first, then the two internal areas; any other address reads as 0. The log entry is
// made after the read so that it can hold the value.
uint32_t bus_read(sh3_fixture &f, uint32_t a, int size) {
  uint32_t v = 0;
  f.bus_reads++;
  if (in_ram(a))
    v = ram_read(f, a, size);
  else if (in_upper(a) || in_lower(a))
    v = area_read(f, a, size, in_upper(a));
  if (f.log_enabled) f.log.push_back({'r', size, a, v});
  return v;
}

void bus_write(sh3_fixture &f, uint32_t a, int size, uint32_t v) {
  // A write is logged before it takes effect, and it is logged even when no region decodes the
  // address.
  if (f.log_enabled) f.log.push_back({'w', size, a, v});
  f.bus_writes++;
  if (in_ram(a))
    ram_write(f, a, size, v);
  else if (in_upper(a) || in_lower(a))
    area_write(f, a, size, v, in_upper(a));
}

uint32_t r8(void *c, uint32_t a) { return bus_read(fx(c), a, 8); }
uint32_t r16(void *c, uint32_t a) { return bus_read(fx(c), a, 16); }
uint32_t r32(void *c, uint32_t a) { return bus_read(fx(c), a, 32); }
// A 64-bit access is made as two counted 32-bit accesses, with the high word at the lower address.
uint64_t r64(void *c, uint32_t a) {
  return (static_cast<uint64_t>(bus_read(fx(c), a, 32)) << 32) | bus_read(fx(c), a + 4, 32);
}
void w8(void *c, uint32_t a, uint32_t v) { bus_write(fx(c), a, 8, v); }
void w16(void *c, uint32_t a, uint32_t v) { bus_write(fx(c), a, 16, v); }
void w32(void *c, uint32_t a, uint32_t v) { bus_write(fx(c), a, 32, v); }
void w64(void *c, uint32_t a, uint64_t v) {
  bus_write(fx(c), a, 32, static_cast<uint32_t>(v >> 32));
  bus_write(fx(c), a + 4, 32, static_cast<uint32_t>(v));
}

// Only the low byte of the port number selects an entry, and entries are bytes, so every read
// returns 0 to 255.
uint64_t port_read(void *c, uint32_t port) {
  sh3_fixture &f = fx(c);
  if (f.log_enabled) f.log.push_back({'R', 64, port, f.ports[port & 0xFF]});
  return f.ports[port & 0xFF];
}
void port_write(void *c, uint32_t port, uint64_t v) {
  sh3_fixture &f = fx(c);
  if (f.log_enabled) f.log.push_back({'W', 64, port, v});
  f.ports[port & 0xFF] = static_cast<uint8_t>(v);
}
// A 32-bit port write is only logged; nothing is stored, so port_read does not see it.
void port_write32(void *c, uint32_t port, uint32_t v) {
  sh3_fixture &f = fx(c);
  if (f.log_enabled) f.log.push_back({'W', 32, port, v});
}

// These receive the processor through dev.user, which the constructor sets.
void cb_run(void *u) { static_cast<sh3_cpu *>(u)->run(); }
void cb_input(void *u, int32_t line, int32_t st) { static_cast<sh3_cpu *>(u)->apply_input_line(line, st); }
void cb_reset(void *u) { static_cast<sh3_cpu *>(u)->reset(); }

}  // namespace

sh3_fixture::sh3_fixture() {
  sched.init();
  dev.attach(&sched, "maincpu", CPU_CLOCK);
  dev.icount_ptr = &cpu->state.icount;
  dev.run_cb = cb_run;
  dev.set_input_cb = cb_input;
  dev.reset_cb = cb_reset;
  dev.user = cpu.get();
  sched.rebuild_execute_list();
  // The quantum is one sixtieth of a second.
  sched.add_quantum(sim_time::ATTO_PER_SECOND / 60, sim_time::never());  // one frame, like the board
  // The callback does nothing; run_for re-arms this timer only to bound the scheduler's slices.
  end_timer = sched.timer_alloc([](void *, int32_t) {}, nullptr, 999);
}

// The processor's timers sit in the scheduler's lists, so they are freed here along with
// end_timer.
sh3_fixture::~sh3_fixture() {
  free_cpu_timers();
  sched.timer_free(end_timer);
}

// Each pointer is taken by reference so that it can be nulled after freeing; a later call, such as
// the one in power_on, then frees nothing twice.
void sh3_fixture::free_cpu_timers() {
  for (sched_timer *&t : {std::ref(cpu->tmu_timer[0]), std::ref(cpu->tmu_timer[1]), std::ref(cpu->tmu_timer[2]),
                          std::ref(cpu->dma_timer[0]), std::ref(cpu->dma_timer[1]), std::ref(cpu->dma_timer[2]),
                          std::ref(cpu->dma_timer[3]), std::ref(cpu->refresh_timer), std::ref(cpu->rtc_timer)}) {
    if (t) sched.timer_free(t);
    t = nullptr;
  }
}

void sh3_fixture::power_on() {
  // Timers from an earlier start belong to the scheduler's lists; free them first.
  free_cpu_timers();
  cpu->init();
  cpu->program = bus_table{this, r8, r16, r32, r64, w8, w16, w32, w64};
  // The I/O table provides only a 64-bit read and 32-bit and 64-bit writes.
  cpu->io = bus_table{this, nullptr, nullptr, nullptr, port_read, nullptr, nullptr, port_write32, port_write};
  cpu->device = &dev;
  // Fixed levels are copied into the processor's md array before start.
  static const int32_t pins[9] = {0, 0, 0, 0, 0, 1, 0, 1, 0};
  std::memcpy(cpu->md, pins, sizeof pins);
  cpu->input_clock = static_cast<int32_t>(CPU_CLOCK);
  cpu->start();
  dev.pre_reset();
  cpu->reset();
  dev.post_reset();
}

void sh3_fixture::load(const std::vector<uint8_t> &image, uint32_t phys) {
  // A failed ASSERT returns from this function before the copy.
  ASSERT_LE(phys + image.size(), RAM_SIZE);
  std::memcpy(ram.data() + phys, image.data(), image.size());
}

void sh3_fixture::load_program(const std::string &name) {
  // The image is read from SH3_IMAGE_DIR as name.bin and placed at physical address 0.
  auto img = test_support::read_file(std::string(SH3_IMAGE_DIR) + "/" + name + ".bin");
  ASSERT_FALSE(img.empty()) << "missing test image " << name;
  load(img, 0);
}

// This reads big-endian, and unlike the bus path it applies no mask, so phys + 3 must lie inside
// RAM.
uint32_t sh3_fixture::ram32(uint32_t phys) const {
  return static_cast<uint32_t>(ram[phys]) << 24 | ram[phys + 1] << 16 | ram[phys + 2] << 8 | ram[phys + 3];
}
uint16_t sh3_fixture::ram16(uint32_t phys) const { return static_cast<uint16_t>(ram[phys] << 8 | ram[phys + 1]); }
void sh3_fixture::set_ram32(uint32_t phys, uint32_t v) {
  for (int i = 0; i < 4; i++) ram[phys + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void sh3_fixture::set_ram16(uint32_t phys, uint16_t v) {
  ram[phys] = static_cast<uint8_t>(v >> 8);
  ram[phys + 1] = static_cast<uint8_t>(v);
}

// Returns how many instructions ran before the stop was reached, or max_insns if it never was.
// Addresses are compared on their low 29 bits, so an address and its P1 or P2 mirror count as
// equal.
uint64_t sh3_fixture::run_until(uint32_t stop, uint64_t max_insns) {
  sh3_state &s = cpu->state;
  for (uint64_t n = 0; n < max_insns; n++) {
    // The loop does not stop while a delay slot is still pending, so the branch and its slot
    // complete together.
    if ((s.pc & 0x1FFFFFFF) == (stop & 0x1FFFFFFF) && s.m_delay == 0) return n;
    // A budget of one makes each run call a single step.
    s.icount = 1;
    cpu->run();
  }
  return max_insns;
}

void sh3_fixture::run_for(sim_time t) {
  const sim_time end = sched.base_time + t;
  // A timer at the end bounds every slice, so time never runs past it.
  end_timer->adjust(t);
  // A wall-clock limit ends the loop if emulated time stops advancing.
  const auto deadline = std::chrono::steady_clock::now() + test_support::WAIT_LIMIT;
  while (sched.base_time < end) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "emulated time stopped short of the end of run_for";
      return;
    }
    sched.timeslice();
  }
}
