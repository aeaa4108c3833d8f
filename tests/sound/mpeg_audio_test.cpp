/*
 * Tests the AMM audio decoder. Streams made at test time by twolame are checked against mpg123's
 * output, and the committed fixture against its stored reference. Hand-built frames from
 * bit_writer and put_header probe the sync search, the bit limits, alignment, the bit readers,
 * sample conversion, the synthesis history, state save and load, and damaged input. Most cases
 * build a decoder with make_decoder and read frames with decode_frame or decode_all, checking the
 * samples, counts and the bit position each call leaves behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "sound/mpeg_audio.h"
#include "tests/sound/amm_streams.h"

using namespace amm_test;

namespace {

std::unique_ptr<mpeg_audio> make_decoder(const std::vector<uint8_t> &data, int32_t alignment = 0) {
  // Only AMM frames are accepted. An alignment of 8 yields align_mask 7, and frame ends are
  // rounded up to a multiple of 8 bits.
  return std::make_unique<mpeg_audio>(data.data(), mpeg_audio::amm_frames, 0, alignment);
}

// Largest difference between decoded and reference samples; -1 when the lengths differ.
int max_difference(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
  if (a.size() != b.size()) return -1;
  int worst = 0;
  // The int16_t values are promoted to int before subtracting, so the difference cannot overflow.
  for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// ---------------------------------------------------------------------------
// Streams encoded now by twolame and decoded by mpg123.

struct reference_case {
  const char *name;
  int rate;
  char mode;
  int bitrate;
  const char *signal;
  bool pack;
  int last_rows;
  int table;  // the allocation table the stream must exercise
};

void PrintTo(const reference_case &c, std::ostream *os) { *os << c.name; }

class ReferenceStream : public ::testing::TestWithParam<reference_case> {};

TEST_P(ReferenceStream, MatchesReferenceDecoderWithinOneStep) {
  const reference_case &c = GetParam();
  std::string dir = test_support::make_temp_dir("amm_ref");
  ASSERT_FALSE(dir.empty());
  // The tool is asked to write s.amm, s.ref and s.txt into the temporary directory. Every path is
  // quoted so that spaces survive the shell.
  std::string cmd = std::string("\"") + PYTHON_EXECUTABLE + "\" \"" + AMM_TOOL + "\" stream \"" + dir + "\" s --rate " +
                    std::to_string(c.rate) + " --mode " + c.mode + " --bitrate " + std::to_string(c.bitrate) +
                    " --signal " + c.signal + " --last-rows " + std::to_string(c.last_rows) + (c.pack ? " --pack" : "");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  stream s;
  ASSERT_TRUE(load_stream(dir, "s", s));
  // The directory is removed as soon as the files are loaded, before any decoding checks can fail.
  test_support::remove_tree(dir);

  auto dec = make_decoder(s.amm);
  decoded d = decode_all(*dec, s.amm);
  EXPECT_EQ(dec->alloc_table, c.table);
  EXPECT_EQ(static_cast<int>(d.counts.size()), s.frames);
  EXPECT_EQ(d.rate, s.rate);
  EXPECT_EQ(d.channels, s.channels);
  // The last frame holds min(last_rows, 36) rows of 32 samples each: last_rows 4 gives 128, 7
  // gives 224, and 1 gives 32.
  EXPECT_EQ(d.counts.back(), std::min(c.last_rows, 36) * 32);
  // The reference synthesises in single precision: its value may sit on the
  // other side of a rounding step from ours, never further.
  EXPECT_EQ(max_difference(d.samples, s.ref), std::string(c.signal) == "silence" ? 0 : 1);
  size_t off_by_one = 0;
  // Mismatches are counted over the common length, and fewer than one in twenty samples may
  // differ.
  for (size_t i = 0; i < d.samples.size() && i < s.ref.size(); i++) off_by_one += d.samples[i] != s.ref[i];
  EXPECT_LT(off_by_one, d.samples.size() / 20) << "differences should be rare rounding ties";
}

// Each case's name becomes its test name. The low-rate (lsf) streams expect allocation table 4,
// and the others expect tables 0 to 3.
INSTANTIATE_TEST_SUITE_P(Twolame, ReferenceStream,
                         ::testing::Values(reference_case{"lsf16_mono_sine_packed_short", 16000, 'm', 128, "sine", true,
                                                          4, 4},
                                           reference_case{"lsf16_mono_noise", 16000, 'm', 64, "noise", false, 36, 4},
                                           reference_case{"lsf16_stereo_packed", 16000, 's', 128, "mix", true, 36, 4},
                                           reference_case{"lsf16_joint_packed", 16000, 'j', 96, "noise", true, 20, 4},
                                           reference_case{"lsf16_silence", 16000, 'm', 32, "silence", false, 36, 4},
                                           reference_case{"lsf24_dual_packed", 24000, 'd', 160, "mix", true, 7, 4},
                                           reference_case{"lsf22_mono", 22050, 'm', 32, "sine", false, 36, 4},
                                           reference_case{"mpeg48_mono_table0", 48000, 'm', 192, "mix", true, 36, 0},
                                           reference_case{"mpeg44_stereo_table1", 44100, 's', 256, "mix", true, 36, 1},
                                           reference_case{"mpeg48_mono_table2", 48000, 'm', 48, "noise", true, 36, 2},
                                           reference_case{"mpeg32_mono_table3", 32000, 'm', 48, "mix", true, 1, 3},
                                           reference_case{"mpeg32_joint_table1", 32000, 'j', 192, "mix", true, 36, 1},
                                           reference_case{"mpeg44_mono_table0", 44100, 'm', 80, "noise", false, 36, 0}),
                         [](const ::testing::TestParamInfo<reference_case> &i) { return std::string(i.param.name); });

// The committed fixture needs neither tool.
TEST(MpegAudio, FixtureMatchesItsReference) {
  stream s = fixture_phrase();
  ASSERT_FALSE(s.amm.empty());
  auto dec = make_decoder(s.amm);
  decoded d = decode_all(*dec, s.amm);
  EXPECT_EQ(static_cast<int>(d.counts.size()), s.frames);
  // 128 is the fixture's short last frame: 4 rows of 32 samples.
  EXPECT_EQ(d.counts.back(), 128);
  EXPECT_EQ(d.rate, 16000);
  EXPECT_LE(max_difference(d.samples, s.ref), 1);
  // Requiring at least 0 rules out -1, so the lengths must also match.
  EXPECT_GE(max_difference(d.samples, s.ref), 0);
}

// ---------------------------------------------------------------------------
// Hand-built frames.

TEST(MpegAudio, HeaderFieldsGiveRateRowsAndChannels) {
  struct row {
    header_fields h;
    int count, rate, channels;
  };
  // Type 6 with sampling 2 gives 32000 Hz and type 2 gives 16000, while sampling 3 gives rate 0.
  // Rows above 36 still yield 1152 samples, and 0 rows yield none. Modes 0 and 1 give two
  // channels.
  const row rows[] = {
      {{.type = 6, .rows = 36, .sampling = 2}, 1152, 32000, 1},
      {{.type = 2, .rows = 36, .sampling = 2}, 1152, 16000, 1},
      {{.type = 6, .rows = 36, .sampling = 0}, 1152, 44100, 1},
      {{.type = 2, .rows = 36, .sampling = 1}, 1152, 24000, 1},
      {{.type = 2, .rows = 36, .sampling = 3}, 1152, 0, 1},
      {{.type = 2, .rows = 4}, 128, 16000, 1},
      {{.type = 2, .rows = 1}, 32, 16000, 1},
      {{.type = 2, .rows = 47}, 1152, 16000, 1},
      {{.type = 2, .rows = 36, .mode = 0}, 1152, 16000, 2},
      {{.type = 2, .rows = 36, .mode = 1, .extension = 2, .table = 6}, 1152, 16000, 2},
      {{.type = 2, .rows = 0}, 0, 16000, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.h.type << " rows " << r.h.rows << " sampling " << r.h.sampling);
    bit_writer w;
    put_header(w, r.h);
    auto dec = make_decoder(w.bytes);
    int16_t out[4096];
    int n = -1, rate = -1, ch = -1;
    int32_t pos = 0;
    ASSERT_TRUE(dec->decode_frame(pos, static_cast<int32_t>(w.bits), out, n, rate, ch));
    // A header-only frame is 12 + 3 + 1 + 4 + 2 + 2 + 2 + 2 + 3 + 1 = 32 bits.
    EXPECT_EQ(pos, 32);
    EXPECT_EQ(n, r.count);
    EXPECT_EQ(rate, r.rate);
    EXPECT_EQ(ch, r.channels);
    for (int i = 0; i < n * ch; i++) ASSERT_EQ(out[i], 0);
  }
}

// The first frame of the fixture and the bit where it ends.
struct first_frame {
  std::vector<uint8_t> data;
  int32_t end = 0;
  std::vector<int16_t> samples;
};

first_frame fixture_first_frame() {
  first_frame f;
  f.data = fixture_phrase().amm;
  auto dec = make_decoder(f.data);
  int16_t out[4096];
  int n, rate, ch;
  int32_t pos = 0;
  if (dec->decode_frame(pos, static_cast<int32_t>(f.data.size() * 8), out, n, rate, ch)) {
    f.end = pos;
    // Only n samples are copied, which assumes the fixture is mono.
    f.samples.assign(out, out + n);
  }
  return f;
}

TEST(MpegAudio, ReadEndingExactlyAtTheLimitIsAllowed) {
  first_frame f = fixture_first_frame();
  ASSERT_GT(f.end, 32);
  ASSERT_EQ(f.samples.size(), 1152u);
  auto dec = make_decoder(f.data);
  int16_t out[4096];
  int n, rate, ch;
  int32_t pos = 0;
  EXPECT_TRUE(dec->decode_frame(pos, f.end, out, n, rate, ch));
  EXPECT_EQ(pos, f.end);
  // One bit short: the last read would pass the limit. Every shorter limit fails too.
  for (int32_t limit : {f.end - 1, f.end - 17, 200, 40, 31, 20, 16, 15, 0}) {
    SCOPED_TRACE(limit);
    pos = 0;
    EXPECT_FALSE(dec->decode_frame(pos, limit, out, n, rate, ch));
    // A failed call leaves pos where it was.
    EXPECT_EQ(pos, 0);
  }
  // A header-only frame ending at the limit.
  bit_writer w;
  put_header(w, {});
  pos = 0;
  auto dec2 = make_decoder(w.bytes);
  EXPECT_TRUE(dec2->decode_frame(pos, 32, out, n, rate, ch));
  pos = 0;
  EXPECT_FALSE(dec2->decode_frame(pos, 31, out, n, rate, ch));
}

TEST(MpegAudio, SearchSkipsGarbageAndRejectedTypes) {
  first_frame f = fixture_first_frame();
  ASSERT_GT(f.end, 0);
  struct prefix {
    const char *what;
    std::vector<std::pair<uint32_t, int>> bits;
  };
  // None of these prefixes holds an acceptable frame start before bit skip, so the search must
  // land exactly on the fixture's first frame. The single 1 tests that a run of ones joining the
  // real sync is not taken as the start.
  const prefix prefixes[] = {
      {"nothing", {}},
      {"odd garbage", {{0x5A, 8}, {0x2, 3}}},
      {"eleven ones", {{0x7FF, 11}, {0, 1}}},
      {"sync with type 0", {{0xFFF, 12}, {0, 3}}},
      {"sync with type 5 then a one", {{0xFFF, 12}, {5, 3}, {1, 1}, {0, 4}}},
      {"sync with type 3", {{0xFFF, 12}, {3, 3}, {0, 1}}},
      {"a one merging into the sync", {{0x1, 1}}},
      {"sync with type 4", {{0xFFF, 12}, {4, 3}, {0x12, 7}}},
  };
  for (const prefix &p : prefixes) {
    SCOPED_TRACE(p.what);
    bit_writer w;
    for (auto [v, n] : p.bits) w.put(v, n);
    const int64_t skip = w.bits;
    w.append(f.data, 0, f.end);
    auto dec = make_decoder(w.bytes);
    int16_t out[4096];
    int n, rate, ch;
    int32_t pos = 0;
    ASSERT_TRUE(dec->decode_frame(pos, static_cast<int32_t>(w.bits), out, n, rate, ch));
    // The returned position is the prefix length plus the frame's own length.
    EXPECT_EQ(pos, skip + f.end);
    ASSERT_EQ(n, 1152);
    EXPECT_TRUE(std::equal(out, out + n, f.samples.begin()));
  }
}

TEST(MpegAudio, NothingFoundWithoutAcceptedSync) {
  struct row {
    const char *what;
    int32_t accepted;
    std::vector<std::pair<uint32_t, int>> bits;
  };
  // A sync with type 2 needs 32 bits: 10 + 12 + 3 = 25 bits is too few, and 15 bits is fewer than
  // the 16 needed. With accepted set to 0, even a complete 32-bit header is refused.
  const row rows[] = {
      {"zeros", mpeg_audio::amm_frames, {{0, 32}, {0, 32}}},
      {"sync with type 1", mpeg_audio::amm_frames, {{0xFFF, 12}, {1, 3}, {0, 30}}},
      {"sync too close to the end", mpeg_audio::amm_frames, {{0, 10}, {0xFFF, 12}, {2, 3}}},
      {"AMM frames not accepted", 0, {{0xFFF, 12}, {2, 3}, {0x1C0E, 17}}},
      {"fewer than 16 bits", mpeg_audio::amm_frames, {{0xFFF, 12}, {2, 3}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    bit_writer w;
    for (auto [v, n] : r.bits) w.put(v, n);
    mpeg_audio dec(w.bytes.data(), r.accepted, 0, 0);
    int16_t out[4096];
    int n = 0, rate = 0, ch = 0;
    int32_t pos = 0;
    EXPECT_FALSE(dec.decode_frame(pos, static_cast<int32_t>(w.bits), out, n, rate, ch));
    EXPECT_EQ(pos, 0);
  }
}

TEST(MpegAudio, PositionsOutsideTheDataFail) {
  std::vector<uint8_t> data(16, 0xFF);
  auto dec = make_decoder(data);
  int16_t out[4096];
  int n, rate, ch;
  // Data of 16 bytes gives a limit of 128 bits. Starts below 0 or at or after the limit fail
  // without moving pos.
  for (int32_t start : {-1, -4096, INT32_MIN, 128, 129, 1000000, INT32_MAX}) {
    SCOPED_TRACE(start);
    int32_t pos = start;
    EXPECT_FALSE(dec->decode_frame(pos, 128, out, n, rate, ch));
    EXPECT_EQ(pos, start);
  }
}

TEST(MpegAudio, BitPackedFramesBackToBack) {
  // Header-only frames at an odd offset, then fixture frames copied without
  // any gap: every frame starts where the previous one ended.
  first_frame f = fixture_first_frame();
  bit_writer w;
  // Five leading zero bits put the headers at an odd offset, so the three header frames end at 5 +
  // 32 = 37, 69 and 101.
  w.put(0, 5);
  header_fields h;
  for (int rows : {1, 36, 2}) {
    h.rows = rows;
    put_header(w, h);
  }
  for (int i = 0; i < 3; i++) w.append(f.data, 0, f.end);
  auto dec = make_decoder(w.bytes);
  decoded d = decode_all(*dec, w.bytes);
  ASSERT_EQ(d.frame_ends.size(), 6u);
  EXPECT_EQ(d.frame_ends[0], 37);
  EXPECT_EQ(d.frame_ends[1], 69);
  EXPECT_EQ(d.frame_ends[2], 101);
  // Fixture frame k ends at 101 + k·f.end, with no padding between frames.
  for (int i = 0; i < 3; i++) EXPECT_EQ(d.frame_ends[3 + i], 101 + (i + 1) * f.end);
  EXPECT_EQ(d.counts, (std::vector<int>{32, 1152, 64, 1152, 1152, 1152}));
}

TEST(MpegAudio, AlignmentRoundsThePositionUp) {
  bit_writer w;
  // The first header starts at bit 3 and ends at 35, which is rounded up to 40. The search from 40
  // finds the second header at 49, not itself byte-aligned; it ends at 81, which is rounded up to
  // 88.
  w.put(0, 3);
  put_header(w, {});
  w.put(0, 14);
  put_header(w, {});
  auto dec = make_decoder(w.bytes, 8);
  EXPECT_EQ(dec->align_mask, 7);
  decoded d = decode_all(*dec, w.bytes);
  EXPECT_EQ(d.frame_ends, (std::vector<int32_t>{40, 88}));
}

TEST(MpegAudio, BitReadersTakeTheirOrder) {
  // Reading MSB first from bit 4 for 8 bits takes the low nibble of 0xA5 and the high nibble of
  // 0x0F, giving 0x50. Both readers must advance p by exactly n.
  const uint8_t data[3] = {0xA5, 0x0F, 0x81};
  struct row {
    int32_t start;
    int n;
    uint32_t msb, lsb;
  };
  // clang-format off
  const row rows[] = {
      {0, 0, 0, 0},        {0, 8, 0xA5, 0xA5},     {0, 4, 0xA, 0xA},   {4, 8, 0x50, 0x5F},
      {1, 3, 0x2, 0x2},    {6, 12, 0x43E, 0x7C2},  {20, 4, 0x1, 0x1},  {0, 24, 0xA50F81, 0xA5F081},
  };
  // clang-format on
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.start << "+" << r.n);
    int32_t p = r.start;
    EXPECT_EQ(mpeg_audio::read_bits_msb_first(data, p, r.n), r.msb);
    EXPECT_EQ(p, r.start + r.n);
    p = r.start;
    EXPECT_EQ(mpeg_audio::read_bits_lsb_first(data, p, r.n), r.lsb);
    EXPECT_EQ(p, r.start + r.n);
  }
}

TEST(MpegAudio, OutputConversion) {
  // clang-format off
  const struct {
    // The expected values fit scaling by 32768, adding 0.5, truncating toward zero and clamping.
    // So -0.7/32768 becomes -0.2 and truncates to 0, and 1.0 becomes 32768.5, clamped to 32767.
    double v;
    int16_t s;
  } rows[] = {
      {1.0, 32767},         {-1.0, -32767},          {0.7 / 32768, 1},         {-0.7 / 32768, 0},
      {-32768.5 / 32768, -32768}, {-32768.4 / 32768, -32767}, {32766.4 / 32768, 32766}, {32766.5 / 32768, 32767},
      {0.0, 0},             {1e300, 32767},          {-1e300, -32768},         {0.49 / 32768, 0},
  };
  // clang-format on
  for (auto r : rows) EXPECT_EQ(mpeg_audio::convert_sample(r.v), r.s) << r.v;
  EXPECT_EQ(mpeg_audio::convert_sample(std::nan("")), 0);
}

TEST(MpegAudio, HistoryCarriesATailAndClearRestarts) {
  first_frame f = fixture_first_frame();
  bit_writer w;
  w.append(f.data, 0, f.end);
  put_header(w, {});  // a silent full frame
  put_header(w, {});
  auto dec = make_decoder(w.bytes);
  decoded d = decode_all(*dec, w.bytes);
  ASSERT_EQ(d.counts.size(), 3u);
  // The silent frame still sounds for the window's 16 rows, then nothing.
  int tail = 0, after = 0;
  // The tail covers samples 1152 to 1631, the 15 rows after the real frame. From 1152 + 16·32 =
  // 1664 on, every sample must be zero.
  for (int i = 1152; i < 1152 + 15 * 32; i++) tail += d.samples[i] != 0;
  for (int i = 1152 + 16 * 32; i < 3 * 1152; i++) after += d.samples[i] != 0;
  EXPECT_GT(tail, 100);
  EXPECT_EQ(after, 0);

  // After clear the first row goes to entries 512 to 543 and the position steps down.
  bit_writer one;
  one.append(f.data, 0, 32);
  // Header bits 16-23 hold rows_high (4), the sampling index (2) and rows_low (2): make it one row.
  one.bytes[2] = static_cast<uint8_t>((one.bytes[2] & 0x0C) | 0x01);
  one.append(f.data, 32, f.end);
  auto dec1 = make_decoder(one.bytes);
  int16_t out[4096];
  int n, rate, ch;
  int32_t pos = 0;
  ASSERT_TRUE(dec1->decode_frame(pos, static_cast<int32_t>(one.bits), out, n, rate, ch));
  // history_pos starts at 512 and steps down 32 per row, so one row leaves it at 480.
  EXPECT_EQ(dec1->history_pos[0], 480);
  dec1->clear();
  EXPECT_EQ(dec1->history_pos[0], 512);
  EXPECT_EQ(dec1->history_pos[1], 512);
  pos = 0;
  ASSERT_TRUE(dec1->decode_frame(pos, static_cast<int32_t>(one.bits), out, n, rate, ch));
  EXPECT_EQ(n, 32);
  EXPECT_EQ(dec1->history_pos[0], 480);
  int written = 0, elsewhere = 0;
  // A cleared decoder must write its single row only into entries 512 to 543 of channel 0's
  // history.
  for (int i = 0; i < 1024; i++) (i >= 512 && i < 544 ? written : elsewhere) += dec1->history[0][i] != 0.0;
  EXPECT_GT(written, 0);
  EXPECT_EQ(elsewhere, 0);
  // The same row from a cleared decoder gives the fixture's first row.
  EXPECT_TRUE(std::equal(out, out + 32, f.samples.begin()));
}

TEST(MpegAudio, StateBlockRoundTrip) {
  stream s = fixture_phrase();
  auto a = make_decoder(s.amm);
  int16_t out_a[4096], out_b[4096];
  int n, rate, ch;
  int32_t pos = 0;
  const int32_t limit = static_cast<int32_t>(s.amm.size() * 8);
  for (int i = 0; i < 5; i++) ASSERT_TRUE(a->decode_frame(pos, limit, out_a, n, rate, ch));
  state_vector v;
  a->save_state(v);
  // The state block is 29488 bytes. The damaged-history test below writes history_pos[0] at offset
  // 21280 and history_pos[1] at 21284.
  ASSERT_EQ(v.size(), 29488u);

  auto b = make_decoder(s.amm);
  state_reader r(v.data(), v.size());
  b->load_state(r);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.pos, v.size());
  state_vector again;
  b->save_state(again);
  EXPECT_EQ(again, v);
  // The restored history continues the synthesis exactly.
  int32_t pos_b = pos;
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(a->decode_frame(pos, limit, out_a, n, rate, ch));
    ASSERT_TRUE(b->decode_frame(pos_b, limit, out_b, n, rate, ch));
    EXPECT_TRUE(std::equal(out_a, out_a + n, out_b));
  }

  // A truncated block reads as zeros and fails.
  state_reader shortr(v.data(), v.size() - 1);
  b->load_state(shortr);
  EXPECT_TRUE(shortr.failed);
  // The load is all or nothing: a block one byte short sets failed and leaves pos at 0.
  EXPECT_EQ(shortr.pos, 0u);
}

TEST(MpegAudio, DamagedHistoryPositionIsRefused) {
  std::vector<uint8_t> data(64, 0);
  // The bad value goes only into history_pos[1]. Both positions still stay at 512, so the whole
  // block is refused.
  for (int32_t bad : {-1, -32, 513, 1024, 100000, INT32_MIN}) {
    SCOPED_TRACE(bad);
    auto d = make_decoder(data);
    state_vector v;
    d->save_state(v);
    std::memcpy(v.data() + 21280 + 4, &bad, 4);
    state_reader r(v.data(), v.size());
    d->load_state(r);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(d->history_pos[1], 512);
    EXPECT_EQ(d->history_pos[0], 512);
  }
  // Every value from 0 to 512 inclusive is a valid position, and these three are accepted.
  for (int32_t good : {0, 5, 512}) {
    auto d = make_decoder(data);
    state_vector v;
    d->save_state(v);
    std::memcpy(v.data() + 21280, &good, 4);
    state_reader r(v.data(), v.size());
    d->load_state(r);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(d->history_pos[0], good);
  }
}

// Damaged and random streams: every call ends, moves forward or fails, and
// stays inside the data (the sanitizer build checks the reads).
TEST(MpegAudio, DamagedStreamsDecodeSafely) {
  const std::vector<uint8_t> base = fixture_phrase().amm;
  ASSERT_FALSE(base.empty());
  std::mt19937 rng(12345);
  // The 300 trials cycle through four kinds of damage. The fixed seed makes every run repeat the
  // same inputs.
  for (int trial = 0; trial < 300; trial++) {
    std::vector<uint8_t> data = base;
    switch (trial % 4) {
      case 0:  // bit flips
        for (int k = 0; k < 1 + trial % 17; k++) data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // cut short
        data.resize(1 + rng() % data.size());
        break;
      case 2:  // random bytes
        data.resize(64 + rng() % 4096);
        for (auto &b : data) b = static_cast<uint8_t>(rng());
        break;
      default:  // random bytes with sync words sprinkled in
        for (int k = 0; k < 64; k++) {
          // 0xFF followed by 0xF? places twelve ones on a byte boundary, giving the search many
          // candidate syncs.
          size_t at = rng() % (data.size() - 2);
          data[at] = 0xFF;
          data[at + 1] = static_cast<uint8_t>(0xF0 | (rng() & 0x0F));
        }
        break;
    }
    // Every third trial uses alignment 8.
    auto dec = make_decoder(data, trial % 3 == 0 ? 8 : 0);
    const int32_t limit = static_cast<int32_t>(data.size() * 8);
    int16_t out[4096];
    int32_t pos = static_cast<int32_t>(rng() % 64);
    int frames = 0;
    int n, rate, ch;
    while (dec->decode_frame(pos, limit, out, n, rate, ch)) {
      ASSERT_LE(n, 1152);
      ASSERT_TRUE(ch == 1 || ch == 2);
      // With alignment, rounding up can carry pos up to 7 bits past the limit.
      ASSERT_LE(pos, limit + 7);
      // The frame cap catches any call that succeeds without moving forward.
      ASSERT_LT(++frames, 4000);
    }
    EXPECT_GE(dec->history_pos[0], 0);
    EXPECT_LE(dec->history_pos[0], 512);
  }
}

}  // namespace
