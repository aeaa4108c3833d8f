#include <gtest/gtest.h>

#include <cstring>

#include "machine/byte_order.h"

namespace {

// Values with the top bit of every byte set, so that a shift done in a signed
// or too narrow type shows, read and written at every alignment of a buffer.
TEST(ByteOrder, LittleEndianAtAnyAlignment) {
  struct sample {
    int width;
    uint64_t value;
    uint8_t bytes[8];
  };
  const sample samples[] = {
      {2, 0x80FF, {0xFF, 0x80}},
      {2, 0x1234, {0x34, 0x12}},
      {4, 0xDEADBEEF, {0xEF, 0xBE, 0xAD, 0xDE}},
      {4, 0x80000001, {0x01, 0x00, 0x00, 0x80}},
      {8, 0x0102030405060708, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {8, 0xFEDCBA9876543210, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}},
      {8, 0x8000000080000000, {0, 0, 0, 0x80, 0, 0, 0, 0x80}},
  };
  for (const sample &s : samples) {
    for (size_t at = 0; at < 8; at++) {
      SCOPED_TRACE(::testing::Message() << s.width * 8 << " bits, 0x" << std::hex << s.value << " at +" << at);
      uint8_t buf[16];
      std::memset(buf, 0x5A, sizeof buf);
      std::memcpy(buf + at, s.bytes, s.width);
      uint64_t got = 0;
      if (s.width == 2) got = get_u16(buf + at);
      if (s.width == 4) got = get_u32(buf + at);
      if (s.width == 8) got = get_u64(buf + at);
      EXPECT_EQ(got, s.value);

      uint8_t out[16];
      std::memset(out, 0x5A, sizeof out);
      if (s.width == 2) put_u16(out + at, static_cast<uint16_t>(s.value));
      if (s.width == 4) put_u32(out + at, static_cast<uint32_t>(s.value));
      if (s.width == 8) put_u64(out + at, s.value);
      EXPECT_EQ(std::memcmp(out, buf, sizeof out), 0) << "a store writes its own bytes and no others";
    }
  }
}

TEST(ByteOrder, BigEndianStoreAtAnyAlignment) {
  for (size_t at = 0; at < 8; at++) {
    uint8_t out[12];
    std::memset(out, 0x5A, sizeof out);
    put_be32(out + at, 0x80FE0102);
    uint8_t want[12];
    std::memset(want, 0x5A, sizeof want);
    const uint8_t bytes[4] = {0x80, 0xFE, 0x01, 0x02};
    std::memcpy(want + at, bytes, 4);
    EXPECT_EQ(std::memcmp(out, want, sizeof out), 0) << "at +" << at;
  }
}

// SH-3 memory held as host words: against a flat big-endian byte array, a
// value of every size at every address of two words is found at the offset
// and shift the helpers give, whichever of the two views is written.
TEST(ByteOrder, Sh3BytesInHostWords) {
  uint8_t flat[16];
  for (int i = 0; i < 16; i++) flat[i] = static_cast<uint8_t>(0x81 + 0x11 * i);
  uint64_t words[2];
  for (int w = 0; w < 2; w++) words[w] = sh3_host_word(flat + 8 * w);
  uint8_t image[16];
  std::memcpy(image, words, sizeof image);
  for (uint32_t size : {1u, 2u, 4u}) {
    for (uint32_t a = 0; a < 16; a++) {
      SCOPED_TRACE(::testing::Message() << size << "-byte access at " << a);
      const uint32_t aligned = a & ~(size - 1);
      uint32_t want = 0;
      for (uint32_t i = 0; i < size; i++) want = want << 8 | flat[aligned + i];
      uint32_t at_offset = 0;
      std::memcpy(&at_offset, image + sh3_host_offset(a, size), size);
      EXPECT_EQ(at_offset, want);
      const uint64_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
      EXPECT_EQ((words[a / 8] >> sh3_word_shift(a, size)) & mask, want);
    }
  }
}

}  // namespace
