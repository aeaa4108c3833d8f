#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/state_deflate.h"  // the packing of main RAM and of rewind snapshots
#include "machine/scheduler_state.h"
#include "machine/state_stream.h"

// The 20 bytes that open every machine state. They bind a state to the
// stream layout and to the ROM set that wrote it.
struct state_header {
  char magic[4] = {'R', 'Z', '4', 'K'};
  uint32_t version = 1;
  uint32_t layout_tag = 0x1e8c5519;
  uint32_t game_index = 0;
  uint32_t program_crc32 = 0;

  void write(state_vector &out) const;
  // Reads the 20 bytes without judging them; false when the blob is shorter.
  bool read(const uint8_t *data, size_t size);
};

// Callback of a re-created input-line event (timer id 1); user is `maincpu`.
void state_line_event_cb(void *user, int32_t line);

constexpr size_t STATE_HEADER_BYTES = 20;
constexpr uint32_t STATE_VERSION = 1;
constexpr uint32_t STATE_LAYOUT_TAG = 0x1e8c5519;

// Rewind snapshot geometry: main RAM in 4 KiB pages; video memory in its
// tiles (blitter/vram.h).
constexpr uint32_t REWIND_PAGE_BYTES = 4096;
constexpr uint32_t REWIND_PAGE_COUNT = 2048;
