#pragma once
// One walk over a record's fields serves both directions of machine state:
// handed a state_saver it appends each field, handed a state_loader it reads
// each one back, so the two orders cannot drift apart. A walk is a template
// over the record (const when saving) and the Io:
//
//   template <class R, class Io> void walk(R &r, Io &io) {
//     io.field(r.count);                     // at the field's own size
//     state_as<uint32_t>(io, r.small);       // stored widened to 32 bits
//     state_block<40>(io, [&](auto &b) { ... });  // a piece read whole
//   }
//
// Checks of loaded values belong in a pass of their own after the walk.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "machine/state_stream.h"

struct state_saver {
  static constexpr bool loading = false;
  state_vector &out;

  // An integer at its own size, or a time (seconds, then attoseconds).
  template <class T>
  void field(const T &v) {
    if constexpr (std::is_same_v<T, sim_time>) {
      state_put_time(out, v);
    } else {
      static_assert(std::is_integral_v<T>, "state fields are integers or times");
      if constexpr (sizeof(T) == 1)
        state_put_u8(out, static_cast<uint8_t>(v));
      else if constexpr (sizeof(T) == 2)
        state_put_u16(out, static_cast<uint16_t>(v));
      else if constexpr (sizeof(T) == 4)
        state_put_u32(out, static_cast<uint32_t>(v));
      else
        state_put_u64(out, static_cast<uint64_t>(v));
    }
  }
  // Raw bytes, as the host holds them.
  void bytes(const void *p, size_t n) { state_put_bytes(out, p, n); }
};

struct state_loader {
  static constexpr bool loading = true;
  state_reader &in;

  // A read past the end yields 0 and sets the reader's failed flag.
  template <class T>
  void field(T &v) {
    if constexpr (std::is_same_v<T, sim_time>) {
      v = in.read_time();
    } else {
      static_assert(std::is_integral_v<T>, "state fields are integers or times");
      if constexpr (sizeof(T) == 1)
        v = static_cast<T>(in.read_u8());
      else if constexpr (sizeof(T) == 2)
        v = static_cast<T>(in.read_u16());
      else if constexpr (sizeof(T) == 4)
        v = static_cast<T>(in.read_u32());
      else
        v = static_cast<T>(in.read_u64());
    }
  }
  // Not wholly present: zero-filled, and the reader fails.
  void bytes(void *p, size_t n) { in.read_bytes(p, n); }
};

// A field stored as the integer type W: widened (sign-extended for signed
// fields) on save, cut to the field's own width on load.
template <class W, class Io, class T>
void state_as(Io &io, T &v) {
  if constexpr (Io::loading) {
    W w = 0;
    io.field(w);
    v = static_cast<T>(w);
  } else {
    io.field(static_cast<W>(v));
  }
}

// A switch stored as the integer type W: any non-zero value loads as 1.
template <class W, class Io, class T>
void state_flag(Io &io, T &v) {
  if constexpr (Io::loading) {
    W w = 0;
    io.field(w);
    v = w != 0;
  } else {
    io.field(static_cast<W>(v));
  }
}

// A piece of N bytes that a load takes whole: when fewer remain, every field
// of the piece reads as zero (rather than the leading ones getting their
// bytes), the reader fails and its position stays before the piece.
template <size_t N, class Io, class Walk>
void state_block(Io &io, Walk walk) {
  if constexpr (Io::loading) {
    uint8_t buf[N];
    io.in.read_bytes(buf, N);
    state_reader piece(buf, N);
    state_loader sub{piece};
    walk(sub);
    assert(piece.pos == N && !piece.failed);
  } else {
    [[maybe_unused]] const size_t at = io.out.size();
    walk(io);
    assert(io.out.size() - at == N);
  }
}

// N bytes that hold nothing: zeros on save; on load passed over whole, or,
// when fewer remain, the reader fails and its position stays before them.
template <size_t N, class Io>
void state_skip(Io &io) {
  if constexpr (Io::loading) {
    if (io.in.pos > io.in.size || N > io.in.size - io.in.pos)
      io.in.failed = 1;
    else
      io.in.pos += N;
  } else {
    io.out.insert(io.out.end(), N, 0);
  }
}
