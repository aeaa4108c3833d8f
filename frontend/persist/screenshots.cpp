#include "frontend/persist/screenshots.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frontend/frontend.h"
#include "frontend/owned.h"
#include "frontend/persist/files.h"
#include "frontend/persist/png_writer.h"
#include "frontend/shell/shell_services.h"
#include "machine/out_of_memory.h"

void screenshot_source(int32_t rotation, int32_t w, int32_t h, int32_t x, int32_t y, int32_t *sx, int32_t *sy) {
  // clang-format off
  switch (rotation & 3) {
    case 0: *sx = x; *sy = y; break;
    case 1: *sx = y; *sy = h - 1 - x; break;
    case 2: *sx = w - 1 - x; *sy = h - 1 - y; break;
    default: *sx = w - 1 - y; *sy = x; break;
  }
  // clang-format on
}

namespace {

// A screenshot's name: "<id>-shot-<local time>-<frame counter mod 1000>",
// numbered as a file that replaces none (numbered_name), then ".png".
constexpr char SHOT_STAMP_FORMAT[] = "shot-%Y%m%d-%H%M%S";
constexpr char SHOT_EXTENSION[] = ".png";

void screenshot_stem(const char *id, const std::tm &when, unsigned counter, char *out, size_t size) {
  char stamp[64];
  std::strftime(stamp, sizeof stamp, SHOT_STAMP_FORMAT, &when);
  std::snprintf(out, size, "%s-%s-%03u", id, stamp, counter);
}

}  // namespace

bool is_screenshot_name(const char *name, const char *id) {
  const size_t length = std::strlen(id);
  if (std::strncmp(name, id, length) != 0 || name[length] != '-') return false;
  // The time and the counter are read back as they were written, and the
  // name made again from them.
  std::tm when{};
  const char *rest = strptime(name + length + 1, SHOT_STAMP_FORMAT, &when);
  if (!rest || rest[0] != '-') return false;
  const unsigned long counter = std::strtoul(rest + 1, nullptr, 10);
  char stem[128], made[128];
  screenshot_stem(id, when, unsigned(counter % 1000), stem, sizeof stem);
  // A temporary only ever carries the first name: the shot moves from it to
  // the first one free.
  return numbered_name(made, sizeof made, stem, 1, SHOT_EXTENSION) && std::strcmp(made, name) == 0;
}

void take_screenshot() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stem[128];
  screenshot_stem(a.id, local, unsigned(f.frame_counter % 1000), stem, sizeof stem);

  // Two shots in one second (a paused game keeps its frame count) never
  // replace one another: the later one gets "_02", "_03", ... The name only
  // ever appears with the whole picture in it, so a kill mid-write leaves no
  // empty or broken file under it.
  char name[128], path[PATH_BUFFER];
  if (!numbered_name(name, sizeof name, stem, 1, SHOT_EXTENSION)) name[0] = '\0';
  path_join(path, sizeof path, f.screenshots_dir, name);

  const int32_t w = a.width, h = a.height, r = f.rotation & 3;
  const int32_t out_w = r & 1 ? h : w, out_h = r & 1 ? w : h;
  if (!f.frame_rgb) return;
  const malloc_ptr<uint8_t> buffer(static_cast<uint8_t *>(fallible_malloc(size_t(w) * size_t(h) * 3)));
  uint8_t *rgb = buffer.get();
  if (!rgb) {
    show_failure_toast(ENOMEM, "Screenshot failed: %s", path);
    return;
  }
  for (int32_t y = 0; y < out_h; y++)
    for (int32_t x = 0; x < out_w; x++) {
      int32_t sx = 0, sy = 0;
      screenshot_source(r, w, h, x, y, &sx, &sy);
      const uint32_t p = f.frame_rgb[size_t(sy) * size_t(w) + size_t(sx)];
      uint8_t *q = rgb + 3 * (size_t(y) * size_t(out_w) + size_t(x));
      q[0] = uint8_t(p >> 16);
      q[1] = uint8_t(p >> 8);
      q[2] = uint8_t(p);
    }
  size_t size = 0;
  const malloc_ptr<uint8_t> png(encode_png_rgb(rgb, out_w, out_h, &size));
  const int encode_error = errno;  // before making the folder touches it
  path_make_dirs(f.screenshots_dir);
  if (png && write_file_new(f.screenshots_dir, stem, SHOT_EXTENSION, png.get(), size, name, sizeof name, path))
    show_toast("Screenshot saved: %s", name);
  else
    show_failure_toast(png ? errno : encode_error, "Screenshot failed: %s", path);
}
