#pragma once
#include <cstdint>

// The on-screen gadgets (frame rate, frame time, input display, one panel per
// adapter information line) and the composition of one whole window image.

// Where a gadget's panel of pw x ph goes in an output of w x h with the unit u.
struct gadget_box {
  int32_t x, y, w, h;
};
gadget_box gadget_place(int32_t index, int32_t pw, int32_t ph, int32_t w, int32_t h, int32_t u);
// The size factor of a gadget size: 18, 24 or 34.
int32_t gadget_factor(int32_t size);
// Players shown by the input display: the record's count held to 1..4, 2 when it is 0 or less.
int32_t gadget_players();
// The gadget pass: every gadget that is on, over an output of w x h.
void draw_gadgets(int32_t w, int32_t h);
// Draws one complete frame (picture, gadgets, menus, overlays) and presents it.
void frontend_draw_frame();
