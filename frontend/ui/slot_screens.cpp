/*
 * Draws the save and load slot screens, the ROM file browser, the version picker and the ROM
 * configuration screen, each called once per pass as an immediate-mode menu. A screen draws its
 * header, then one menu_item per row; a row that returns true is acted on (load, save, confirm,
 * push or pop) and the function returns at once, since the stack has changed. Otherwise it handles
 * back, draws its side panel (a slot preview or a version card) and the footer. The browser's
 * listing lives in frontend.browse_list, browse_count, browse_dir, browse_roots and browse_left,
 * is freed by rom_browser_close and is rebuilt when the screen is entered again. Version statuses
 * read here are 1 ready, 2 not set, 3 not usable and 4 not playable, as status_value spells them.
 */
#include "frontend/ui/slot_screens.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frontend/frontend.h"
#include "frontend/persist/files.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/shell_services.h"
#include "frontend/ui/menu.h"
#include "frontend/ui/palette.h"
#include "frontend/ui/ui_draw.h"

namespace {

// Turns a count of seconds into local "YYYY-MM-DD HH:MM"; if localtime_r fails or strftime writes
// nothing (for instance a buffer too small), the text is "?" instead.
void format_time(int64_t t, char *out, size_t size) {
  const time_t tt = time_t(t);
  struct tm local;
  if (!localtime_r(&tt, &local) || !std::strftime(out, size, "%Y-%m-%d %H:%M", &local)) std::snprintf(out, size, "?");
}

// What the row and the preview say of a slot without a valid state in it.
const char *slot_state_word(const slot_info &slot) {
  // Order matters: an absent slot is "Empty" whatever else is set, a present one that failed to
  // read is "Unreadable", and a readable but invalid one is "Unusable". Only called for slots that
  // are not valid.
  return !slot.present ? "Empty" : slot.read_error ? "Unreadable" : "Unusable";
}

// Draws the picture of the slot under the cursor to the right of the rows, framed eight units
// wider on each side, then the slot's time and frame count or its error below it.
void draw_slot_preview(const slot_info &slot) {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  const int32_t u = f.menu_state.ui_unit;
  int32_t w, h;
  menu_output_size(&w, &h);
  // The area starts at 52% of the output width in integer steps: at w = 1920 that is 1920 * 52 /
  // 100 = 998.
  const SDL_Rect area = menu_side_area(w * 52 / 100, U(150), w - U(60), h - U(160), U(8));
  // With no room for the side area nothing is drawn, neither picture nor the line below it.
  if (area.w == 0) return;
  const SDL_Rect pic = menu_fit_picture(area.x, area.y, area.w, area.h);
  {
    ui_panel_scope frame;
    ui_fill_round_rect(r, pic.x - U(8), pic.y - U(8), pic.w + U(16), pic.h + U(16), u / 10, palette::preview_frame);
    if (slot.valid && slot.thumbnail) {
      menu_draw_turned(slot.thumbnail, pic);
    } else {
      ui_panel_scope screen;
      ui_fill_rect(r, pic.x, pic.y, pic.w, pic.h, palette::preview_empty);
      ui_draw_text(r, slot_state_word(slot), pic.x + pic.w / 2, pic.y + (pic.h - ui_line_height(U(28))) / 2, U(28),
                   palette::slot_empty_text, UI_ALIGN_CENTRE);
    }
  }
  // The line below wraps within the area and stops above the footer.
  const int32_t below = pic.y + pic.h + u / 5, room = area.x + area.w - pic.x, bottom = f.menu_state.list_bottom;
  char details[256];
  const char *text = nullptr;
  int32_t size = 0, step = 0;
  uint32_t colour = 0;
  // A valid slot shows its time and frames, a present but invalid one its error in the warning
  // colour; an empty slot has no line at all and returns just below.
  if (slot.valid) {
    char when[64];
    format_time(slot.saved_time, when, sizeof when);
    std::snprintf(details, sizeof details, "%s   -   %u frames played", when, slot.frames);
    text = details;
    size = u / 5;
    step = U(28);
    colour = palette::slot_detail;
  } else if (slot.present) {
    text = slot.error;
    size = U(18);
    step = U(26);
    colour = palette::warning_text;
  }
  if (!text) return;
  ui_panel_scope backing;
  // Over the game these lines lie on the picture: they get a plate of the
  // frame's colour, as wide as the frame's margin around the lines drawn.
  const int32_t height = ui_line_height(size);
  // The plate is drawn only over a game and only when at least one line fits between the picture
  // and the list's bottom.
  if (menu_over_game() && bottom - below >= height) {
    // Lines are capped by what fits: with 100 units of room, a line height of 30 and a step of 28,
    // (100 - 30) / 28 + 1 = 3 lines at most.
    const int32_t lines = std::min(ui_wrapped_lines(text, room, size), (bottom - below - height) / step + 1);
    if (lines > 0)
      ui_fill_round_rect(r, pic.x - U(8), below - U(6), ui_wrapped_width(text, room, size, lines) + U(16),
                         (lines - 1) * step + height + U(12), u / 10, palette::preview_frame);
  }
  draw_wrapped_text(r, text, pic.x, below, room, size, step, colour, UI_ALIGN_LEFT, bottom);
}

// Compares the last suffix_len characters case-insensitively, so ".zip" matches "game.ZIP". An
// empty suffix or one longer than the name never matches; characters pass through unsigned char so
// tolower gets a valid value.
bool ends_with_nocase(const char *name, const char *suffix, size_t suffix_len) {
  const size_t n = std::strlen(name);
  if (suffix_len == 0 || suffix_len > n) return false;
  for (size_t i = 0; i < suffix_len; i++)
    if (std::tolower(static_cast<unsigned char>(name[n - suffix_len + i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  return true;
}

// types is a list of suffixes separated by ';'. For "x.rom" and ".bin;.rom" the first piece ".bin"
// fails, p moves past the ';', and ".rom" (no ';' left, so its length is strlen) matches. Empty
// pieces from ";;" or a trailing ';' never match, and null types match nothing.
bool game_type(const char *name, const char *types) {
  if (!types) return false;
  for (const char *p = types; *p;) {
    const char *end = std::strchr(p, ';');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    if (ends_with_nocase(name, p, len)) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// The record whose ROM the browser configures.
const game_adapter &browse_target() {
  const frontend_state &f = frontend;
  // Falls back to the current adapter when there is no app, when the configured version is the
  // current one, or when config_version is out of the adapter range.
  if (!f.app || f.config_version == f.version_index || f.config_version < 0 || f.config_version >= f.app->adapter_count)
    return *f.adapter;
  return f.app->adapters[f.config_version];
}

// A listing that failed still counts as listed: an empty array, so that the
// screen does not list the folder again (and toast again) on every frame.
void keep_empty_list() {
  // One zeroed entry from calloc while browse_count stays 0: the pointer is non-null, which is
  // what marks the folder as listed.
  if (!frontend.browse_list) frontend.browse_list = static_cast<dir_entry *>(std::calloc(1, sizeof(dir_entry)));
}

// Uses a chosen file or folder; when that closed the browser, its listing goes too.
void use_path(const char *path) {
  select_rom_file(path);
  // select_rom_file may leave the browser on top or put a message or confirmation over it; only
  // when none of these is on top is the listing freed.
  if (!is_top(SCREEN_ROM_SELECTION) && !is_top(SCREEN_MESSAGE) && !is_top(SCREEN_CONFIRM)) rom_browser_close();
}

void browse_list_folder(const char *folder) {
  frontend_state &f = frontend;
  char copy[PATH_BUFFER];
  // The folder is copied first so that it may point at browse_dir or into the listing, which are
  // overwritten and freed below.
  path_copy(copy, sizeof copy, folder);
  std::free(f.browse_list);
  f.browse_list = nullptr;
  f.browse_roots = 0;
  f.browse_left[0] = '\0';
  path_copy(f.browse_dir, PATH_BUFFER, copy);
  // A negative count means the folder could not be read: the count becomes 0, a toast names the
  // folder, and an empty listing takes its place.
  const int n = dir_list(copy, &f.browse_list);
  f.browse_count = n < 0 ? 0 : n;
  if (n < 0) show_toast("Cannot open %s", copy);
  keep_empty_list();
  // A new folder always opens with the cursor and scroll at its first row.
  f.menu_state.cursor[SCREEN_ROM_SELECTION] = 0;
  f.menu_state.scroll[SCREEN_ROM_SELECTION] = 0;
}

void browse_list_roots() {
  frontend_state &f = frontend;
  std::free(f.browse_list);
  f.browse_list = nullptr;
  // Unlike a folder, a failed list of roots gives no toast, only an empty listing.
  const int n = dir_list_roots(&f.browse_list);
  f.browse_count = n < 0 ? 0 : n;
  keep_empty_list();
  f.browse_roots = 1;
  f.browse_left[0] = '\0';
  f.menu_state.cursor[SCREEN_ROM_SELECTION] = 0;
  f.menu_state.scroll[SCREEN_ROM_SELECTION] = 0;
}

// Maps a version status to the short value shown on its row; any other code shows nothing.
const char *status_value(int32_t status) {
  switch (status) {
    case 1: return "ready";
    case 2: return "ROM not set";
    case 3: return "ROM not usable";
    case 4: return "not playable";
    default: return "";
  }
}

}  // namespace

bool rom_browser_shows(const char *name, const char *types, bool show_all) {
  // ZIP archives are always shown; other files only when their suffix is among the game's types or
  // every file is asked for.
  return show_all || ends_with_nocase(name, ".zip", 4) || game_type(name, types);
}

// browse_dir is kept, so the next visit can start in the same folder.
void rom_browser_close() {
  std::free(frontend.browse_list);
  frontend.browse_list = nullptr;
  frontend.browse_count = 0;
  frontend.browse_roots = 0;
  frontend.browse_left[0] = '\0';
}

// ---------------------------------------------------------------------------

void save_from_slot_screen(int32_t slot) {
  // The slots are scanned again whether or not the save worked, so the rows show what is now on
  // disk.
  frontend_state &f = frontend;
  const bool saved = save_slot(slot);
  scan_slots();
  // A save that failed keeps the player on the slots with its notice, where
  // another slot can be tried; play resuming at once would leave a toast of
  // two seconds as the only sign that nothing was kept.
  if (!saved) return;
  // On success the saved slot becomes current; if the pause menu lies beneath, play resumes at
  // once.
  f.current_slot = slot;
  menu_pop();
  if (is_top(SCREEN_PAUSED)) resume_game();
}

void menu_slots(bool save) {
  frontend_state &f = frontend;
  menu_state &m = f.menu_state;
  // The save screen starts at slot 1, so slot 0, the autosave, can be loaded but never saved over
  // from here.
  const int32_t screen = save ? SCREEN_SAVE_STATE : SCREEN_LOAD_STATE;
  // Slots are rescanned only when flagged dirty, as when Select Version opens this screen.
  if (f.slots_dirty) scan_slots();
  menu_header(save ? "Save State" : "Load State", "Thumbnails show the moment each slot was saved");
  int32_t rows_slot[SLOT_COUNT];
  int32_t rows = 0;
  for (int32_t slot = save ? 1 : 0; slot < SLOT_COUNT; slot++) {
    const slot_info &s = f.slot_table[slot];
    // The row's label marks the current slot; the slot's name, in the
    // question of a load, does not.
    char name[16], label[32], value[64];
    if (slot == 0)
      std::snprintf(name, sizeof name, "Autosave");
    else
      std::snprintf(name, sizeof name, "Slot %d", slot);
    std::snprintf(label, sizeof label, "%s%s", name, slot != 0 && slot == f.current_slot ? "  *" : "");
    if (s.valid)
      format_time(s.saved_time, value, sizeof value);
    else
      std::snprintf(value, sizeof value, "%s", slot_state_word(s));
    // rows_slot maps a row to its slot, since on the save screen row 0 is slot 1.
    rows_slot[rows++] = slot;
    if (slot == f.current_slot) menu_prefer_next_row();
    // A load row is chosen only when the slot holds a valid state; every save row can be chosen.
    const bool enabled = save || s.valid;
    if (!menu_item(label, value, enabled, nullptr, s.present && !s.valid ? s.error : nullptr)) continue;
    if (!save) {
      // With a game running the load asks first, as progress would be lost; otherwise it loads and
      // starts play. Loading the autosave leaves current_slot as it was.
      if (f.running) {
        ask_confirm(CONFIRM_LOAD_SLOT, slot, "Load %s? Unsaved progress will be lost.", name);
      } else if (load_slot(slot)) {
        if (slot != 0) f.current_slot = slot;
        resume_game();
      }
    } else if (s.present && !s.read_error) {
      ask_confirm(CONFIRM_OVERWRITE_SLOT, slot, "Overwrite slot %d (saved %s)?", slot, value);
    } else {
      // An empty slot is saved at once; so is one that cannot be read, whose
      // save refuses it and says why, rather than ask about what it holds.
      save_from_slot_screen(slot);
    }
    return;  // the stack changed: the rest of this frame belongs to the next screen
  }
  const int32_t c = m.cursor[screen];
  // A cursor outside the rows (none drawn yet) gives -1: no delete and no preview.
  const int32_t cursor_slot = c >= 0 && c < rows ? rows_slot[c] : -1;
  // Action 2 asks to delete the slot under the cursor; only numbered slots that hold a file, so
  // never the autosave.
  if (is_top(screen) && f.menu_input.action == 2 && cursor_slot > 0 && f.slot_table[cursor_slot].present) {
    ask_confirm(CONFIRM_DELETE_SLOT, cursor_slot, "Delete slot %d?", cursor_slot);
  } else if (is_top(screen) && f.menu_input.back) {
    menu_pop();
  }
  if (cursor_slot >= 0) draw_slot_preview(f.slot_table[cursor_slot]);
  menu_footer();
}

void menu_rom_browser() {
  frontend_state &f = frontend;
  const game_adapter &target = browse_target();
  // A listing left from an earlier visit (the browser was closed by a chosen
  // file rather than by back) is not shown again: entering lists afresh.
  // (A screen being opened is run twice in one pass, see menu_draw.)
  const uint64_t now = menu_draw_count();
  // The listing survives only while the screen is drawn on consecutive passes: last drawn 41 and
  // now 42 keeps it, 41 and now 43 closes it, and equal counts cover the double run of an opening
  // screen.
  if (f.browse_last_drawn + 1 != now && f.browse_last_drawn != now) rom_browser_close();
  f.browse_last_drawn = now;
  // The start folder is, in order, the last browsed folder if it still exists, the folder of the
  // current ROM, then the home folder, else an empty path.
  if (!f.browse_list && !f.browse_roots) {
    char start[PATH_BUFFER] = "";
    if (f.browse_dir[0] && path_is_dir(f.browse_dir)) {
      path_copy(start, sizeof start, f.browse_dir);
    } else if (f.rom_path[0]) {
      path_parent(f.rom_path, start, sizeof start);
    }
    if (!start[0] || !path_is_dir(start)) {
      if (!home_dir(start, sizeof start)) start[0] = '\0';
    }
    browse_list_folder(start);
  }
  char title[256];
  if (f.app)
    std::snprintf(title, sizeof title, "ROM: %s", target.title);
  else
    std::snprintf(title, sizeof title, "ROM Selection");
  menu_header(title, f.browse_roots ? "Drives and locations" : f.browse_dir);

  // The first row goes up one level; on the list of roots it does nothing but end the pass.
  if (menu_item(f.browse_roots ? "(locations)" : ".. (parent folder)", nullptr, true, nullptr, "Go up one level.")) {
    if (!f.browse_roots) {
      // The basename is taken before listing the parent, which overwrites browse_dir and clears
      // browse_left.
      char parent[PATH_BUFFER], left[sizeof f.browse_left];
      path_parent(f.browse_dir, parent, sizeof parent);
      std::snprintf(left, sizeof left, "%s", path_basename(f.browse_dir));
      // An empty parent, or one equal to the folder itself (a filesystem root), leads to the list
      // of drives and locations.
      if (!parent[0] || std::strcmp(parent, f.browse_dir) == 0) {
        browse_list_roots();
      } else {
        // The folder just left takes the cursor: the screen opens again on its row.
        browse_list_folder(parent);
        // Set after browse_list_folder, which clears browse_left.
        std::snprintf(f.browse_left, sizeof f.browse_left, "%s", left);
        menu_mark_opening(SCREEN_ROM_SELECTION);
      }
    }
    return;
  }
  if (!f.browse_roots) {
    char path[PATH_BUFFER];
    const char *hint = target.rom_hint;
    // The row for the game's expected file appears only when that file exists in this folder.
    if (hint && hint[0] && path_join(path, sizeof path, f.browse_dir, hint) && path_is_file(path)) {
      if (menu_item("Use this folder's ROM", hint, true, nullptr, path)) {
        use_path(path);
        return;
      }
    }
    if (menu_item("Use this folder", "unzipped set", true, nullptr,
                  "Use the ROM files in this folder (an unzipped ROM set).")) {
      path_copy(path, sizeof path, f.browse_dir);
      use_path(path);
      return;
    }
  }
  int32_t show_change = 0;
  const char *show_value = f.browse_show_all ? "All files" : target.rom_file_types ? "Game files" : "ZIP archives";
  // Choosing the row or changing its value each flip between the game's types and every file.
  if (menu_item("Show", show_value, true, &show_change, "Toggle between the game's file types and every file.") ||
      show_change) {
    f.browse_show_all = !f.browse_show_all;
  }
  for (int32_t i = 0; f.browse_list && i < f.browse_count; i++) {
    const dir_entry &e = f.browse_list[i];
    char label[520];
    const char *value;
    // Folders are always listed; files pass through the filter of rom_browser_shows.
    if (e.is_dir) {
      std::snprintf(label, sizeof label, "%s/", e.name);
      value = "folder";
      if (f.browse_left[0] && std::strcmp(e.name, f.browse_left) == 0) menu_prefer_next_row();
    } else {
      if (!rom_browser_shows(e.name, target.rom_file_types, f.browse_show_all != 0)) continue;
      std::snprintf(label, sizeof label, "%s", e.name);
      if (target.rom_hint && std::strcmp(e.name, target.rom_hint) == 0)
        value = "expected name";
      else if (ends_with_nocase(e.name, ".zip", 4) || game_type(e.name, target.rom_file_types))
        value = "zip";
      else
        value = "";
    }
    if (!menu_item(label, value, true, nullptr, nullptr)) continue;
    char path[PATH_BUFFER];
    // At the roots an entry's name is already a full path; inside a folder it is joined to
    // browse_dir.
    if (f.browse_roots)
      path_copy(path, sizeof path, e.name);
    else
      path_join(path, sizeof path, f.browse_dir, e.name);
    if (e.is_dir)
      browse_list_folder(path);
    else
      use_path(path);
    return;
  }
  // Back drops the listing, saves settings (browse_dir among what persists is kept in memory) and
  // leaves the browser.
  if (is_top(SCREEN_ROM_SELECTION) && f.menu_input.back) {
    rom_browser_close();
    save_settings();
    menu_pop();
  }
  menu_footer();
}

namespace {

void load_version_profiles() {
  frontend_state &f = frontend;
  // Set before loading, so a profile that fails is not searched for again on each pass.
  f.version_profiles_loaded = 1;
  for (int32_t v = 0; f.app && v < f.app->adapter_count && v < MAX_VERSIONS; v++) {
    const game_adapter &a = f.app->adapters[v];
    game_profile &p = f.version_profiles[v];
    p = game_profile{};
    // The search uses the adapter's profile_id when it has one, else its id.
    const profile_search where{a.profile_id ? a.profile_id : a.id, f.data_dir, f.base_dir, f.app->app_id};
    char path[PATH_BUFFER];
    // A profile not found, not loaded, or naming another id than the adapter's is reset to empty;
    // a profile with no id is accepted.
    if (!find_profile(nullptr, where, path, sizeof path) || !profile_load(&p, path) ||
        (p.id[0] && a.id && std::strcmp(p.id, a.id) != 0))
      p = game_profile{};
  }
}

void draw_version_card(int32_t v) {
  frontend_state &f = frontend;
  SDL_Renderer *r = f.renderer;
  const int32_t u = f.menu_state.ui_unit;
  int32_t w, h;
  menu_output_size(&w, &h);
  // Profiles load on the first card drawn; this function relies on f.app being set, which its
  // caller checks.
  if (!f.version_profiles_loaded) load_version_profiles();
  const game_adapter &a = f.app->adapters[v];
  const game_profile &p = f.version_profiles[v];
  const SDL_Rect area = menu_side_area(w / 2, U(150), w - U(48), h - U(110), 0);
  if (area.w == 0) return;
  const int32_t x = area.x, y = area.y, cw = area.w, ch = area.h;
  const uint32_t accent = accent_by_name(p.loaded ? p.accent : nullptr);
  // Each colour channel divided by three, opaque: accent 0xFFFF9C40 gives 0x55, 0x34 and 0x15, so
  // 0xFF553415.
  const uint32_t dim = palette::black | ((((accent >> 16) & 0xFF) / 3) << 16) | ((((accent >> 8) & 0xFF) / 3) << 8) |
                       ((accent & 0xFF) / 3);
  const char *subtitle = a.subtitle ? a.subtitle : "";
  // The subtitle splits at " - ": the part before becomes an upper-case head, the part after a
  // description line, so "Arcade - Japan" gives "ARCADE" and "Japan".
  const char *dash = std::strstr(subtitle, " - ");
  char head[128];
  std::snprintf(head, sizeof head, "%.*s", dash ? int(dash - subtitle) : int(std::strlen(subtitle)), subtitle);
  for (char *c = head; *c; c++) *c = char(std::toupper(static_cast<unsigned char>(*c)));
  char maker[160] = "";
  // Manufacturer and year are joined by a dash only when both are present.
  if (p.loaded && (p.manufacturer[0] || p.year[0]))
    std::snprintf(maker, sizeof maker, "%s%s%s", p.manufacturer, p.manufacturer[0] && p.year[0] ? "  -  " : "", p.year);
  char last[128];
  menu_last_played(v, last, sizeof last);
  const int32_t status = f.version_status[v];
  // Indexed by status; index 0 is unused, since badge is false outside 1 to 4.
  static const char *const badges[5] = {"", "Game files ready", "Game files not set", "Game files not usable",
                                        "Not playable yet"};
  const uint32_t badge_colour = status == 1   ? palette::badge_ready
                                : status == 4 ? palette::secondary_text
                                              : palette::warning_text;
  const bool badge = status >= 1 && status <= 4;
  const int32_t tx = x + U(32), tw = cw - U(64), bw = badge ? ui_text_width(badges[status], U(18)) + U(28) : 0;
  // Every text wraps within the card. Laid out once to measure, then drawn:
  // a card too small to hold all of it is left out rather than overflowing
  // onto what lies below it. Returns where the contents end.
  auto lay_out = [&](bool draw) {
    // ty is where the next text starts; end is the bottom of the last thing drawn, which is what
    // the fit check compares.
    int32_t ty = y + U(34), end = ty;
    auto flow = [&](const char *text, int32_t size, int32_t step, uint32_t colour) {
      // Empty text takes no room at all.
      if (!text[0]) return;
      const int32_t lines = ui_wrapped_lines(text, tw, size);
      if (draw) draw_wrapped_text(r, text, tx, ty, tw, size, step, colour, UI_ALIGN_LEFT);
      // end stops at the last line's height, while ty advances a full step per line.
      end = ty + (lines - 1) * step + ui_line_height(size);
      ty += lines * step;
    };
    if (head[0])
      flow(head, U(18), U(30), accent);
    else
      ty += U(30);  // the title keeps its place under an empty head
    flow(a.title ? a.title : "", U(36), U(44), palette::card_title);
    flow(maker, u / 5, U(30), palette::secondary_text);
    // A game that is not playable shows its reason further down instead of the description.
    if (status != 4 && dash) flow(dash + 3, u / 5, U(28), palette::prompt_text);
    if (badge) {
      ty += U(12);
      if (draw) {
        ui_panel_scope backing;
        ui_fill_round_rect(r, tx, ty, bw, U(36), U(18), badge_colour & palette::badge_fill_mask);
        ui_draw_text(r, badges[status], tx + U(14), ty + (U(36) - ui_line_height(U(18))) / 2, U(18), badge_colour,
                     UI_ALIGN_LEFT);
      }
      end = ty + U(36);
      ty += U(36) + U(14);
    }
    flow(status == 4 ? (a.not_playable_reason ? a.not_playable_reason : "") : last, U(18), U(26),
         palette::secondary_text);
    return end;
  };
  // The card is skipped when the text has no width, the badge is wider than the text, or the
  // contents end less than 32 units above the card's bottom.
  if (tw <= 0 || bw > tw || lay_out(false) > y + ch - U(32)) return;
  ui_panel_scope card;
  ui_fill_round_rect(r, x, y, cw, ch, U(14), palette::card);
  {
    ui_ground_scope tint;  // the card's own shading, under its contents
    // The tint fades from the dimmed accent to the card colour over the top half of the card.
    ui_fill_vgradient(r, x, y + U(14), cw, ch / 2, dim, palette::card);
  }
  ui_fill_rect(r, x, y, cw, U(6), accent);
  lay_out(true);
}

}  // namespace

void menu_select_version() {
  frontend_state &f = frontend;
  menu_state &m = f.menu_state;
  // Without an application there are no versions; the screen removes itself if on top.
  if (!f.app) {
    if (is_top(SCREEN_SELECT_VERSION)) menu_pop();
    return;
  }
  // Every value, hint and card below reads the ROM statuses of this pass: a
  // ROM picked, configured or removed meanwhile shows at once.
  refresh_rom_status();
  const char *title = f.app->version_menu_title ? f.app->version_menu_title : "Select Version";
  const char *subtitle = f.running                   ? "Switching ends the game in progress"
                         : f.app->version_menu_title ? "Start Game and Continue use the selected game"
                                                     : "Start Game and Continue use the selected version";
  menu_header(title, subtitle);
  const int32_t count = std::min(f.app->adapter_count, MAX_VERSIONS);
  for (int32_t v = 0; v < count; v++) {
    const game_adapter &a = f.app->adapters[v];
    const int32_t status = f.version_status[v];
    // Not playable wins over selected; the current version says whether its ROM is loaded; the
    // rest show their status word.
    const char *value = status == 4                            ? "not playable"
                        : v == f.version_index && f.rom_loaded ? "selected"
                        : v == f.version_index                 ? "selected - no ROM"
                                                               : status_value(status);
    const char *sub = a.subtitle ? a.subtitle : "";
    char hint[PATH_BUFFER + 400];
    // The precisions cap the subtitle at 300 and the path or status text at 2047 characters; a
    // ready version shows its ROM path, the current one reading rom_path.
    if (status == 4)
      std::snprintf(hint, sizeof hint, "%s", sub);
    else
      std::snprintf(
          hint, sizeof hint, "%.300s%s%.2047s", sub, sub[0] ? ":  " : "",
          status == 1 ? (v == f.version_index ? f.rom_path : f.version_rom_paths[v]) : f.version_status_text[v]);
    if (!menu_item(a.title, value, true, nullptr, hint)) continue;
    // Not playable gives only a toast; the current version closes the screen; a ready one
    // switches, asking first while a game runs; any other opens the browser to set its ROM.
    if (status == 4) {
      show_toast("%s is not playable yet", a.title);
    } else if (v == f.version_index) {
      menu_pop();
      return;
    } else if (status == 1) {
      if (f.running) {
        ask_confirm(CONFIRM_SWITCH_VERSION, v,
                    f.autosave_menu ? "Switch to %s? This game ends and is autosaved first."
                                    : "Switch to %s? Unsaved progress in this game will be lost.",
                    a.title);
      } else {
        finish_version_switch(v);
      }
      return;
    } else {
      // config_version tells browse_target which version the browser sets a ROM for.
      f.config_version = v;
      menu_push(SCREEN_ROM_SELECTION);
      show_toast("Pick the ROM set for %s", a.title);
      return;
    }
  }
  // The row exists only while a game runs and save states are enabled.
  if (f.running && f.feature_enabled[FEATURE_SAVE_STATES] &&
      menu_item("Save State First", nullptr, true, nullptr, "Save this game to a slot before switching.")) {
    menu_push(SCREEN_SAVE_STATE);
    // Marked dirty so the slot screen scans the slots before showing them.
    f.slots_dirty = 1;
    return;
  }
  const int32_t c = m.cursor[SCREEN_SELECT_VERSION];
  // The card follows the cursor over version rows only; the extra row below them has none.
  if (c >= 0 && c < count) draw_version_card(c);
  if (is_top(SCREEN_SELECT_VERSION) && f.menu_input.back) menu_pop();
  menu_footer();
}

void menu_rom_config() {
  frontend_state &f = frontend;
  if (!f.app) {
    if (is_top(SCREEN_ROM_CONFIG)) menu_pop();
    return;
  }
  refresh_rom_status();  // as on Select Version: the rows and hints read this pass's statuses
  menu_header("ROM Configuration", f.app->version_noun
                                       ? "Each game needs its own game files; any configured game runs on its own"
                                       : "Each version needs its own ROM set; any configured version runs on its own");
  const int32_t count = std::min(f.app->adapter_count, MAX_VERSIONS);
  for (int32_t v = 0; v < count; v++) {
    const game_adapter &a = f.app->adapters[v];
    const int32_t status = f.version_status[v];
    // The current version's path is rom_path; the others keep theirs in version_rom_paths.
    const char *path = v == f.version_index ? f.rom_path : f.version_rom_paths[v];
    char value[600];
    if (status == 4)
      std::snprintf(value, sizeof value, "not playable");
    else
      std::snprintf(value, sizeof value, "%s%s", path[0] ? path_basename(path) : "not set",
                    status == 3 ? "  (not usable)" : "");
    // The hint is the full path for a ready version, else the reason from the status text.
    if (!menu_item(a.title, value, true, nullptr, status == 1 ? path : f.version_status_text[v])) continue;
    if (status == 4) {
      show_toast("%s is not playable yet", a.title);
    } else {
      // The browser that opens sets the ROM of this version, through browse_target.
      f.config_version = v;
      menu_push(SCREEN_ROM_SELECTION);
    }
    return;
  }
  if (is_top(SCREEN_ROM_CONFIG) && f.menu_input.back) menu_pop();
  menu_footer();
}
