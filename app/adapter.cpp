#include "app/adapter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/audio_pacer.h"
#include "board/board.h"
#include "board/rom_sets.h"
#include "frontend/log.h"
#include "machine/block_list.h"
#include "machine/error_reasons.h"
#include "machine/out_of_memory.h"
#include "recomp/recompiler.h"

uint8_t interpreter_switch = 0;

namespace {

// The adapter's process-wide state. Everything here runs on the main thread.
struct adapter_state {
  std::unique_ptr<board> holder;
  std::vector<uint8_t> last_image;
  audio_pacer audio;
  uint8_t booted = 0;
  int32_t game_index = 0;
  uint8_t stop_reported = 0;
  // A power-on asked for and not yet done, with copies of its EEPROM and
  // NAND parts (empty: none).
  uint8_t power_pending = 0;
  std::vector<uint8_t> pending_eeprom, pending_nand;
  // The machine has not run since its power-on, so a reset would give it
  // back unchanged.
  uint8_t fresh = 0;
  // The board was dropped because memory ran out; the frontend still counts
  // the game as loaded until its next load.
  uint8_t out_of_memory = 0;
};

adapter_state adapter;

// Every power-on rebuilds the whole machine from the ROM images and the data
// handed to it, so of several asked for before the board is next used only
// the last counts: the NVRAM restore right after a load and the reset that
// starts the game cost one power-on, done when the game first needs its
// machine. The load's own power-on is done at once, so that a machine that
// cannot get its memory fails the load.
void request_power_on(const uint8_t *eeprom, size_t eeprom_length, const uint8_t *nand, size_t nand_length) {
  adapter.power_pending = 1;
  adapter.pending_eeprom.assign(eeprom, eeprom + (eeprom ? eeprom_length : 0));
  adapter.pending_nand.assign(nand, nand + (nand ? nand_length : 0));
}

void log_recompiler_state(const board &b) {
  if (!b.recompiler_message.empty()) {
    log_printf("SH-3 recompiler off (%s); using the interpreter", b.recompiler_message.c_str());
    adapter.stop_reported = 1;
  } else if (b.use_recompiler) {
    log_printf("SH-3 recompiler ready: code is translated as the game reaches it");
  } else {
    log_printf("SH-3 on the interpreter (--interpreter)");
  }
}

void drop_board() {
  adapter.holder.reset();
  adapter.booted = 0;
  adapter.power_pending = 0;
  adapter.fresh = 0;
  adapter.out_of_memory = 0;
  std::vector<uint8_t>().swap(adapter.pending_eeprom);
  std::vector<uint8_t>().swap(adapter.pending_nand);
}

// The held board with any pending power-on done, or null. A power-on that
// finds no memory ends the game: the board is dropped, which gives its
// memory back, and the callbacks that need it say that memory ran out.
board *live_board() {
  if (!adapter.holder) return nullptr;
  if (adapter.power_pending) {
    adapter.power_pending = 0;
    const std::vector<uint8_t> &e = adapter.pending_eeprom, &n = adapter.pending_nand;
    const bool powered =
        adapter.holder->power_on(e.empty() ? nullptr : e.data(), e.size(), n.empty() ? nullptr : n.data(), n.size());
    std::vector<uint8_t>().swap(adapter.pending_eeprom);
    std::vector<uint8_t>().swap(adapter.pending_nand);
    if (!powered) {
      drop_board();
      adapter.out_of_memory = 1;
      return nullptr;
    }
    adapter.fresh = 1;
  }
  return adapter.holder.get();
}

// A new board with the set loaded and powered on; false with the message
// when the set is refused or memory runs out.
bool load_board(int32_t game, const char *path, std::string &message) {
  try {
    adapter.holder = std::make_unique<board>();
  } catch (const std::bad_alloc &) {
    message = OUT_OF_MEMORY_MESSAGE;
    return false;
  }
  board &b = *adapter.holder;
  b.use_recompiler = interpreter_switch ? 0 : 1;
  if (!b.load_rom_set(static_cast<uint32_t>(game), path, message)) return false;
  if (!b.power_on(nullptr, 0, nullptr, 0)) {
    message = OUT_OF_MEMORY_MESSAGE;
    return false;
  }
  adapter.fresh = 1;
  return true;
}

// Messages into caller buffers are cut to the buffer and always terminated.
void put_message(char *buffer, size_t size, const char *text) {
  if (buffer && size > 0) std::snprintf(buffer, size, "%s", text);
}

constexpr const char *STATE_FOREIGN = "This state belongs to another version, ROM revision or build of the runtime.";
constexpr const char *STATE_DAMAGED = "The state file is damaged or does not match this version.";

// A heap copy the frontend frees with free(); at least one byte so that an
// empty blob is still a buffer. Null with errno ENOMEM when memory ran out.
void *heap_copy(const std::vector<uint8_t> &bytes) {
  void *copy = fallible_malloc(bytes.empty() ? 1 : bytes.size());
  if (!copy) return nullptr;
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return copy;
}

// The callbacks are C function pointers that no exception may cross. Those
// that build a copy of the machine fail for want of memory the way their
// result can say it (a null blob, a size of 0), with errno ENOMEM.
template <class Result>
Result out_of_memory(Result failed) {
  errno = ENOMEM;
  return failed;
}

}  // namespace

board *adapter_board() {
  board *b = live_board();
  // The caller may change the machine: a reset must not be skipped now.
  adapter.fresh = 0;
  return b;
}

void adapter_release_board() { drop_board(); }

// ---------------------------------------------------------------- ROM sets

bool adapter_validate_rom_index(int32_t game, const char *path, char *error, size_t error_size) {
  std::string message;
  int32_t other = -1;
  if (rom_check_set(static_cast<uint32_t>(game), path, message, &other)) return true;
  put_message(error, error_size, message.c_str());
  return false;
}

bool adapter_validate_rom_game0(const char *path, char *error, size_t error_size) {
  return adapter_validate_rom_index(0, path, error, error_size);
}
bool adapter_validate_rom_game1(const char *path, char *error, size_t error_size) {
  return adapter_validate_rom_index(1, path, error, error_size);
}
bool adapter_validate_rom_game2(const char *path, char *error, size_t error_size) {
  return adapter_validate_rom_index(2, path, error, error_size);
}

bool adapter_load_rom_index(int32_t game, const char *path, char *error, size_t error_size) {
  // The old board goes first: its blitter worker and compile thread must be
  // joined before a new machine claims current_board.
  drop_board();
  adapter.stop_reported = 0;
  std::string message;
  if (!load_board(game, path, message)) {
    put_message(error, error_size, message.c_str());
    drop_board();
    return false;
  }
  log_recompiler_state(*adapter.holder);

  adapter.last_image.clear();
  adapter.audio.reset();
  adapter.game_index = game;
  adapter.booted = 1;
  return true;
}

bool adapter_load_rom_game0(const char *path, char *error, size_t error_size) {
  return adapter_load_rom_index(0, path, error, error_size);
}
bool adapter_load_rom_game1(const char *path, char *error, size_t error_size) {
  return adapter_load_rom_index(1, path, error, error_size);
}
bool adapter_load_rom_game2(const char *path, char *error, size_t error_size) {
  return adapter_load_rom_index(2, path, error, error_size);
}

void adapter_unload() { adapter_release_board(); }

void adapter_reset() {
  if (!adapter.booted) return;
  // A machine still waiting for its power-on, or one that has not run since,
  // is already the one a reset gives: its EEPROM and changed NAND blocks
  // would be exactly the ones it was powered on with.
  if (!adapter.power_pending && !adapter.fresh) {
    board &b = *adapter.holder;
    try {
      std::vector<uint8_t> eeprom, nand;
      b.rtc.save_eeprom(eeprom);
      b.save_nand_changes(nand);
      request_power_on(eeprom.data(), eeprom.size(), nand.data(), nand.size());
    } catch (const std::bad_alloc &) {
      // A power-on without them would lose the game's saved data: the game
      // goes on unreset instead.
      adapter.power_pending = 0;
      log_printf("reset not done: %s", OUT_OF_MEMORY_MESSAGE);
      return;
    }
  }
  adapter.audio.reset();
}

void adapter_set_dips(const uint16_t *) {}

void adapter_set_inputs(uint32_t word) {
  if (!adapter.booted) return;
  // A stick cannot point both ways at once; games read such a pair as a
  // fault, so both bits of an opposite pair held together are dropped.
  static constexpr uint32_t pairs[] = {0x3, 0xC, 0x300, 0xC00};
  for (uint32_t pair : pairs)
    if ((word & pair) == pair) word &= ~pair;
  adapter.holder->inputs = word;
}

// ---------------------------------------------------------------- frames

int32_t adapter_run_frame(int16_t *sound, int32_t *frames, char *error, size_t error_size) {
  if (frames) *frames = 0;
  board *machine = live_board();
  if (!machine) {
    put_message(error, error_size, OUT_OF_MEMORY_MESSAGE);
    return 1;
  }
  board &b = *machine;
  adapter.fresh = 0;
  try {
    b.run_frame();
  } catch (const std::bad_alloc &) {
    put_message(error, error_size, OUT_OF_MEMORY_MESSAGE);
    return 1;
  }
  const int32_t count = adapter.audio.hand_out(b.audio.data(), b.audio.size(), sound);
  if (frames) *frames = count;
  if (!b.recompiler_message.empty() && !adapter.stop_reported) {
    log_printf("SH-3 recompiler stopped (%s); continuing on the interpreter", b.recompiler_message.c_str());
    adapter.stop_reported = 1;
  }
  return 0;
}

void adapter_get_frame32(uint32_t *pixels) {
  const board *machine = live_board();
  if (!machine) {
    std::memset(pixels, 0, sizeof(uint32_t) * SCREEN_WIDTH * SCREEN_HEIGHT);
    return;
  }
  const board &b = *machine;
  for (int32_t y = 0; y < SCREEN_HEIGHT; y++)
    std::memcpy(pixels + static_cast<size_t>(y) * SCREEN_WIDTH,
                b.frame_buffer.data() + static_cast<size_t>(y) * SCREEN_WIDTH, SCREEN_WIDTH * sizeof(uint32_t));
}

uint32_t adapter_rom_fingerprint() { return adapter.booted ? adapter.holder->rom.program_crc32 : 0; }

// ---------------------------------------------------------------- machine state and rewind

void *adapter_save_state(size_t *size) {
  board *b = live_board();
  if (!b) return adapter.out_of_memory ? out_of_memory<void *>(nullptr) : nullptr;
  std::vector<uint8_t> bytes;
  if (!b->save_state(bytes)) return out_of_memory<void *>(nullptr);
  void *copy = heap_copy(bytes);
  if (copy) *size = bytes.size();
  return copy;
}

bool adapter_check_state(const void *data, size_t size, char *error, size_t error_size) {
  const board *b = adapter.booted ? live_board() : nullptr;
  if (b && b->check_state_header(static_cast<const uint8_t *>(data), size)) return true;
  put_message(error, error_size, STATE_FOREIGN);
  return false;
}

void *adapter_rewind_capture(size_t *size) {
  board *b = live_board();
  // A failed capture says why in errno, as the record's callbacks do.
  if (!b) {
    errno = adapter.out_of_memory ? ENOMEM : CAPTURE_NO_MACHINE;
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!b->capture_rewind(bytes, &error)) {
    errno = error;
    return nullptr;
  }
  void *copy = heap_copy(bytes);
  if (!copy) {
    // The bases moved on with this capture, which is now lost.
    b->rewind_base_valid = 0;
    return nullptr;
  }
  *size = bytes.size();
  return copy;
}

// A restored machine stands just after the vblank at which its state was
// taken, but the frame buffer still holds the picture of the newer frame
// that ran last: the restored video memory is copied out again, so that the
// frontend shows the moment it went back to (each step of a rewind, a load
// while the game is paused).
bool adapter_rewind_restore(const void *data, size_t size, int32_t step_base) {
  board *b = live_board();
  if (!b || !b->restore_rewind(static_cast<const uint8_t *>(data), size, step_base != 0)) return false;
  adapter.fresh = 0;
  b->render_screen();
  adapter.audio.reset();
  return true;
}

bool adapter_load_state(const void *data, size_t size, char *error, size_t error_size) {
  board *b = live_board();
  if (!b) {
    put_message(error, error_size, adapter.out_of_memory ? OUT_OF_MEMORY_MESSAGE : STATE_DAMAGED);
    return false;
  }
  // A refused state is put back, but the machine is not its power-on's any more.
  adapter.fresh = 0;
  if (b->load_state(static_cast<const uint8_t *>(data), size)) {
    b->render_screen();
    adapter.audio.reset();
    return true;
  }
  put_message(error, error_size, STATE_DAMAGED);
  return false;
}

void adapter_rewind_reset() {
  if (adapter.booted) adapter.holder->rewind_base_valid = 0;
}

// ---------------------------------------------------------------- NVRAM

bool adapter_build_nvram_image(std::vector<uint8_t> &out) {
  out.clear();
  const board *machine = adapter.booted ? live_board() : nullptr;
  if (!machine) return true;
  const board &b = *machine;
  try {
    if (alloc_fault_due()) throw std::bad_alloc();
    out.assign({'V', 'E', 'L', 'N'});
    std::vector<uint8_t> part;
    b.rtc.save_eeprom(part);
    out.insert(out.end(), part.begin(), part.end());
    b.save_nand_changes(part);
    out.insert(out.end(), part.begin(), part.end());
  } catch (const std::bad_alloc &) {
    std::vector<uint8_t>().swap(out);
    return false;
  }
  return true;
}

bool nvram_image_valid(const uint8_t *data, size_t size, std::string &why) {
  if (size < NVRAM_MIN_IMAGE_BYTES || !data) {
    why = "too short";
    return false;
  }
  if (std::memcmp(data, "VELN", 4) != 0) {
    why = "not an NVRAM image";
    return false;
  }
  switch (check_block_list(data + NVRAM_HEADER_BYTES, size - NVRAM_HEADER_BYTES, NAND_BLOCK_COUNT, NAND_BLOCK_BYTES)
              .fault) {
    case block_list_fault::none: return true;
    case block_list_fault::length: why = "its length does not match its NAND block count"; return false;
    case block_list_fault::index_range:
    case block_list_fault::index_order: why = "a NAND block index is out of range or out of order"; return false;
  }
  return false;
}

size_t adapter_nvram_save(void *buffer, size_t capacity) {
  if (!adapter.booted) return 0;
  std::vector<uint8_t> image;
  if (!adapter_build_nvram_image(image)) return out_of_memory<size_t>(0);
  // The NAND changes are the game's saved data: they are never cut away.
  // An image larger than the buffer is not written; its length tells the
  // caller how much room it needs.
  if (!buffer || image.size() > capacity) {
    log_printf("NVRAM image needs %zu bytes; the buffer holds %zu", image.size(), capacity);
    return image.size();
  }
  std::memcpy(buffer, image.data(), image.size());
  adapter.last_image = std::move(image);
  return adapter.last_image.size();
}

bool adapter_nvram_load(const void *data, size_t size) {
  if (!adapter.booted) return false;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  std::string why;
  // A truncated or crafted file would otherwise power the board on with a
  // partial block list; the running game is kept as it is instead.
  if (!nvram_image_valid(bytes, size, why)) {
    log_printf("NVRAM image refused (%s, %zu bytes)", why.c_str(), size);
    return false;
  }
  try {
    request_power_on(bytes + 4, NVRAM_EEPROM_BYTES, bytes + NVRAM_HEADER_BYTES, size - NVRAM_HEADER_BYTES);
    adapter.last_image.assign(bytes, bytes + size);
  } catch (const std::bad_alloc &) {
    // Running on from a cleared NVRAM would write it over the player's file:
    // the game ends instead.
    log_printf("NVRAM image not restored: %s", OUT_OF_MEMORY_MESSAGE);
    drop_board();
    adapter.out_of_memory = 1;
    return false;
  }
  adapter.audio.reset();
  return true;
}

bool adapter_nvram_changed() {
  if (!adapter.booted) return false;
  // An image that cannot be built counts as changed: the save that follows
  // then says why it failed.
  std::vector<uint8_t> image;
  return !adapter_build_nvram_image(image) || image != adapter.last_image;
}

// ---------------------------------------------------------------- information lines

bool adapter_info_current_game(char *buffer, size_t size) {
  if (!adapter.booted) return false;
  std::snprintf(buffer, size, "%s", rom_set_by_index(static_cast<uint32_t>(adapter.game_index)).title);
  return true;
}

bool adapter_info_recompiled_code(char *buffer, size_t size) {
  const board *machine = adapter.booted ? live_board() : nullptr;
  if (!machine) return false;
  const board &b = *machine;
  if (!b.cpu.lookup_hook) {
    std::snprintf(buffer, size, "SH-3: interpreter");
    return true;
  }
  const uint64_t native = b.cpu.cycles_in_blocks, interpreted = b.cpu.cycles_interpreted;
  const double share =
      native + interpreted ? 100.0 * static_cast<double>(native) / static_cast<double>(native + interpreted) : 0.0;
  const unsigned insns = b.recompiler ? b.recompiler->insns_translated : 0u;
  std::snprintf(buffer, size, "SH-3 native %.2f%% (%u insns)", share, insns);
  return true;
}
