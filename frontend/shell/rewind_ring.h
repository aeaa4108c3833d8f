#pragma once
#include <cstddef>
#include <cstdint>

// The rewind ring: a snapshot every fourth frame while rewind is on, bounded
// by count and bytes, the newest always kept. Holding the rewind hotkey
// restores and drops the newest snapshot once per main-loop pass.

constexpr int32_t REWIND_CAPACITY = 4096;

// Frees every snapshot, tells the adapter to forget its rewind base, and
// makes room for snapshots when rewind is on.
void rewind_ring_reset();
// Frees everything (exit).
void rewind_ring_free();
// After a frame: takes and keeps a snapshot when the frame count is a multiple of 4.
void rewind_push();
// Once per pass while the game is in front: true while the rewind hotkey is
// held (the pass then runs no frame).
bool rewind_step_back();
// The same with the hotkey's state given.
bool rewind_step(bool held);
