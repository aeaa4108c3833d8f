#include "frontend/shell_services.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/files.h"
#include "frontend/log.h"
#include "frontend/main_loop.h"
#include "frontend/presentation.h"
#include "frontend/settings_keys.h"
#include "frontend/ui_draw.h"

// ---------------------------------------------------------------------------
// Menu stack, messages and the frame

void menu_push(int32_t screen) {
  menu_state &m = frontend.menu_state;
  if (m.depth <= 15) m.stack[m.depth++] = screen;
  m.transition_start = SDL_GetPerformanceCounter();
  m.highlight_y = -1;
}

void menu_pop() {
  menu_state &m = frontend.menu_state;
  if (m.depth > 0) m.depth--;
  m.transition_start = SDL_GetPerformanceCounter();
  m.highlight_y = -1;
}

void resume_game() {
  frontend_state &f = frontend;
  f.menu_open = 0;
  f.menu_state.depth = 0;
  f.hold_until_release = 1;
  clear_input_state();
  if (f.rom_loaded) f.adapter->set_inputs(0);
  f.pace_acc_ms = 0;
  f.last_pass = SDL_GetPerformanceCounter();
  if (f.audio_device) SDL_PauseAudioDevice(f.audio_device, 0);
}

void show_toast(const char *format, ...) {
  menu_state &m = frontend.menu_state;
  va_list args;
  va_start(args, format);
  std::vsnprintf(m.toast_text, sizeof m.toast_text, format, args);
  va_end(args);
  m.toast_until = SDL_GetPerformanceCounter() + 2 * SDL_GetPerformanceFrequency();
  log_printf("%s", m.toast_text);
}

void show_error(const char *title, const char *format, ...) {
  menu_state &m = frontend.menu_state;
  va_list args;
  va_start(args, format);
  std::vsnprintf(m.message_text, sizeof m.message_text, format, args);
  va_end(args);
  std::snprintf(m.message_title, sizeof m.message_title, "%s", title);
  log_printf("%s: %s", m.message_title, m.message_text);
  if (!frontend.menu_open)
    open_menu(SCREEN_MESSAGE);
  else
    menu_push(SCREEN_MESSAGE);
}

uint32_t accent_colour() {
  struct named {
    const char *name;
    uint32_t colour;
  };
  static const named accents[6] = {{"Azure", 0xFFFF9C40u},  {"Amber", 0xFF2EB0FFu},  {"Crimson", 0xFF5848ECu},
                                   {"Jade", 0xFF84CE40u},   {"Violet", 0xFFFF70A8u}, {"Silver", 0xFFECE6E6u}};
  int32_t a = frontend.accent;
  if (a < 0 || a > 6) a = ((a % 6) + 6) % 6;
  if (a < 6) return accents[a].colour;
  if (frontend.profile.loaded)
    for (const named &n : accents)
      if (std::strcmp(n.name, frontend.profile.accent) == 0) return n.colour;
  return accents[0].colour;
}

namespace {

struct menu_row {
  const char *label;
  bool enabled;
};

int32_t output_width, output_height;

// Draws a list of rows, moves the cursor and returns the chosen row or -1.
int32_t draw_rows(const char *title, const char *subtitle, const menu_row *rows, int32_t count) {
  frontend_state &f = frontend;
  menu_state &m = f.menu_state;
  const menu_input &in = f.menu_input;
  const int32_t u = m.ui_unit;
  const int32_t screen = m.depth ? m.stack[m.depth - 1] : SCREEN_MAIN;
  int32_t &cursor = m.cursor[screen];
  if (in.up) cursor = cursor <= 0 ? count - 1 : cursor - 1;
  if (in.down) cursor = cursor >= count - 1 ? 0 : cursor + 1;
  cursor = std::clamp(cursor, 0, count - 1);
  SDL_Renderer *r = f.renderer;
  char header[256];
  if (f.app)
    std::snprintf(header, sizeof header, "%s  \xC2\xB7  %s", f.app->app_name, f.adapter->title);
  else
    std::snprintf(header, sizeof header, "%s", f.adapter->title);
  ui_draw_text(r, header, u * 40 / 100, u * 36 / 100, u * 22 / 100, 0xFFAC9C96u, UI_ALIGN_LEFT);
  ui_draw_text(r, title, u * 40 / 100, u * 66 / 100, u * 44 / 100, 0xFFFAF6F4u, UI_ALIGN_LEFT);
  ui_fill_rect(r, u * 40 / 100, u * 122 / 100, u * 64 / 100, u / 25, accent_colour());
  if (subtitle && subtitle[0])
    ui_draw_text(r, subtitle, u * 120 / 100, u * 114 / 100, u * 18 / 100, 0xFFAC9C96u, UI_ALIGN_LEFT);
  const int32_t row_height = u * 48 / 100, top = u * 146 / 100, x = u * 40 / 100;
  const int32_t width = std::min(std::max(u * 520 / 100, output_width * 46 / 100), output_width - x) - x;
  int32_t chosen = -1;
  for (int32_t i = 0; i < count; i++) {
    const int32_t y = top + i * row_height, h = row_height - u * 6 / 100;
    if (i == cursor) {
      ui_fill_round_rect(r, x - u * 12 / 100, y, width + u * 12 / 100, h, u * 8 / 100, 0xEB2E2A28u);
      ui_fill_rect(r, x - u * 12 / 100, y + u * 8 / 100, u / 25, h - u * 16 / 100, accent_colour());
    }
    const uint32_t colour = rows[i].enabled ? 0xFFF0EAE8u : 0xFF706460u;
    ui_draw_text(r, rows[i].label, x + u * 8 / 100, y + (h - ui_line_height(u * 24 / 100)) / 2, u * 24 / 100, colour,
                 UI_ALIGN_LEFT);
    const bool hovered = in.click && in.mouse_x >= x && in.mouse_x < x + width && in.mouse_y >= y && in.mouse_y < y + h;
    if (rows[i].enabled && ((i == cursor && in.accept) || hovered)) chosen = i;
  }
  return chosen;
}

void main_menu_screen() {
  frontend_state &f = frontend;
  const menu_row rows[] = {{f.running ? "Resume" : "Start Game", f.running || f.rom_loaded}, {"Exit", true}};
  const int32_t chosen = draw_rows("Main Menu", f.rom_loaded ? f.adapter->subtitle : f.status_text, rows, 2);
  if (chosen == 0) {
    if (!f.running) start_game();
    resume_game();
  } else if (chosen == 1) {
    if (f.running) end_game(f.autosave_exit != 0);
    f.quit = 1;
  } else if (f.menu_input.back && f.running) {
    resume_game();
  }
}

void paused_screen() {
  frontend_state &f = frontend;
  const menu_row rows[] = {{"Resume", true}, {"Return to Main Menu", true}, {"Exit", true}};
  const int32_t chosen = draw_rows("Paused", f.movie_status, rows, 3);
  if (chosen == 0 || (chosen < 0 && f.menu_input.back)) {
    resume_game();
  } else if (chosen == 1) {
    end_game(f.autosave_menu != 0);
    f.menu_state.depth = 1;
    f.menu_state.stack[0] = SCREEN_MAIN;
  } else if (chosen == 2) {
    end_game(f.autosave_exit != 0);
    f.quit = 1;
  }
}

void message_screen() {
  frontend_state &f = frontend;
  menu_state &m = f.menu_state;
  const int32_t u = m.ui_unit, w = output_width, h = output_height;
  SDL_Renderer *r = f.renderer;
  ui_fill_rect(r, 0, 0, w, h, 0xAA000000u);
  const int32_t pw = 9 * u, ph = u * 380 / 100, px = (w - pw) / 2, py = (h - ph) / 2;
  ui_fill_round_rect(r, px, py, pw, ph, u * 16 / 100, 0xFC261B18u);
  ui_fill_rect(r, px, py, pw, u / 25, 0xFF5878ECu);
  ui_draw_text(r, m.message_title, px + u * 36 / 100, py + u * 28 / 100, u * 30 / 100, 0xFFFAF6F4u, UI_ALIGN_LEFT);
  draw_wrapped_text(r, m.message_text, px + u * 36 / 100, py + u * 84 / 100, pw - u * 72 / 100, u / 5, u * 28 / 100,
                    0xFFDED6D2u, UI_ALIGN_LEFT);
  ui_draw_text(r, "Press Enter / A to continue", px + pw - u * 36 / 100, py + ph - u * 52 / 100, u * 18 / 100,
               0xFFA0928Cu, UI_ALIGN_RIGHT);
  if (f.menu_input.accept || f.menu_input.back || f.menu_input.click) {
    menu_pop();
    if (m.depth == 0) {
      if (f.running) {
        resume_game();
      } else {
        m.depth = 1;
        m.stack[0] = SCREEN_MAIN;
      }
    }
  }
}

}  // namespace

void menu_draw() {
  menu_state &m = frontend.menu_state;
  const int32_t top = m.depth ? m.stack[m.depth - 1] : SCREEN_MAIN;
  if (top == SCREEN_MESSAGE)
    message_screen();
  else if (top == SCREEN_PAUSED)
    paused_screen();
  else
    main_menu_screen();
  if (frontend.menu_open && m.depth == 0) {
    if (frontend.running) {
      resume_game();
    } else {
      m.depth = 1;
      m.stack[0] = SCREEN_MAIN;
      m.transition_start = SDL_GetPerformanceCounter();
    }
  }
}

void frontend_draw_frame() {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(r, &w, &h);
  output_width = w;
  output_height = h;
  const int32_t u = ui_unit_from_output(w, h);
  f.menu_state.ui_unit = u;
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  const int32_t top = f.menu_state.depth ? f.menu_state.stack[f.menu_state.depth - 1] : SCREEN_MAIN;
  const bool over_game = top == SCREEN_PAUSED || top == SCREEN_SAVE_STATE || top == SCREEN_LOAD_STATE ||
                         top == SCREEN_CONFIRM || top == SCREEN_MESSAGE;
  if (f.running && (!f.menu_open || over_game)) {
    draw_backdrop(w, h);
    draw_game_picture(w, h, f.menu_open != 0);
    if (f.menu_open) {
      ui_fill_vgradient(r, 0, 0, w * 55 / 100, h, 0xEB100A08u, 0xC8100A08u);
      menu_draw();
    }
  } else if (f.menu_open) {
    ui_fill_vgradient(r, 0, 0, w, h, 0xFF211714u, 0xFF0C0807u);
    ui_fill_rect(r, 0, 0, w, u * 3 / 100, (accent_colour() & 0x00FFFFFFu) | 0xC8000000u);
    menu_draw();
  }
  if (f.paused && !f.menu_open)
    ui_draw_text(r, "PAUSED", w / 2, u * 30 / 100, u * 40 / 100, 0xE6FFFFFFu, UI_ALIGN_CENTRE);
  if (f.movie_status[0] && !f.menu_open)
    ui_draw_text(r, f.movie_status, w - u * 24 / 100, h - u * 40 / 100, u * 18 / 100, 0xDC5A5AFFu, UI_ALIGN_RIGHT);
  if (f.menu_state.toast_text[0] && SDL_GetPerformanceCounter() <= f.menu_state.toast_until) {
    const int32_t e = u * 22 / 100;
    const int32_t b = u * 40 / 100 + ui_text_width(f.menu_state.toast_text, e);
    const int32_t v = u * 18 / 100 + ui_line_height(e);
    const int32_t bottom = h - u * 40 / 100;
    ui_fill_round_rect(r, (w - b) / 2, bottom - v, b, v, u / 10, 0xE61A1210u);
    ui_fill_rect(r, (w - b) / 2, bottom - u * 3 / 100, b, u * 3 / 100, accent_colour());
    ui_draw_text(r, f.menu_state.toast_text, w / 2, bottom - v + u * 8 / 100, e, 0xFFF6F2F0u, UI_ALIGN_CENTRE);
  }
  SDL_RenderPresent(r);
  f.rate_presented_frames++;
}
