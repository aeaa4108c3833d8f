#include "frontend/shell_services.h"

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
// Input bindings, hotkeys and controllers

namespace {

struct hotkey_default {
  const char *key;
  const char *label;
  input_binding binding;
};

const hotkey_default hotkey_table[HOTKEY_COUNT] = {
    {"menu", "Quick Menu", {41, -1, -1}},
    {"quick_save", "Quick Save", {62, -1, -1}},
    {"quick_load", "Quick Load", {66, -1, -1}},
    {"slot_prev", "Previous Slot", {63, -1, -1}},
    {"slot_next", "Next Slot", {64, -1, -1}},
    {"screenshot", "Screenshot", {69, -1, -1}},
    {"fullscreen", "Toggle Fullscreen", {68, -1, -1}},
    {"rewind", "Rewind (hold)", {42, -1, -1}},
    {"pause", "Pause", {72, 19, -1}},
    {"toggle_fps", "Toggle FPS", {67, -1, -1}},
    {"reset", "Reset Game", {60, -1, -1}},
};

bool key_held(int32_t key, const uint8_t *keys) { return key >= 0 && key < 512 && keys && keys[key]; }

bool pad_held(SDL_GameController *c, int32_t pad, int32_t threshold) {
  if (pad < 100) return SDL_GameControllerGetButton(c, SDL_GameControllerButton(pad)) != 0;
  const int32_t axis = (pad - 100) / 2;
  const int32_t v = SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(axis));
  return (pad & 1) ? v > threshold : v < -threshold;
}

bool input_binding_active(int32_t j, const uint8_t *keys) {
  const adapter_input &in = frontend.adapter->inputs[j];
  return binding_active(frontend.input_bindings[j], in.player, keys);
}

}  // namespace

const char *hotkey_settings_key(int32_t id) { return hotkey_table[id].key; }

void default_input_bindings() {
  const game_adapter &a = *frontend.adapter;
  for (int32_t j = 0; j < MAX_INPUTS; j++) frontend.input_bindings[j] = input_binding{-1, -1, -1};
  for (int32_t j = 0; a.inputs && j < a.input_count; j++)
    frontend.input_bindings[j] = input_binding{a.inputs[j].default_key, a.inputs[j].default_alt_key,
                                               a.inputs[j].default_pad};
}

void default_hotkey_bindings() {
  for (int32_t h = 0; h < HOTKEY_COUNT; h++) frontend.hotkey_bindings[h] = hotkey_table[h].binding;
}

void close_controllers() {
  for (int32_t i = 0; i < frontend.controller_count; i++) SDL_GameControllerClose(frontend.controllers[i]);
  frontend.controller_count = 0;
}

void rescan_controllers() {
  close_controllers();
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count && frontend.controller_count < MAX_CONTROLLERS; i++) {
    if (!SDL_IsGameController(i)) continue;
    SDL_GameController *c = SDL_GameControllerOpen(i);
    if (!c) continue;
    frontend.controllers[frontend.controller_count++] = c;
    log_printf("controller %d: %s", frontend.controller_count, SDL_GameControllerName(c));
  }
}

bool binding_active(const input_binding &b, int32_t player, const uint8_t *keys) {
  if (key_held(b.key, keys) || key_held(b.alt_key, keys)) return true;
  if (b.pad < 0) return false;
  const int32_t threshold = frontend.deadzone * 32767 / 100;
  if (player == 0) {
    for (int32_t i = 0; i < frontend.controller_count; i++)
      if (pad_held(frontend.controllers[i], b.pad, threshold)) return true;
    return false;
  }
  if (player < 1 || player > 4) return false;
  int32_t position = frontend.player_controller[player - 1];
  if (position < 0) position = player - 1;
  if (position >= frontend.controller_count) return false;
  SDL_GameController *c = frontend.controllers[position];
  if (pad_held(c, b.pad, threshold)) return true;
  // The left stick stands in for a D-pad that is not pressed.
  const int32_t lx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  const int32_t ly = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
  switch (b.pad) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return ly < -threshold;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return ly > threshold;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return lx < -threshold;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return lx > threshold;
    default: return false;
  }
}

bool menu_combo_held() {
  for (int32_t i = 0; i < frontend.controller_count; i++) {
    SDL_GameController *c = frontend.controllers[i];
    auto button = [&](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
    bool held = false;
    switch (frontend.menu_combo) {
      case 0: held = button(SDL_CONTROLLER_BUTTON_BACK) && button(SDL_CONTROLLER_BUTTON_START); break;
      case 1: held = button(SDL_CONTROLLER_BUTTON_GUIDE); break;
      case 2: held = button(SDL_CONTROLLER_BUTTON_RIGHTSTICK); break;
      case 3: held = button(SDL_CONTROLLER_BUTTON_LEFTSTICK) && button(SDL_CONTROLLER_BUTTON_RIGHTSTICK); break;
      default: break;
    }
    if (held) return true;
  }
  return false;
}

input_word build_input_word() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  const uint8_t *keys = SDL_GetKeyboardState(nullptr);
  const bool combo = menu_combo_held();
  if (!a.inputs || a.input_count <= 0) {
    f.hold_until_release = 0;
    return 0;
  }
  input_word word = 0;
  for (int32_t j = 0; j < a.input_count; j++) {
    const adapter_input &in = a.inputs[j];
    const bool active = input_binding_active(j, keys);
    int32_t was = active;
    if (combo || (f.hold_until_release && active)) {
      was = 0;
    } else if (in.pulse_frames < 1) {
      if (active) word |= in.bit;
    } else if (active && !f.input_was_active[j]) {
      f.pulse_left[j] = in.pulse_frames;
    }
    if (in.pulse_frames >= 1 && f.pulse_left[j] > 0) {
      word |= in.bit;
      f.pulse_left[j]--;
    }
    f.input_was_active[j] = was;
  }
  if (f.hold_until_release) {
    bool any = false;
    for (int32_t j = 0; j < a.input_count && !any; j++) any = input_binding_active(j, keys);
    if (!any) f.hold_until_release = 0;
  }
  return word;
}

void clear_input_state() {
  frontend.last_input_word = 0;
  for (int32_t j = 0; j < MAX_INPUTS; j++) {
    frontend.pulse_left[j] = 0;
    frontend.input_was_active[j] = 1;
  }
}

namespace {

bool event_presses(const SDL_Event &e, const input_binding &b) {
  if (e.type == SDL_CONTROLLERBUTTONDOWN) return b.pad >= 0 && b.pad < 100 && e.cbutton.button == b.pad;
  if (e.type == SDL_KEYDOWN && !e.key.repeat) {
    const int32_t sc = e.key.keysym.scancode;
    return (b.key >= 0 && sc == b.key) || (b.alt_key >= 0 && sc == b.alt_key);
  }
  return false;
}

}  // namespace

void handle_hotkey_event(const SDL_Event &e) {
  frontend_state &f = frontend;
  const bool escape = e.type == SDL_KEYDOWN && !e.key.repeat && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
  if (event_presses(e, f.hotkey_bindings[HOTKEY_MENU]) || escape) {
    if (f.running) open_menu(SCREEN_PAUSED);
    return;
  }
  if (event_presses(e, f.hotkey_bindings[HOTKEY_SLOT_PREV])) {
    f.current_slot = f.current_slot <= 1 ? 10 : f.current_slot - 1;
    show_toast("Slot %d", f.current_slot);
  } else if (event_presses(e, f.hotkey_bindings[HOTKEY_SLOT_NEXT])) {
    f.current_slot = f.current_slot >= 10 ? 1 : f.current_slot + 1;
    show_toast("Slot %d", f.current_slot);
  } else if (event_presses(e, f.hotkey_bindings[HOTKEY_FULLSCREEN])) {
    f.fullscreen = !f.fullscreen;
    apply_window_mode();
    save_settings();
  } else if (event_presses(e, f.hotkey_bindings[HOTKEY_PAUSE])) {
    f.paused = !f.paused;
    release_inputs();
    flush_audio();
  } else if (event_presses(e, f.hotkey_bindings[HOTKEY_TOGGLE_FPS])) {
    f.gadgets[0].on = !f.gadgets[0].on;
  }
}

void handle_menu_event(const SDL_Event &e) {
  menu_input &m = frontend.menu_input;
  if (e.type == SDL_KEYDOWN) {
    const bool fresh = !e.key.repeat;
    switch (e.key.keysym.scancode) {
      case SDL_SCANCODE_RETURN: case SDL_SCANCODE_SPACE: case SDL_SCANCODE_KP_ENTER: if (fresh) m.accept = 1; break;
      case SDL_SCANCODE_ESCAPE: case SDL_SCANCODE_BACKSPACE: if (fresh) m.back = 1; break;
      case SDL_SCANCODE_TAB: if (fresh) m.action = 1; break;
      case SDL_SCANCODE_DELETE: if (fresh) m.action = 2; break;
      case SDL_SCANCODE_PAGEUP: m.page_up = 1; break;
      case SDL_SCANCODE_PAGEDOWN: m.page_down = 1; break;
      case SDL_SCANCODE_UP: m.up = 1; break;
      case SDL_SCANCODE_DOWN: m.down = 1; break;
      case SDL_SCANCODE_LEFT: m.left = 1; break;
      case SDL_SCANCODE_RIGHT: m.right = 1; break;
      default: break;
    }
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    switch (e.cbutton.button) {
      case SDL_CONTROLLER_BUTTON_A: m.accept = 1; break;
      case SDL_CONTROLLER_BUTTON_B: m.back = 1; break;
      case SDL_CONTROLLER_BUTTON_Y: m.action = 1; break;
      case SDL_CONTROLLER_BUTTON_X: m.action = 2; break;
      case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: m.page_up = 1; break;
      case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: m.page_down = 1; break;
      case SDL_CONTROLLER_BUTTON_DPAD_UP: m.up = 1; break;
      case SDL_CONTROLLER_BUTTON_DPAD_DOWN: m.down = 1; break;
      case SDL_CONTROLLER_BUTTON_DPAD_LEFT: m.left = 1; break;
      case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: m.right = 1; break;
      default: break;
    }
  } else if (e.type == SDL_MOUSEBUTTONDOWN) {
    m.mouse_x = e.button.x;
    m.mouse_y = e.button.y;
    if (e.button.button == SDL_BUTTON_RIGHT) m.back = 1;
    if (e.button.button == SDL_BUTTON_LEFT) m.click = 1;
  } else if (e.type == SDL_MOUSEWHEEL) {
    m.wheel += e.wheel.y;
  }
}

// ---------------------------------------------------------------------------
// Sound output

void close_audio() {
  if (frontend.audio_device) SDL_CloseAudioDevice(frontend.audio_device);
  frontend.audio_device = 0;
  if (frontend.audio_stream) SDL_FreeAudioStream(frontend.audio_stream);
  frontend.audio_stream = nullptr;
}

void open_audio() {
  frontend_state &f = frontend;
  close_audio();
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_S16;
  want.channels = 2;
  want.samples = f.latency_ms < 24 ? 256 : f.latency_ms < 44 ? 512 : f.latency_ms < 88 ? 1024 : f.latency_ms < 172 ? 2048 : 4096;
  const int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
  const char *name = f.device[0] ? f.device : nullptr;
  f.audio_device = SDL_OpenAudioDevice(name, 0, &want, &f.audio_spec, allowed);
  if (!f.audio_device && name) {
    log_printf("audio device '%s' unavailable (%s); using default", name, SDL_GetError());
    f.audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &f.audio_spec, allowed);
  }
  if (!f.audio_device) {
    log_printf("audio disabled: %s", SDL_GetError());
    return;
  }
  f.audio_stream = SDL_NewAudioStream(AUDIO_S16, 2, int(f.adapter->sample_rate + 0.5), f.audio_spec.format,
                                      f.audio_spec.channels, f.audio_spec.freq);
  log_printf("audio: %d Hz, %d ch, buffer %d samples, target latency %d ms", f.audio_spec.freq,
             int(f.audio_spec.channels), int(f.audio_spec.samples), f.latency_ms);
  SDL_PauseAudioDevice(f.audio_device, 0);
}

void flush_audio() {
  if (frontend.audio_device) SDL_ClearQueuedAudio(frontend.audio_device);
  if (frontend.audio_stream) SDL_AudioStreamClear(frontend.audio_stream);
}

void queue_audio_block(const int16_t *samples, int32_t frames) {
  frontend_state &f = frontend;
  if (frames <= 0 || !f.audio_device || !f.audio_stream) return;
  static int16_t scaled[8192];
  const int32_t n = std::min(frames, 4096);
  const int32_t factor = f.mute ? 0 : f.volume * 256 / 100;
  for (int32_t i = 0; i < 2 * n; i++) scaled[i] = int16_t((int32_t(samples[i]) * factor) >> 8);
  SDL_AudioStreamPut(f.audio_stream, scaled, n * 4);
  uint8_t chunk[16384];
  const int32_t bytes_per_second = f.audio_spec.channels * f.audio_spec.freq * int32_t(SDL_AUDIO_BITSIZE(f.audio_spec.format) / 8);
  for (;;) {
    const int got = SDL_AudioStreamGet(f.audio_stream, chunk, sizeof chunk);
    if (got <= 0) break;
    const uint32_t queued = SDL_GetQueuedAudioSize(f.audio_device);
    if (queued == 0 && f.frame_counter > 120) f.underruns++;
    // Drop rather than let the queue grow: a frame rate above the real one
    // must not build up delay without bound.
    if (bytes_per_second > 999 && int64_t(queued) > int64_t(f.latency_ms * 2 + 40) * (bytes_per_second / 1000)) {
      f.drops++;
      continue;
    }
    SDL_QueueAudio(f.audio_device, chunk, uint32_t(got));
  }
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
