/*
 * Tests write_png_rgb by writing images into a fresh temporary directory, which the fixture
 * creates in SetUp and removes in TearDown. A one-pixel file is parsed at fixed offsets and
 * checked against zlib's CRC and inflate. Larger images are read back through pngcheck and libpng
 * when the build defines them. Impossible sizes and a missing directory must fail without leaving
 * a file.
 */
#include <gtest/gtest.h>
#include <zlib.h>
#ifdef HAVE_LIBPNG
#include <png.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "frontend/persist/paths.h"
#include "frontend/persist/png_writer.h"
#include "tests/support/test_support.h"

namespace {

// Reads a four-byte big-endian value, the byte order PNG uses for chunk lengths, sizes and CRCs.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

class Png : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::make_temp_dir("png");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { test_support::remove_tree(dir); }
  std::string dir;
};

}  // namespace

TEST_F(Png, OneRedPixelLayout) {
  std::string path = dir + "/red.png";
  const uint8_t red[3] = {255, 0, 0};
  ASSERT_TRUE(write_png_rgb(path.c_str(), red, 1, 1));
  std::vector<uint8_t> f = test_support::read_file(path);
  // 57 bytes is the file with an empty IDAT: 8 signature, 25 for IHDR (length, type, 13 data
  // bytes, CRC), then 12 each for IDAT's framing and IEND.
  ASSERT_GE(f.size(), 57u);
  const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 8), std::vector<uint8_t>(signature, signature + 8));
  EXPECT_EQ(be32(&f[8]), 13u);
  EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 16), "IHDR");
  EXPECT_EQ(be32(&f[16]), 1u);
  EXPECT_EQ(be32(&f[20]), 1u);
  // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace all 0.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 24, f.begin() + 29), (std::vector<uint8_t>{8, 2, 0, 0, 0}));
  // The CRC covers type and data but not the length, so 4 + 13 = 17 bytes from offset 12.
  EXPECT_EQ(be32(&f[29]), crc32(0, &f[12], 17));
  uint32_t L = be32(&f[33]);
  ASSERT_EQ(f.size(), 57u + L);
  EXPECT_EQ(std::string(f.begin() + 37, f.begin() + 41), "IDAT");
  EXPECT_EQ(be32(&f[41 + L]), crc32(0, &f[37], 4 + L));
  EXPECT_EQ(be32(&f[45 + L]), 0u);
  EXPECT_EQ(std::string(f.begin() + 49 + L, f.begin() + 53 + L), "IEND");
  EXPECT_EQ(be32(&f[53 + L]), crc32(0, &f[49 + L], 4));

  uint8_t raw[16];
  uLongf raw_len = sizeof raw;
  // One row of a 1x1 RGB image inflates to 4 bytes: filter type 0, then R, G, B.
  ASSERT_EQ(uncompress(raw, &raw_len, &f[41], L), Z_OK);
  ASSERT_EQ(raw_len, 4u);
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), (std::vector<uint8_t>{0, 255, 0, 0}));
  // zlib header of level 6: the default-compression flag level 2.
  EXPECT_EQ(f[41], 0x78);
  EXPECT_EQ(f[42] >> 6, 2);
}

TEST_F(Png, PngcheckAndLibpngReadBackExactPixels) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {7, 3}, {240, 320}, {320, 240}, {1000, 1}, {1, 500}};
  std::mt19937 rng(7);
  for (const Size &s : sizes) {
    std::vector<uint8_t> rgb(size_t(s.w) * s.h * 3);
    // About 40 of every 97 bytes follow a fixed pattern and the rest come from a seeded generator,
    // so runs are repeatable and mix compressible and random data.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (i % 97 < 40) ? uint8_t(i * 31) : uint8_t(rng());
    std::string path = dir + "/shot-" + std::to_string(s.w) + "x" + std::to_string(s.h) + ".png";
    ASSERT_TRUE(write_png_rgb(path.c_str(), rgb.data(), s.w, s.h));
    // A successful write must leave no file with ".tmp" in its name.
    for (const auto &e : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
#ifdef PNGCHECK
    std::string cmd = std::string(PNGCHECK) + " -q " + path + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << path;
#endif
#ifdef HAVE_LIBPNG
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(int(image.width), s.w);
    EXPECT_EQ(int(image.height), s.h);
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE depends on image.format, so the format is set first.
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(back, rgb) << path;
#endif
  }
}

TEST_F(Png, RefusesImpossibleSizesWithoutWriting) {
  const uint8_t px[3] = {1, 2, 3};
  struct Case {
    int w, h;
  } cases[] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {100000, 100000}, {INT32_MAX, INT32_MAX}};
  for (const Case &c : cases) {
    std::string path = dir + "/bad.png";
    EXPECT_FALSE(write_png_rgb(path.c_str(), px, c.w, c.h)) << c.w << "x" << c.h;
    EXPECT_FALSE(path_is_file(path.c_str()));
  }
  // The parent directory does not exist, so the write cannot succeed.
  EXPECT_FALSE(write_png_rgb((dir + "/missing/x.png").c_str(), px, 1, 1));
}
