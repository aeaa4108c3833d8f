#include "frontend/ui_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "frontend/font_atlas.h"
#include "frontend/owned.h"
#include "frontend/utf8.h"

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

// The font for the process, all of it reset together by ui_font_destroy. The
// texture is null until created or after a failed creation, in which case
// text simply does not draw.
struct font_cache {
  SDL_Texture *texture = nullptr;
  SDL_Renderer *renderer = nullptr;
  tint_copy tints[TINT_SLOTS];
  uint64_t tint_clock = 0;
  bool tinting = false;
  // The glyphs at every level; the coverage is kept only while tinting, to
  // make copies from.
  font_sheet sheet;
};
font_cache font;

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

SDL_Texture *make_atlas_texture(SDL_Renderer *renderer, uint32_t rgb) {
  const std::vector<unsigned char> &coverage = font.sheet.coverage;
  std::vector<uint32_t> pixels;
  try {
    pixels.resize(coverage.size());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  for (size_t i = 0; i < coverage.size(); i++) pixels[i] = (uint32_t(coverage[i]) << 24) | rgb;
  texture_ptr tex(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, FONT_SHEET_WIDTH,
                                    font.sheet.height));
  if (!tex) return nullptr;
  // Without blending the glyphs would be solid boxes, so that is a failure too.
  if (SDL_UpdateTexture(tex.get(), nullptr, pixels.data(), FONT_SHEET_WIDTH * 4) != 0 ||
      SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND) != 0)
    return nullptr;
  SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
  return tex.release();
}

void drop_tints() {
  for (tint_copy &t : font.tints) {
    if (t.texture) SDL_DestroyTexture(t.texture);
    t = tint_copy{};
  }
}

// The texture that draws text in colour: a tinted copy where there is one to be
// had, else the white atlas with colour modulation.
SDL_Texture *text_texture(uint32_t colour) {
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
      *slot = tint_copy{rgb, make_atlas_texture(font.renderer, rgb), 0};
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

int draw_text_n(SDL_Renderer *renderer, const char *text, size_t len, int x, int y, int size, uint32_t colour,
                int align) {
  if (!font.texture || !text) return 0;
  int width = width_of_sum(advance_sum(text, len), size);
  if (align == UI_ALIGN_CENTRE)
    x -= width / 2;
  else if (align == UI_ALIGN_RIGHT)
    x -= width;
  SDL_Texture *tex = text_texture(colour);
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
      const font_rect &r = font.sheet.glyphs[level][index];
      SDL_Rect src{r.x, r.y, r.w, r.h};
      SDL_Rect dst{int(g.x_offset * k + pen + 0.5), y, int(r.w * texel + 0.99), int(r.h * texel + 0.99)};
      SDL_RenderCopy(renderer, tex, &src, &dst);
    }
    pen += g.advance * k;
  }
  return width;
}

bool is_wrap_break(char c) { return c == ' ' || c == '/' || c == '\\'; }

}  // namespace

int ui_unit_from_output(int w, int h) { return std::max(45, std::min(w * 100 / 1280, h * 100 / 760)); }

bool ui_font_create(SDL_Renderer *renderer) {
  ui_font_destroy();
  if (!renderer) return false;
  {
    std::vector<unsigned char> atlas;
    try {
      atlas.resize(FONT_ATLAS_SIZE);
    } catch (const std::bad_alloc &) {
      return false;
    }
    if (!font_atlas_inflate(font_atlas_zlib, font_atlas_zlib_size, atlas.data()) ||
        !font_sheet_build(atlas.data(), &font.sheet)) {
      ui_font_destroy();
      return false;
    }
  }
  font.texture = make_atlas_texture(renderer, 0xFFFFFF);
  if (!font.texture) {
    ui_font_destroy();
    return false;
  }
  SDL_RendererInfo info;
  font.tinting = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
  font.renderer = renderer;
  if (!font.tinting) std::vector<unsigned char>().swap(font.sheet.coverage);
  return true;
}

void ui_font_destroy() {
  drop_tints();
  if (font.texture) SDL_DestroyTexture(font.texture);
  font = font_cache{};
}

void ui_font_tinting(bool enabled) {
  if (!enabled) drop_tints();
  font.tinting = enabled && font.texture && !font.sheet.coverage.empty();
}

void ui_fill_rect(SDL_Renderer *renderer, int x, int y, int w, int h, uint32_t colour) {
  if (w <= 0 || h <= 0) return;
  set_draw_colour(renderer, colour);
  SDL_Rect r{x, y, w, h};
  SDL_RenderFillRect(renderer, &r);
}

void ui_fill_round_rect(SDL_Renderer *renderer, int x, int y, int w, int h, int radius, uint32_t colour) {
  if (w <= 0 || h <= 0) return;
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
                      uint32_t colour, int align) {
  if (!text) return y;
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
      p++;
      y += line_step;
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
    draw_text_n(renderer, p, start[n], x, y, size, colour, align);
    p += start[n];
    if (*p == '\n') p++;
    y += line_step;
  }
  return y;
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
