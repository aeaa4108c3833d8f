// The loader's CRC-32 against zlib's, over the lengths and alignments where
// the folded sum hands over to the byte-wise one, continued from earlier
// values as the loader sums a file piece by piece.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "board/rom_crc32.h"

TEST(RomCrc32, MatchesZlibAtEveryLengthAndAlignment) {
  std::mt19937 rng(99);
  std::vector<uint8_t> data(1 << 20);
  for (auto &b : data) b = static_cast<uint8_t>(rng());
  struct span {
    size_t offset, length;
  };
  std::vector<span> spans;
  for (size_t length = 0; length <= 300; length++) spans.push_back({length % 17, length});
  for (size_t length : {1023u, 1024u, 4095u, 65536u, 262143u, 1048576u - 64u}) spans.push_back({length % 61, length});
  for (const span &s : spans) {
    SCOPED_TRACE(testing::Message() << "offset " << s.offset << " length " << s.length);
    const uint8_t *p = data.data() + s.offset;
    EXPECT_EQ(rom_crc32(0, p, s.length), crc32_z(0, p, s.length));
    EXPECT_EQ(rom_crc32(0xDEADBEEF, p, s.length), crc32_z(0xDEADBEEF, p, s.length));
    // In two pieces, split anywhere.
    const size_t cut = s.length / 3;
    EXPECT_EQ(rom_crc32(rom_crc32(0, p, cut), p + cut, s.length - cut), crc32_z(0, p, s.length));
  }
  // Uniform data, where a fold that drops a term still often looks right.
  const std::vector<uint8_t> ones(5000, 0xFF), zeros(5000, 0);
  EXPECT_EQ(rom_crc32(0, ones.data(), ones.size()), crc32_z(0, ones.data(), ones.size()));
  EXPECT_EQ(rom_crc32(0, zeros.data(), zeros.size()), crc32_z(0, zeros.data(), zeros.size()));
  // The standard check value: the CRC-32 of "123456789".
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(rom_crc32(0, digits, sizeof digits), 0xCBF43926u);
}
