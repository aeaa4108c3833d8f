// Board object, power-on, reset and frame timing.
#include <gtest/gtest.h>

#include <memory>

#include "board/nand_change_block.h"
#include "tests/board/board_game.h"
#include "tests/board/synthetic_roms.h"

namespace {

std::unique_ptr<board> make_board() {
  auto b = std::make_unique<board>();
  b->use_recompiler = 0;
  board_game::fill_rom(b->rom);
  return b;
}

void expect_timer_list(const board &b) {
  static const int32_t ids[16] = {10, 11, 100, 101, 102, 103, 104, 105, 106, 107, 108, 12, 13, 14, 15, 200};
  ASSERT_EQ(b.timers.size(), 16u);
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(b.timers[i]->id, ids[i]) << "place " << i + 1;
    EXPECT_EQ(b.timers[i]->sched, &b.scheduler);
  }
  EXPECT_EQ(b.timers[0], b.sound_timer);
  EXPECT_EQ(b.timers[1], b.maincpu.wake_timer);
  EXPECT_EQ(b.timers[12], b.vblank_timer);
  EXPECT_EQ(b.timers[13], b.spare_timer);
  EXPECT_EQ(b.timers[14], b.line_timer);
  EXPECT_EQ(b.timers[15], b.blitter.busy_timer);
}

TEST(BoardPowerOn, FirstPowerOnStateTimersAndTiming) {
  auto b = make_board();
  EXPECT_EQ(current_board, b.get());
  EXPECT_EQ(b->main_ram, nullptr);
  b->rewind_base_valid = 1;
  b->rewind_ram_base.assign(16, 1);
  b->power_on(nullptr, 0, nullptr, 0);
  expect_timer_list(*b);
  // A first power-on: blank EEPROM, the NAND as the image, nothing changed.
  std::vector<uint8_t> eeprom;
  b->rtc.save_eeprom(eeprom);
  EXPECT_EQ(eeprom, std::vector<uint8_t>(512, 0xFF));
  std::vector<uint8_t> changes{1, 2, 3};
  b->save_nand_changes(changes);
  EXPECT_EQ(changes, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(b->nand.array[2112 * 3 + 5], board_game::nand_byte(3, 5));
  // The clock starts held in reset, as the board's line image says: a clock
  // edge with chip enable low shifts nothing in.
  EXPECT_NE(b->rtc.reset_line, 0);
  b->write8(0x10C00001, 0x03);
  EXPECT_EQ(b->rtc.command, 0);
  EXPECT_EQ(b->rtc.bit_count, 0);
  b->write8(0x10C00001, 0x00);
  // The rewind base no longer describes the cleared RAM.
  EXPECT_EQ(b->rewind_base_valid, 0);
  EXPECT_TRUE(b->rewind_ram_base.empty());
  // Screen and sound timing.
  EXPECT_EQ(b->vblank_timer->expire, sim_time::from_atto(16660002665600426LL));
  EXPECT_EQ(b->line_timer->expire, sim_time::from_atto(8850626416100000LL));
  EXPECT_EQ(b->sound_timer->expire, sim_time::from_atto(20000000000000000LL));
  EXPECT_EQ(b->sound_timer->period, sim_time::from_atto(20000000000000000LL));
  EXPECT_TRUE(b->spare_timer->expire.is_never());
  // Without translated code the frame runs on the interpreter alone.
  b->run_frame();
  EXPECT_GT(b->cpu.cycles_interpreted, 0u);
  EXPECT_EQ(b->cpu.cycles_in_blocks, 0u);
  EXPECT_EQ(b->cpu.blocks_run, 0u);
}

// The sound chip's stream-update hook: a register write first renders every
// sample due before it, so that the write takes effect at its own time.
TEST(BoardFrames, SoundWriteRendersWhatIsDueFirst) {
  auto b = make_board();
  b->power_on(nullptr, 0, nullptr, 0);
  b->audio.clear();
  b->scheduler.base_time = sim_time{0, 62500000000000LL * 5 + 1};
  b->write8(YMZ_WINDOW, 0x01);  // latches the main volume register: no update
  EXPECT_EQ(b->audio.size(), 0u);
  b->write8(YMZ_WINDOW + 1, 0x40);  // its data: samples 0 to 5 first
  EXPECT_EQ(b->audio.size(), 6u);
  EXPECT_EQ(b->ymz.main_volume, 0x40);
}

TEST(BoardPowerOn, PowerOnAgainClearsAndRebuilds) {
  auto b = make_board();
  b->power_on(nullptr, 0, nullptr, 0);
  for (int f = 0; f < 3; f++) b->run_frame();
  ASSERT_EQ(b->frame_count, 3u);
  b->write32(0x0C000200, 0x12345678);
  b->write32(0xF0000200, 0x12345678);
  uint64_t *ram = b->main_ram.get();
  b->power_on(nullptr, 0, nullptr, 0);
  EXPECT_EQ(b->main_ram.get(), ram);  // kept, only cleared
  EXPECT_EQ(b->read32(0x0C000200), 0u);
  EXPECT_EQ(b->read32(0xF0000200), 0u);
  EXPECT_EQ(b->frame_count, 0u);
  EXPECT_TRUE(b->scheduler.time().is_zero());
  expect_timer_list(*b);
  b->run_frame();
  EXPECT_EQ(b->frame_count, 1u);
  EXPECT_EQ(b->scheduler.time(), sim_time::from_atto(16660002665600426LL));
}

TEST(BoardPowerOn, NvramPartsComeBack) {
  auto b = make_board();
  b->power_on(nullptr, 0, nullptr, 0);
  // Erase block 5 and program page 2 of block 2 through the bus.
  b->write8(0x10000001, 0x60);
  b->write8(0x10000002, 0x40);
  b->write8(0x10000002, 0x01);
  b->write8(0x10000001, 0xD0);
  b->write8(0x10000001, 0x80);
  const uint8_t addr[4] = {0, 0, 2 * 64 + 2, 0};
  for (uint8_t a : addr) b->write8(0x10000002, a);
  b->write8(0x10000000, 0x00);
  b->write8(0x10000001, 0x10);
  EXPECT_EQ(b->nvram_changes, 2u);
  std::vector<uint8_t> block, eeprom(512);
  b->save_nand_changes(block);
  ASSERT_EQ(block.size(), 4u + 2u * 135172u);
  EXPECT_EQ(block[4], 2);
  EXPECT_EQ(block[4 + 135172], 5);
  for (size_t i = 0; i < eeprom.size(); i++) eeprom[i] = static_cast<uint8_t>(i * 7);

  b->power_on(eeprom.data(), eeprom.size(), block.data(), block.size());
  std::vector<uint8_t> eeprom_back, block_back;
  b->rtc.save_eeprom(eeprom_back);
  EXPECT_EQ(eeprom_back, eeprom);
  b->save_nand_changes(block_back);
  EXPECT_EQ(block_back, block);  // restored blocks are dirty again
  EXPECT_EQ(b->nand.array[static_cast<size_t>(5 * 64) * 2112], 0xFF);
  EXPECT_EQ(b->nand.array[static_cast<size_t>(2 * 64 + 2) * 2112], 0x00);
  EXPECT_EQ(b->nvram_changes, 0u);

  // A damaged list is refused whole; the NAND keeps the image.
  block.resize(block.size() - 1000);
  b->power_on(nullptr, 0, block.data(), block.size());
  b->save_nand_changes(block_back);
  EXPECT_EQ(block_back, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(b->nand.array[static_cast<size_t>(5 * 64) * 2112], board_game::nand_byte(5 * 64, 0));
}

TEST(BoardFrames, HaltedProcessorStillCountsFramesWithoutInterrupt) {
  auto b = make_board();
  b->power_on(nullptr, 0, nullptr, 0);
  b->maincpu.suspend(SUSPEND_HALT, true);
  b->run_frame();
  b->run_frame();
  EXPECT_EQ(b->frame_count, 2u);
  EXPECT_EQ(b->cpu.irq_line_state[2], 0);
  EXPECT_EQ(b->scheduler.time(), sim_time::from_atto(2 * 16660002665600426LL));
  EXPECT_EQ(b->cpu.insns_interpreted, 0u);
}

TEST(BoardFrames, SoundUpdateRendersWhatIsDue) {
  auto b = make_board();
  b->power_on(nullptr, 0, nullptr, 0);
  sample_clock &c = b->sound_clock;
  c.second = 0;
  c.index = 15990;
  b->scheduler.base_time = sim_time{1, 0};
  b->audio.clear();
  b->update_sound();
  EXPECT_EQ(b->audio.size(), 10u);
  EXPECT_EQ(c.second, 1);
  EXPECT_EQ(c.index, 0u);
  EXPECT_EQ(c.total, 10);
  b->update_sound();  // same time: nothing more
  EXPECT_EQ(b->audio.size(), 10u);
  b->scheduler.base_time = sim_time{1, 62500000000000LL * 3 + 1};
  b->update_sound();  // samples 0-3 of second 1 lie before now
  EXPECT_EQ(c.index, 4u);
  EXPECT_EQ(b->audio.size(), 14u);
  b->scheduler.base_time = sim_time{1, 62500000000000LL * 4};
  b->update_sound();  // sample 4 lies exactly at now: not yet
  EXPECT_EQ(b->audio.size(), 14u);
}

TEST(BoardObject, DestructionClearsCurrentBoard) {
  auto a = make_board();
  a->power_on(nullptr, 0, nullptr, 0);
  a->run_frame();
  a.reset();
  EXPECT_EQ(current_board, nullptr);
  auto b = make_board();
  auto c = make_board();
  EXPECT_EQ(current_board, c.get());
  b.reset();  // another board's destruction leaves it alone
  EXPECT_EQ(current_board, c.get());
}

TEST(BoardObject, RecompilerRequestedTranslatesTheResetAddress) {
  auto b = make_board();
  b->use_recompiler = 1;
  b->power_on(nullptr, 0, nullptr, 0);
  EXPECT_EQ(b->recompiler_ready, 1);
  EXPECT_EQ(b->recompiler_message, "");
  EXPECT_EQ(b->cpu.lookup_hook, &board_block_lookup_cb);
  b->run_frame();
  EXPECT_GT(b->cpu.blocks_run, 0u);
}

TEST(BoardObject, LoadsAndRunsASyntheticRomSet) {
  board b;
  b.use_recompiler = 0;
  std::string error;
  EXPECT_FALSE(b.load_rom_set(0, "/nonexistent/set", error));
  EXPECT_FALSE(error.empty());
  const auto &paths = synthetic_roms::synthetic_rom_set(1);
  ASSERT_TRUE(b.load_rom_set(1, paths.zip.c_str(), error)) << error;
  b.power_on(nullptr, 0, nullptr, 0);
  EXPECT_EQ(b.idle_poll_offset, 0x2310u);
  EXPECT_EQ(b.idle_loop_pc, 0x0C05176Au);
  b.run_frame();
  // The boot program leaves its signature and counts after it.
  EXPECT_EQ(b.read32(0x0C000100), 0x524F4D31u);
  EXPECT_GT(b.read32(0x0C000104), 1000u);
}

}  // namespace
