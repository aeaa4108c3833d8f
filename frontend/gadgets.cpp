/*
 * Composes each window image and draws the on-screen gadgets over the game picture.
 * frontend_draw_frame first stores the UI unit derived from the renderer's output size in
 * menu_state.ui_unit and clears to black. It then draws the game or a backdrop, the gadgets or the
 * menu, and the pause, rewind, movie and toast overlays, and presents the result. draw_gadgets
 * reads that unit and the gadget settings, and gadget_place turns each gadget's position and
 * offsets into a panel rectangle.
 */
#include "frontend/gadgets.h"

#include <algorithm>
#include <cstdio>

#include "frontend/frontend.h"
#include "frontend/menu.h"
#include "frontend/palette.h"
#include "frontend/presentation.h"
#include "frontend/ui_draw.h"

// Hundredths of the UI unit: with u = 100, size 1 gives G = 2400 and s = 24.
int32_t gadget_factor(int32_t size) { return size == 0 ? 18 : size == 1 ? 24 : 34; }

int32_t gadget_players() {
  const int32_t n = frontend.adapter->players;
  // A record with 6 players shows 4, and one with 0 shows 2.
  return n <= 0 ? 2 : std::min(n, 4);
}

gadget_box gadget_place(int32_t index, int32_t pw, int32_t ph, int32_t w, int32_t h, int32_t u) {
  const gadget &g = frontend.gadgets[index];
  const int32_t m = ui_measure(u, 16);
  int32_t x = 0, y = 0;
  // Positions 0..5 are top-left, top-right, bottom-left, bottom-right, top-centre and
  // bottom-centre, each inset by the margin m. Larger values wrap around modulo 6.
  switch (g.position % 6) {
    case 0: x = m; y = m; break;
    case 1: x = w - pw - m; y = m; break;
    case 2: x = m; y = h - m - ph; break;
    case 3: x = w - pw - m; y = h - m - ph; break;
    case 4: x = (w - pw) / 2; y = m; break;
    case 5: x = (w - pw) / 2; y = h - m - ph; break;
    default: break;  // a negative position: the corner of the window
  }
  // Offsets are hundredths of u: offset_x = -400 with u = 100 moves the panel 400 pixels left.
  x += u * g.offset_x / 100;
  y += u * g.offset_y / 100;
  return gadget_box{x, y, pw, ph};
}

void draw_gadgets(int32_t w, int32_t h) {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  SDL_Renderer *r = f.renderer;
  const int32_t u = f.menu_state.ui_unit;
  // Slot 0 is the frame rate, 1 the frame time, 2 the input display, and 3 onward the adapter's
  // information lines, which count only while the record has them.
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
      // A line whose callback is absent or returns false draws nothing this pass. The last byte is
      // forced to a terminator whatever the callback wrote.
      if (!line.text || !line.text(text, sizeof text)) continue;
      text[sizeof text - 1] = '\0';
    }
    const int32_t G = gadget_factor(g.size) * u, s = G / 100;
    // The input display has one row per player with up to 8 key markers for that player's inputs,
    // lit in the accent colour while their bit is set in the last input word. Inputs of player 0
    // get no marker.
    if (i == 2) {
      const int32_t gap = G / 300, n = gadget_players();
      const gadget_box b = gadget_place(i, 14 * s, gap + n * (s + gap), w, h, u);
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
      continue;
    }
    const gadget_box b = gadget_place(i, ui_text_width(text, s) + s, G / 200 + ui_line_height(s), w, h, u);
    ui_fill_round_rect(r, b.x, b.y, b.w, b.h, G / 300, palette::gadget_panel);
    ui_draw_text(r, text, b.x + G / 200, b.y + G / 400, s, palette::gadget_text, UI_ALIGN_LEFT);
  }
}

void frontend_draw_frame() {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(r, &w, &h);
  // The unit is stored before any drawing, since draw_gadgets and gadget_place read it from
  // menu_state.
  const int32_t u = ui_unit_from_output(w, h);
  f.menu_state.ui_unit = u;
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  const int32_t top = menu_top_screen();
  // These screens are drawn over the game picture, shaded on its left 55%, rather than over a full
  // backdrop.
  const bool over_game = top == SCREEN_PAUSED || top == SCREEN_SAVE_STATE || top == SCREEN_LOAD_STATE ||
                         top == SCREEN_CONFIRM || top == SCREEN_MESSAGE;
  bool menu_layer = false;
  if (f.running && (!f.menu_open || over_game)) {
    draw_backdrop(w, h);
    draw_game_picture(w, h, f.menu_open != 0);
    if (!f.menu_open) {
      draw_gadgets(w, h);
    } else {
      ui_fill_vgradient(r, 0, 0, w * 55 / 100, h, palette::menu_shade_top, palette::menu_shade_bottom);
      menu_layer = true;
    }
  } else if (f.menu_open) {
    ui_fill_vgradient(r, 0, 0, w, h, palette::menu_backdrop_top, palette::menu_backdrop_bottom);
    ui_fill_rect(r, 0, 0, w, ui_measure(u, 3), palette::with_alpha(accent_colour(), palette::backdrop_accent_alpha));
    menu_layer = true;
  }
  if (menu_layer && f.menu_open) menu_draw();

  if (f.paused && !f.menu_open)
    ui_draw_text(r, "PAUSED", w / 2, ui_measure(u, 30), ui_measure(u, 40), palette::paused_text, UI_ALIGN_CENTRE);
  if (f.rewind_ring.rewinding)
    ui_draw_text(r, "<< REWIND", ui_measure(u, 30), ui_measure(u, 30), ui_measure(u, 30), accent_colour(),
                 UI_ALIGN_LEFT);
  if (f.movie_status[0] && !f.menu_open)
    ui_draw_text(r, f.movie_status, w - ui_measure(u, 24), h - ui_measure(u, 40), ui_measure(u, 18),
                 palette::movie_status, UI_ALIGN_RIGHT);
  // The toast stays until the menu clock passes toast_until. Its panel is centred above the bottom
  // margin, with an accent strip along its bottom edge.
  if (f.menu_state.toast_text[0] && menu_now() <= f.menu_state.toast_until) {
    const int32_t e = ui_measure(u, 22);
    const int32_t b = ui_measure(u, 40) + ui_text_width(f.menu_state.toast_text, e);
    const int32_t v = ui_measure(u, 18) + ui_line_height(e);
    const int32_t bottom = h - ui_measure(u, 40);
    ui_fill_round_rect(r, (w - b) / 2, bottom - v, b, v, u / 10, palette::toast_panel);
    ui_fill_rect(r, (w - b) / 2, bottom - ui_measure(u, 3), b, ui_measure(u, 3), accent_colour());
    ui_draw_text(r, f.menu_state.toast_text, w / 2, bottom - v + ui_measure(u, 8), e, palette::gadget_text,
                 UI_ALIGN_CENTRE);
  }
  SDL_RenderPresent(r);
  f.rate_presented_frames++;
}
