#pragma once
#include <SDL.h>

#include <cstdint>

#include "frontend/shell/picture.h"

// Turning the adapter's frame into what the window shows.

// Corrects frame_rgb into frame_out (rebuilding the level table when asked)
// and updates the game texture.
void upload_frame();
// The placement of the picture in an area with the current settings.
picture_rect game_picture_rect(int32_t area_w, int32_t area_h);
// Draws the picture and its overlays centred in an area of w x h, dimmed
// while a menu is over it.
void draw_game_picture(int32_t w, int32_t h, bool dim);
// Makes the scanline strip once and the mask for this rectangle when its
// size, type or strength changed.
void make_crt_textures(const picture_rect &rect);
// The backdrop chosen by the border setting, over the whole output.
void draw_backdrop(int32_t w, int32_t h);
// Applies fullscreen, and in a window the size of the run's fitted scale
// (window_fit_scale), fitted again from the player's window_scale when that
// has changed since; the player's scale stays as it is.
void apply_window_mode();
// The Window Size row: the scale the window has (the player's scale where no
// window was made), and a step to another scale, which resizes the window at
// once and becomes the player's scale when the window's scale changes.
int32_t window_scale_shown();
void step_window_scale(int32_t scale);
// The room a window may take on a display: the usable area, without panels
// and docks (SDL gives the whole display where the system has no such
// notion); false when the display says nothing.
bool display_room(int display, screen_area *area);
// The size of a display's desktop; not known when SDL cannot tell.
desktop_size display_desktop(int display);
// Sets a texture's scale mode so that the renderer's queued draws and its idea
// of the bound texture stay true; a mode the texture already has costs nothing.
// Every scale-mode change after a texture's creation goes through here.
void set_texture_scale_mode(SDL_Texture *texture, SDL_ScaleMode mode);
// The game texture's scale mode from the filter setting.
void apply_filter();
// Draws and presents a frame that names the ROM set about to load, so that
// the window shows what it waits for while the set is checked and loaded.
void present_loading_frame(const char *path);
// Destroys the game, scanline, mask and glow textures.
void destroy_picture_textures();
