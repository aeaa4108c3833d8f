// One whole menu frame (frontend_draw_frame with a screen open and no game)
// on the software renderer at 1280 x 800, into a surface of the window
// surface's usual format.
#include <benchmark/benchmark.h>

#include <cstring>

#include "frontend/frontend.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/main_loop.h"
#include "frontend/ui/gadgets.h"
#include "frontend/ui/menu.h"
#include "frontend/ui/ui_draw.h"

namespace {

// clang-format off
const adapter_input inputs[] = {
    {"up", "Up", 1, 1, 82, -1, 11, 0},        {"down", "Down", 1, 2, 81, -1, 12, 0},
    {"left", "Left", 1, 4, 80, -1, 13, 0},    {"right", "Right", 1, 8, 79, -1, 14, 0},
    {"a", "Button A", 1, 16, 29, -1, 0, 0},   {"b", "Button B", 1, 32, 27, -1, 1, 0},
    {"start", "Start", 1, 64, 40, -1, 6, 0},  {"coin", "Coin", 0, 128, 34, -1, 4, 5},
};
// clang-format on

void set_inputs(input_word) {}

// Draws one whole menu frame per iteration for the screen named by the argument, with a hand-built
// game record and the software renderer over a 1280 x 800 surface.
void bm_menu(benchmark::State &state) {
  SDL_Surface *surf = SDL_CreateRGBSurfaceWithFormat(0, 1280, 800, 32, SDL_PIXELFORMAT_RGB888);
  SDL_Renderer *r = surf ? SDL_CreateSoftwareRenderer(surf) : nullptr;
  if (!r || !ui_font_create(r)) {
    state.SkipWithError("no software renderer or font");
    return;
  }
  // Zeroes the whole global state, so every field not set below starts at zero before
  // default_settings fills in its values.
  std::memset(static_cast<void *>(&frontend), 0, sizeof frontend);
  // The game record lives inside frontend itself, so frontend.adapter stays valid for as long as
  // frontend is not reset.
  game_adapter &a = frontend.adapter_copy;
  a.id = "bench";
  a.title = "Bench Game";
  a.subtitle = "A game for measuring the menus";
  a.rom_hint = "bench.zip";
  a.width = 320;
  a.height = 240;
  a.aspect = 4.0 / 3.0;
  a.frame_rate = 60;
  a.sample_rate = 16000;
  a.players = 2;
  a.inputs = inputs;
  // Must match the eight entries of inputs.
  a.input_count = 8;
  a.set_inputs = set_inputs;
  frontend.adapter = &a;
  frontend.renderer = r;
  default_settings();
  for (int i = 0; i < FEATURE_COUNT; i++) frontend.feature_enabled[i] = 1;
  std::strcpy(frontend.status_text, "No ROM selected.");
  // A path far wider than the footer leaves for its hint.
  std::strcpy(frontend.rom_path,
              "/home/player/a/rather/deep/folder/structure/that/keeps/going/for/quite/a/while/before/it/ends/at/"
              "the/archive/which/has/a/long/name/as/well/bench-game-original-set-revision-b.zip");
  // One of the SCREEN_* values registered below; the main screen always opens first, and any other
  // screen is pushed on top of it.
  const int32_t screen = int32_t(state.range(0));
  open_menu(SCREEN_MAIN);
  if (screen != SCREEN_MAIN) menu_push(screen);
  frontend.menu_state.cursor[SCREEN_MAIN] = 3;  // ROM Selection: the path as hint
  for (auto _ : state) {
    // Input is cleared on every pass, so each frame sees no key or click, and -1 puts the pointer
    // outside the surface.
    frontend.menu_input = menu_input{};
    frontend.menu_input.mouse_x = frontend.menu_input.mouse_y = -1;
    frontend_draw_frame();
  }
  // The font goes before the renderer it was created on, and the renderer before the surface it
  // draws into; the renderer pointer is then cleared so that frontend keeps none to a destroyed
  // renderer.
  ui_font_destroy();
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(surf);
  frontend.renderer = nullptr;
}
BENCHMARK(bm_menu)
    ->ArgName("screen")
    ->Arg(SCREEN_MAIN)
    ->Arg(SCREEN_DISPLAY)
    ->Arg(SCREEN_CONTROLS)
    ->Unit(benchmark::kMillisecond);

}  // namespace
