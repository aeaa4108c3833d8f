/*
 * Checks the state stream's byte layout: values are put little-endian and read back in order, and
 * a reader that runs short returns zeros, sets failed and keeps its position.
 */
#include <gtest/gtest.h>

#include "machine/state_stream.h"

TEST(StateStream, LittleEndianRoundTrip) {
  state_vector v;
  state_put_u8(v, 0xAB);
  state_put_u16(v, 0x1234);
  state_put_u32(v, 0xDEADBEEF);
  state_put_u64(v, 0x0102030405060708ULL);
  state_put_i32(v, -2);
  state_put_time(v, sim_time{7, 999});
  // A time takes 12 bytes: 4 for seconds, 8 for attoseconds.
  ASSERT_EQ(v.size(), 1u + 2 + 4 + 8 + 4 + 12);
  // Low byte first: index 1 holds 0x34 of 0x1234.
  EXPECT_EQ(v[1], 0x34);
  EXPECT_EQ(v[3], 0xEF);
  EXPECT_EQ(v[7], 0x08);

  state_reader r(v.data(), v.size());
  EXPECT_EQ(r.read_u8(), 0xAB);
  EXPECT_EQ(r.read_u16(), 0x1234);
  EXPECT_EQ(r.read_u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.read_u64(), 0x0102030405060708ULL);
  EXPECT_EQ(r.read_i32(), -2);
  EXPECT_EQ(r.read_time(), (sim_time{7, 999}));
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.pos, v.size());
}

TEST(StateStream, PastTheEndYieldsZerosAndKeepsPosition) {
  const uint8_t blob[6] = {1, 2, 3, 4, 5, 6};
  state_reader r(blob, sizeof blob);
  EXPECT_EQ(r.read_u32(), 0x04030201u);
  // Four bytes wanted and two left, so this read yields 0 and pos stays at 4.
  EXPECT_EQ(r.read_u32(), 0u);  // only two bytes left
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.pos, 4u);
  EXPECT_EQ(r.read_u16(), 0x0605) << "a short read leaves the cursor where it was";
  uint8_t buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // On failure read_bytes zero-fills the whole buffer.
  EXPECT_FALSE(r.read_bytes(buf, sizeof buf));
  for (uint8_t b : buf) EXPECT_EQ(b, 0);
  EXPECT_EQ(r.pos, 6u);
}
