#include "frontend/shell/main_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/pacing.h"
#include "frontend/shell/presentation.h"
#include "frontend/shell/quit_signals.h"
#include "frontend/shell/shell_services.h"
#include "frontend/test_hooks.h"

namespace {

double ticks_to_ms(uint64_t ticks) { return double(ticks) * 1000.0 / double(frontend.perf_freq); }
uint64_t ms_to_ticks(double ms) { return uint64_t(ms * double(frontend.perf_freq) / 1000.0); }

bool game_in_front() { return frontend.running && !frontend.menu_open && !frontend.paused; }

// A burst of close requests is one request: a double click on the window's
// close button, clicks in a row, or Alt+F4 held, whose key repeats come as
// further requests (X repeats a held key first after about 660 ms, then 25
// times a second). Only a close that comes after the question whether to exit
// without saving has stood on screen this long, with no close request in
// between, answers it: the player has had the time to read it.
constexpr double CLOSE_QUIET_MS = 1000.0;

// A quit that never asks: a signal, or a second close request while the
// player is asked whether to exit without saving. The game ends with the
// autosave rule of an exit, whatever that autosave gives.
void quit_now() {
  frontend_state &f = frontend;
  if (f.running) end_game(f.autosave_exit != 0);
  f.quit = 1;
}

// Whether a confirmation waits for its answer anywhere on the stack.
bool question_open() {
  const menu_state &m = frontend.menu_state;
  if (!frontend.menu_open) return false;
  for (int32_t i = 0; i < m.depth; i++)
    if (m.stack[i] == SCREEN_CONFIRM) return true;
  return false;
}

// Whether the question after a failed autosave is open, about the desktop.
bool asked_to_exit_unsaved() {
  const menu_state &m = frontend.menu_state;
  return frontend.menu_open && is_top(SCREEN_CONFIRM) && m.confirm_type == CONFIRM_LEAVE_UNSAVED &&
         question_to_destination(m.confirm_value, nullptr).where == leave_to::desktop;
}

// The window's close request (its close button, Alt+F4): an exit the player
// asked for. A window's close comes as a window event and a quit event
// together; the pass takes them as one request. A close while another way out
// is being asked about (the Main Menu, another game or ROM set) is a first
// one toward the desktop: it asks, as Exit does, and only a close while the
// desktop is asked about, after a quiet moment, quits unasked.
void close_requested() {
  frontend_state &f = frontend;
  const uint64_t now = menu_now();
  const bool quiet = ticks_to_ms(now - f.close_quiet_since) >= CLOSE_QUIET_MS;
  f.close_quiet_since = now;
  if (!f.running) {
    f.quit = 1;
  } else if (!asked_to_exit_unsaved()) {
    leave_game(leave_destination{leave_to::desktop});
  } else if (quiet) {
    quit_now();
  }
}

// A file dropped on the window: a ROM set for the version being played. Only
// answered while a menu is open, where its dialogs can be seen, and no
// question waits for an answer: its own question would take the place of
// that one (and of the ROM set waiting with it).
void take_dropped_file(const char *file) {
  frontend_state &f = frontend;
  if (!f.menu_open || !file) return;
  if (question_open()) {
    log_printf("%s dropped while a question is open: not taken", file);
    return;
  }
  f.config_version = f.version_index;
  menu_push(SCREEN_ROM_SELECTION);
  select_rom_file(file);
}

// Handles one event; true when it is a close request, which the pass acts on
// once after all its events.
bool handle_event(const SDL_Event &e) {
  frontend_state &f = frontend;
  switch (e.type) {
    case SDL_QUIT: return true;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) return true;
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        release_inputs();
        if (f.running && !f.menu_open && f.pause_on_focus_loss) open_menu(SCREEN_PAUSED);
      }
      break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      rescan_controllers();
      release_inputs();
      show_toast(e.type == SDL_CONTROLLERDEVICEADDED ? "Controller connected" : "Controller disconnected");
      break;
    case SDL_DROPFILE:
      take_dropped_file(e.drop.file);
      SDL_free(e.drop.file);
      break;
    default:
      if (f.menu_open)
        handle_menu_event(e);
      else
        handle_hotkey_event(e);
      break;
  }
  if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
    f.fullscreen = !f.fullscreen;
    SDL_SetWindowFullscreen(f.window, f.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!f.fullscreen) apply_window_mode();
  }
  return false;
}

// The refresh rate of the window's display in Hz; 0 when it is not known.
int32_t display_refresh_hz() {
  int display = SDL_GetWindowDisplayIndex(frontend.window);
  if (display < 0) display = 0;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate < 0) return 0;
  return mode.refresh_rate;
}

// Display sync applies to this pass; asks for the refresh rate only then.
bool display_sync_now(int32_t *refresh_hz) {
  const frontend_state &f = frontend;
  if (f.pacing != 1 || !f.vsync) return false;
  *refresh_hz = display_refresh_hz();
  return pace_display_sync(f.pacing, f.vsync, *refresh_hz > 0, *refresh_hz);
}

// The members that change with every pass or every draw while the window's
// look stays the same: the loop's clocks, rates and counters, the menus'
// draw counts and the loop's own record of the last draw.
void copy_bookkeeping(frontend_state &to, const frontend_state &from) {
  to.last_pass = from.last_pass;
  to.pace_acc_ms = from.pace_acc_ms;
  to.quit_counter = from.quit_counter;
  to.rate_start = from.rate_start;
  to.rate_game_frames = from.rate_game_frames;
  to.rate_presented_frames = from.rate_presented_frames;
  to.present_fps = from.present_fps;
  to.drawn_look = from.drawn_look;
  to.pace_due = from.pace_due;
  to.menu_draws = from.menu_draws;
  to.browse_last_drawn = from.browse_last_drawn;
  to.profile_draw_ms = from.profile_draw_ms;
  to.profile_pass_ms = from.profile_pass_ms;
  to.profile_last_draw_start = from.profile_last_draw_start;
  to.profile_passes = from.profile_passes;
}

timed_look look_at(uint64_t now) {
  const frontend_state &f = frontend;
  const menu_state &m = f.menu_state;
  timed_look look{};
  look.toast = m.toast_text[0] && now <= m.toast_until;
  look.fading = f.menu_open && double(int64_t(now - m.transition_start)) * 1000.0 / double(f.perf_freq) < MENU_FADE_MS;
  // The countdown shows whole seconds, rounded, and the capture ends at 0:
  // half-seconds mark every change of either.
  look.capture = f.menu_open && menu_top_screen() == SCREEN_CAPTURE
                     ? int32_t(std::ceil(2.0 * std::max(-1.0, capture_seconds_left())))
                     : INT32_MIN;
  return look;
}

// Events after which the window must be drawn whatever the state: it was
// exposed, resized, moved to another display, or the renderer lost its
// textures. Input counts only through what it changes in the state, so a
// key nothing is bound to, or a controller's stick trembling inside its dead
// zone, draws nothing.
bool redraws_window(const SDL_Event &e) {
  return e.type == SDL_WINDOWEVENT || e.type == SDL_DISPLAYEVENT || e.type == SDL_RENDER_TARGETS_RESET ||
         e.type == SDL_RENDER_DEVICE_RESET;
}

// Whether this pass must draw: always without a record of the last draw;
// after a window event, a new game frame, or a change of what follows the
// clock; while the menu fades in; and when anything in the state block
// differs from what the last draw started from (input shows there, and so
// does what that draw changed itself: an immediate-mode menu moves its
// cursor and glides its highlight as it draws, so its result shows only in
// the draw after).
bool needs_draw(bool window_events, bool new_frame, const timed_look &look) {
  frontend_state &f = frontend;
  if (!f.drawn_state || window_events || new_frame) return true;
  const timed_look &last = f.drawn_look;
  if (last.fading || look.toast != last.toast || look.capture != last.capture) return true;
  copy_bookkeeping(*f.drawn_state, f);
  return std::memcmp(static_cast<const void *>(f.drawn_state), static_cast<const void *>(&f), sizeof f) != 0;
}

void remember_draw(const timed_look &look) {
  frontend_state &f = frontend;
  f.drawn_look = look;
  if (f.drawn_state) std::memcpy(static_cast<void *>(f.drawn_state), static_cast<const void *>(&f), sizeof f);
}

void wait_ms(uint32_t ms) {
  if (test_hooks.pass_wait_hook)
    test_hooks.pass_wait_hook(ms);
  else if (ms)
    SDL_Delay(ms);
}

}  // namespace

void release_inputs() {
  clear_input_state();
  if (frontend.rom_loaded) frontend.adapter->set_inputs(0);
}

void fetch_frame() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  if (a.get_frame32) {
    a.get_frame32(f.frame_rgb);
  } else {
    a.get_frame16(f.frame_16);
    expand_xrgb1555(f.frame_16, f.frame_rgb, size_t(a.width) * size_t(a.height));
  }
  upload_frame();
}

void open_menu(int32_t screen) {
  frontend_state &f = frontend;
  f.menu_open = 1;
  f.menu_state.stack[0] = screen;
  f.menu_state.depth = 1;
  f.menu_state.transition_start = menu_now();
  f.menu_state.highlight_y = -1;
  menu_mark_opening(screen);
  if (screen == SCREEN_SAVE_STATE || screen == SCREEN_LOAD_STATE) f.slots_dirty = 1;
  release_inputs();
  flush_audio();
  if (f.audio_device) SDL_PauseAudioDevice(f.audio_device, 1);
}

void open_start_menu() {
  open_menu(SCREEN_MAIN);
  frontend.menu_state.start_on_continue = 1;
}

void start_game() {
  frontend_state &f = frontend;
  if (!f.rom_loaded) return;
  end_movies();
  f.adapter->set_dips(f.dip_words);
  f.adapter->reset();
  begin_running();
  if (f.app) {
    f.last_played[f.version_index] = int64_t(time(nullptr));
    save_settings();
  }
  f.paused = 0;
  f.frame_counter = 0;
  f.quit_counter = 0;
  clear_input_state();
  f.adapter->set_inputs(0);
  f.hold_until_release = 1;
  flush_audio();
  rewind_ring_reset();
  f.pace_acc_ms = 0;
}

void begin_running() {
  frontend.running = 1;
  frontend.frames_since_begin = 0;
}

namespace {

// The one line that says a game's play since its last save is gone.
void log_left_unsaved(const char *reason) { log_printf("game left without its autosave (%s)", reason); }

// Whether leaving the game now, with this autosave setting, saves slot 0. A
// game that has run no frame since it began is still the state it began
// from: a power-on, or a state already on disk (the autosave itself, when it
// was continued). Saving it would put the player's last autosave aside as
// the backup, and a second such exit would lose it.
bool autosave_due(bool autosave) {
  const frontend_state &f = frontend;
  if (!autosave || !f.running || !f.feature_enabled[FEATURE_SAVE_STATES]) return false;
  if (f.frames_since_begin == 0) {
    log_printf("no autosave: the game has run no frame since it began");
    return false;
  }
  return true;
}

}  // namespace

void end_game(bool autosave) {
  frontend_state &f = frontend;
  save_nvram();
  char reason[160] = "";
  if (autosave_due(autosave) && !save_slot(0, reason, sizeof reason)) log_left_unsaved(reason);
  end_movies();
  f.running = 0;
  release_inputs();
  flush_audio();
}

namespace {

// The question's value for each destination: a version's index, or one of these.
constexpr int32_t QUESTION_DESKTOP = -1, QUESTION_MAIN_MENU = -2, QUESTION_ROM_SET = -3;

// A switch to a ROM set without a path would end the game and unload the set
// for nothing: it is refused, with the reason, and the game stays.
bool switch_refused(const leave_destination &to) {
  if (to.where != leave_to::rom_set || (to.rom_path && to.rom_path[0])) return false;
  show_error("ROM not usable", "No ROM selected.");
  return true;
}

// Asks whether to leave for `to` without the autosave that failed for
// `reason`, which waits beside the question. A ROM set's path waits there
// too; any other question leaves none waiting. The question whether to exit
// is not answered by the close requests that come at once (CLOSE_QUIET_MS).
void ask_leave_unsaved(const leave_destination &to, const char *reason) {
  frontend_state &f = frontend;
  if (to.where != leave_to::rom_set)
    f.pending_rom_path[0] = '\0';
  else if (to.rom_path != f.pending_rom_path)
    path_copy(f.pending_rom_path, PATH_BUFFER, to.rom_path);
  std::snprintf(f.leave_unsaved_reason, sizeof f.leave_unsaved_reason, "%s", reason);
  char question[256];  // as long as a confirmation's text
  switch (to.where) {
    case leave_to::desktop: std::snprintf(question, sizeof question, "Exit without saving?"); break;
    case leave_to::main_menu: std::snprintf(question, sizeof question, "Leave the game without saving?"); break;
    case leave_to::rom_set:
    case leave_to::version: {
      const bool version =
          to.where == leave_to::version && f.app && to.version >= 0 && to.version < f.app->adapter_count;
      const char *name = to.where == leave_to::rom_set ? path_basename(f.pending_rom_path)
                         : version                     ? f.app->adapters[to.version].title
                                                       : "";
      std::snprintf(question, sizeof question, "Switch to %s without saving?", name);
      break;
    }
  }
  ask_confirm(CONFIRM_LEAVE_UNSAVED, destination_to_question(to), "%s\nThe autosave failed (%s).", question, reason);
  if (to.where == leave_to::desktop) f.close_quiet_since = menu_now();
}

}  // namespace

int32_t destination_to_question(const leave_destination &to) {
  switch (to.where) {
    case leave_to::desktop: return QUESTION_DESKTOP;
    case leave_to::main_menu: return QUESTION_MAIN_MENU;
    case leave_to::rom_set: return QUESTION_ROM_SET;
    case leave_to::version: return to.version;
  }
  return QUESTION_DESKTOP;
}

leave_destination question_to_destination(int32_t question_value, const char *rom_path) {
  if (question_value >= 0) return leave_destination{leave_to::version, question_value};
  if (question_value == QUESTION_MAIN_MENU) return leave_destination{leave_to::main_menu};
  if (question_value == QUESTION_ROM_SET) return leave_destination{leave_to::rom_set, 0, rom_path};
  return leave_destination{leave_to::desktop};
}

void leave_game(const leave_destination &to, leave_autosave autosave) {
  frontend_state &f = frontend;
  if (switch_refused(to)) return;
  if (autosave == leave_autosave::given_up) {
    if (f.running) log_left_unsaved(f.leave_unsaved_reason);
  } else {
    const bool wanted = (to.where == leave_to::desktop ? f.autosave_exit : f.autosave_menu) != 0;
    char reason[160] = "";
    if (autosave_due(wanted) && !save_slot(0, reason, sizeof reason)) {
      // The progress would be gone: the game stays. save_slot's toast names
      // the file; the question keeps the reason in view after the toast is gone.
      open_menu(SCREEN_PAUSED);
      ask_leave_unsaved(to, reason);
      return;
    }
  }
  end_game(false);
  switch (to.where) {
    case leave_to::desktop: f.quit = 1; break;
    case leave_to::main_menu: menu_main_alone(); break;
    case leave_to::rom_set: finish_rom_switch(to.rom_path); break;
    case leave_to::version: finish_version_switch(to.version); break;
  }
}

void frontend_step_frame() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  input_word word = 0;
  if (!movie_input(&word)) word = build_input_word();
  movie_record(word);
  f.last_input_word = word;
  a.set_inputs(word);

  int32_t frames = 0;
  char error[300] = "";
  const uint64_t t0 = SDL_GetPerformanceCounter();
  const int32_t result = a.run_frame(f.audio_buf, &frames, error, sizeof error);
  const double t = ticks_to_ms(SDL_GetPerformanceCounter() - t0);
  f.frame_ms_avg = f.frame_ms_avg * 0.95 + t * 0.05;
  f.frame_counter++;
  f.frames_since_begin++;
  f.quit_counter++;
  f.rate_game_frames++;

  if (result != 0) {
    f.running = 0;
    show_error("The game stopped",
               "%s\n\nThe native translation does not interpret instructions, so it stops instead of guessing. Your "
               "autosave and slots are unaffected. The log has details:\n%s",
               error, f.log_path);
    return;
  }
  // A record may report more frames than it said it would ever write; only
  // what the buffer holds is read.
  if (frames > a.max_audio_frames) frames = a.max_audio_frames;
  if (frames > 0) queue_audio_block(f.audio_buf, frames);
  if (f.rewind_ring.entries && f.frame_counter % 4 == 0) rewind_push();
  if (f.frame_counter % 120 == 0) save_nvram();
}

namespace {

// --frames N ends an automated run after exactly N frames, even when a late
// pass catches up with several at once.
bool frame_limit_reached() {
  const frontend_state &f = frontend;
  return f.quit_after_frames != 0 && f.quit_counter >= uint64_t(int64_t(f.quit_after_frames));
}

// A pass's steps, in the order frontend_pass takes them.

// The pass's events: the menu's input is gathered afresh, a quit signal ends
// the game and the run, and a close request is answered once (which may
// end the game too). True when one of them means the window must be drawn.
bool take_events_and_end_game_on_quit() {
  frontend_state &f = frontend;
  f.menu_input = menu_input{};
  f.menu_input.mouse_x = f.menu_input.mouse_y = -1;
  int mx = -1, my = -1;
  SDL_GetMouseState(&mx, &my);
  f.menu_input.mouse_x = mx;
  f.menu_input.mouse_y = my;

  SDL_Event e;
  bool window_events = false, close = false;
  while (SDL_PollEvent(&e)) {
    close = handle_event(e) || close;
    window_events = window_events || redraws_window(e);
  }
  if (take_quit_signal()) {
    quit_now();
  } else if (close) {
    close_requested();
  }
  return window_events;
}

// What a controller's stick and the menu combination do in this pass.
void controller_menu_moves() {
  frontend_state &f = frontend;
  if (f.menu_open) menu_stick_navigation(menu_now());
  const bool combo = menu_combo_held();
  if (combo && !f.combo_was_held && f.running && !f.menu_open) open_menu(SCREEN_PAUSED);
  f.combo_was_held = combo;
}

// What the game did in a pass: frames run, a rewind step back, frames paced
// by the display, and the display's refresh rate when it was asked for.
struct pass_frames {
  int32_t run = 0;
  bool stepped_back = false, synced = false;
  int32_t refresh_hz = -1;  // -1: not asked yet
};

// The game's frames of a pass with the game in front, `elapsed` ticks after
// the last pass: one step back while rewinding, one frame per refresh under
// display sync, else as many as the sound device's clock owes.
pass_frames run_game_frames(uint64_t elapsed, double period) {
  frontend_state &f = frontend;
  pass_frames p;
  if (f.rewind_ring.entries && rewind_step_back()) {
    flush_audio();
    f.pace_acc_ms = 0;
    p.stepped_back = true;
  } else if (display_sync_now(&p.refresh_hz)) {
    f.audio_pace.follow = 0;
    frontend_step_frame();
    p.run = 1;
    p.synced = true;
  } else {
    // The game's time runs on the sound device's clock, so that the sound
    // the frames make is what the device plays.
    f.audio_pace.follow = 1;
    f.pace_acc_ms = pace_accumulate(f.pace_acc_ms, ticks_to_ms(elapsed) * audio_frame_clock(), period);
    p.run = pace_run(f.pace_acc_ms, period, [] {
      frontend_step_frame();
      return frontend.running != 0 && !frame_limit_reached();
    });
  }
  if (f.running && !f.rewind_ring.rewinding) fetch_frame();
  return p;
}

// The frame-rate gadget's figures, over windows of a second of running time.
void count_rates(bool in_front, uint64_t now) {
  frontend_state &f = frontend;
  const uint64_t window_ticks = now - f.rate_start;
  if (!in_front) {
    // The rates count running time only: while the game is held (paused, in
    // a menu, not running) the window starts afresh, so the frame-rate gadget
    // keeps the last running rate instead of counting down to zero.
    f.rate_game_frames = f.rate_presented_frames = 0;
    f.rate_start = now;
  } else if (ticks_to_ms(window_ticks) >= 1000.0) {
    const double ms = ticks_to_ms(window_ticks);
    f.game_fps = f.rate_game_frames * 1000.0 / ms;
    f.present_fps = f.rate_presented_frames * 1000.0 / ms;
    f.rate_game_frames = f.rate_presented_frames = 0;
    f.rate_start = now;
  }
}

// Draws and presents the window when anything on it changed; true when it did.
bool draw_when_changed(bool window_events, bool new_frame) {
  frontend_state &f = frontend;
  const timed_look look = look_at(menu_now());
  if (!needs_draw(window_events, new_frame, look)) return false;
  remember_draw(look);
  // The profile's figures are per drawn pass: a pass that draws nothing has no draw to time.
  const uint64_t draw_start = SDL_GetPerformanceCounter();
  frontend_draw_frame();
  f.profile_draw_ms += ticks_to_ms(SDL_GetPerformanceCounter() - draw_start);
  if (f.profile_last_draw_start) f.profile_pass_ms += ticks_to_ms(draw_start - f.profile_last_draw_start);
  f.profile_last_draw_start = draw_start;
  if (++f.profile_passes == 120) {
    if (std::getenv("FE_PROFILE"))
      log_printf("profile: loop %.2f ms, present %.2f ms, game frame %.2f ms, fps %.1f", f.profile_pass_ms / 120,
                 f.profile_draw_ms / 120, f.frame_ms_avg, f.game_fps);
    f.profile_draw_ms = f.profile_pass_ms = 0;
    f.profile_passes = 0;
  }
  return true;
}

// The wait until the next pass, for a pass that began at `now`.
void wait_for_next_pass(bool drew, pass_frames frames, uint64_t now, double period) {
  frontend_state &f = frontend;
  // Whether the present waited for the display decides whether the loop
  // sleeps itself; a display of unknown refresh is taken at the game's rate.
  pace_pass p{};
  p.running = f.running != 0;
  p.menu_open = f.menu_open != 0;
  p.paused = f.paused != 0;
  p.display_sync = frames.synced;
  p.period_ms = period;
  p.acc_ms = f.pace_acc_ms;
  const uint64_t end = menu_now();
  if (drew && f.vsync && p.running && !p.menu_open && frames.refresh_hz < 0) frames.refresh_hz = display_refresh_hz();
  const double refresh_ms = frames.refresh_hz > 0 ? 1000.0 / frames.refresh_hz : period;
  p.present_blocked = pace_present_blocked(f.vsync, drew, ticks_to_ms(end - now), refresh_ms);
  if (frames.synced && !p.present_blocked) {
    f.pace_due = pace_next_due(f.pace_due, now, ms_to_ticks(refresh_ms));
    p.due_ms = double(int64_t(f.pace_due - end)) * 1000.0 / double(f.perf_freq);
  } else {
    f.pace_due = 0;
  }
  wait_ms(pace_sleep_ms(p));
}

}  // namespace

void frontend_pass() {
  frontend_state &f = frontend;
  const double period = 1000.0 / f.adapter->frame_rate;
  const bool window_events = take_events_and_end_game_on_quit();
  controller_menu_moves();

  const uint64_t now = menu_now();
  const uint64_t elapsed = now - f.last_pass;
  f.last_pass = now;
  const bool in_front = game_in_front();
  const pass_frames frames = in_front ? run_game_frames(elapsed, period) : pass_frames{};
  // An automated run counts every pass without a game in front as one frame,
  // so --frames ends a run whose game stopped or never started.
  if (!in_front) f.quit_counter++;
  count_rates(in_front, now);

  const bool drew = draw_when_changed(window_events, frames.run > 0 || frames.stepped_back);
  wait_for_next_pass(drew, frames, now, period);
  if (frame_limit_reached()) f.quit = 1;
}

void frontend_main_loop() {
  frontend_state &f = frontend;
  // The loop's own record of the last draw; the first pass draws since it
  // matches nothing.
  const std::unique_ptr<frontend_state> drawn = std::make_unique<frontend_state>();
  f.drawn_state = drawn.get();
  f.pace_due = 0;
  f.last_pass = f.rate_start = menu_now();
  while (!f.quit) frontend_pass();
  f.drawn_state = nullptr;
}
