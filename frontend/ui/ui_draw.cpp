#include "frontend/ui/ui_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/owned.h"
#include "frontend/test_hooks.h"
#include "frontend/ui/font_atlas.h"
#include "frontend/ui/utf8.h"

namespace {

// The software renderer blends a colour-modulated texture several times slower
// than a plain one, so there text colours get their own pre-tinted copies of
// the atlas, enough kept for the colours of a whole menu frame (about ten) and
// the least recently used replaced. Accelerated renderers modulate for free
// and use the white texture alone.
constexpr int TINT_SLOTS = 16;
struct tint_copy {
  uint32_t rgb = 0;
  SDL_Texture *texture = nullptr;
  uint64_t last_use = 0;
};

}  // namespace

// The interface font: made whole by ui_font_create and let go whole by
// ui_font_destroy, held by frontend_state. Without one text does not draw.
struct ui_font {
  SDL_Texture *texture = nullptr;
  SDL_Renderer *renderer = nullptr;
  tint_copy tints[TINT_SLOTS];
  uint64_t tint_clock = 0;
  bool tinting = false;
  // The glyphs at every level; the coverage is kept only while tinting, to
  // make copies from.
  font_sheet sheet;
  // Per glyph, the first row of its cell with ink and the row after the last
  // (both 0 for a glyph without ink), for the rows a drawn text covers.
  int8_t ink_top[FONT_GLYPH_COUNT] = {};
  int8_t ink_end[FONT_GLYPH_COUNT] = {};
};

namespace {

ui_piece_scopes &scopes() { return test_hooks.piece_scopes; }

// The panel of the innermost of the first `depth` scopes that has one.
int32_t panel_below(int32_t depth) {
  for (int32_t i = std::min(depth, PIECE_PANEL_DEPTH) - 1; i >= 0; i--)
    if (scopes().panel[i] >= 0) return scopes().panel[i];
  return -1;
}

void report(bool text, int x, int y, int w, int h, const char *content) {
  if (!test_hooks.ui_piece_observer || scopes().quiet || w <= 0 || h <= 0) return;
  ui_piece p{scopes().next_id++, text, scopes().ground > 0, scopes().layer, -1, x, y, w, h, content};
  const int32_t open = std::min(scopes().depth, PIECE_PANEL_DEPTH);
  if (!text && open > 0 && scopes().panel[open - 1] < 0) {
    scopes().panel[open - 1] = p.id;
    p.on = panel_below(open - 1);
  } else {
    p.on = panel_below(open);
  }
  test_hooks.ui_piece_observer(p);
}

void find_ink(ui_font &font, const unsigned char *atlas) {
  for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
    const font_glyph &g = font_glyphs[i];
    int top = -1, end = 0;
    for (int row = 0; row < g.h; row++)
      for (int col = 0; col < g.w; col++)
        if (atlas[size_t(g.y + row) * FONT_ATLAS_WIDTH + size_t(g.x + col)]) {
          if (top < 0) top = row;
          end = row + 1;
          break;
        }
    font.ink_top[i] = int8_t(top < 0 ? 0 : top);
    font.ink_end[i] = int8_t(end);
  }
}

constexpr size_t WRAP_LINE_MAX = 255;

uint8_t chan(uint32_t colour, int shift) { return uint8_t((colour >> shift) & 0xFF); }

void set_draw_colour(SDL_Renderer *renderer, uint32_t colour) {
  uint8_t a = chan(colour, 24);
  SDL_SetRenderDrawBlendMode(renderer, a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer, chan(colour, 0), chan(colour, 8), chan(colour, 16), a);
}

// Advance of one code point at the font's own size.
double glyph_advance(uint32_t cp) { return font_glyphs[font_glyph_index(cp)].advance; }

double advance_sum(const char *text, size_t len) {
  double sum = 0;
  for (size_t i = 0; i < len;) {
    uint32_t cp;
    i += size_t(utf8_decode(text + i, len - i, &cp));
    sum += glyph_advance(cp);
  }
  return sum;
}

int width_of_sum(double sum, int size) { return int(sum * size / FONT_PIXEL_SIZE + 0.5); }

SDL_Texture *make_atlas_texture(SDL_Renderer *renderer, const font_sheet &sheet, uint32_t rgb) {
  const std::vector<unsigned char> &coverage = sheet.coverage;
  std::vector<uint32_t> pixels;
  try {
    pixels.resize(coverage.size());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  for (size_t i = 0; i < coverage.size(); i++) pixels[i] = (uint32_t(coverage[i]) << 24) | rgb;
  texture_ptr tex(
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, FONT_SHEET_WIDTH, sheet.height));
  if (!tex) return nullptr;
  // Without blending the glyphs would be solid boxes, so that is a failure too.
  if (SDL_UpdateTexture(tex.get(), nullptr, pixels.data(), FONT_SHEET_WIDTH * 4) != 0 ||
      SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND) != 0)
    return nullptr;
  SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
  return tex.release();
}

void drop_tints(ui_font &font) {
  for (tint_copy &t : font.tints) {
    if (t.texture) SDL_DestroyTexture(t.texture);
    t = tint_copy{};
  }
}

// The texture that draws text in colour: a tinted copy where there is one to be
// had, else the white atlas with colour modulation.
SDL_Texture *text_texture(ui_font &font, uint32_t colour) {
  uint32_t rgb = (uint32_t(chan(colour, 0)) << 16) | (uint32_t(chan(colour, 8)) << 8) | chan(colour, 16);
  if (font.tinting && rgb != 0xFFFFFF) {
    tint_copy *slot = &font.tints[0];
    for (tint_copy &t : font.tints) {
      if (t.texture && t.rgb == rgb) {
        slot = &t;
        break;
      }
      if (!t.texture || (slot->texture && t.last_use < slot->last_use)) slot = &t;
    }
    if (!slot->texture || slot->rgb != rgb) {
      if (slot->texture) SDL_DestroyTexture(slot->texture);
      *slot = tint_copy{rgb, make_atlas_texture(font.renderer, font.sheet, rgb), 0};
    }
    if (slot->texture) {
      slot->last_use = ++font.tint_clock;
      SDL_SetTextureAlphaMod(slot->texture, chan(colour, 24));
      return slot->texture;
    }
  }
  SDL_SetTextureColorMod(font.texture, chan(colour, 0), chan(colour, 8), chan(colour, 16));
  SDL_SetTextureAlphaMod(font.texture, chan(colour, 24));
  return font.texture;
}

// The pixel rows, from a line's top, that glyphs with ink in the cell rows
// top..end - 1 darken at a size. Smaller sizes draw from copies whose texels
// each stand for a block of cell rows, and the scaled copy is sampled from the
// pixel's top edge, so the ink spreads over the whole blocks and one row
// further down.
struct ink_span {
  int top, end;
};
ink_span ink_rows(int top, int end, int size) {
  const int block = 1 << font_level_for_size(size);
  const double k = double(size) / FONT_PIXEL_SIZE;
  return ink_span{int(std::floor(top / block * block * k)), int(std::ceil((end + block - 1) / block * block * k)) + 1};
}

// A line of text as a piece: the rows its glyphs' ink covers, across its width.
void report_text(const ui_font &font, const char *text, size_t len, int x, int y, int width, int size) {
  int top = FONT_CELL_HEIGHT, end = 0;
  for (size_t i = 0; i < len;) {
    uint32_t cp;
    i += size_t(utf8_decode(text + i, len - i, &cp));
    const int g = font_glyph_index(cp);
    if (cp == 0x20 || font.ink_end[g] == 0) continue;
    top = std::min(top, int(font.ink_top[g]));
    end = std::max(end, int(font.ink_end[g]));
  }
  if (end == 0) return;
  const ink_span span = ink_rows(top, end, size);
  char line[WRAP_LINE_MAX + 1];
  std::snprintf(line, sizeof line, "%.*s", int(std::min(len, WRAP_LINE_MAX)), text);
  report(true, x, y + span.top, width, span.end - span.top, line);
}

int draw_text_n(SDL_Renderer *renderer, const char *text, size_t len, int x, int y, int size, uint32_t colour,
                int align) {
  ui_font *font = frontend.font;
  if (!font || !text) return 0;
  int width = width_of_sum(advance_sum(text, len), size);
  if (align == UI_ALIGN_CENTRE)
    x -= width / 2;
  else if (align == UI_ALIGN_RIGHT)
    x -= width;
  if (test_hooks.ui_piece_observer) report_text(*font, text, len, x, y, width, size);
  SDL_Texture *tex = text_texture(*font, colour);
  double pen = x;
  double k = double(size) / FONT_PIXEL_SIZE;
  const int level = font_level_for_size(size);
  // A texel of the level's copy stands for `texel` atlas texels across.
  const double texel = double(1 << level) * k;
  for (size_t i = 0; i < len;) {
    uint32_t cp;
    i += size_t(utf8_decode(text + i, len - i, &cp));
    const int index = font_glyph_index(cp);
    const font_glyph &g = font_glyphs[index];
    if (cp != 0x20) {
      const font_rect &r = font->sheet.glyphs[level][index];
      SDL_Rect src{r.x, r.y, r.w, r.h};
      SDL_Rect dst{int(g.x_offset * k + pen + 0.5), y, int(r.w * texel + 0.99), int(r.h * texel + 0.99)};
      SDL_RenderCopy(renderer, tex, &src, &dst);
    }
    pen += g.advance * k;
  }
  return width;
}

bool is_wrap_break(char c) { return c == ' ' || c == '/' || c == '\\'; }

// Walks the lines of wrapped text (see draw_wrapped_text): line(start, length)
// for each, length 0 for an empty line; stops early when it returns false.
template <class Line>
void walk_wrapped(const char *text, int max_width, int size, Line &&line) {
  if (!text) return;
  const char *p = text;
  // Character starts and the widths of the prefixes ending there, for one candidate line.
  size_t start[WRAP_LINE_MAX + 1];
  double sum[WRAP_LINE_MAX + 1];
  uint8_t unit_at[WRAP_LINE_MAX + 1];
  for (;;) {
    while (*p == ' ') p++;
    if (!*p) break;
    size_t line_len = 0;
    while (p[line_len] && p[line_len] != '\n') line_len++;
    if (line_len == 0) {
      // An empty line between two line feeds: nothing to draw, only the step.
      if (!line(p, 0)) return;
      p++;
      continue;
    }
    // The candidate holds at most WRAP_LINE_MAX bytes, ending between characters.
    int units = 0;
    start[0] = 0;
    sum[0] = 0;
    unit_at[0] = 0;
    while (start[units] < line_len) {
      uint32_t cp;
      size_t len = size_t(utf8_decode(p + start[units], line_len - start[units], &cp));
      size_t next = start[units] + len;
      if (next > WRAP_LINE_MAX) break;
      sum[units + 1] = sum[units] + glyph_advance(cp);
      start[units + 1] = next;
      units++;
      unit_at[next] = uint8_t(units);
    }
    int n = units;
    bool breaks_left = true;
    while (n > 1 && width_of_sum(sum[n], size) > max_width) {
      if (breaks_left) {
        size_t b = start[n] - 1;
        while (b >= 1 && !is_wrap_break(p[b])) b--;
        if (b >= 1) {
          n = unit_at[b];
          continue;
        }
        // No break character anywhere before: none will appear in a shorter
        // candidate either, so from here on only whole characters come off.
        breaks_left = false;
      }
      n--;
    }
    if (!line(p, start[n])) return;
    p += start[n];
    if (*p == '\n') p++;
  }
}

}  // namespace

ui_panel_scope::ui_panel_scope() {
  if (scopes().depth < PIECE_PANEL_DEPTH) scopes().panel[scopes().depth] = -1;
  scopes().depth++;
}
ui_panel_scope::~ui_panel_scope() { scopes().depth--; }
ui_ground_scope::ui_ground_scope() { scopes().ground++; }
ui_ground_scope::~ui_ground_scope() { scopes().ground--; }
void ui_next_layer() { scopes().layer++; }
void ui_note_picture(int x, int y, int w, int h) { report(false, x, y, w, h, nullptr); }

int ui_letters_top(int size) { return ink_rows(FONT_LETTERS_TOP, FONT_LETTERS_END, size).top; }
int ui_letters_bottom(int size) { return ink_rows(FONT_LETTERS_TOP, FONT_LETTERS_END, size).end; }

int ui_unit_from_output(int w, int h) { return std::max(45, std::min(w * 100 / 1280, h * 100 / 760)); }

bool ui_font_create(SDL_Renderer *renderer) {
  ui_font_destroy();
  if (!renderer) return false;
  std::unique_ptr<ui_font> font(new (std::nothrow) ui_font);
  if (!font) return false;
  {
    std::vector<unsigned char> atlas;
    try {
      atlas.resize(FONT_ATLAS_SIZE);
    } catch (const std::bad_alloc &) {
      return false;
    }
    if (!font_atlas_inflate(font_atlas_zlib, font_atlas_zlib_size, atlas.data()) ||
        !font_sheet_build(atlas.data(), &font->sheet))
      return false;
    find_ink(*font, atlas.data());
  }
  font->texture = make_atlas_texture(renderer, font->sheet, 0xFFFFFF);
  if (!font->texture) return false;
  SDL_RendererInfo info;
  font->tinting = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
  font->renderer = renderer;
  if (!font->tinting) std::vector<unsigned char>().swap(font->sheet.coverage);
  frontend.font = font.release();
  return true;
}

void ui_font_destroy() {
  ui_font *font = frontend.font;
  if (!font) return;
  drop_tints(*font);
  SDL_DestroyTexture(font->texture);
  delete font;
  frontend.font = nullptr;
}

void ui_font_tinting(bool enabled) {
  ui_font *font = frontend.font;
  if (!font) return;
  if (!enabled) drop_tints(*font);
  font->tinting = enabled && !font->sheet.coverage.empty();
}

void ui_fill_rect(SDL_Renderer *renderer, int x, int y, int w, int h, uint32_t colour) {
  if (w <= 0 || h <= 0) return;
  report(false, x, y, w, h, nullptr);
  set_draw_colour(renderer, colour);
  SDL_Rect r{x, y, w, h};
  SDL_RenderFillRect(renderer, &r);
}

void ui_fill_round_rect(SDL_Renderer *renderer, int x, int y, int w, int h, int radius, uint32_t colour) {
  if (w <= 0 || h <= 0) return;
  report(false, x, y, w, h, nullptr);
  int r = std::max(radius, 0);
  if (2 * r > h) r = h / 2;
  if (2 * r > w) r = w / 2;
  set_draw_colour(renderer, colour);
  // The pieces never overlap, so a translucent colour lands once on every pixel;
  // they go to the renderer in batches rather than one call per span.
  SDL_Rect batch[128];
  int n = 0;
  auto add = [&](int rx, int ry, int rw, int rh) {
    if (rw <= 0 || rh <= 0) return;
    batch[n++] = SDL_Rect{rx, ry, rw, rh};
    if (n == int(sizeof batch / sizeof batch[0])) {
      SDL_RenderFillRects(renderer, batch, n);
      n = 0;
    }
  };
  add(x + r, y, w - 2 * r, h);
  for (int j = 0; j < r; j++) {
    double t = r - j;
    int inset = int(r - std::sqrt(double(r) * r - (t - 0.5) * (t - 0.5)) + 0.5);
    int span = r - inset;
    add(x + inset, y + j, span, 1);
    add(x + w - r, y + j, span, 1);
    add(x + inset, y + h - 1 - j, span, 1);
    add(x + w - r, y + h - 1 - j, span, 1);
  }
  add(x, y + r, r, h - 2 * r);
  add(x + w - r, y + r, r, h - 2 * r);
  if (n) SDL_RenderFillRects(renderer, batch, n);
}

void ui_fill_vgradient(SDL_Renderer *renderer, int x, int y, int w, int h, uint32_t top, uint32_t bottom) {
  if (h <= 0) return;
  report(false, x, y, w, h, nullptr);
  scopes().quiet++;
  // Unsigned band arithmetic, widened so that tall gradients cannot overflow it.
  uint64_t n = uint64_t(std::min(h, 64));
  uint64_t uh = uint64_t(h);
  for (uint64_t i = 0; i < n; i++) {
    uint64_t y0 = i * uh / n, y1 = (i + 1) * uh / n;
    uint32_t colour = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      int t = chan(top, shift), b = chan(bottom, shift);
      colour |= uint32_t(t + int(i) * (b - t) / int(n)) << shift;
    }
    ui_fill_rect(renderer, x, y + int(y0), w, int(y1 - y0), colour);
  }
  scopes().quiet--;
}

int ui_text_width(const char *text, int size) {
  if (!text) return 0;
  return width_of_sum(advance_sum(text, std::strlen(text)), size);
}

int ui_line_height(int size) { return int(double(size) / FONT_PIXEL_SIZE * FONT_CELL_HEIGHT + 0.5); }

int ui_draw_text(SDL_Renderer *renderer, const char *text, int x, int y, int size, uint32_t colour, int align) {
  if (!text) return 0;
  return draw_text_n(renderer, text, std::strlen(text), x, y, size, colour, align);
}

int draw_wrapped_text(SDL_Renderer *renderer, const char *text, int x, int y, int max_width, int size, int line_step,
                      uint32_t colour, int align, int bottom) {
  const int height = ui_line_height(size);
  walk_wrapped(text, max_width, size, [&](const char *line, size_t len) {
    if (int64_t(y) + height > bottom) return false;
    if (len > 0) draw_text_n(renderer, line, len, x, y, size, colour, align);
    y += line_step;
    return true;
  });
  return y;
}

int ui_wrapped_lines(const char *text, int max_width, int size) {
  int lines = 0;
  walk_wrapped(text, max_width, size, [&](const char *, size_t) {
    lines++;
    return true;
  });
  return lines;
}

int ui_wrapped_width(const char *text, int max_width, int size, int lines) {
  int widest = 0;
  walk_wrapped(text, max_width, size, [&](const char *line, size_t len) {
    if (lines-- <= 0) return false;
    widest = std::max(widest, width_of_sum(advance_sum(line, len), size));
    return true;
  });
  return widest;
}

size_t ui_fit_prefix(const char *text, size_t max_len, int size, int max_width, const char *tail) {
  if (!text || !*text) return 0;
  size_t len = std::min(std::strlen(text), max_len);
  double extra = tail ? advance_sum(tail, std::strlen(tail)) : 0;
  uint32_t cp;
  size_t full = std::strlen(text);
  size_t pos = size_t(utf8_decode(text, full, &cp));
  double sum = glyph_advance(cp);
  size_t best = pos;
  // Widths grow with every character, so the first that overflows ends the search.
  while (pos <= len && width_of_sum(sum + extra, size) <= max_width) {
    best = pos;
    if (pos == full) break;
    pos += size_t(utf8_decode(text + pos, full - pos, &cp));
    sum += glyph_advance(cp);
  }
  return best;
}

size_t ui_fit_suffix(const char *text, size_t min_start, int size, int max_width, const char *head) {
  if (!text || !*text) return 0;
  size_t full = std::strlen(text);
  double extra = head ? advance_sum(head, std::strlen(head)) : 0;
  double sum = advance_sum(text, full);
  size_t pos = 0;
  for (;;) {
    uint32_t cp;
    size_t len = size_t(utf8_decode(text + pos, full - pos, &cp));
    if (pos + len >= full) return pos;  // the last character stays whatever its width
    if (pos >= min_start && width_of_sum(sum + extra, size) <= max_width) return pos;
    sum -= glyph_advance(cp);
    pos += len;
  }
}
