// The synthetic game run headless, frame by frame, on the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "board/nand_change_block.h"
#include "sound/mpeg_audio.h"
#include "tests/board/board_game.h"

namespace {

using namespace board_game;

constexpr int FRAMES = 64;

// Inputs held during frame f (1-based) and what the ports must then read.
struct input_case {
  uint32_t word;
  uint8_t port_c, port_d, port_f, port_l;
};
const input_case INPUT_CASES[] = {
    {0, 0xFF, 0xFF, 0xFF, 0xFF},
    {INPUT_COIN1, 0xFB, 0xFF, 0xFF, 0xFF},
    {INPUT_P1_UP | INPUT_P1_BUTTON_A, 0xFF, 0xEE, 0xFF, 0xFF},
    {INPUT_SERVICE_COIN | INPUT_TEST_BUTTON | INPUT_P2_START, 0xDC, 0xFF, 0xFF, 0xFF},
    {INPUT_TEST_SWITCH | INPUT_COIN2 | INPUT_P1_START, 0xE7, 0xFF, 0xFD, 0xFF},
    {0x0000A503, 0xFF, 0xFC, 0xFF, 0x5A},
    {0x007FFFFF, 0xC0, 0x00, 0xFD, 0x00},
};
constexpr int INPUT_CASE_COUNT = sizeof INPUT_CASES / sizeof INPUT_CASES[0];

struct frame_record {
  sim_time end;
  uint64_t frame_count;
  uint32_t irq_count;
  uint32_t ports[4];
  uint64_t insns;
  int64_t samples_total;
  int64_t samples_due;
};

// Samples whose time lies before t: ceil(t / period).
int64_t samples_before(sim_time t) {
  const int64_t period = 62500000000000LL;
  return static_cast<int64_t>(t.seconds) * 16000 + (t.attoseconds + period - 1) / period;
}

class BoardGame : public ::testing::Test {
 protected:
  static inline std::unique_ptr<board> b;
  static inline std::vector<frame_record> frames;
  static inline std::vector<float> sound;
  static inline std::vector<uint32_t> first_picture;
  static inline std::vector<uint32_t> mailbox_after_first;
  static inline time_t power_on_time = 0;
  static inline uint32_t rtc_at_power_on[7] = {};

  static void SetUpTestSuite() {
    b = std::make_unique<board>();
    b->use_recompiler = 0;
    fill_rom(b->rom);
    power_on_time = std::time(nullptr);
    b->power_on(nullptr, 0, nullptr, 0);
    for (uint32_t r = 0; r < 7; r++) rtc_at_power_on[r] = b->rtc.read_register(r);
    for (int f = 1; f <= FRAMES; f++) {
      const input_case &in = INPUT_CASES[(f - 1) % INPUT_CASE_COUNT];
      b->inputs = in.word;
      const uint64_t insns_before = b->cpu.insns_interpreted;
      b->run_frame();
      sound.insert(sound.end(), b->audio.begin(), b->audio.end());
      frame_record r{};
      r.end = b->scheduler.time();
      r.frame_count = b->frame_count;
      r.irq_count = mailbox(*b, MB_IRQ_COUNT);
      r.ports[0] = mailbox(*b, MB_INPUT_C);
      r.ports[1] = mailbox(*b, MB_INPUT_D);
      r.ports[2] = mailbox(*b, MB_INPUT_F);
      r.ports[3] = mailbox(*b, MB_INPUT_L);
      r.insns = b->cpu.insns_interpreted - insns_before;
      r.samples_total = b->sound_clock.total;
      r.samples_due = samples_before(r.end);
      frames.push_back(r);
      if (f == 1) {
        first_picture = b->frame_buffer;
        for (uint32_t i = 0; i <= MB_DONE; i++) mailbox_after_first.push_back(mailbox(*b, i));
      }
    }
    // Render what is due up to the last frame's end, so the stream is whole.
    b->audio.clear();
    b->update_sound();
    sound.insert(sound.end(), b->audio.begin(), b->audio.end());
  }
  static void TearDownTestSuite() { b.reset(); }

  static uint32_t first_mb(uint32_t i) { return mailbox_after_first.at(i); }
};

TEST_F(BoardGame, DevicesAnsweredTheProgram) {
  {  // Program finished its checks in the first frame
    EXPECT_EQ(first_mb(MB_MAGIC), 0x47414D45u);
    EXPECT_EQ(first_mb(MB_DONE), 1u);
  }
  {  // NAND: ID, pages, program and erase
    EXPECT_EQ(first_mb(MB_NAND_ID), 0xECF10015u);
    for (uint32_t w = 0; w < 4; w++) {
      uint32_t want = 0;
      for (uint32_t k = 0; k < 4; k++) want = want << 8 | nand_byte(5, 4 * w + k);
      EXPECT_EQ(first_mb(MB_NAND_PAGE + w), want) << "word " << w;
    }
    // Programming only clears bits: the page keeps AND of old and new bytes.
    for (uint32_t w = 0; w < 4; w++) {
      uint32_t want = 0;
      for (uint32_t k = 0; k < 4; k++) want = want << 8 | (nand_byte(131, 4 * w + k) & (0xA0 + 4 * w + k));
      EXPECT_EQ(first_mb(MB_NAND_PROG + w), want) << "word " << w;
    }
    EXPECT_EQ(first_mb(MB_NAND_ERASED), 0xFFFFFFFFu);
    EXPECT_EQ(first_mb(MB_NAND_STATUS) & 0x41u, 0x40u);  // ready, no failure

    // The program and the erase made blocks 2 and 5 the NVRAM's changed blocks.
    std::vector<uint8_t> changes;
    b->save_nand_changes(changes);
    ASSERT_EQ(changes.size(), 4u + 2u * 135172u);
    EXPECT_EQ(changes[0], 2);
    EXPECT_EQ(changes[4], 2);
    EXPECT_EQ(changes[4 + 135172], 5);
  }
  {  // Clock read matches the local time set at power-on
    auto bcd = [](int v) { return static_cast<uint32_t>((v / 10) << 4 | (v % 10)); };
    std::tm lt{};
    localtime_r(&power_on_time, &lt);
    EXPECT_EQ(first_mb(MB_RTC + 6), bcd(lt.tm_year % 100));
    EXPECT_EQ(first_mb(MB_RTC + 5), bcd(lt.tm_mon + 1));
    EXPECT_EQ(first_mb(MB_RTC + 3), 1u << lt.tm_wday);
    // The program read the clock in the first frame, before the first tick.
    for (uint32_t r = 0; r < 7; r++) EXPECT_EQ(first_mb(MB_RTC + r), rtc_at_power_on[r]) << "register " << r;
  }
  {  // EEPROM round trip through the clock lane
    EXPECT_EQ(first_mb(MB_EEPROM_BACK), 0x5AC3u);
    EXPECT_EQ(first_mb(MB_EEPROM_BLANK), 0xFFFFu);
    std::vector<uint8_t> eeprom;
    b->rtc.save_eeprom(eeprom);
    EXPECT_EQ(eeprom[16], 0xC3);
    EXPECT_EQ(eeprom[17], 0x5A);
    EXPECT_GT(b->nvram_changes, 2u);  // two NAND confirms plus the lane writes
  }
  {  // High RAM
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 64; i++) sum += (i * 0x01010101u + 7) ^ i;
    EXPECT_EQ(first_mb(MB_HIGH_SUM), sum);
    EXPECT_EQ(b->read32(0xF0000000 + 4096 * 3), 3 * 0x01010101u + 7);
  }
  {  // Inputs echoed active low
    // Frame f runs with case f - 1; the program echoes the ports after each vblank.
    for (int f = 2; f <= FRAMES; f++) {
      const input_case &in = INPUT_CASES[(f - 1) % INPUT_CASE_COUNT];
      const frame_record &r = frames[f - 1];
      EXPECT_EQ(r.ports[0], in.port_c) << "frame " << f;
      EXPECT_EQ(r.ports[1], in.port_d) << "frame " << f;
      EXPECT_EQ(r.ports[2], in.port_f) << "frame " << f;
      EXPECT_EQ(r.ports[3], in.port_l) << "frame " << f;
    }
  }
}

TEST_F(BoardGame, FrameSoundAndIdleTiming) {
  {  // Frames end on the frame period and count interrupts
    for (int f = 1; f <= FRAMES; f++) {
      const frame_record &r = frames[f - 1];
      EXPECT_EQ(r.end, sim_time::from_atto(16660002665600426LL * f)) << "frame " << f;
      EXPECT_EQ(r.frame_count, static_cast<uint64_t>(f));
      // The vblank ends the frame; the processor takes its interrupt at the
      // start of the next one, so the handler has counted the earlier ones.
      EXPECT_EQ(r.irq_count, static_cast<uint32_t>(f - 1)) << "frame " << f;
    }
    EXPECT_NE(b->cpu.irq_line_state[2], 0);  // the last vblank's, not yet taken
    // The line timer fires 272 lines after each vblank.
    EXPECT_EQ(b->line_timer->expire, b->vblank_start + sim_time::from_atto(272 * 32539067706250LL));
  }
  {  // Samples follow emulated time
    int64_t gathered = 0;
    for (const frame_record &r : frames) {
      // Every update renders exactly the samples due before its time, so
      // after a frame no more than the frame's span can be missing.
      EXPECT_LE(r.samples_total, r.samples_due);
      EXPECT_GE(r.samples_total, r.samples_due - 20 * 16);  // at most 20 ms behind
    }
    gathered = static_cast<int64_t>(sound.size());
    EXPECT_EQ(gathered, b->sound_clock.total);
    EXPECT_EQ(gathered, samples_before(frames.back().end));
    // 64 frames pass one emulated second: 16,000 samples for it.
    ASSERT_GT(frames.back().end, (sim_time{1, 0}));
    EXPECT_EQ(samples_before(sim_time{1, 0}), 16000);
  }
  {  // Idle loop spins and costs few instructions
    // Idle frames: the loop polls about every 10 microseconds of emulated
    // time, each poll three instructions, instead of 1.7 million cycles.
    for (int f = 5; f <= FRAMES; f++) {
      EXPECT_GT(frames[f - 1].insns, 1000u) << "frame " << f;
      EXPECT_LT(frames[f - 1].insns, 8000u) << "frame " << f;
    }
  }
}

// ---------------------------------------------------------------- picture

// Video memory as the test draws it: the rows the game uses.
struct ref_vram {
  static constexpr int W = 512, H = 1200;
  std::vector<uint32_t> px = std::vector<uint32_t>(W * H, 0);
  uint32_t &at(int x, int y) { return px.at(static_cast<size_t>(y) * W + x); }
};

uint32_t from16(uint32_t p) {
  return ((p >> 15) & 1) << 29 | ((p >> 10) & 31) << 19 | ((p >> 5) & 31) << 11 | (p & 31) << 3;
}

uint32_t sprite_pixel(uint32_t x, uint32_t y) {
  uint32_t r = (x * 2) & 31, g = (y * 2) & 31, bl = (x + y) & 31;
  uint32_t p = r << 10 | g << 5 | bl;
  if ((x + y) % 5 != 0) p |= 0x8000;
  return p;
}

uint32_t mul(uint32_t a, uint32_t c) { return std::min<uint32_t>(a * c / 31, 31); }
uint32_t inv(uint32_t a, uint32_t c) { return std::min<uint32_t>((31 - a) * c / 31, 31); }

uint32_t term(int mode, uint32_t alpha, uint32_t self, uint32_t s, uint32_t d) {
  switch (mode) {
    case 0: return mul(alpha, self);
    case 1: return mul(s, self);
    case 2: return mul(d, self);
    case 4: return inv(alpha, self);
    case 5: return inv(s, self);
    case 6: return inv(d, self);
    default: return self;
  }
}

void ref_draw(ref_vram &v, uint32_t attr, uint32_t alphas, int sx, int sy, int dx, int dy, int w, int h) {
  const bool flipx = attr & 0x800, blend_bit = attr & 0x200, trans = attr & 0x100;
  const int sm = (attr >> 4) & 7, dm = attr & 7;
  const uint32_t sa = alphas >> 11, da = (alphas & 0xFF) >> 3;
  const bool blend = blend_bit && !(sa == 31 && da == 31 && sm == 0 && dm == 4);
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) {
      const uint32_t src = v.at(flipx ? sx + w - 1 - c : sx + c, sy + r);
      uint32_t &dst = v.at(dx + c, dy + r);
      if (trans && !(src & PIXEL_OPAQUE)) continue;
      if (!blend) {
        dst = src;
        continue;
      }
      uint32_t out = trans ? PIXEL_OPAQUE : (src & PIXEL_OPAQUE);
      const int shifts[3] = {19, 11, 3};
      const uint32_t red_term = term(sm, sa, (src >> 19) & 31, (src >> 19) & 31, (dst >> 19) & 31);
      for (int ch = 0; ch < 3; ch++) {
        const uint32_t s = (src >> shifts[ch]) & 31, d = (dst >> shifts[ch]) & 31;
        const uint32_t st = dm == 2 ? red_term : term(sm, sa, s, s, d);
        const uint32_t dt = term(dm, da, d, s, d);
        out |= std::min<uint32_t>(st + dt, 31) << shifts[ch];
      }
      dst = out;
    }
}

TEST_F(BoardGame, FrameBufferShowsTheDrawnSprites) {
  ref_vram v;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) v.at(x, 1000 + y) = from16(sprite_pixel(x, y));
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 64; x++) v.at(x, 1100 + y) = from16(0x8000 | (10 << 10) | (5 << 5) | 3);
  ref_draw(v, 0x000, 0, 0, 1100, 0, 60, 64, 8);
  ref_draw(v, 0x100, 0, 0, 1000, 10, 20, 16, 16);
  ref_draw(v, 0x300 | 0x30 | 0x3, 0, 0, 1000, 20, 24, 16, 16);
  ref_draw(v, 0x200 | 0x00 | 0x4, (16 << 11) | (16 << 3), 0, 1000, 8, 56, 16, 16);
  ref_draw(v, 0x900 | 0x00 | 0x4, (31 << 11) | (31 << 3), 0, 1000, 100, 50, 16, 16);
  ref_draw(v, 0x200 | 0x30 | 0x2, 0, 0, 1000, 40, 58, 16, 16);

  ASSERT_EQ(first_picture.size(), 320u * 240u);
  int wrong = 0, lit = 0;
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      const uint32_t want = v.at(x, y) & 0x00FFFFFF;
      const uint32_t got = first_picture[static_cast<size_t>(y) * 320 + x];
      if (want) lit++;
      if (got != want && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << got << " want " << want;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(lit, 1000);
  EXPECT_GT(first_mb(MB_BLIT_POLLS), 0u);     // the busy flag was seen set
  EXPECT_EQ(b->frame_buffer, first_picture);  // nothing drawn since
}

// ---------------------------------------------------------------- sound

TEST_F(BoardGame, SoundIsTheDecodedPhraseMixed) {
  // The decoder's output for the phrase, frame after frame; the program
  // loops the phrase, so a short frame starts it over with the decoder's
  // history kept, until the frames cover everything the board rendered.
  const std::vector<uint8_t> ph = phrase();
  std::vector<uint8_t> rom(ROM_SOUND_REGION_SIZE, 0);
  std::copy(ph.begin(), ph.end(), rom.begin() + PHRASE_OFFSET);
  auto dec = std::make_unique<mpeg_audio>(rom.data(), mpeg_audio::amm_frames, 0, 0);
  std::vector<int16_t> decoded;
  size_t passes = 0;
  int32_t pos = PHRASE_OFFSET * 8;
  while (decoded.size() < sound.size()) {
    int16_t out[4096];
    int n = 0, rate = 0, chans = 0;
    ASSERT_TRUE(dec->decode_frame(pos, static_cast<int32_t>(rom.size() * 8), out, n, rate, chans));
    ASSERT_GT(n, 0);
    decoded.insert(decoded.end(), out, out + n);
    if (n < 1152) {
      pos = PHRASE_OFFSET * 8;
      passes++;
    }
  }
  ASSERT_GE(passes, 3u);
  // Channel volume 0x60, gate 128, pan register 10 (80 of 128), main volume 128, shift 0, clamp to 16 bits.
  std::vector<float> want;
  for (int16_t x : decoded) {
    int32_t v = (128 * x) >> 7;
    v = (0x60 * v) >> 7;
    int32_t r = (80 * v) >> 7;
    r = (r * 128) >> 7;
    r = std::clamp(r, -32768, 32767);
    want.push_back(static_cast<float>(r) / 32768.0f);
  }
  auto first_nonzero = [](const std::vector<float> &s) {
    return static_cast<size_t>(std::find_if(s.begin(), s.end(), [](float x) { return x != 0.0f; }) - s.begin());
  };
  const size_t got_first = first_nonzero(sound), want_first = first_nonzero(want);
  ASSERT_LT(got_first, sound.size());
  ASSERT_GE(got_first, want_first);
  const size_t start = got_first - want_first;
  // The phrase started after the second vblank's interrupt.
  EXPECT_GE(start, static_cast<size_t>(samples_before(frames[1].end)));
  EXPECT_LT(start, static_cast<size_t>(samples_before(frames[2].end)));
  // From there on the phrase plays without end.
  size_t mismatches = 0;
  for (size_t i = start; i < sound.size(); i++)
    if (sound[i] != want[i - start] && mismatches++ < 5) ADD_FAILURE() << "sample " << i - start;
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
