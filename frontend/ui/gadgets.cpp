#include "frontend/ui/gadgets.h"

#include <algorithm>
#include <cstdio>

#include "frontend/frontend.h"
#include "frontend/shell/presentation.h"
#include "frontend/test_hooks.h"
#include "frontend/ui/menu.h"
#include "frontend/ui/palette.h"
#include "frontend/ui/ui_draw.h"

namespace {

// Room left between a notice and one it had to move clear of.
int32_t notice_gap(int32_t u) { return ui_measure(u, 8); }

// Top of the menu footer's band: its separator line, u/10 above the key help
// that starts 0.52u above the bottom (menu_footer draws both).
int32_t footer_top(int32_t h, int32_t u) { return h - ui_measure(u, 52) - u / 10; }

// Gadgets anchored to the bottom edge stack upwards, all others downwards.
bool bottom_anchored(int32_t position) {
  const int32_t p = position % 6;
  return p == 2 || p == 3 || p == 5;
}

void take(notice_boxes *taken, const gadget_box &b) {
  if (taken->count < MAX_NOTICE_BOXES) taken->box[taken->count++] = b;
}

void observe(int32_t kind, int32_t index, const gadget_box &b, const char *text) {
  if (test_hooks.notice_observer) test_hooks.notice_observer(kind, index, b, text);
}

// The panel behind one line of text at size s, as every gadget has it: s/2 of
// room on either side and s/4 above the line; its top left corner at (x, y).
gadget_box text_panel(int32_t x, int32_t y, const char *text, int32_t s) {
  return gadget_box{x, y, ui_text_width(text, s) + s, s / 2 + ui_line_height(s)};
}

void draw_text_panel(const gadget_box &b, const char *text, int32_t s, uint32_t colour, uint32_t panel) {
  SDL_Renderer *r = frontend.renderer;
  ui_panel_scope backing;
  ui_fill_round_rect(r, b.x, b.y, b.w, b.h, s / 3, panel);
  ui_draw_text(r, text, b.x + s / 2, b.y + s / 4, s, colour, UI_ALIGN_LEFT);
}

// A mark over the picture (pause, rewind, movie status) on a panel whose text
// would start at (x, y): the panel moves clear of what the frame already
// shows, away from its edge of the window (up when `upward`), and the text
// moves with it. The panel is the toast's, darker than a gadget's: these
// marks are drawn in colour, which a lighter panel over a bright picture
// leaves too faint.
void draw_label(int32_t kind, const char *text, int32_t x, int32_t y, int32_t s, uint32_t colour, bool upward,
                notice_boxes *taken, int32_t u) {
  gadget_box b = text_panel(x - s / 2, y - s / 4, text, s);
  b = place_clear(b, taken, upward, notice_gap(u));
  draw_text_panel(b, text, s, colour, palette::notice_panel);
  observe(kind, 0, b, text);
}

void draw_input_display(const gadget_box &b, int32_t G) {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  SDL_Renderer *r = f.renderer;
  const int32_t s = G / 100, gap = G / 300, n = gadget_players();
  ui_panel_scope panel;
  ui_fill_round_rect(r, b.x, b.y, b.w, b.h, G / 300, palette::gadget_panel);
  static const char *const labels[4] = {"1P", "2P", "3P", "4P"};
  const uint32_t accent = accent_colour();
  for (int32_t p = 0; p < n; p++) {
    const int32_t row = b.y + gap + p * (s + gap);
    ui_draw_text(r, labels[p], b.x + gap, row - G / 800, 3 * s / 4, palette::secondary_text, UI_ALIGN_LEFT);
    int32_t k = 0;
    for (int32_t j = 0; a.inputs && j < a.input_count && k < 8; j++) {
      if (a.inputs[j].player != p + 1) continue;
      const bool held = (f.last_input_word & a.inputs[j].bit) != 0;
      ui_fill_round_rect(r, b.x + 2 * s + k * (s + gap), row, s, 3 * s / 4, G / 400,
                         held ? accent : palette::gadget_key);
      k++;
    }
  }
}

// The toast: a panel centred above the bottom edge, moved clear of what the
// frame already shows. A toast wider than the window is fitted into it (one
// line, or two), its panel kept a margin clear of either edge; a failure's
// reason at its end stays whole.
void draw_toast(int32_t w, int32_t h, notice_boxes *taken, int32_t u) {
  SDL_Renderer *r = frontend.renderer;
  const menu_state &m = frontend.menu_state;
  const int32_t e = ui_measure(u, 22);
  toast_lines fitted;
  menu_fit_toast(m.toast_text, size_t(std::max(0, m.toast_path_start)), size_t(std::max(0, m.toast_reason_length)), e,
                 w - ui_measure(u, 40) - 2 * ui_measure(u, 16), &fitted);
  int32_t widest = 0;
  for (int32_t i = 0; i < fitted.count; i++) widest = std::max(widest, ui_text_width(fitted.line[i], e));
  const int32_t step = ui_line_height(e);
  const int32_t bw = ui_measure(u, 40) + widest;
  const int32_t v = ui_measure(u, 18) + fitted.count * step;
  gadget_box b{(w - bw) / 2, h - ui_measure(u, 40) - v, bw, v};
  b = place_clear(b, taken, true, notice_gap(u));
  ui_panel_scope panel;
  ui_fill_round_rect(r, b.x, b.y, b.w, b.h, u / 10, palette::notice_panel);
  ui_fill_rect(r, b.x, b.y + b.h - ui_measure(u, 3), b.w, ui_measure(u, 3), accent_colour());
  for (int32_t i = 0; i < fitted.count; i++)
    ui_draw_text(r, fitted.line[i], w / 2, b.y + ui_measure(u, 8) + i * step, e, palette::gadget_text, UI_ALIGN_CENTRE);
  // The observer sees the lines as one text, a line feed between them.
  char seen[sizeof fitted.line];
  std::snprintf(seen, sizeof seen, fitted.count > 1 ? "%s\n%s" : "%s", fitted.line[0], fitted.line[1]);
  observe(NOTICE_TOAST, 0, b, seen);
}

}  // namespace

int32_t gadget_factor(int32_t size) { return size == 0 ? 18 : size == 1 ? 24 : 34; }

int32_t gadget_players() {
  const int32_t n = frontend.adapter->players;
  return n <= 0 ? 2 : std::min(n, 4);
}

gadget_box gadget_place(int32_t index, int32_t pw, int32_t ph, int32_t w, int32_t h, int32_t u) {
  const gadget &g = frontend.gadgets[index];
  const int32_t m = ui_measure(u, 16);
  int32_t x = 0, y = 0;
  // clang-format off
  switch (g.position % 6) {
    case 0: x = m; y = m; break;
    case 1: x = w - pw - m; y = m; break;
    case 2: x = m; y = h - m - ph; break;
    case 3: x = w - pw - m; y = h - m - ph; break;
    case 4: x = (w - pw) / 2; y = m; break;
    case 5: x = (w - pw) / 2; y = h - m - ph; break;
    default: break;  // a negative position: the corner of the window
  }
  // clang-format on
  x += u * g.offset_x / 100;
  y += u * g.offset_y / 100;
  return gadget_box{x, y, pw, ph};
}

bool boxes_overlap(const gadget_box &a, const gadget_box &b) {
  if (a.w <= 0 || a.h <= 0 || b.w <= 0 || b.h <= 0) return false;
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

gadget_box place_clear(gadget_box b, notice_boxes *taken, bool upward, int32_t gap) {
  // Moves go one way only, so a box once passed is never met again: as many
  // rounds as boxes are enough.
  for (int32_t round = 0; round < taken->count; round++) {
    const gadget_box *hit = nullptr;
    for (int32_t i = 0; i < taken->count && !hit; i++)
      if (boxes_overlap(b, taken->box[i])) hit = &taken->box[i];
    if (!hit) break;
    b.y = upward ? hit->y - gap - b.h : hit->y + hit->h + gap;
  }
  take(taken, b);
  return b;
}

void draw_gadgets(int32_t w, int32_t h, notice_boxes *taken) {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  const int32_t u = f.menu_state.ui_unit;
  notice_boxes own{};
  if (!taken) taken = &own;
  const int32_t lines = a.info_lines ? std::min(a.info_line_count, MAX_INFO_LINES) : 0;
  for (int32_t i = 0; i < 3 + lines; i++) {
    const gadget &g = f.gadgets[i];
    if (!g.on) continue;
    char text[96] = "";
    if (i == 0) {
      std::snprintf(text, sizeof text, "%.1f fps", f.game_fps);
    } else if (i == 1) {
      std::snprintf(text, sizeof text, "%.2f ms", f.frame_ms_avg);
    } else if (i >= 3) {
      const adapter_info_line &line = a.info_lines[i - 3];
      if (!line.text || !line.text(text, sizeof text)) continue;
      text[sizeof text - 1] = '\0';
    }
    const int32_t G = gadget_factor(g.size) * u, s = G / 100;
    gadget_box b{};
    if (i == 2) {
      const int32_t gap = G / 300;
      b = gadget_place(i, 14 * s, gap + gadget_players() * (s + gap), w, h, u);
    } else {
      const gadget_box size = text_panel(0, 0, text, s);
      b = gadget_place(i, size.w, size.h, w, h, u);
    }
    b = place_clear(b, taken, bottom_anchored(g.position), notice_gap(u));
    if (i == 2)
      draw_input_display(b, G);
    else
      draw_text_panel(b, text, s, palette::gadget_text, palette::gadget_panel);
    observe(NOTICE_GADGET, i, b, text);
  }
}

void frontend_draw_frame() {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(r, &w, &h);
  const int32_t u = ui_unit_from_output(w, h);
  f.menu_state.ui_unit = u;
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  notice_boxes taken{};
  const int32_t top = menu_top_screen();
  bool menu_layer = false;
  if (f.running && (!f.menu_open || menu_over_game())) {
    {
      ui_ground_scope ground;
      draw_backdrop(w, h);
      draw_game_picture(w, h, f.menu_open != 0);
    }
    if (!f.menu_open) {
      draw_gadgets(w, h, &taken);
    } else {
      ui_ground_scope tint;
      ui_fill_vgradient(r, 0, 0, menu_shade_width(w), h, palette::menu_shade_top, palette::menu_shade_bottom);
      menu_layer = true;
    }
  } else if (f.menu_open) {
    ui_ground_scope ground;
    ui_fill_vgradient(r, 0, 0, w, h, palette::menu_backdrop_top, palette::menu_backdrop_bottom);
    ui_fill_rect(r, 0, 0, w, ui_measure(u, 3), palette::with_alpha(accent_colour(), palette::backdrop_accent_alpha));
    menu_layer = true;
  }
  if (menu_layer && f.menu_open) {
    menu_draw();
    // A screen with rows ends in the footer's key help and hint; a dialog
    // leaves the footer of the screen beneath it undrawn.
    if (f.menu_open && !menu_is_dialog(top) && f.menu_state.item_count > 0) {
      const int32_t y = footer_top(h, u);
      const gadget_box footer{0, y, w, h - y};
      take(&taken, footer);
      observe(NOTICE_FOOTER, 0, footer, "");
    }
  }

  // The notices keep clear of each other by their own placement, over the menu by intent.
  ui_next_layer();
  if (f.paused && !f.menu_open)
    draw_label(NOTICE_PAUSED, "PAUSED", w / 2 - ui_text_width("PAUSED", ui_measure(u, 40)) / 2, ui_measure(u, 30),
               ui_measure(u, 40), palette::paused_text, false, &taken, u);
  if (f.rewind_ring.rewinding)
    draw_label(NOTICE_REWIND, "<< REWIND", ui_measure(u, 30), ui_measure(u, 30), ui_measure(u, 30), accent_colour(),
               false, &taken, u);
  if (f.movie_status[0] && !f.menu_open) {
    // Right-aligned at (width - 0.24u, height - 0.40u), its panel around it.
    const int32_t s = ui_measure(u, 18);
    draw_label(NOTICE_MOVIE, f.movie_status, w - ui_measure(u, 24) - ui_text_width(f.movie_status, s),
               h - ui_measure(u, 40), s, palette::movie_status, true, &taken, u);
  }
  if (f.menu_state.toast_text[0] && menu_now() <= f.menu_state.toast_until) draw_toast(w, h, &taken, u);
  SDL_RenderPresent(r);
  f.rate_presented_frames++;
}
