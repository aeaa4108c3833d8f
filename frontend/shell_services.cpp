/*
 * Glues the running game to SDL and the file system, all through the global frontend state and its
 * current adapter, so frontend.adapter must be set before any of these calls. Keyboard and
 * controller state become the per-frame input word through the bindings filled by
 * default_input_bindings, while single events drive hotkeys and the menu flags. Sound from the
 * adapter is volume-scaled, converted by an SDL audio stream and queued to the device with a cap
 * on queued delay. ROMs are found and loaded together with their NVRAM file, save-state containers
 * are checked before their payload is handed out, and input movies store one four-byte word per
 * frame.
 */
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
// Input bindings, hotkeys and controllers

namespace {

struct hotkey_default {
  const char *key;
  const char *label;
  input_binding binding;
};

// Indexed by hotkey id, so the order must follow the HOTKEY_ ids used by hotkey_settings_key,
// default_hotkey_bindings and handle_hotkey_event. Each default is key scancode, alternate key,
// pad code; -1 leaves a slot unbound.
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

// The keyboard state array is indexed by scancode; negative (unbound) codes, codes past 511 and a
// null array never count as held.
bool key_held(int32_t key, const uint8_t *keys) { return key >= 0 && key < 512 && keys && keys[key]; }

// Pad codes below 100 are controller buttons; from 100 up each axis takes two codes, odd for the
// positive direction and even for the negative. Example: 103 is axis (103-100)/2 = 1 beyond
// +threshold, 102 the same axis below -threshold.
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

// All MAX_INPUTS slots are cleared first so slots past the adapter's input_count stay unbound; an
// adapter without inputs leaves every slot unbound.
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

// Only the first controller_count entries are closed; the count reset is what marks the array
// empty.
void close_controllers() {
  for (int32_t i = 0; i < frontend.controller_count; i++) SDL_GameControllerClose(frontend.controllers[i]);
  frontend.controller_count = 0;
}

// Reopens from scratch, keeping only devices SDL recognises as game controllers, up to
// MAX_CONTROLLERS; the logged number is the 1-based position, which player_controller entries
// index from 0.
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

// Keys win first. The deadzone percent becomes an axis threshold, e.g. 25 gives 25*32767/100 =
// 8191. Player 0 accepts any open controller; players 1 to 4 use player_controller, where a
// negative entry means position player-1, and a position past controller_count never counts as
// held.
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
  // Only the four D-pad buttons get the stick fallback; any other pad code not held through
  // pad_held is inactive.
  switch (b.pad) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return ly < -threshold;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return ly > threshold;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return lx < -threshold;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return lx > threshold;
    default: return false;
  }
}

// menu_combo selects the chord: 0 Back+Start, 1 Guide, 2 right stick click, 3 both stick clicks;
// other values never match. A chord on any one controller is enough.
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

// Inputs with pulse_frames below 1 set their bit while held. Pulse inputs set it for pulse_frames
// frames from the frame their binding turns active, however long it is held: with pulse_frames 3,
// pulse_left goes 3 on the press and the bit is set on that frame and the next two. While the menu
// chord is held, or hold_until_release is set and the input is held, nothing new starts and the
// input is marked inactive, so a hold that outlasts the suppression starts a pulse once it ends; a
// pulse already running still counts down.
input_word build_input_word() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  const uint8_t *keys = SDL_GetKeyboardState(nullptr);
  const bool combo = menu_combo_held();
  // With no inputs the word is 0 and any pending hold is dropped.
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
  // hold_until_release clears only on a frame where no binding at all is held.
  if (f.hold_until_release) {
    bool any = false;
    for (int32_t j = 0; j < a.input_count && !any; j++) any = input_binding_active(j, keys);
    if (!any) f.hold_until_release = 0;
  }
  return word;
}

// input_was_active is set to 1, not 0, so a binding held through the clear must be released before
// it can start a new pulse.
void clear_input_state() {
  frontend.last_input_word = 0;
  for (int32_t j = 0; j < MAX_INPUTS; j++) {
    frontend.pulse_left[j] = 0;
    frontend.input_was_active[j] = 1;
  }
}

namespace {

// Only button pad codes (below 100) match button events, so axis bindings never fire event-driven
// hotkeys; key auto-repeat is ignored.
bool event_presses(const SDL_Event &e, const input_binding &b) {
  if (e.type == SDL_CONTROLLERBUTTONDOWN) return b.pad >= 0 && b.pad < 100 && e.cbutton.button == b.pad;
  if (e.type == SDL_KEYDOWN && !e.key.repeat) {
    const int32_t sc = e.key.keysym.scancode;
    return (b.key >= 0 && sc == b.key) || (b.alt_key >= 0 && sc == b.alt_key);
  }
  return false;
}

}  // namespace

// Menu and Escape open the paused menu only while a game runs and stop further handling. The rest
// form one else-if chain, so one event triggers at most one hotkey. Slots wrap within 1 to 10:
// previous from 1 gives 10, next from 10 gives 1.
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
    // The window mode is applied and then written to settings so the change persists.
    apply_window_mode();
    save_settings();
  } else if (event_presses(e, f.hotkey_bindings[HOTKEY_PAUSE])) {
    f.paused = !f.paused;
    // Releasing inputs and flushing queued sound keeps held buttons and stale audio from carrying
    // across the pause toggle.
    release_inputs();
    flush_audio();
  } else if (event_presses(e, f.hotkey_bindings[HOTKEY_TOGGLE_FPS])) {
    f.gadgets[0].on = !f.gadgets[0].on;
  }
}

// Only sets flags in menu_input for the menu code to consume. Accept, back and action fire on
// fresh key presses only, while paging and arrows also follow key auto-repeat; action 1 and 2 are
// distinct requests. Mouse clicks record the position for either button, and wheel steps
// accumulate.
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

// Asks for 48 kHz stereo signed 16-bit with a device buffer sized from latency_ms, e.g. 50 ms is
// not below 44 but below 88, so 1024 samples. Frequency and channel changes are allowed, so
// audio_spec may differ from the request and the stream converts from the adapter's rate to it. On
// failure both device and stream stay empty, and queue_audio_block then does nothing.
void open_audio() {
  frontend_state &f = frontend;
  close_audio();
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_S16;
  want.channels = 2;
  want.samples = f.latency_ms < 24 ? 256 : f.latency_ms < 44 ? 512 : f.latency_ms < 88 ? 1024 : f.latency_ms < 172 ? 2048 : 4096;
  const int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
  // An empty configured name means SDL's default device.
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
  // The adapter rate is rounded to the nearest whole Hz, e.g. 32040.5 becomes 32041.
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

// Frames are interleaved stereo; at most 4096 frames (8192 values, the scaled buffer's size) are
// taken per call and the rest are dropped. Volume maps to a factor out of 256: volume 50 gives
// 128, turning a sample of 1000 into 500; mute gives 0. The stream is then drained in chunks of up
// to 16 KiB.
void queue_audio_block(const int16_t *samples, int32_t frames) {
  frontend_state &f = frontend;
  if (frames <= 0 || !f.audio_device || !f.audio_stream) return;
  static int16_t scaled[8192];
  const int32_t n = std::min(frames, 4096);
  const int32_t factor = f.mute ? 0 : f.volume * 256 / 100;
  for (int32_t i = 0; i < 2 * n; i++) scaled[i] = int16_t((int32_t(samples[i]) * factor) >> 8);
  // Four bytes per frame: two channels of two bytes.
  SDL_AudioStreamPut(f.audio_stream, scaled, n * 4);
  uint8_t chunk[16384];
  const int32_t bytes_per_second = f.audio_spec.channels * f.audio_spec.freq * int32_t(SDL_AUDIO_BITSIZE(f.audio_spec.format) / 8);
  for (;;) {
    const int got = SDL_AudioStreamGet(f.audio_stream, chunk, sizeof chunk);
    if (got <= 0) break;
    const uint32_t queued = SDL_GetQueuedAudioSize(f.audio_device);
    // Underruns are counted only after the first 120 frames.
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
// ROM detection and loading

void autodetect_rom(const char *hint, char *path) {
  // A path that already names an existing file or folder is kept. Otherwise candidates are tried
  // in order: base_dir, data_dir, data_dir/roms, home Downloads and roms, the folder of the
  // APPIMAGE file, then the hint as given. The first existing file is written as an absolute path;
  // if none exists, path is left unchanged.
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

// Builds "<id>-<fingerprint as eight hex digits>.nv" in nvram_dir, with fingerprint 0 when the
// adapter has none, so each ROM revision keeps its own file.
void nvram_file_path(char *out, size_t size) {
  const game_adapter &a = *frontend.adapter;
  char name[128];
  std::snprintf(name, sizeof name, "%s-%08X.nv", a.id, a.rom_fingerprint ? a.rom_fingerprint() : 0u);
  path_join(out, size, frontend.nvram_dir, name);
}

}  // namespace

// Order matters: save_nvram needs rom_loaded still set to store the old game's NVRAM, so it runs
// before the flag is cleared. The NVRAM file is looked up only after a successful load, since its
// name uses the new ROM's fingerprint. On failure rom_loaded stays 0 and status_text holds the
// reason.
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
  // Marks the slot table due for rescanning, since slots are tied to the loaded ROM.
  f.slots_dirty = 1;
  log_printf("ROM loaded: %s (fingerprint %08X)", path, f.adapter->rom_fingerprint ? f.adapter->rom_fingerprint() : 0u);
  return true;
}

// ---------------------------------------------------------------------------
// Save-state container reader

namespace {

// Little-endian readers, independent of host byte order.
uint32_t get_u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// Version 2 layout: "FESTATE1", version at 8, 32-byte id at 12, ROM fingerprint at 76, 64-bit time
// at 80, frames at 88, thumbnail size at 92 and 94, 2*w*h thumbnail bytes from 96, a 32-bit
// payload length, the payload, then a CRC32 of all preceding bytes. Version 1 has a 16-byte id,
// moving later fields 16 bytes earlier. The returned payload points into data; payload_size is set
// only on success.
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
  // 104 (and 88 for version 1) is the header plus length and CRC fields with no thumbnail bytes.
  if (size < (version == 1 ? 88u : 104u)) return fail("%s", "file is truncated");
  const size_t id_size = version == 1 ? 16 : 32;
  const size_t shift = 32 - id_size;  // version 1 fields stand 16 bytes earlier
  char id[33] = "";
  std::memcpy(id, data + 12, id_size);
  id[id_size] = '\0';
  // The message names the matching adapter's title when the application has one with that id,
  // otherwise the raw id.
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
  // Example: a 160x120 version 2 thumbnail puts the length at 96+38400 = 38496, so a payload of n
  // bytes needs a file of exactly 38496+4+n+4 bytes.
  const size_t length_at = 96 - shift + size_t(2) * w * h;
  if (w == 0 || h == 0 || w > 1024 || h > 1024 || size - 4 < length_at + 4)
    return fail("%s", "file is damaged (thumbnail)");
  // Slot fields are written before the size and adapter checks, so a later failure can leave them
  // filled.
  if (slot) {
    slot->saved_time = int64_t(uint64_t(get_u32(data + 80 - shift)) | uint64_t(get_u32(data + 84 - shift)) << 32);
    slot->frames = get_u32(data + 88 - shift);
    slot->thumb_width = int32_t(w);
    slot->thumb_height = int32_t(h);
  }
  const size_t n = get_u32(data + length_at);
  if (length_at + n + 8 != size) return fail("%s", "file is damaged (size mismatch)");
  const uint8_t *payload = data + length_at + 4;
  // check_state writes its own failure message.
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
  // An existing file is rewritten only when the adapter reports a change; without nvram_changed
  // only the first save is written.
  if (path_is_file(path) && !(f.adapter->nvram_changed && f.adapter->nvram_changed())) return;
  static uint8_t buffer[NVRAM_BUFFER_SIZE];
  const size_t size = f.adapter->nvram_save(buffer, sizeof buffer);
  if (size == 0) return;
  // A reported size larger than the buffer is treated as a failed save.
  if (size > sizeof buffer || !write_file_atomic(path, buffer, size)) log_printf("NVRAM save failed: %s", path);
}

// ---------------------------------------------------------------------------
// Input movies

void end_movies() {
  // Closes a recording and ends a playback independently, each with its own toast; both can happen
  // in one call.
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

// Returns false when no movie is playing, otherwise gives the next stored word. When under four
// bytes remain, playback ends and this frame gets 0; any trailing one to three bytes are ignored.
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
  // Written little-endian so movie_input's get_u32 reads the same word back.
  const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
  std::fwrite(bytes, 1, 4, frontend.movie_file);
}

// ---------------------------------------------------------------------------
// Rewind ring: it holds nothing until snapshots are kept; resetting still
// tells the adapter to forget its rewind base.

void rewind_ring_free() {
  // Frees each entry and both arrays, then returns the ring to its zero state.
  rewind_ring &r = frontend.rewind_ring;
  for (int32_t k = 0; r.entries && k < r.capacity; k++) std::free(r.entries[k]);
  std::free(r.entries);
  std::free(r.sizes);
  r = rewind_ring{};
}

// Besides emptying the ring, the adapter is told to forget its rewind base.
void rewind_ring_reset() {
  rewind_ring_free();
  if (frontend.adapter->rewind_reset) frontend.adapter->rewind_reset();
}

void rewind_push() {}

// Clears the rewinding flag and reports that no step back was taken.
bool rewind_step_back() {
  frontend.rewind_ring.rewinding = 0;
  return false;
}
