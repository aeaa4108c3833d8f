#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "board/rtc9701.h"
#include "machine/byte_order.h"
#include "machine/scheduler.h"

namespace {

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// Drives the clock's byte lane as the board does: bit 0 data in, bit 1
// clock, bit 2 chip enable (handed on inverted as the reset line); each line
// is passed on only when it changes.
struct Lane {
  rtc9701 &rtc;
  uint8_t data_in = 0, clock = 0, reset = 1;

  explicit Lane(rtc9701 &r) : rtc(r) {}
  void write(uint8_t byte) {
    const uint8_t d = byte & 1, c = (byte >> 1) & 1, rs = (byte & 4) == 0;
    if (d != data_in) rtc.set_data_in(data_in = d);
    if (c != clock) rtc.set_clock_line(clock = c);
    if (rs != reset) rtc.set_reset_line(reset = rs);
  }
  // One clock pulse with the chip enabled; the output bit after the rising edge.
  int pulse(int bit) {
    write(static_cast<uint8_t>(4 | bit));
    write(static_cast<uint8_t>(4 | 2 | bit));
    return rtc.data_out();
  }
  void enable() { write(4); }
  void disable() { write(0); }
  // MSB first; the outputs after each clock.
  std::vector<int> send(uint32_t value, int bits) {
    std::vector<int> out;
    for (int i = bits - 1; i >= 0; i--) out.push_back(pulse((value >> i) & 1));
    return out;
  }
  static uint32_t collect(const std::vector<int> &bits, size_t from, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; i++) v = v << 1 | static_cast<uint32_t>(bits[from + i]);
    return v;
  }

  // One whole transfer with the chip enabled: a command, then `count` bits.
  std::vector<int> transfer(uint32_t cmd, uint32_t bits, int count) {
    enable();
    send(cmd, 4);
    auto out = send(bits, count);
    disable();
    return out;
  }
  // Four address bits, eight data clocks: bit 7 shows after the fourth
  // address clock, bit 0 after the eleventh.
  uint8_t read_register(uint32_t reg) { return static_cast<uint8_t>(collect(transfer(0x8, reg << 8, 12), 3, 8)); }
  void write_register(uint32_t reg, uint8_t value) { transfer(0x0, reg << 8 | value, 12); }
  // Twelve address bits, sixteen data clocks.
  void write_eeprom(uint32_t byte_address, uint16_t value) { transfer(0x2, byte_address << 16 | value, 28); }
  uint16_t read_eeprom(uint32_t byte_address) {
    return static_cast<uint16_t>(collect(transfer(0xA, byte_address << 16, 28), 11, 16));
  }
};

struct Calendar {
  uint8_t sec, min, hour, day, weekday, month, year;
  bool operator==(const Calendar &) const = default;
};

Calendar registers(const rtc9701 &r) { return {r.sec, r.min, r.hour, r.day, r.weekday, r.month, r.year}; }

Calendar expected(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {bcd(tm.tm_sec),
          bcd(tm.tm_min),
          bcd(tm.tm_hour),
          bcd(tm.tm_mday),
          static_cast<uint8_t>(1 << tm.tm_wday),
          bcd(tm.tm_mon + 1),
          bcd((tm.tm_year + 1900) % 100)};
}

void set_from(rtc9701 &r, time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  r.set_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday + 1, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string show(const Calendar &c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "20%02X-%02X-%02X %02X:%02X:%02X wd %02X", c.year, c.month, c.day, c.hour, c.min,
                c.sec, c.weekday);
  return buf;
}

constexpr time_t Y2000 = 946684800;  // 2000-01-01 00:00:00 UTC
constexpr time_t Y2100 = 4102444800;

}  // namespace

TEST(Rtc9701Clock, EveryDayFrom2000To2099RollsOverLikeTheCalendar) {
  rtc9701 r{};
  int days = 0;
  for (time_t midnight = Y2000; midnight < Y2100; midnight += 86400, days++) {
    const time_t last = midnight + 86399;
    set_from(r, last);
    ASSERT_EQ(registers(r), expected(last)) << show(registers(r));
    r.tick();
    ASSERT_EQ(registers(r), expected(last + 1)) << "after " << show(expected(last)) << " got " << show(registers(r));
  }
  EXPECT_EQ(days, 36525);
  // 31 December 2099 wraps to 2000.
  EXPECT_EQ(r.year, 0x00);
  EXPECT_EQ(r.month, 0x01);
  EXPECT_EQ(r.day, 0x01);
}

TEST(Rtc9701Clock, RandomSecondsAndSlowRunsFollowTheCalendar) {
  rtc9701 r{};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; i++) {
    const time_t t = Y2000 + static_cast<time_t>(rng() % static_cast<uint64_t>(Y2100 - Y2000 - 1));
    set_from(r, t);
    r.tick();
    ASSERT_EQ(registers(r), expected(t + 1)) << show(expected(t));
  }
  // Three days of ticks in a row across the end of February 2012.
  time_t t = 1330300800;  // 2012-02-27 00:00:00
  set_from(r, t);
  for (int i = 0; i < 3 * 86400; i++) r.tick();
  EXPECT_EQ(registers(r), expected(t + 3 * 86400)) << show(registers(r));
}

// The game can write any byte into a register; every value must tick without
// a read outside the month table (the sanitizer build checks it), and values
// past their limit are put right.
TEST(Rtc9701Clock, OutOfRangeRegistersTickSafely) {
  rtc9701 r{};
  r.sec = 0x75;
  r.min = 0x10;
  r.hour = 0x05;
  r.day = 0x10;
  r.month = 0x04;
  r.weekday = 0x04;
  r.tick();
  EXPECT_EQ(r.sec, 0x00);
  EXPECT_EQ(r.min, 0x11);

  // Such a month lasts 31 days; the month step then follows the usual rule.
  const std::pair<uint8_t, uint8_t> months[] = {{0x00, 0x01}, {0x0D, 0x10}, {0x13, 0x01},
                                                {0x1F, 0x01}, {0x80, 0x01}, {0xFF, 0x00}};
  for (auto [month, next] : months) {
    SCOPED_TRACE(month);
    r.set_time(2023, 1, 1, 1, 23, 59, 59);
    r.month = month;
    r.day = 0x30;
    r.tick();
    EXPECT_EQ(r.day, 0x31);
    r.set_time(2023, 1, 1, 1, 23, 59, 59);
    r.month = month;
    r.day = 0x31;
    r.tick();
    EXPECT_EQ(r.day, 0x01);
    EXPECT_EQ(r.month, next);
    for (int i = 0; i < 200000; i++) r.tick();  // a few days of every state the bytes can reach
  }
  r.set_time(2023, 1, 1, 1, 0, 0, 0);
  r.weekday = 0;
  r.hour = 0x99;
  r.day = 0xFF;
  for (int i = 0; i < 100; i++) r.tick();
}

TEST(Rtc9701Clock, SetTimeEncodesBcdAndOneHotWeekday) {
  rtc9701 r{};
  r.set_time(2099, 12, 31, 7, 23, 59, 58);
  EXPECT_EQ(registers(r), (Calendar{0x58, 0x59, 0x23, 0x31, 0x40, 0x12, 0x99}));
  r.set_time(2100, 1, 2, 1, 0, 1, 2);
  EXPECT_EQ(registers(r), (Calendar{0x02, 0x01, 0x00, 0x02, 0x01, 0x01, 0x00}));
}

// Power-on sets the clock from the host's local time.
TEST(Rtc9701Clock, LocalTimeFollowsTheTimeZone) {
  const char *old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  const time_t now = 1709251199;  // 2024-02-29 23:59:59 UTC, a Thursday
  rtc9701 r{};
  setenv("TZ", "UTC0", 1);
  tzset();
  r.set_local_time(now);
  EXPECT_EQ(registers(r), (Calendar{0x59, 0x59, 0x23, 0x29, 0x10, 0x02, 0x24}));
  setenv("TZ", "EAST-5", 1);  // five hours ahead of UTC
  tzset();
  r.set_local_time(now);
  EXPECT_EQ(registers(r), (Calendar{0x59, 0x59, 0x04, 0x01, 0x20, 0x03, 0x24}));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Rtc9701Clock, TimerTicksOncePerEmulatedSecond) {
  scheduler s;
  s.init();
  rtc9701 r{};
  sched_timer *t = s.timer_alloc([](void *user, int32_t) { static_cast<rtc9701 *>(user)->tick(); }, &r, 12);
  r.set_time(2024, 1, 1, 2, 0, 0, 0);
  r.start(t, 32768);
  EXPECT_EQ(r.tick_timer, t);
  EXPECT_EQ(t->period, (sim_time{1, 0}));
  s.base_time = sim_time{0, 999999999999999999};
  s.execute_timers();
  EXPECT_EQ(r.sec, 0x00);
  s.base_time = sim_time{75, 0};
  s.execute_timers();
  EXPECT_EQ(r.sec, 0x15);
  EXPECT_EQ(r.min, 0x01);
  // A faster input clock ticks faster.
  r.start(t, 65536);
  EXPECT_EQ(t->period, (sim_time{0, 500000000000000000}));
  s.timer_free(t);
}

// ------------------------------------------------------------- serial protocol

TEST(Rtc9701Serial, ClockReadsMsbFirst) {
  rtc9701 r{};
  Lane lane(r);
  r.set_time(2024, 5, 17, 6, 13, 45, 32);
  const uint8_t want[16] = {0x32, 0x45, 0x13, 0x20, 0x17, 0x05, 0x24, 0x20, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t reg = 0; reg < 16; reg++) EXPECT_EQ(lane.read_register(reg), want[reg]) << "register " << reg;

  // Staying enabled, four more address bits go into the uncleared address:
  // 0 then 1 names register 1, and 1 then 2 names 0x12, which reads 0.
  lane.enable();
  lane.send(0x8, 4);
  EXPECT_EQ(Lane::collect(lane.send(0x000, 12), 3, 8), 0x32u);
  EXPECT_EQ(r.state, rtc9701::STATE_CLOCK_READ);
  EXPECT_EQ(Lane::collect(lane.send(0x100, 12), 3, 8), 0x45u);
  EXPECT_EQ(Lane::collect(lane.send(0x200, 12), 3, 8), 0x00u);
  lane.disable();
  EXPECT_EQ(r.state, rtc9701::STATE_COMMAND);
  EXPECT_EQ(r.data_out(), 0);
}

TEST(Rtc9701Serial, ClockWritesThenYearRollover) {
  rtc9701 r{};
  Lane lane(r);
  r.set_time(2024, 5, 17, 6, 13, 45, 32);
  const std::pair<uint32_t, uint8_t> writes[] = {{6, 0x99}, {5, 0x12}, {4, 0x31}, {3, 0x40},
                                                 {2, 0x23}, {1, 0x59}, {0, 0x59}};
  for (auto [reg, value] : writes) lane.write_register(reg, value);
  // Register 7 and above take no writes.
  lane.write_register(7, 0x55);
  lane.write_register(9, 0x55);
  EXPECT_EQ(lane.read_register(7), 0x20);
  EXPECT_EQ(registers(r), (Calendar{0x59, 0x59, 0x23, 0x31, 0x40, 0x12, 0x99}));
  r.tick();
  EXPECT_EQ(registers(r), (Calendar{0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}));
}

TEST(Rtc9701Serial, EepromWordsAndAddressWrap) {
  rtc9701 r{};
  r.load_eeprom(nullptr, 0);
  Lane lane(r);
  struct Case {
    uint32_t byte_address;
    uint16_t value;
    size_t word;
  };
  const Case cases[] = {
      {0x1FF, 0x1234, 0xFF}, {0x1FE, 0xBEEF, 0xFF}, {0x200, 0x8001, 0}, {0x002, 0x0F0F, 1}, {0xFFF, 0xA55A, 0xFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.byte_address);
    lane.write_eeprom(c.byte_address, c.value);
    EXPECT_EQ(r.state, rtc9701::STATE_COMMAND);
    EXPECT_EQ(r.eeprom[c.word], c.value);
    EXPECT_EQ(lane.read_eeprom(c.byte_address), c.value);
    EXPECT_EQ(lane.read_eeprom(static_cast<uint32_t>(c.word * 2)), c.value);
  }
  EXPECT_EQ(r.eeprom[2], 0xFFFF) << "untouched words stay erased";
  std::vector<uint8_t> image;
  r.save_eeprom(image);
  EXPECT_EQ(image[0], 0x01);  // word 0 = 0x8001, low byte first
  EXPECT_EQ(image[1], 0x80);
  EXPECT_EQ(image[510], 0x5A);
  EXPECT_EQ(image[511], 0xA5);

  // A write enable takes twelve clocks and changes nothing.
  lane.enable();
  lane.send(0x6, 4);
  EXPECT_EQ(r.state, rtc9701::STATE_WRITE_ENABLE);
  lane.send(0xFFF, 12);
  EXPECT_EQ(r.state, rtc9701::STATE_COMMAND);
  lane.disable();
  std::vector<uint8_t> after;
  r.save_eeprom(after);
  EXPECT_EQ(after, image);
}

TEST(Rtc9701Serial, ChipEnableGatesTheClockAndRestartsTheProtocol) {
  rtc9701 r{};
  r.load_eeprom(nullptr, 0);
  Lane lane(r);
  // Clocks with the chip disabled do nothing.
  for (int i = 0; i < 40; i++) {
    lane.write(static_cast<uint8_t>(i & 1));
    lane.write(static_cast<uint8_t>(2 | (i & 1)));
  }
  EXPECT_EQ(r.state, rtc9701::STATE_COMMAND);
  EXPECT_EQ(r.bit_count, 0);
  EXPECT_EQ(r.command, 0);

  // Disabling half-way through a write drops it; the next command starts clean.
  lane.enable();
  lane.send(0x2, 4);
  lane.send(0x004 << 8 | 0x12, 20);
  lane.disable();
  EXPECT_EQ(r.state, rtc9701::STATE_COMMAND);
  EXPECT_EQ(r.eeprom[2], 0xFFFF);
  lane.write_eeprom(0x004, 0x7777);
  EXPECT_EQ(r.eeprom[2], 0x7777);
  // An unknown command keeps the device waiting for a command.
  lane.enable();
  lane.send(0xF, 4);
  EXPECT_EQ(r.state, rtc9701::STATE_COMMAND);
  lane.disable();
}

// ------------------------------------------------------------- EEPROM image and state

TEST(Rtc9701Eeprom, ImageOfExactly512BytesElseErased) {
  std::vector<uint8_t> image(512);
  std::mt19937 rng(3);
  for (auto &b : image) b = static_cast<uint8_t>(rng());
  rtc9701 r{};
  r.load_eeprom(image.data(), image.size());
  EXPECT_EQ(r.eeprom[0], image[0] | image[1] << 8);
  std::vector<uint8_t> out(1000, 0xAA);
  r.save_eeprom(out);
  EXPECT_EQ(out, image);

  for (size_t len : {size_t{0}, size_t{1}, size_t{511}, size_t{513}, size_t{1024}}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> other(len, 0x00);
    r.load_eeprom(image.data(), image.size());
    r.load_eeprom(other.data(), other.size());
    r.save_eeprom(out);
    EXPECT_EQ(out, std::vector<uint8_t>(512, 0xFF));
  }
  r.load_eeprom(image.data(), image.size());
  r.load_eeprom(nullptr, 512);
  r.save_eeprom(out);
  EXPECT_EQ(out, std::vector<uint8_t>(512, 0xFF));
}

TEST(Rtc9701State, RoundTripMidTransfer) {
  rtc9701 a{};
  a.load_eeprom(nullptr, 0);
  a.set_time(2031, 7, 4, 6, 8, 9, 10);
  Lane la(a);
  la.write_eeprom(0x0A0, 0xC3A5);
  la.enable();
  la.send(0xA, 4);
  la.send(0x0A0, 12);
  la.send(0, 3);  // three bits of the word shifted out

  state_vector saved;
  a.save_state(saved);
  ASSERT_EQ(saved.size(), rtc9701::STATE_BYTES);
  EXPECT_EQ(saved[12], rtc9701::STATE_EEPROM_READ);
  EXPECT_EQ(saved[16], 15);  // bit_count
  EXPECT_EQ(saved[36], 13);  // data_bit
  EXPECT_EQ(saved[40 + 0xA0], 0xA5);
  EXPECT_EQ(saved[41 + 0xA0], 0xC3);
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 552, saved.end()),
            (std::vector<uint8_t>{0x10, 0x09, 0x08, 0x04, 0x20, 0x07, 0x31}));

  rtc9701 b{};
  state_reader rd(saved.data(), saved.size());
  b.load_state(rd);
  EXPECT_FALSE(rd.failed);
  EXPECT_EQ(rd.pos, saved.size());
  state_vector again;
  b.save_state(again);
  EXPECT_EQ(again, saved);

  // Both finish the transfer the same way; the lane images carry over.
  Lane lb(b);
  lb.data_in = la.data_in;
  lb.clock = la.clock;
  lb.reset = la.reset;
  EXPECT_EQ(la.send(0, 13), lb.send(0, 13));
  EXPECT_EQ(a.data_bit, 0);
}

TEST(Rtc9701State, ShortStreamsFailAndGarbledCountersAreClamped) {
  rtc9701 a{};
  a.load_eeprom(nullptr, 0);
  state_vector saved;
  a.save_state(saved);
  for (size_t cut = 0; cut < saved.size(); cut++) {
    rtc9701 b{};
    state_reader rd(saved.data(), cut);
    b.load_state(rd);
    ASSERT_TRUE(rd.failed) << cut;
  }

  struct Garble {
    int32_t bit_count, data_bit, address_bit_count, command, address;
    uint32_t state;
  };
  const Garble garbles[] = {
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 1},
      {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, 3},
      {-1, -1, -1, -1, -1, 4},
      {28, 17, 13, 0x10, 0x1000, 2},
      {11, 0, 0, 0x7FFFFFFF, 0, 0},
      {27, 16, 12, 7, 0xFFF, 0xFFFFFF03},
      {5, 40, 3, 0, 0, 0x105},
  };
  std::mt19937 rng(11);
  for (const Garble &g : garbles) {
    state_vector bad = saved;
    auto put = [&](size_t at, uint32_t v) { put_u32(bad.data() + at, v); };
    put(12, g.state);
    put(16, static_cast<uint32_t>(g.bit_count));
    put(20, static_cast<uint32_t>(g.command));
    put(24, static_cast<uint32_t>(g.address_bit_count));
    put(28, static_cast<uint32_t>(g.address));
    put(32, 0xFFFFFFFF);
    put(36, static_cast<uint32_t>(g.data_bit));
    rtc9701 b{};
    state_reader rd(bad.data(), bad.size());
    b.load_state(rd);
    EXPECT_FALSE(rd.failed);
    EXPECT_EQ(b.state, static_cast<uint8_t>(g.state));
    EXPECT_EQ(b.data, 0xFFFF);
    EXPECT_GE(b.bit_count, 0);
    EXPECT_LE(b.bit_count, 27);
    EXPECT_GE(b.data_bit, 0);
    EXPECT_LE(b.data_bit, 16);
    EXPECT_GE(b.address_bit_count, 0);
    EXPECT_LE(b.address_bit_count, 12);
    // The transfer runs on from there without stepping outside the EEPROM or
    // shifting by an unreasonable amount (the sanitizer build checks both).
    Lane lane(b);
    lane.reset = 0;
    for (int i = 0; i < 200; i++) lane.pulse(static_cast<int>(rng() & 1));
    EXPECT_LE(b.bit_count, 27);
  }
}
