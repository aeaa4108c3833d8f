// The blitter's section of the machine state.
#include <zlib.h>

#include <cstring>
#include <new>

#include "blitter/blitter.h"
#include "machine/byte_order.h"
#include "machine/out_of_memory.h"
#include "machine/state_walk.h"

// The pixel rows are read front to back rather than tile by tile across
// distant rows.
void nonzero_tiles_of_row(const vram_bitmap &v, const uint8_t *used, int32_t ty, uint8_t nonzero[VRAM_TILE_COLUMNS]) {
  for (int32_t tx = 0; tx < VRAM_TILE_COLUMNS; tx++) nonzero[tx] = 0;
  if (std::memchr(used, 1, VRAM_TILE_COLUMNS) == nullptr) return;
  const uint32_t first = static_cast<uint32_t>(ty * VRAM_TILE_COLUMNS);
  for (uint32_t row = 0; row < VRAM_TILE_PIXELS; row++) {
    const uint32_t *p = vram_tile_row(v, first, row);
    for (int32_t tx = 0; tx < VRAM_TILE_COLUMNS; tx++, p += VRAM_TILE_PIXELS) {
      if (!used[tx]) continue;
      uint32_t any = 0;
      for (int i = 0; i < VRAM_TILE_PIXELS; i++) any |= p[i];
      nonzero[tx] |= any != 0;
    }
  }
}

void nonzero_tiles(const vram_bitmap &v, const std::vector<uint8_t> &used, std::vector<uint32_t> &tiles) {
  tiles.clear();
  uint8_t nonzero[VRAM_TILE_COLUMNS];
  for (int32_t ty = 0; ty < VRAM_TILE_ROWS; ty++) {
    nonzero_tiles_of_row(v, &used[static_cast<size_t>(ty) * VRAM_TILE_COLUMNS], ty, nonzero);
    for (int32_t tx = 0; tx < VRAM_TILE_COLUMNS; tx++)
      if (nonzero[tx]) tiles.push_back(static_cast<uint32_t>(ty * VRAM_TILE_COLUMNS + tx));
  }
}

void copy_tile_out(const vram_bitmap &v, uint32_t t, uint8_t *out) {
  for (uint32_t row = 0; row < VRAM_TILE_PIXELS; row++, out += VRAM_TILE_ROW_BYTES)
    std::memcpy(out, vram_tile_row(v, t, row), VRAM_TILE_ROW_BYTES);
}

namespace {

// The section's fields before video memory, for both directions.
template <class B, class Io>
void walk_registers(B &b, Io &io) {
  io.field(b.list_address);
  io.field(b.scroll0_x);
  io.field(b.scroll0_y);
  io.field(b.scroll1_x);
  io.field(b.scroll1_y);
  io.field(b.worker_list_address);
  io.field(b.clip_origin_x);
  io.field(b.clip_origin_y);
  io.field(b.clip.min_x);
  io.field(b.clip.max_x);
  io.field(b.clip.min_y);
  io.field(b.clip.max_y);
  io.field(b.busy);
  io.field(b.busy_time);
  io.field(b.idle_op_bytes);
  io.field(b.fpga_bit_count);
  io.field(b.fpga_last_port);
  io.field(b.fpga_version);
  io.bytes(b.fpga_bits.data(), FPGA_BITSTREAM_BYTES);
}

// Pixels are stored as little-endian 32-bit values, which is the host order here.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "state tile data is stored in host order");

// Video memory as a bitmap of the tiles holding a non-zero pixel, then their
// pixels compressed; saved and loaded side by side. The tiles are packed one
// at a time, through a small buffer, straight into the stream, so a save
// makes no copy of what may be most of video memory and sets aside no room
// for the worst case. Throws std::bad_alloc when memory runs out.
void save_video_memory(const vram_bitmap &v, const std::vector<uint8_t> &used, state_vector &out) {
  std::vector<uint32_t> tiles;
  nonzero_tiles(v, used, tiles);
  uint8_t bitmap[VRAM_TILE_COUNT / 8] = {};
  for (uint32_t n : tiles) bitmap[n / 8] = static_cast<uint8_t>(bitmap[n / 8] | (1u << (n % 8)));
  state_put_bytes(out, bitmap, sizeof bitmap);
  state_put_u64(out, uint64_t{tiles.size()} * VRAM_TILE_BYTES);
  state_put_u64(out, 0);  // the packed length, once known
  const size_t packed_at = out.size();
  // Where the stream cannot grow for the packed tiles.
  if (alloc_fault_due()) throw std::bad_alloc();

  // Only a deflate state that finds no memory can fail; a save must not go
  // on to write tiles that no load accepts.
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) throw std::bad_alloc();
  struct deflate_end {  // also when the stream cannot grow
    z_stream &z;
    ~deflate_end() { deflateEnd(&z); }
  } ender{z};
  uint8_t tile[VRAM_TILE_BYTES], chunk[16384];
  int result = Z_OK;
  for (size_t k = 0; k <= tiles.size(); k++) {
    const bool last = k == tiles.size();
    if (!last) copy_tile_out(v, tiles[k], tile);
    z.next_in = tile;
    z.avail_in = last ? 0 : VRAM_TILE_BYTES;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) throw std::bad_alloc();
      state_put_bytes(out, chunk, sizeof chunk - z.avail_out);
    } while (z.avail_out == 0);
  }
  if (result != Z_STREAM_END) throw std::bad_alloc();
  put_u64(out.data() + packed_at - 8, z.total_out);
}

// A failure sets the reader's flag; video memory is left unchanged unless
// the tile data runs short, which stops the walk at the missing row. Tiles
// the state stores become used; a tile it leaves out is cleared only when it
// is used, since the others are zero already.
void load_video_memory(vram_bitmap &v, std::vector<uint8_t> &used, state_reader &in) {
  uint8_t bitmap[VRAM_TILE_COUNT / 8];
  in.read_bytes(bitmap, sizeof bitmap);
  const uint64_t raw_size = in.read_u64();
  const uint64_t packed_size = in.read_u64();
  if (in.failed || raw_size > VRAM_BYTES || packed_size > in.remaining()) {
    in.failed = 1;
    return;
  }
  const uint8_t *packed = in.data + in.pos;
  in.pos += packed_size;
  std::vector<uint8_t> raw(raw_size, 0);
  if (raw_size != 0) {
    uLongf out_size = static_cast<uLongf>(raw_size);
    if (uncompress(raw.data(), &out_size, packed, static_cast<uLong>(packed_size)) != Z_OK) {
      in.failed = 1;
      return;
    }
  }
  uint64_t taken = 0;
  for (uint32_t n = 0; n < VRAM_TILE_COUNT; n++) {
    const bool stored = (bitmap[n / 8] >> (n % 8)) & 1;
    if (!stored) {
      if (used[n])
        for (uint32_t row = 0; row < VRAM_TILE_PIXELS; row++)
          std::memset(vram_tile_row(v, n, row), 0, VRAM_TILE_ROW_BYTES);
      continue;
    }
    used[n] = 1;
    for (uint32_t row = 0; row < VRAM_TILE_PIXELS; row++) {
      if (taken + VRAM_TILE_ROW_BYTES > raw_size) {
        in.failed = 1;
        return;
      }
      std::memcpy(vram_tile_row(v, n, row), raw.data() + taken, VRAM_TILE_ROW_BYTES);
      taken += VRAM_TILE_ROW_BYTES;
    }
  }
}

}  // namespace

void blitter::save_state(state_vector &out, bool with_vram) {
  wait_idle();
  state_saver io{out};
  walk_registers(*this, io);
  if (with_vram) save_video_memory(*vram, used_tiles, out);
}

void blitter::load_state(state_reader &in, bool with_vram) {
  wait_idle();
  fpga_bits.resize(FPGA_BITSTREAM_BYTES);
  state_loader io{in};
  walk_registers(*this, io);
  // The receiver keeps the byte sum as bits arrive; a load sets it afresh.
  uint32_t sum = 0;
  for (uint8_t b : fpga_bits) sum += b;
  fpga_byte_sum = static_cast<uint8_t>(sum);
  if (!with_vram) return;
  // Whatever happens below, video memory was part of the section.
  lists_started++;
  load_video_memory(*vram, used_tiles, in);
}
