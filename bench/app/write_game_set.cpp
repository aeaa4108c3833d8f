// Writes the synthetic game's ROM set as a ZIP archive, for measuring the
// program's start-up by hand: write_game_set OUT.zip
#include <cstdio>
#include <exception>
#include <string>

#include "tests/app/game_set.h"
#include "tests/support/test_support.h"

int main(int argc, char **argv) {
  const std::string out = argc == 2 ? argv[1] : "";
  if (out == "-h" || out == "--help") {
    std::printf("usage: %s OUT.zip\n", argv[0]);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.zip\n", argv[0]);
    return 2;
  }
  const std::string scratch = test_support::make_temp_dir("write_game_set");
  int rc = 0;
  try {
    make_game_set_zip(scratch, argv[1]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  test_support::remove_tree(scratch);
  return rc;
}
