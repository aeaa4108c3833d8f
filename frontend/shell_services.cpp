#include "frontend/shell_services.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/files.h"
#include "frontend/log.h"
#include "frontend/main_loop.h"
#include "frontend/presentation.h"
#include "frontend/settings_keys.h"
#include "frontend/ui_draw.h"

// ---------------------------------------------------------------------------
// ROM detection and loading

void autodetect_rom(const char *hint, char *path) {
  if (path[0] && (path_is_file(path) || path_is_dir(path))) return;
  if (!hint || !hint[0]) return;
  char candidates[8][PATH_BUFFER];
  int n = 0;
  char folder[PATH_BUFFER];
  if (frontend.base_dir[0]) path_join(candidates[n++], PATH_BUFFER, frontend.base_dir, hint);
  path_join(candidates[n++], PATH_BUFFER, frontend.data_dir, hint);
  path_join(folder, sizeof folder, frontend.data_dir, "roms");
  path_join(candidates[n++], PATH_BUFFER, folder, hint);
  char home[PATH_BUFFER];
  if (home_dir(home, sizeof home)) {
    path_join(folder, sizeof folder, home, "Downloads");
    path_join(candidates[n++], PATH_BUFFER, folder, hint);
    path_join(folder, sizeof folder, home, "roms");
    path_join(candidates[n++], PATH_BUFFER, folder, hint);
  }
  const char *appimage = std::getenv("APPIMAGE");
  if (appimage && appimage[0]) {
    path_parent(appimage, folder, sizeof folder);
    path_join(candidates[n++], PATH_BUFFER, folder, hint);
  }
  path_copy(candidates[n++], PATH_BUFFER, hint);
  for (int i = 0; i < n; i++) {
    if (!path_is_file(candidates[i])) continue;
    path_absolute(candidates[i], path, PATH_BUFFER);
    log_printf("found %s at %s", hint, path);
    return;
  }
}

namespace {

void nvram_file_path(char *out, size_t size) {
  const game_adapter &a = *frontend.adapter;
  char name[128];
  std::snprintf(name, sizeof name, "%s-%08X.nv", a.id, a.rom_fingerprint ? a.rom_fingerprint() : 0u);
  path_join(out, size, frontend.nvram_dir, name);
}

}  // namespace

bool load_rom(const char *path_in) {
  frontend_state &f = frontend;
  char path[PATH_BUFFER];
  path_copy(path, sizeof path, path_in ? path_in : "");
  f.running = 0;
  save_nvram();
  if (f.adapter->unload) f.adapter->unload();
  f.rom_loaded = 0;
  if (!path[0]) {
    std::snprintf(f.status_text, sizeof f.status_text, "No ROM selected.");
    return false;
  }
  char error[512] = "";
  if (!f.adapter->load_rom || !f.adapter->load_rom(path, error, sizeof error)) {
    if (!f.adapter->load_rom) std::snprintf(error, sizeof error, "this game cannot load ROM sets");
    std::snprintf(f.status_text, sizeof f.status_text, "%s", error);
    log_printf("ROM %s rejected: %s", path, error);
    return false;
  }
  path_copy(f.rom_path, PATH_BUFFER, path);
  f.rom_loaded = 1;
  f.status_text[0] = '\0';
  if (f.adapter->nvram_load) {
    char nv[PATH_BUFFER];
    nvram_file_path(nv, sizeof nv);
    size_t size = 0;
    if (char *data = file_read_all(nv, &size)) {
      if (f.adapter->nvram_load(data, size))
        log_printf("NVRAM restored from %s", nv);
      else
        log_printf("NVRAM file %s ignored (unexpected size %zu)", nv, size);
      std::free(data);
    }
  }
  f.slots_dirty = 1;
  log_printf("ROM loaded: %s (fingerprint %08X)", path, f.adapter->rom_fingerprint ? f.adapter->rom_fingerprint() : 0u);
  return true;
}

// ---------------------------------------------------------------------------
// Save-state container reader

namespace {

uint32_t get_u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

const uint8_t *parse_state_container(const uint8_t *data, size_t size, slot_info *slot, size_t *payload_size,
                                     char *message, size_t message_size) {
  const game_adapter &a = *frontend.adapter;
  auto fail = [&](const char *format, auto... args) -> const uint8_t * {
    std::snprintf(message, message_size, format, args...);
    return nullptr;
  };
  if (size <= 87) return fail("%s", "file is truncated");
  if (std::memcmp(data, "FESTATE1", 8) != 0) return fail("%s", "not a save state");
  const uint32_t crc = uint32_t(crc32(0L, data, uInt(size - 4)));
  if (get_u32(data + size - 4) != crc) return fail("%s", "file is damaged (checksum mismatch)");
  const uint32_t version = get_u32(data + 8);
  if (version != 1 && version != 2) return fail("unsupported container version %u", version);
  if (size < (version == 1 ? 88u : 104u)) return fail("%s", "file is truncated");
  const size_t id_size = version == 1 ? 16 : 32;
  const size_t shift = 32 - id_size;  // version 1 fields stand 16 bytes earlier
  char id[33] = "";
  std::memcpy(id, data + 12, id_size);
  id[id_size] = '\0';
  if (!a.id || std::strcmp(id, a.id) != 0) {
    const char *name = id;
    for (int32_t v = 0; frontend.app && v < frontend.app->adapter_count; v++)
      if (frontend.app->adapters[v].id && std::strcmp(frontend.app->adapters[v].id, id) == 0)
        name = frontend.app->adapters[v].title;
    return fail("state belongs to another game or version (%s)", name);
  }
  if (a.rom_fingerprint && get_u32(data + 76 - shift) != a.rom_fingerprint())
    return fail("%s", "state was made with a different ROM revision");
  const uint32_t w = get_u16(data + 92 - shift), h = get_u16(data + 94 - shift);
  const size_t length_at = 96 - shift + size_t(2) * w * h;
  if (w == 0 || h == 0 || w > 1024 || h > 1024 || size - 4 < length_at + 4)
    return fail("%s", "file is damaged (thumbnail)");
  if (slot) {
    slot->saved_time = int64_t(uint64_t(get_u32(data + 80 - shift)) | uint64_t(get_u32(data + 84 - shift)) << 32);
    slot->frames = get_u32(data + 88 - shift);
    slot->thumb_width = int32_t(w);
    slot->thumb_height = int32_t(h);
  }
  const size_t n = get_u32(data + length_at);
  if (length_at + n + 8 != size) return fail("%s", "file is damaged (size mismatch)");
  const uint8_t *payload = data + length_at + 4;
  if (a.check_state && !a.check_state(payload, n, message, message_size)) return nullptr;
  *payload_size = n;
  return payload;
}

void destroy_slot_thumbnails() {
  for (slot_info &s : frontend.slot_table) {
    if (s.thumbnail) SDL_DestroyTexture(s.thumbnail);
    s.thumbnail = nullptr;
  }
}

void scan_slots() {
  // The slot screens read the table; until they exist the scan is left for
  // them, marked as due.
  frontend.slots_dirty = 1;
}

// ---------------------------------------------------------------------------
// NVRAM

void save_nvram() {
  frontend_state &f = frontend;
  if (!f.adapter->nvram_save || !f.rom_loaded) return;
  char path[PATH_BUFFER];
  nvram_file_path(path, sizeof path);
  if (path_is_file(path) && !(f.adapter->nvram_changed && f.adapter->nvram_changed())) return;
  static uint8_t buffer[NVRAM_BUFFER_SIZE];
  const size_t size = f.adapter->nvram_save(buffer, sizeof buffer);
  if (size == 0) return;
  if (size > sizeof buffer || !write_file_atomic(path, buffer, size)) log_printf("NVRAM save failed: %s", path);
}

// ---------------------------------------------------------------------------
// Input movies

void end_movies() {
  frontend_state &f = frontend;
  if (f.movie_file) {
    std::fclose(f.movie_file);
    f.movie_file = nullptr;
    show_toast("Recording saved");
  }
  if (f.movie_buffer) {
    std::free(f.movie_buffer);
    f.movie_buffer = nullptr;
    f.movie_size = f.movie_pos = 0;
    show_toast("Playback finished");
    log_printf("movie playback finished");
  }
  f.movie_status[0] = '\0';
}

bool movie_input(input_word *word) {
  frontend_state &f = frontend;
  if (!f.movie_buffer) return false;
  if (f.movie_size - f.movie_pos < 4) {
    end_movies();
    *word = 0;
    return true;
  }
  *word = get_u32(f.movie_buffer + f.movie_pos);
  f.movie_pos += 4;
  return true;
}

void movie_record(input_word word) {
  if (!frontend.movie_file) return;
  const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
  std::fwrite(bytes, 1, 4, frontend.movie_file);
}

// ---------------------------------------------------------------------------
// Rewind ring: it holds nothing until snapshots are kept; resetting still
// tells the adapter to forget its rewind base.

void rewind_ring_free() {
  rewind_ring &r = frontend.rewind_ring;
  for (int32_t k = 0; r.entries && k < r.capacity; k++) std::free(r.entries[k]);
  std::free(r.entries);
  std::free(r.sizes);
  r = rewind_ring{};
}

void rewind_ring_reset() {
  rewind_ring_free();
  if (frontend.adapter->rewind_reset) frontend.adapter->rewind_reset();
}

void rewind_push() {}

bool rewind_step_back() {
  frontend.rewind_ring.rewinding = 0;
  return false;
}

// ---------------------------------------------------------------------------
// Menu stack, messages and the frame

void menu_push(int32_t screen) {
  menu_state &m = frontend.menu_state;
  if (m.depth <= 15) m.stack[m.depth++] = screen;
  m.transition_start = SDL_GetPerformanceCounter();
  m.highlight_y = -1;
}

void menu_pop() {
  menu_state &m = frontend.menu_state;
  if (m.depth > 0) m.depth--;
  m.transition_start = SDL_GetPerformanceCounter();
  m.highlight_y = -1;
}

void resume_game() {
  frontend_state &f = frontend;
  f.menu_open = 0;
  f.menu_state.depth = 0;
  f.hold_until_release = 1;
  clear_input_state();
  if (f.rom_loaded) f.adapter->set_inputs(0);
  f.pace_acc_ms = 0;
  f.last_pass = SDL_GetPerformanceCounter();
  if (f.audio_device) SDL_PauseAudioDevice(f.audio_device, 0);
}

void show_toast(const char *format, ...) {
  menu_state &m = frontend.menu_state;
  va_list args;
  va_start(args, format);
  std::vsnprintf(m.toast_text, sizeof m.toast_text, format, args);
  va_end(args);
  m.toast_until = SDL_GetPerformanceCounter() + 2 * SDL_GetPerformanceFrequency();
  log_printf("%s", m.toast_text);
}

void show_error(const char *title, const char *format, ...) {
  menu_state &m = frontend.menu_state;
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

uint32_t accent_colour() {
  struct named {
    const char *name;
    uint32_t colour;
  };
  static const named accents[6] = {{"Azure", 0xFFFF9C40u},  {"Amber", 0xFF2EB0FFu},  {"Crimson", 0xFF5848ECu},
                                   {"Jade", 0xFF84CE40u},   {"Violet", 0xFFFF70A8u}, {"Silver", 0xFFECE6E6u}};
  int32_t a = frontend.accent;
  if (a < 0 || a > 6) a = ((a % 6) + 6) % 6;
  if (a < 6) return accents[a].colour;
  if (frontend.profile.loaded)
    for (const named &n : accents)
      if (std::strcmp(n.name, frontend.profile.accent) == 0) return n.colour;
  return accents[0].colour;
}

namespace {

struct menu_row {
  const char *label;
  bool enabled;
};

int32_t output_width, output_height;

// Draws a list of rows, moves the cursor and returns the chosen row or -1.
int32_t draw_rows(const char *title, const char *subtitle, const menu_row *rows, int32_t count) {
  frontend_state &f = frontend;
  menu_state &m = f.menu_state;
  const menu_input &in = f.menu_input;
  const int32_t u = m.ui_unit;
  const int32_t screen = m.depth ? m.stack[m.depth - 1] : SCREEN_MAIN;
  int32_t &cursor = m.cursor[screen];
  if (in.up) cursor = cursor <= 0 ? count - 1 : cursor - 1;
  if (in.down) cursor = cursor >= count - 1 ? 0 : cursor + 1;
  cursor = std::clamp(cursor, 0, count - 1);
  SDL_Renderer *r = f.renderer;
  char header[256];
  if (f.app)
    std::snprintf(header, sizeof header, "%s  \xC2\xB7  %s", f.app->app_name, f.adapter->title);
  else
    std::snprintf(header, sizeof header, "%s", f.adapter->title);
  ui_draw_text(r, header, u * 40 / 100, u * 36 / 100, u * 22 / 100, 0xFFAC9C96u, UI_ALIGN_LEFT);
  ui_draw_text(r, title, u * 40 / 100, u * 66 / 100, u * 44 / 100, 0xFFFAF6F4u, UI_ALIGN_LEFT);
  ui_fill_rect(r, u * 40 / 100, u * 122 / 100, u * 64 / 100, u / 25, accent_colour());
  if (subtitle && subtitle[0])
    ui_draw_text(r, subtitle, u * 120 / 100, u * 114 / 100, u * 18 / 100, 0xFFAC9C96u, UI_ALIGN_LEFT);
  const int32_t row_height = u * 48 / 100, top = u * 146 / 100, x = u * 40 / 100;
  const int32_t width = std::min(std::max(u * 520 / 100, output_width * 46 / 100), output_width - x) - x;
  int32_t chosen = -1;
  for (int32_t i = 0; i < count; i++) {
    const int32_t y = top + i * row_height, h = row_height - u * 6 / 100;
    if (i == cursor) {
      ui_fill_round_rect(r, x - u * 12 / 100, y, width + u * 12 / 100, h, u * 8 / 100, 0xEB2E2A28u);
      ui_fill_rect(r, x - u * 12 / 100, y + u * 8 / 100, u / 25, h - u * 16 / 100, accent_colour());
    }
    const uint32_t colour = rows[i].enabled ? 0xFFF0EAE8u : 0xFF706460u;
    ui_draw_text(r, rows[i].label, x + u * 8 / 100, y + (h - ui_line_height(u * 24 / 100)) / 2, u * 24 / 100, colour,
                 UI_ALIGN_LEFT);
    const bool hovered = in.click && in.mouse_x >= x && in.mouse_x < x + width && in.mouse_y >= y && in.mouse_y < y + h;
    if (rows[i].enabled && ((i == cursor && in.accept) || hovered)) chosen = i;
  }
  return chosen;
}

void main_menu_screen() {
  frontend_state &f = frontend;
  const menu_row rows[] = {{f.running ? "Resume" : "Start Game", f.running || f.rom_loaded}, {"Exit", true}};
  const int32_t chosen = draw_rows("Main Menu", f.rom_loaded ? f.adapter->subtitle : f.status_text, rows, 2);
  if (chosen == 0) {
    if (!f.running) start_game();
    resume_game();
  } else if (chosen == 1) {
    if (f.running) end_game(f.autosave_exit != 0);
    f.quit = 1;
  } else if (f.menu_input.back && f.running) {
    resume_game();
  }
}

void paused_screen() {
  frontend_state &f = frontend;
  const menu_row rows[] = {{"Resume", true}, {"Return to Main Menu", true}, {"Exit", true}};
  const int32_t chosen = draw_rows("Paused", f.movie_status, rows, 3);
  if (chosen == 0 || (chosen < 0 && f.menu_input.back)) {
    resume_game();
  } else if (chosen == 1) {
    end_game(f.autosave_menu != 0);
    f.menu_state.depth = 1;
    f.menu_state.stack[0] = SCREEN_MAIN;
  } else if (chosen == 2) {
    end_game(f.autosave_exit != 0);
    f.quit = 1;
  }
}

void message_screen() {
  frontend_state &f = frontend;
  menu_state &m = f.menu_state;
  const int32_t u = m.ui_unit, w = output_width, h = output_height;
  SDL_Renderer *r = f.renderer;
  ui_fill_rect(r, 0, 0, w, h, 0xAA000000u);
  const int32_t pw = 9 * u, ph = u * 380 / 100, px = (w - pw) / 2, py = (h - ph) / 2;
  ui_fill_round_rect(r, px, py, pw, ph, u * 16 / 100, 0xFC261B18u);
  ui_fill_rect(r, px, py, pw, u / 25, 0xFF5878ECu);
  ui_draw_text(r, m.message_title, px + u * 36 / 100, py + u * 28 / 100, u * 30 / 100, 0xFFFAF6F4u, UI_ALIGN_LEFT);
  draw_wrapped_text(r, m.message_text, px + u * 36 / 100, py + u * 84 / 100, pw - u * 72 / 100, u / 5, u * 28 / 100,
                    0xFFDED6D2u, UI_ALIGN_LEFT);
  ui_draw_text(r, "Press Enter / A to continue", px + pw - u * 36 / 100, py + ph - u * 52 / 100, u * 18 / 100,
               0xFFA0928Cu, UI_ALIGN_RIGHT);
  if (f.menu_input.accept || f.menu_input.back || f.menu_input.click) {
    menu_pop();
    if (m.depth == 0) {
      if (f.running) {
        resume_game();
      } else {
        m.depth = 1;
        m.stack[0] = SCREEN_MAIN;
      }
    }
  }
}

}  // namespace

void menu_draw() {
  menu_state &m = frontend.menu_state;
  const int32_t top = m.depth ? m.stack[m.depth - 1] : SCREEN_MAIN;
  if (top == SCREEN_MESSAGE)
    message_screen();
  else if (top == SCREEN_PAUSED)
    paused_screen();
  else
    main_menu_screen();
  if (frontend.menu_open && m.depth == 0) {
    if (frontend.running) {
      resume_game();
    } else {
      m.depth = 1;
      m.stack[0] = SCREEN_MAIN;
      m.transition_start = SDL_GetPerformanceCounter();
    }
  }
}

void frontend_draw_frame() {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(r, &w, &h);
  output_width = w;
  output_height = h;
  const int32_t u = ui_unit_from_output(w, h);
  f.menu_state.ui_unit = u;
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  const int32_t top = f.menu_state.depth ? f.menu_state.stack[f.menu_state.depth - 1] : SCREEN_MAIN;
  const bool over_game = top == SCREEN_PAUSED || top == SCREEN_SAVE_STATE || top == SCREEN_LOAD_STATE ||
                         top == SCREEN_CONFIRM || top == SCREEN_MESSAGE;
  if (f.running && (!f.menu_open || over_game)) {
    draw_backdrop(w, h);
    draw_game_picture(w, h, f.menu_open != 0);
    if (f.menu_open) {
      ui_fill_vgradient(r, 0, 0, w * 55 / 100, h, 0xEB100A08u, 0xC8100A08u);
      menu_draw();
    }
  } else if (f.menu_open) {
    ui_fill_vgradient(r, 0, 0, w, h, 0xFF211714u, 0xFF0C0807u);
    ui_fill_rect(r, 0, 0, w, u * 3 / 100, (accent_colour() & 0x00FFFFFFu) | 0xC8000000u);
    menu_draw();
  }
  if (f.paused && !f.menu_open)
    ui_draw_text(r, "PAUSED", w / 2, u * 30 / 100, u * 40 / 100, 0xE6FFFFFFu, UI_ALIGN_CENTRE);
  if (f.movie_status[0] && !f.menu_open)
    ui_draw_text(r, f.movie_status, w - u * 24 / 100, h - u * 40 / 100, u * 18 / 100, 0xDC5A5AFFu, UI_ALIGN_RIGHT);
  if (f.menu_state.toast_text[0] && SDL_GetPerformanceCounter() <= f.menu_state.toast_until) {
    const int32_t e = u * 22 / 100;
    const int32_t b = u * 40 / 100 + ui_text_width(f.menu_state.toast_text, e);
    const int32_t v = u * 18 / 100 + ui_line_height(e);
    const int32_t bottom = h - u * 40 / 100;
    ui_fill_round_rect(r, (w - b) / 2, bottom - v, b, v, u / 10, 0xE61A1210u);
    ui_fill_rect(r, (w - b) / 2, bottom - u * 3 / 100, b, u * 3 / 100, accent_colour());
    ui_draw_text(r, f.menu_state.toast_text, w / 2, bottom - v + u * 8 / 100, e, 0xFFF6F2F0u, UI_ALIGN_CENTRE);
  }
  SDL_RenderPresent(r);
  f.rate_presented_frames++;
}
