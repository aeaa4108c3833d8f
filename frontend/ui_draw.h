#pragma once
#include <SDL.h>

#include <cstddef>
#include <cstdint>

// The interface drawing layer: every menu, dialog, gadget and message is drawn
// with these few primitives on the SDL renderer.
//
// Colours are 0xAABBGGRR (red in the lowest byte). A colour with alpha 255
// overwrites; any other alpha blends.
//
// Interface measures are written in the UI unit u: u x N / 100 pixels in
// integer arithmetic, so at 1280 x 760 one unit is 100 pixels.

constexpr int UI_ALIGN_LEFT = 0;
constexpr int UI_ALIGN_CENTRE = 1;
constexpr int UI_ALIGN_RIGHT = 2;

// The UI unit for a renderer output of w x h pixels; never below 45.
int ui_unit_from_output(int w, int h);
// N hundredths of the unit u, truncating toward zero.
inline int ui_measure(int u, int n) { return u * n / 100; }

// Inflates the built-in atlas, adds its smaller copies (see font_sheet) and
// creates the font texture (white, coverage in alpha) on this renderer; an
// earlier font texture is destroyed first.
bool ui_font_create(SDL_Renderer *renderer);
void ui_font_destroy();
// On the software renderer, text colours are drawn from tinted copies of the
// atlas (much faster there than colour modulation); this turns that off or back
// on. It has no effect on accelerated renderers, which always modulate.
void ui_font_tinting(bool enabled);

void ui_fill_rect(SDL_Renderer *renderer, int x, int y, int w, int h, uint32_t colour);
// Corners of the given radius, shrunk to fit half the height and half the width.
void ui_fill_round_rect(SDL_Renderer *renderer, int x, int y, int w, int h, int radius, uint32_t colour);
// At most 64 bands from the top colour towards the bottom colour.
void ui_fill_vgradient(SDL_Renderer *renderer, int x, int y, int w, int h, uint32_t top, uint32_t bottom);

// Text is UTF-8; characters the font lacks draw as '?'. A size s scales the
// font's 44-pixel rendering by s / 44, drawn from the smallest copy of it that
// is at least s pixels; y is the top of the line.
int ui_text_width(const char *text, int size);
int ui_line_height(int size);
// Draws one line, aligned by x (UI_ALIGN_*); returns its width, 0 without a font.
int ui_draw_text(SDL_Renderer *renderer, const char *text, int x, int y, int size, uint32_t colour, int align);
// Draws text broken into lines no wider than max_width where it can: at line
// feeds, else before the last blank, '/' or '\' that makes the line fit, else
// between characters; a line holds at most 255 bytes. Blanks that start a line
// are skipped, and an empty line between two line feeds draws nothing but still
// takes its step. Each line is line_step below the previous one; returns the y
// after the last line.
int draw_wrapped_text(SDL_Renderer *renderer, const char *text, int x, int y, int max_width, int size, int line_step,
                      uint32_t colour, int align);

// Shortening helpers for texts that must fit a width. Both answer what cutting
// one character at a time and measuring again would answer, in one pass over
// the character widths. They cut only between whole characters. The tail and
// head are expected to be plain ASCII such as "...".
//
// ui_fit_prefix: the longest byte length n <= max_len of text such that the
// first n bytes followed by tail are at most max_width wide; when none is, the
// length of the first character.
size_t ui_fit_prefix(const char *text, size_t max_len, int size, int max_width, const char *tail);
// ui_fit_suffix: the smallest start k >= min_start such that head followed by
// text from byte k is at most max_width wide; when none is, the start of the
// last character.
size_t ui_fit_suffix(const char *text, size_t min_start, int size, int max_width, const char *head);
