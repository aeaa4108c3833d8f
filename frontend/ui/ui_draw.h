#pragma once
#include <SDL.h>

#include <climits>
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
// after the last line. A line (an empty one too) whose height would reach
// below `bottom` ends the text there: it and the rest are left out.
int draw_wrapped_text(SDL_Renderer *renderer, const char *text, int x, int y, int max_width, int size, int line_step,
                      uint32_t colour, int align, int bottom = INT_MAX);
// How many steps draw_wrapped_text takes for the text (drawn and empty lines).
int ui_wrapped_lines(const char *text, int max_width, int size);
// The width of the widest of the first `lines` lines draw_wrapped_text draws
// for the text: what a backing behind them has to cover.
int ui_wrapped_width(const char *text, int max_width, int size, int lines = INT_MAX);

// How far letters and digits reach in a line of text of this size as drawn
// (the scaling spreads them by up to a pixel): the rows from the line's top
// to the tallest ascender, and to just below the deepest descender. Lines of
// text laid out one under another keep clear of each other's glyphs by
// these, not by the full line height.
int ui_letters_top(int size);
int ui_letters_bottom(int size);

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

// What the layer draws, told to the piece observer of the test hooks.
struct ui_piece {
  int32_t id;     // counts up through the process
  bool text;      // a line of text, whose rectangle is the extent of its glyphs; else a shape
  bool ground;    // a backdrop, tint or shade: under everything by intent
  int32_t layer;  // a later layer lies over the earlier ones by intent (a dialog over its screen)
  int32_t on;     // id of the panel this piece is drawn on; -1 for none
  int32_t x, y, w, h;
  const char *content;  // the text of a text piece; null for a shape
};

// While one lives, the first shape drawn is a panel and everything drawn
// after it belongs on it: the backing of a text, a card with its contents, a
// scroll bar's thumb on its track. Panels nest.
class ui_panel_scope {
 public:
  ui_panel_scope();
  ~ui_panel_scope();
  ui_panel_scope(const ui_panel_scope &) = delete;
  ui_panel_scope &operator=(const ui_panel_scope &) = delete;
};
// While one lives, what is drawn is ground: the backdrop, the picture's tint,
// a dialog's shade.
class ui_ground_scope {
 public:
  ui_ground_scope();
  ~ui_ground_scope();
  ui_ground_scope(const ui_ground_scope &) = delete;
  ui_ground_scope &operator=(const ui_ground_scope &) = delete;
};
// What is drawn from now on lies over what came before by intent.
void ui_next_layer();
// A picture drawn straight from a texture, outside the layer, as a shape.
void ui_note_picture(int x, int y, int w, int h);
