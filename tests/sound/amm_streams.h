#pragma once
// Test helpers for AMM streams: a bit writer for hand-built frames, the
// committed fixture, and streams made at test time by amm_tool.py (twolame
// encodes, mpg123 gives the reference).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sound/mpeg_audio.h"
#include "tests/support/test_support.h"

namespace amm_test {

struct bit_writer {
  std::vector<uint8_t> bytes;
  int64_t bits = 0;

  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if ((bits >> 3) >= static_cast<int64_t>(bytes.size())) bytes.push_back(0);
      if ((v >> i) & 1) bytes[bits >> 3] |= static_cast<uint8_t>(0x80 >> (bits & 7));
      bits++;
    }
  }
  // Appends the bits [from, to) of a byte array read from bit 7 downwards.
  void append(const std::vector<uint8_t> &src, int64_t from, int64_t to) {
    for (int64_t p = from; p < to; p++) put((src[p >> 3] >> (7 - (p & 7))) & 1, 1);
  }
};

struct header_fields {
  int type = 2;
  int rows = 36;  // split into rows_high x 3 + rows_low; up to 63
  int sampling = 2;
  int mode = 3;
  int extension = 0;
  int table = 5;  // 5 to 7: no sub-bands, so the header is the whole frame
};

// An AMM header; with a table from 5 to 7 it is a complete silent frame.
inline void put_header(bit_writer &w, const header_fields &h) {
  w.put(0xFFF, 12);
  w.put(static_cast<uint32_t>(h.type), 3);
  w.put(1, 1);
  w.put(static_cast<uint32_t>(h.rows / 3), 4);
  w.put(static_cast<uint32_t>(h.sampling), 2);
  w.put(static_cast<uint32_t>(h.rows % 3), 2);
  w.put(static_cast<uint32_t>(h.mode), 2);
  w.put(static_cast<uint32_t>(h.extension), 2);
  w.put(static_cast<uint32_t>(h.table), 3);
  w.put(0, 1);
}

struct stream {
  std::vector<uint8_t> amm;
  std::vector<int16_t> ref;  // interleaved
  int rate = 0, channels = 0, frames = 0, samples = 0;
};

inline bool load_stream(const std::string &dir, const std::string &name, stream &s) {
  s.amm = test_support::read_file(dir + "/" + name + ".amm");
  std::vector<uint8_t> ref = test_support::read_file(dir + "/" + name + ".ref");
  std::vector<uint8_t> txt = test_support::read_file(dir + "/" + name + ".txt");
  if (s.amm.empty() || txt.empty()) return false;
  s.ref.resize(ref.size() / 2);
  for (size_t i = 0; i < s.ref.size(); i++) s.ref[i] = static_cast<int16_t>(ref[2 * i] | ref[2 * i + 1] << 8);
  std::string t(txt.begin(), txt.end());
  return std::sscanf(t.c_str(), "%d %d %d %d", &s.rate, &s.channels, &s.frames, &s.samples) == 4;
}

// The committed fixture: one second of 16 kHz mono, bit-packed, 13 full
// frames and a 4-row frame.
inline stream fixture_phrase() {
  stream s;
  load_stream(SOUND_FIXTURE_DIR, "phrase16k", s);
  return s;
}

// Decodes every frame of a stream from bit 0 to its end; the interleaved
// samples, or stops at the first failure.
struct decoded {
  std::vector<int16_t> samples;
  std::vector<int32_t> frame_ends;
  std::vector<int> counts;
  int rate = -1, channels = -1;
};

inline decoded decode_all(mpeg_audio &dec, const std::vector<uint8_t> &data, int32_t start = 0) {
  decoded d;
  int32_t pos = start;
  const int32_t limit = static_cast<int32_t>(data.size() * 8);
  int16_t out[4096];
  int n = 0, rate = 0, ch = 0;
  while (dec.decode_frame(pos, limit, out, n, rate, ch)) {
    d.samples.insert(d.samples.end(), out, out + n * ch);
    d.frame_ends.push_back(pos);
    d.counts.push_back(n);
    d.rate = rate;
    d.channels = ch;
  }
  return d;
}

}  // namespace amm_test
