#include "frontend/ui/menu.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "frontend/log.h"
#include "frontend/persist/files.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/presentation.h"
#include "frontend/shell/shell_services.h"
#include "frontend/test_hooks.h"
#include "frontend/ui/menu_screens.h"
#include "frontend/ui/palette.h"
#include "frontend/ui/slot_screens.h"
#include "frontend/ui/ui_draw.h"

uint64_t menu_now() { return test_hooks.menu_clock ? test_hooks.menu_clock() : SDL_GetPerformanceCounter(); }

double capture_seconds_left() {
  return 5.0 - double(menu_now() - frontend.menu_state.capture_start) / double(SDL_GetPerformanceFrequency());
}

void menu_output_size(int32_t *w, int32_t *h) {
  int ow = 0, oh = 0;
  if (frontend.renderer) SDL_GetRendererOutputSize(frontend.renderer, &ow, &oh);
  *w = ow;
  *h = oh;
}

void menu_last_played(int32_t version, char *out, size_t size) {
  const int64_t t = version >= 0 && version < MAX_VERSIONS ? frontend.last_played[version] : 0;
  if (t == 0) {
    std::snprintf(out, size, "Never played");
    return;
  }
  const time_t tt = time_t(t);
  struct tm local;
  char when[64];
  if (!localtime_r(&tt, &local) || !std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local))
    std::snprintf(out, size, "Last played: unknown");
  else
    std::snprintf(out, size, "Last played %s", when);
}

SDL_Rect menu_fit_picture(int32_t x, int32_t y, int32_t w, int32_t h) {
  const game_adapter &a = *frontend.adapter;
  double aspect = a.aspect > 0 ? a.aspect : double(a.width) / std::max(1, a.height);
  if (frontend.rotation & 1) aspect = 1.0 / aspect;
  int32_t fw = w, fh = int32_t(w / aspect);
  if (fh > h) {
    fh = h;
    fw = int32_t(h * aspect);
  }
  return SDL_Rect{x + (w - fw) / 2, y + (h - fh) / 2, fw, fh};
}

namespace {

// The list's scroll bar: 0.08u right of the rows' right edge, 0.03u wide.
int32_t scroll_bar_x(int32_t rows_right) { return rows_right + U(8); }
int32_t scroll_bar_width() { return U(3); }
int32_t scroll_bar_end(int32_t rows_right) { return scroll_bar_x(rows_right) + scroll_bar_width(); }

}  // namespace

SDL_Rect menu_side_area(int32_t x, int32_t y, int32_t right, int32_t bottom, int32_t frame) {
  const menu_state &m = frontend.menu_state;
  const int32_t scroll_end = scroll_bar_end(m.list_x + m.list_width);
  const SDL_Rect area{std::max(x, scroll_end + frame), y, 0, bottom - y};
  const int32_t w = right - area.x;
  if (w < 2 * m.ui_unit || area.h < U(150)) return SDL_Rect{0, 0, 0, 0};
  return SDL_Rect{area.x, area.y, w, area.h};
}

void menu_draw_turned(SDL_Texture *texture, const SDL_Rect &pic) {
  SDL_Rect dst = pic;
  if (frontend.rotation & 1) dst = SDL_Rect{pic.x + (pic.w - pic.h) / 2, pic.y + (pic.h - pic.w) / 2, pic.h, pic.w};
  SDL_RenderCopyEx(frontend.renderer, texture, nullptr, &dst, 90.0 * (frontend.rotation & 3), nullptr, SDL_FLIP_NONE);
}

namespace {

menu_state &ms() { return frontend.menu_state; }
int32_t clamp_screen(int32_t id) { return id >= 0 && id < 20 ? id : 0; }

struct named_accent {
  const char *name;
  uint32_t colour;
};
const named_accent accents[6] = {{"Azure", palette::accent_azure},     {"Amber", palette::accent_amber},
                                 {"Crimson", palette::accent_crimson}, {"Jade", palette::accent_jade},
                                 {"Violet", palette::accent_violet},   {"Silver", palette::accent_silver}};

void new_transition() {
  ms().transition_start = menu_now();
  ms().highlight_y = -1;
}

// The list's width in a window w pixels wide (its left edge is 0.40u).
int32_t list_width_for(int32_t w) { return std::min(std::max(U(520), w * 46 / 100), w - U(40)) - U(40); }

// The first visible row s moved just enough that row c of `count` shows.
int32_t scroll_to_show(int32_t c, int32_t s, int32_t count, int32_t visible) {
  if (c < s) s = c;
  if (c >= s + visible) s = c - visible + 1;
  if (s > count - visible) s = std::max(0, count - visible);
  return s;
}

}  // namespace

bool menu_over_game() {
  const frontend_state &f = frontend;
  if (!f.running || !f.menu_open) return false;
  const int32_t top = menu_top_screen();
  return top == SCREEN_PAUSED || top == SCREEN_SAVE_STATE || top == SCREEN_LOAD_STATE || top == SCREEN_CONFIRM ||
         top == SCREEN_MESSAGE;
}

int32_t menu_shade_width(int32_t w) {
  // The end of the scroll bar beside the rows, and the list's own margin of
  // 0.40u again.
  const int32_t reach = scroll_bar_end(U(40) + list_width_for(w)) + U(40);
  return std::max(w * 55 / 100, std::min(w, reach));
}

// ---------------------------------------------------------------------------
// Stack

void menu_push(int32_t screen) {
  menu_state &m = ms();
  if (m.depth <= 15) {
    m.stack[m.depth++] = screen;
    menu_mark_opening(screen);
  }
  new_transition();
}

void menu_pop() {
  menu_state &m = ms();
  if (m.depth > 0) {
    // A closing dialog leaves the screen beneath as it was (it was drawn all
    // along); any other screen uncovers one that opens again.
    const int32_t closed = m.stack[--m.depth];
    if (m.depth > 0 && !menu_is_dialog(closed)) menu_mark_opening(m.stack[m.depth - 1]);
  }
  new_transition();
}

void menu_main_alone() {
  ms().depth = 1;
  ms().stack[0] = SCREEN_MAIN;
  menu_mark_opening(SCREEN_MAIN);
  new_transition();
}

void menu_mark_opening(int32_t screen) { ms().opening[clamp_screen(screen)] = 1; }

void menu_prefer_next_row() { ms().start_row = ms().item_index; }

// ---------------------------------------------------------------------------
// Messages and colours

void resume_game() {
  frontend_state &f = frontend;
  f.menu_open = 0;
  f.menu_state.depth = 0;
  f.hold_until_release = 1;
  clear_input_state();
  if (f.rom_loaded) f.adapter->set_inputs(0);
  f.pace_acc_ms = 0;
  f.last_pass = menu_now();
  if (f.audio_device) SDL_PauseAudioDevice(f.audio_device, 0);
}

namespace {

// Where a text's path begins: the start of the first word that holds a '/'
// or '\'; the text's length when no word does.
size_t path_start(const char *text) {
  const size_t sep = std::strcspn(text, "/\\");
  if (text[sep] == '\0') return sep;
  size_t start = sep;
  while (start > 0 && text[start - 1] != ' ') start--;
  return start;
}

// Where a text's path has its last name: its last '/' or '\'; the text's
// length when it has none.
size_t name_start(const char *text, size_t length) {
  size_t at = length;
  for (size_t i = 0; i < length; i++)
    if (text[i] == '/' || text[i] == '\\') at = i;
  return at;
}

// A text whose path, from byte `at`, gives way behind "..." until the whole,
// with `tail` after it, fits: the words before the path stay when
// `keep_words`, and the path goes on from the first separator that makes it
// fit (with the words gone, the whole path behind "..." is tried first).
// Whole names go from the path's start, its last folder too, down to the
// file name, which always stays: what is left reads as the names it is made
// of, never as a cut name that reads as another word. False, `out`
// untouched, when not even "...<separator><file name>" fits.
template <class Fits>
bool give_up_path(const char *text, size_t at, bool keep_words, const char *tail, Fits fits, char *out,
                  size_t out_size) {
  const size_t length = std::strlen(text), name = name_start(text, length);
  if (name == length || name <= at) return false;
  const size_t keep = keep_words ? at : 0;
  char candidate[PATH_BUFFER + 128];  // the longest formatted toast, "..." and a reason
  for (size_t from = keep < at ? at : at + 1; from <= name; from++) {
    if (from != at && text[from] != '/' && text[from] != '\\') continue;
    std::snprintf(candidate, sizeof candidate, "%.*s...%s%s", int(keep), text, text + from, tail);
    if (fits(candidate)) {
      path_copy(out, out_size, candidate);
      return true;
    }
  }
  return false;
}

// A toast too long for its buffer: a failure's reason, " (REASON)" at its
// end, stays whole, and so do the words before a path; the path gives way
// (give_up_path), and a file name too long beside the words keeps its end,
// cut between characters. Only words that leave no room for "..." and a
// character of the path go, the path then showing as much as fits behind
// "...". A text without a path is cut at the end.
void set_toast(const char *text, const char *reason) {
  menu_state &m = ms();
  char tail[96] = "";
  if (reason && reason[0]) std::snprintf(tail, sizeof tail, " (%s)", reason);
  const size_t tail_length = std::strlen(tail);
  const size_t room = sizeof m.toast_text - 1 - tail_length;
  const size_t length = std::strlen(text), at = path_start(text);
  auto within = [room](const char *cut) { return std::strlen(cut) <= room; };
  char head[sizeof m.toast_text];
  size_t path = at;  // where the path begins in the toast
  if (length <= room || at == length) {
    size_t n = std::min(length, room);  // cut at the end, between characters
    while (n < length && n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) n--;
    std::snprintf(head, sizeof head, "%.*s", int(n), text);
  } else if (!give_up_path(text, at, true, "", within, head, sizeof head)) {
    path = at + 3 + 4 <= room ? at : 0;  // room for the longest character after "..."
    if (path > 0 || !give_up_path(text, at, false, "", within, head, sizeof head)) {
      size_t from = length - (room - path - 3);
      while ((uint8_t(text[from]) & 0xC0) == 0x80) from++;  // not inside a character
      std::snprintf(head, sizeof head, "%.*s...%s", int(path), text, text + from);
    }
  }
  // The head was made to fit `room`, which leaves the reason its place.
  const size_t head_length = std::min(std::strlen(head), room);
  std::memcpy(m.toast_text, head, head_length);
  std::memcpy(m.toast_text + head_length, tail, tail_length + 1);
  m.toast_path_start = int32_t(std::min(path, head_length));
  m.toast_reason_length = int32_t(tail_length);
  m.toast_until = menu_now() + 2 * SDL_GetPerformanceFrequency();
}

// The toast of a formatted text, logged whole and, given a reason, with it;
// the toast ends with the reason too when `reason_shown`.
__attribute__((format(printf, 3, 0))) void toast_and_log(const char *reason, bool reason_shown, const char *format,
                                                         va_list args) {
  char text[2048];  // as long as a log line
  std::vsnprintf(text, sizeof text, format, args);
  set_toast(text, reason_shown ? reason : nullptr);
  if (reason)
    log_printf("%s (%s)", text, reason);
  else
    log_printf("%s", text);
}

}  // namespace

void show_toast(const char *format, ...) {
  va_list args;
  va_start(args, format);
  toast_and_log(nullptr, false, format, args);
  va_end(args);
}

void show_toast_because(const char *why, const char *format, ...) {
  va_list args;
  va_start(args, format);
  toast_and_log(why, false, format, args);
  va_end(args);
}

void show_failure_toast(int error, const char *format, ...) {
  va_list args;
  va_start(args, format);
  toast_and_log(error_text(error), true, format, args);
  va_end(args);
}

void show_failure_toast_reason(const char *reason, const char *format, ...) {
  va_list args;
  va_start(args, format);
  toast_and_log(reason, true, format, args);
  va_end(args);
}

void ask_confirm(int32_t type, int32_t value, const char *format, ...) {
  menu_state &m = ms();
  va_list args;
  va_start(args, format);
  std::vsnprintf(m.confirm_text, sizeof m.confirm_text, format, args);
  va_end(args);
  m.confirm_type = type;
  m.confirm_value = value;
  m.cursor[SCREEN_CONFIRM] = 1;
  menu_push(SCREEN_CONFIRM);
}

void show_error(const char *title, const char *format, ...) {
  menu_state &m = ms();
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

void binding_name(int32_t pad, char *buffer) {
  static const char *const buttons[21] = {"A",       "B",    "X",       "Y",       "Back",    "Guide",   "Start",
                                          "L3",      "R3",   "LB",      "RB",      "D-Up",    "D-Down",  "D-Left",
                                          "D-Right", "Misc", "Paddle1", "Paddle2", "Paddle3", "Paddle4", "Touchpad"};
  if (pad < 0) {
    std::snprintf(buffer, 48, "-");
  } else if (pad <= 20) {
    std::snprintf(buffer, 48, "%s", buttons[pad]);
  } else if (pad < 100) {
    std::snprintf(buffer, 48, "Button %d", pad);
  } else {
    const char *axis = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis((pad - 100) / 2));
    std::snprintf(buffer, 48, "%s%s", axis ? axis : "axis", (pad & 1) ? "+" : "-");
  }
}

uint32_t accent_by_name(const char *name) {
  for (const named_accent &a : accents)
    if (name && std::strcmp(a.name, name) == 0) return a.colour;
  return accents[0].colour;
}

uint32_t accent_colour() {
  // Seven choices: the six colours and "per profile". Any other stored value
  // folds onto them with a non-negative remainder.
  int32_t a = frontend.accent % 7;
  if (a < 0) a += 7;
  if (a < 6) return accents[a].colour;
  if (frontend.profile.loaded) return accent_by_name(frontend.profile.accent);
  return accents[0].colour;
}

// ---------------------------------------------------------------------------
// Widgets

void menu_header(const char *title, const char *subtitle) {
  frontend_state &f = frontend;
  menu_state &m = ms();
  SDL_Renderer *r = f.renderer;
  int32_t w, h;
  menu_output_size(&w, &h);
  m.screen = clamp_screen(menu_top_screen());
  const double elapsed_ms = double(menu_now() - m.transition_start) * 1000.0 / double(SDL_GetPerformanceFrequency());
  const uint32_t a = uint32_t(int32_t(std::min(1.0, std::max(0.0, elapsed_ms) / MENU_FADE_MS) * 255.0));
  char line[300];
  if (f.app)
    std::snprintf(line, sizeof line, "%s  \xC2\xB7  %s", f.app->app_name, f.adapter->title);
  else
    std::snprintf(line, sizeof line, "%s", f.adapter->title);
  const int32_t x = U(40), y = U(36);
  ui_draw_text(r, line, x, y, U(22), palette::with_alpha(palette::caption, a), UI_ALIGN_LEFT);
  ui_draw_text(r, title, x, y + U(30), U(44), palette::with_alpha(palette::title, a), UI_ALIGN_LEFT);
  // The underline stays clear of the title's descenders, which at the
  // smallest sizes reach a pixel past 0.86u.
  const int32_t underline = std::max(y + U(86), y + U(30) + ui_letters_bottom(U(44)));
  ui_fill_rect(r, x, underline, U(64), m.ui_unit / 25, palette::with_alpha(accent_colour(), a));
  // The subtitle's letters start 0.04u below the title's deepest descender,
  // and it wraps as the status text does, in at most three lines. The list
  // starts below its last line's letters.
  int32_t letters_end = 0;
  if (subtitle && subtitle[0]) {
    const int32_t sx = x + U(80), size = U(18), step = U(26);
    const int32_t sy = y + U(30) + ui_letters_bottom(U(44)) + U(4) - ui_letters_top(size);
    const int32_t end =
        draw_wrapped_text(r, subtitle, sx, sy, w - U(40) - sx, size, step, palette::with_alpha(palette::caption, a),
                          UI_ALIGN_LEFT, sy + 2 * step + ui_line_height(size));
    letters_end = end - step + ui_letters_bottom(size);
  }
  m.list_x = U(40);
  m.list_width = list_width_for(w);
  m.row_height = U(48);
  m.list_top = std::max(U(36) + U(110), letters_end);
  m.list_bottom = h - U(70);
  m.visible_rows = std::max(3, m.row_height > 0 ? (m.list_bottom - m.list_top) / m.row_height : 3);
  m.item_index = 0;
  m.hint[0] = '\0';
  m.start_row = m.first_enabled_row = -1;
  m.start_row_enabled = m.cursor_row_enabled = m.last_row_enabled = 0;
}

int menu_item(const char *label, const char *value, bool enabled, int32_t *change, const char *hint) {
  frontend_state &f = frontend;
  menu_state &m = ms();
  const menu_input &in = f.menu_input;
  SDL_Renderer *r = f.renderer;
  const int32_t i = m.item_index++;
  int32_t &c = m.cursor[m.screen];
  const int32_t s = m.scroll[m.screen];
  if (change) *change = 0;
  // What choosing a start row needs to know, off screen too.
  if (enabled && m.first_enabled_row < 0) m.first_enabled_row = i;
  if (i == c) m.cursor_row_enabled = enabled;
  if (i == m.start_row) m.start_row_enabled = enabled;
  m.last_row_enabled = enabled;
  if (i < s || i >= s + m.visible_rows) {
    if (test_hooks.menu_item_observer) test_hooks.menu_item_observer(i, label, value, enabled, nullptr, nullptr);
    return 0;
  }

  const int32_t y = m.list_top + (i - s) * m.row_height;
  const int32_t h = m.row_height - U(6);
  const bool hovered =
      in.mouse_x >= m.list_x && in.mouse_x < m.list_x + m.list_width && in.mouse_y >= y && in.mouse_y < y + h;
  if (hovered && in.mouse_moved) c = i;
  const bool current = i == c;
  const uint32_t accent = accent_colour();
  // The cursor row's texts lie on its highlight.
  ui_panel_scope highlight;
  if (current) {
    if (m.highlight_y < 0) m.highlight_y = float(y);
    m.highlight_y += (float(y) - m.highlight_y) * 0.35f;
    const int32_t Y = int32_t(m.highlight_y + 0.5f);
    const uint32_t R = accent & 0xFF, G = (accent >> 8) & 0xFF, B = (accent >> 16) & 0xFF;
    const uint32_t fill = palette::highlight_alpha << 24 | (B / 5 + 30) << 16 | (G / 5 + 22) << 8 | (R / 5 + 20);
    ui_fill_round_rect(r, m.list_x - U(12), Y, m.list_width + U(12), h, U(8), fill);
    ui_fill_rect(r, m.list_x - U(12), Y + U(8), m.ui_unit / 25, h - U(16), accent);
    std::snprintf(m.hint, sizeof m.hint, "%s", hint ? hint : "");
  }

  // The value first: it keeps what it needs, the label takes the rest.
  char value_text[300] = "";
  int32_t value_width = 0;
  if (value) {
    if (current && enabled && change)
      std::snprintf(value_text, sizeof value_text, "<  %s  >", value);
    else
      std::snprintf(value_text, sizeof value_text, "%s", value);
    const size_t len = std::strlen(value_text);
    const int32_t room = m.list_width - U(48) - std::min(ui_text_width(label, U(24)), m.list_width * 45 / 100);
    if (len >= 5 && ui_text_width(value_text, U(22)) > room) {
      const size_t n = ui_fit_prefix(value_text, len - 1, U(22), room, "...");
      std::memcpy(value_text + n, "...", 4);
    }
    value_width = ui_text_width(value_text, U(22));
  }
  const int32_t label_room = m.list_width - U(16) - (value ? U(32) + value_width : 0);
  int32_t size = U(24);
  while (size > U(17) && ui_text_width(label, size) > label_room) size--;
  char label_text[300];
  std::snprintf(label_text, sizeof label_text, "%s", label);
  const size_t label_len = std::strlen(label_text);
  if (ui_text_width(label_text, size) > label_room && label_len > 1) {
    // Cut from the end, the last three remaining bytes becoming "..." while
    // at least four remain.
    bool done = false;
    if (label_len >= 5) {
      const size_t n = ui_fit_prefix(label_text, label_len - 4, size, label_room, "...");
      char with_dots[300];
      std::snprintf(with_dots, sizeof with_dots, "%.*s...", int(n), label_text);
      if (ui_text_width(with_dots, size) <= label_room) {
        std::snprintf(label_text, sizeof label_text, "%s", with_dots);
        done = true;
      }
    }
    if (!done) label_text[ui_fit_prefix(label_text, std::min<size_t>(3, label_len - 1), size, label_room, "")] = '\0';
  }
  if (test_hooks.menu_item_observer)
    test_hooks.menu_item_observer(i, label, value, enabled, label_text, value ? value_text : nullptr);
  const uint32_t label_colour = !enabled ? palette::row_disabled : current ? palette::white : palette::row_label;
  ui_draw_text(r, label_text, m.list_x + U(8), y + (h - ui_line_height(size)) / 2, size, label_colour, UI_ALIGN_LEFT);
  if (value) {
    const uint32_t value_colour = !enabled ? palette::row_disabled : current ? accent : palette::row_value;
    ui_draw_text(r, value_text, m.list_x + m.list_width - U(16), y + (h - ui_line_height(U(24))) / 2, U(22),
                 value_colour, UI_ALIGN_RIGHT);
  }

  if (!current || !enabled || m.screen != clamp_screen(menu_top_screen())) return 0;
  if (change) {
    if (in.left) *change = -1;
    if (in.right) *change = 1;
  }
  if (in.accept) return 1;
  if (in.click && hovered) return 1;
  return 0;
}

namespace {

// The first `length` bytes of a text, cut at the end behind "..." when wider
// than `room`.
void cut_line_end(const char *text, size_t length, int32_t size, int32_t room, char *out, size_t out_size) {
  std::snprintf(out, out_size, "%.*s", int(length), text);
  if (ui_text_width(out, size) <= room) return;
  const size_t n = ui_fit_prefix(text, length, size, room, "...");
  std::snprintf(out, out_size, "%.*s...", int(n), text);
}

// Fits a hint that is too wide into `room` at `size`: a path (a hint with a
// '/' or '\') gives up its start behind "...", any other hint keeps its
// start before "...".
void fit_hint_text(const char *text, int32_t size, int32_t room, char *out, size_t out_size) {
  const size_t length = std::strlen(text);
  if (path_start(text) == length) {
    cut_line_end(text, length, size, room, out, out_size);
    return;
  }
  const size_t k = ui_fit_suffix(text, 0, size, room, "...");
  std::snprintf(out, out_size, "...%s", text + k);
}

}  // namespace

int32_t menu_fit_hint(const char *hint, int32_t room, char *out, size_t out_size) {
  int32_t size = U(19);
  while (size > U(15) && ui_text_width(hint, size) > room) size--;
  if (ui_text_width(hint, size) <= room)
    std::snprintf(out, out_size, "%s", hint);
  else
    fit_hint_text(hint, size, room, out, out_size);  // a path keeps its end, where the file name is
  return size;
}

namespace {

// The test of give_up_path for a line of the toast: whether a text fits
// `room` pixels at the text size `size`.
auto fits_line(int32_t size, int32_t room) {
  return [size, room](const char *cut) { return ui_text_width(cut, size) <= room; };
}

// A failure's reason, " (REASON)", on a line alone, without its blank: cut at
// its end only when nothing else is left.
void reason_line(const char *tail, int32_t size, int32_t room, char *out, size_t out_size) {
  while (*tail == ' ') tail++;
  cut_line_end(tail, std::strlen(tail), size, room, out, out_size);
}

// The toast's path, with the reason after it, fitted into a line of its own:
// the path gives way as give_up_path has it; a file name too wide beside the
// reason keeps its end behind "..."; a line too narrow for even that holds
// the reason alone, cut at its end only when nothing else is left.
void fit_path_line(const char *path, const char *tail, int32_t size, int32_t room, char *out, size_t out_size) {
  const auto within = fits_line(size, room);
  std::snprintf(out, out_size, "%s%s", path, tail);
  if (within(out) || give_up_path(path, 0, false, tail, within, out, out_size)) return;
  const int32_t rest = room - ui_text_width(tail, size);
  const size_t k = ui_fit_suffix(path, 0, size, rest, "...");
  if (ui_text_width("...", size) + ui_text_width(path + k, size) <= rest) {
    std::snprintf(out, out_size, "...%s%s", path + k, tail);
    return;
  }
  reason_line(tail, size, room, out, out_size);
}

// A text without a path in two lines: the words on the first and the reason
// on the second when each fits a line; else the text breaks at the last blank
// that lets the first line fit (between characters when there is none), and
// the second line keeps the reason whole, cutting what comes before it.
void wrap_toast(const char *head, const char *tail, int32_t size, int32_t room, toast_lines *out) {
  const size_t length = std::strlen(head);
  out->count = 2;
  if (tail[0] && ui_text_width(head, size) <= room) {
    std::snprintf(out->line[0], sizeof out->line[0], "%s", head);
    reason_line(tail, size, room, out->line[1], sizeof out->line[1]);
    return;
  }
  size_t n = ui_fit_prefix(head, length, size, room, "");
  size_t next = n;
  for (size_t i = n; i > 0 && n < length; i--) {
    if (head[i] == ' ') {
      n = i;
      next = i + 1;
      break;
    }
  }
  while (n > 0 && head[n - 1] == ' ') n--;
  std::snprintf(out->line[0], sizeof out->line[0], "%.*s", int(n), head);
  const char *rest = head + next;
  while (*rest == ' ') rest++;
  const int32_t tail_width = ui_text_width(tail, size);
  std::snprintf(out->line[1], sizeof out->line[1], "%s%s", rest, tail);
  if (ui_text_width(out->line[1], size) <= room) return;
  const size_t k = ui_fit_prefix(rest, std::strlen(rest), size, room - tail_width, "...");
  std::snprintf(out->line[1], sizeof out->line[1], "%.*s...%s", int(k), rest, tail);
  if (ui_text_width(out->line[1], size) <= room) return;
  reason_line(tail, size, room, out->line[1], sizeof out->line[1]);
}

}  // namespace

void menu_fit_toast(const char *text, size_t path, size_t reason, int32_t size, int32_t room, toast_lines *out) {
  out->count = 1;
  out->line[1][0] = '\0';
  std::snprintf(out->line[0], sizeof out->line[0], "%s", text);
  if (ui_text_width(text, size) <= room) return;
  const size_t length = std::strlen(text);
  if (reason > length) reason = 0;
  char head[sizeof out->line[0]];
  std::snprintf(head, sizeof head, "%.*s", int(length - reason), text);
  const char *tail = text + length - reason;
  const size_t at = std::min(path, length - reason);
  if (at == length - reason) {
    wrap_toast(head, tail, size, room, out);
    return;
  }
  if (at == 0) {
    fit_path_line(head, tail, size, room, out->line[0], sizeof out->line[0]);
    return;
  }
  // The words stay, on one line with the path while it can give way enough,
  // else on a line of their own above it.
  const auto within = fits_line(size, room);
  if (give_up_path(head, at, true, tail, within, out->line[0], sizeof out->line[0])) return;
  size_t words = at;
  while (words > 0 && head[words - 1] == ' ') words--;
  cut_line_end(head, words, size, room, out->line[0], sizeof out->line[0]);
  fit_path_line(head + at, tail, size, room, out->line[1], sizeof out->line[1]);
  out->count = 2;
}

void menu_footer() {
  frontend_state &f = frontend;
  menu_state &m = ms();
  const menu_input &in = f.menu_input;
  SDL_Renderer *r = f.renderer;
  const int32_t count = m.item_index;
  m.item_count = count;
  if (count == 0 || m.screen != clamp_screen(menu_top_screen())) return;
  int32_t w, h;
  menu_output_size(&w, &h);

  int32_t &cursor = m.cursor[m.screen];
  int32_t &scroll = m.scroll[m.screen];
  int32_t c = cursor - in.wheel;
  if (in.up) c--;
  if (in.down) c++;
  if (in.page_up) c -= m.visible_rows;
  if (in.page_down) c += m.visible_rows;
  if (c < 0) c = (in.up && !in.page_up) ? count - 1 : 0;
  if (c >= count) c = (in.down && !in.page_down) ? 0 : count - 1;
  cursor = c;
  const int32_t s = scroll_to_show(c, scroll, count, m.visible_rows);
  scroll = s;

  const uint32_t accent = accent_colour();
  if (count > m.visible_rows) {
    ui_panel_scope bar;  // the thumb lies on the track
    const int32_t track = m.list_bottom - m.list_top;
    const int32_t tx = scroll_bar_x(m.list_x + m.list_width), tw = scroll_bar_width();
    ui_fill_rect(r, tx, m.list_top, tw, track, palette::divider);
    ui_fill_rect(r, tx, m.list_top + s * track / count, tw, m.visible_rows * track / count, accent);
  }

  const int32_t y = h - U(52), band = y - m.ui_unit / 10;
  // Over the game the key help would lie on the bare picture, where its dim
  // grey cannot be read: the footer gets the menu's own background there and
  // reads as it does on the Main Menu. The band is the backing of what the
  // footer draws.
  std::optional<ui_panel_scope> backing;
  if (menu_over_game()) {
    backing.emplace();
    ui_fill_rect(r, 0, band, w, h - band, palette::menu_backdrop_bottom);
  }
  ui_fill_rect(r, 0, band, w, 1, palette::divider);
  static const char help[] = "Enter/A  Select     Esc/B  Back     Left/Right  Change";
  ui_draw_text(r, help, w - U(40), y, U(18), palette::footer_help, UI_ALIGN_RIGHT);
  if (!m.hint[0]) return;
  const int32_t room = w - U(40) - U(80) - ui_text_width(help, U(18));
  char text[300];
  const int32_t size = menu_fit_hint(m.hint, room, text, sizeof text);
  if (test_hooks.menu_hint_observer) test_hooks.menu_hint_observer(m.hint, text, size, room);
  // In a window too narrow for even the shortest cut, the hint would run
  // into the key help: it is left out.
  if (ui_text_width(text, size) <= room) ui_draw_text(r, text, U(40), y, size, palette::secondary_text, UI_ALIGN_LEFT);
}

// ---------------------------------------------------------------------------
// Dialogs

namespace {

// A dialog's panel: its own width, or the window's less a margin of 0.16u on
// either side when the window is narrower.
int32_t dialog_width(int32_t own, int32_t window_width) { return std::min(own, window_width - U(32)); }

// The shade a dialog lays over the whole window: ground, beneath the dialog.
void shade_window(SDL_Renderer *r, int32_t w, int32_t h, uint32_t colour) {
  ui_ground_scope shade;
  ui_fill_rect(r, 0, 0, w, h, colour);
}

// Performs the action of the confirmation answered Yes; `rom` is the ROM set
// that waited beside its question ("" for none).
void confirm_action(const char *rom) {
  frontend_state &f = frontend;
  menu_state &m = ms();
  const int32_t value = m.confirm_value;
  switch (m.confirm_type) {
    case CONFIRM_PLAY_MOVIE:
      if (value == 99 && play_latest_movie()) resume_game();
      break;
    case CONFIRM_EXIT: leave_game(leave_destination{leave_to::desktop}); break;
    case CONFIRM_MAIN_MENU: leave_game(leave_destination{leave_to::main_menu}); break;
    case CONFIRM_LEAVE_UNSAVED: leave_game(question_to_destination(value, rom), leave_autosave::given_up); break;
    case CONFIRM_RESTART:
    case CONFIRM_NEW_GAME:
      start_game();
      resume_game();
      break;
    case CONFIRM_LOAD_SLOT:
      if (load_slot(value)) {
        if (value != 0) f.current_slot = value;
        resume_game();
      }
      break;
    case CONFIRM_OVERWRITE_SLOT: save_from_slot_screen(value); break;
    case CONFIRM_RESET_SETTINGS: {
      char rom[PATH_BUFFER];
      path_copy(rom, sizeof rom, f.rom_path);
      default_settings();
      path_copy(f.rom_path, PATH_BUFFER, rom);
      default_input_bindings();
      default_hotkey_bindings();
      f.levels_dirty = 1;
      apply_filter();
      if (f.renderer) SDL_RenderSetVSync(f.renderer, f.vsync ? 1 : 0);
      if (f.window) apply_window_mode();
      open_audio();
      if (f.menu_open && f.audio_device) SDL_PauseAudioDevice(f.audio_device, 1);
      save_settings();
      show_toast("All settings restored");
      break;
    }
    case CONFIRM_DEFAULT_CONTROLS:
      default_input_bindings();
      default_hotkey_bindings();
      f.deadzone = 30;
      f.menu_combo = 0;
      save_settings();
      show_toast("Default controls restored");
      break;
    case CONFIRM_DELETE_SLOT: {
      char path[PATH_BUFFER];
      if (slot_path(value, path)) std::remove(path);
      f.slots_dirty = 1;
      break;
    }
    case CONFIRM_SWITCH_ROM:
      leave_game(leave_destination{leave_to::rom_set, 0, rom});
      rom_browser_close();  // the browser beneath is gone with the stack
      break;
    case CONFIRM_SWITCH_VERSION:
      leave_game(leave_destination{leave_to::version, value});
      rom_browser_close();
      break;
    default: break;
  }
}

void draw_confirm() {
  frontend_state &f = frontend;
  menu_state &m = ms();
  const menu_input &in = f.menu_input;
  SDL_Renderer *r = f.renderer;
  const int32_t u = m.ui_unit;
  int32_t w, h;
  menu_output_size(&w, &h);
  const uint32_t accent = accent_colour();
  shade_window(r, w, h, palette::confirm_shade);
  const int32_t pw = dialog_width(U(760), w), text_width = pw - U(64);
  // The panel holds three lines of the question above its buttons. A longer
  // one (a switch's name and an autosave's reason, in a narrow window) makes
  // it a line taller for each line more, so that no line runs into a button.
  const int32_t lines = ui_wrapped_lines(m.confirm_text, text_width, U(22));
  const int32_t ph = std::min(U(250) + std::max(0, lines - 3) * U(32), std::max(U(250), h - U(32)));
  const int32_t px = (w - pw) / 2, py = (h - ph) / 2;
  ui_panel_scope panel;
  ui_fill_round_rect(r, px, py, pw, ph, U(16), palette::dialog_panel);
  ui_fill_rect(r, px, py, pw, u / 25, accent);
  draw_wrapped_text(r, m.confirm_text, w / 2, py + U(40), text_width, U(22), U(32), palette::dialog_text,
                    UI_ALIGN_CENTRE);

  int32_t &focus = m.cursor[SCREEN_CONFIRM];
  if (in.up || in.left) focus = 0;
  if (in.down || in.right) focus = 1;
  const int32_t bw = 2 * u, bh = U(56), by = py + ph - U(36) - bh;
  const int32_t bx[2] = {w / 2 - u / 5 - 2 * u, w / 2 + u / 5};
  int32_t chosen = -1;
  for (int32_t b = 0; b < 2; b++) {
    const bool over = in.mouse_x >= bx[b] && in.mouse_x < bx[b] + bw && in.mouse_y >= by && in.mouse_y < by + bh;
    if (over && in.mouse_moved) focus = b;
    if (over && in.click) chosen = b;
  }
  if (focus != 0) focus = 1;
  for (int32_t b = 0; b < 2; b++) {
    const bool focused = focus == b;
    ui_panel_scope button;
    ui_fill_round_rect(r, bx[b], by, bw, bh, u / 10, focused ? accent : palette::button);
    ui_draw_text(r, b == 0 ? "Yes" : "No", bx[b] + bw / 2, by + (bh - ui_line_height(U(24))) / 2, U(24),
                 focused ? palette::focused_button_text : palette::button_text, UI_ALIGN_CENTRE);
  }
  if (chosen < 0 && in.accept) chosen = focus;
  if (!in.back && chosen < 0) return;
  menu_pop();
  // A ROM set waits only while its question is open: it leaves with the
  // answer, whatever that is, and Yes takes it along.
  char rom[PATH_BUFFER] = "";
  if (m.confirm_type == CONFIRM_SWITCH_ROM || m.confirm_type == CONFIRM_LEAVE_UNSAVED) {
    path_copy(rom, sizeof rom, f.pending_rom_path);
    f.pending_rom_path[0] = '\0';
  }
  if (in.back || chosen != 0) return;
  confirm_action(rom);
}

void draw_message() {
  frontend_state &f = frontend;
  menu_state &m = ms();
  const menu_input &in = f.menu_input;
  SDL_Renderer *r = f.renderer;
  const int32_t u = m.ui_unit;
  int32_t w, h;
  menu_output_size(&w, &h);
  shade_window(r, w, h, palette::dialog_shade);
  const int32_t pw = dialog_width(9 * u, w), ph = U(380), px = (w - pw) / 2, py = (h - ph) / 2;
  ui_panel_scope panel;
  ui_fill_round_rect(r, px, py, pw, ph, U(16), palette::dialog_panel);
  ui_fill_rect(r, px, py, pw, u / 25, palette::message_bar);
  ui_draw_text(r, m.message_title, px + U(36), py + U(28), U(30), palette::title, UI_ALIGN_LEFT);

  const char *text = m.message_text;
  const int32_t room = pw - U(72), size = u / 5;
  int32_t y = py + U(84);
  while (*text && y < py + ph - U(80)) {
    size_t seg = 0;
    while (text[seg] && text[seg] != '\n' && seg < 199) seg++;
    if (seg == 0) {
      y += U(14);
      text++;  // the line feed
      continue;
    }
    char line[200];
    std::memcpy(line, text, seg);
    line[seg] = '\0';
    size_t n = ui_fit_prefix(line, seg, size, room, "");
    if (n < seg) {
      // Cut back to the last blank or separator that makes the line fit.
      size_t k = n;
      while (k > 0 && line[k] != ' ' && line[k - 1] != '/' && line[k - 1] != '\\') k--;
      if (k > 0) n = k;
    }
    line[n] = '\0';
    ui_draw_text(r, line, px + U(36), y, size, palette::message_text, UI_ALIGN_LEFT);
    text += n;
    if (*text == ' ' || *text == '\n') text++;
    y += U(28);
  }
  ui_draw_text(r, "Press Enter / A to continue", px + pw - U(36), py + ph - U(52), U(18), palette::muted_text,
               UI_ALIGN_RIGHT);
  if (in.accept || in.back || in.click) {
    menu_pop();
    if (m.depth == 0) {
      if (f.running)
        resume_game();
      else
        menu_main_alone();
    }
  }
}

void draw_capture() {
  frontend_state &f = frontend;
  menu_state &m = ms();
  SDL_Renderer *r = f.renderer;
  int32_t w, h;
  menu_output_size(&w, &h);
  shade_window(r, w, h, palette::dialog_shade);
  const int32_t pw = dialog_width(U(720), w);
  ui_panel_scope panel;
  ui_fill_round_rect(r, w / 2 - pw / 2, h / 2 - U(110), pw, U(220), U(14), palette::capture_panel);
  ui_draw_text(r, m.capture_kind == 2 ? "Press a controller button or move a stick for" : "Press a key for", w / 2,
               h / 2 - U(70), U(24), palette::prompt_text, UI_ALIGN_CENTRE);
  const char *name = "";
  if (m.capture_hotkey) {
    if (m.capture_index >= 0 && m.capture_index < HOTKEY_COUNT) name = hotkey_label(m.capture_index);
  } else if (f.adapter->inputs && m.capture_index >= 0 && m.capture_index < f.adapter->input_count) {
    name = f.adapter->inputs[m.capture_index].label;
  }
  ui_draw_text(r, name, w / 2, h / 2 - U(30), U(36), accent_colour(), UI_ALIGN_CENTRE);
  const double remaining = capture_seconds_left();
  char line[64];
  std::snprintf(line, sizeof line, "Waiting %.0f s  -  Esc cancels", std::max(0.0, remaining));
  ui_draw_text(r, line, w / 2, h / 2 + U(40), m.ui_unit / 5, palette::muted_text, UI_ALIGN_CENTRE);
  if (remaining <= 0) menu_pop();
}

bool drawn_beneath(int32_t id) {
  // clang-format off
  switch (id) {
    case 0: case 1: case 2: case 3: case 4: case 6: case 7: case 9: case 11: case 12: case 13: case 18: case 19:
      return true;
    default:
      return false;
  }
  // clang-format on
}

void draw_screen(int32_t id) {
  switch (id) {
    case SCREEN_MAIN: menu_main(); break;
    case SCREEN_PAUSED: menu_pause(); break;
    case SCREEN_DISPLAY: menu_display(); break;
    case SCREEN_AUDIO: menu_audio(); break;
    case SCREEN_CONTROLS: menu_controls(); break;
    case SCREEN_PLAYER_CONTROLLERS: menu_player_controllers(); break;
    case SCREEN_HOTKEYS: menu_hotkeys(); break;
    case SCREEN_GAMEPLAY: menu_gameplay(); break;
    case SCREEN_GADGETS: menu_gadgets(); break;
    case SCREEN_EXTRAS: menu_extras(); break;
    case SCREEN_ABOUT: menu_about(); break;
    case SCREEN_SAVE_STATE: menu_slots(true); break;
    case SCREEN_LOAD_STATE: menu_slots(false); break;
    case SCREEN_ROM_SELECTION: menu_rom_browser(); break;
    case SCREEN_CONFIRM: draw_confirm(); break;
    case SCREEN_MESSAGE: draw_message(); break;
    case SCREEN_CAPTURE: draw_capture(); break;
    case SCREEN_GADGET_EDITOR: menu_gadget_editor(); break;
    case SCREEN_SELECT_VERSION: menu_select_version(); break;
    case SCREEN_ROM_CONFIG: menu_rom_config(); break;
    default: menu_main(); break;
  }
}

// A screen being opened starts on the row it asks for, or where it was left,
// and never on a disabled row while an enabled one exists. Which rows it shows
// and which of them are enabled only its own pass knows, so it runs once first
// as it runs beneath a dialog, without input, and here without drawing
// anything either; the pass that is seen then starts on the chosen row. False
// when that first run changed the stack (the screen closed itself).
bool open_on_start_row(int32_t top) {
  frontend_state &f = frontend;
  menu_state &m = ms();
  SDL_Renderer *r = f.renderer;
  const menu_input saved_input = f.menu_input;
  f.menu_input = menu_input{};
  f.menu_input.mouse_x = f.menu_input.mouse_y = -1;
  const auto item_observer = test_hooks.menu_item_observer;
  const auto hint_observer = test_hooks.menu_hint_observer;
  const auto piece_observer = test_hooks.ui_piece_observer;
  test_hooks.menu_item_observer = nullptr;
  test_hooks.menu_hint_observer = nullptr;
  test_hooks.ui_piece_observer = nullptr;
  SDL_Rect clip{};
  const bool clipped = r && SDL_RenderIsClipEnabled(r);
  if (clipped) SDL_RenderGetClipRect(r, &clip);
  const SDL_Rect nothing{0, 0, 0, 0};
  if (r) SDL_RenderSetClipRect(r, &nothing);
  const int32_t depth = m.depth, before = m.cursor[top];
  m.start_pass = 1;
  draw_screen(top);
  m.start_pass = 0;
  if (r) SDL_RenderSetClipRect(r, clipped ? &clip : nullptr);
  test_hooks.menu_item_observer = item_observer;
  test_hooks.menu_hint_observer = hint_observer;
  test_hooks.ui_piece_observer = piece_observer;
  f.menu_input = saved_input;
  m.opening[top] = 0;
  if (m.depth != depth || menu_top_screen() != top) return false;
  const int32_t count = m.item_count;
  if (count <= 0) return true;
  // That pass's footer kept the cursor among the rows: on the last one when
  // it lay beyond them.
  int32_t c = m.cursor[top];
  bool enabled = c == before      ? m.cursor_row_enabled != 0
                 : c == count - 1 ? m.last_row_enabled != 0
                                  : m.first_enabled_row == c;
  if (m.start_row >= 0 && m.start_row < count) {
    c = m.start_row;
    enabled = m.start_row_enabled != 0;
  }
  if (!enabled && m.first_enabled_row >= 0) c = m.first_enabled_row;
  if (c != m.cursor[top]) {
    m.cursor[top] = c;
    m.highlight_y = -1;  // the highlight starts on its row rather than gliding there
  }
  m.scroll[top] = scroll_to_show(c, m.scroll[top], count, m.visible_rows);
  return true;
}

}  // namespace

uint64_t menu_draw_count() { return frontend.menu_draws; }

void menu_draw() {
  frontend_state &f = frontend;
  f.menu_draws++;
  menu_state &m = ms();
  const int32_t top = menu_top_screen();
  bool draw_top = true;
  if (menu_is_dialog(top))
    m.opening[top] = 0;  // a dialog has no rows to start on
  else if (m.depth > 0 && m.opening[clamp_screen(top)])
    draw_top = open_on_start_row(clamp_screen(top));
  if (m.depth > 1 && menu_is_dialog(top)) {
    // The screen beneath a dialog is drawn as a backdrop and must not act.
    const menu_input saved = f.menu_input;
    f.menu_input = menu_input{};
    f.menu_input.mouse_x = -1;
    f.menu_input.mouse_y = -1;
    m.depth--;
    const int32_t beneath = m.stack[m.depth - 1];
    if (drawn_beneath(beneath)) draw_screen(beneath);
    m.depth++;
    f.menu_input = saved;
    ui_next_layer();  // the dialog covers that screen
  }
  if (draw_top) draw_screen(top);
  if (f.menu_open && m.depth == 0) {
    if (f.running)
      resume_game();
    else
      menu_main_alone();
  }
}
