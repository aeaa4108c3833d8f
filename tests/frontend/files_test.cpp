#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "frontend/persist/files.h"
#include "frontend/persist/paths.h"
#include "tests/frontend/odd_files.h"
#include "tests/support/test_support.h"

namespace {

class FilesOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::make_temp_dir("files");
    ASSERT_FALSE(dir.empty());
  }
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

// Names in `folder` that hold ".tmp": what a writer would leave behind.
std::vector<std::string> temporaries_in(const std::string &folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Dates a file back by `seconds`, as if a killed run had left it long ago.
void age(const std::string &path, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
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

// What stands in place of a file may be no file at all: a FIFO, a socket, a
// device or a folder. Each is refused at once, never read or waited on (a
// child that waits is ended by its alarm).
TEST_F(FilesOnDisk, ReadAllRefusesWhatIsNotARegularFileAtOnce) {
  const std::string fifo = dir + "/fifo", fed = dir + "/fed_fifo", socket_path = dir + "/socket";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(fed.c_str(), 0644), 0);
  // A FIFO that a writer holds open and has written into.
  const int feeder = open(fed.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(feeder, 0);
  ASSERT_EQ(write(feeder, "[ui]\nslot=2\n", 12), 12);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  const std::string link_to_fifo = dir + "/settings.ini";
  ASSERT_EQ(symlink(fifo.c_str(), link_to_fifo.c_str()), 0);

  struct refused_case {
    const char *name;
    std::string path;
  };
  const refused_case cases[] = {
      {"FIFO without a writer", fifo},
      {"FIFO with a writer", fed},
      {"link to a FIFO", link_to_fifo},
      {"socket", socket_path},
      {"endless device", "/dev/zero"},
      {"empty device", "/dev/null"},
      {"folder", dir},
  };
  for (const refused_case &c : cases) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      size_t length = 0;
      char *data = file_read_all(c.path.c_str(), &length);
      _exit(data ? 1 : errno == NOT_A_REGULAR_FILE ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ": 1 read, 2 another error";
    }
  }
  EXPECT_STREQ(error_text(NOT_A_REGULAR_FILE), "Not a regular file");
  EXPECT_STREQ(error_text(ENOSPC), std::strerror(ENOSPC));
  EXPECT_STREQ(error_text(ENOMEM), "out of memory");
  close(feeder);
  close(listener);
}

// One table gives the words of every reason that errno carries: the
// program's own at the values that callers and tests compare, strerror's
// form for a file that is not one, the shared words for ENOMEM, strerror
// for the rest. The program's own lie above every errno value.
TEST(ErrorReasons, OneTextForEachReason) {
  struct reason_case {
    int error;
    int value;  // the number the reason keeps (-1: errno's own)
    const char *text;
  };
  const reason_case cases[] = {
      {NOT_A_REGULAR_FILE, 0x10000, "Not a regular file"},
      {CAPTURE_NO_MACHINE, 0x20000, "no machine running"},
      {CAPTURE_NOT_PACKED, 0x20001, "compression failed"},
      {CAPTURE_TOO_LARGE, 0x20002, "larger than 4 GiB"},
      {NVRAM_IMAGE_GREW, -1, "the image grew while it was saved"},
      {ENOMEM, -1, OUT_OF_MEMORY_MESSAGE},
      {0, -1, "no reason given"},
      {ENOTDIR, -1, "Not a directory"},
      {EACCES, -1, "Permission denied"},
      {ENOSPC, -1, "No space left on device"},
  };
  for (const reason_case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.value >= 0) {
      EXPECT_EQ(c.error, c.value);
    }
    EXPECT_STREQ(error_text(c.error), c.text);
  }
  EXPECT_STREQ(OUT_OF_MEMORY_MESSAGE, "out of memory");
  // Each own reason once, none that strerror knows by a number of its own.
  for (size_t i = 0; i < std::size(ERROR_REASONS); i++) {
    const int error = ERROR_REASONS[i].error;
    for (size_t j = i + 1; j < std::size(ERROR_REASONS); j++) EXPECT_NE(error, ERROR_REASONS[j].error);
    if (error != 0 && error != ENOMEM) {
      EXPECT_GT(error, 4095) << error;
      EXPECT_EQ(std::string(std::strerror(error)), "Unknown error " + std::to_string(error));
    }
  }
}

TEST_F(FilesOnDisk, AtomicWriteReplacesWholeFile) {
  std::string target = dir + "/settings.ini";
  put(target, "old contents that are longer than the new ones");
  ASSERT_TRUE(write_file_atomic(target.c_str(), "new", 3));
  EXPECT_EQ(text_of(target), "new");
  EXPECT_TRUE(temporaries_in(dir).empty());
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
  EXPECT_FALSE(exists(dir + "/no"));

  // A target that is a non-empty folder: the rename fails, the temporary goes.
  std::string folder = dir + "/busy";
  ASSERT_TRUE(path_make_dirs((folder + "/inside").c_str()));
  EXPECT_FALSE(write_file_atomic(folder.c_str(), "data", 4));
  EXPECT_TRUE(path_is_dir((folder + "/inside").c_str()));
  EXPECT_TRUE(temporaries_in(dir).empty());

  // A temporary name must never be cut: a cut one could be the target's own
  // name, which the failed rename would then delete. A target of a whole path
  // buffer still gets its temporary; one beyond that is refused untouched.
  std::string deep = dir;
  while (deep.size() < PATH_BUFFER - 300) deep += "/" + std::string(200, 'd');
  ASSERT_TRUE(path_make_dirs(deep.c_str()));
  std::string target = deep + "/" + std::string(PATH_BUFFER - 1 - deep.size() - 1, 'f');
  ASSERT_EQ(target.size(), PATH_BUFFER - 1);
  put(target, "precious");
  ASSERT_EQ(text_of(target), "precious");
  EXPECT_TRUE(write_file_atomic(target.c_str(), "replacement", 11));
  EXPECT_EQ(text_of(target), "replacement");
  std::string beyond = deep + "/" + std::string(PATH_BUFFER + 10 - deep.size() - 1, 'g');
  put(beyond, "precious");
  ASSERT_EQ(text_of(beyond), "precious");
  EXPECT_FALSE(write_file_atomic(beyond.c_str(), "replacement", 11));
  EXPECT_EQ(text_of(beyond), "precious");
  EXPECT_TRUE(temporaries_in(deep).empty());

  // A failure after part of the data reached the temporary: the source
  // buffer ends in a page that cannot be read, so the write stops short.
  const long page = sysconf(_SC_PAGESIZE);
  char *buf =
      static_cast<char *>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(buf, MAP_FAILED);
  std::memset(buf, 'n', size_t(page));
  ASSERT_EQ(mprotect(buf + page, size_t(page), PROT_NONE), 0);
  std::string kept = dir + "/kept.nv";
  put(kept, "old image");
  EXPECT_FALSE(write_file_atomic(kept.c_str(), buf, size_t(page) * 2));
  munmap(buf, size_t(page) * 2);
  EXPECT_EQ(text_of(kept), "old image");
  EXPECT_TRUE(temporaries_in(dir).empty());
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
  EXPECT_TRUE(temporaries_in(dir).empty());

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
    if (!temporaries_in(mnt).empty()) _exit(5);
    if (!write_file_atomic(t.c_str(), "after", 5)) _exit(6);  // the space came back
    _exit(0);
  }
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a private tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step in the tmpfs child";
}

TEST_F(FilesOnDisk, AtomicWriteMakesFilesAsAnyNewFile) {
  // The temporary becomes the file: it must carry the mode every new file of
  // the program gets, not a private one.
  const mode_t old_mask = umask(022);
  std::string target = dir + "/settings.ini";
  ASSERT_TRUE(write_file_atomic(target.c_str(), "a", 1));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  umask(077);
  const std::string other = dir + "/other.ini";
  ASSERT_TRUE(write_file_atomic(other.c_str(), "b", 1));
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(old_mask);
}

// A replace never takes the place of something the user put under the name
// that is not a regular file: a FIFO, a device node, a socket or a folder is
// refused with "Not a regular file" and stays as it was. A link is replaced
// itself by the new file, and whatever it led to is left alone.
TEST_F(FilesOnDisk, AtomicWriteNeverReplacesWhatIsNotARegularFile) {
  using namespace odd_files;
  int n = 0;
  for (const kind k : {PLAIN_FILE, FIFO, DEVICE, SOCKET, FOLDER, LINK_TO_FILE, LINK_TO_FIFO, LINK_TO_DEVICE,
                       LINK_TO_FOLDER, DANGLING_LINK}) {
    SCOPED_TRACE(kind_name(k));
    const std::string path = dir + "/slot" + std::to_string(n++) + ".fest";
    std::string skip;
    if (!make(k, path, skip)) {
      ASSERT_FALSE(skip.empty()) << "could not make it";
      std::printf("skipped: %s: %s\n", kind_name(k), skip.c_str());
      continue;
    }
    const std::string before = state(path);
    const std::string target = is_link(k) ? before.substr(5) : "";
    const std::string target_before = is_link(k) ? state(target) : "";
    errno = 0;
    const bool written = write_file_atomic(path.c_str(), "new", 3);
    const int error = errno;
    if (k == PLAIN_FILE || is_link(k)) {
      EXPECT_TRUE(written) << error_text(error);
      EXPECT_EQ(state(path), "file:new");
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(error, NOT_A_REGULAR_FILE) << error_text(error);
      EXPECT_EQ(state(path), before);
    }
    if (is_link(k)) {
      EXPECT_EQ(state(target), target_before) << "the link's target was touched";
    }
    EXPECT_TRUE(temporaries_in(dir).empty());
  }
}

// The new file keeps the permission bits of the regular file it replaces,
// whatever the umask; a link replaced by a file, like a new name, gets 0666
// less the umask.
TEST_F(FilesOnDisk, AtomicWriteKeepsTheModeOfTheFileItReplaces) {
  struct mode_case {
    const char *what;
    mode_t old_mode;  // 0: no file there
    mode_t mask;
    mode_t expect;
  };
  const mode_case cases[] = {
      {"private file", 0600, 022, 0600}, {"group may read", 0640, 022, 0640},       {"executable", 0755, 077, 0755},
      {"read-only", 0444, 022, 0444},    {"wider than the umask", 0666, 077, 0666}, {"a new name", 0, 027, 0640},
  };
  const mode_t old_mask = umask(0);
  int n = 0;
  for (const mode_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/file" + std::to_string(n++);
    if (c.old_mode) {
      put(path, "old");
      ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
    }
    umask(c.mask);
    ASSERT_TRUE(write_file_atomic(path.c_str(), "new", 3)) << error_text(errno);
    umask(0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expect) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(text_of(path), "new");
  }
  // A link is replaced by a plain new file: its target's mode is not copied.
  const std::string target = dir + "/target", link = dir + "/linked";
  put(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  umask(022);
  ASSERT_TRUE(write_file_atomic(link.c_str(), "new", 3));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(text_of(target), "old");
  umask(old_mask);
}

namespace {

// What the temporary was like right after it was created, and once it had
// its access, before any data went in.
struct stat created_temporary, seen_temporary;
int temporaries_created, temporaries_seen;
void look_at_new_temporary(const char *temporary) {
  if (stat(temporary, &created_temporary) == 0) temporaries_created++;
}
void look_at_temporary(const char *temporary, const char *) {
  if (stat(temporary, &seen_temporary) == 0) temporaries_seen++;
}

// The user and group "nobody" runs as, and the group "games".
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534, GAMES = 60;

}  // namespace

// A replacement keeps the group of the file it replaces; a writer that
// cannot give that group drops the group bits, which were granted to that
// group and not the writer's. On the way the temporary is never readable by
// more than the file it becomes, nor by another group: a temporary that
// replaces a file is its owner's alone from its creation until it has its
// group. Each case writes in a child, as root or as nobody.
TEST_F(FilesOnDisk, AReplacementKeepsTheGroupOrDropsTheGroupBits) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another group and writing as another user need root";
  struct group_case {
    const char *what;
    bool as_nobody;
    mode_t old_mode;  // 0: no file there
    gid_t old_group;
    mode_t mask;
    mode_t expect_mode;
    gid_t expect_group;
  };
  // clang-format off
  const group_case cases[] = {
      {"settings.ini of games, 640",     false, 0640, GAMES,   022, 0640, GAMES},
      {"group may write, umask 077",     false, 0660, GAMES,   077, 0660, GAMES},
      {"private",                        false, 0600, GAMES,   022, 0600, GAMES},
      {"writer's own group",             false, 0640, 0,       022, 0640, 0},
      {"a new name",                     false, 0,    0,       027, 0640, 0},
      {"nobody cannot give games",       true,  0640, GAMES,   022, 0600, NOGROUP},
      {"nobody, others may read",        true,  0664, GAMES,   002, 0604, NOGROUP},
      {"nobody's own group",             true,  0660, NOGROUP, 022, 0660, NOGROUP},
      {"a new name of nobody's",         true,  0,    0,       002, 0664, NOGROUP},
  };
  // clang-format on
  // A folder that nobody may write in.
  const std::string shared = dir + "/shared";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  int n = 0;
  for (const group_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = shared + "/settings" + std::to_string(n++) + ".ini";
    if (c.old_mode) {
      put(path, "old");
      ASSERT_EQ(chown(path.c_str(), c.as_nobody ? NOBODY : 0, c.old_group), 0);
      ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.as_nobody && (setgroups(0, nullptr) != 0 || setgid(NOGROUP) != 0 || setuid(NOBODY) != 0)) _exit(10);
      umask(c.mask);
      temporaries_created = temporaries_seen = 0;
      temporary_created_hook = look_at_new_temporary;
      temporary_made_hook = look_at_temporary;
      if (!write_file_atomic(path.c_str(), "new", 3)) _exit(11);
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || temporaries_seen != 1 || temporaries_created != 1) _exit(12);
      if ((seen_temporary.st_mode & 0777 & ~st.st_mode) != 0) _exit(13);
      if (seen_temporary.st_gid != st.st_gid) _exit(14);
      if ((created_temporary.st_mode & 0777 & ~st.st_mode) != 0) _exit(15);
      if (c.old_mode && (created_temporary.st_mode & 077) != 0) _exit(16);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no nobody, 11 write failed, 12 temporary not seen, 13 temporary wider, "
                                         "14 temporary of another group, 15 temporary created wider, "
                                         "16 temporary created open to others than its owner";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expect_mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_gid, c.expect_group);
    EXPECT_EQ(st.st_uid, c.as_nobody ? NOBODY : 0u) << "the owner is the writer";
    EXPECT_EQ(text_of(path), "new");
  }
  EXPECT_TRUE(temporaries_in(shared).empty());
}

// A copy given the access of its original takes those bits and that group,
// not those of the file it replaces.
TEST_F(FilesOnDisk, ACopyTakesTheAccessItIsGiven) {
  const std::string original = dir + "/autosave.fest", copy = original + ".bak";
  struct copy_case {
    mode_t original_mode, older_copy_mode;  // 0: no older copy
  };
  const copy_case cases[] = {{0600, 0644}, {0640, 0}, {0604, 0600}};
  const mode_t old_mask = umask(022);
  for (const copy_case &c : cases) {
    char trace[32];
    std::snprintf(trace, sizeof trace, "%o over %o", unsigned(c.original_mode), unsigned(c.older_copy_mode));
    SCOPED_TRACE(trace);
    put(original, "slot");
    ASSERT_EQ(chmod(original.c_str(), c.original_mode), 0);
    std::filesystem::remove(copy);
    if (c.older_copy_mode) {
      put(copy, "older");
      ASSERT_EQ(chmod(copy.c_str(), c.older_copy_mode), 0);
    }
    file_access access{};
    size_t length = 0;
    char *data = file_read_all(original.c_str(), &length, &access);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(access.mode, c.original_mode);
    EXPECT_EQ(access.group, getegid());
    temporaries_seen = 0;
    temporary_made_hook = look_at_temporary;
    EXPECT_TRUE(write_file_atomic(copy.c_str(), data, length, &access));
    temporary_made_hook = nullptr;
    free(data);
    struct stat st;
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.original_mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(text_of(copy), "slot");
    ASSERT_EQ(temporaries_seen, 1);
    EXPECT_EQ(seen_temporary.st_mode & 0777 & ~c.original_mode, 0u) << std::oct << seen_temporary.st_mode;
  }
  umask(old_mask);
}

// What is not a file may take the name while the data goes out: the write
// looks again before its rename and leaves it be.
TEST_F(FilesOnDisk, AtomicWriteLeavesWhatTookTheNameMeanwhile) {
  struct late_case {
    const char *what;
    bool old_file;  // a file there before the write, removed meanwhile
    bool fifo;      // else a folder
    const char *after;
  };
  const late_case cases[] = {
      {"a FIFO at a free name", false, true, "fifo"},
      {"a FIFO in place of the file", true, true, "fifo"},
      {"a folder at a free name", false, false, "dir:"},
      {"a folder in place of the file", true, false, "dir:"},
  };
  static bool fifo;
  int n = 0;
  for (const late_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/settings" + std::to_string(n++) + ".ini";
    if (c.old_file) put(path, "old");
    fifo = c.fifo;
    temporary_made_hook = [](const char *, const char *target) {
      unlink(target);
      if (fifo)
        mkfifo(target, 0644);
      else
        mkdir(target, 0755);
    };
    errno = 0;
    const bool written = write_file_atomic(path.c_str(), "new", 3);
    const int error = errno;
    temporary_made_hook = nullptr;
    EXPECT_FALSE(written);
    EXPECT_STREQ(error_text(error), "Not a regular file");
    EXPECT_EQ(odd_files::state(path), c.after);
    EXPECT_TRUE(temporaries_in(dir).empty());
  }
}

// Two instances sharing a data folder save the same file over and over while
// a third reads it: every read, and the file at the end, is one writer's
// whole content, and every write reports success.
TEST_F(FilesOnDisk, ConcurrentWritersNeverMixTheirBytes) {
  const std::string target = dir + "/slot01.fest";
  struct writer {
    char fill;
    size_t length;
  };
  const writer writers[] = {{'a', 96 * 1024 + 17}, {'b', 64 * 1024 + 5}};
  const int rounds = 150;
  auto whole = [&](const std::string &text) {
    for (const writer &w : writers)
      if (text.size() == w.length && text.find_first_not_of(w.fill) == std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(write_file_atomic(target.c_str(), std::string(writers[0].length, 'a').data(), writers[0].length));
  std::vector<pid_t> children;
  for (const writer &w : writers) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string content(w.length, w.fill);
      int failed = 0;
      for (int i = 0; i < rounds; i++) failed += !write_file_atomic(target.c_str(), content.data(), content.size());
      _exit(failed ? 1 : 0);
    }
    children.push_back(pid);
  }
  int reads = 0, mixed = 0;
  std::vector<int> statuses(children.size());
  std::vector<bool> done(children.size(), false);
  for (bool running = true; running;) {
    running = false;
    for (size_t i = 0; i < children.size(); i++) {
      if (!done[i]) done[i] = waitpid(children[i], &statuses[i], WNOHANG) == children[i];
      running = running || !done[i];
    }
    size_t length = 0;
    char *data = file_read_all(target.c_str(), &length);
    if (data) {
      reads++;
      mixed += !whole(std::string(data, length));
      free(data);
    }
  }
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write reported failure";
  EXPECT_GT(reads, 0);
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  EXPECT_TRUE(whole(text_of(target)));
  EXPECT_TRUE(temporaries_in(dir).empty());
}

// A writer killed while the data goes out: the old file stays as it was, and
// the temporary it leaves is one that the start-up clean-up recognises.
TEST_F(FilesOnDisk, WriterKilledMidwayLeavesOldFileAndARemovableTemporary) {
  struct kill_case {
    const char *name;
    int signal;  // what ends the child
  };
  const kill_case cases[] = {{"file size limit", SIGXFSZ}, {"SIGKILL", SIGKILL}};
  const std::regex pattern(R"(nvram\.nv\.tmp\.[A-Za-z0-9]{6})");
  for (const kill_case &c : cases) {
    const std::string target = dir + "/nvram.nv";
    put(target, "old image");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Past 64 KiB the kernel signals the writer in the middle of its write.
      if (c.signal == SIGKILL)
        signal(SIGXFSZ, [](int) { raise(SIGKILL); });
      else
        signal(SIGXFSZ, SIG_DFL);
      struct rlimit lim = {64 * 1024, 64 * 1024};
      setrlimit(RLIMIT_FSIZE, &lim);
      std::vector<char> big(1024 * 1024, 'z');
      write_file_atomic(target.c_str(), big.data(), big.size());
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
    EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
    EXPECT_EQ(text_of(target), "old image") << c.name;
    const std::vector<std::string> left = temporaries_in(dir);
    ASSERT_EQ(left.size(), 1u) << c.name;
    EXPECT_TRUE(std::regex_match(left[0], pattern)) << left[0];
    EXPECT_EQ(std::filesystem::file_size(dir + "/" + left[0]), 64u * 1024) << c.name;
    // Fresh, it could be another instance's live write: kept.
    const auto nvram_file = [](const char *target) { return std::strcmp(target, "nvram.nv") == 0; };
    EXPECT_EQ(remove_leftover_temporaries(dir.c_str(), nvram_file), 0) << c.name;
    age(dir + "/" + left[0], 11 * 60);
    EXPECT_EQ(remove_leftover_temporaries(dir.c_str(), nvram_file), 1) << c.name;
    EXPECT_TRUE(temporaries_in(dir).empty()) << c.name;
    EXPECT_EQ(text_of(target), "old image") << c.name;
  }
}

// A new file takes the first free name and never replaces what is there: a
// file, a folder or a link (which is not followed) under a name passes it on.
TEST_F(FilesOnDisk, NewFileTakesTheFirstFreeNameAndReplacesNothing) {
  struct taken_name {
    std::string name;
    char kind;  // 'f' a file, 'd' a folder, 'l' a link to a missing file
  };
  struct new_case {
    const char *what;
    std::vector<taken_name> taken;
    const char *expect;  // null: no name is free
  };
  std::vector<taken_name> all{{"shot.png", 'f'}};
  for (int k = 2; k < 100; k++) {
    char name[32];
    std::snprintf(name, sizeof name, "shot_%02d.png", k);
    all.push_back({name, 'f'});
  }
  const new_case cases[] = {
      {"a free name", {}, "shot.png"},
      {"a file there", {{"shot.png", 'f'}}, "shot_02.png"},
      {"a file and a folder", {{"shot.png", 'f'}, {"shot_02.png", 'd'}}, "shot_03.png"},
      {"a link", {{"shot.png", 'l'}}, "shot_02.png"},
      {"every name taken", all, nullptr},
  };
  const std::string data = "\x89PNG whole picture";
  int n = 0;
  for (const new_case &c : cases) {
    const std::string folder = dir + "/case" + std::to_string(n++);
    ASSERT_TRUE(path_make_dirs(folder.c_str()));
    for (const taken_name &t : c.taken) {
      const std::string path = folder + "/" + t.name;
      if (t.kind == 'f') {
        put(path, "old " + t.name);
      } else if (t.kind == 'd') {
        ASSERT_TRUE(path_make_dirs(path.c_str()));
      } else {
        ASSERT_EQ(symlink((folder + "/elsewhere").c_str(), path.c_str()), 0);
      }
    }
    char name[128] = "", path[PATH_BUFFER] = "";
    const bool written =
        write_file_new(folder.c_str(), "shot", ".png", data.data(), data.size(), name, sizeof name, path);
    const int error = errno;
    if (c.expect) {
      ASSERT_TRUE(written) << c.what << ": " << std::strerror(error);
      EXPECT_STREQ(name, c.expect) << c.what;
      EXPECT_EQ(std::string(path), folder + "/" + c.expect) << c.what;
      EXPECT_EQ(text_of(path), data) << c.what;
    } else {
      EXPECT_FALSE(written) << c.what;
      EXPECT_EQ(error, EEXIST) << c.what;
    }
    for (const taken_name &t : c.taken) {
      if (t.kind == 'f') {
        EXPECT_EQ(text_of(folder + "/" + t.name), "old " + t.name) << c.what;
      }
    }
    EXPECT_FALSE(exists(folder + "/elsewhere")) << c.what << ": a link was followed";
    EXPECT_TRUE(temporaries_in(folder).empty()) << c.what;
  }
}

// The clean-up takes a regular file only when its whole name is that of a
// temporary ("<target>.tmp." and six letters or digits) and the caller owns
// the target's name; a link or folder of that name, a young temporary and
// one a live writer holds stay, and so does everything in sub-folders.
TEST_F(FilesOnDisk, LeftoverCleanUpTakesOnlyItsOwnStaleTemporaries) {
  struct entry {
    const char *path;
    bool removed;
  };
  const entry entries[] = {
      {"settings.ini.tmp.Ab3xZ9", true},
      {"shot0001.png.tmp.000000", true},
      {"settings.ini.tmp", false},          // an older program's name
      {"settings.ini.tmp.Ab3xZ", false},    // five characters
      {"settings.ini.tmp.Ab3xZ99", false},  // seven
      {"settings.ini.tmp.Ab-xZ9", false},
      {"settings.ini.TMP.Ab3xZ9", false},
      {".tmp.Ab3xZ9", false},  // no target name
      {"notes.tmp.Ab3xZ9.txt", false},
      {"notes.tmp.backup", false},             // a target not the caller's
      {"trip.jpg.tmp.202301", false},          // the same
      {"settings.ini.bak.tmp.Ab3xZ9", false},  // a target the caller did not name
      {"game-1234ABCD/settings.ini.tmp.QwErTy", false},
  };
  const auto own = [](const char *target) {
    return std::strcmp(target, "settings.ini") == 0 || std::strcmp(target, "shot0001.png") == 0;
  };
  ASSERT_TRUE(path_make_dirs((dir + "/game-1234ABCD").c_str()));
  for (const entry &e : entries) {
    put(dir + "/" + e.path, "x");
    age(dir + "/" + e.path, 3600);
  }
  // Matching names that are not plain files of the program's own, a fresh
  // one, and one that a live writer holds locked.
  ASSERT_TRUE(path_make_dirs((dir + "/shot0001.png.tmp.Ab3xZ8").c_str()));
  age(dir + "/shot0001.png.tmp.Ab3xZ8", 3600);
  ASSERT_EQ(symlink((dir + "/settings.ini.tmp").c_str(), (dir + "/settings.ini.tmp.Ab3xZ7").c_str()), 0);
  age(dir + "/settings.ini.tmp.Ab3xZ7", 3600);
  put(dir + "/settings.ini.tmp.fresh1", "x");
  age(dir + "/settings.ini.tmp.fresh1", 60);
  put(dir + "/settings.ini.tmp.HeLd01", "x");
  const int held = open((dir + "/settings.ini.tmp.HeLd01").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  age(dir + "/settings.ini.tmp.HeLd01", 3600);

  int expected = 0;
  for (const entry &e : entries) expected += e.removed;
  EXPECT_EQ(remove_leftover_temporaries(dir.c_str(), own), expected);
  for (const entry &e : entries) EXPECT_EQ(exists(dir + "/" + e.path), !e.removed) << e.path;
  for (const char *kept :
       {"shot0001.png.tmp.Ab3xZ8", "settings.ini.tmp.Ab3xZ7", "settings.ini.tmp.fresh1", "settings.ini.tmp.HeLd01"})
    EXPECT_TRUE(exists(dir + "/" + kept)) << kept;
  EXPECT_TRUE(path_is_file((dir + "/settings.ini.tmp").c_str())) << "the link was not followed";
  close(held);
  EXPECT_EQ(remove_leftover_temporaries((dir + "/missing").c_str(), own), 0);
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
