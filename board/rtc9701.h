#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "machine/state_stream.h"

struct sched_timer;

// The RTC9701 serial clock with its 256-word EEPROM. The game clocks it bit by
// bit; the clock registers are BCD (the weekday one-hot, bit 0 Sunday) and
// advance once per emulated second on a scheduler timer.
struct rtc9701 {
  // Serial states.
  enum : uint8_t {
    STATE_COMMAND = 0,
    STATE_CLOCK_READ = 1,
    STATE_CLOCK_WRITE = 2,
    STATE_EEPROM_READ = 3,
    STATE_EEPROM_WRITE = 4,
    STATE_WRITE_ENABLE = 5,
  };
  static constexpr size_t EEPROM_WORDS = 256;
  static constexpr size_t EEPROM_BYTES = 512;
  static constexpr size_t STATE_BYTES = 559;

  int32_t data_in = 0;
  int32_t reset_line = 0;
  int32_t reserved = 0;
  uint8_t state = STATE_COMMAND;
  int32_t bit_count = 0;
  int32_t command = 0;
  int32_t address_bit_count = 0;
  int32_t address = 0;
  uint16_t data = 0;
  int32_t data_bit = 0;  // the data output shows bit data_bit - 1
  uint16_t eeprom[EEPROM_WORDS] = {};
  uint8_t sec = 0, min = 0, hour = 0, day = 0, weekday = 0, month = 0, year = 0;
  sched_timer *tick_timer = nullptr;  // owned by the board's timer list

  // Arms `timer` (whose callback calls tick) with a period of clock / 32,768 Hz.
  void start(sched_timer *timer, uint32_t clock);
  // Exactly 512 bytes become the EEPROM; anything else erases it to 0xFF.
  void load_eeprom(const uint8_t *bytes, size_t length);
  void save_eeprom(std::vector<uint8_t> &out) const;
  // Weekday 1-7 with Sunday = 1; the year is kept modulo 100.
  void set_time(int year, int month, int day, int weekday, int hour, int minute, int second);
  // set_time with `now` broken down in the host's local time zone (power-on).
  void set_local_time(time_t now);
  void reset();

  void set_data_in(int32_t level);
  void set_clock_line(int32_t level);
  void set_reset_line(int32_t level);
  int data_out() const;
  uint8_t read_register(uint32_t reg) const;
  void tick();

  void save_state(state_vector &out) const;
  void load_state(state_reader &r);

 private:
  void write_register(uint32_t reg, uint8_t value);
  void read_clock(int bit, int32_t address_clocks, int32_t transfer_clocks);
  void write_clock(int bit, int32_t address_clocks, int32_t transfer_clocks);
};
