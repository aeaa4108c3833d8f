#include "board/board.h"

#include <ctime>
#include <new>

#include "board/nand_change_block.h"
#include "machine/out_of_memory.h"
#include "recomp/recompiler.h"

board *current_board = nullptr;

namespace {

constexpr int64_t SOUND_TIMER_ATTOSECONDS = 20000000000000000LL;  // 20 ms
constexpr int64_t QUANTUM_ATTOSECONDS = 16666666666666666LL;      // 1/60 s
constexpr uint32_t RTC_CLOCK_HZ = 32768;

}  // namespace

// ---------------------------------------------------------------- callbacks

void board_cpu_run_cb(void *) { current_board->cpu.run(); }
void board_cpu_set_input_cb(void *, int32_t line, int32_t state) { current_board->cpu.apply_input_line(line, state); }
void board_cpu_reset_cb(void *) { current_board->cpu.reset(); }
void board_sound_timer_cb(void *, int32_t) { current_board->update_sound(); }
void board_wake_timer_cb(void *, int32_t param) { current_board->maincpu.trigger(param); }
void board_rtc_timer_cb(void *, int32_t) { current_board->rtc.tick(); }
void board_vblank_timer_cb(void *, int32_t) { current_board->on_vblank(); }
void board_spare_timer_cb(void *, int32_t) {}
void board_line_timer_cb(void *, int32_t) { current_board->on_line_272(); }
void board_sound_stream_cb(void *) { current_board->update_sound(); }
uint64_t board_dip_read_cb(void *, uint32_t, uint32_t, ::blitter *) { return current_board->dip; }

sh3_block_fn board_block_lookup_cb(void *context, uint32_t pc, uint32_t *label) {
  int32_t found = 0;
  sh3_block_fn block = static_cast<::recompiler *>(context)->find_block(pc, found);
  *label = static_cast<uint32_t>(found);
  return block;
}

timer_callback board_timer_rebind(int32_t, void **user) {
  if (user) *user = current_board;
  return nullptr;
}

// ---------------------------------------------------------------- object

board::board() {
  scheduler.init();
  cpu.init();
  current_board = this;
}

board::~board() {
  // The worker may still be drawing; it must be idle before anything it
  // reads goes away. The blitter's own destructor then joins it.
  if (blitter.worker) blitter.wait_idle();
  release_timers();
  // Joins a compile still running; its modules point into the RAM and ROM
  // images, which go after it.
  delete recompiler;
  recompiler = nullptr;
  if (current_board == this) current_board = nullptr;
}

void board::release_timers() {
  for (sched_timer *t : timers) scheduler.timer_free(t);
  timers.clear();
  sound_timer = vblank_timer = spare_timer = line_timer = nullptr;
}

bool board::load_rom_set(uint32_t game_index, const char *path, std::string &error) {
  // The modules hold the old program image's address: they go first.
  cpu.lookup_hook = nullptr;
  cpu.lookup_ctx = nullptr;
  code_map = nullptr;
  delete recompiler;
  recompiler = nullptr;
  recompiler_ready = 0;
  rom = rom_images{};
  if (!rom_load_set(game_index, path, rom, error)) {
    rom = rom_images{};
    return false;
  }
  return true;
}

void board::save_nand_changes(std::vector<uint8_t> &out) const { ::save_nand_changes(nand, out); }

// ---------------------------------------------------------------- machine start

bool board::machine_start(const uint8_t *eeprom, size_t eeprom_length) {
  // 1. A fresh scheduler, the previous machine's timers released first.
  current_board = this;
  if (blitter.worker) blitter.wait_idle();
  release_timers();
  scheduler.init();

  // 2. Sound timer.
  sound_timer = scheduler.timer_alloc(&board_sound_timer_cb, this, TIMER_ID_SOUND);
  timers.push_back(sound_timer);
  sound_timer->adjust(sim_time::from_atto(SOUND_TIMER_ATTOSECONDS), 0, sim_time::from_atto(SOUND_TIMER_ATTOSECONDS));

  // 3. The processor's executing device and its wake timer.
  maincpu = exec_device{};
  maincpu.attach(&scheduler, "maincpu", BOARD_CPU_CLOCK);
  maincpu.icount_ptr = &cpu.state.icount;
  maincpu.run_cb = &board_cpu_run_cb;
  maincpu.set_input_cb = &board_cpu_set_input_cb;
  maincpu.reset_cb = &board_cpu_reset_cb;
  maincpu.user = this;
  sched_timer *wake = scheduler.timer_alloc(&board_wake_timer_cb, this, TIMER_ID_WAKE);
  timers.push_back(wake);
  maincpu.wake_timer = wake;

  // 4. The processor, its bus tables and on-chip timers.
  cpu.init();
  cpu.device = &maincpu;
  cpu.program = bus_table{this,
                          &board_program_read8,
                          &board_program_read16,
                          &board_program_read32,
                          &board_program_read64,
                          &board_program_write8,
                          &board_program_write16,
                          &board_program_write32,
                          &board_program_write64};
  cpu.io = bus_table{this,
                     &board_port_read8,
                     &board_port_read16,
                     &board_port_read32,
                     &board_port_read64,
                     &board_port_write8,
                     &board_port_write16,
                     &board_port_write32,
                     &board_port_write64};
  static const int32_t mode_pins[9] = {0, 0, 0, 0, 0, 1, 0, 1, 0};
  for (int i = 0; i < 9; i++) cpu.md[i] = mode_pins[i];
  cpu.input_clock = static_cast<int32_t>(BOARD_CPU_CLOCK);
  cpu.start();
  for (sched_timer *t : cpu.tmu_timer) timers.push_back(t);
  for (sched_timer *t : cpu.dma_timer) timers.push_back(t);
  timers.push_back(cpu.refresh_timer);
  timers.push_back(cpu.rtc_timer);

  // 5. Clock and EEPROM.
  rtc = rtc9701{};
  sched_timer *rtc_timer = scheduler.timer_alloc(&board_rtc_timer_cb, this, TIMER_ID_RTC);
  timers.push_back(rtc_timer);
  rtc.start(rtc_timer, RTC_CLOCK_HZ);
  rtc.load_eeprom(eeprom, eeprom_length);

  // 6. NAND flash from the ROM image.
  nand = nand_flash{};
  nand.configure();
  nand.load(rom.nand);
  if (!nand.configured()) return false;

  // 7. Screen timing and the raster timers.
  frame_period = 16660002665600426LL;
  line_period = 32539067706250LL;
  pixel_period = 63552866613LL;
  vblank_period = 0;
  vblank_timer = scheduler.timer_alloc(&board_vblank_timer_cb, this, TIMER_ID_VBLANK);
  spare_timer = scheduler.timer_alloc(&board_spare_timer_cb, this, TIMER_ID_SPARE);
  line_timer = scheduler.timer_alloc(&board_line_timer_cb, this, TIMER_ID_LINE);
  timers.push_back(vblank_timer);
  timers.push_back(spare_timer);
  timers.push_back(line_timer);
  vblank_start = sim_time::zero();
  vblank_timer->adjust(time_until_pos(240, 0), 0, sim_time::never());
  line_timer->adjust(time_until_pos(0, 0), 0, sim_time::never());
  vblank_start = sim_time::zero();
  vblank_end = vblank_start + sim_time::from_atto(vblank_period);

  // 8. Sound chip.
  ymz.free_decoders();
  ymz = ymz770{};
  ymz.update_hook = &board_sound_stream_cb;
  ymz.update_user = this;
  ymz.update_hook_ref = &ymz.update_hook;
  ymz.output_rate = BOARD_SAMPLE_RATE;
  ymz.attach_rom(rom.sound.data(), rom.sound.size());

  // 9. Sample clock.
  sound_clock = sample_clock{BOARD_SAMPLE_RATE, 62500000000000LL, 0, 0, 0};

  // 10. Blitter: the old worker joined and every buffer dropped by a fresh record.
  blitter.~blitter();
  new (&blitter)::blitter();
  blitter.read_hook = &board_dip_read_cb;
  blitter.hook_user = this;
  blitter.ram_size = MAIN_RAM_BYTES;
  blitter.ram_mask = MAIN_RAM_BYTES - 1;
  if (!blitter.start(scheduler)) return false;
  timers.push_back(blitter.busy_timer);

  // 11. Execution order and the scheduling quantum.
  scheduler.rebuild_execute_list();
  scheduler.add_quantum(QUANTUM_ATTOSECONDS, sim_time::never());
  return true;
}

// ---------------------------------------------------------------- power-on

bool board::power_on(const uint8_t *eeprom, size_t eeprom_length, const uint8_t *nand_block, size_t block_length) {
  try {
    return start_from_power_on(eeprom, eeprom_length, nand_block, block_length);
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool board::start_from_power_on(const uint8_t *eeprom, size_t eeprom_length, const uint8_t *nand_block,
                                size_t block_length) {
  current_board = this;
  // 1. RAMs, allocated once per board and cleared at every power-on.
  if ((!main_ram || !high_ram) && alloc_fault_due()) throw std::bad_alloc();
  if (!main_ram) main_ram.reset(new uint64_t[MAIN_RAM_BYTES / 8]);
  if (!high_ram) high_ram.reset(new uint64_t[HIGH_RAM_BYTES / 8]);
  std::fill_n(main_ram.get(), MAIN_RAM_BYTES / 8, 0);
  std::fill_n(high_ram.get(), HIGH_RAM_BYTES / 8, 0);
  high_ram_used.fill(0);
  // The program area is read by index: keep it whole even for a board that
  // was powered on without a set.
  if (rom.program.size() < PROGRAM_ROM_BYTES / 8) rom.program.resize(PROGRAM_ROM_BYTES / 8, 0);

  // The rewind bases describe the RAM just cleared no more: the next
  // capture must be a full one.
  rewind_base_valid = 0;
  rewind_ram_base.clear();
  rewind_vram_base.reset();

  // 2.
  frame_count = 0;
  nvram_changes = 0;
  rtc_lane_byte = 0;
  rtc_data_in = 0;
  rtc_clock = 0;
  rtc_reset = 1;

  // 3. Idle-loop data of the loaded set.
  const uint32_t game = static_cast<uint32_t>(rom.game_index);
  if (game < rom_default_catalogue().count) {
    const rom_set_info &set = rom_set_by_index(game);
    idle_poll_offset = set.idle_poll_offset;
    idle_loop_pc = set.idle_loop_pc;
  }

  // 4.-6.
  frame_buffer.assign(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, 0);
  sched_set_time_trigger(0);
  if (!machine_start(eeprom, eeprom_length)) return false;

  // 7. Changed NAND blocks. A damaged list is refused whole and the NAND
  // keeps the ROM image; nothing is reported from here.
  if (nand_block) {
    std::string error;
    restore_nand_changes(nand, nand_block, block_length, error);
  }

  // 8. Clock from the host's local time.
  rtc.set_local_time(std::time(nullptr));

  // 9. Resets.
  maincpu.pre_reset();
  cpu.reset();
  maincpu.post_reset();
  rtc.reset();
  // The board's image of the reset line says asserted (chip enable low); the
  // chip must agree, or clock edges before the game first raises chip
  // enable would shift bits into it.
  rtc.set_reset_line(rtc_reset);
  nand.reset();
  ymz.reset();
  blitter.reset();
  blitter.main_ram = reinterpret_cast<uint8_t *>(main_ram.get());
  blitter.reset();

  // 10.-11. Translated code.
  cpu.lookup_hook = nullptr;
  cpu.lookup_ctx = nullptr;
  code_map = nullptr;
  if (use_recompiler) setup_recompiler();
  if (use_recompiler && recompiler_ready) {
    code_map = recompiler->codemap.data();
    cpu.lookup_ctx = recompiler;
    cpu.lookup_hook = board_block_lookup_cb;
  }
  return true;
}

// Binds the recompiler to the program image, main RAM and the idle-poll word
// and translates the reset address on this thread, so that the first
// instruction already runs compiled. A failure leaves the message and the
// board on the interpreter; the next power-on tries again. A translation
// cache that cannot get its memory is dropped whole, which gives its
// tables back to the game.
void board::setup_recompiler() {
  try {
    bind_and_translate();
  } catch (const std::bad_alloc &) {
    delete recompiler;
    recompiler = nullptr;
    recompiler_ready = 0;
    recompiler_message = OUT_OF_MEMORY_MESSAGE;
  }
}

void board::bind_and_translate() {
  recomp_memory_map map;
  map.rom = reinterpret_cast<const uint8_t *>(rom.program.data());
  map.rom_size = PROGRAM_ROM_BYTES;
  map.ram = reinterpret_cast<uint8_t *>(main_ram.get());
  map.ram_base = MAIN_RAM_BASE;
  map.ram_size = MAIN_RAM_BYTES;
  map.idle_poll_addr = MAIN_RAM_BASE + idle_poll_offset;
  if (!recompiler_ready) {
    if (!recompiler) recompiler = new ::recompiler;
    recompiler_message.clear();
  }
  recompiler->bind_memory(map);
  recompiler_ready = recompiler->translate_now({0xA0000000u}, recompiler_message) ? 1 : 0;
}

// After every frame: installs a finished compile and hands the next batch of
// misses to a compile thread. A failed compile ends translated code for this
// board; the interpreter runs everything from the next instruction on.
void board::service_recompiler() {
  if (!cpu.lookup_hook || !recompiler) return;
  if (recompiler->miss_queue.empty() && !recompiler->job) return;
  std::string error;
  try {
    if (recompiler->service(error)) return;
  } catch (const std::bad_alloc &) {
    error = OUT_OF_MEMORY_MESSAGE;
  }
  recompiler_message = error;
  recompiler_ready = 0;
  use_recompiler = 0;
  cpu.lookup_hook = nullptr;
  cpu.lookup_ctx = nullptr;
}
