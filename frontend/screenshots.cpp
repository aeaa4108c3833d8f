/*
 * Saves the current frame as a PNG in the screenshots folder, turned by the frontend's rotation in
 * quarter turns. take_screenshot first claims a free file name with an exclusive create. It then
 * fills an RGB buffer by asking screenshot_source which frame pixel lands at each output pixel,
 * and writes it with write_png_rgb. The claimed file is removed whenever the picture cannot be
 * made or written.
 */
#include "frontend/screenshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "frontend/frontend.h"
#include "frontend/owned.h"
#include "frontend/png_writer.h"
#include "frontend/shell_services.h"

// Maps output pixel (x, y) back to the frame pixel it shows, where w and h are the frame's size.
// With rotation 1 and a 256x224 frame the output is 224x256, and output (0,0) takes frame (0,223),
// the frame's bottom-left corner.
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
  // Only the last three digits of the frame count go into the name.
  const unsigned counter = unsigned(f.frame_counter % 1000);

  // The name is claimed with an exclusive create, so two shots in one second
  // (a paused game keeps its frame count) never replace one another: the
  // later one gets "_02", "_03", ...
  char name[128] = "", path[PATH_BUFFER] = "";
  bool claimed = false;
  for (int32_t k = 1; k < 100 && !claimed; k++) {
    if (k == 1)
      std::snprintf(name, sizeof name, "%s-%s-%03u.png", a.id, stamp, counter);
    else
      std::snprintf(name, sizeof name, "%s-%s-%03u_%02d.png", a.id, stamp, counter, k);
    if (!path_join(path, sizeof path, f.screenshots_dir, name)) break;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      claimed = true;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (!claimed) {
    show_toast("Screenshot failed: %s", path);
    return;
  }

  const int32_t w = a.width, h = a.height, r = f.rotation & 3;
  const int32_t out_w = r & 1 ? h : w, out_h = r & 1 ? w : h;
  const malloc_ptr<uint8_t> buffer(f.frame_rgb ? static_cast<uint8_t *>(std::malloc(size_t(w) * size_t(h) * 3))
                                               : nullptr);
  uint8_t *rgb = buffer.get();
  // When there is no frame or no memory, the empty claimed file is removed without a message.
  if (!rgb) {
    unlink(path);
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
  const bool ok = write_png_rgb(path, rgb, out_w, out_h);
  if (ok) {
    show_toast("Screenshot saved: %s", name);
  } else {
    unlink(path);
    show_toast("Screenshot failed: %s", path);
  }
}
