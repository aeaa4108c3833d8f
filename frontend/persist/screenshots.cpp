#include "frontend/persist/screenshots.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

void take_screenshot() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "shot-%Y%m%d-%H%M%S", &local);
  const unsigned counter = unsigned(f.frame_counter % 1000);
  char stem[128];
  std::snprintf(stem, sizeof stem, "%s-%s-%03u", a.id, stamp, counter);

  // Two shots in one second (a paused game keeps its frame count) never
  // replace one another: the later one gets "_02", "_03", ... The name only
  // ever appears with the whole picture in it, so a kill mid-write leaves no
  // empty or broken file under it.
  char name[128], path[PATH_BUFFER];
  if (std::snprintf(name, sizeof name, "%s.png", stem) >= int(sizeof name)) name[0] = '\0';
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
  if (png && write_file_new(f.screenshots_dir, stem, ".png", png.get(), size, name, sizeof name, path))
    show_toast("Screenshot saved: %s", name);
  else
    show_failure_toast(png ? errno : encode_error, "Screenshot failed: %s", path);
}
