#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "sound/ymz770.h"
#include "tests/sound/amm_streams.h"

using namespace amm_test;

namespace {

// A synthetic sound ROM: phrase table, sequence table, the fixture phrase and
// sequence data written by each test.
constexpr uint32_t phrase_at = 0x1000;
constexpr uint32_t empty_at = 0x9000;  // zeros: no frame to find
constexpr uint32_t sequence_at = 0xA000;
constexpr size_t rom_size = 0x10000;

enum : uint8_t { phrase_fixture = 1, phrase_far = 2, phrase_empty = 3 };

struct chip {
  std::vector<uint8_t> rom = std::vector<uint8_t>(rom_size, 0);
  std::unique_ptr<ymz770> y = std::make_unique<ymz770>();
  std::vector<int16_t> phrase;  // the fixture's samples as a fresh decoder gives them

  chip() {
    stream s = fixture_phrase();
    std::memcpy(rom.data() + phrase_at, s.amm.data(), s.amm.size());
    set_phrase(phrase_fixture, phrase_at, 5);
    set_phrase(phrase_far, 0xFFFFFF, 0);
    set_phrase(phrase_empty, empty_at, 0);
    mpeg_audio dec(s.amm.data(), mpeg_audio::amm_frames, 0, 0);
    phrase = decode_all(dec, s.amm).samples;
    y->attach_rom(rom.data(), rom.size());
    y->reset();
  }
  void set_phrase(int n, uint32_t offset, int atbl) {
    rom[4 * n] = static_cast<uint8_t>(atbl << 4);
    rom[4 * n + 1] = static_cast<uint8_t>(offset >> 16);
    rom[4 * n + 2] = static_cast<uint8_t>(offset >> 8);
    rom[4 * n + 3] = static_cast<uint8_t>(offset);
  }
  // Sequence n: its data at sequence_at + 0x100 n.
  void set_sequence(int n, const std::vector<uint8_t> &pairs) {
    uint32_t at = sequence_at + 0x100 * n;
    rom[0x400 + 4 * n + 1] = static_cast<uint8_t>(at >> 16);
    rom[0x400 + 4 * n + 2] = static_cast<uint8_t>(at >> 8);
    rom[0x400 + 4 * n + 3] = static_cast<uint8_t>(at);
    std::memcpy(rom.data() + at, pairs.data(), pairs.size());
  }
  void reg(uint8_t r, uint8_t v) { y->write_register(r, v); }
  // Channel c: volume, pan register, phrase, then control.
  void play(int c, uint8_t volume, uint8_t pan_reg, uint8_t phrase_no, uint8_t control) {
    reg(static_cast<uint8_t>(0x41 + 4 * c), volume);
    reg(static_cast<uint8_t>(0x42 + 4 * c), pan_reg);
    reg(static_cast<uint8_t>(0x40 + 4 * c), phrase_no);
    reg(static_cast<uint8_t>(0x43 + 4 * c), control);
  }
  std::vector<float> first, second;
  void render(int n) {
    size_t at = first.size();
    first.resize(at + n, 99.0f);
    second.resize(at + n, 99.0f);
    y->render(first.data() + at, second.data() + at, n);
  }
};

// The chip's arithmetic for one channel's sample, added to l and r.
void mix_one(int64_t x, int32_t gate, int volume2, int pan, int64_t &l, int64_t &r) {
  int64_t v = ((gate >> 17) * x) >> 7;
  v = (volume2 * v) >> 7;
  r += (pan * v) >> 7;
  l += ((128 - pan) * v) >> 7;
}

float finish(int64_t s, int main_volume, int shift, int clip) {
  s = (s * main_volume) >> (7 - shift);
  const int64_t lo[4] = {0, -32768, -28672, -24576}, hi[4] = {0, 32767, 28672, 24576};
  if (clip >= 1 && clip <= 3) s = std::min(std::max(s, lo[clip]), hi[clip]);
  return static_cast<float>(s) / 32768.0f;
}

TEST(Ymz770, MixFollowsTheChipArithmetic) {
  struct row {
    uint8_t volume2, pan_reg, main_volume, shift, clip;
  };
  const row rows[] = {
      {128, 8, 128, 0, 0},   // centre: each output is half the sample
      {200, 0, 100, 3, 1},   // pan 0: all in the first output
      {255, 16, 255, 7, 2},  // pan 128: all in the second output, clamped to 0x7000
      {90, 20, 255, 5, 3},   // pan 160: the first output gets a negative share
      {255, 31, 255, 7, 0},  // no clamp at all
      {64, 5, 255, 4, 1},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(testing::Message() << int(rw.volume2) << "/" << int(rw.pan_reg) << "/" << int(rw.main_volume) << "/"
                                    << int(rw.shift) << "/" << int(rw.clip));
    chip c;
    c.reg(0x01, rw.main_volume);
    c.reg(0x02, static_cast<uint8_t>(rw.clip << 4 | rw.shift));
    c.play(0, rw.volume2, rw.pan_reg, phrase_fixture, 0x02);
    // A second channel on the same phrase, started later, adds to the sums.
    const int late = 300;
    for (int n : {1, 17, 282}) c.render(n);
    c.play(6, 100, 3, phrase_fixture, 0x02);
    for (int n : {1000, 1, 2699}) c.render(n);
    ASSERT_EQ(c.first.size(), 4000u);
    EXPECT_EQ(c.y->channels[0].atbl, 5);
    for (int i = 0; i < 4000; i++) {
      int64_t l = 0, r = 0;
      mix_one(c.phrase[i], 128 << 17, rw.volume2, (rw.pan_reg << 3) & 0xFF, l, r);
      if (i >= late) mix_one(c.phrase[i - late], 128 << 17, 100, 24, l, r);
      ASSERT_EQ(c.first[i], finish(l, rw.main_volume, rw.shift, rw.clip)) << i;
      ASSERT_EQ(c.second[i], finish(r, rw.main_volume, rw.shift, rw.clip)) << i;
    }
  }
  // The centre case in plain numbers: half the sample in each output.
  chip c;
  c.reg(0x01, 128);
  c.play(0, 128, 8, phrase_fixture, 0x02);
  c.render(1000);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(c.second[i], static_cast<float>(c.phrase[i] >> 1) / 32768.0f);
}

TEST(Ymz770, VolumeGateSilencesUntilTheVolumeIsWritten) {
  chip c;
  c.reg(0x01, 128);
  c.reg(0x42, 8);
  c.reg(0x40, phrase_fixture);
  c.reg(0x43, 0x02);
  c.render(500);
  for (int i = 0; i < 500; i++) ASSERT_EQ(c.first[i], 0.0f);
  EXPECT_EQ(c.y->channels[0].output_ptr, 500);  // it played, unheard
  c.reg(0x41, 0);                               // any write opens the gate, even of volume 0 ...
  EXPECT_EQ(c.y->channels[0].volume_gate, 128 << 17);
  c.reg(0x41, 128);
  c.render(500);
  int heard = 0;
  for (int i = 500; i < 1000; i++) heard += c.second[i] != 0.0f;
  EXPECT_GT(heard, 400);
}

TEST(Ymz770, PhraseEndStopsOrLoops) {
  const int length = static_cast<int>(chip().phrase.size());
  ASSERT_EQ(length, 13 * 1152 + 128);  // ends on a 4-row frame
  {
    chip c;
    c.reg(0x01, 128);
    c.play(0, 128, 16, phrase_fixture, 0x02);
    c.render(length);
    EXPECT_EQ(c.y->channels[0].is_playing, 1);
    EXPECT_EQ(c.y->channels[0].last_block, 1);
    c.render(1);  // the next refill finds the phrase at its end
    EXPECT_EQ(c.y->channels[0].is_playing, 0);
    c.render(2000);
    for (int i = length; i < length + 2001; i++) ASSERT_EQ(c.second[i], 0.0f);
    EXPECT_EQ(c.y->channels[0].decoder->history_pos[0], 512);
  }
  {
    chip c;
    c.reg(0x01, 128);
    c.play(0, 128, 16, phrase_fixture, 0x03);  // loop for ever
    c.render(3 * length + 700);
    EXPECT_EQ(c.y->channels[0].is_playing, 1);
    EXPECT_EQ(c.y->channels[0].loop, 255);
    // Each pass keeps the history of the last: after the window's 16 rows
    // the restarted phrase is sample for sample the first pass.
    for (int pass = 1; pass < 3; pass++)
      for (int i = 512; i < 700; i++) ASSERT_EQ(c.second[pass * length + i], c.second[i]) << pass << " " << i;
  }
}

TEST(Ymz770, StoppedChannelPlaysOutItsFrame) {
  chip c;
  c.reg(0x01, 128);
  c.play(0, 128, 16, phrase_fixture, 0x03);
  c.render(100);
  c.reg(0x43, 0x00);
  EXPECT_EQ(c.y->channels[0].loop, 0);
  c.render(1152 - 100 + 500);
  for (int i = 100; i < 1152; i++) ASSERT_EQ(c.second[i], static_cast<float>(c.phrase[i]) / 32768.0f) << i;
  for (int i = 1152; i < 1652; i++) ASSERT_EQ(c.second[i], 0.0f) << i;
  const mpeg_audio &d = *c.y->channels[0].decoder;
  EXPECT_EQ(d.history_pos[0], 512);
  for (double h : d.history[0]) ASSERT_EQ(h, 0.0);
}

TEST(Ymz770, PhraseWithoutFramesEndsSafely) {
  for (int phrase : {int{phrase_far}, int{phrase_empty}, 200}) {
    for (uint8_t control : {uint8_t{0x02}, uint8_t{0x03}}) {
      SCOPED_TRACE(testing::Message() << int(phrase) << " " << int(control));
      chip c;
      c.reg(0x01, 128);
      c.play(0, 128, 8, static_cast<uint8_t>(phrase), control);
      c.render(3);
      EXPECT_EQ(c.y->channels[0].is_playing, 0);
      EXPECT_EQ(c.y->channels[0].output_remaining, 0);
      for (int i = 0; i < 3; i++) ASSERT_EQ(c.second[i], 0.0f);
    }
  }
}

TEST(Ymz770, MuteSilencesBothOutputsWhileChannelsRun) {
  chip c;
  c.reg(0x01, 128);
  c.reg(0x00, 0x03);
  EXPECT_EQ(c.y->muted, 1);
  EXPECT_EQ(c.y->register0_bit1, 1);
  c.play(0, 128, 8, phrase_fixture, 0x02);
  c.render(700);
  for (int i = 0; i < 700; i++) ASSERT_TRUE(c.first[i] == 0.0f && c.second[i] == 0.0f);
  EXPECT_EQ(c.y->channels[0].output_ptr, 700);
  c.reg(0x00, 0x00);
  c.render(300);
  for (int i = 700; i < 1000; i++) ASSERT_EQ(c.second[i], static_cast<float>(c.phrase[i] >> 1) / 32768.0f);
}

TEST(Ymz770, SequencerWaitTiming) {
  // Pairs: volume, pan, phrase, a wait, then the start; the wait unit comes
  // from the timer registers.
  const struct {
    uint16_t timer;
    int start_sample;
  } rows[] = {{0, 3 + 32}, {2, 3 + 96}, {0x0101, 3 + 257 * 32 + 32}};
  for (auto rw : rows) {
    SCOPED_TRACE(rw.timer);
    chip c;
    c.set_sequence(9, {0x41, 0x80, 0x42, 0x08, 0x40, phrase_fixture, 0x0E, 0x55, 0x43, 0x02, 0x0F, 0x00});
    c.reg(0x01, 128);
    c.reg(0x80 + 0x30, 9);  // sequencer 3
    c.reg(0x82 + 0x30, static_cast<uint8_t>(rw.timer >> 8));
    c.reg(0x83 + 0x30, static_cast<uint8_t>(rw.timer));
    c.reg(0x81 + 0x30, 0x02);
    EXPECT_EQ(c.y->sequencers[3].timer, rw.timer);
    c.render(rw.start_sample);
    EXPECT_EQ(c.y->channels[0].is_playing, 0);
    c.render(600);
    EXPECT_EQ(c.y->channels[0].is_playing, 1);
    EXPECT_EQ(c.y->sequencers[3].is_playing, 0);  // ended without loop
    for (int i = 0; i < rw.start_sample; i++) ASSERT_EQ(c.second[i], 0.0f);
    for (int i = 0; i < 600; i++)
      ASSERT_EQ(c.second[rw.start_sample + i], static_cast<float>(c.phrase[i] >> 1) / 32768.0f) << i;
  }
}

TEST(Ymz770, SequenceEndStopsMaskedChannelsAndLoops) {
  for (uint8_t control : {uint8_t{0x02}, uint8_t{0x03}}) {
    SCOPED_TRACE(int(control));
    chip c;
    c.set_sequence(4, {0x43, 0x03, 0x47, 0x03, 0x0E, 0x00, 0x0F, 0x00});
    c.reg(0x01, 128);
    c.reg(0x40, phrase_fixture);
    c.reg(0x44, phrase_fixture);
    c.reg(0x80, 4);
    c.reg(0x86, 0x01);  // stop channel 0 only
    c.reg(0x81, control);
    c.render(35);  // the wait is read at sample 2, the end pair 32 samples later
    EXPECT_EQ(c.y->channels[1].is_playing, 1);
    EXPECT_EQ(c.y->channels[0].is_playing, 0);
    EXPECT_EQ(c.y->sequencers[0].is_playing, control & 1);
    c.render(1);
    EXPECT_EQ(c.y->channels[0].is_playing, control & 1);  // restarted by the first pair again
  }
  // Control 0 on a playing sequencer stops it and its masked channels.
  chip c;
  c.set_sequence(0, {0x43, 0x03, 0x0E, 0xFF, 0x0F, 0x00});
  c.reg(0x40, phrase_fixture);
  c.reg(0x86 + 0x70, 0x01);
  c.reg(0x81 + 0x70, 0x03);
  c.render(10);
  EXPECT_EQ(c.y->channels[0].is_playing, 1);
  c.reg(0x81 + 0x70, 0x06);  // start only when idle: nothing happens
  EXPECT_EQ(c.y->sequencers[7].delay, 31 - 8);
  c.reg(0x81 + 0x70, 0x00);
  EXPECT_EQ(c.y->sequencers[7].is_playing, 0);
  EXPECT_EQ(c.y->channels[0].is_playing, 0);
}

TEST(Ymz770, DataWritesRenderFirstThroughTheHook) {
  chip c;
  struct probe {
    ymz770 *y;
    int calls = 0;
    int volume_seen = -1;
  } p{c.y.get()};
  c.y->update_hook = [](void *u) {
    auto *pr = static_cast<probe *>(u);
    pr->calls++;
    pr->volume_seen = pr->y->main_volume;
  };
  c.y->update_user = &p;
  c.y->update_hook_ref = &c.y->update_hook;
  c.y->write(0, 0x01);  // latch only
  EXPECT_EQ(p.calls, 0);
  c.y->write(1, 77);
  EXPECT_EQ(p.calls, 1);
  EXPECT_EQ(p.volume_seen, 0);  // the hook ran before the write
  EXPECT_EQ(c.y->main_volume, 77);
  c.y->write(6, 0x02);  // any even lane latches
  c.y->write(3, 0x25);  // any odd lane writes
  EXPECT_EQ(p.calls, 2);
  EXPECT_EQ(c.y->output_shift, 5);
  EXPECT_EQ(c.y->clip_mode, 2);
  EXPECT_EQ(c.y->latched_register, 0x02);
  // Sequencer writes bypass the hook.
  c.set_sequence(1, {0x01, 0x11, 0x0F, 0x00});
  c.reg(0x80, 1);
  c.reg(0x81, 0x02);
  c.render(2);
  EXPECT_EQ(c.y->main_volume, 0x11);
  EXPECT_EQ(p.calls, 2);
  // Without a hook a data write still lands.
  c.y->update_hook_ref = nullptr;
  c.y->write(0, 0x01);
  c.y->write(1, 5);
  EXPECT_EQ(c.y->main_volume, 5);
}

TEST(Ymz770, ResetValues) {
  chip c;
  c.play(2, 10, 3, phrase_fixture, 0x03);
  c.reg(0x82, 1);
  c.reg(0x80, 1);
  c.render(5);
  c.y->sequencers[0].position = 1234;
  c.y->reset();
  const ymz770_channel &ch = c.y->channels[2];
  EXPECT_EQ(ch.pan, 0x40);
  EXPECT_EQ(ch.reserved_pan[1], 0x40);
  EXPECT_EQ(ch.volume_gate, 0);
  EXPECT_EQ(ch.volume2, 0);
  EXPECT_EQ(ch.is_playing, 0);
  EXPECT_EQ(ch.loop, 0);
  EXPECT_EQ(ch.output_remaining, 0);
  EXPECT_EQ(ch.output_ptr, 5);  // kept
  EXPECT_EQ(ch.decoder->history_pos[0], 512);
  EXPECT_EQ(c.y->sequencers[0].timer, 0);
  EXPECT_EQ(c.y->sequencers[0].position, 1234u);  // kept
}

// A chip in the middle of things: channels draining, looping and idle, a
// sequencer waiting.
void busy_rom(chip &c) { c.set_sequence(2, {0x4B, 0x03, 0x0E, 0x03, 0x4B, 0x00, 0x0F, 0x00}); }

void busy_chip(chip &c) {
  busy_rom(c);
  c.reg(0x01, 200);
  c.reg(0x02, 0x12);
  c.play(0, 128, 8, phrase_fixture, 0x03);
  c.play(1, 90, 2, phrase_fixture, 0x02);
  c.reg(0x49, 100);
  c.reg(0x48, phrase_fixture);
  c.reg(0x90, 2);
  c.reg(0x91, 0x03);
  c.render(2500);
  c.reg(0x47, 0x00);
}

TEST(Ymz770, StateRoundTrip) {
  chip a;
  busy_chip(a);
  state_vector v;
  a.y->save_state(v);
  ASSERT_EQ(v.size(), static_cast<size_t>(ymz770::state_section_size));

  chip b;
  busy_rom(b);
  state_reader r(v.data(), v.size());
  b.y->load_state(r);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.pos, v.size());
  state_vector again;
  b.y->save_state(again);
  EXPECT_EQ(again, v);
  a.render(6000);
  b.render(6000);
  for (int i = 0; i < 6000; i++) {
    ASSERT_EQ(a.first[2500 + i], b.first[i]) << i;
    ASSERT_EQ(a.second[2500 + i], b.second[i]) << i;
  }

  // A section cut anywhere sets the failed flag.
  for (size_t keep : {size_t{0}, size_t{6}, size_t{7 + 37720 + 100}, v.size() - 97, v.size() - 1}) {
    SCOPED_TRACE(keep);
    chip t;
    busy_rom(t);
    state_reader cut(v.data(), keep);
    t.y->load_state(cut);
    EXPECT_TRUE(cut.failed);
    t.render(100);
  }
}

TEST(Ymz770, DamagedStateIsRefusedAndStaysSafe) {
  chip a;
  busy_chip(a);
  state_vector good;
  a.y->save_state(good);
  const size_t channel0 = 7, channel3 = 7 + 3 * 37720, seq2 = 603527 + 2 * 20;
  struct row {
    const char *what;
    size_t offset;
    int32_t value;  // stored as 1 or 4 bytes
    int width;
    bool refused;
  };
  const row rows[] = {
      {"remaining past the buffer", channel0 + 8216, 4097, 4, true},
      {"negative remaining", channel0 + 8216, -5, 4, true},
      {"pointer past the buffer", channel3 + 8220, 1 << 30, 4, true},
      {"negative pointer", channel3 + 8220, -1, 4, true},
      {"pointer plus remaining past the buffer", channel0 + 8220, 4000, 4, true},
      {"history position out of range", channel3 + 8232 + 21280, 9999, 4, true},
      {"negative history position", channel0 + 8232 + 21284, -64, 4, true},
      {"shift beyond the register", 5, 200, 1, true},
      {"negative sequencer wait", seq2, -3, 4, true},
      {"phrase position before the ROM", channel0 + 8228, -800, 4, false},
      {"phrase position far past the ROM", channel0 + 8228, INT32_MAX, 4, false},
      {"huge volume gate", channel0 + 8, INT32_MAX, 4, false},
      {"sequence position far past the ROM", seq2 + 12, -2, 4, false},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.what);
    state_vector v = good;
    if (rw.what == std::string("pointer plus remaining past the buffer")) {
      int32_t rem = 200;
      std::memcpy(v.data() + channel0 + 8216, &rem, 4);
    }
    std::memcpy(v.data() + rw.offset, &rw.value, rw.width);
    chip t;
    busy_rom(t);
    state_reader r(v.data(), v.size());
    t.y->load_state(r);
    EXPECT_EQ(r.failed != 0, rw.refused);
    // Whatever was loaded, mixing stays inside the buffers.
    t.y->channels[0].is_playing = 1;
    t.render(3000);
  }
}

}  // namespace

namespace {

// Random ROM contents and register writes: whatever the game or a damaged
// ROM asks for, the chip stays inside its buffers and every render ends.
TEST(Ymz770, RandomRomAndRegistersStaySafe) {
  std::mt19937 rng(777);
  for (int trial = 0; trial < 20; trial++) {
    chip c;
    for (size_t i = 0; i < c.rom.size(); i += 1 + rng() % 3) c.rom[i] = static_cast<uint8_t>(rng());
    if (trial % 2) {
      // Keep the fixture so that some phrases really play.
      stream s = fixture_phrase();
      std::memcpy(c.rom.data() + phrase_at, s.amm.data(), s.amm.size());
      c.set_phrase(phrase_fixture, phrase_at, 0);
    }
    for (int step = 0; step < 40; step++) {
      for (int k = 0; k < 8; k++) c.reg(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
      c.render(1 + static_cast<int>(rng() % 300));
    }
    for (const ymz770_channel &ch : c.y->channels) {
      ASSERT_GE(ch.output_remaining, 0);
      ASSERT_LE(ch.output_ptr + ch.output_remaining, 4096);
    }
  }
}

}  // namespace
