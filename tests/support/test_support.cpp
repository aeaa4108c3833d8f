#include "tests/support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace test_support {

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
  if (!line.empty()) lines.push_back(line);
  const int result = pclose(p);
  if (status) *status = result;
  return lines;
}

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
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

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

std::string make_temp_dir(const char *prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  char *made = mkdtemp(templ.data());
  return made ? std::string(made) : std::string();
}

void remove_tree(const std::string &path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace test_support
