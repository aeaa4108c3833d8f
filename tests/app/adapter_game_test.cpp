// The adapter's callbacks driving a real board that runs the synthetic game
// from a ROM-set folder: load, inputs, frames with sound, reset, the NVRAM
// image and its restore as the game sees it, and what happens without a game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/adapter.h"
#include "board/board.h"
#include "frontend/log.h"
#include "machine/byte_order.h"
#include "machine/error_reasons.h"
#include "machine/out_of_memory.h"
#include "recomp/recompiler.h"
#include "tests/app/game_set.h"
#include "tests/board/board_game.h"
#include "tests/support/test_support.h"

namespace {

using namespace board_game;

class AdapterGame : public ::testing::Test {
 protected:
  static inline std::string dir, set_folder;
  std::vector<int16_t> sound = std::vector<int16_t>(2 * 4096);

  static void SetUpTestSuite() {
    dir = test_support::make_temp_dir("adapter_game");
    set_folder = make_game_set(dir);
  }
  static void TearDownTestSuite() {
    adapter_release_board();
    test_support::remove_tree(dir);
  }

  void load(uint8_t interpreter = 1) {
    interpreter_switch = interpreter;  // the mailboxes do not depend on it; the interpreter starts fastest
    char error[512] = "";
    ASSERT_TRUE(adapter_load_rom_index(0, set_folder.c_str(), error, sizeof error)) << error;
    ASSERT_NE(adapter_board(), nullptr);
  }
  int32_t frames(int n) {
    int32_t total = 0;
    for (int i = 0; i < n; i++) {
      int32_t got = -1;
      EXPECT_EQ(adapter_run_frame(sound.data(), &got, nullptr, 0), 0);
      total += got;
    }
    return total;
  }
  static uint32_t mb(uint32_t index) { return mailbox(*adapter_board(), index); }
  static std::vector<uint8_t> saved_image() {
    std::vector<uint8_t> buffer(1 << 20);
    const size_t n = adapter_nvram_save(buffer.data(), buffer.size());
    buffer.resize(n);
    return buffer;
  }
  // The ROM image's first word of NAND page p, as the game reads it.
  static uint32_t rom_page_word(uint32_t page) {
    const uint8_t *p = adapter_board()->rom.nand.data() + static_cast<size_t>(page) * 2112;
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
};

TEST_F(AdapterGame, NvramImageSavedRestoredAndRefused) {
  load();
  EXPECT_EQ(adapter_rom_fingerprint(), rom_set_by_index(0).files[0].crc32);
  char line[96];
  ASSERT_TRUE(adapter_info_current_game(line, sizeof line));
  EXPECT_STREQ(line, "Vellacorde");
  ASSERT_TRUE(adapter_info_recompiled_code(line, sizeof line));
  EXPECT_STREQ(line, "SH-3: interpreter");

  // Sound: nothing until 1,200 samples (75 ms) have gathered.
  int32_t got = 0, first_sound_frame = -1;
  for (int f = 0; f < 10; f++) {
    ASSERT_EQ(adapter_run_frame(sound.data(), &got, nullptr, 0), 0);
    if (got > 0 && first_sound_frame < 0) first_sound_frame = f;
  }
  EXPECT_EQ(first_sound_frame, 4);  // 5 frames x 266.56 samples
  ASSERT_EQ(mb(MB_DONE), 1u);
  ASSERT_EQ(mb(MB_EEPROM_BACK), 0x5AC3u);
  EXPECT_EQ(mb(MB_EEPROM_BLANK), 0xFFFFu);
  EXPECT_EQ(mb(MB_NAND_PAGE), rom_page_word(5));
  EXPECT_NE(mb(MB_NAND_PAGE), 0xFFFFFFFFu);
  EXPECT_TRUE(adapter_nvram_changed());  // nothing saved yet

  // The game programmed a page of block 2 and erased block 5.
  const std::vector<uint8_t> image = saved_image();
  ASSERT_EQ(image.size(), 520u + 2 * 135172u);
  EXPECT_EQ(std::memcmp(image.data(), "VELN", 4), 0);
  EXPECT_EQ(image[4 + 16], 0xC3);  // EEPROM word 8, little-endian
  EXPECT_EQ(image[4 + 17], 0x5A);
  EXPECT_EQ(get_u32(image.data() + 516), 2u);
  EXPECT_EQ(get_u32(image.data() + 520), 2u);
  EXPECT_EQ(get_u32(image.data() + 520 + 135172), 5u);
  const uint8_t *rom2 = adapter_board()->rom.nand.data() + 2 * 135168;
  const uint8_t *block2 = image.data() + 524;
  for (size_t k = 0; k < 135168; k++) {
    const size_t page = k / 2112, col = k % 2112;
    const uint8_t want = page == 3 && col < 16 ? rom2[k] & (0xA0 + col) : rom2[k];
    ASSERT_EQ(block2[k], want) << k;
  }
  const uint8_t *block5 = image.data() + 520 + 135172 + 4;
  for (size_t k = 0; k < 135168; k++) ASSERT_EQ(block5[k], 0xFF) << k;
  EXPECT_FALSE(adapter_nvram_changed());

  // A buffer too small is left alone and told the size needed; the NAND
  // changes are never dropped.
  for (size_t capacity : {size_t{0}, size_t{519}, size_t{520}, image.size() - 1}) {
    std::vector<uint8_t> small(capacity + 1, 0xEE);
    EXPECT_EQ(adapter_nvram_save(small.data(), capacity), image.size()) << capacity;
    for (uint8_t byte : small) ASSERT_EQ(byte, 0xEE);
  }
  EXPECT_FALSE(adapter_nvram_changed());

  // Damaged images are refused and the running game goes on untouched.
  const uint64_t frame_before = adapter_board()->frame_count;
  const uint32_t game_frames_before = mb(MB_FRAMES);
  std::vector<uint8_t> bad[4] = {image, image, image, image};
  bad[0].resize(515);
  bad[1][0] = 'W';
  bad[2].pop_back();
  bad[3][520 + 135172] = 0x00;  // second block index 1024 (0x400)
  bad[3][520 + 135172 + 1] = 0x04;
  for (const std::vector<uint8_t> &b : bad) {
    EXPECT_FALSE(adapter_nvram_load(b.data(), b.size()));
    EXPECT_EQ(adapter_board()->frame_count, frame_before);
    EXPECT_EQ(mb(MB_FRAMES), game_frames_before);
  }
  EXPECT_FALSE(adapter_nvram_changed());

  // A good image powers the board on with it; the game reads back the
  // restored EEPROM word and a changed page of block 0.
  std::vector<uint8_t> stored(image.begin(), image.begin() + 520);
  stored[4 + 32] = 0x34;  // EEPROM word 16 := 0x1234
  stored[4 + 33] = 0x12;
  stored[516] = 3;
  const uint8_t entry0[4] = {0, 0, 0, 0};
  stored.insert(stored.end(), entry0, entry0 + 4);
  const uint8_t *rom0 = adapter_board()->rom.nand.data();
  stored.insert(stored.end(), rom0, rom0 + 135168);
  const uint8_t page5[16] = {0xDE, 0xC0, 0xDE, 0x01, 0x02, 0x03, 0x04, 0x05,
                             0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
  std::memcpy(&stored[524 + 5 * 2112], page5, sizeof page5);
  stored.insert(stored.end(), image.begin() + 520, image.end());
  ASSERT_TRUE(adapter_nvram_load(stored.data(), stored.size()));
  EXPECT_EQ(adapter_board()->frame_count, 0u);
  EXPECT_FALSE(adapter_nvram_changed());
  frames(10);
  ASSERT_EQ(mb(MB_DONE), 1u);
  EXPECT_EQ(mb(MB_EEPROM_BLANK), 0x1234u);
  EXPECT_EQ(mb(MB_NAND_PAGE), 0xDEC0DE01u);
  EXPECT_EQ(mb(MB_NAND_PAGE + 3), 0x0A0B0C0Du);
  // The game wrote the same bytes again: no change to save.
  EXPECT_FALSE(adapter_nvram_changed());
  std::vector<uint8_t> eeprom;
  adapter_board()->rtc.save_eeprom(eeprom);
  eeprom[100] ^= 1;
  adapter_board()->rtc.load_eeprom(eeprom.data(), eeprom.size());
  EXPECT_TRUE(adapter_nvram_changed());

  // Eight changed blocks no longer fit the frontend's 1 MiB buffer: the
  // adapter asks for the room it needs and keeps every block.
  std::vector<uint8_t> eight(image.begin(), image.begin() + 520);
  eight[516] = 8;
  for (uint8_t blk = 10; blk < 18; blk++) {
    const uint8_t index[4] = {blk, 0, 0, 0};
    eight.insert(eight.end(), index, index + 4);
    eight.insert(eight.end(), 135168, blk);
  }
  ASSERT_EQ(eight.size(), 1081896u);
  ASSERT_TRUE(adapter_nvram_load(eight.data(), eight.size()));
  std::vector<uint8_t> room(2 << 20, 0xEE);
  EXPECT_EQ(adapter_nvram_save(room.data(), 1 << 20), eight.size());
  EXPECT_EQ(room[0], 0xEE);
  ASSERT_EQ(adapter_nvram_save(room.data(), room.size()), eight.size());
  EXPECT_TRUE(std::equal(eight.begin(), eight.end(), room.begin()));
  EXPECT_FALSE(adapter_nvram_changed());
}

TEST_F(AdapterGame, InputsResetAndNoGame) {
  load();
  const struct {
    uint32_t word, board;
  } inputs[] = {{0x3, 0x0}, {0x7, 0x4}, {0x301, 0x1}, {0xFFF, 0x0F0}, {0x7FFFFF, 0x7FF0F0}, {0x40010, 0x40010}, {0, 0}};
  for (const auto &c : inputs) {
    adapter_set_inputs(c.word);
    EXPECT_EQ(adapter_board()->inputs, c.board) << std::hex << c.word;
  }

  // Reset keeps the NVRAM: the game reads an EEPROM word it never wrote.
  frames(3);
  EXPECT_EQ(mb(MB_EEPROM_BLANK), 0xFFFFu);
  std::vector<uint8_t> eeprom;
  adapter_board()->rtc.save_eeprom(eeprom);
  eeprom[32] = 0x21;
  eeprom[33] = 0x43;
  adapter_board()->rtc.load_eeprom(eeprom.data(), eeprom.size());
  std::vector<uint8_t> before, after;
  adapter_build_nvram_image(before);
  ASSERT_GT(before.size(), 520u);
  adapter_reset();
  EXPECT_EQ(adapter_board()->frame_count, 0u);
  adapter_build_nvram_image(after);
  EXPECT_EQ(after, before);
  frames(3);
  EXPECT_EQ(mb(MB_EEPROM_BLANK), 0x4321u);

  // Validation answers for the set it is asked about.
  char error[300] = "";
  EXPECT_TRUE(adapter_validate_rom_game0(set_folder.c_str(), error, sizeof error)) << error;
  EXPECT_FALSE(adapter_validate_rom_game1(set_folder.c_str(), error, sizeof error));
  EXPECT_NE(std::string(error).find("this looks like the set for Vellacorde"), std::string::npos) << error;

  // A failed load keeps no board; every booted-only callback goes quiet.
  char small[8];
  EXPECT_FALSE(adapter_load_rom_game0((dir + "/missing.zip").c_str(), small, sizeof small));
  EXPECT_EQ(std::strlen(small), 7u);  // cut, terminated
  EXPECT_EQ(adapter_board(), nullptr);
  char line[96];
  EXPECT_EQ(adapter_rom_fingerprint(), 0u);
  EXPECT_FALSE(adapter_info_current_game(line, sizeof line));
  EXPECT_FALSE(adapter_info_recompiled_code(line, sizeof line));
  std::vector<uint8_t> buffer(1 << 20);
  EXPECT_EQ(adapter_nvram_save(buffer.data(), buffer.size()), 0u);
  EXPECT_FALSE(adapter_nvram_changed());
  EXPECT_FALSE(adapter_nvram_load(before.data(), before.size()));
  adapter_set_inputs(0x10);
  adapter_reset();
  adapter_rewind_reset();
  adapter_unload();
  EXPECT_EQ(adapter_board(), nullptr);
}

TEST_F(AdapterGame, StatesAndRewindThroughTheCallbacks) {
  load();
  frames(10);
  size_t size = 0;
  void *blob = adapter_save_state(&size);
  ASSERT_NE(blob, nullptr);
  ASSERT_GT(size, 20u);
  const std::vector<uint8_t> state(static_cast<uint8_t *>(blob), static_cast<uint8_t *>(blob) + size);
  std::free(blob);
  const uint32_t saved_frames = mb(MB_FRAMES);
  char error[200] = "";
  EXPECT_TRUE(adapter_check_state(state.data(), state.size(), error, sizeof error));

  frames(5);
  ASSERT_NE(mb(MB_FRAMES), saved_frames);
  ASSERT_TRUE(adapter_load_state(state.data(), state.size(), error, sizeof error)) << error;
  EXPECT_EQ(mb(MB_FRAMES), saved_frames);
  int32_t got = -1;
  adapter_run_frame(sound.data(), &got, nullptr, 0);
  EXPECT_EQ(got, 0);  // sound starts over after the jump

  // Another game's state, and a damaged body: refused with their messages,
  // the running game kept.
  std::vector<uint8_t> foreign = state;
  foreign[12] = 1;  // game index
  EXPECT_FALSE(adapter_check_state(foreign.data(), foreign.size(), error, sizeof error));
  EXPECT_STREQ(error, "This state belongs to another version, ROM revision or build of the runtime.");
  std::vector<uint8_t> cut(state.begin(), state.begin() + static_cast<long>(state.size() / 2));
  const uint32_t frames_now = mb(MB_FRAMES);
  EXPECT_FALSE(adapter_load_state(cut.data(), cut.size(), error, sizeof error));
  EXPECT_STREQ(error, "The state file is damaged or does not match this version.");
  EXPECT_EQ(mb(MB_FRAMES), frames_now);

  // Rewind: two captures four frames apart, one step back.
  void *base = adapter_rewind_capture(&size);
  ASSERT_NE(base, nullptr);
  std::free(base);
  frames(4);
  void *step = adapter_rewind_capture(&size);
  ASSERT_NE(step, nullptr);
  const uint32_t at_step = mb(MB_FRAMES);
  frames(4);
  EXPECT_TRUE(adapter_rewind_restore(step, size, 1));
  EXPECT_EQ(mb(MB_FRAMES), at_step);
  // A forgotten base refuses the step.
  adapter_rewind_reset();
  EXPECT_FALSE(adapter_rewind_restore(step, size, 1));
  std::free(step);
}

// A capture that fails says why in errno: memory only when memory ran out,
// a machine that has nothing to capture otherwise. A capture after it works.
TEST_F(AdapterGame, AFailedCaptureSaysWhy) {
  struct cause {
    const char *what;
    std::function<void()> make, undo;
    int error;
  };
  std::unique_ptr<vram_bitmap> kept;
  const cause causes[] = {
      {"memory", [] { alloc_fault_countdown = 1; }, [] { alloc_fault_countdown = 0; }, ENOMEM},
      {"no video memory", [&] { kept = std::move(adapter_board()->blitter.vram); },
       [&] { adapter_board()->blitter.vram = std::move(kept); }, CAPTURE_NO_MACHINE},
      {"no game", [] { adapter_unload(); }, [this] { load(); }, CAPTURE_NO_MACHINE},
  };
  load();
  for (const cause &c : causes) {
    SCOPED_TRACE(c.what);
    frames(2);
    c.make();
    size_t size = 0;
    errno = 0;
    void *blob = adapter_rewind_capture(&size);
    const int error = errno;
    c.undo();
    EXPECT_EQ(blob, nullptr);
    std::free(blob);
    EXPECT_EQ(error, c.error);
    frames(2);
    blob = adapter_rewind_capture(&size);
    EXPECT_NE(blob, nullptr);
    std::free(blob);
  }
  adapter_unload();
}

TEST_F(AdapterGame, TranslatedCodeReportsItsShare) {
  load(0);
  ASSERT_EQ(adapter_board()->use_recompiler, 1);
  // The game computes all frame long (an idle game's cycles are mostly the
  // idle loop's skipped time). Compiles finish on their own thread and are
  // installed at a frame's end.
  adapter_board()->write32(MAILBOX + 4 * MB_BUSY_MODE, 1);
  // Each compile is let finish before the next frame, so that the frame at
  // which translated code carries the game does not depend on the host's load.
  char line[96] = "";
  double share = -1;
  unsigned insns = 0;
  for (int f = 0; f < 3000; f++) {
    frames(1);
    const recompiler *rc = adapter_board()->recompiler;
    ASSERT_NE(rc, nullptr);
    if (rc->job) {
      ASSERT_TRUE(test_support::wait_until([rc] { return rc->job_done.load() == 1; }))
          << "the compile started in frame " << f + 1 << " did not finish";
    }
    ASSERT_TRUE(adapter_info_recompiled_code(line, sizeof line));
    ASSERT_EQ(std::sscanf(line, "SH-3 native %lf%% (%u insns)", &share, &insns), 2) << line;
    if (share > 50.0) break;
  }
  frames(10);
  ASSERT_EQ(mb(MB_DONE), 1u);
  ASSERT_TRUE(adapter_info_recompiled_code(line, sizeof line));
  ASSERT_EQ(std::sscanf(line, "SH-3 native %lf%% (%u insns)", &share, &insns), 2) << line;
  EXPECT_GT(share, 50.0) << line;
  EXPECT_LE(share, 100.0);
  EXPECT_GT(insns, 0u);
}

// What a load met by a failed allocation ended in.
enum load_outcome { REFUSED, ON_THE_INTERPRETER, GAME_ENDED, PLAYS };

class LoadOutOfMemory : public AdapterGame, public ::testing::WithParamInterface<size_t> {
 public:
  using AdapterGame::frames;
  using AdapterGame::load;
  using AdapterGame::saved_image;
  using AdapterGame::set_folder;

  const std::string log_path = dir + "/memory.log";
  std::string zip;
  std::vector<uint8_t> image;

  std::string log_text() const {
    const std::vector<uint8_t> b = test_support::read_file(log_path);
    return std::string(b.begin(), b.end());
  }
  const std::string &archive() {
    if (zip.empty()) {
      zip = dir + "/vellacrd.zip";
      make_game_set_zip(dir, zip);
    }
    return zip;
  }
  // A booted game after the fault: it runs, on the interpreter when the log
  // says that the translation cache found no memory.
  load_outcome running() {
    frames(3);
    char line[96] = "";
    EXPECT_TRUE(adapter_info_recompiled_code(line, sizeof line));
    const std::string log = log_text();
    if (log.find("SH-3 recompiler off (out of memory); using the interpreter") == std::string::npos &&
        log.find("SH-3 recompiler stopped (out of memory); continuing on the interpreter") == std::string::npos)
      return PLAYS;
    EXPECT_STREQ(line, "SH-3: interpreter");
    return ON_THE_INTERPRETER;
  }
  load_outcome loaded(const std::string &path, uint8_t interpreter) {
    interpreter_switch = interpreter;
    char error[512] = "";
    if (adapter_load_rom_index(0, path.c_str(), error, sizeof error)) return running();
    EXPECT_STREQ(error, "out of memory");
    EXPECT_EQ(adapter_board(), nullptr);
    EXPECT_EQ(adapter_rom_fingerprint(), 0u);
    return REFUSED;
  }
  // The NVRAM restore's power-on waits for the first frame: a machine that
  // cannot be built then ends the game, and nothing is left to write over
  // the player's NVRAM file.
  load_outcome restored() {
    EXPECT_TRUE(adapter_nvram_load(image.data(), image.size()));
    char error[300] = "";
    int32_t got = -1;
    if (adapter_run_frame(sound.data(), &got, error, sizeof error) == 0) return running();
    EXPECT_STREQ(error, "out of memory");
    EXPECT_EQ(got, 0);
    EXPECT_EQ(adapter_board(), nullptr);
    std::vector<uint8_t> buffer(1 << 20);
    EXPECT_EQ(adapter_nvram_save(buffer.data(), buffer.size()), 0u);
    EXPECT_FALSE(adapter_load_state(image.data(), image.size(), error, sizeof error));
    EXPECT_STREQ(error, "out of memory");
    std::vector<uint32_t> picture(320 * 240, 1);
    adapter_get_frame32(picture.data());
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0u), 320 * 240);
    return GAME_ENDED;
  }
};

struct memory_path {
  const char *name;
  void (*before)(LoadOutOfMemory &);  // not under the fault
  load_outcome (*act)(LoadOutOfMemory &);
  std::set<load_outcome> expected;
};

const memory_path memory_paths[] = {
    {"CheckingAnArchive",
     [](LoadOutOfMemory &t) { t.archive(); },
     [](LoadOutOfMemory &t) {
       char error[300] = "";
       if (adapter_validate_rom_index(0, t.archive().c_str(), error, sizeof error)) return PLAYS;
       EXPECT_STREQ(error, "out of memory");
       return REFUSED;
     },
     {REFUSED}},
    {"LoadingAnArchiveTranslated",
     [](LoadOutOfMemory &t) { t.archive(); },
     [](LoadOutOfMemory &t) { return t.loaded(t.archive(), 0); },
     {REFUSED, ON_THE_INTERPRETER}},
    {"LoadingAFolderOnTheInterpreter",
     [](LoadOutOfMemory &) {},
     [](LoadOutOfMemory &t) { return t.loaded(t.set_folder, 1); },
     {REFUSED}},
    {"RestoringNvramAfterALoadTranslated",
     [](LoadOutOfMemory &t) {
       if (t.image.empty()) {
         t.load();
         t.frames(12);
         t.image = t.saved_image();
         ASSERT_GT(t.image.size(), 520u);
       }
       t.load(0);
     },
     [](LoadOutOfMemory &t) { return t.restored(); },
     {GAME_ENDED, ON_THE_INTERPRETER}},
};

// Every large allocation of a game's load, made to fail in turn: the ROM
// regions and the archive read, the board's RAMs, the NAND's view of its
// image, video memory, the shadow RAM and the translation cache. Each must
// end in the one out-of-memory message, with no game left behind (or, for
// the translation cache, the game on the interpreter), never in an abort or
// a message that blames the files. The sweep runs until the path makes no
// further large allocation, and each path must show every outcome expected
// of it, so a fault point that stops being reached or handled shows up.
TEST_P(LoadOutOfMemory, EveryLargeAllocationCanFail) {
  const memory_path &path = memory_paths[GetParam()];
  std::set<load_outcome> seen;
  for (uint32_t n = 1;; n++) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    ASSERT_LT(n, 100u) << "the fault is never reached";
    log_open(log_path.c_str());
    path.before(*this);
    alloc_fault_countdown = n;
    const load_outcome got = path.act(*this);
    const bool failed = alloc_fault_countdown == 0;
    alloc_fault_countdown = 0;
    const std::string log = log_text();
    EXPECT_EQ(log.find("cannot"), std::string::npos) << log;
    if (!failed) {
      EXPECT_EQ(got, PLAYS) << log;
      break;
    }
    EXPECT_NE(got, PLAYS) << "a failed allocation went unnoticed\n" << log;
    seen.insert(got);
  }
  EXPECT_EQ(seen, path.expected);
  log_close();
  adapter_unload();
  interpreter_switch = 1;
}

INSTANTIATE_TEST_SUITE_P(Paths, LoadOutOfMemory, ::testing::Range<size_t>(0, std::size(memory_paths)),
                         [](const ::testing::TestParamInfo<size_t> &info) { return memory_paths[info.param].name; });

}  // namespace

namespace {

// A save met by a failed allocation: the path's own failure, with errno
// ENOMEM where its result has no room for a reason, and the game running on.
class SaveOutOfMemory : public AdapterGame, public ::testing::WithParamInterface<size_t> {
 public:
  using AdapterGame::frames;
  using AdapterGame::load;
  using AdapterGame::saved_image;

  std::vector<uint8_t> snapshot;  // the last rewind snapshot taken outside the fault

  // The board's saving state or null with errno ENOMEM; true when it worked.
  static bool blob_or_no_memory(void *blob, size_t size) {
    if (!blob) {
      EXPECT_EQ(errno, ENOMEM);
      return false;
    }
    EXPECT_GT(size, 0u);
    std::free(blob);
    return true;
  }
  std::vector<uint8_t> capture() {
    size_t n = 0;
    void *p = adapter_rewind_capture(&n);
    EXPECT_NE(p, nullptr);
    std::vector<uint8_t> out(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + n);
    std::free(p);
    return out;
  }
};

struct save_path {
  const char *name;
  void (*before)(SaveOutOfMemory &);  // not under the fault
  bool (*act)(SaveOutOfMemory &);     // true: saved; false: failed for want of memory
  uint32_t fault_points;              // the large allocations the save makes at least
};

const save_path save_paths[] = {
    // The stream's room, video memory's room in it and the copy for the
    // frontend; main RAM's packing buffer is the process's from the first
    // save on.
    {"SavingAState",
     [](SaveOutOfMemory &t) {
       if (!adapter_board()) t.load();
       t.frames(2);
       size_t n = 0;
       std::free(adapter_save_state(&n));
     },
     [](SaveOutOfMemory &) {
       size_t n = 0;
       void *blob = adapter_save_state(&n);
       return SaveOutOfMemory::blob_or_no_memory(blob, n);
     },
     3},
    // A capture after an earlier one: the change lists, the snapshot and the
    // copy for the frontend. A failed capture leaves the bases moved on, so
    // the snapshot before it must be refused from then on.
    {"CapturingARewindSnapshot",
     [](SaveOutOfMemory &t) {
       if (!adapter_board()) t.load();
       t.frames(2);
       t.snapshot = t.capture();
       t.frames(2);
     },
     [](SaveOutOfMemory &t) {
       size_t n = 0;
       void *blob = adapter_rewind_capture(&n);
       if (SaveOutOfMemory::blob_or_no_memory(blob, n)) return true;
       EXPECT_FALSE(adapter_rewind_restore(t.snapshot.data(), t.snapshot.size(), 1));
       return false;
     },
     3},
    // The first capture of a new board also takes the bases of RAM and video
    // memory.
    {"CapturingTheFirstRewindSnapshot",
     [](SaveOutOfMemory &t) {
       t.load();
       t.frames(2);
     },
     [](SaveOutOfMemory &) {
       size_t n = 0;
       void *blob = adapter_rewind_capture(&n);
       return SaveOutOfMemory::blob_or_no_memory(blob, n);
     },
     5},
    {"SavingTheNvramImage",
     [](SaveOutOfMemory &t) {
       if (!adapter_board()) t.load();
       t.frames(2);
     },
     [](SaveOutOfMemory &) {
       std::vector<uint8_t> buffer(1 << 20);
       const size_t n = adapter_nvram_save(buffer.data(), buffer.size());
       if (n == 0) {
         EXPECT_EQ(errno, ENOMEM);
       }
       return n > 520;
     },
     1},
    // An image that cannot be built to compare counts as changed, so that
    // the save that follows is tried and says why it failed.
    {"AskingWhetherTheNvramChanged",
     [](SaveOutOfMemory &t) {
       if (!adapter_board()) t.load();
       t.frames(12);  // the game has written its NVRAM by now
       t.saved_image();
     },
     [](SaveOutOfMemory &) { return !adapter_nvram_changed(); }, 1},
};

// Every large allocation of a save, made to fail in turn. Each must end in
// the save's own failure, never in an abort, and the game must go on: a
// frame runs, and the same save made again succeeds (a rewind snapshot taken
// then is one that restores).
TEST_P(SaveOutOfMemory, EveryLargeAllocationCanFail) {
  const save_path &path = save_paths[GetParam()];
  uint32_t faults = 0;
  for (uint32_t n = 1;; n++) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    ASSERT_LT(n, 100u) << "the fault is never reached";
    path.before(*this);
    errno = 0;
    alloc_fault_countdown = n;
    const bool saved = path.act(*this);
    const bool failed = alloc_fault_countdown == 0;
    alloc_fault_countdown = 0;
    if (!failed) {
      EXPECT_TRUE(saved);
      break;
    }
    EXPECT_FALSE(saved) << "a failed allocation went unnoticed";
    faults++;
    char error[300] = "";
    int32_t got = -1;
    EXPECT_EQ(adapter_run_frame(sound.data(), &got, error, sizeof error), 0) << error;
    EXPECT_TRUE(path.act(*this)) << "the save made again";
    if (std::string(path.name).find("Rewind") != std::string::npos) {
      const std::vector<uint8_t> later = capture();
      EXPECT_TRUE(adapter_rewind_restore(later.data(), later.size(), 1));
    }
  }
  EXPECT_GE(faults, path.fault_points);
  adapter_unload();
}

INSTANTIATE_TEST_SUITE_P(Paths, SaveOutOfMemory, ::testing::Range<size_t>(0, std::size(save_paths)),
                         [](const ::testing::TestParamInfo<size_t> &info) { return save_paths[info.param].name; });

}  // namespace

namespace {

std::vector<uint8_t> state_now() {
  size_t n = 0;
  void *p = adapter_save_state(&n);
  std::vector<uint8_t> out(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + n);
  std::free(p);
  return out;
}

}  // namespace

// A load, the NVRAM restore after it and the reset that starts the game make
// one power-on, done when the board is first used. The machine must be the
// one that powering on at every step gives, byte for byte in its full state,
// on the interpreter and with translated code.
TEST_F(AdapterGame, LoadRestoreAndResetAreOnePowerOn) {
  load();
  frames(12);
  std::vector<uint8_t> image = saved_image();
  // EEPROM words and a NAND block that the game does not write itself.
  for (size_t i = 4; i < 516; i++) image[i] = static_cast<uint8_t>(i * 7);
  const uint32_t blocks = get_u32(image.data() + 516);
  for (int k = 0; k < 4; k++) image.push_back(k == 0 ? 0xE8 : k == 1 ? 0x03 : 0);  // block 1000
  for (size_t k = 0; k < 135168; k++) image.push_back(static_cast<uint8_t>(k * 13 ^ k >> 8));
  image[516] = static_cast<uint8_t>(blocks + 1);

  // The power-on sets the clock from the host's time; both machines get the
  // same time right after it, before anything runs.
  auto same_clock = [] { adapter_board()->rtc.set_time(2024, 5, 6, 2, 7, 8, 9); };
  for (uint8_t interpreter : {1, 0}) {
    SCOPED_TRACE(interpreter ? "interpreter" : "translated code");
    load(interpreter);
    ASSERT_TRUE(adapter_nvram_load(image.data(), image.size()));
    adapter_reset();
    same_clock();
    const std::vector<uint8_t> deferred = state_now();
    frames(60);
    const std::vector<uint8_t> deferred_60 = state_now();

    load(interpreter);
    adapter_board();
    ASSERT_TRUE(adapter_nvram_load(image.data(), image.size()));
    adapter_board();
    adapter_reset();
    same_clock();
    EXPECT_TRUE(deferred == state_now()) << "after the power-on";
    frames(60);
    EXPECT_TRUE(deferred_60 == state_now()) << "60 frames later";
  }
  adapter_unload();
}
