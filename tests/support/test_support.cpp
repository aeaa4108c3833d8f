/*
 * Helpers for tests that run programs and watch file descriptors: reading files and command
 * output, running a program in a folder, temporary folders, signal masks from /proc, and running
 * as nobody for an object's lifetime. held_fifo makes a fifo with a non-blocking reader, and fill
 * writes until the fifo refuses more. fifo_held_until_told adds a blocking writer and a go pipe,
 * so the reader drains only after tell. pseudo_terminal's stop suspends output on its slave, and
 * status_with_standard_error_stopped uses that to run work while writes to standard error are
 * held.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace test_support {

// An unopenable file and an empty file both give an empty vector; a read error ends the loop and
// keeps what was read.
std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Saves the effective ids and supplementary groups for the destructor; if the groups cannot be
// read or cleared, it returns before touching either id.
as_nobody::as_nobody() : uid_(geteuid()), gid_(getegid()) {
  constexpr uid_t NOBODY = 65534;
  constexpr gid_t NOGROUP = 65534;
  const int count = getgroups(0, nullptr);
  groups_.resize(size_t(count > 0 ? count : 0));
  if (count > 0 && getgroups(count, groups_.data()) != count) return;
  // The group ids first: once the user id is nobody's they cannot change.
  if (setgroups(0, nullptr) != 0) return;
  groups_cleared_ = true;
  ok = setegid(NOGROUP) == 0 && seteuid(NOBODY) == 0;
}

as_nobody::~as_nobody() {
  // The user id first: only root may give the rest back. A test that went on
  // as another user would prove nothing.
  if (seteuid(uid_) != 0 || setegid(gid_) != 0 || (groups_cleared_ && setgroups(groups_.size(), groups_.data()) != 0))
    std::abort();
}

// A read of exactly 65536 bytes without a newline is joined with the next read, so long lines
// arrive whole and without their newline; status gets pclose's wait status, or -1 when popen
// fails.
std::vector<std::string> command_lines(const std::string &command, int *status) {
  std::vector<std::string> lines;
  if (status) *status = -1;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return lines;
  std::string line;
  char buf[65536];
  while (std::fgets(buf, sizeof buf, p)) {
    line += buf;
    if (line.back() != '\n') continue;  // a line longer than the buffer
    line.pop_back();
    lines.push_back(line);
    line.clear();
  }
  // Output that does not end in a newline still yields its last line.
  if (!line.empty()) lines.push_back(line);
  const int result = pclose(p);
  if (status) *status = result;
  return lines;
}

// Returns the raw wait status; -1 for no arguments or a failed fork or wait. A child that cannot
// enter the folder or exec exits with 127.
int run_program(const std::vector<std::string> &args, const std::string &folder) {
  if (args.empty()) return -1;
  // Built before the fork: the child of a threaded process calls only what
  // is safe there.
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (folder.empty() || chdir(folder.c_str()) == 0) execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = -1;
  // A wait interrupted by a signal is retried.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// Splits at the first '=', so values may hold '='; a later duplicate key wins and lines without
// '=' are skipped.
std::map<std::string, std::string> command_fields(const std::string &command) {
  std::map<std::string, std::string> values;
  int status = -1;
  for (const std::string &s : command_lines(command, &status)) {
    const size_t eq = s.find('=');
    if (eq != std::string::npos) values[s.substr(0, eq)] = s.substr(eq + 1);
  }
  values["(status)"] = std::to_string(status);
  return values;
}

// mkdtemp replaces the six X's; failure gives an empty string.
std::string make_temp_dir(const char *prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  char *made = mkdtemp(templ.data());
  return made ? std::string(made) : std::string();
}

void remove_tree(const std::string &path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// For example 9 gives "SIGKILL"; a number without an abbreviation gives "signal 9"-style text.
std::string signal_name(int sig) {
  const char *abbreviation = sigabbrev_np(sig);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(sig);
}

// Reads the hex mask on the named line, such as SigBlk, and tests bit sig - 1, since signal 1 is
// bit 0. A missing file or field leaves the mask 0, so the answer is false.
bool signal_in_status(pid_t pid, const char *field, int sig) {
  std::FILE *status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  const std::string wanted = std::string(field) + ":\t%llx";
  unsigned long long set = 0;
  for (char line[256]; status && std::fgets(line, sizeof line, status);)
    if (std::sscanf(line, wanted.c_str(), &set) == 1) break;
  if (status) std::fclose(status);
  return (set >> (sig - 1)) & 1;
}

held_fifo::held_fifo(const std::string &fifo_path) : path(fifo_path) {
  if (mkfifo(path.c_str(), 0600) != 0) return;
  // Opened without waiting for a writer, and kept so: the test never waits on it.
  reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // The pipe is shrunk to one page so fill needs fewer writes; capacity records what the kernel
  // granted, or 0.
  const int size = reader >= 0 ? fcntl(reader, F_SETPIPE_SZ, int(sysconf(_SC_PAGESIZE))) : -1;
  capacity = size > 0 ? size_t(size) : 0;
}

held_fifo::~held_fifo() {
  close_reader();
  unlink(path.c_str());
}

namespace {

// Reads what `fd` holds now into `text`; true when it found the end (no
// writer left). `fd` must not wait.
bool read_available(int fd, std::string &text) {
  char buffer[4096];
  for (;;) {
    // With nothing to read, the call fails with EAGAIN and the function returns false: a writer is
    // still open.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

}  // namespace

void held_fifo::read_now() {
  if (reader >= 0 && read_available(reader, text)) ended = true;
}

// True only when every byte went in with one write; false when no write end could be opened.
bool held_fifo::write_filler(size_t bytes) const {
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) return false;
  const std::string filler(bytes, '.');
  const ssize_t written = write(writer, filler.data(), filler.size());
  close(writer);
  return written == ssize_t(bytes);
}

bool held_fifo::fill() const {
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) return false;
  // A byte at a time: each goes in whole while there is room for it.
  ssize_t n = 0;
  while ((n = write(writer, ".", 1)) == 1 || (n < 0 && errno == EINTR)) {
  }
  // Only EAGAIN means full; any other error counts as failure.
  const bool full = n < 0 && errno == EAGAIN;
  close(writer);
  return full;
}

void held_fifo::close_reader() {
  if (reader >= 0) close(reader);
  reader = -1;
}

fifo_held_until_told::fifo_held_until_told(const std::string &fifo_path) : fifo(fifo_path) {
  full = fifo.fill();
  // Opened after fill, and blocking; the open does not wait because the held reader is open.
  writer = open(fifo.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (pipe2(go, O_CLOEXEC | O_NONBLOCK) != 0) go[0] = go[1] = -1;
}

fifo_held_until_told::~fifo_held_until_told() {
  for (const int fd : {writer, go[0], go[1]})
    if (fd >= 0) close(fd);
}

void fifo_held_until_told::tell() const {
  const char token = 1;
  if (write(go[1], &token, 1) != 1) _exit(2);
}

// told latches, so after the one token every call drains the fifo.
void fifo_held_until_told::read_once_told() {
  char token = 0;
  told = told || read(go[0], &token, 1) == 1;
  if (told) fifo.read_now();
}

pseudo_terminal::pseudo_terminal() {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) return;
  path = name;
  slave = open(name, O_RDWR | O_NOCTTY);
  // The master's description is the test's alone.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

pseudo_terminal::~pseudo_terminal() {
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
}

void pseudo_terminal::read_now() {
  if (master >= 0) read_available(master, text);
}

bool pseudo_terminal::stop() const { return slave >= 0 && tcflow(slave, TCOOFF) == 0; }

bool pseudo_terminal::resume() const { return slave >= 0 && tcflow(slave, TCOON) == 0; }

// Returns the child's wait status if it ends within wait_until; -1 when it had to be killed; -2
// when the terminal cannot be stopped or fork fails.
int status_with_standard_error_stopped(const std::function<int()> &work) {
  pseudo_terminal terminal;
  if (!terminal.stop()) return -2;
  const pid_t child = fork();
  if (child == 0) {
    dup2(terminal.slave, STDERR_FILENO);
    _exit(work());
  }
  if (child < 0) return -2;
  int status = -1;
  if (wait_until([&] { return waitpid(child, &status, WNOHANG) == child; })) return status;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

}  // namespace test_support
