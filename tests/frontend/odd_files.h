#pragma once
// What a user may leave under a file's name instead of a file: a FIFO, a
// device node, a socket, a folder, or a symbolic link to any of them. Tests
// make one, run a writer, and compare what is there before and after.
//
// A device node is made with mknod in the test's own folder, which needs
// root; without root the case is skipped, and a link to a device leads to
// /dev/null instead (which nobody but root could replace). No test ever
// links to a system device while it runs as root.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace odd_files {

enum kind {
  PLAIN_FILE,
  FIFO,
  DEVICE,
  SOCKET,
  FOLDER,
  LINK_TO_FILE,
  LINK_TO_FIFO,
  LINK_TO_DEVICE,
  LINK_TO_FOLDER,
  DANGLING_LINK,
};

inline const char *kind_name(kind k) {
  static const char *const names[] = {"plain file",       "FIFO",           "character device", "socket",
                                      "folder",           "link to a file", "link to a FIFO",   "link to a device",
                                      "link to a folder", "dangling link"};
  return names[k];
}

inline bool is_link(kind k) { return k >= LINK_TO_FILE; }
// True for the kinds a writer may replace or write through: a regular file,
// or a link that ends at one or at nothing.
inline bool ends_at_a_file(kind k) { return k == PLAIN_FILE || k == LINK_TO_FILE || k == DANGLING_LINK; }

// The contents a plain file or a link's file gets.
constexpr char OLD_TEXT[] = "the user's own bytes";

// Makes `k` at `path`; a link's target is `path` + ".target" (made for all
// but the dangling link). False, with the reason in `skip`, when it cannot be
// made here.
inline bool make(kind k, const std::string &path, std::string &skip) {
  const std::string target = path + ".target";
  const bool root = ::geteuid() == 0;
  auto make_socket = [](const std::string &at) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || at.size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, at.c_str());
    // The socket's name stays after the descriptor is closed.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  };
  auto make_device = [](const std::string &at) { return ::mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; };
  switch (k) {
    case PLAIN_FILE: std::ofstream(path, std::ios::binary) << OLD_TEXT; return true;
    case FIFO: return ::mkfifo(path.c_str(), 0644) == 0;
    case DEVICE:
      if (!root) {
        skip = "a device node needs root";
        return false;
      }
      return make_device(path);
    case SOCKET:
      if (!make_socket(path)) {
        skip = "no socket at a path this long";
        return false;
      }
      return true;
    case FOLDER: return std::filesystem::create_directory(path);
    case LINK_TO_FILE: std::ofstream(target, std::ios::binary) << OLD_TEXT; break;
    case LINK_TO_FIFO:
      if (::mkfifo(target.c_str(), 0644) != 0) return false;
      break;
    case LINK_TO_DEVICE:
      if (!root) return ::symlink("/dev/null", path.c_str()) == 0;
      if (!make_device(target)) return false;
      break;
    case LINK_TO_FOLDER:
      if (!std::filesystem::create_directory(target)) return false;
      break;
    case DANGLING_LINK: break;
  }
  return ::symlink(target.c_str(), path.c_str()) == 0;
}

// What is at `path`, without following a link: "none", "file:<bytes>",
// "fifo", "chr:<major>,<minor>", "socket", "dir:<entries>" or
// "link:<target>". A writer that kept its hands off leaves the same text.
inline std::string state(const std::string &path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    return "file:" + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "chr:" + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISDIR(st.st_mode)) {
    std::string names;
    for (const auto &e : std::filesystem::directory_iterator(path)) names += e.path().filename().string() + " ";
    return "dir:" + names;
  }
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return "link:" + std::string(target, n > 0 ? size_t(n) : 0);
  }
  return "other";
}

// `path` and, for a link, what it leads to, as state() gives them.
inline std::string state_with_target(const std::string &path) {
  std::string s = state(path);
  if (s.rfind("link:", 0) == 0) s += " -> " + state(s.substr(5));
  return s;
}

}  // namespace odd_files
