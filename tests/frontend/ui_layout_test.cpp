// Word wrap, text shortening and the specimen picture.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frontend/ui/ui_draw.h"
#include "frontend/ui/utf8.h"
#include "ui_test_canvas.h"

namespace {

using namespace ui_test;

// Scans rows y0 up to but not including y1 of a w-wide pixel vector and reports whether any pixel
// differs from BG; the end index is clamped to the vector's size, so a band running past the
// picture reads only what exists.
bool band_touched(const std::vector<uint32_t> &p, int w, int y0, int y1) {
  for (size_t i = size_t(y0) * size_t(w); i < std::min(p.size(), size_t(y1) * size_t(w)); i++)
    if (p[i] != BG) return true;
  return false;
}

// Byte offsets where characters start in s, and its length.
std::vector<size_t> char_starts(const std::string &s) {
  // Steps through s by the length utf8_decode returns, so each malformed or truncated byte counts
  // as whatever length the decoder gives it; e.g. "\xC3\xA9" followed by "a" gives {0, 2, 3}.
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size();) {
    out.push_back(i);
    uint32_t cp;
    i += size_t(utf8_decode(s.data() + i, s.size() - i, &cp));
  }
  // The closing entry s.size() makes the last character's start st[size-2], and a size above 2
  // mean at least two characters.
  out.push_back(s.size());
  return out;
}

// The wrap rules written the slow, obvious way: measure every candidate again.
std::vector<std::string> reference_wrap(const std::string &text, int max_width, int size) {
  // Each output line is one drawn row: blanks before a line are dropped, a line feed ends a line,
  // and an empty string stands for an empty line.
  std::vector<std::string> lines;
  size_t p = 0;
  for (;;) {
    while (p < text.size() && text[p] == ' ') p++;
    // Trailing blanks after the last line feed produce no line.
    if (p >= text.size()) break;
    size_t lf = text.find('\n', p);
    std::string cand = text.substr(p, (lf == std::string::npos ? text.size() : lf) - p);
    // Over 255 bytes, the candidate is cut back to the last character start at or below 255, so a
    // character that straddles the cap moves whole to the next line.
    if (cand.size() > 255) {
      std::vector<size_t> st = char_starts(cand);
      size_t keep = 0;
      for (size_t s : st)
        if (s <= 255) keep = s;
      cand.resize(keep);
    }
    // Shrinking stops at one character, so a single glyph wider than max_width still forms a line
    // of its own.
    while (char_starts(cand).size() > 2 && ui_text_width(cand.c_str(), size) > max_width) {
      size_t b = cand.size() - 1;
      while (b >= 1 && cand[b] != ' ' && cand[b] != '/' && cand[b] != '\\') b--;
      if (b >= 1) {
        // The break goes before the breaker: a slash starts the next line, a space is skipped
        // there by the blank loop.
        cand.resize(b);
      } else {
        // No breaker: drop the last character and measure again.
        std::vector<size_t> st = char_starts(cand);
        cand.resize(st[st.size() - 2]);
      }
    }
    lines.push_back(cand);
    // Only the kept bytes are consumed; the break character stays for the next line.
    p += cand.size();
    // Exactly one line feed is consumed, so "a\n\nb" yields "a", "", "b".
    if (p < text.size() && text[p] == '\n') p++;
  }
  return lines;
}

// Tries character boundaries from the whole text downward and returns the longest prefix within
// max_len whose width with tail appended fits; if none fits, the first character's end, so at
// least one character is kept.
size_t reference_fit_prefix(const std::string &t, size_t max_len, int size, int max_width, const std::string &tail) {
  std::vector<size_t> st = char_starts(t);
  for (size_t i = st.size(); i-- > 1;)
    if (st[i] <= max_len && ui_text_width((t.substr(0, st[i]) + tail).c_str(), size) <= max_width) return st[i];
  return st[1];
}

// Tries starts from the front and returns the earliest one at or after min_start whose suffix with
// head in front fits; the last character's start is the fallback, so at least one character is
// kept.
size_t reference_fit_suffix(const std::string &t, size_t min_start, int size, int max_width, const std::string &head) {
  std::vector<size_t> st = char_starts(t);
  for (size_t i = 0; i + 2 < st.size(); i++)
    if (st[i] >= min_start && ui_text_width((head + t.substr(st[i])).c_str(), size) <= max_width) return st[i];
  return st[st.size() - 2];
}

bool write_png(const char *path, SDL_Surface *s) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(s->w);
  img.height = png_uint_32(s->h);
  img.format = PNG_FORMAT_RGBA;  // bytes R, G, B, A: the 0xAABBGGRR pixels in memory order
  // The surface pitch is passed as the row stride, so padded rows are written correctly; libpng's
  // simplified API returns nonzero on success.
  return png_image_write_to_file(&img, path, 0, s->pixels, s->pitch, nullptr) != 0;
}

}  // namespace

TEST(ui_wrap, empty_lines_advance_without_drawing) {
  const int size = 22, step = 30, W = 400;
  auto got = render(W, 200, [&](SDL_Renderer *r) {
    // Lines are "one", "" and "two"; the line feed after "two" adds nothing, so the result is 5 +
    // 3 x 30 = 95.
    EXPECT_EQ(draw_wrapped_text(r, "one\n\ntwo\n", 10, 5, 300, size, step, 0xFFFFFFFF, UI_ALIGN_LEFT), 5 + 3 * step);
  });
  // The empty line's band gets no ink, the next band does.
  EXPECT_FALSE(band_touched(got, W, 5 + step, 5 + 2 * step));
  EXPECT_TRUE(band_touched(got, W, 5 + 2 * step, 5 + 3 * step));
  EXPECT_EQ(got, render(W, 200, [&](SDL_Renderer *r) {
              ui_draw_text(r, "one", 10, 5, size, 0xFFFFFFFF, UI_ALIGN_LEFT);
              ui_draw_text(r, "two", 10, 5 + 2 * step, size, 0xFFFFFFFF, UI_ALIGN_LEFT);
            }));

  // Leading blanks are skipped, and a line of only blanks is an empty line.
  EXPECT_EQ(
      render(W, 200,
             [&](SDL_Renderer *r) {
               // The blank first line and the bare line feed give two empty lines, so "x" sits at
               // 2 x step and the result is 3 x step.
               EXPECT_EQ(draw_wrapped_text(r, "  \n\n   x", 10, 0, 300, size, step, 0xFFFFFFFF, UI_ALIGN_LEFT),
                         3 * step);
             }),
      render(W, 200, [&](SDL_Renderer *r) { ui_draw_text(r, "x", 10, 2 * step, size, 0xFFFFFFFF, UI_ALIGN_LEFT); }));
  render(W, 200, [&](SDL_Renderer *r) {
    // Empty, blank-only and null text return the starting y untouched.
    EXPECT_EQ(draw_wrapped_text(r, "", 10, 7, 300, size, step, 0xFFFFFFFF, UI_ALIGN_LEFT), 7);
    EXPECT_EQ(draw_wrapped_text(r, "   ", 10, 7, 300, size, step, 0xFFFFFFFF, UI_ALIGN_LEFT), 7);
    EXPECT_EQ(draw_wrapped_text(r, nullptr, 10, 7, 300, size, step, 0xFFFFFFFF, UI_ALIGN_LEFT), 7);
  });
}

TEST(ui_wrap, long_path_breaks_before_a_slash) {
  const char *path = "/home/player/.local/share/Larkspindle/Corvessa/screenshots/capture-0001.png";
  const int size = 22;
  // Just wide enough for the first four path components, so the next "/Larkspindle" cannot join
  // them.
  int max_width = ui_text_width("/home/player/.local/share", size) + 3;
  std::vector<std::string> lines = reference_wrap(path, max_width, size);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "/home/player/.local/share");
  // Every later line opens with the slash it was broken before.
  for (size_t i = 1; i < lines.size(); i++) EXPECT_EQ(lines[i][0], '/') << lines[i];
  EXPECT_EQ(render(600, 300,
                   [&](SDL_Renderer *r) {
                     EXPECT_EQ(draw_wrapped_text(r, path, 300, 4, max_width, size, 26, 0xFFC0C0C0, UI_ALIGN_CENTRE),
                               4 + int(lines.size()) * 26);
                   }),
            render(600, 300, [&](SDL_Renderer *r) {
              for (size_t i = 0; i < lines.size(); i++)
                ui_draw_text(r, lines[i].c_str(), 300, 4 + int(i) * 26, size, 0xFFC0C0C0, UI_ALIGN_CENTRE);
            }));
}

TEST(ui_wrap, matches_the_measure_again_rules_on_random_text) {
  std::mt19937 rng(77);
  const std::vector<std::string> pieces = {"a",        "word",
                                           "Menu",     " ",
                                           " ",        "  ",
                                           "/",        "\\",
                                           "\n",       "\n",
                                           "\xC3\xA9", "\xE4\xB8\xAD",
                                           "W",        "averyveryverylongwordwithoutbreaks",
                                           "x/y",      "\xC3"};
  // One canvas for all cases (making the font is the slow part), grown when a case needs more lines.
  auto c = std::make_unique<canvas>(300, 1500, true);
  // A separate generator keeps the choice of line limit from shifting the random texts.
  std::mt19937 pick(78);  // how many lines a backing covers, apart from the texts' own draws
  for (int iter = 0; iter < 120; iter++) {
    std::string text;
    int n = int(rng() % 40);
    for (int i = 0; i < n; i++) text += pieces[rng() % pieces.size()];
    int size = 12 + int(rng() % 30);
    // Widths start at 0, where every line shrinks to one character.
    int max_width = int(rng() % 260);
    int step = ui_line_height(size);
    std::vector<std::string> lines = reference_wrap(text, max_width, size);
    // Replaced by a taller canvas only when this case's lines exceed the current height.
    if (int(lines.size()) * step > c->surf->h) {
      c.reset();
      c = std::make_unique<canvas>(300, int(lines.size()) * step, true);
    }
    ASSERT_TRUE(c->ren && c->font);
    // Only the rows the lines occupy are cleared and compared; the max keeps the rectangle one
    // step tall when there are no lines.
    SDL_Rect used{0, 0, 300, std::max(1, int(lines.size())) * step};
    SDL_FillRect(c->surf, &used, BG);
    EXPECT_EQ(draw_wrapped_text(c->ren, text.c_str(), 5, 0, max_width, size, step, 0xFFFFFFFF, UI_ALIGN_LEFT),
              int(lines.size()) * step)
        << text;
    EXPECT_EQ(ui_wrapped_lines(text.c_str(), max_width, size), int(lines.size())) << text;
    // The widest of the first few lines, as a backing behind them measures it.
    const int first = int(pick() % (lines.size() + 2));
    int widest = 0;
    for (int i = 0; i < std::min(first, int(lines.size())); i++)
      widest = std::max(widest, ui_text_width(lines[size_t(i)].c_str(), size));
    EXPECT_EQ(ui_wrapped_width(text.c_str(), max_width, size, first), widest) << text << " lines " << first;
    // A limit above the line count must give the same widest width as no limit.
    if (first > int(lines.size())) {
      EXPECT_EQ(ui_wrapped_width(text.c_str(), max_width, size), widest) << text;
    }
    // The wrapped drawing is captured, cleared, redrawn line by line from the reference, and the
    // two must match pixel for pixel.
    std::vector<uint32_t> got = c->pixels(used.h);
    SDL_FillRect(c->surf, &used, BG);
    for (size_t i = 0; i < lines.size(); i++)
      ui_draw_text(c->ren, lines[i].c_str(), 5, int(i) * step, size, 0xFFFFFFFF, UI_ALIGN_LEFT);
    std::vector<uint32_t> want = c->pixels(used.h);
    ASSERT_EQ(got, want) << text << " width " << max_width << " size " << size;
  }
}

TEST(ui_wrap, a_bottom_leaves_out_the_lines_that_would_reach_below_it) {
  const char *text = "alpha beta\n\ngamma delta epsilon zeta";
  // Breaking width equals "gamma delta", so the third paragraph splits after it into two lines.
  const int size = 20, step = 30, height = ui_line_height(size), width = ui_text_width("gamma delta", size);
  const std::vector<std::string> lines = reference_wrap(text, width, size);
  ASSERT_EQ(lines.size(), 4u);  // "alpha beta", "", "gamma delta", "epsilon zeta"
  struct bottom_case {
    int bottom;
    size_t drawn;  // lines drawn, the empty one counting as drawn
  };
  // A line at top t is drawn only when t + line height is at most bottom, the empty line judged
  // the same: bottom 10 + height draws the first line, one pixel less draws none.
  const bottom_case cases[] = {
      {10 + height - 1, 0},        {10 + height, 1}, {10 + 2 * step + height - 1, 2}, {10 + 2 * step + height, 3},
      {10 + 3 * step + height, 4}, {INT_MAX, 4}};
  for (const bottom_case &c : cases) {
    SCOPED_TRACE(c.bottom);
    EXPECT_EQ(render(400, 200,
                     [&](SDL_Renderer *r) {
                       EXPECT_EQ(
                           draw_wrapped_text(r, text, 5, 10, width, size, step, 0xFFFFFFFF, UI_ALIGN_LEFT, c.bottom),
                           10 + int(c.drawn) * step);
                     }),
              render(400, 200, [&](SDL_Renderer *r) {
                for (size_t i = 0; i < c.drawn; i++)
                  ui_draw_text(r, lines[i].c_str(), 5, 10 + int(i) * step, size, 0xFFFFFFFF, UI_ALIGN_LEFT);
              }));
  }
}

TEST(ui_wrap, long_line_is_cut_at_255_bytes_between_characters) {
  std::string text(254, 'i');
  text += "\xC3\xA9\xC3\xA9";  // the first 'e' with acute straddles the 255-byte cap
  // A width of 2^20 leaves the 255-byte cap as the only reason to break.
  std::vector<std::string> lines = reference_wrap(text, 1 << 20, 10);
  ASSERT_EQ(lines.size(), 2u);
  // Starts run 0..254, then 256 and 258, so the cap keeps 254 bytes and both accented characters
  // go to line two.
  EXPECT_EQ(lines[0].size(), 254u);
  EXPECT_EQ(lines[1], "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(render(1400, 60,
                   [&](SDL_Renderer *r) {
                     // Two lines at step 20 return 40.
                     EXPECT_EQ(draw_wrapped_text(r, text.c_str(), 0, 0, 1 << 20, 10, 20, 0xFFFFFFFF, UI_ALIGN_LEFT),
                               40);
                   }),
            render(1400, 60, [&](SDL_Renderer *r) {
              ui_draw_text(r, lines[0].c_str(), 0, 0, 10, 0xFFFFFFFF, UI_ALIGN_LEFT);
              ui_draw_text(r, lines[1].c_str(), 0, 20, 10, 0xFFFFFFFF, UI_ALIGN_LEFT);
            }));
}

TEST(ui_fit, same_answer_as_cutting_one_character_at_a_time) {
  std::mt19937 rng(5);
  // The lone "\xC3" lead and "\x80" continuation bytes put malformed sequences among the
  // characters.
  const std::vector<std::string> pieces = {"a",    "M",   "i", " ", "/", "\\", ".", "\xC3\xA9", "\xE4\xB8\xAD",
                                           "\xC3", "\x80"};
  for (int iter = 0; iter < 2000; iter++) {
    std::string text;
    int n = 1 + int(rng() % 60);
    for (int i = 0; i < n; i++) text += pieces[rng() % pieces.size()];
    int size = 10 + int(rng() % 40);
    int max_width = int(rng() % 500);
    // Half the time the full length, otherwise a length from 1 up to the full length.
    size_t max_len = text.size() - (rng() % 2 ? 0 : rng() % text.size());
    size_t min_start = rng() % 2 ? 0 : rng() % text.size();
    EXPECT_EQ(ui_fit_prefix(text.c_str(), max_len, size, max_width, "..."),
              reference_fit_prefix(text, max_len, size, max_width, "..."))
        << text << " max_len " << max_len << " width " << max_width;
    EXPECT_EQ(ui_fit_prefix(text.c_str(), max_len, size, max_width, ""),
              reference_fit_prefix(text, max_len, size, max_width, ""));
    EXPECT_EQ(ui_fit_suffix(text.c_str(), min_start, size, max_width, "..."),
              reference_fit_suffix(text, min_start, size, max_width, "..."))
        << text << " min_start " << min_start << " width " << max_width;
  }
  // Empty text returns 0 for both directions.
  EXPECT_EQ(ui_fit_prefix("", 10, 22, 100, "..."), 0u);
  EXPECT_EQ(ui_fit_suffix("", 0, 22, 100, "..."), 0u);
  // A long path shortened from the start keeps its end.
  std::string path = "/very/long/folder/name/that/goes/on/and/on/profile.json";
  // The budget is exactly the width of ".../on/profile.json", so the suffix kept is
  // "/on/profile.json".
  size_t k = ui_fit_suffix(path.c_str(), 1, 20, ui_text_width(".../on/profile.json", 20), "...");
  EXPECT_EQ(path.substr(k), "/on/profile.json");
}

TEST(ui_specimen, writes_a_picture_of_font_and_shapes) {
  canvas c(1280, 800, true);
  ASSERT_TRUE(c.font);
  const int u = ui_unit_from_output(1280, 800);
  ui_fill_vgradient(c.ren, 0, 0, 1280, 800, 0xFF2A1E1A, 0xFF0E0A08);
  // The panel's alpha 0xEB blends it over the gradient beneath.
  ui_fill_round_rect(c.ren, ui_measure(u, 40), ui_measure(u, 30), 1200, 300, ui_measure(u, 16), 0xEB3A2A24);
  int y = ui_measure(u, 50);
  for (int size : {44, 30, 22, 17}) {
    std::string line;
    for (int ch = 32; ch < 127; ch++) line += char(ch);
    if (size < 30)
      line += "  \xC3\x80\xC3\x89\xC3\x96\xC3\x9C\xC3\xA0\xC3\xA9\xC3\xB1\xC3\xB6\xC3\xBC\xC3\xBF\xC2\xA9 ";
    ui_draw_text(c.ren,
                 line.substr(0, size == 44   ? 44
                                : size == 30 ? 64
                                             : std::string::npos)
                     .c_str(),
                 60, y, size, 0xFFFAF6F4, UI_ALIGN_LEFT);
    // Four pixels of gap between the sample rows.
    y += ui_line_height(size) + 4;
  }
  for (int i = 0; i < 6; i++) {
    uint32_t accents[] = {0xFFFF9C40, 0xFF2EB0FF, 0xFF5848EC, 0xFF84CE40, 0xFFFF70A8, 0xFFECE6E6};
    // Radii run 8 to 38 in steps of 6; from i = 3 (26) they exceed half the 48-pixel height and
    // draw as radius 24.
    ui_fill_round_rect(c.ren, 60 + i * 200, 360, 180, 48, 8 + i * 6, accents[i]);
    // 90 is half the 180-wide box, so each label is centred on its box.
    ui_draw_text(c.ren, "Accent", 60 + i * 200 + 90, 370, 22, 0xFF101010, UI_ALIGN_CENTRE);
  }
  // The bottom alpha 0x40 makes the lower bands blend with the background gradient.
  ui_fill_vgradient(c.ren, 60, 430, 560, 120, 0xFFFF9C40, 0x405848EC);
  draw_wrapped_text(c.ren,
                    "Word wrap: the quick brown fox jumps over the lazy dog.\n\nAfter an empty line, a path: "
                    "/home/player/.local/share/Larkspindle/Corvessa/states/slot-3.state",
                    660, 430, 560, 20, 26, 0xFFDCD2CE, UI_ALIGN_LEFT);
  ui_draw_text(c.ren, "Centred", 640, 700, 44, 0xFFFFFFFF, UI_ALIGN_CENTRE);
  ui_draw_text(c.ren, "Right", 1220, 700, 30, 0xFF82746E, UI_ALIGN_RIGHT);
  // Flushed so the surface holds every queued draw before it is written.
  SDL_RenderFlush(c.ren);

  std::string path = std::string(UI_TEST_OUT_DIR) + "/ui_specimen.png";
  ASSERT_TRUE(write_png(path.c_str(), c.surf));
  // Read it back: the file is a valid PNG of the frame.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
  // Read back as RGBA, the byte order written, so the pixels compare directly with the canvas.
  img.format = PNG_FORMAT_RGBA;
  EXPECT_EQ(img.width, 1280u);
  EXPECT_EQ(img.height, 800u);
  std::vector<uint32_t> back(size_t(img.width) * img.height);
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(back, c.pixels());
}
