// Command-list executor, draw dispatch, worker thread, start and reset.
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "blitter/blitter.h"
#include "machine/out_of_memory.h"
#include "machine/standard_error.h"

bool blit_worker::fail_next_spawn = false;

namespace {

// 16-bit upload pixel to blitter pixel: opacity to bit 29, the 5-bit channels
// to bits 19, 11 and 3.
inline uint32_t upload_pixel(uint32_t w) {
  return ((w & 0x8000u) << 14) | ((w & 0x7C00u) << 9) | ((w & 0x03E0u) << 6) | ((w & 0x001Fu) << 3);
}

}  // namespace

clip_rect blitter::window_clip() const {
  // Unsigned sums: an origin near the i32 limits wraps instead of overflowing.
  const auto ox = static_cast<uint32_t>(clip_origin_x), oy = static_cast<uint32_t>(clip_origin_y);
  return clip_rect{static_cast<int32_t>(ox - 32u), static_cast<int32_t>(ox + 351u), static_cast<int32_t>(oy - 32u),
                   static_cast<int32_t>(oy + 271u)};
}

blitter::~blitter() { stop_worker(); }

void blitter::stop_worker() {
  if (worker) {
    worker->stop();
    worker.reset();
  }
  outstanding = 0;
}

bool blitter::start(scheduler &sched) {
  // The previous worker may still be drawing into the buffers replaced below:
  // stop and join it first.
  stop_worker();

  // The earlier buffers go before the new ones are asked for, so that a
  // restart needs no more memory than the first start.
  vram.reset();
  shadow_ram.reset();
  exec_ram = nullptr;
  auto bitmap = std::make_unique<vram_bitmap>();
  if (alloc_fault_due() || !bitmap->allocate(VRAM_WIDTH, VRAM_HEIGHT, VRAM_WIDTH)) return false;
  const uint64_t shadow_size = ram_size & ~uint64_t{1};
  // Untouched pages of the 8 MiB copy cost nothing until a list uses them.
  if (!alloc_fault_due()) shadow_ram = mapped_bytes::zeroed(shadow_size ? shadow_size : 1);
  if (!shadow_ram) return false;
  vram = std::move(bitmap);
  clip = whole_clip();
  exec_ram = shadow_ram.get();
  dirty_tiles.assign(VRAM_TILE_COUNT, 0);
  used_tiles.assign(VRAM_TILE_COUNT, 0);
  fpga_bit_count = 0;
  fpga_bits.assign(FPGA_BITSTREAM_BYTES, 0);
  fpga_byte_sum = 0;
  fpga_last_port = 0;
  fpga_version = -1;

  worker = std::make_unique<blit_worker>();
  worker->owner = this;
  worker->threaded = 1;
  // Last of what can fail: a failed start leaves no timer the board does not
  // know of.
  busy_timer = sched.timer_alloc(&blitter::on_busy_timer, this, TIMER_ID_BLITTER_BUSY);
  const char *env = std::getenv("RZ4K_BLIT_THREAD");
  if (env && env[0] == '0') {
    worker->threaded = 0;
    return true;
  }
  try {
    if (blit_worker::fail_next_spawn) {
      blit_worker::fail_next_spawn = false;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    worker->thread = std::thread([w = worker.get()] { w->run(); });
  } catch (const std::system_error &e) {
    // Without a thread the lists still run, on the emulation thread.
    worker->threaded = 0;
    standard_error_printf("blitter: cannot start the worker thread (%s); lists run on the emulation thread\n",
                          e.what());
  }
  return true;
}

void blitter::reset() {
  exec_ram = shadow_ram.get();
  blend_tables_fill();
  busy = 0;
}

void blit_worker::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    cond.wait(lock, [this] { return pending || quit; });
    if (quit) return;
    lock.unlock();
    owner->execute_list();
    lock.lock();
    pending = 0;
    cond.notify_all();
  }
}

void blit_worker::stop() {
  if (thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = 1;
      cond.notify_all();
    }
    thread.join();
  }
  // A list handed over but never begun is dropped; nothing is pending any
  // more, so a later wait must not block on it.
  std::lock_guard<std::mutex> lock(mutex);
  quit = 1;
  pending = 0;
}

void blitter::hand_over() {
  if (worker && worker->threaded) {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->pending = 1;
    worker->cond.notify_all();
  } else {
    execute_list();
  }
  outstanding = 1;
}

void blitter::wait_idle() {
  if (!outstanding) return;
  if (worker && worker->threaded) {
    std::unique_lock<std::mutex> lock(worker->mutex);
    worker->cond.wait(lock, [this] { return !worker->pending || worker->quit; });
  }
  outstanding = 0;
}

void blitter::execute_list() {
  clip = window_clip();
  uint32_t a = worker_list_address & 0x1FFFFFFF;
  uint32_t *const pixels = vram->pixels;
  constexpr uint64_t vram_pixels = uint64_t{VRAM_WIDTH} * VRAM_HEIGHT;
  for (uint32_t ops = 0; ops < BLIT_MAX_LIST_OPS; ops++) {
    const uint32_t op = list_word(exec_ram, a) >> 12;
    if (op == BLIT_OP_UPLOAD) {
      const uint64_t dx = list_word(exec_ram, a + 8) & 0x1FFF;
      const uint64_t dy = list_word(exec_ram, a + 10) & 0xFFF;
      const uint32_t width = (list_word(exec_ram, a + 12) & 0x1FFFu) + 1;
      const uint32_t height = (list_word(exec_ram, a + 14) & 0xFFFu) + 1;
      uint32_t src = a + 16;
      for (uint32_t i = 0; i < height; i++) {
        // Rows run on at consecutive indices, so a row past x = 8191 spills
        // into the next row; pixels past the end of video memory are dropped.
        uint64_t index = (dy + i) * VRAM_WIDTH + dx;
        for (uint32_t j = 0; j < width; j++, index++, src += 2) {
          if (index < vram_pixels) pixels[index] = upload_pixel(list_word(exec_ram, src));
        }
      }
      a += 16 + 2 * width * height;
    } else if (op == BLIT_OP_DRAW) {
      execute_draw(a);
    } else if (op == BLIT_OP_CLIP) {
      const uint16_t flag = list_word(exec_ram, a + 2);
      a += 4;
      clip = flag ? window_clip() : whole_clip();
    } else {
      return;
    }
  }
}

void blitter::execute_draw(uint32_t &address) {
  uint16_t w[10];
  for (uint32_t i = 0; i < 10; i++) w[i] = list_word(exec_ram, address + 2 * i);
  address += 20;

  const uint32_t attr = w[0];
  const int32_t width = (w[6] & 0x1FFF) + 1;
  const int32_t height = (w[7] & 0xFFF) + 1;
  const int32_t src_x = w[2] & 0x1FFF;
  const int32_t src_y = w[3] & 0xFFF;
  const int32_t dst_x = static_cast<int16_t>(w[4]);
  const int32_t dst_y = static_cast<int16_t>(w[5]);
  const int32_t flip_y = (attr >> 10) & 1;
  const int32_t src_alpha = w[1] >> 11;
  const int32_t dst_alpha = (w[1] & 0xFF) >> 3;
  tint_color tint;
  tint.b = static_cast<uint8_t>((w[9] & 0xFF) >> 2);
  tint.g = static_cast<uint8_t>(w[9] >> 10);
  tint.r = static_cast<uint8_t>((w[8] & 0xFF) >> 2);
  const bool tinted = !(tint.r == 0x20 && tint.g == 0x20 && tint.b == 0x20);
  const int src_mode = (attr >> 4) & 7, dst_mode = attr & 7;
  const bool flip_x = (attr >> 11) & 1, transparent = (attr >> 8) & 1;
  // Full source over nothing of the destination is a plain copy.
  const bool blend = ((attr >> 9) & 1) && !(src_alpha == 31 && dst_alpha == 31 && src_mode == 0 && dst_mode == 4);
  const int family = (tinted ? 0 : 4) + (flip_x ? 2 : 0) + (transparent ? 0 : 1);
  const draw_kernel kern = blend ? draw_kernel_tables[family][dst_mode * 8 + src_mode] : copy_kernels[family];
  kern(*vram, clip, vram->pixels, src_x, src_y, dst_x, dst_y, width, height, flip_y, src_alpha, dst_alpha, tint);
}
