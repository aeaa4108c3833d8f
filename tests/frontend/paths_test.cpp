/*
 * Checks the path helpers: string cases for joining, base names and parents with both separator
 * kinds, then on-disk cases in a fresh temporary folder per test. The on-disk cases cover kind
 * tests, folder creation, making a path absolute, and the home folder taken from HOME.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "frontend/persist/paths.h"
#include "tests/support/test_support.h"

TEST(Paths, JoinTable) {
  struct Case {
    const char *folder, *name, *expect;
  } cases[] = {
      {"", "x", "/x"},
      {"a", "b", "a/b"},
      {"a/", "b", "a/b"},
      {"a\\", "b", "a\\b"},
      {"C:\\", "rom.zip", "C:\\rom.zip"},
      {"/", "home", "/home"},
      {"a/b", "../c", "a/b/../c"},
  };
  for (const Case &c : cases) {
    char out[PATH_BUFFER];
    EXPECT_TRUE(path_join(out, sizeof out, c.folder, c.name)) << c.folder << " + " << c.name;
    EXPECT_STREQ(out, c.expect) << c.folder << " + " << c.name;
  }
  char small[6];
  // "abc/def" needs 8 bytes: the result is cut to the 5 characters that fit plus the terminator,
  // and false is returned; "ab/de" fills all 6 exactly.
  EXPECT_FALSE(path_join(small, sizeof small, "abc", "def"));
  EXPECT_STREQ(small, "abc/d") << "cut, never overrun";
  EXPECT_TRUE(path_join(small, sizeof small, "ab", "de"));
}

TEST(Paths, BasenameAndParentTable) {
  struct Case {
    const char *path, *base, *parent;
  } cases[] = {
      {"/a", "a", "/"},
      {"C:\\a", "a", "C:\\"},
      {"C:/games/rom.zip", "rom.zip", "C:/games"},
      {"a", "a", ""},
      {"/", "", "/"},
      {"a/b/", "", "a/b"},
      {"a\\b\\c", "c", "a\\b"},
      {"mixed/sep\\name", "name", "mixed/sep"},
      {"/x/../y", "y", "/x/.."},
      {"..", "..", ""},
      {"../up", "up", ".."},
      {"D:x\\y", "y", "D:x"},
      {"", "", ""},
  };
  // Either separator splits; a trailing one leaves an empty base name; a root's separator stays
  // with the parent; a name with no separator has an empty parent.
  for (const Case &c : cases) {
    EXPECT_STREQ(path_basename(c.path), c.base) << c.path;
    char out[PATH_BUFFER];
    path_parent(c.path, out, sizeof out);
    EXPECT_STREQ(out, c.parent) << c.path;
  }
  char tiny[3];
  path_parent("/abcdef/g", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "/") << "the copy is cut to the buffer first (\"/a\")";
}

class PathsOnDisk : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the test before its body, so no case runs without its folder.
  void SetUp() override {
    dir = test_support::make_temp_dir("paths");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { test_support::remove_tree(dir); }
  std::string dir;
};

TEST_F(PathsOnDisk, KindTestsFollowLinks) {
  std::string file = dir + "/f", sub = dir + "/d";
  std::ofstream(file) << "x";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(symlink(sub.c_str(), (dir + "/link_to_dir").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (dir + "/link_to_file").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()), 0);
  EXPECT_TRUE(path_is_file(file.c_str()));
  EXPECT_FALSE(path_is_dir(file.c_str()));
  EXPECT_TRUE(path_is_dir(sub.c_str()));
  EXPECT_FALSE(path_is_file(sub.c_str()));
  EXPECT_TRUE(path_is_dir((dir + "/link_to_dir").c_str()));
  EXPECT_TRUE(path_is_file((dir + "/link_to_file").c_str()));
  // Both kind tests follow links; a link to nothing is neither a file nor a folder.
  EXPECT_FALSE(path_is_file((dir + "/dangling").c_str()));
  EXPECT_FALSE(path_is_dir((dir + "/dangling").c_str()));
}

TEST_F(PathsOnDisk, MakeDirsCreatesChainsAndReportsBlockers) {
  std::string deep = dir + "/a/b//c/";
  EXPECT_TRUE(path_make_dirs(deep.c_str()));
  EXPECT_TRUE(path_is_dir((dir + "/a/b/c").c_str()));
  struct stat st;
  ASSERT_EQ(stat((dir + "/a/b").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
  EXPECT_TRUE(path_make_dirs(deep.c_str())) << "an existing folder is success";

  std::string file = dir + "/plain";
  std::ofstream(file) << "x";
  // A plain file at the path or partway along it fails, and so does an empty path.
  EXPECT_FALSE(path_make_dirs(file.c_str())) << "a file is in the way";
  EXPECT_FALSE(path_make_dirs((file + "/below").c_str()));
  EXPECT_FALSE(path_make_dirs(""));
}

TEST_F(PathsOnDisk, AbsoluteResolvesDotsAndKeepsUnknownPaths) {
  ASSERT_TRUE(path_make_dirs((dir + "/x/y").c_str()));
  char out[PATH_BUFFER], expect[PATH_BUFFER];
  ASSERT_TRUE(realpath(dir.c_str(), expect));
  path_absolute((dir + "/x/y/../..").c_str(), out, sizeof out);
  EXPECT_STREQ(out, expect);
  // A path that does not exist comes back as given, dots and all.
  path_absolute("no/such/../place", out, sizeof out);
  EXPECT_STREQ(out, "no/such/../place");
}

TEST(Paths, HomeDir) {
  char out[PATH_BUFFER];
  setenv("HOME", "/somewhere/home", 1);
  EXPECT_TRUE(home_dir(out, sizeof out));
  EXPECT_STREQ(out, "/somewhere/home");
  unsetenv("HOME");
  // HOME stays unset for whatever runs after this in the process.
  EXPECT_FALSE(home_dir(out, sizeof out));
}
