// A menu-like frame on the software renderer at 1280 x 800, drawn into a
// surface of the window surface's usual format (XRGB8888): a full-window
// gradient, 40 translucent rounded cards and about 1,500 glyphs in the menu's
// text sizes and colours, with the UI unit of a 1280 x 800 output (text of 17
// to 22 pixels) or at its floor, as in the default window (7 to 9 pixels).
// Also the font's creation, once at start-up.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "frontend/ui/ui_draw.h"

namespace {

int visible_glyphs(const char *s) {
  int n = 0;
  for (; *s; s++) n += *s != ' ';
  return n;
}

int draw_menu_frame(SDL_Renderer *r, int u) {
  int glyphs = 0;
  ui_fill_vgradient(r, 0, 0, 1280, 800, 0xFF2A1E1A, 0xFF0E0A08);
  glyphs += visible_glyphs("Corvessa  -  Vellacorde");
  ui_draw_text(r, "Corvessa  -  Vellacorde", ui_measure(u, 40), ui_measure(u, 10), ui_measure(u, 22), 0xFFAC9C96,
               UI_ALIGN_LEFT);
  char label[64];
  for (int i = 0; i < 40; i++) {
    int x = 40 + (i % 4) * 300, y = 60 + (i / 4) * 70;
    ui_fill_round_rect(r, x, y, 290, 62, ui_measure(u, 8), 0xEB2C2220);
    std::snprintf(label, sizeof label, "Option %02d of the main panel", i);
    ui_draw_text(r, label, x + 10, y + 2, ui_measure(u, 22), i == 5 ? 0xFFFFFFFF : 0xFFDCD2CE, UI_ALIGN_LEFT);
    ui_draw_text(r, "Value: Auto", x + 280, y + 32, ui_measure(u, 17), 0xFFFF9C40, UI_ALIGN_RIGHT);
    ui_draw_text(r, "Hint", x + 10, y + 34, ui_measure(u, 17), 0xFFBEB0AA, UI_ALIGN_LEFT);
    glyphs += visible_glyphs(label) + visible_glyphs("Value: Auto") + visible_glyphs("Hint");
  }
  return glyphs;
}

void bm_menu_frame(benchmark::State &state) {
  SDL_Surface *surf = SDL_CreateRGBSurfaceWithFormat(0, 1280, 800, 32, SDL_PIXELFORMAT_RGB888);
  SDL_Renderer *r = surf ? SDL_CreateSoftwareRenderer(surf) : nullptr;
  if (!r || !ui_font_create(r)) {
    state.SkipWithError("no software renderer or font");
    return;
  }
  // Argument 0 draws text with colour modulation, as accelerated renderers do.
  ui_font_tinting(state.range(0) != 0);
  const int u = state.range(1) ? ui_unit_from_output(1280, 800) : ui_unit_from_output(480, 640);
  int glyphs = 0;
  for (auto _ : state) {
    glyphs = draw_menu_frame(r, u);
    SDL_RenderFlush(r);
  }
  state.counters["glyphs"] = glyphs;
  ui_font_destroy();
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(surf);
}
BENCHMARK(bm_menu_frame)
    ->ArgNames({"tinted", "large"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

void bm_font_create(benchmark::State &state) {
  SDL_Surface *surf = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_RGB888);
  SDL_Renderer *r = surf ? SDL_CreateSoftwareRenderer(surf) : nullptr;
  if (!r) {
    state.SkipWithError("no software renderer");
    return;
  }
  for (auto _ : state)
    if (!ui_font_create(r)) state.SkipWithError("no font");
  ui_font_destroy();
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(surf);
}
BENCHMARK(bm_font_create)->Unit(benchmark::kMillisecond);

}  // namespace
