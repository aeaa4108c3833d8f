// The menu tree and the settings screens. Every screen runs once per drawn
// frame: header, rows in a fixed order (hidden rows are simply not issued),
// actions at once, footer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "frontend/frontend.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/presentation.h"
#include "frontend/shell/shell_services.h"
#include "frontend/ui/gadgets.h"
#include "frontend/ui/menu.h"
#include "frontend/ui/menu_screens.h"
#include "frontend/ui/palette.h"
#include "frontend/ui/ui_draw.h"

namespace {

// True only while this screen is on top, so a dialog pushed over it keeps the Back press for
// itself.
bool back_pressed(int32_t screen) { return is_top(screen) && frontend.menu_input.back; }
const char *on_off(int32_t v) { return v ? "On" : "Off"; }
bool feature(int index) { return frontend.feature_enabled[index] != 0; }

// Indexed by a gadget's position value; readers wrap that value into 0..5 before using it.
const char *const gadget_positions[6] = {"Top left",     "Top right",  "Bottom left",
                                         "Bottom right", "Top centre", "Bottom centre"};

// A toggle with Left/Right; Enter toggles too. True when it changed.
bool row_toggle(const char *label, int32_t *v, bool enabled, const char *hint, const char *value = nullptr) {
  // Any Left or Right flips the value the same way as Enter, so the direction reported through
  // change is ignored.
  int32_t change = 0;
  const int chosen = menu_item(label, value ? value : on_off(*v), enabled, &change, hint);
  // Neither chosen nor changed this frame: the value is left untouched.
  if (!chosen && !change) return false;
  *v = !*v;
  return true;
}

// A number stepped by Left/Right (Enter acts like Right), held to lo..hi.
bool row_step(const char *label, const char *value, int32_t *v, int32_t lo, int32_t hi, int32_t step, bool enabled,
              const char *hint) {
  // Enter with no direction counts as +1, so a row stepped only by Enter climbs until it reaches
  // hi.
  int32_t change = 0;
  if (menu_item(label, value, enabled, &change, hint) && !change) change = 1;
  if (!change) return false;
  // The step is clamped, so at a bound nothing moves and false is returned: volume 100 with step 5
  // gives clamp(105, 0, 100) = 100, so the value is unchanged.
  const int32_t next = std::clamp(*v + change * step, lo, hi);
  const bool changed = next != *v;
  *v = next;
  return changed;
}

// One of n named choices, wrapping at both ends.
bool row_choice(const char *label, const char *const *names, int32_t n, int32_t *v, bool enabled, const char *hint) {
  // The stored value may lie outside 0..n-1; it is wrapped first, so v = -1 with n = 4 shows
  // names[3].
  int32_t change = 0;
  const int32_t cur = ((*v % n) + n) % n;
  if (menu_item(label, names[cur], enabled, &change, hint) && !change) change = 1;
  if (!change) return false;
  *v = ((cur + change) % n + n) % n;
  return true;
}

// Both slot screens need the slot table read again, so it is flagged dirty as the screen is
// pushed.
void push_slots(int32_t screen) {
  menu_push(screen);
  frontend.slots_dirty = 1;
}

void rom_file_name(char *out, size_t size) {
  // Only the file's base name is shown; with no ROM path the text is "not set".
  std::snprintf(out, size, "%s", frontend.rom_path[0] ? path_basename(frontend.rom_path) : "not set");
}

// Fills the right half of the Main Menu: the live game or a "Ready" card while a ROM is loaded or
// a game runs, otherwise the status text explaining why the ROM cannot be played.
void main_preview() {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  const int32_t u = f.menu_state.ui_unit;
  int32_t w, h;
  menu_output_size(&w, &h);
  if (f.rom_loaded || f.running) {
    // The card keeps off the list and its scroll bar; U(6) is the frame drawn around the picture.
    // When the room is too small the card is left out.
    const SDL_Rect area = menu_side_area(w / 2, U(140), w - U(48), h - U(110), U(6));
    if (area.w == 0) return;
    const SDL_Rect pic = menu_fit_picture(area.x, area.y, area.w, area.h);
    ui_panel_scope frame;
    ui_fill_round_rect(r, pic.x - U(6), pic.y - U(6), pic.w + U(12), pic.h + U(12), u / 10, palette::preview_frame);
    if (f.running && f.game_texture) {
      // The texture's colour modulation is set back to white so the picture is drawn in its own
      // colours.
      SDL_SetTextureColorMod(f.game_texture, 255, 255, 255);
      menu_draw_turned(f.game_texture, pic);
      return;
    }
    ui_panel_scope screen;
    ui_fill_rect(r, pic.x, pic.y, pic.w, pic.h, palette::preview_empty);
    const int32_t mid = pic.y + pic.h / 2, cx = pic.x + pic.w / 2;
    // "Ready" sits above the centre line and the file name sits below it; with an app the
    // last-played line goes under that.
    ui_draw_text(r, "Ready", cx, mid - U(20) - ui_line_height(U(30)), U(30), palette::prompt_text, UI_ALIGN_CENTRE);
    char line[300];
    rom_file_name(line, sizeof line);
    ui_draw_text(r, line, cx, mid + U(20), U(18), palette::preview_detail, UI_ALIGN_CENTRE);
    if (f.app) {
      menu_last_played(f.version_index, line, sizeof line);
      ui_draw_text(r, line, cx, mid + U(50), U(18), palette::preview_detail, UI_ALIGN_CENTRE);
    }
  } else if (f.status_text[0]) {
    // Nothing is drawn when there is no status text. The text wraps inside the side area and stops
    // at the list's bottom edge.
    const SDL_Rect area = menu_side_area(w / 2, U(150), w - U(40), f.menu_state.list_bottom, 0);
    if (area.w == 0) return;
    // An adapter that gives a not-playable reason is shown as in development rather than as a ROM
    // problem.
    ui_draw_text(r, f.adapter->not_playable_reason ? "In development" : "ROM not ready", area.x, U(150), U(26),
                 palette::warning_text, UI_ALIGN_LEFT);
    draw_wrapped_text(r, f.status_text, area.x, U(190), area.w, U(18), U(26), palette::status_text, UI_ALIGN_LEFT,
                      area.y + area.h);
  }
}

// Starts a binding capture for a game input or hotkey.
void start_capture(int32_t index, int32_t kind, int32_t hotkey) {
  // The capture screen reads these fields: the binding index, kind 0 for key, 1 for alternate key
  // or 2 for controller, and whether it is a hotkey. capture_start starts its timeout.
  menu_state &m = frontend.menu_state;
  m.capture_index = index;
  m.capture_kind = kind;
  m.capture_hotkey = hotkey;
  m.capture_start = menu_now();
  menu_push(SCREEN_CAPTURE);
}

void key_name(int32_t key, char *out, size_t size) {
  // A negative key means unbound and shows as "-"; a scancode SDL cannot name shows as "?".
  if (key < 0) {
    std::snprintf(out, size, "-");
    return;
  }
  const char *name = SDL_GetScancodeName(SDL_Scancode(key));
  std::snprintf(out, size, "%s", name && name[0] ? name : "?");
}

// A binding row of the Controls or Hotkeys screen. True when it acted.
bool binding_row(const char *label, input_binding *b, int32_t index, int32_t hotkey, int32_t screen, const char *hint) {
  // The value shows both keys and the controller binding, such as "A / - | Button A".
  char key[64], alt[64], pad[48], value[200];
  key_name(b->key, key, sizeof key);
  key_name(b->alt_key, alt, sizeof alt);
  binding_name(b->pad, pad);
  std::snprintf(value, sizeof value, "%s / %s   |   %s", key, alt, pad);
  // The row's index is read before the row is issued, so it can be compared with the screen's
  // cursor to tell whether this row is selected.
  const int32_t row = frontend.menu_state.item_index;
  int32_t change = 0;
  const int chosen = menu_item(label, value, true, &change, hint);
  const bool current = is_top(screen) && frontend.menu_state.cursor[screen] == row;
  // Enter sets the main key and Right sets the alternate key; Left does nothing here.
  if (chosen && !change) {
    start_capture(index, 0, hotkey);
    return true;
  }
  if (change > 0) {
    start_capture(index, 1, hotkey);
    return true;
  }
  // The controller capture (action 1) and the clear (action 2) apply only to the selected row on
  // the top screen, so they never reach a row covered by a dialog.
  if (current && frontend.menu_input.action == 1) {
    start_capture(index, 2, hotkey);
    return true;
  }
  // Clearing unbinds the key, the alternate key and the controller all at once; it returns false
  // because nothing was pushed.
  if (current && frontend.menu_input.action == 2) *b = input_binding{-1, -1, -1};
  return false;
}

void apply_vsync() {
  // Without a renderer the setting is only stored and takes effect later.
  if (frontend.renderer) SDL_RenderSetVSync(frontend.renderer, frontend.vsync ? 1 : 0);
}

void reopen_audio() {
  // A reopened device stays paused while the menu is open, and the sound is then switched off for
  // as long as the menu shows.
  open_audio();
  if (frontend.menu_open && frontend.audio_device) SDL_PauseAudioDevice(frontend.audio_device, 1);
  tell_sound_off();
}

}  // namespace

// Indices 0..2 are the fixed gadgets and each higher index is an adapter info line at index - 3.
// Anything out of range gives an empty name.
const char *gadget_name(int32_t index) {
  static const char *const names[3] = {"FPS", "Frame Time", "Input Display"};
  if (index >= 0 && index < 3) return names[index];
  const game_adapter &a = *frontend.adapter;
  if (a.info_lines && index - 3 < a.info_line_count && index >= 3) return a.info_lines[index - 3].label;
  return "";
}

// ---------------------------------------------------------------------------

void menu_main() {
  frontend_state &f = frontend;
  menu_state &m = f.menu_state;
  const game_adapter &a = *f.adapter;
  // The Continue row below reads slot 0 from the slot table, so the table is scanned again first
  // when it is stale.
  if (f.slots_dirty) scan_slots();
  // At start-up the player most likely wants to go on where they left off.
  const bool continue_first = m.start_on_continue && m.start_pass;
  if (m.start_pass) m.start_on_continue = 0;
  menu_header("Main Menu", a.subtitle ? a.subtitle : "");
  const char *game_value = f.app ? a.title : nullptr;
  // Every action below returns at once, without menu_footer, because it has changed the stack or
  // closed the menu; the rest of the rows wait for the next frame.
  if (f.running && menu_item("Resume", nullptr, true, nullptr, "Return to the game in progress.")) {
    resume_game();
    return;
  }
  if (menu_item(f.running ? "Start New Game" : "Start Game", game_value, f.rom_loaded != 0, nullptr,
                f.rom_loaded ? "Start the game from power-on." : "Select a ROM set first.")) {
    // While a game runs a new game needs confirmation; otherwise it starts and the menu closes
    // straight away.
    if (f.running) {
      ask_confirm(CONFIRM_NEW_GAME, 0, "Start a new game? Unsaved progress in the current game will be lost.");
    } else {
      start_game();
      resume_game();
    }
    return;
  }
  if (f.app &&
      menu_item(f.app->version_menu_title ? f.app->version_menu_title : "Select Version", a.title, true, nullptr,
                f.app->version_menu_title ? "Choose the game Start Game and Continue use."
                                          : "Choose which version Start Game and Continue use.")) {
    refresh_rom_status();
    menu_push(SCREEN_SELECT_VERSION);
    return;
  }
  if (feature(FEATURE_SAVE_STATES)) {
    const slot_info &saved = f.slot_table[0];
    const bool autosave = saved.valid != 0;
    // Continue becomes the start row only when it can be used: the autosave is valid, a ROM is
    // loaded and no game is running.
    if (continue_first && autosave && f.rom_loaded && !f.running) menu_prefer_next_row();
    // An autosave that cannot be read is not "none": the row says why.
    const char *value = autosave ? (f.app ? a.title : "Autosave") : saved.read_error ? "unreadable" : "none";
    if (menu_item("Continue", value, autosave && f.rom_loaded, nullptr,
                  saved.read_error ? saved.error : "Resume from the automatic save made when you last left a game.")) {
      // Continuing over a running game asks first; otherwise the menu closes only when slot 0
      // actually loads.
      if (f.running)
        ask_confirm(CONFIRM_LOAD_SLOT, 0, "Continue from the autosave? Unsaved progress will be lost.");
      else if (load_slot(0))
        resume_game();
      return;
    }
    if (menu_item("Load State", nullptr, f.rom_loaded != 0, nullptr, "Pick one of the save-state slots.")) {
      push_slots(SCREEN_LOAD_STATE);
      return;
    }
    if (f.running && menu_item("Save State", nullptr, true, nullptr, "Save the current game to a slot.")) {
      push_slots(SCREEN_SAVE_STATE);
      return;
    }
  }
  if (!f.app) {
    char name[300];
    rom_file_name(name, sizeof name);
    if (menu_item("ROM Selection", name, true, nullptr,
                  f.rom_path[0] ? f.rom_path : "Choose the ROM archive to play.")) {
      // The ROM Selection screen edits the version recorded in config_version, so that version is
      // set to the current one before the push.
      f.config_version = f.version_index;
      menu_push(SCREEN_ROM_SELECTION);
      return;
    }
  } else if (menu_item(
                 "ROM Configuration", nullptr, true, nullptr,
                 f.app->version_noun ? "Choose the game files of each game." : "Choose the ROM set of each version.")) {
    refresh_rom_status();
    menu_push(SCREEN_ROM_CONFIG);
    return;
  }
  struct link {
    const char *label, *hint;
    int32_t screen;
  };
  static const link links[] = {
      {"Display Settings", "Scaling, filtering, CRT effects, colour and borders.", SCREEN_DISPLAY},
      {"Audio Settings", "Volume, output device and latency.", SCREEN_AUDIO},
      {"Controller Settings", "Keyboard and controller mappings for both players.", SCREEN_CONTROLS},
      {"Gameplay Settings", "Cabinet DIP switches: difficulty, coinage and cabinet options.", SCREEN_GAMEPLAY},
      {"Gadgets", "On-screen panels: FPS, frame time, input display and game information.", SCREEN_GADGETS},
      {"Extras", "Rewind, input movies, screenshots and folders.", SCREEN_EXTRAS},
      {"About", "Version, credits and licences.", SCREEN_ABOUT},
  };
  // The rows are issued in table order, so the order of the table is the order on screen.
  for (const link &l : links) {
    if (menu_item(l.label, nullptr, true, nullptr, l.hint)) {
      menu_push(l.screen);
      return;
    }
  }
  if (menu_item("Exit", nullptr, true, nullptr, "Quit to the desktop.")) {
    // With no game running there is nothing to lose, so Exit quits without a question.
    if (f.running)
      ask_confirm(CONFIRM_EXIT, 0,
                  f.autosave_exit ? "Exit the game? Progress will be autosaved."
                                  : "Exit the game? Unsaved progress will be lost.");
    else
      f.quit = 1;
    return;
  }
  // The preview is drawn after every row has been issued, so menu_side_area can see the list's
  // extent.
  main_preview();
  // Back on the Main Menu only resumes a running game; with no game, Back does nothing.
  if (back_pressed(SCREEN_MAIN) && f.running) {
    resume_game();
    return;
  }
  menu_footer();
}

void menu_pause() {
  frontend_state &f = frontend;
  menu_header("Paused", f.movie_status[0] ? f.movie_status : nullptr);
  char slot[32];
  // Both slot rows show the current slot number, such as "Slot 3".
  std::snprintf(slot, sizeof slot, "Slot %d", f.current_slot);
  if (menu_item("Resume", nullptr, true, nullptr, "Return to the game.")) {
    resume_game();
    return;
  }
  // The label depends on whether the app names its versions with a noun of its own.
  if (menu_item(f.app && !f.app->version_noun ? "Restart Current Version" : "Restart Game", nullptr, true, nullptr,
                "Reset the board. Unsaved progress is lost.")) {
    ask_confirm(CONFIRM_RESTART, 0, "Restart the game? Unsaved progress will be lost.");
    return;
  }
  if (feature(FEATURE_SAVE_STATES)) {
    if (menu_item("Save State", slot, true, nullptr, "Choose a slot to save to.")) {
      push_slots(SCREEN_SAVE_STATE);
      return;
    }
    if (menu_item("Load State", slot, true, nullptr, "Choose a slot to load.")) {
      push_slots(SCREEN_LOAD_STATE);
      return;
    }
  }
  struct link {
    const char *label, *hint;
    int32_t screen;
  };
  static const link links[] = {
      {"Display Settings", nullptr, SCREEN_DISPLAY},
      {"Audio Settings", nullptr, SCREEN_AUDIO},
      {"Controller Configuration", nullptr, SCREEN_CONTROLS},
      {"Gadgets", nullptr, SCREEN_GADGETS},
      {"Extras", "Rewind, input movie recording, screenshots.", SCREEN_EXTRAS},
  };
  for (const link &l : links) {
    if (menu_item(l.label, nullptr, true, nullptr, l.hint)) {
      menu_push(l.screen);
      return;
    }
  }
  if (f.app && menu_item(f.app->version_noun ? "Switch Game" : "Switch Version", f.adapter->title, true, nullptr,
                         f.app->version_noun ? "End this game and play another one."
                                             : "End this game and play another version.")) {
    refresh_rom_status();
    menu_push(SCREEN_SELECT_VERSION);
    return;
  }
  if (menu_item("Return to Main Menu", nullptr, true, nullptr,
                f.autosave_menu ? "Leaves the game; it is autosaved first." : "Leaves the game without saving.")) {
    ask_confirm(CONFIRM_MAIN_MENU, 0,
                f.autosave_menu ? "Return to the main menu? The game will be autosaved."
                                : "Return to the main menu? Unsaved progress will be lost.");
    return;
  }
  if (menu_item("Exit", nullptr, true, nullptr, nullptr)) {
    ask_confirm(CONFIRM_EXIT, 0,
                f.autosave_exit ? "Exit to the desktop? The game will be autosaved."
                                : "Exit to the desktop? Unsaved progress will be lost.");
    return;
  }
  // Back on Paused resumes the game, the same as the Resume row.
  if (back_pressed(SCREEN_PAUSED)) {
    resume_game();
    return;
  }
  menu_footer();
}

void menu_display() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  menu_header("Display", nullptr);
  char value[64];
  // Mode can be stored before a window exists; the change is applied only when there is one.
  if (row_toggle("Mode", &f.fullscreen, true, "Borderless fullscreen or a window.",
                 f.fullscreen ? "Fullscreen" : "Windowed") &&
      f.window)
    apply_window_mode();
  // The row shows the window the player looks at, which may be smaller than
  // the stored choice on a small display; only a step that changes it is a
  // new choice.
  int32_t scale = window_scale_shown();
  std::snprintf(value, sizeof value, "%dx", scale);
  // Window Size is disabled in fullscreen. A step that changes the shown size goes through
  // step_window_scale rather than being written to the setting.
  if (row_step("Window Size", value, &scale, 1, 8, 1, !f.fullscreen,
               "Initial window size as a multiple of the native height."))
    step_window_scale(scale);
  row_toggle("Scaling", &f.scale_mode, true, "Integer keeps every source line the same height (pixel-perfect).",
             f.scale_mode ? "Integer" : "Fit to screen");
  // An aspect within 1.32..1.34, that is about 4:3, counts as the arcade monitor shape for the
  // hint and the label.
  const bool four_three = a.aspect > 1.32 && a.aspect < 1.34;
  row_toggle("Aspect Ratio", &f.aspect_mode, true,
             four_three ? "4:3 matches the original arcade monitor."
                        : "Original shows the handheld screen's own shape (square pixels).",
             f.aspect_mode == 1 ? "Square pixels"
             : four_three       ? "Original 4:3"
                                : "Original");
  if (row_toggle("Filtering", &f.filter, true, nullptr, f.filter ? "Bilinear (smooth)" : "Nearest (sharp)"))
    apply_filter();
  if (row_toggle("VSync", &f.vsync, true, "Synchronise presentation with the display refresh.")) apply_vsync();
  {
    // pacing is shown as a toggle between 1 and anything else. The toggle writes back only 0 or 1,
    // so any other stored value shows as Exact, and changing it writes 1.
    int32_t sync = f.pacing == 1;
    if (row_toggle("Frame Pacing", &sync, true,
                   "Exact keeps the game's own frame rate; Display sync locks one game frame per refresh when the "
                   "display is 59-61 Hz.",
                   sync ? "Display sync" : "Exact game rate"))
      f.pacing = sync;
  }
  {
    static const char *const base[4] = {"0", "90", "180", "270"};
    char names[4][32];
    const char *ptrs[4];
    for (int32_t k = 0; k < 4; k++) {
      // The adapter's own rotation, taken from its low two bits, is marked "(original)".
      std::snprintf(names[k], sizeof names[k], "%s%s", base[k], k == (a.rotation & 3) ? " (original)" : "");
      ptrs[k] = names[k];
    }
    row_choice("Rotation", ptrs, 4, &f.rotation, true, "Rotate the picture for rotated or vertical monitors.");
  }
  std::snprintf(value, sizeof value, "%d%%", f.scanlines);
  // Scanlines are set in steps of 10 % from 0 to 100 %.
  row_step("Scanlines", value, &f.scanlines, 0, 100, 10, true, "Darkens every other line of the scaled picture.");
  static const char *const masks[4] = {"Off", "Aperture grille", "Shadow mask", "Slot mask"};
  row_choice("Phosphor Mask", masks, 4, &f.mask, true, "Simulated CRT phosphor pattern.");
  std::snprintf(value, sizeof value, "%d%%", f.mask_strength);
  // Mask Strength is disabled while the phosphor mask is Off.
  row_step("Mask Strength", value, &f.mask_strength, 0, 100, 10, f.mask != 0, nullptr);
  std::snprintf(value, sizeof value, "%d%%", f.brightness);
  // Brightness and gamma both mark the colour levels for rebuilding, and only when the value
  // really changed.
  if (row_step("Brightness", value, &f.brightness, 50, 150, 5, true, nullptr)) f.levels_dirty = 1;
  // Gamma is stored in hundredths, so 150 shows as "1.50".
  std::snprintf(value, sizeof value, "%.2f", f.gamma / 100.0);
  if (row_step("Gamma", value, &f.gamma, 50, 200, 5, true, nullptr)) f.levels_dirty = 1;
  static const char *const borders[3] = {"Black", "Gradient wallpaper", "Ambient glow"};
  row_choice("Background", borders, 3, &f.border, true, "What fills the space around the picture.");
  static const char *const accents[7] = {"Azure", "Amber", "Crimson", "Jade", "Violet", "Silver", "Per profile"};
  row_choice("Menu Accent", accents, 7, &f.accent, true, nullptr);
  if (menu_item("Restore Defaults", nullptr, true, nullptr, "Reset display settings only.")) {
    // Only the fourteen display values take their defaults; everything else
    // stays as it was (the copy is too large for the stack).
    const auto keep = std::make_unique<frontend_state>(f);
    default_settings();
    const frontend_state &d = f;
    const int32_t values[14] = {d.fullscreen, d.window_scale, d.scale_mode, d.aspect_mode, d.filter,
                                d.vsync,      d.pacing,       d.scanlines,  d.mask,        d.mask_strength,
                                d.brightness, d.gamma,        d.border,     d.rotation};
    f = *keep;
    int32_t *targets[14] = {&f.fullscreen, &f.window_scale, &f.scale_mode, &f.aspect_mode, &f.filter,
                            &f.vsync,      &f.pacing,       &f.scanlines,  &f.mask,        &f.mask_strength,
                            &f.brightness, &f.gamma,        &f.border,     &f.rotation};
    for (int32_t k = 0; k < 14; k++) *targets[k] = values[k];
    f.levels_dirty = 1;
    // Each restored value is pushed to the renderer and the window, as the separate rows do when
    // they change.
    apply_filter();
    apply_vsync();
    if (f.window) apply_window_mode();
    show_toast("Display settings restored");
  }
  int32_t w, h;
  menu_output_size(&w, &h);
  // The preview is placed from 52 % of the width, kept clear of the list by menu_side_area, and
  // drawn only while a game runs.
  const SDL_Rect view = menu_side_area(w * 52 / 100, U(150), w - U(48), h - U(120), 0);
  if (f.running && view.w > 0 && f.renderer) {
    // The game picture is drawn into a viewport set to the preview area. The viewport is reset to
    // the whole target afterwards so the footer and later drawing are not clipped.
    SDL_RenderSetViewport(f.renderer, &view);
    draw_game_picture(view.w, view.h, false);
    SDL_RenderSetViewport(f.renderer, nullptr);
    ui_note_picture(view.x, view.y, view.w, view.h);
  }
  // Leaving a settings screen with Back saves the settings before the pop; the same pattern is
  // used on every settings screen below.
  if (back_pressed(SCREEN_DISPLAY)) {
    save_settings();
    menu_pop();
  }
  menu_footer();
}

void menu_audio() {
  frontend_state &f = frontend;
  menu_header("Audio", nullptr);
  char value[300];
  std::snprintf(value, sizeof value, "%d%%", f.volume);
  row_step("Master Volume", value, &f.volume, 0, 100, 5, true, nullptr);
  row_toggle("Mute", &f.mute, true, nullptr);
  const int devices = SDL_GetNumAudioDevices(0);
  int32_t index = -1;
  // The saved device name is looked up among SDL's output devices. If it is empty or not found,
  // index stays -1 and the row shows the system default.
  for (int k = 0; f.device[0] && k < devices; k++) {
    const char *name = SDL_GetAudioDeviceName(k, 0);
    if (name && std::strcmp(name, f.device) == 0) index = k;
  }
  int32_t change = 0;
  if (menu_item("Output Device", index >= 0 ? f.device : "System default", devices > 0, &change,
                "Changes take effect immediately.") &&
      !change)
    change = 1;
  // With no devices the row is disabled, and a change is ignored.
  if (change && devices > 0) {
    // -1 (the system default), then the devices, wrapping at both ends.
    index = (index + 1 + change + devices + 1) % (devices + 1) - 1;
    const char *name = index >= 0 ? SDL_GetAudioDeviceName(index, 0) : nullptr;
    // The system default is stored as an empty name.
    std::snprintf(f.device, sizeof f.device, "%s", name ? name : "");
    reopen_audio();
  }
  std::snprintf(value, sizeof value, "%d ms", f.latency_ms);
  // Latency moves in 8 ms steps between 16 and 250 ms, and every real change reopens the device.
  if (row_step("Latency Target", value, &f.latency_ms, 16, 250, 8, true,
               "Lower is more responsive; raise it only if you hear crackling."))
    reopen_audio();
  if (f.audio_device)
    std::snprintf(value, sizeof value, "%d Hz -> %d Hz", int(f.adapter->sample_rate + 0.5), f.audio_spec.freq);
  else
    std::snprintf(value, sizeof value, "No sound device");
  // This row and the two below are disabled and show information only.
  menu_item("Output Format", value, false, nullptr,
            "The game's sound chip runs at its native rate and is resampled to the device.");
  std::snprintf(value, sizeof value, "%d underruns, %d drops", f.underruns, f.drops);
  menu_item("Diagnostics", value, false, nullptr,
            "Counts since start. Non-zero values point to a timing problem; see the log.");
  menu_item("Music / Effects Volume", "Not exposed", false, nullptr,
            "The original hardware mixes music and effects on the same sound chips, so separate levels are not "
            "available.");
  if (back_pressed(SCREEN_AUDIO)) {
    save_settings();
    menu_pop();
  }
  menu_footer();
}

void menu_controls() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  menu_header("Controls", "Enter: keyboard   Right: alternate key   Y/Tab: controller   Del: clear");
  // The labels are fetched every frame and indexed by f.menu_combo, which wraps over the four
  // shortcuts.
  const char *const combos[4] = {menu_combo_label(0), menu_combo_label(1), menu_combo_label(2), menu_combo_label(3)};
  row_choice("Quick Menu (controller)", combos, 4, &f.menu_combo, true,
             "Controller shortcut that opens the in-game menu. Esc always works.");
  if (menu_item("Hotkeys", nullptr, true, nullptr, "Quick save/load, slots, screenshot, rewind, pause.")) {
    menu_push(SCREEN_HOTKEYS);
    return;
  }
  if (menu_item("Player Controllers", nullptr, true, nullptr,
                "Which connected controller drives Player 1 and Player 2.")) {
    menu_push(SCREEN_PLAYER_CONTROLLERS);
    return;
  }
  char value[32];
  std::snprintf(value, sizeof value, "%d%%", f.deadzone);
  row_step("Stick Dead Zone", value, &f.deadzone, 5, 90, 5, true,
           "Analog sticks act as the D-pad beyond this deflection.");
  // Only as many bindings as the adapter defines are issued, and never more than MAX_INPUTS.
  for (int32_t j = 0; a.inputs && j < a.input_count && j < MAX_INPUTS; j++) {
    // A binding row that starts a capture has pushed SCREEN_CAPTURE, so this frame ends there.
    if (binding_row(a.inputs[j].label, &f.input_bindings[j], j, 0, SCREEN_CONTROLS,
                    "Enter: set key.  Right: set alternate key.  Y or Tab: set controller button.  Delete/X: clear."))
      return;
  }
  if (menu_item("Restore Default Controls", nullptr, true, nullptr, nullptr)) {
    ask_confirm(CONFIRM_DEFAULT_CONTROLS, 0, "Restore all default keyboard and controller mappings?");
    return;
  }
  if (back_pressed(SCREEN_CONTROLS)) {
    save_settings();
    menu_pop();
  }
  menu_footer();
}

void menu_player_controllers() {
  frontend_state &f = frontend;
  menu_header("Player Controllers", nullptr);
  // An adapter that gives no player count gets two rows; more than four players is capped at four.
  const int32_t players = f.adapter->players <= 0 ? 2 : std::min(f.adapter->players, 4);
  for (int32_t p = 0; p < players; p++) {
    char label[32], value[300];
    std::snprintf(label, sizeof label, "Player %d", p + 1);
    const int32_t c = f.player_controller[p];
    // -1 means automatic. An index past the connected controllers stays stored and shows as not
    // connected.
    if (c < 0)
      std::snprintf(value, sizeof value, "Automatic");
    else if (c < f.controller_count)
      std::snprintf(value, sizeof value, "%d: %s", c + 1, SDL_GameControllerName(f.controllers[c]));
    else
      std::snprintf(value, sizeof value, "Controller %d (not connected)", c + 1);
    // The value steps from -1 (automatic) through controller indices 0..7 and does not wrap.
    row_step(label, value, &f.player_controller[p], -1, 7, 1, true, "Coin, service and test accept every controller.");
  }
  // The connected controllers are listed below as disabled rows for reference.
  for (int32_t c = 0; c < f.controller_count; c++) {
    char label[32];
    std::snprintf(label, sizeof label, "Connected %d", c + 1);
    const char *name = SDL_GameControllerName(f.controllers[c]);
    menu_item(label, name ? name : "", false, nullptr, nullptr);
  }
  if (f.controller_count == 0)
    menu_item("No controllers connected", nullptr, false, nullptr,
              "Plug one in at any time; it is detected automatically.");
  if (back_pressed(SCREEN_PLAYER_CONTROLLERS)) {
    save_settings();
    menu_pop();
  }
  menu_footer();
}

void menu_hotkeys() {
  frontend_state &f = frontend;
  menu_header("Hotkeys", "Enter: key   Right: alternate key   Y/Tab: controller   Del: clear");
  for (int32_t k = 0; k < HOTKEY_COUNT; k++) {
    // Hotkey rows use capture mode 1, and only the first hotkey (the menu key) carries a hint.
    if (binding_row(hotkey_label(k), &f.hotkey_bindings[k], k, 1, SCREEN_HOTKEYS,
                    k == 0 ? "Esc is always available as a fallback for the menu." : nullptr))
      return;
  }
  if (back_pressed(SCREEN_HOTKEYS)) {
    save_settings();
    menu_pop();
  }
  menu_footer();
}

void menu_gameplay() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  menu_header("Gameplay", "Cabinet DIP switches - applied when the game is next started or restarted");
  for (int32_t i = 0; a.dips && i < a.dip_count; i++) {
    const adapter_dip &d = a.dips[i];
    // An entry whose word lies outside dip_words, or which has no settings, is skipped.
    if (d.word < 0 || d.word >= DIP_WORDS || d.setting_count <= 0) continue;
    const int32_t n = std::min(d.setting_count, ADAPTER_DIP_SETTINGS);
    uint16_t &word = f.dip_words[d.word];
    int32_t cur = 0;
    // The shown setting is the last one whose value matches the masked bits. When none matches,
    // the first setting is shown, and a step moves on from it.
    for (int32_t k = 0; k < n; k++)
      if (d.settings[k].value == (word & d.mask)) cur = k;
    int32_t change = 0;
    if (menu_item(d.label, d.settings[cur].label, true, &change, nullptr) && !change) change = 1;
    if (change) {
      const int32_t next = ((cur + change) % n + n) % n;
      // Only the bits under the mask are replaced, so other switches that share the word keep
      // their state.
      word = uint16_t((word & ~d.mask) | d.settings[next].value);
    }
  }
  if (menu_item("Restore Defaults", nullptr, true, nullptr, nullptr)) {
    // Every entry with a valid word, including one with no settings, gets its masked bits back
    // from default_value.
    for (int32_t i = 0; a.dips && i < a.dip_count; i++) {
      const adapter_dip &d = a.dips[i];
      if (d.word < 0 || d.word >= DIP_WORDS) continue;
      f.dip_words[d.word] = uint16_t((f.dip_words[d.word] & ~d.mask) | (d.default_value & d.mask));
    }
  }
  // The switches take effect only at the next start, so a running game is offered a confirmed
  // restart.
  if (f.running && menu_item("Restart Now to Apply", nullptr, true, nullptr, nullptr)) {
    ask_confirm(CONFIRM_RESTART, 0, "Restart the game with the new switch settings? Unsaved progress will be lost.");
    return;
  }
  if (back_pressed(SCREEN_GAMEPLAY)) {
    save_settings();
    menu_pop();
  }
  menu_footer();
}

void menu_gadgets() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  menu_header("Gadgets", "Enter: position and size");
  // Three fixed gadgets come first, followed by the adapter's info lines, capped at
  // MAX_INFO_LINES.
  const int32_t count = 3 + (a.info_lines ? std::min(a.info_line_count, MAX_INFO_LINES) : 0);
  for (int32_t i = 0; i < count; i++) {
    gadget &g = f.gadgets[i];
    char value[64];
    // A position outside 0..5 is wrapped before it names a corner.
    if (g.on)
      std::snprintf(value, sizeof value, "On  -  %s", gadget_positions[((g.position % 6) + 6) % 6]);
    else
      std::snprintf(value, sizeof value, "Off");
    const char *hint = i < 2    ? nullptr
                       : i == 2 ? "Shows the inputs sent to the board each frame."
                                : "Read from the game's verified RAM layout.";
    int32_t change = 0;
    // Enter opens the editor for this gadget, and Left or Right switches the gadget on or off in
    // place.
    if (menu_item(gadget_name(i), value, true, &change, hint) && !change) {
      f.menu_state.gadget_edit = i;
      menu_push(SCREEN_GADGET_EDITOR);
      return;
    }
    if (change) g.on = !g.on;
  }
  if (back_pressed(SCREEN_GADGETS)) {
    save_settings();
    menu_pop();
  }
  menu_footer();
}

void menu_gadget_editor() {
  frontend_state &f = frontend;
  // The index is clamped so a stale gadget_edit value can never index past the gadget array.
  const int32_t index = std::clamp(f.menu_state.gadget_edit, 0, GADGET_COUNT - 1);
  gadget &g = f.gadgets[index];
  menu_header(gadget_name(index), nullptr);
  row_toggle("Enabled", &g.on, true, nullptr);
  row_choice("Position", gadget_positions, 6, &g.position, true, nullptr);
  static const char *const sizes[3] = {"Small", "Medium", "Large"};
  row_choice("Size", sizes, 3, &g.size, true, nullptr);
  char value[32];
  std::snprintf(value, sizeof value, "%+d", g.offset_x);
  // Offsets move in steps of 8 within their limits and show their sign, such as "+16" or "-8".
  row_step("Offset X", value, &g.offset_x, GADGET_OFFSET_X_MIN, GADGET_OFFSET_X_MAX, 8, true,
           "Fine horizontal adjustment in UI pixels.");
  std::snprintf(value, sizeof value, "%+d", g.offset_y);
  row_step("Offset Y", value, &g.offset_y, GADGET_OFFSET_Y_MIN, GADGET_OFFSET_Y_MAX, 8, true, nullptr);
  if (back_pressed(SCREEN_GADGET_EDITOR)) {
    save_settings();
    menu_pop();
  }
  menu_footer();
}

void menu_extras() {
  frontend_state &f = frontend;
  menu_header("Extras", nullptr);
  const bool rewind_ok = feature(FEATURE_REWIND);
  // A change to Rewind while a game runs resets the rewind ring. Without the feature the row is
  // disabled and shows "Unsupported".
  if (row_toggle("Rewind", &f.rewind, rewind_ok, "Hold the Rewind hotkey (Backspace) to step back in time.",
                 rewind_ok ? on_off(f.rewind) : "Unsupported") &&
      f.running)
    rewind_ring_reset();
  char value[128];
  std::snprintf(value, sizeof value, "%d MB", f.rewind_mb);
  if (row_step("Rewind Memory Limit", value, &f.rewind_mb, 16, 512, 16, f.rewind != 0,
               "Older history is discarded beyond this budget.") &&
      f.rewind_ring.entries)
    f.rewind_ring.budget_bytes = size_t(f.rewind_mb) << 20;
  if (f.rewind_ring.entries) {
    // The history length treats each entry as four frames: 150 entries at 60 fps show "10.0 s".
    std::snprintf(value, sizeof value, "%.1f s, %.1f MB", f.rewind_ring.count * 4 / f.adapter->frame_rate,
                  double(f.rewind_ring.total_bytes) / 1048576.0);
    menu_item("Rewind History", value, false, nullptr, nullptr);
  }
  row_toggle("Autosave on Exit", &f.autosave_exit, true, nullptr);
  row_toggle("Autosave on Main Menu", &f.autosave_menu, true, nullptr);
  row_toggle("Pause When Unfocused", &f.pause_on_focus_loss, true, nullptr);
  const bool recording = f.movie_file != nullptr;
  if (!recording) {
    // Recording can start only while a game runs and the adapter supports input movies.
    if (menu_item("Record Input Movie", nullptr, feature(FEATURE_INPUT_MOVIES) && f.running, nullptr,
                  "Records your inputs from the current moment; replays exactly.")) {
      start_recording();
      // One that cannot start leaves the player in Extras with its notice.
      if (f.movie_file) {
        resume_game();
        return;
      }
    }
  } else if (menu_item("Stop Recording", nullptr, true, nullptr, f.movie_status)) {
    stop_recording();  // its own toast says whether the file was saved
  }
  // Play Latest Movie is disabled while recording and when no ROM is loaded.
  if (menu_item("Play Latest Movie", nullptr, !recording && f.rom_loaded, nullptr,
                "Loads the movie's starting point and replays its inputs.")) {
    // Without a movie there is nothing to give the progress up for: no question.
    char latest[PATH_BUFFER];
    // Only a running game needs the question, and only when there is a movie to play.
    if (f.running && !latest_movie_path(latest)) {
      show_toast("No recorded movies yet");
    } else if (f.running) {
      ask_confirm(CONFIRM_PLAY_MOVIE, 99, "Play the latest movie? Unsaved progress will be lost.");
      return;
    } else if (play_latest_movie()) {
      resume_game();
      return;
    }
  }
  // Take Screenshot works only while a game runs; its hint shows the screenshot folder.
  if (menu_item("Take Screenshot", nullptr, f.running != 0, nullptr, f.screenshots_dir)) take_screenshot();
  menu_item("Data Folder", f.data_dir, false, nullptr,
            "Settings, save states, screenshots, movies and the log live here.");
  if (menu_item("Reset All Settings", nullptr, true, nullptr,
                "Restores every setting and mapping. Save states are kept.")) {
    ask_confirm(CONFIRM_RESET_SETTINGS, 0, "Reset all settings and controls to defaults? Save states are kept.");
    return;
  }
  if (back_pressed(SCREEN_EXTRAS)) {
    save_settings();
    menu_pop();
  }
  menu_footer();
}

void menu_about() {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  const int32_t u = f.menu_state.ui_unit;
  int32_t w, h;
  menu_output_size(&w, &h);
  menu_header("About", nullptr);
  // Every line wraps as the status text does; what would reach below the
  // window's bottom margin is left out.
  const int32_t x = U(40), room = w - U(40) - x, bottom = h - U(40);
  // Each block is split at newlines, and each line is cut to 255 bytes. An empty line advances
  // 0.30u, and each block ends with a further u/10.
  int32_t y = U(160);
  const char *blocks[2] = {f.app ? f.app->about : nullptr, f.adapter->description};
  for (const char *block : blocks) {
    if (!block) continue;
    for (const char *p = block; *p;) {
      const char *end = std::strchr(p, '\n');
      const size_t len = end ? size_t(end - p) : std::strlen(p);
      char line[256];
      std::snprintf(line, sizeof line, "%.*s", int(std::min<size_t>(len, 255)), p);
      y = line[0] ? draw_wrapped_text(r, line, x, y, room, U(21), U(30), palette::row_label, UI_ALIGN_LEFT, bottom)
                  : y + U(30);
      if (!end) break;
      p = end + 1;
    }
    y += u / 10;
  }
  // The three lines below keep their 0.28u steps, a wrapped one taking more
  // and moving what follows down with it.
  const int32_t details = y;
  char line[PATH_BUFFER + 32];
  std::snprintf(line, sizeof line, "Data folder: %.2000s", f.data_dir);
  y = draw_wrapped_text(r, line, x, y + U(16), room, U(18), U(28), palette::muted_text, UI_ALIGN_LEFT, bottom);
  SDL_version v;
  SDL_GetVersion(&v);
  SDL_RendererInfo info;
  const char *renderer = r && SDL_GetRendererInfo(r, &info) == 0 && info.name ? info.name : "SDL_Renderer";
  std::snprintf(line, sizeof line, "SDL %d.%d.%d   Renderer: %s", v.major, v.minor, v.patch, renderer);
  y = draw_wrapped_text(r, line, x, y, room, U(18), U(28), palette::muted_text, UI_ALIGN_LEFT, bottom);
  std::snprintf(line, sizeof line, "Profile: %.500s", f.profile.loaded ? f.profile.path : "none (adapter defaults)");
  y = draw_wrapped_text(r, line, x, y, room, U(18), U(28), palette::muted_text, UI_ALIGN_LEFT, bottom);
  // wrapped is how far the three detail lines reached beyond their three 0.28u steps. Because
  // U(16) + 3 * U(28) is one unit, the summary starts one unit below details when nothing wraps,
  // and moves down by whatever wrapping added.
  const int32_t wrapped = y - (details + U(16) + 3 * U(28));
  draw_wrapped_text(r, f.feature_summary, x, details + u + wrapped, room, U(16), U(24), palette::muted_text,
                    UI_ALIGN_LEFT, bottom);
  // About has no rows, so either Accept or Back closes it, but only while it is on top.
  if (is_top(SCREEN_ABOUT) && (f.menu_input.accept || f.menu_input.back)) menu_pop();
  menu_footer();
}
