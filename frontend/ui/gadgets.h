#pragma once
#include <cstdint>

// The on-screen gadgets (frame rate, frame time, input display, one panel per
// adapter information line) and the composition of one whole window image.

// A rectangle of the window: where a gadget's panel or another notice goes.
struct gadget_box {
  int32_t x, y, w, h;
};
gadget_box gadget_place(int32_t index, int32_t pw, int32_t ph, int32_t w, int32_t h, int32_t u);
// The size factor of a gadget size: 18, 24 or 34.
int32_t gadget_factor(int32_t size);
// Players shown by the input display: the record's count held to 1..4, 2 when it is 0 or less.
int32_t gadget_players();

// What the notices of one frame already cover. Every gadget, label, status
// line and toast stays at its own place unless that overlaps something drawn
// before it in the same frame; then it moves clear of it, away from its edge
// of the window (up from the bottom, down from the top), so nothing the player
// needs to read lies under something else.
constexpr int32_t MAX_NOTICE_BOXES = 24;
struct notice_boxes {
  gadget_box box[MAX_NOTICE_BOXES];
  int32_t count;
};
// Whether two rectangles share a pixel; an empty one shares none.
bool boxes_overlap(const gadget_box &a, const gadget_box &b);
// Moves b up (or down) until it overlaps nothing in `taken`, `gap` pixels away
// from what it had to pass, and adds it to `taken`. Returns where it went.
gadget_box place_clear(gadget_box b, notice_boxes *taken, bool upward, int32_t gap);

// The notices a frame draws outside the menus.
enum notice_kind : int32_t {
  NOTICE_GADGET = 0,  // the index is the gadget's
  NOTICE_FOOTER = 1,  // the menu footer's band, which the toast keeps clear of
  NOTICE_PAUSED = 2,
  NOTICE_REWIND = 3,
  NOTICE_MOVIE = 4,
  NOTICE_TOAST = 5,
};

// The gadget pass: every gadget that is on, over an output of w x h. Panels
// sharing a place stack; with `taken` given they also keep clear of what it
// holds and are added to it.
void draw_gadgets(int32_t w, int32_t h, notice_boxes *taken = nullptr);
// Draws one complete frame (picture, gadgets, menus, overlays) and presents it.
void frontend_draw_frame();
