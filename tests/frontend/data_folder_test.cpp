/*
 * Tests how the frontend chooses and fills its data folder: cleaning the application name into a
 * folder name, deciding on portable mode, laying out paths inside the folder, and removing
 * leftover temporaries at start-up. The DataFolder fixture makes a fresh root with a bin/ folder
 * that is passed as the executable's folder. It points XDG_DATA_HOME inside the root and clears
 * APPIMAGE, so both the portable and the per-user folders land in the root. The tests call
 * data_folder_init on a frontend_state and then check its path fields and the files on disk.
 */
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
  // A 300-byte name written into a 128-byte buffer comes out 126 bytes long.
  EXPECT_EQ(std::string(out), std::string(126, 'n'));
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_support::make_temp_dir("datafolder");
    ASSERT_FALSE(root.empty());
    base = root + "/bin/";
    ASSERT_TRUE(path_make_dirs(base.c_str()));
    // The per-user folder is built under XDG_DATA_HOME, so pointing it into the root keeps the
    // test out of the real home folder.
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    // PortableDecision shows that a set APPIMAGE turns portable mode off, so each test starts
    // without it.
    unsetenv("APPIMAGE");
  }
  void TearDown() override {
    // Closes the log file that data_folder_init opened inside the tree before the tree is removed.
    log_close();
    test_support::remove_tree(root);
  }
  std::string root, base;
};

// Across these cases, either the flag or a portable.txt beside the executable turns portable mode
// on, while a set APPIMAGE or an empty base path turns it off.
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
    // The cases share one folder, so the marker is created or deleted each time. An empty file is
    // enough.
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

// In portable mode data_dir is the base folder itself, with settings.ini and frontend.log directly
// in it and states, screenshots, nvram and movies created beside them.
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
  // Log lines carry a prefix that ends in "] ", so the check matches only from that point.
  log_printf("hello log");
  log_close();
  auto bytes = test_support::read_file(paths.log_path);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("] hello log\n"), std::string::npos);
}

// Without portable mode the folder is XDG_DATA_HOME, then an organisation folder, then the cleaned
// application name, so the colon shows as " -". With the fourth argument false no nvram folder is
// made, and nothing is created under base.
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
// removes those of the frontend's own files from the folders it writes
// them in, and nothing else, whatever its name looks like: the data folder
// may be the executable's (--portable), screenshots/ a link to the user's
// pictures. A young temporary, or one that a writer holds, may be another
// instance's write in progress and stays.
TEST_F(DataFolder, StartUpRemovesOnlyTheTemporariesOfItsOwnFiles) {
  // young files get a modification time one minute in the past and the others one hour; held files
  // are kept under an exclusive flock while init runs. removed is the expected result.
  struct file_case {
    const char *path;
    bool young, held;
    bool removed;
  };
  // The records' ids: two versions, one of them with an id so long that its
  // slot folder's name is cut to 31 bytes inside the fingerprint.
  static const char LONG_ID[] = "a_version_with_a_long_id_name";
  // clang-format off
  const file_case files[] = {
      // The frontend's own: settings.ini, slot files and their backups in a
      // game's folder, NVRAM files, a screenshot's first name, recordings
      // (numbered, and put back under a free name of their own).
      {"settings.ini.tmp.k3J9aQ",                                    false, false, true},
      {"states/alpha-1A2B3C4D/slot01.fest.tmp.Zz09Aa",               false, false, true},
      {"states/alpha-1A2B3C4D/slot10.fest.bak.tmp.Zz09Ab",           false, false, true},
      {"states/alpha-1A2B3C4D/autosave.fest.bak.tmp.Zz09Ac",         false, false, true},
      {"states/beta-00000000/autosave.fest.tmp.Zz09Ad",              false, false, true},
      {"states/a_version_with_a_long_id_name-1/slot02.fest.tmp.Zz09Ae", false, false, true},
      {"nvram/alpha-1A2B3C4D.nv.tmp.000001",                         false, false, true},
      {"nvram/beta-00C0FFEE.nv.tmp.000002",                          false, false, true},
      {"screenshots/alpha-shot-20250101-120000-007.png.tmp.pNgPnG",  false, false, true},
      {"movies/movie-alpha-20250101-000000.femv.tmp.k3J9aQ",         false, false, true},
      {"movies/movie-beta-20250101-000000_02.femv.tmp.k3J9aR",       false, false, true},
      {"movies/movie-alpha-20250101-000000_02_03.femv.tmp.k3J9aS",   false, false, true},
      // Another instance's write in progress.
      {"nvram/alpha-1A2B3C4D.nv.tmp.LiVe01",                         true,  false, false},
      {"movies/movie-alpha-20250101-000001.femv.tmp.LiVe02",         true,  false, false},
      {"movies/movie-alpha-20250101-000002.femv.tmp.HeLd01",         false, true,  false},
      {"screenshots/alpha-shot-20250101-120000-008.png.tmp.HeLd02",  false, true,  false},
      // Look-alikes of the user's, or of names the frontend does not write
      // through a temporary (the log, portable.txt, a refused NVRAM copy).
      {"settings.ini",                                               false, false, false},
      {"settings.ini.tmp",                                           false, false, false},
      {"notes.tmp.backup",                                           false, false, false},
      {"notes.tmp.k3J9aQ.txt",                                       false, false, false},
      {"corvessa.tmp.build1",                                        false, false, false},
      {"frontend.log.tmp.k3J9aQ",                                    false, false, false},
      {"portable.txt.tmp.k3J9aQ",                                    false, false, false},
      {"settings.ini.bak.tmp.k3J9aQ",                                false, false, false},
      {"profiles/alpha.json.tmp.k3J9aQ",                             false, false, false},
      {"states/slot01.fest.tmp.Zz09Aa",                              false, false, false},
      {"states/alpha-1A2B3C4D/slot01.fest",                          false, false, false},
      {"states/alpha-1A2B3C4D/slot11.fest.tmp.Zz09Aa",               false, false, false},
      {"states/alpha-1A2B3C4D/slot1.fest.tmp.Zz09Aa",                false, false, false},
      {"states/alpha-1A2B3C4D/notes.txt.tmp.Zz09Aa",                 false, false, false},
      {"states/alpha-1a2b3c4d/slot01.fest.tmp.Zz09Aa",               false, false, false},
      {"states/gamma-1A2B3C4D/slot01.fest.tmp.Zz09Aa",               false, false, false},
      {"states/my backups/slot01.fest.tmp.Zz09Aa",                   false, false, false},
      {"nvram/alpha-1A2B3C4D.nv.bad.tmp.000003",                     false, false, false},
      {"nvram/alpha-1a2b3c4d.nv.tmp.000004",                         false, false, false},
      {"nvram/alpha-1A2B3C4.nv.tmp.000005",                          false, false, false},
      {"nvram/gamma-1A2B3C4D.nv.tmp.000006",                         false, false, false},
      {"nvram/notes.tmp.backup",                                     false, false, false},
      {"screenshots/trip.jpg.tmp.202301",                            false, false, false},
      {"screenshots/shot0001.png.tmp.pNgPnG",                        false, false, false},
      {"screenshots/alpha-shot-20250101-120000-007_02.png.tmp.pNgPnG", false, false, false},
      {"screenshots/alpha-shot-2025-01-01.png.tmp.pNgPnG",           false, false, false},
      {"screenshots/gamma-shot-20250101-120000-007.png.tmp.pNgPnG",  false, false, false},
      {"movies/movie-alpha-20250101.femv.tmp.k3J9aQ",                false, false, false},
      {"movies/movie-alpha-20250101-000000.mp4.tmp.k3J9aQ",          false, false, false},
      {"movies/movie-alpha-20250101-000000_1.femv.tmp.k3J9aQ",       false, false, false},
      {"movies/holiday.femv.tmp.k3J9aQ",                             false, false, false},
  };
  // clang-format on
  game_adapter records[3]{};
  // Only the ids matter to the clean-up. State and NVRAM temporaries count only in folders or
  // names made from one of these ids followed by an upper-case hex suffix, so gamma, lower-case
  // hex or seven digits are left alone.
  records[0].id = "alpha";
  records[1].id = "beta";
  records[2].id = LONG_ID;
  frontend_app app{};
  app.app_name = "Corvessa";
  app.adapters = records;
  app.adapter_count = 3;

  struct folder_case {
    const char *what;
    bool portable;
    std::string data_dir;
  };
  const folder_case folders[] = {
      {"beside the executable (--portable)", true, base},
      {"the per-user folder, screenshots/ a link to the pictures", false, root + "/xdg/Larkspindle/Corvessa/"},
  };
  for (const folder_case &c : folders) {
    SCOPED_TRACE(c.what);
    // Here screenshots/ is a symlink to a pictures folder outside the data folder, so the
    // screenshot rows below are written into pictures.
    if (!c.portable) {
      ASSERT_TRUE(path_make_dirs((root + "/pictures").c_str()));
      ASSERT_TRUE(path_make_dirs(c.data_dir.c_str()));
      ASSERT_EQ(symlink((root + "/pictures").c_str(), (c.data_dir + "screenshots").c_str()), 0);
    }
    std::vector<int> writers;
    for (const file_case &f : files) {
      const std::string path = c.data_dir + f.path;
      char parent[PATH_BUFFER];
      // Slot files sit in nested game folders such as states/alpha-1A2B3C4D, so each file's parent
      // is created first.
      path_parent(path.c_str(), parent, sizeof parent);
      ASSERT_TRUE(path_make_dirs(parent));
      std::ofstream(path) << "x";
      if (f.held) {
        // flock accepts a read-only descriptor. The descriptor stays open, and the lock held,
        // until after the checks.
        writers.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(writers.back(), 0);
        ASSERT_EQ(flock(writers.back(), LOCK_EX), 0);
      }
      // Left by a run killed an hour ago, or written a minute ago.
      const time_t when = std::time(nullptr) - (f.young ? 60 : 3600);
      // times[0] sets the access time and times[1] the modification time, so both carry the chosen
      // age.
      struct timespec times[2] = {{when, 0}, {when, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    auto state = std::make_unique<frontend_state>();
    // The app lists every record, and beta's and the long id's temporaries are removed too, so the
    // clean-up matches all ids in the app, not only the current adapter's.
    state->app = &app;
    state->adapter = &records[0];
    data_folder_init(base.c_str(), c.portable, "Corvessa", true, state.get());
    // Closes the log opened in this folder before the next case opens its own.
    log_close();
    ASSERT_EQ(std::string(state->data_dir), c.data_dir);
    // Anything not marked removed must still be there, including the young and the held
    // temporaries.
    for (const file_case &f : files) EXPECT_EQ(path_is_file((c.data_dir + f.path).c_str()), !f.removed) << f.path;
    // The locks are released only here, so they were held for the whole of data_folder_init.
    for (int fd : writers) close(fd);
  }
  // The link led the clean-up into the pictures, and it left them as they were.
  EXPECT_TRUE(path_is_file((root + "/pictures/trip.jpg.tmp.202301").c_str()));
}
