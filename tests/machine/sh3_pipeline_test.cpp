/*
 * Checks the SH-3 images built for the tests: the assembled probe must match exact bytes, and the
 * compiled C probe only a minimal, even size.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

TEST(Sh3Pipeline, AssembledImageIsBigEndianAtItsBase) {
  auto img = test_support::read_file(std::string(SH3_IMAGE_DIR) + "/pipeline_probe.bin");
  const std::vector<uint8_t> want = {0xE0, 0x01, 0xD1, 0x01, 0x00, 0x0B, 0x00, 0x09, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(img, want);
}

TEST(Sh3Pipeline, CompiledCProgramIsProduced) {
  auto img = test_support::read_file(std::string(SH3_IMAGE_DIR) + "/pipeline_probe_c.bin");
  ASSERT_GE(img.size(), 8u);
  EXPECT_EQ(img.size() % 2, 0u);
}
