#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/nand_change_block.h"
#include "board/nand_flash.h"
#include "machine/byte_order.h"

namespace {

constexpr uint32_t PAGE = 2112;
constexpr uint32_t PAGES_PER_BLOCK = 64;
constexpr size_t BLOCK = size_t{PAGE} * PAGES_PER_BLOCK;  // 135,168
constexpr uint32_t BLOCKS = 1024;
constexpr size_t RECORD = 4 + BLOCK;
// The synthetic ROM image covers the first blocks; load fills the rest with 0xFF.
constexpr uint32_t IMAGE_BLOCKS = 12;

const std::vector<uint8_t> &rom_image() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> v(IMAGE_BLOCKS * BLOCK);
    std::mt19937 rng(1234);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return image;
}

// Drives the device the way the board's lane handlers do.
struct Nand {
  nand_flash n;
  uint32_t changes = 0;

  Nand() {
    n.configure();
    n.load(rom_image().data(), rom_image().size());
    n.reset();
  }
  // Back to the state after load and reset. Loading the 132 MiB array costs
  // far more than putting the dirty blocks back, so cases share devices.
  void fresh() {
    n.revert_dirty_blocks(rom_image().data(), rom_image().size());
    n.reset();
    n.address_cycle = 0;
    n.write_count = 0;
    changes = 0;
  }
  void cmd(uint8_t b) { changes += n.command_marking_dirty(b); }
  void addr(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) n.address(b);
  }
  void full_address(uint32_t column, uint32_t page) {
    addr({uint8_t(column), uint8_t(column >> 8), uint8_t(page), uint8_t(page >> 8)});
  }
  std::vector<uint8_t> read_page(uint32_t page, uint32_t column = 0, size_t count = PAGE) {
    cmd(0x00);
    full_address(column, page);
    cmd(0x30);
    std::vector<uint8_t> out(count);
    for (auto &b : out) b = n.read_data();
    return out;
  }
  uint8_t status() {
    cmd(0x70);
    return n.read_data();
  }
  void erase(uint32_t page) {
    cmd(0x60);
    addr({uint8_t(page), uint8_t(page >> 8)});
    cmd(0xD0);
  }
  const uint8_t *page_ptr(uint32_t page) const { return n.array.get() + size_t{page} * PAGE; }
  uint32_t dirty_count() const {
    uint32_t c = 0;
    for (uint8_t d : n.dirty_blocks) c += d;
    return c;
  }
};

// At most two devices per test process, each handed out fresh.
Nand &device(int which = 0) {
  static Nand devices[2];
  devices[which].fresh();
  return devices[which];
}

uint8_t image_byte(size_t offset) { return offset < rom_image().size() ? rom_image()[offset] : 0xFF; }

}  // namespace

TEST(NandFlash, LoadCopiesTheImageAndFillsTheRestWithFF) {
  Nand &d = device();
  ASSERT_EQ(d.n.array_bytes(), size_t{0x8400000});
  EXPECT_EQ(0, std::memcmp(d.n.array.get(), rom_image().data(), rom_image().size()));
  const uint8_t *tail = d.n.array.get() + rom_image().size();
  const size_t tail_len = d.n.array_bytes() - rom_image().size();
  EXPECT_EQ(tail[0], 0xFF);
  EXPECT_EQ(tail[tail_len - 1], 0xFF);
  EXPECT_EQ(std::memchr(tail, 0x00, tail_len), nullptr);
  EXPECT_EQ(d.n.dirty_blocks.size(), size_t{BLOCKS});
  EXPECT_EQ(d.dirty_count(), 0u);
}

TEST(NandFlash, IdAndStatusSequences) {
  Nand &d = device();
  d.cmd(0x90);
  d.addr({0x00});
  std::vector<uint8_t> id(5);
  for (auto &b : id) b = d.n.read_data();
  EXPECT_EQ(id, (std::vector<uint8_t>{0xEC, 0xF1, 0x00, 0x15, 0x00}));
  // The ID index is the address byte.
  d.cmd(0x90);
  d.addr({0x02});
  EXPECT_EQ(d.n.read_data(), 0x00);
  EXPECT_EQ(d.n.read_data(), 0x15);

  EXPECT_EQ(d.status(), 0xC0) << "after reset";
  EXPECT_FALSE(d.n.is_busy());
  d.cmd(0x80);
  d.full_address(0, 5);
  d.n.write_data(0x12);
  d.cmd(0x10);
  EXPECT_FALSE(d.n.is_busy()) << "a confirm finishes within the command";
  EXPECT_EQ(d.status(), 0xC0) << "after program";
  d.erase(5);
  EXPECT_EQ(d.status(), 0xC0) << "after erase";
  d.cmd(0xFF);
  EXPECT_EQ(d.status(), 0xC0) << "after 0xFF";
  EXPECT_EQ(d.n.read_data(), 0xC0) << "status mode keeps answering";
}

// Random programs (with random-data-input steps, odd columns and overlong
// data) and erases, against a model that ANDs on program and sets 0xFF on erase.
TEST(NandFlash, RandomProgramsAndErasesMatchReferenceModel) {
  Nand &d = device();
  // Blocks 0-7 lie inside the image; 1023 lies in its 0xFF fill.
  const std::vector<uint32_t> blocks = {0, 1, 2, 3, 4, 5, 6, 7, 1023};
  std::vector<std::vector<uint8_t>> model;
  for (uint32_t b : blocks) {
    std::vector<uint8_t> m(BLOCK);
    for (size_t i = 0; i < BLOCK; i++) m[i] = image_byte(b * BLOCK + i);
    model.push_back(std::move(m));
  }
  std::vector<uint8_t> dirty(BLOCKS, 0);
  std::mt19937 rng(99);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

  for (int op = 0; op < 400; op++) {
    const uint32_t slot = pick(static_cast<uint32_t>(blocks.size()));
    const uint32_t page = blocks[slot] * PAGES_PER_BLOCK + pick(PAGES_PER_BLOCK);
    uint8_t *mpage = model[slot].data() + size_t{page % PAGES_PER_BLOCK} * PAGE;
    if (pick(5) == 0) {
      d.erase(page);
      std::memset(model[slot].data(), 0xFF, BLOCK);
    } else {
      std::vector<uint8_t> buffer(PAGE, 0xFF);
      d.cmd(0x80);
      // Segments written at a column; the column wraps at the page end and at
      // most one page of bytes is taken per command.
      int segments = 1 + static_cast<int>(pick(3));
      for (int s = 0; s < segments; s++) {
        uint32_t column = pick(PAGE);
        const uint32_t len = pick(3) == 0 ? PAGE + pick(100) : pick(300);
        if (s == 0)
          d.full_address(column, page);
        else {
          d.cmd(0x85);
          d.addr({uint8_t(column), uint8_t(column >> 8)});
        }
        for (uint32_t k = 0; k < len; k++) {
          const auto v = static_cast<uint8_t>(rng());
          d.n.write_data(v);
          if (k < PAGE) buffer[column] = v;
          column = column + 1 == PAGE ? 0 : column + 1;
        }
      }
      d.cmd(pick(2) ? 0x10 : 0x15);
      for (uint32_t i = 0; i < PAGE; i++) mpage[i] &= buffer[i];
    }
    dirty[blocks[slot]] = 1;
    ASSERT_EQ(d.n.mode, nand_flash::MODE_IDLE);
    // Read back through the data lane now and then.
    if (op % 16 == 0) {
      ASSERT_EQ(d.read_page(page), std::vector<uint8_t>(mpage, mpage + PAGE)) << "op " << op;
    }
  }
  for (size_t s = 0; s < blocks.size(); s++)
    ASSERT_EQ(0, std::memcmp(d.n.array.get() + blocks[s] * BLOCK, model[s].data(), BLOCK)) << "block " << blocks[s];
  // Everything else is untouched and clean.
  for (uint32_t b = 8; b < IMAGE_BLOCKS; b++)
    ASSERT_EQ(0, std::memcmp(d.n.array.get() + b * BLOCK, rom_image().data() + b * BLOCK, BLOCK));
  EXPECT_EQ(d.n.dirty_blocks, dirty);
  EXPECT_EQ(d.changes, 400u);
}

TEST(NandFlash, ProgramTwiceAndsAndEraseClearsWholeBlock) {
  Nand &d = device();
  const uint32_t page = 3 * PAGES_PER_BLOCK + 17;
  const uint8_t first[4] = {0xF0, 0x3C, 0xFF, 0x00};
  const uint8_t second[4] = {0x0F, 0x3F, 0x81, 0xFF};
  for (const uint8_t *data : {first, second}) {
    d.cmd(0x80);
    d.full_address(100, page);
    for (int i = 0; i < 4; i++) d.n.write_data(data[i]);
    d.cmd(0x10);
  }
  const uint8_t *p = d.page_ptr(page);
  for (int i = 0; i < 4; i++) EXPECT_EQ(p[100 + i], image_byte(size_t{page} * PAGE + 100 + i) & first[i] & second[i]);
  EXPECT_EQ(p[99], image_byte(size_t{page} * PAGE + 99)) << "0xFF in the buffer keeps the byte";

  d.erase(page);  // any page of the block erases all 64
  const uint8_t *block = d.n.array.get() + 3 * BLOCK;
  for (size_t i = 0; i < BLOCK; i++) ASSERT_EQ(block[i], 0xFF) << i;
  EXPECT_EQ(0, std::memcmp(d.page_ptr(4 * PAGES_PER_BLOCK), rom_image().data() + 4 * BLOCK, BLOCK));
  EXPECT_EQ(0, std::memcmp(d.page_ptr(2 * PAGES_PER_BLOCK), rom_image().data() + 2 * BLOCK, BLOCK));
  EXPECT_EQ(d.n.dirty_blocks[3], 1);
  EXPECT_EQ(d.dirty_count(), 1u);
}

TEST(NandFlash, RandomDataInputKeepsTheBufferOfTheProgramCommand) {
  Nand &d = device();
  const uint32_t page = 70;
  d.cmd(0x80);
  d.full_address(0, page);
  d.n.write_data(0x00);
  d.n.write_data(0x01);
  d.cmd(0x85);
  d.addr({0x00, 0x08});  // column 2048: the spare area
  d.n.write_data(0x02);
  d.cmd(0x10);
  const uint8_t *p = d.page_ptr(page);
  const size_t base = size_t{page} * PAGE;
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(p[1], image_byte(base + 1) & 0x01);
  EXPECT_EQ(p[2048], image_byte(base + 2048) & 0x02);
  EXPECT_EQ(p[2], image_byte(base + 2));
}

// Commands that do not fit the mode send the device idle and change nothing.
TEST(NandFlash, RefusedCommandsAndOddAddresses) {
  struct Case {
    const char *name;
    std::vector<uint8_t> commands;  // each followed by the address bytes below, when any
    int address_bytes;              // after the first command
    uint8_t last;                   // the command under test
    uint8_t mode_after;
  };
  const Case cases[] = {
      {"0x10 idle", {}, 0, 0x10, nand_flash::MODE_IDLE},
      {"0x10 in read", {0x00}, 4, 0x10, nand_flash::MODE_IDLE},
      {"0xD0 in program", {0x80}, 4, 0xD0, nand_flash::MODE_IDLE},
      {"0x85 in read", {0x00}, 4, 0x85, nand_flash::MODE_IDLE},
      {"0x05 idle", {}, 0, 0x05, nand_flash::MODE_IDLE},
      {"0x05 in read", {0x00}, 4, 0x05, nand_flash::MODE_RANDOM_OUTPUT},
      {"0xE0 in read", {0x00}, 4, 0xE0, nand_flash::MODE_IDLE},
      {"0x01 large pages", {0x00}, 0, 0x01, nand_flash::MODE_IDLE},
      {"0x50 large pages", {0x00}, 0, 0x50, nand_flash::MODE_IDLE},
      {"0x30 after 3 address bytes", {0x00}, 3, 0x30, nand_flash::MODE_IDLE},
      {"0x30 after 4 address bytes", {0x00}, 4, 0x30, nand_flash::MODE_READ},
      {"0x65 not armed", {0x00}, 4, 0x65, nand_flash::MODE_IDLE},
      {"unknown 0x42", {0x00}, 4, 0x42, nand_flash::MODE_IDLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Nand &d = device();
    for (uint8_t b : c.commands) d.cmd(b);
    for (int i = 0; i < c.address_bytes; i++) d.n.address(static_cast<uint8_t>(i == 2 ? 9 : 0));
    d.cmd(c.last);
    EXPECT_EQ(d.n.mode, c.mode_after);
    EXPECT_EQ(d.dirty_count(), 0u);
    EXPECT_EQ(d.changes, 0u);
    EXPECT_EQ(0, std::memcmp(d.n.array.get(), rom_image().data(), rom_image().size()));
  }
}

TEST(NandFlash, ReadsPastThePageYieldFFAndStayOnThePage) {
  Nand &d = device();
  const uint32_t page = 9;
  const auto bytes = d.read_page(page, 2110, 6);
  EXPECT_EQ(bytes[0], d.page_ptr(page)[2110]);
  EXPECT_EQ(bytes[1], d.page_ptr(page)[2111]);
  for (int i = 2; i < 6; i++) EXPECT_EQ(bytes[i], 0xFF);
  EXPECT_EQ(d.n.page_address, page);
  // Columns up to 65,535 are addressable; none of them reaches past the page.
  EXPECT_EQ(d.read_page(page, 0xFFF0, 1)[0], 0xFF);
  // Random data output moves the column inside the same page.
  d.read_page(page, 0, 1);
  d.cmd(0x05);
  d.addr({0x10, 0x00});
  d.cmd(0xE0);
  EXPECT_EQ(d.n.mode, nand_flash::MODE_RANDOM_OUTPUT);
  EXPECT_EQ(d.n.read_data(), d.page_ptr(page)[0x10]);
}

// A data write whose column lies beyond the page has nowhere to go.
TEST(NandFlash, WritesBeyondThePageAreDropped) {
  Nand &d = device();
  const uint32_t page = 11;
  d.cmd(0x80);
  d.full_address(0xFFF0, page);
  for (int i = 0; i < 64; i++) d.n.write_data(0x00);
  d.cmd(0x85);
  d.addr({0x40, 0x08});  // 2112: one past the last byte
  d.n.write_data(0x00);
  d.cmd(0x10);
  EXPECT_EQ(0, std::memcmp(d.page_ptr(page), rom_image().data() + size_t{page} * PAGE, PAGE));
  EXPECT_EQ(d.n.dirty_blocks[0], 1) << "the confirm itself still counts";
}

TEST(NandFlash, UnconfiguredDeviceDoesNothing) {
  nand_flash n;
  n.reset();
  n.command(0x90);
  n.address(0);
  EXPECT_EQ(n.read_data(), 0);
  n.write_data(1);
  EXPECT_FALSE(n.command_marking_dirty(0x10));
  EXPECT_FALSE(n.is_busy());
  state_vector v;
  n.save_state(v);
  EXPECT_TRUE(v.empty());
}

// ------------------------------------------------------------- state section

namespace {

// Some work in progress: two dirty blocks and a half-filled page buffer.
void make_changes(Nand &d) {
  d.erase(5 * PAGES_PER_BLOCK + 3);
  d.cmd(0x80);
  d.full_address(7, 2 * PAGES_PER_BLOCK + 1);
  for (int i = 0; i < 300; i++) d.n.write_data(static_cast<uint8_t>(i * 7));
  d.cmd(0x10);
  d.cmd(0x80);
  d.full_address(1000, 600);
  for (int i = 0; i < 50; i++) d.n.write_data(static_cast<uint8_t>(i));
}

void expect_same(const nand_flash &a, const nand_flash &b) {
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.pointer_mode, b.pointer_mode);
  EXPECT_EQ(a.page_address, b.page_address);
  EXPECT_EQ(a.column, b.column);
  EXPECT_EQ(a.address_cycle, b.address_cycle);
  EXPECT_EQ(a.write_count, b.write_count);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.accumulated_status, b.accumulated_status);
  EXPECT_EQ(a.unique_id_mode, b.unique_id_mode);
  EXPECT_EQ(0, std::memcmp(a.page_buffer.get(), b.page_buffer.get(), PAGE));
  EXPECT_EQ(a.dirty_blocks, b.dirty_blocks);
  EXPECT_EQ(0, std::memcmp(a.array.get(), b.array.get(), a.array_bytes()));
}

}  // namespace

TEST(NandFlashState, RoundTripCarriesOnlyDirtyBlocks) {
  Nand &a = device();
  make_changes(a);
  state_vector saved;
  a.n.save_state(saved);
  ASSERT_EQ(saved.size(), 2137 + 2 * RECORD);
  EXPECT_EQ(saved[0], nand_flash::MODE_PROGRAM);
  EXPECT_EQ(get_u32(saved.data() + 2), 600u);
  EXPECT_EQ(get_u32(saved.data() + 6), 1050u);
  EXPECT_EQ(get_u32(saved.data() + 14), 50u);
  EXPECT_EQ(get_u32(saved.data() + 2133), 2u);
  EXPECT_EQ(get_u32(saved.data() + 2137), 2u);
  EXPECT_EQ(get_u32(saved.data() + 2137 + RECORD), 5u);

  // The target has a different dirty block of its own; the board reverts
  // dirty blocks to the image before the load, so afterwards exactly the
  // saved blocks differ from it.
  Nand &b = device(1);
  b.erase(9 * PAGES_PER_BLOCK);
  b.n.revert_dirty_blocks(rom_image().data(), rom_image().size());
  state_reader r(saved.data(), saved.size());
  b.n.load_state(r);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.pos, saved.size());
  expect_same(a.n, b.n);

  // The device carries on identically: finish the pending program.
  for (Nand *d : {&a, &b}) {
    d->n.write_data(0x00);
    d->cmd(0x15);
  }
  expect_same(a.n, b.n);
  state_vector again;
  b.n.save_state(again);
  state_vector again_a;
  a.n.save_state(again_a);
  EXPECT_EQ(again, again_a);
}

TEST(NandFlashState, ShortAndDamagedStreamsFailWithoutStrayWrites) {
  Nand &a = device();
  make_changes(a);
  state_vector saved;
  a.n.save_state(saved);

  // Cuts inside the fixed fields, the count, an index and a block.
  const size_t cuts[] = {
      0, 1, 5, 20, 2000, 2133, 2135, 2137, 2139, 2141, 2141 + 1000, 2137 + RECORD + 2, saved.size() - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Nand &b = device(1);
    state_reader r(saved.data(), cut);
    b.n.load_state(r);
    EXPECT_TRUE(r.failed);
    // A block that is cut short never reaches the array.
    if (cut < 2141 + BLOCK) {
      EXPECT_EQ(0, std::memcmp(b.n.array.get() + 2 * BLOCK, rom_image().data() + 2 * BLOCK, BLOCK));
    }
    EXPECT_EQ(0, std::memcmp(b.n.array.get() + 5 * BLOCK, rom_image().data() + 5 * BLOCK, BLOCK));
    EXPECT_LT(b.n.page_address, b.n.page_count);
  }

  struct Patch {
    const char *name;
    size_t at;
    uint32_t value;
  };
  // clang-format off
  const Patch patches[] = {
      {"block index 1024", 2137, 1024},
      {"block index 0xFFFFFFFF", 2137 + RECORD, 0xFFFFFFFF},
      {"page address past the array", 2, 65536},
      {"page address huge", 2, 0xFFFFFFFF},
      {"count larger than the records", 2133, 3},
      {"count huge", 2133, 0xFFFFFFFF},
  };
  // clang-format on
  for (const Patch &p : patches) {
    SCOPED_TRACE(p.name);
    state_vector bad = saved;
    put_u32(bad.data() + p.at, p.value);
    Nand &b = device(1);
    state_reader r(bad.data(), bad.size());
    b.n.load_state(r);
    EXPECT_TRUE(r.failed);
    EXPECT_LT(b.n.page_address, b.n.page_count);
    // Whatever was loaded, the bus stays inside the buffers.
    b.n.write_data(0);
    b.cmd(0x10);
    b.read_page(65535, 0xFFFF, 4);
  }
}

// A loaded column or counter that the bus never produces must not take the
// device outside its buffers (the sanitizer build checks the accesses).
TEST(NandFlashState, GarbledFieldsStayInsideTheBuffers) {
  Nand &a = device();
  state_vector saved;
  a.n.save_state(saved);
  std::mt19937 rng(5);
  for (int round = 0; round < 200; round++) {
    state_vector bad = saved;
    for (size_t i = 0; i < 21; i++) bad[i] = static_cast<uint8_t>(rng());
    bad[0] = static_cast<uint8_t>(rng() % 10);  // any mode, some invalid
    bad[2] = bad[3] = bad[4] = bad[5] = 0;
    if (rng() & 1) bad[2] = bad[3] = 0xFF;  // the very last page
    Nand &b = device(1);
    state_reader r(bad.data(), bad.size());
    b.n.load_state(r);
    ASSERT_FALSE(r.failed);
    for (int k = 0; k < 3000; k++) b.n.write_data(static_cast<uint8_t>(k));
    for (int k = 0; k < 3000; k++) b.n.read_data();
    b.cmd(static_cast<uint8_t>(rng() & 1 ? 0x10 : 0xD0));
  }
}

// ------------------------------------------------------------- NVRAM change block

TEST(NandChangeBlock, SaveAndRestoreRoundTrip) {
  Nand &a = device();
  std::vector<uint8_t> block = {1, 2, 3};
  save_nand_changes(a.n, block);
  EXPECT_EQ(block, (std::vector<uint8_t>{0, 0, 0, 0})) << "no change: four zero bytes";

  a.erase(5 * PAGES_PER_BLOCK);
  a.cmd(0x80);
  a.full_address(0, 2 * PAGES_PER_BLOCK + 63);
  a.n.write_data(0x00);
  a.cmd(0x10);
  save_nand_changes(a.n, block);
  ASSERT_EQ(block.size(), 4 + 2 * RECORD);
  EXPECT_EQ(get_u32(block.data() + 0), 2u);
  EXPECT_EQ(get_u32(block.data() + 4), 2u);
  EXPECT_EQ(get_u32(block.data() + 4 + RECORD), 5u);
  EXPECT_EQ(0, std::memcmp(block.data() + 8, a.n.array.get() + 2 * BLOCK, BLOCK));

  Nand &b = device(1);
  std::string error;
  ASSERT_TRUE(restore_nand_changes(b.n, block.data(), block.size(), error)) << error;
  EXPECT_EQ(b.n.dirty_blocks, a.n.dirty_blocks);
  EXPECT_EQ(0, std::memcmp(b.n.array.get(), a.n.array.get(), a.n.array_bytes()));
  std::vector<uint8_t> again;
  save_nand_changes(b.n, again);
  EXPECT_EQ(again, block) << "restored blocks are carried again";
}

TEST(NandChangeBlock, DamagedListsAreRefusedWhole) {
  Nand &a = device();
  a.erase(5 * PAGES_PER_BLOCK);
  a.erase(2 * PAGES_PER_BLOCK);
  std::vector<uint8_t> good;
  save_nand_changes(a.n, good);
  ASSERT_EQ(good.size(), 4 + 2 * RECORD);

  auto with_u32 = [](std::vector<uint8_t> v, size_t at, uint32_t value) {
    put_u32(v.data() + at, value);
    return v;
  };
  auto cut = [](std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> data;
    bool accepted;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  // clang-format off
  const Case cases[] = {
      {"count 3 with two records", with_u32(good, 0, 3), false},
      {"second record with 1000 data bytes", cut(good, 4 + RECORD + 4 + 1000), false},
      {"second record without its index", cut(good, 4 + RECORD + 2), false},
      {"index 1024", with_u32(good, 4, 1024), false},
      {"index 0xFFFFFFFF in the second record", with_u32(good, 4 + RECORD, 0xFFFFFFFF), false},
      {"descending indexes", with_u32(good, 4 + RECORD, 1), false},
      {"repeated index", with_u32(good, 4 + RECORD, 2), false},
      {"trailing byte", trailing, false},
      {"count 0xFFFFFFFF", with_u32(good, 0, 0xFFFFFFFF), false},
      {"count 1025 with 1025 records' worth of length", with_u32(std::vector<uint8_t>(4 + 1025 * RECORD, 0), 0, 1025), false},
      {"count 0", with_u32(good, 0, 0), true},
      {"three bytes", cut(good, 3), true},
      {"nothing", {}, true},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Nand &b = device(1);
    std::string error;
    EXPECT_EQ(restore_nand_changes(b.n, c.data.data(), c.data.size(), error), c.accepted);
    EXPECT_EQ(error.empty(), c.accepted) << error;
    EXPECT_EQ(b.dirty_count(), 0u);
    EXPECT_EQ(0, std::memcmp(b.n.array.get(), rom_image().data(), rom_image().size()));
  }
  Nand &b = device(1);
  std::string error;
  EXPECT_TRUE(restore_nand_changes(b.n, nullptr, 100, error));
}

// The array is a private view of the shared ROM image: what the game
// programs and erases must never reach the image, a second device or the
// next power-on's view, and a copy of the image must stand on its own.
TEST(NandFlash, SharedImageViewsAreCopyOnWrite) {
  shared_image image;
  ASSERT_TRUE(image.allocate(size_t{BLOCKS} * BLOCK));
  image.write(0, rom_image().data(), rom_image().size());
  std::memset(image.data() + rom_image().size(), 0xFF, image.size() - rom_image().size());
  const shared_image copy = image;

  Nand &d = device();
  d.n.load(image);
  nand_flash other;
  other.configure();
  other.load(image);
  ASSERT_EQ(0, std::memcmp(d.n.array.get(), image.data(), image.size()));

  d.erase(3 * PAGES_PER_BLOCK);  // block 3: all 0xFF in the view
  d.cmd(0x80);                   // page 0: programmed to zeros
  d.full_address(0, 0);
  for (uint32_t i = 0; i < PAGE; i++) d.n.write_data(0);
  d.cmd(0x10);
  ASSERT_EQ(d.dirty_count(), 2u);
  EXPECT_EQ(d.page_ptr(0)[0], 0);
  EXPECT_EQ(d.page_ptr(3 * PAGES_PER_BLOCK)[5], 0xFF);

  for (const shared_image *img : {static_cast<const shared_image *>(&image), &copy}) {
    EXPECT_EQ(0, std::memcmp(img->data(), rom_image().data(), rom_image().size()));
    EXPECT_EQ((*img)[rom_image().size()], 0xFF);
  }
  EXPECT_EQ(0, std::memcmp(other.array.get(), rom_image().data(), rom_image().size()));

  // Putting the blocks back from the image, and a fresh view, both give the image again.
  d.n.revert_dirty_blocks(image.data(), image.size());
  EXPECT_EQ(0, std::memcmp(d.n.array.get(), rom_image().data(), rom_image().size()));
  d.erase(0);
  d.n.load(image);
  EXPECT_EQ(d.dirty_count(), 0u);
  EXPECT_EQ(0, std::memcmp(d.n.array.get(), image.data(), image.size()));

  // An image of another size than the array is copied, the rest erased.
  shared_image small;
  ASSERT_TRUE(small.assign(BLOCK, 0x5A));
  d.n.load(small);
  EXPECT_EQ(d.n.array[BLOCK - 1], 0x5A);
  EXPECT_EQ(d.n.array[BLOCK], 0xFF);
  d.n.load(rom_image().data(), rom_image().size());  // the shared device as the other cases expect it
}
