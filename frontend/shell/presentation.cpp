#include "frontend/shell/presentation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/persist/paths.h"
#include "frontend/shell/shell_services.h"
#include "frontend/test_hooks.h"
#include "frontend/ui/palette.h"
#include "frontend/ui/ui_draw.h"

namespace {

void fill(SDL_Renderer *r, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t abgr) {
  ui_fill_rect(r, x, y, w, h, abgr);
}

bool is_gl_renderer(SDL_Renderer *renderer) {
  SDL_RendererInfo info;
  return SDL_GetRendererInfo(renderer, &info) == 0 && info.name && std::strncmp(info.name, "opengl", 6) == 0;
}

}  // namespace

void set_texture_scale_mode(SDL_Texture *texture, SDL_ScaleMode mode) {
  if (!texture) return;
  SDL_ScaleMode now;
  if (SDL_GetTextureScaleMode(texture, &now) == 0 && now == mode) return;
  SDL_Renderer *renderer = frontend.renderer;
  // Draws already queued keep the mode they were issued with.
  if (renderer) SDL_RenderFlush(renderer);
  SDL_SetTextureScaleMode(texture, mode);
  // The OpenGL renderers bind the texture to change its mode without telling
  // their cache of the bound texture, so the next copy of the texture they
  // believe bound (the font, in a menu) would sample this one instead. A bind
  // and unbind through the renderer leaves the cache saying "none", and the
  // next copy binds its own texture again.
  if (renderer && is_gl_renderer(renderer) && SDL_GL_BindTexture(texture, nullptr, nullptr) == 0)
    SDL_GL_UnbindTexture(texture);
}

void apply_filter() {
  set_texture_scale_mode(frontend.game_texture, frontend.filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

void upload_frame() {
  frontend_state &f = frontend;
  if (f.levels_dirty) {
    build_levels(f.levels, f.brightness, f.gamma);
    f.levels_dirty = 0;
  }
  const game_adapter &a = *f.adapter;
  correct_pixels(f.frame_rgb, f.frame_out, size_t(a.width) * size_t(a.height), f.levels);
  if (f.game_texture) SDL_UpdateTexture(f.game_texture, nullptr, f.frame_out, a.width * 4);
}

picture_rect game_picture_rect(int32_t area_w, int32_t area_h) {
  const game_adapter &a = *frontend.adapter;
  picture_layout layout{a.width, a.height, a.aspect, frontend.aspect_mode, frontend.scale_mode, frontend.rotation};
  return place_picture(layout, area_w, area_h);
}

void make_crt_textures(const picture_rect &rect) {
  frontend_state &f = frontend;
  const int32_t h = f.adapter->height;
  if (!f.scanline_texture) {
    f.scanline_texture = SDL_CreateTexture(f.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 2 * h);
    if (f.scanline_texture) {
      std::vector<uint32_t> strip(size_t(2 * h));
      build_scanline_strip(strip.data(), h);
      SDL_UpdateTexture(f.scanline_texture, nullptr, strip.data(), 4);
      SDL_SetTextureBlendMode(f.scanline_texture, SDL_BLENDMODE_BLEND);
      set_texture_scale_mode(f.scanline_texture, SDL_ScaleModeLinear);
    }
  }
  if (f.mask == 0) return;
  if (rect.w == f.mask_cache_width && rect.h == f.mask_cache_height && f.mask == f.mask_cache_type &&
      f.mask_strength == f.mask_cache_strength)
    return;
  if (f.mask_texture) SDL_DestroyTexture(f.mask_texture);
  f.mask_texture = nullptr;
  if (rect.w > 0 && rect.h > 0)
    f.mask_texture = SDL_CreateTexture(f.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, rect.w, rect.h);
  if (f.mask_texture) {
    std::vector<uint32_t> pixels(size_t(rect.w) * size_t(rect.h));
    build_mask_pixels(pixels.data(), rect.w, rect.h, f.mask, f.mask_strength);
    SDL_UpdateTexture(f.mask_texture, nullptr, pixels.data(), rect.w * 4);
    SDL_SetTextureBlendMode(f.mask_texture, SDL_BLENDMODE_MOD);
  }
  // The cache is kept even when the texture could not be made, so a failing
  // size is not retried every frame.
  f.mask_cache_width = rect.w;
  f.mask_cache_height = rect.h;
  f.mask_cache_type = f.mask;
  f.mask_cache_strength = f.mask_strength;
}

void draw_game_picture(int32_t w, int32_t h, bool dim) {
  frontend_state &f = frontend;
  if (!f.game_texture) return;
  picture_rect r = game_picture_rect(w, h);
  SDL_Rect dst{r.x, r.y, r.w, r.h};
  const double angle = double(f.rotation) * 90.0;
  if (dim)
    SDL_SetTextureColorMod(f.game_texture, 90, 90, 100);
  else
    SDL_SetTextureColorMod(f.game_texture, 255, 255, 255);
  SDL_RenderCopyEx(f.renderer, f.game_texture, nullptr, &dst, angle, nullptr, SDL_FLIP_NONE);
  if (f.scanlines > 0) {
    make_crt_textures(r);
    if (f.scanline_texture) {
      SDL_SetTextureAlphaMod(f.scanline_texture, uint8_t((f.scanlines * 255 / 100) & 0xFF));
      SDL_RenderCopyEx(f.renderer, f.scanline_texture, nullptr, &dst, angle, nullptr, SDL_FLIP_NONE);
    }
  }
  if (f.mask > 0) {
    make_crt_textures(r);
    if (f.mask_texture) SDL_RenderCopyEx(f.renderer, f.mask_texture, nullptr, &dst, angle, nullptr, SDL_FLIP_NONE);
  }
}

void draw_backdrop(int32_t w, int32_t h) {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  if (f.border == 1) {
    ui_fill_vgradient(r, 0, 0, w, h, palette::wallpaper_top, palette::wallpaper_bottom);
    const uint32_t line = palette::with_alpha(accent_colour(), palette::wallpaper_line_alpha);
    for (int32_t k = 1; k <= 6; k++) fill(r, 0, k * h / 7, w, 1, line);
    return;
  }
  if (f.border == 2) {
    if (!f.glow_texture)
      f.glow_texture = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 24, 18);
    if (f.glow_texture && f.game_texture && SDL_SetRenderTarget(r, f.glow_texture) == 0) {
      // The GPU reduces the picture to 24 x 18; stretched back with linear
      // filtering that is a soft glow of the picture's own colours.
      set_texture_scale_mode(f.glow_texture, SDL_ScaleModeLinear);
      set_texture_scale_mode(f.game_texture, SDL_ScaleModeLinear);
      SDL_SetTextureColorMod(f.game_texture, 255, 255, 255);
      SDL_RenderCopy(r, f.game_texture, nullptr, nullptr);
      apply_filter();
      SDL_SetRenderTarget(r, nullptr);
      SDL_SetTextureColorMod(f.glow_texture, 70, 70, 80);
      SDL_RenderCopy(r, f.glow_texture, nullptr, nullptr);
      return;
    }
  }
  fill(r, 0, 0, w, h, palette::black);
}

bool display_room(int display, screen_area *area) {
  int32_t w = 0, h = 0;
  if (test_hooks.desktop_hook) {
    if (!test_hooks.desktop_hook(&w, &h)) return false;
    *area = screen_area{0, 0, w, h};
    return true;
  }
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return false;
  *area = screen_area{usable.x, usable.y, usable.w, usable.h};
  return true;
}

desktop_size display_desktop(int display) {
  int32_t w = 0, h = 0;
  if (test_hooks.desktop_hook) {
    if (!test_hooks.desktop_hook(&w, &h)) return desktop_size{false, 0, 0};
    return desktop_size{true, w, h};
  }
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(display, &mode) != 0) return desktop_size{false, 0, 0};
  return desktop_size{true, mode.w, mode.h};
}

namespace {

// Sizes the window for `scale` native heights on the display it is on: the
// same fit as at start-up, so that a larger step, Restore Defaults or
// leaving fullscreen never pushes the footer off the screen, and the window
// brought back inside the display's room. Returns the scale the window got.
int32_t size_window(int32_t scale) {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  screen_area area{};
  if (!display_room(std::max(0, SDL_GetWindowDisplayIndex(f.window)), &area)) {
    window_fit size = window_size_for_scale(a.width, a.height, a.aspect, f.rotation, scale);
    SDL_SetWindowSize(f.window, size.width, size.height);
    return size.scale;
  }
  // The frame is known once the window manager has decorated the window;
  // before that (or without one) it counts as nothing.
  window_frame frame{0, 0, 0, 0};
  if (SDL_GetWindowBordersSize(f.window, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0)
    frame = window_frame{0, 0, 0, 0};
  const window_fit size = fit_window_to_area(a.width, a.height, a.aspect, f.rotation, scale,
                                             area.w - frame.left - frame.right, area.h - frame.top - frame.bottom);
  SDL_SetWindowSize(f.window, size.width, size.height);
  window_place at{0, 0};
  SDL_GetWindowPosition(f.window, &at.x, &at.y);
  const window_place inside = keep_window_inside(at, size.width, size.height, frame, area);
  if (inside.x != at.x || inside.y != at.y) SDL_SetWindowPosition(f.window, inside.x, inside.y);
  return size.scale;
}

}  // namespace

void apply_window_mode() {
  frontend_state &f = frontend;
  if (!f.window) return;
  SDL_SetWindowFullscreen(f.window, f.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  if (f.fullscreen) return;
  // The player's scale stays as it is. The window takes the scale fitted
  // for this run (leaving fullscreen gives the window it had), fitted again
  // when the player's scale has changed since (Restore Defaults, Reset All
  // Settings).
  const bool same_choice = f.window_fit_scale > 0 && f.window_fit_for == f.window_scale;
  f.window_fit_scale = size_window(same_choice ? f.window_fit_scale : f.window_scale);
  f.window_fit_for = f.window_scale;
}

int32_t window_scale_shown() {
  const frontend_state &f = frontend;
  return f.window && f.window_fit_scale > 0 ? f.window_fit_scale : f.window_scale;
}

void step_window_scale(int32_t scale) {
  frontend_state &f = frontend;
  if (!f.window) {
    f.window_scale = scale;
    return;
  }
  // A step the display has room for is the player's new choice; one that
  // leaves the window as it was (no room for a larger one) keeps the choice.
  const int32_t was = f.window_fit_scale;
  f.window_fit_scale = size_window(scale);
  if (f.window_fit_scale != was) f.window_scale = f.window_fit_for = f.window_fit_scale;
}

void present_loading_frame(const char *path) {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  if (!r) return;
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(r, &w, &h) != 0 || w <= 0 || h <= 0) return;
  const int32_t u = ui_unit_from_output(w, h);
  // The menu's own backdrop, so that the wait reads as part of the interface
  // rather than as a window that has not started drawing.
  ui_fill_vgradient(r, 0, 0, w, h, palette::menu_backdrop_top, palette::menu_backdrop_bottom);
  ui_fill_rect(r, 0, 0, w, ui_measure(u, 3), palette::with_alpha(accent_colour(), palette::backdrop_accent_alpha));
  const int32_t margin = ui_measure(u, 40), size = ui_measure(u, 30), step = ui_measure(u, 40);
  const int32_t title = ui_measure(u, 20);
  char text[PATH_BUFFER + 16];
  std::snprintf(text, sizeof text, "Loading %s...", path_basename(path));
  const int32_t top = h / 2 - ui_line_height(size);
  if (f.adapter->title)
    ui_draw_text(r, f.adapter->title, w / 2, top - ui_measure(u, 20) - ui_line_height(title), title, palette::caption,
                 UI_ALIGN_CENTRE);
  draw_wrapped_text(r, text, w / 2, top, w - 2 * margin, size, step, palette::title, UI_ALIGN_CENTRE);
  SDL_RenderPresent(r);
}

void destroy_picture_textures() {
  frontend_state &f = frontend;
  SDL_Texture **textures[] = {&f.mask_texture, &f.scanline_texture, &f.glow_texture, &f.game_texture};
  for (SDL_Texture **t : textures) {
    if (*t) SDL_DestroyTexture(*t);
    *t = nullptr;
  }
}
