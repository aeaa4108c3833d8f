#include "board/rtc9701.h"

#include <algorithm>

#include "machine/byte_order.h"
#include "machine/scheduler.h"
#include "machine/state_walk.h"

namespace {

// The counters of one transfer: 4 command clocks, 12 for a clock register,
// 28 for an EEPROM word.
constexpr int32_t COMMAND_CLOCKS = 4;
constexpr int32_t CLOCK_ADDRESS_CLOCKS = 4;
constexpr int32_t CLOCK_TRANSFER_CLOCKS = 12;
constexpr int32_t EEPROM_ADDRESS_CLOCKS = 12;
constexpr int32_t EEPROM_TRANSFER_CLOCKS = 28;

uint8_t to_bcd(int v) {
  if (v < 0) v = 0;
  return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

int from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

// A low digit past 9 carries into the high digit.
uint8_t bcd_carry(uint8_t v) { return (v & 0x0E) >= 0x0A ? static_cast<uint8_t>((v & 0xF0) + 0x10) : v; }

int32_t shift_in(int32_t value, int bit) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) << 1 | static_cast<uint32_t>(bit));
}

constexpr uint8_t MONTH_DAYS[12] = {0x31, 0x28, 0x31, 0x30, 0x31, 0x30, 0x31, 0x31, 0x30, 0x31, 0x30, 0x31};

}  // namespace

void rtc9701::start(sched_timer *timer, uint32_t clock) {
  tick_timer = timer;
  if (timer) {
    const sim_time period = sim_time::from_cycles(32768, clock);
    timer->adjust(period, 0, period);
  }
  state = STATE_COMMAND;
  bit_count = 0;
  command = 0;
}

void rtc9701::load_eeprom(const uint8_t *bytes, size_t length) {
  if (!bytes || length != EEPROM_BYTES) {
    std::fill(std::begin(eeprom), std::end(eeprom), uint16_t{0xFFFF});
    return;
  }
  for (size_t w = 0; w < EEPROM_WORDS; w++) eeprom[w] = get_u16(bytes + 2 * w);
}

void rtc9701::save_eeprom(std::vector<uint8_t> &out) const {
  out.resize(EEPROM_BYTES);
  for (size_t w = 0; w < EEPROM_WORDS; w++) put_u16(out.data() + 2 * w, eeprom[w]);
}

void rtc9701::set_time(int y, int mo, int d, int wd, int h, int mi, int s) {
  year = to_bcd(y % 100);
  month = to_bcd(mo);
  day = to_bcd(d);
  weekday = wd >= 1 && wd <= 7 ? static_cast<uint8_t>(1u << (wd - 1)) : 0;
  hour = to_bcd(h);
  min = to_bcd(mi);
  sec = to_bcd(s);
}

void rtc9701::set_local_time(time_t now) {
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return;
  set_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday + 1, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The serial state is cleared only by the reset line.
void rtc9701::reset() {}

// ------------------------------------------------------------- serial lines

void rtc9701::set_data_in(int32_t level) { data_in = level; }

void rtc9701::set_reset_line(int32_t level) {
  reset_line = level;
  if (!level) return;
  state = STATE_COMMAND;
  bit_count = 0;
  command = 0;
  address_bit_count = 0;
  address = 0;
  data = 0;
  data_bit = 0;
}

void rtc9701::set_clock_line(int32_t level) {
  if (!level || reset_line) return;  // acts on a rising clock while enabled
  const int bit = data_in & 1;
  // The phase tests use ranges rather than exact counts so that any count a
  // state may hold still ends its transfer.
  switch (state) {
    case STATE_COMMAND:
      command = shift_in(command, bit);
      if (++bit_count < COMMAND_CLOCKS) break;
      bit_count = 0;
      switch (command) {
        case 0x0: state = STATE_CLOCK_WRITE; break;
        case 0x2: state = STATE_EEPROM_WRITE; break;
        case 0x6: state = STATE_WRITE_ENABLE; break;
        case 0x8: state = STATE_CLOCK_READ; break;
        case 0xA: state = STATE_EEPROM_READ; break;
        default: break;
      }
      if (state >= STATE_CLOCK_READ && state <= STATE_EEPROM_WRITE) {
        address_bit_count = 0;
        address = 0;
        data = 0;
        data_bit = 0;
      }
      command = 0;
      break;

    case STATE_CLOCK_READ: read_clock(bit, CLOCK_ADDRESS_CLOCKS, CLOCK_TRANSFER_CLOCKS); break;
    case STATE_EEPROM_READ: read_clock(bit, EEPROM_ADDRESS_CLOCKS, EEPROM_TRANSFER_CLOCKS); break;
    case STATE_CLOCK_WRITE: write_clock(bit, CLOCK_ADDRESS_CLOCKS, CLOCK_TRANSFER_CLOCKS); break;
    case STATE_EEPROM_WRITE: write_clock(bit, EEPROM_ADDRESS_CLOCKS, EEPROM_TRANSFER_CLOCKS); break;

    case STATE_WRITE_ENABLE:
      if (++bit_count >= CLOCK_TRANSFER_CLOCKS) {
        bit_count = 0;
        state = STATE_COMMAND;
      }
      break;

    default: break;
  }
}

// A read: address bits, then the value shifted out MSB first. The state
// stays, so the next transfer starts with address bits again (a clock read
// keeps the address it had and shifts the new bits in below it).
void rtc9701::read_clock(int bit, int32_t address_clocks, int32_t transfer_clocks) {
  if (++bit_count <= address_clocks) {
    address = shift_in(address, bit);
    address_bit_count++;
    if (bit_count == address_clocks) {
      if (state == STATE_CLOCK_READ) {
        data = read_register(static_cast<uint32_t>(address) & 0xFF);
        data_bit = 8;
      } else {
        data = eeprom[(static_cast<uint32_t>(address) >> 1) & 0xFF];
        data_bit = 16;
      }
    }
  } else if (data_bit > 0) {
    data_bit--;
  }
  if (bit_count >= transfer_clocks) bit_count = 0;
}

// A write: address bits, then data bits MSB first, stored at the last clock.
// No write enable is needed before an EEPROM write.
void rtc9701::write_clock(int bit, int32_t address_clocks, int32_t transfer_clocks) {
  if (++bit_count <= address_clocks) {
    address = shift_in(address, bit);
    address_bit_count++;
  } else {
    data = static_cast<uint16_t>(data << 1 | bit);
    data_bit++;
  }
  if (bit_count < transfer_clocks) return;
  bit_count = 0;
  if (state == STATE_CLOCK_WRITE)
    write_register(static_cast<uint32_t>(address) & 0xFF, static_cast<uint8_t>(data));
  else
    eeprom[(static_cast<uint32_t>(address) >> 1) & 0xFF] = data;
  state = STATE_COMMAND;
}

int rtc9701::data_out() const {
  if (state != STATE_CLOCK_READ && state != STATE_EEPROM_READ) return 0;
  if (data_bit < 1 || data_bit > 16) return 0;
  return (data >> (data_bit - 1)) & 1;
}

uint8_t rtc9701::read_register(uint32_t reg) const {
  switch (reg) {
    case 0: return sec;
    case 1: return min;
    case 2: return hour;
    case 3: return weekday;
    case 4: return day;
    case 5: return month;
    case 6: return year;
    case 7: return 0x20;
    default: return 0;
  }
}

void rtc9701::write_register(uint32_t reg, uint8_t value) {
  switch (reg) {
    case 0: sec = value; break;
    case 1: min = value; break;
    case 2: hour = value; break;
    case 3: weekday = value; break;
    case 4: day = value; break;
    case 5: month = value; break;
    case 6: year = value; break;
    default: break;  // register 7 and above take no writes
  }
}

// ------------------------------------------------------------- the clock

// Runs every step at every tick, so a value the game wrote past its limit is
// put right at the next second.
void rtc9701::tick() {
  sec = bcd_carry(static_cast<uint8_t>(sec + 1));
  if (sec >= 0x60) {
    sec = 0;
    min++;
  }
  min = bcd_carry(min);
  if (min >= 0x60) {
    min = 0;
    hour++;
  }
  hour = bcd_carry(hour);
  if (hour > 0x23) {
    hour = 0;
    day++;
    weekday = static_cast<uint8_t>(weekday << 1);
  }
  if (weekday & 0x80) weekday = 1;  // Saturday is followed by Sunday
  day = bcd_carry(day);

  const int m = (month & 0x0F) + ((month & 0x10) ? 10 : 0);
  // A month outside 1-12 (only a clock write can make one) lasts 31 days.
  const uint8_t days = m >= 1 && m <= 12 ? MONTH_DAYS[m - 1] : 0x31;
  if (month == 0x02 && from_bcd(year) % 4 == 0) {
    if (day >= 0x2A) {
      month = 0x03;
      day = 0x01;
    }
  } else if (day > days) {
    month++;
    day = 0x01;
    if ((month & 0x0E) >= 0x0A)
      month = 0x10;
    else if (month >= 0x13) {
      month = 0x01;
      year++;
    }
  }
  year = bcd_carry(year);
  if (year >= 0xA0) year = 0x00;
}

// ------------------------------------------------------------- state

namespace {

// The section is three blocks: ten 32-bit serial fields, the EEPROM, and the
// seven clock registers, walked in order for both directions. Each block is
// read whole or not at all.
template <class R, class Io>
void walk_state(R &r, Io &io) {
  state_block<40>(io, [&](auto &b) {
    b.field(r.data_in);
    b.field(r.reset_line);
    b.field(r.reserved);
    state_as<uint32_t>(b, r.state);
    b.field(r.bit_count);
    b.field(r.command);
    b.field(r.address_bit_count);
    b.field(r.address);
    state_as<uint32_t>(b, r.data);
    b.field(r.data_bit);
  });
  state_block<rtc9701::EEPROM_BYTES>(io, [&](auto &b) {
    for (auto &w : r.eeprom) b.field(w);
  });
  state_block<7>(io, [&](auto &b) {
    for (auto *clock : {&r.sec, &r.min, &r.hour, &r.day, &r.weekday, &r.month, &r.year}) b.field(*clock);
  });
}

}  // namespace

void rtc9701::save_state(state_vector &out) const {
  state_saver io{out};
  walk_state(*this, io);
}

void rtc9701::load_state(state_reader &r) {
  state_loader io{r};
  walk_state(*this, io);
  // The counters end phases and pick output bits: a loaded value is held to
  // the range a transfer can reach.
  bit_count = std::clamp(bit_count, 0, EEPROM_TRANSFER_CLOCKS - 1);
  address_bit_count = std::clamp(address_bit_count, 0, EEPROM_ADDRESS_CLOCKS);
  data_bit = std::clamp(data_bit, 0, 16);
}
