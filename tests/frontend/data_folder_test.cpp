#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frontend/log.h"
#include "frontend/persist/data_folder.h"
#include "frontend/persist/paths.h"
#include "tests/support/test_support.h"

TEST(DataFolderName, AppNameTable) {
  // clang-format off
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"Corvessa", "Corvessa"},
      {"Foo: Bar", "Foo - Bar"},
      {"Foo:Bar", "Foo -Bar"},
      {"A<b>c\"d/e\\f|g?h*i", "A_b_c_d_e_f_g_h_i"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", ""},
  };
  // clang-format on
  for (const Case &c : cases) {
    char out[128];
    data_folder_app_name(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  std::string long_name(300, 'n');
  char out[128];
  data_folder_app_name(long_name.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(126, 'n'));
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_support::make_temp_dir("datafolder");
    ASSERT_FALSE(root.empty());
    base = root + "/bin/";
    ASSERT_TRUE(path_make_dirs(base.c_str()));
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    unsetenv("APPIMAGE");
  }
  void TearDown() override {
    log_close();
    test_support::remove_tree(root);
  }
  std::string root, base;
};

TEST_F(DataFolder, PortableDecision) {
  // clang-format off
  struct Case {
    bool flag, marker, appimage, empty_base, expect;
  } cases[] = {
      {false, false, false, false, false}, {true, false, false, false, true},  {false, true, false, false, true},
      {true, false, true, false, false},   {false, true, true, false, false}, {true, false, false, true, false},
  };
  // clang-format on
  for (const Case &c : cases) {
    std::string marker = base + "portable.txt";
    if (c.marker)
      std::ofstream(marker) << "";
    else
      std::remove(marker.c_str());
    if (c.appimage)
      setenv("APPIMAGE", "/tmp/x.AppImage", 1);
    else
      unsetenv("APPIMAGE");
    EXPECT_EQ(data_folder_portable(c.empty_base ? "" : base.c_str(), c.flag), c.expect)
        << c.flag << c.marker << c.appimage << c.empty_base;
  }
}

TEST_F(DataFolder, PortableKeepsEverythingBesideTheExecutable) {
  auto state = std::make_unique<frontend_state>();
  const frontend_state &paths = *state;
  data_folder_init(base.c_str(), true, "Corvessa", true, state.get());
  EXPECT_EQ(std::string(paths.data_dir), base);
  EXPECT_EQ(std::string(paths.settings_path), base + "settings.ini");
  EXPECT_EQ(std::string(paths.log_path), base + "frontend.log");
  for (const char *sub : {"states", "screenshots", "nvram", "movies"})
    EXPECT_TRUE(path_is_dir((base + sub).c_str())) << sub;
  EXPECT_EQ(std::string(paths.nvram_dir), base + "nvram");
  log_printf("hello log");
  log_close();
  auto bytes = test_support::read_file(paths.log_path);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("] hello log\n"), std::string::npos);
}

TEST_F(DataFolder, PerUserFolderByOrganisationAndName) {
  auto state = std::make_unique<frontend_state>();
  const frontend_state &paths = *state;
  data_folder_init(base.c_str(), false, "Corvessa: Test", false, state.get());
  std::string expect = root + "/xdg/Larkspindle/Corvessa - Test/";
  EXPECT_EQ(std::string(paths.data_dir), expect);
  EXPECT_EQ(std::string(paths.states_dir), expect + "states");
  EXPECT_EQ(std::string(paths.movies_dir), expect + "movies");
  EXPECT_TRUE(path_is_dir((expect + "screenshots").c_str()));
  EXPECT_FALSE(path_is_dir((expect + "nvram").c_str())) << "no nvram folder for a game without NVRAM";
  EXPECT_TRUE(path_is_file((expect + "frontend.log").c_str()));
  EXPECT_FALSE(path_is_dir((base + "states").c_str()));
}

// A run killed while replacing its files leaves temporaries; the next start
// removes them from the folders the frontend writes, and nothing else. A
// young temporary, or one that a writer holds, may be another instance's
// write in progress and stays.
TEST_F(DataFolder, StartUpRemovesLeftoverTemporariesOnly) {
  struct file_case {
    const char *path;
    bool young, held;
    bool removed;
  };
  // clang-format off
  const file_case files[] = {
      {"settings.ini.tmp.k3J9aQ",                              false, false, true},
      {"states/Corvessa-1A2B3C4D/slot01.fest.tmp.Zz09Aa",      false, false, true},
      {"states/Corvessa-1A2B3C4D/slot01.fest.bak.tmp.Zz09Ab",  false, false, true},
      {"nvram/game.nv.tmp.000001",                             false, false, true},
      {"screenshots/shot0001.png.tmp.pNgPnG",                  false, false, true},
      {"movies/movie-alpha-20250101-000000.femv.tmp.k3J9aQ",   false, false, true},
      {"settings.ini",                                         false, false, false},
      {"settings.ini.tmp",                                     false, false, false},
      {"notes.tmp.k3J9aQ.txt",                                 false, false, false},
      {"states/Corvessa-1A2B3C4D/slot01.fest",                 false, false, false},
      {"profiles/game.ini.tmp.k3J9aQ",                         false, false, false},
      {"nvram/game.nv.tmp.LiVe01",                             true,  false, false},
      {"movies/movie-alpha-20250101-000001.femv.tmp.LiVe02",   true,  false, false},
      {"movies/movie-alpha-20250101-000002.femv.tmp.HeLd01",   false, true,  false},
      {"screenshots/shot0002.png.tmp.HeLd02",                  false, true,  false},
  };
  // clang-format on
  std::vector<int> writers;
  for (const file_case &f : files) {
    const std::string path = base + f.path;
    char parent[PATH_BUFFER];
    path_parent(path.c_str(), parent, sizeof parent);
    ASSERT_TRUE(path_make_dirs(parent));
    std::ofstream(path) << "x";
    if (f.held) {
      writers.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_GE(writers.back(), 0);
      ASSERT_EQ(flock(writers.back(), LOCK_EX), 0);
    }
    // Left by a run killed an hour ago, or written a minute ago.
    const time_t when = std::time(nullptr) - (f.young ? 60 : 3600);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  auto state = std::make_unique<frontend_state>();
  data_folder_init(base.c_str(), true, "Corvessa", true, state.get());
  for (const file_case &f : files) EXPECT_EQ(path_is_file((base + f.path).c_str()), !f.removed) << f.path;
  for (int fd : writers) close(fd);
}
