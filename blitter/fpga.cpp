// The FPGA bitstream receiver on port J: bit 3 enables, a rising edge on
// bit 4 clocks in bit 5.
#include "blitter/blitter.h"

namespace {

int32_t version_of_sum(uint8_t sum) {
  switch (sum) {
    case 0x03: return 0;
    case 0x3E: return 1;
    case 0xF9: return 2;
    case 0xE1: return 3;
    default: return -1;
  }
}

}  // namespace

void blitter::fpga_write(uint64_t value, uint64_t mask) {
  if (!(mask & 0xFF)) return;
  const auto v = static_cast<uint8_t>(value);
  if ((v & 0x18) == 0x18 && !(fpga_last_port & 0x10)) {
    if (fpga_bit_count < FPGA_BITSTREAM_BITS && (v & 0x20)) {
      uint8_t &byte = fpga_bits[fpga_bit_count / 8];
      const auto bit = static_cast<uint8_t>(1u << (fpga_bit_count % 8));
      // Bits are only ever set: the sum grows by the bit's weight the first time.
      if (!(byte & bit)) {
        byte |= bit;
        fpga_byte_sum = static_cast<uint8_t>(fpga_byte_sum + bit);
      }
    }
    fpga_bit_count++;
  }
  fpga_last_port = v;
  if (fpga_bit_count == FPGA_BITSTREAM_BITS) fpga_version = version_of_sum(fpga_byte_sum);
}

uint64_t blitter::fpga_read() { return 0xFF; }
