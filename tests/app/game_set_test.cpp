// The synthetic set's archive written below a folder whose name a shell would
// take apart: the name reaches zip as one path, whatever it holds.
#include "tests/app/game_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/rom_sets.h"
#include "tests/support/test_support.h"

namespace {

TEST(GameSetZip, WritesBelowAFolderWhoseNameHoldsAQuoteAndACommand) {
  const std::string dir = test_support::make_temp_dir("game_set_zip");
  ASSERT_FALSE(dir.empty());
  // Pasted between single quotes into a command, this name closes the quote
  // after "q": a shell would remove the file q beside it and run the touch.
  const std::string victim = dir + "/q", injected = dir + "/injected";
  const std::string parent = dir + "/q' $(touch " + injected + ") '";
  std::filesystem::create_directories(parent);
  const std::string kept = "the player's own file";
  FILE *f = std::fopen(victim.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(kept.data(), 1, kept.size(), f), kept.size());
  ASSERT_EQ(std::fclose(f), 0);

  const std::string zip = parent + "/vellacrd.zip";
  EXPECT_NO_THROW(make_game_set_zip(parent, zip));
  std::string error;
  EXPECT_TRUE(rom_check_set(0, zip.c_str(), error)) << error;
  const std::vector<uint8_t> after = test_support::read_file(victim);
  EXPECT_EQ(std::string(after.begin(), after.end()), kept);
  EXPECT_FALSE(std::filesystem::exists(injected));
  test_support::remove_tree(dir);
}

}  // namespace
