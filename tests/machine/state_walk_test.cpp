// One walk over a record for both directions: the bytes it writes, the
// record it reads back, and how a short stream reads field by field against
// a piece taken whole.
#include <gtest/gtest.h>

#include <vector>

#include "machine/state_walk.h"

namespace {

struct record {
  uint8_t a = 0;
  int8_t small = 0;  // stored as 32 bits
  uint16_t b = 0;
  uint8_t on = 0;  // a switch, stored as 32 bits
  int32_t c = 0;
  uint32_t d = 0;  // with c, a piece read whole
  sim_time t;
  uint8_t raw[3] = {};
};

template <class R, class Io>
void walk(R &r, Io &io) {
  io.field(r.a);
  state_as<int32_t>(io, r.small);
  io.field(r.b);
  state_flag<uint32_t>(io, r.on);
  state_block<8>(io, [&](auto &p) {
    p.field(r.c);
    p.field(r.d);
  });
  io.field(r.t);
  io.bytes(r.raw, sizeof r.raw);
}

record sample() {
  record r;
  r.a = 0xA1;
  r.small = -2;
  r.b = 0xB2C3;
  r.on = 1;
  r.c = -5;
  r.d = 0xD4E5F607;
  r.t = sim_time{7, 0x0102030405060708};
  r.raw[0] = 9;
  r.raw[1] = 8;
  r.raw[2] = 7;
  return r;
}

bool same(const record &x, const record &y) {
  return x.a == y.a && x.small == y.small && x.b == y.b && x.on == y.on && x.c == y.c && x.d == y.d && x.t == y.t &&
         x.raw[0] == y.raw[0] && x.raw[1] == y.raw[1] && x.raw[2] == y.raw[2];
}

state_vector save(const record &r) {
  state_vector v;
  state_saver io{v};
  walk(r, io);
  return v;
}

TEST(StateWalk, WritesEachFieldLittleEndianAndReadsItBack) {
  const state_vector v = save(sample());
  const state_vector want = {0xA1,                                            // a
                             0xFE, 0xFF, 0xFF, 0xFF,                          // small, sign-extended
                             0xC3, 0xB2,                                      // b
                             0x01, 0x00, 0x00, 0x00,                          // on
                             0xFB, 0xFF, 0xFF, 0xFF, 0x07, 0xF6, 0xE5, 0xD4,  // c, d
                             0x07, 0x00, 0x00, 0x00,                          // t seconds
                             0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // t attoseconds
                             9,    8,    7};
  EXPECT_EQ(v, want);

  record back;
  state_reader in(v.data(), v.size());
  state_loader io{in};
  walk(back, io);
  EXPECT_FALSE(in.failed);
  EXPECT_EQ(in.pos, v.size());
  EXPECT_TRUE(same(back, sample()));
}

TEST(StateWalk, LoadNarrowsWideFieldsAndTakesAnyNonZeroSwitchAsOne) {
  state_vector v = save(sample());
  v[1] = 0x7F;  // small: 0x0000017F keeps its low byte
  v[2] = 0x01;
  v[8] = 0x02;  // on: 0x00000200
  v[7] = 0x00;
  record back;
  state_reader in(v.data(), v.size());
  state_loader io{in};
  walk(back, io);
  EXPECT_EQ(back.small, 0x7F);
  EXPECT_EQ(back.on, 1);
}

// Cut inside the whole piece: the fields before it keep their bytes, the
// piece reads as zeros even where its bytes were there, the reader fails and
// stays before the piece, and the next field is tried at the same place.
TEST(StateWalk, ShortStreamReadsFieldByFieldButAPieceWhole) {
  const state_vector v = save(sample());
  const size_t piece_at = 11;
  for (size_t cut : {piece_at + 1, piece_at + 3, piece_at + 7}) {
    SCOPED_TRACE(cut);
    record back = sample();
    back.a = 0;
    state_reader in(v.data(), cut);
    state_loader io{in};
    walk(back, io);
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(back.a, 0xA1);
    EXPECT_EQ(back.b, 0xB2C3);
    EXPECT_EQ(back.c, 0);
    EXPECT_EQ(back.d, 0u);
    // Where four bytes were left, the time's seconds took the piece's first.
    EXPECT_EQ(back.t.seconds, cut >= piece_at + 4 ? -5 : 0);
    EXPECT_EQ(back.t.attoseconds, 0);
    if (cut == piece_at + 1) {
      EXPECT_EQ(in.pos, piece_at);
    }
  }
  // Cut inside a plain field: that field and the rest read as zero.
  record back = sample();
  state_reader in(v.data(), 6);
  state_loader io{in};
  walk(back, io);
  EXPECT_EQ(back.small, -2);
  EXPECT_EQ(back.b, 0);
  EXPECT_EQ(in.pos, 5u);
}

// Bytes that hold nothing: zeros on save; on load passed over whole, or the
// reader fails before them and the next field is read where they began.
TEST(StateWalk, SkippedBytesAreZerosPassedOverWhole) {
  auto walk_skip = [](uint8_t &before, uint8_t &after, auto &io) {
    io.field(before);
    state_skip<5>(io);
    io.field(after);
  };
  uint8_t before = 0x11, after = 0x22;
  state_vector v;
  state_saver out{v};
  walk_skip(before, after, out);
  EXPECT_EQ(v, (state_vector{0x11, 0, 0, 0, 0, 0, 0x22}));

  v[1] = 0xEE;  // whatever they hold is passed over
  struct cut {
    size_t length;
    bool failed;
    uint8_t after;
    size_t pos;
  };
  for (const cut &c : {cut{7, false, 0x22, 7}, cut{6, true, 0, 6}, cut{2, true, 0xEE, 2}}) {
    SCOPED_TRACE(c.length);
    uint8_t b = 0, a = 0;
    state_reader in(v.data(), c.length);
    state_loader io{in};
    walk_skip(b, a, io);
    EXPECT_EQ(b, 0x11);
    EXPECT_EQ(in.failed != 0, c.failed);
    EXPECT_EQ(a, c.after);
    EXPECT_EQ(in.pos, c.pos);
  }
}

}  // namespace
