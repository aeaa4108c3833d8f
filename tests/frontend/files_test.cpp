#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/files.h"
#include "frontend/paths.h"
#include "tests/support/test_support.h"

namespace {

class FilesOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { dir = test_support::make_temp_dir("files"); ASSERT_FALSE(dir.empty()); }
  void TearDown() override { test_support::remove_tree(dir); }
  void put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
  std::string text_of(const std::string &path) {
    auto bytes = test_support::read_file(path);
    return std::string(bytes.begin(), bytes.end());
  }
  std::string dir;
};

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST_F(FilesOnDisk, ReadAllGivesBytesPlusNul) {
  std::string text("a\0b\nc", 5);
  put(dir + "/f", text);
  size_t len = 99;
  char *buf = file_read_all((dir + "/f").c_str(), &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(std::string(buf, len), text);
  EXPECT_EQ(buf[5], '\0');
  free(buf);

  put(dir + "/empty", "");
  buf = file_read_all((dir + "/empty").c_str(), &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf[0], '\0');
  free(buf);

  EXPECT_EQ(file_read_all((dir + "/missing").c_str(), &len), nullptr);
  EXPECT_EQ(file_read_all(dir.c_str(), &len), nullptr) << "a folder is not a file";
}

TEST_F(FilesOnDisk, AtomicWriteReplacesWholeFile) {
  std::string target = dir + "/settings.ini";
  put(target, "old contents that are longer than the new ones");
  ASSERT_TRUE(write_file_atomic(target.c_str(), "new", 3));
  EXPECT_EQ(text_of(target), "new");
  EXPECT_FALSE(exists(target + ".tmp"));
  ASSERT_TRUE(write_file_atomic(target.c_str(), "", 0));
  EXPECT_EQ(text_of(target), "");
  ASSERT_TRUE(write_file_atomic((dir + "/fresh").c_str(), "x", 1));
  EXPECT_EQ(text_of(dir + "/fresh"), "x");
}

TEST_F(FilesOnDisk, AtomicWriteFailuresLeaveOldFileAndNoTemporary) {
  // A missing folder: nothing is created.
  std::string missing = dir + "/no/such/file";
  EXPECT_FALSE(write_file_atomic(missing.c_str(), "data", 4));
  EXPECT_FALSE(exists(missing));
  EXPECT_FALSE(exists(missing + ".tmp"));

  // A target that is a non-empty folder: the rename fails, the temporary goes.
  std::string folder = dir + "/busy";
  ASSERT_TRUE(path_make_dirs((folder + "/inside").c_str()));
  EXPECT_FALSE(write_file_atomic(folder.c_str(), "data", 4));
  EXPECT_TRUE(path_is_dir((folder + "/inside").c_str()));
  EXPECT_FALSE(exists(folder + ".tmp"));

  // A temporary name that would not fit the path buffer: the old code cut it to
  // the target's own name and deleted the target on the failed rename.
  std::string deep = dir;
  while (deep.size() < PATH_BUFFER - 300) deep += "/" + std::string(200, 'd');
  ASSERT_TRUE(path_make_dirs(deep.c_str()));
  std::string target = deep + "/" + std::string(PATH_BUFFER - 1 - deep.size() - 1, 'f');
  ASSERT_EQ(target.size(), PATH_BUFFER - 1);
  put(target, "precious");
  ASSERT_EQ(text_of(target), "precious");
  EXPECT_FALSE(write_file_atomic(target.c_str(), "replacement", 11));
  EXPECT_EQ(text_of(target), "precious");
  std::string shorter = deep + "/" + std::string(PATH_BUFFER - 1 - 4 - deep.size() - 1, 'g');
  EXPECT_TRUE(write_file_atomic(shorter.c_str(), "fits", 4)) << "a temporary name of 2047 bytes still fits";
  EXPECT_EQ(text_of(shorter), "fits");
}

// Child-process checks report the first failed step as the exit code.
TEST_F(FilesOnDisk, AtomicWriteOnAFullDiskKeepsOldFile) {
  std::string target = dir + "/nvram.nv";
  put(target, "old image");
  std::vector<char> big(256 * 1024, 'z');

  // A file-size limit makes the write fail part-way, as a full disk does.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(write_file_atomic(target.c_str(), big.data(), big.size()) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report failure";
  EXPECT_EQ(text_of(target), "old image");
  EXPECT_FALSE(exists(target + ".tmp"));

  // A real small tmpfs, where the system allows mounting one privately.
  std::string mnt = dir + "/mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
      _exit(77);
    std::string t = mnt + "/slot1.state";
    if (!write_file_atomic(t.c_str(), "old state", 9)) _exit(2);
    if (write_file_atomic(t.c_str(), big.data(), big.size())) _exit(3);
    std::ifstream in(t, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got != "old state") _exit(4);
    if (exists(t + ".tmp")) _exit(5);
    if (!write_file_atomic(t.c_str(), "after", 5)) _exit(6);  // the space came back
    _exit(0);
  }
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a private tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step in the tmpfs child";
}

TEST_F(FilesOnDisk, DirListSortsFoldersFirstWithoutCase) {
  for (const char *f : {"b.zip", "A.zip", "c.txt", ".hidden", "Zeta"}) put(dir + "/" + f, "x");
  for (const char *d : {"roms", "Archive", ".cache"}) ASSERT_EQ(mkdir((dir + "/" + d).c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir + "/roms").c_str(), (dir + "/linked").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);

  dir_entry *rows = nullptr;
  int n = dir_list(dir.c_str(), &rows);
  ASSERT_EQ(n, 7);
  const char *names[] = {"Archive", "linked", "roms", "A.zip", "b.zip", "c.txt", "Zeta"};
  const int dirs[] = {1, 1, 1, 0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    EXPECT_STREQ(rows[i].name, names[i]) << i;
    EXPECT_EQ(rows[i].is_dir, dirs[i]) << i;
  }
  free(rows);

  // Past the first 64 rows the array grows; the trailing separator is handled.
  std::string many = dir + "/many";
  ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
  for (int i = 0; i < 150; ++i) put(many + "/f" + std::to_string(1000 + i), "");
  n = dir_list((many + "/").c_str(), &rows);
  ASSERT_EQ(n, 150);
  EXPECT_STREQ(rows[0].name, "f1000");
  EXPECT_STREQ(rows[149].name, "f1149");
  free(rows);

  rows = reinterpret_cast<dir_entry *>(1);
  EXPECT_EQ(dir_list((dir + "/nothing").c_str(), &rows), -1);
  EXPECT_EQ(rows, nullptr);
}

TEST(Files, DirListRoots) {
  setenv("HOME", "/no/such/home/folder", 1);
  dir_entry *rows = nullptr;
  int n = dir_list_roots(&rows);
  ASSERT_GE(n, 2);
  EXPECT_STREQ(rows[0].name, "/no/such/home/folder") << "HOME is listed unchecked";
  EXPECT_STREQ(rows[1].name, "/");
  std::vector<std::string> expect = {"/no/such/home/folder", "/"};
  for (const char *p : {"/run/media", "/media", "/mnt", "/home"})
    if (path_is_dir(p)) expect.push_back(p);
  ASSERT_EQ(static_cast<size_t>(n), expect.size());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(rows[i].name, expect[i]);
    EXPECT_EQ(rows[i].is_dir, 1);
  }
  free(rows);
  unsetenv("HOME");
  n = dir_list_roots(&rows);
  EXPECT_EQ(static_cast<size_t>(n), expect.size() - 1);
  EXPECT_STREQ(rows[0].name, "/");
  free(rows);
}
