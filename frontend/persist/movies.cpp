#include "frontend/persist/movies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/owned.h"
#include "frontend/persist/files.h"
#include "frontend/persist/save_states.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/rewind_ring.h"
#include "frontend/shell/shell_services.h"
#include "machine/byte_order.h"
#include "machine/error_reasons.h"

namespace {

// A recording's name: "movie-<id>-<stamp>" with the local time it began,
// numbered as a file that replaces none (numbered_name), then ".femv".
constexpr char MOVIE_STAMP_FORMAT[] = "%Y%m%d-%H%M%S";
constexpr char MOVIE_EXTENSION[] = ".femv";

bool movie_stem(const char *id, const char *stamp, char *out, size_t size) {
  const int n = std::snprintf(out, size, "movie-%s-%s", id, stamp);
  return n >= 0 && size_t(n) < size;
}

// Opens a new file for the movie, never replacing one: a second recording in
// the same second gets "_02", "_03", ... before the extension, which also
// sorts after the first so that the newest name stays the greatest.
FILE *create_movie_file(const char *stamp, char *name, size_t name_size, char *path) {
  const game_adapter &a = *frontend.adapter;
  // The folder may have gone since start-up (a clean-up, a sync tool).
  path_make_dirs(frontend.movies_dir);
  char stem[128];
  if (!movie_stem(a.id, stamp, stem, sizeof stem)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int fd = -1;
  // Readable too: a recording whose file is removed while it runs is put
  // back from this descriptor when it ends.
  if (!take_numbered_name(frontend.movies_dir, stem, MOVIE_EXTENSION, name, name_size, path, [&] {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0;
      }))
    return nullptr;
  FILE *file = fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    close(fd);
    unlink(path);
    errno = error;
  }
  return file;
}

// True while `path` still names the file open as `fd`: a clean-up, a sync
// tool or the player may remove the file or its folder while it records, and
// the data then lives on only in the open file.
bool recording_in_place(int fd, const char *path) {
  struct stat open_file, named;
  if (fstat(fd, &open_file) != 0) return true;  // nothing to compare: the name is trusted
  return stat(path, &named) == 0 && named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

// Puts the recording open as `fd` back under `path`, making its folder again
// as the other saves do. The copy goes through write_file_new, so a run killed
// midway leaves no torn file under the name and nothing that took the name
// meanwhile is replaced (the copy then gets the next free name, and
// f.movie_path follows). False with errno telling why.
bool restore_recording(int fd, const char *path) {
  frontend_state &f = frontend;
  size_t size = 0;
  // Through the descriptor itself: it reaches the data when no name does,
  // without /proc, and leaves the position the recording writes at alone.
  const malloc_ptr<char> data(file_read_open(fd, &size));
  if (!data) return false;
  char folder[PATH_BUFFER], stem[128], name[128], placed[PATH_BUFFER];
  path_parent(path, folder, sizeof folder);
  path_copy(stem, sizeof stem, path_basename(path));
  char *dot = std::strrchr(stem, '.');
  if (dot) *dot = '\0';
  const char *extension = std::strrchr(path_basename(path), '.');
  path_make_dirs(folder);
  if (!write_file_new(folder, stem, extension ? extension : "", data.get(), size, name, sizeof name, placed))
    return false;
  log_printf("recording %s had gone: written again from the open file as %s", path, placed);
  path_copy(f.movie_path, sizeof f.movie_path, placed);
  return true;
}

}  // namespace

bool is_movie_name(const char *name, const char *id) {
  char prefix[128];
  if (!movie_stem(id, "", prefix, sizeof prefix)) return false;
  const size_t length = std::strlen(prefix);
  if (std::strncmp(name, prefix, length) != 0) return false;
  // The stamp is read back as it was written, and the name made again from it.
  std::tm when{};
  if (!strptime(name + length, MOVIE_STAMP_FORMAT, &when)) return false;
  char stamp[64], stem[128];
  return std::strftime(stamp, sizeof stamp, MOVIE_STAMP_FORMAT, &when) > 0 &&
         movie_stem(id, stamp, stem, sizeof stem) && numbered_name_of(name, stem, MOVIE_EXTENSION);
}

bool movie_active() { return frontend.movie_file || frontend.movie_buffer; }

void end_movies(const char *why) {
  frontend_state &f = frontend;
  if (f.movie_file) {
    int error = f.movie_write_failed;
    // All the data goes to the file before the file is looked for.
    if (std::fflush(f.movie_file) != 0 && !error) error = errno;
    if (!error && std::ferror(f.movie_file)) error = EIO;
    int lost = 0;
    if (!error && !recording_in_place(fileno(f.movie_file), f.movie_path) &&
        !restore_recording(fileno(f.movie_file), f.movie_path))
      lost = errno ? errno : EIO;
    if (std::fclose(f.movie_file) != 0 && !error) error = errno;
    // A recording whose data did not all reach the file, or whose file is
    // gone for good, says so rather than claiming to be saved.
    if (lost)
      show_failure_toast(lost, "Recording lost: %s", f.movie_path);
    else if (!error)
      show_toast_because(why, "Recording saved");
    else
      show_failure_toast(error, "Cannot write %s", f.movie_path);
    f.movie_file = nullptr;
    f.movie_write_failed = 0;
  }
  if (f.movie_buffer) {
    std::free(f.movie_buffer);
    f.movie_buffer = nullptr;
    f.movie_size = f.movie_pos = 0;
    show_toast_because(why, "Playback finished");
    // The toast's line may carry why; this one reads the same at every end.
    log_printf("movie playback finished");
  }
  f.movie_status[0] = '\0';
}

void start_recording() {
  frontend_state &f = frontend;
  end_movies();
  size_t length = 0;
  char reason[160] = "";
  const malloc_ptr<uint8_t> container(build_state_container(&length, reason, sizeof reason));
  if (!container) {
    if (errno == ENOMEM)
      show_failure_toast(ENOMEM, "Cannot start recording");
    else if (reason[0])
      show_failure_toast_reason(reason, "Cannot start recording");
    else
      show_toast("Cannot start recording");
    return;
  }
  if (length > UINT32_MAX) {
    show_failure_toast(CAPTURE_TOO_LARGE, "Cannot start recording");
    return;
  }
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, MOVIE_STAMP_FORMAT, &local);
  char name[128] = "", path[PATH_BUFFER] = "";
  // Failures up to the first frame are the recording's start failing, and
  // say so: the file never held a recording.
  FILE *file = create_movie_file(stamp, name, sizeof name, path);
  if (!file) {
    show_failure_toast(errno, "Cannot start recording: %s", path);
    return;
  }
  uint8_t header[12];
  std::memcpy(header, "FEMOVIE1", 8);
  put_u32(header + 8, uint32_t(length));
  const bool ok = std::fwrite(header, 1, 12, file) == 12 && std::fwrite(container.get(), 1, length, file) == length;
  if (!ok) {
    const int error = errno;
    std::fclose(file);
    std::remove(path);
    show_failure_toast(error, "Cannot start recording: %s", path);
    return;
  }
  f.movie_file = file;
  path_copy(f.movie_path, sizeof f.movie_path, path);
  f.movie_write_failed = 0;
  // A name near the 127-byte limit is cut in the status line only.
  if (std::snprintf(f.movie_status, sizeof f.movie_status, "REC %s", name) >= int(sizeof f.movie_status))
    f.movie_status[sizeof f.movie_status - 1] = '\0';
  show_toast("Recording inputs to %s", name);
}

void stop_recording() { end_movies(); }

bool latest_movie_path(char *path) {
  const frontend_state &f = frontend;
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "movie-%s-", f.adapter->id);
  const size_t prefix_length = std::strlen(prefix);
  dir_entry *listed = nullptr;
  const int count = dir_list(f.movies_dir, &listed);
  const malloc_ptr<dir_entry> list(listed);
  const char *best = nullptr;
  for (int i = 0; i < count; i++) {
    const dir_entry &e = list.get()[i];
    if (e.is_dir || std::strncmp(e.name, prefix, prefix_length) != 0) continue;
    const char *dot = std::strrchr(e.name, '.');
    if (!dot || std::strcmp(dot, ".femv") != 0) continue;
    if (!best || std::strcmp(e.name, best) > 0) best = e.name;
  }
  return best && path_join(path, PATH_BUFFER, f.movies_dir, best);
}

bool play_latest_movie() {
  frontend_state &f = frontend;
  end_movies();
  char path[PATH_BUFFER];
  if (!latest_movie_path(path)) {
    show_toast("No recorded movies yet");
    return false;
  }
  size_t size = 0;
  malloc_ptr<uint8_t> data(reinterpret_cast<uint8_t *>(file_read_all(path, &size)));
  if (!data || size < 12 || std::memcmp(data.get(), "FEMOVIE1", 8) != 0) {
    show_toast("Movie file is not valid");
    return false;
  }
  // In 64 bits: a length near 2^32 must not wrap past the check.
  const uint64_t length = get_u32(data.get() + 8);
  if (uint64_t(size) < length + 12) {
    show_toast("Movie file is truncated");
    return false;
  }
  char message[200] = "";
  size_t n = 0;
  const uint8_t *payload = parse_state_container(data.get() + 12, size_t(length), nullptr, &n, message, sizeof message);
  if (!payload || !f.adapter->load_state(payload, n, message, sizeof message)) {
    show_error("Cannot play movie", "%s", message);
    return false;
  }
  if (f.adapter->rewind_capture) rewind_ring_reset();
  f.movie_buffer = data.release();
  f.movie_size = size;
  f.movie_pos = size_t(12 + length);
  begin_running();
  release_inputs();
  flush_audio();
  if (std::snprintf(f.movie_status, sizeof f.movie_status, "PLAY %s", path_basename(path)) >=
      int(sizeof f.movie_status))
    f.movie_status[sizeof f.movie_status - 1] = '\0';
  return true;
}

bool movie_input(input_word *word) {
  frontend_state &f = frontend;
  if (!f.movie_buffer) return false;
  if (f.movie_size - f.movie_pos < 4) {
    end_movies();
    *word = 0;
    return true;
  }
  *word = get_u32(f.movie_buffer + f.movie_pos);
  f.movie_pos += 4;
  return true;
}

void movie_record(input_word word) {
  if (!frontend.movie_file) return;
  uint8_t bytes[4];
  put_u32(bytes, word);
  if (std::fwrite(bytes, 1, 4, frontend.movie_file) != 4 && !frontend.movie_write_failed)
    frontend.movie_write_failed = errno ? errno : EIO;
}
