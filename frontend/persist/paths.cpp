/*
 * Implements the frontend's path helpers on plain byte buffers: copying and joining with cut-off,
 * splitting into base name and parent, judging what a name holds through stat or lstat, following
 * links, making paths absolute and creating folder chains. '/' and '\' count alike when a path is
 * taken apart, while new paths are joined with '/'. name_kind_at is the one test behind
 * path_is_file and path_follow_links, and path_make_dirs tests each prefix with path_is_dir before
 * its mkdir.
 */
#include "frontend/persist/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

void path_copy(char *out, size_t out_size, const char *text) {
  // With no room even for the terminator, `out` is left untouched.
  if (out_size == 0) return;
  size_t n = std::strlen(text);
  // For example, "abcdef" into a 4-byte buffer gives "abc".
  if (n > out_size - 1) n = out_size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

bool path_join(char *out, size_t out_size, const char *folder, const char *name) {
  if (out_size == 0) return false;
  size_t flen = std::strlen(folder);
  int n;
  if (flen > 0 && is_sep(folder[flen - 1]))
    n = std::snprintf(out, out_size, "%s%s", folder, name);
  else
    n = std::snprintf(out, out_size, "%s%c%s", folder, '/', name);
  // snprintf returns the length it wanted to write, so a value of out_size or more means the text
  // was cut. For example, folder "a", name "b" and out_size 3 give "a/" and false.
  return n >= 0 && static_cast<size_t>(n) < out_size;
}

const char *path_basename(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (is_sep(*p)) base = p + 1;
  return base;
}

void path_parent(const char *path, char *out, size_t out_size) {
  if (out_size == 0) return;
  path_copy(out, out_size, path);
  size_t len = std::strlen(out);
  size_t sep = len;
  // The last separator wins; `sep` stays at `len` when there is none.
  for (size_t i = len; i-- > 0;) {
    if (is_sep(out[i])) {
      sep = i;
      break;
    }
  }
  if (sep == len) {
    out[0] = '\0';
  } else if (sep == 0) {
    // "/a" has its separator at 0, so the root "/" is kept by ending the text just after it.
    out[1 < out_size ? 1 : 0] = '\0';
  } else if (sep == 2 && out[1] == ':') {
    // "C:\a" has its separator at 2 after a drive letter, so the text ends after the backslash.
    if (out_size > 3) out[3] = '\0';  // keep the drive root "C:\"
  } else {
    out[sep] = '\0';
  }
}

name_kind kind_of(const struct stat &st) {
  if (S_ISREG(st.st_mode)) return name_kind::REGULAR_FILE;
  if (S_ISLNK(st.st_mode)) return name_kind::LINK;
  // A FIFO could give nothing or never end, a device is the system's, and a
  // folder has no bytes at all: none of them is ever taken for a file.
  return name_kind::NOT_A_FILE;
}

name_kind name_kind_at(const char *path, bool follow_links, struct stat *st) {
  struct stat own;
  if (!st) st = &own;
  // Any stat failure, whatever its reason, reads as NOTHING.
  if ((follow_links ? ::stat(path, st) : ::lstat(path, st)) != 0) return name_kind::NOTHING;
  return kind_of(*st);
}

bool path_is_file(const char *path) { return name_kind_at(path, true, nullptr) == name_kind::REGULAR_FILE; }

bool path_is_dir(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void path_absolute(const char *path, char *out, size_t out_size) {
  char resolved[PATH_MAX];
  if (::realpath(path, resolved))
    path_copy(out, out_size, resolved);
  else
    path_copy(out, out_size, path);
}

void path_follow_links(const char *path, char *out, size_t out_size) {
  path_copy(out, out_size, path);
  // As many links as the system itself follows before it gives up on a loop.
  for (int hops = 0; hops < 40; hops++) {
    // The loop ends at the first name that is not a link, including one that does not exist.
    if (name_kind_at(out, false, nullptr) != name_kind::LINK) return;
    char target[PATH_BUFFER];
    const ssize_t n = ::readlink(out, target, sizeof target);
    // A result that fills the whole buffer may have been cut, so the chain stops there.
    if (n <= 0 || size_t(n) >= sizeof target) return;
    target[n] = '\0';
    char next[PATH_BUFFER];
    const char *slash = std::strrchr(out, '/');
    if (target[0] == '/' || !slash) {
      path_copy(next, sizeof next, target);
    } else {
      // A relative target replaces the link's own name inside its folder, so "/x/l" pointing to
      // "t" becomes "/x/t". Only '/' is looked for here.
      const int folder = int(slash - out) + 1;
      const int m = std::snprintf(next, sizeof next, "%.*s%s", folder, out, target);
      if (m < 0 || size_t(m) >= sizeof next) return;
    }
    path_copy(out, out_size, next);
  }
}

bool path_make_dirs(const char *path) {
  char buf[PATH_BUFFER];
  path_copy(buf, sizeof buf, path);
  size_t len = std::strlen(buf);
  if (len == 0) return false;
  while (len > 1 && is_sep(buf[len - 1])) buf[--len] = '\0';

  // Starting at 1 skips a leading root separator; each earlier folder is created in turn by ending
  // the text at each separator.
  for (size_t i = 1; i < len; ++i) {
    if (!is_sep(buf[i])) continue;
    if (i == 2 && buf[1] == ':') continue;  // a drive root is never created
    char keep = buf[i];
    buf[i] = '\0';
    if (!path_is_dir(buf)) ::mkdir(buf, 0755);  // failures show up at the final step
    buf[i] = keep;
  }
  // The last mkdir decides the result, since earlier failures were ignored.
  if (path_is_dir(buf) || ::mkdir(buf, 0755) == 0) return true;
  // Another process may have made it between the test and mkdir.
  return path_is_dir(buf);
}

bool home_dir(char *out, size_t out_size) {
  const char *home = std::getenv("HOME");
  if (!home) return false;
  path_copy(out, out_size, home);
  return true;
}
