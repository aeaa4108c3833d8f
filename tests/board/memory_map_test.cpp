// The processor's view of the board: RAM byte order, ROM and mirror, device
// windows and their byte lanes, register areas, ports and the idle-loop test.
#include <gtest/gtest.h>

#include <memory>

#include "tests/board/board_game.h"

namespace {

class MemoryMap : public ::testing::Test {
 protected:
  static inline std::unique_ptr<board> b;
  static void SetUpTestSuite() {
    b = std::make_unique<board>();
    b->use_recompiler = 0;
    board_game::fill_rom(b->rom);
    b->power_on(nullptr, 0, nullptr, 0);
  }
  static void TearDownTestSuite() { b.reset(); }
  void SetUp() override { current_board = b.get(); }
};

TEST_F(MemoryMap, RamAndRom) {
  {
    // Main RAM is big-endian in host words
    b->write8(0x0C000003, 0x5A);
    EXPECT_EQ(b->main_ram[0], 0x0000005A00000000ull);
    EXPECT_EQ(b->read16(0x0C000002), 0x005Au);
    EXPECT_EQ(b->read64(0x0C000000), 0x0000005A00000000ull);

    struct {
      int size;
      uint32_t address;
      uint64_t value;
      uint64_t word;  // host word 1 after the write, from zero
    } cases[] = {
        {1, 0x0C000008, 0x11, 0x1100000000000000ull},
        {1, 0x0C00000F, 0x22, 0x0000000000000022ull},
        {2, 0x0C00000A, 0xBEEF, 0x0000BEEF00000000ull},
        {2, 0x0C00000B, 0xBEEF, 0x0000BEEF00000000ull},  // odd address: its halfword
        {4, 0x0C00000C, 0x12345678, 0x0000000012345678ull},
        {8, 0x0C00000D, 0x0102030405060708ull, 0x0102030405060708ull},
    };
    for (const auto &c : cases) {
      b->main_ram[1] = 0;
      switch (c.size) {
        case 1: b->write8(c.address, static_cast<uint32_t>(c.value)); break;
        case 2: b->write16(c.address, static_cast<uint32_t>(c.value)); break;
        case 4: b->write32(c.address, static_cast<uint32_t>(c.value)); break;
        default: b->write64(c.address, c.value); break;
      }
      EXPECT_EQ(b->main_ram[1], c.word) << std::hex << c.address;
      uint64_t back = 0;
      switch (c.size) {
        case 1: back = b->read8(c.address); break;
        case 2: back = b->read16(c.address); break;
        case 4: back = b->read32(c.address); break;
        default: back = b->read64(c.address); break;
      }
      EXPECT_EQ(back, c.value) << std::hex << c.address;
    }
    // Main RAM ends at 0x0C7FFFFF; high RAM has its own words.
    b->write32(0x0C7FFFFC, 0xCAFEF00D);
    EXPECT_EQ(b->read32(0x0C7FFFFC), 0xCAFEF00Du);
    b->write16(0xF0FFFFFE, 0x1234);
    EXPECT_EQ(b->high_ram[0x1FFFFF], 0x0000000000001234ull);
    EXPECT_EQ(b->read16(0xF0FFFFFE), 0x1234u);
  }
  {
    // ROM is read-only and mirrored
    const std::vector<uint8_t> img = board_game::program_image();
    const uint64_t before = b->rom.program[0x1000 >> 3];
    b->write32(0x00001000, 0xFFFFFFFF);
    b->write8(0x00001000, 0);
    EXPECT_EQ(b->rom.program[0x1000 >> 3], before);
    for (uint32_t a : {0u, 1u, 6u, 0x123u}) {
      EXPECT_EQ(b->read8(a), img[a]);
      EXPECT_EQ(b->read8(0x200000 + a), img[a]);
    }
    EXPECT_EQ(b->read32(0x00000000), static_cast<uint32_t>(img[0] << 24 | img[1] << 16 | img[2] << 8 | img[3]));
  }
  {
    // Unmapped addresses read zero
    for (uint32_t a : {0x08000000u, 0x14000000u, 0x10800000u, 0x00400000u, 0x10000008u, 0x18000058u}) {
      b->write32(a, 0xFFFFFFFF);
      EXPECT_EQ(b->read8(a), 0u) << std::hex << a;
      EXPECT_EQ(b->read32(a), 0u) << std::hex << a;
      EXPECT_EQ(b->read64(a & ~7u), 0u) << std::hex << a;
    }
  }
}

TEST_F(MemoryMap, DeviceWindows) {
  {
    // NAND window lanes
    b->write8(0x10000001, 0xFF);  // command lane: reset
    b->write8(0x10000001, 0x90);  // read ID
    b->write8(0x10000002, 0x00);  // address lane
    // A 32-bit read asks lane 0 once: one ID byte, 0xFF in the other lanes.
    EXPECT_EQ(b->read32(0x10000000), 0xECFFFFFFu);
    EXPECT_EQ(b->read8(0x10000000), 0xF1u);
    EXPECT_EQ(b->read8(0x10000003), 0xFFu);  // no data read
    EXPECT_EQ(b->read8(0x10000000), 0x00u);
    EXPECT_EQ(b->read64(0x10000000), 0x15FFFFFFFFFFFFFFull);
    // Whole-word write: command in lane 1, address in lane 2, in ascending lanes.
    b->write16(0x10000000, 0x0000);  // lane 0 data (ignored outside program), lane 1 command 0x00
    for (int i = 0; i < 4; i++) b->write8(0x10000002, i == 2 ? 7 : 0);  // page 7
    b->write8(0x10000001, 0x30);
    EXPECT_EQ(b->read8(0x10000000), board_game::nand_byte(7, 0));
    EXPECT_EQ(b->read8(0x10000000), board_game::nand_byte(7, 1));
  }
  {
    // Clock lane drives data clock and chip enable
    b->write8(0x10C00001, 0x04);
    b->write8(0x10C00001, 0x00);
    const uint32_t changes = b->nvram_changes;
    ASSERT_NE(b->rtc.reset_line, 0);
    ASSERT_EQ(b->rtc.data_in, 0);
    b->write8(0x10C00001, 0x05);
    EXPECT_EQ(b->rtc.data_in, 1);
    EXPECT_EQ(b->rtc_clock, 0);
    EXPECT_EQ(b->rtc.reset_line, 0);
    EXPECT_EQ(b->nvram_changes, changes + 1);
    EXPECT_EQ(b->rtc_lane_byte, 0x05u);
    b->write8(0x10C00001, 0x05);  // unchanged lines still count
    EXPECT_EQ(b->nvram_changes, changes + 2);
    b->write8(0x10C00000, 0x07);  // other lanes do nothing
    EXPECT_EQ(b->nvram_changes, changes + 2);
    // Reads: 0xFE or the data-out bit in lane 1, 0 elsewhere.
    EXPECT_EQ(b->read8(0x10C00001) & 0xFE, 0xFEu);
    EXPECT_EQ(b->read8(0x10C00000), 0u);
    EXPECT_EQ(b->read32(0x10C00000) & 0xFF00FFFF, 0u);
    b->write8(0x10C00001, 0x00);
  }
  {
    // Sound chip lanes
    b->write16(0x10400000, 0x0180);  // lane 0 latches register 1, lane 1 writes it
    EXPECT_EQ(b->ymz.main_volume, 0x80);
    b->write8(0x10400002, 0x02);
    b->write8(0x10400003, 0x35);
    EXPECT_EQ(b->ymz.output_shift, 5);
    EXPECT_EQ(b->ymz.clip_mode, 3);
    EXPECT_EQ(b->read32(0x10400000), 0u);
    b->write16(0x10400000, 0x0100);
    b->write16(0x10400000, 0x0200);
  }
  {
    // Blitter window splits wide accesses
    b->write64(0x18000008, 0x0C000100000000FFull);  // register 2 = list address, register 3 ignored
    EXPECT_EQ(b->blitter.list_address, 0x0C000100u);
    b->main_ram[0x100 >> 3] = 0;  // an end word
    const uint64_t started = b->blitter.lists_started;
    b->write64(0x18000000, 1);  // register 0 gets 0, register 1 gets 1: a start
    EXPECT_EQ(b->blitter.lists_started, started + 1);
    b->dip = 0x5A;
    EXPECT_EQ(b->read32(0x18000050), 0x5Au);
    EXPECT_EQ(b->read64(0x18000050), 0x0000005A00000000ull);
    b->dip = 0;
    EXPECT_EQ(b->read64(0x18000020), 0x00000000FFFFFFFFull);  // registers 8 and 9
    b->write32(0x18000014, 0x12345678);
    EXPECT_EQ(b->blitter.scroll0_x, 0x12345678);
    b->write16(0x18000016, 0xAAAA);  // lower half of register 5
    EXPECT_EQ(b->blitter.scroll0_x, 0x1234AAAA);
    b->write32(0x18000014, 0);
  }
  {
    // Processor register areas
    b->write32(0xFFFFFE94, 0x00001234);  // TCOR0
    EXPECT_EQ(b->cpu.tcor[0], 0x1234u);
    EXPECT_EQ(b->read32(0xFFFFFE94), 0x1234u);
    b->write16(0x04000016, 0x0700);  // IPRC lower half: IRQ2's level
    EXPECT_EQ(b->cpu.iprc & 0xFFFF, 0x0700u);
    b->write16(0x04000016, 0x0000);
    b->write32(0x04000020, 0xABCD0000);  // SAR0
    EXPECT_EQ(b->cpu.sar[0], 0xABCD0000u);
    EXPECT_EQ(b->read32(0x04000020), 0xABCD0000u);
    b->write64(0x04000020, 0x1111111122222222ull);  // SAR0 and DAR0
    EXPECT_EQ(b->cpu.sar[0], 0x11111111u);
    EXPECT_EQ(b->cpu.dar[0], 0x22222222u);
  }
}

TEST_F(MemoryMap, PortsPresentInputsActiveLow) {
  struct {
    uint32_t inputs;
    uint32_t port;
    uint64_t value;
  } cases[] = {
      {0, 0x90, 0xFF},
      {INPUT_COIN1, 0x90, 0xFB},
      {INPUT_SERVICE_COIN | INPUT_P2_START, 0x90, 0xDE},
      {INPUT_P1_UP | INPUT_P1_BUTTON_A, 0x98, 0xEE},
      {0xFF, 0x98, 0x00},
      {INPUT_TEST_SWITCH, 0xA8, 0xFD},
      {0, 0xA8, 0xFF},
      {0xA500, 0xD0, 0x5A},
      {0xA500, 0x98, 0xFF},
      {0xFFFFFFFF, 0x88, 0},
      {0, 0xA0, 0xFF},
      {0, 0xC0, b->blitter.fpga_read()},
  };
  for (const auto &c : cases) {
    b->inputs = c.inputs;
    EXPECT_EQ(board_port_read64(nullptr, c.port), c.value) << std::hex << c.port << " " << c.inputs;
    EXPECT_EQ(board_port_read8(nullptr, c.port + 7), c.value & 0xFF);
  }
  // Through the processor's port data registers.
  b->inputs = INPUT_COIN1 | INPUT_P1_UP;
  EXPECT_EQ(b->read8(0x04000124), 0xFBu);
  EXPECT_EQ(b->read8(0x04000126), 0xFEu);
  b->inputs = 0;
}

TEST_F(MemoryMap, IdlePollSuspendsOnlyFromTheIdleLoop) {
  const uint32_t poll = MAIN_RAM_BASE + b->idle_poll_offset;
  ASSERT_EQ(b->idle_poll_offset, 0x24D8u);
  ASSERT_EQ(b->idle_loop_pc, 0x0C04A2AAu);
  b->write32(poll, 77);
  // clang-format off
  struct {
    uint32_t pc;
    uint32_t address;
    bool suspends;
  } cases[] = {
      {0x8C04A2AC, poll, true},  // idle pc + 2, any region bits
      {0x0C04A2AA, poll + 4, true},
      {0xAC04A2AA, poll + 7, true},
      {0x0C04A2A8, poll, false},
      {0x0C04A2AE, poll, false},
      {0x0C04A2AA, poll + 8, false},
      {0x0C04A2AA, poll - 1, false},
  };
  // clang-format on
  for (const auto &c : cases) {
    b->maincpu.next_suspend = 0;
    b->cpu.state.pc = c.pc;
    const uint32_t v = b->read32(c.address & ~3u);
    EXPECT_EQ((b->maincpu.next_suspend & SUSPEND_TRIGGER) != 0, c.suspends) << std::hex << c.pc << " " << c.address;
    if (c.address >= poll && c.address < poll + 4) {
      EXPECT_EQ(v, 77u);
    }
  }
  b->maincpu.next_suspend = 0;
  b->cpu.state.pc = 0x0C04A2AC;
  EXPECT_EQ(b->read64(poll) >> 32, 77u);  // the poll word is the upper half
  EXPECT_NE(b->maincpu.next_suspend & SUSPEND_TRIGGER, 0u);
  // Its wake timer fires 10 microseconds of emulated time later.
  EXPECT_EQ(b->maincpu.wake_timer->expire, b->scheduler.time() + sim_time::from_atto(IDLE_POLL_ATTOSECONDS));
  b->maincpu.next_suspend = 0;
  b->cpu.state.pc = 0;
}

}  // namespace
