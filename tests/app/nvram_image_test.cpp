// The NVRAM image's shape check: NVRAM files are outside input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/adapter.h"
#include "machine/byte_order.h"

namespace {

// Builds an image of a 520-byte header, with the VELN magic and the block count at offset 516,
// followed by one 135,172-byte block per index, each block starting with its index; every other
// byte is 0xA5. For {2, 5} that is 520 + 2 x 135,172 = 270,864 bytes, with the indexes at offsets
// 520 and 135,692.
std::vector<uint8_t> image_with(const std::vector<uint32_t> &blocks) {
  std::vector<uint8_t> v(520 + blocks.size() * 135172, 0xA5);
  v[0] = 'V';
  v[1] = 'E';
  v[2] = 'L';
  v[3] = 'N';
  put_u32(v.data() + 516, static_cast<uint32_t>(blocks.size()));
  for (size_t i = 0; i < blocks.size(); i++) put_u32(v.data() + 520 + i * 135172, blocks[i]);
  return v;
}

// Each invalid case breaks one rule: the total size against the count, the magic, the index range
// up to 1023, or strictly ascending indexes.
TEST(NvramImage, ShapeCheck) {
  struct image_case {
    const char *name;
    // Each case builds its image only when the loop calls make.
    std::function<std::vector<uint8_t>()> make;
    bool valid;
  };
  // clang-format off
  const std::vector<image_case> cases = {
      {"eeprom only", [] { return image_with({}); }, true},
      {"two blocks", [] { return image_with({2, 5}); }, true},
      {"first and last block", [] { return image_with({0, 1023}); }, true},
      {"empty", [] { return std::vector<uint8_t>(); }, false},
      {"515 bytes", [] { auto v = image_with({}); v.resize(515); return v; }, false},
      {"516 bytes, no count", [] { auto v = image_with({}); v.resize(516); return v; }, false},
      {"519 bytes", [] { auto v = image_with({}); v.resize(519); return v; }, false},
      {"other magic", [] { auto v = image_with({}); v[3] = 'X'; return v; }, false},
      {"cut by one byte", [] { auto v = image_with({2, 5}); v.pop_back(); return v; }, false},
      {"one byte extra", [] { auto v = image_with({2}); v.push_back(0); return v; }, false},
      {"count above its blocks", [] { auto v = image_with({2, 5}); put_u32(v.data() + 516, 3); return v; }, false},
      {"count below its blocks", [] { auto v = image_with({2, 5}); put_u32(v.data() + 516, 1); return v; }, false},
      {"count of 2^32 - 1", [] { auto v = image_with({}); put_u32(v.data() + 516, 0xFFFFFFFF); return v; }, false},
      {"block 1024", [] { return image_with({1024}); }, false},
      {"descending", [] { return image_with({5, 2}); }, false},
      {"repeated", [] { return image_with({7, 7}); }, false},
  };
  // clang-format on
  for (const image_case &c : cases) {
    const std::vector<uint8_t> v = c.make();
    std::string why;
    EXPECT_EQ(nvram_image_valid(v.data(), v.size(), why), c.valid) << c.name;
    // The reason must be set on every refusal and left empty on every acceptance.
    EXPECT_EQ(why.empty(), c.valid) << c.name << ": " << why;
  }
  std::string why;
  // A null pointer with size 0 is refused, like the empty vector.
  EXPECT_FALSE(nvram_image_valid(nullptr, 0, why));
}

}  // namespace
