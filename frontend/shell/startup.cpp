#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/log.h"
#include "frontend/owned.h"
#include "frontend/persist/data_folder.h"
#include "frontend/persist/files.h"
#include "frontend/persist/png_writer.h"
#include "frontend/persist/settings_keys.h"
#include "frontend/shell/command_line.h"
#include "frontend/shell/main_loop.h"
#include "frontend/shell/presentation.h"
#include "frontend/shell/process_setup.h"
#include "frontend/shell/quit_signals.h"
#include "frontend/shell/shell_services.h"
#include "frontend/shell/startup.h"
#include "frontend/test_hooks.h"
#include "frontend/ui/slot_screens.h"
#include "frontend/ui/ui_draw.h"
#include "machine/out_of_memory.h"
#include "machine/standard_error.h"

frontend_state frontend;
frontend_test_hooks test_hooks;

namespace {

void select_record(int32_t index) {
  frontend.version_index = index;
  frontend.adapter_copy = frontend.app->adapters[index];
  frontend.adapter = &frontend.adapter_copy;
}

const char *app_name() { return frontend.app ? frontend.app->app_name : frontend.adapter->title; }

// The version stored in settings.ini, read before the start-up lines of the
// log name it; --version, when given, chose already.
void version_from_settings() {
  const char *id = settings_get(&frontend.settings, "ui", "version");
  if (!id) return;
  for (int32_t v = 0; v < frontend.app->adapter_count; v++)
    if (frontend.app->adapters[v].id && std::strcmp(frontend.app->adapters[v].id, id) == 0) select_record(v);
}

void write_exit_screenshot() {
  const game_adapter &a = *frontend.adapter;
  const size_t count = size_t(a.width) * size_t(a.height);
  const malloc_ptr<uint8_t> buffer(static_cast<uint8_t *>(std::malloc(count * 3)));
  uint8_t *rgb = buffer.get();
  if (!rgb) {
    log_printf("could not write %s (%s)", frontend.exit_screenshot_path, error_text(ENOMEM));
    return;
  }
  for (size_t i = 0; i < count; i++) {
    const uint32_t p = frontend.frame_rgb[i];
    rgb[3 * i] = uint8_t(p >> 16);
    rgb[3 * i + 1] = uint8_t(p >> 8);
    rgb[3 * i + 2] = uint8_t(p);
  }
  if (!write_png_rgb(frontend.exit_screenshot_path, rgb, a.width, a.height))
    log_printf("could not write %s (%s)", frontend.exit_screenshot_path, error_text(errno));
}

void free_buffers() {
  frontend_state &f = frontend;
  std::free(f.frame_rgb);
  std::free(f.frame_16);
  std::free(f.frame_out);
  std::free(f.audio_buf);
  f.frame_rgb = nullptr;
  f.frame_16 = nullptr;
  f.frame_out = nullptr;
  f.audio_buf = nullptr;
}

// The last steps of both the shutdown and a failed start-up: the drawing
// objects, the buffers, the settings store, the log and SDL itself.
void release_sdl_and_buffers() {
  frontend_state &f = frontend;
  ui_font_destroy();
  destroy_picture_textures();
  if (f.renderer) SDL_DestroyRenderer(f.renderer);
  if (f.window) SDL_DestroyWindow(f.window);
  f.renderer = nullptr;
  f.window = nullptr;
  free_buffers();
  rom_browser_close();  // the browser's listing, when the run ended inside it
  settings_clear(&f.settings);
  log_close();
  SDL_Quit();
}

// Start-up failures after SDL is up: everything made so far is let go.
int fail_startup() {
  release_sdl_and_buffers();
  return 1;
}

// SDL falls back to a driver that draws nowhere (offscreen, or dummy) when
// it finds no display; unless SDL_VIDEODRIVER (the environment or the hint
// of that name, a comma-separated list) asked for that driver, the run would
// go on unseen until it is killed.
bool video_driver_asked_for(const char *driver) {
  const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  const size_t length = std::strlen(driver);
  for (const char *at = asked; at && *at;) {
    const char *end = std::strchr(at, ',');
    const size_t n = end ? size_t(end - at) : std::strlen(at);
    if (n == length && SDL_strncasecmp(at, driver, n) == 0) return true;
    at = end ? end + 1 : nullptr;
  }
  return false;
}

bool no_display() {
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver || (SDL_strcasecmp(driver, "offscreen") != 0 && SDL_strcasecmp(driver, "dummy") != 0)) return false;
  if (video_driver_asked_for(driver)) return false;
  // The log line goes to standard error as well.
  log_printf(
      "no display found (SDL fell back to its %s video driver): start %s from a desktop session, or set "
      "DISPLAY (X11) or WAYLAND_DISPLAY (Wayland) to the display to open its window on",
      driver, app_name());
  return true;
}

// A refused --state file is shown as well as logged: the player asked for
// that state and otherwise sees only the menu. The toast's log line is whole.
void refuse_state_file(const char *file, const char *reason) { show_toast("--state %s rejected: %s", file, reason); }

// --state FILE: restores the file's state into the loaded game.
void load_state_file(const char *file) {
  frontend_state &f = frontend;
  size_t size = 0;
  const malloc_ptr<char> data(file_read_all(file, &size));
  if (!data) {
    refuse_state_file(file, "cannot read file");
    return;
  }
  char error[200] = "";
  size_t payload_size = 0;
  const uint8_t *payload = parse_state_container(reinterpret_cast<const uint8_t *>(data.get()), size, nullptr,
                                                 &payload_size, error, sizeof error);
  if (!payload || !f.adapter->load_state(payload, payload_size, error, sizeof error)) {
    refuse_state_file(file, error);
  } else {
    begin_running();
    fetch_frame();
  }
}

void shutdown() {
  frontend_state &f = frontend;
  // A signal that came while the game ended is told before the run's counts.
  log_further_quit_signals();
  if (f.exit_screenshot_path[0]) write_exit_screenshot();
  log_printf("exit: %llu frames, %d audio underruns, %d drops", static_cast<unsigned long long>(f.frame_counter),
             f.underruns, f.drops);
  save_settings();
  save_nvram_last("at exit");
  nvram_buffer_free();
  end_movies();
  rewind_ring_free();
  destroy_slot_thumbnails();
  close_audio();
  close_controllers();
  if (f.adapter->unload) f.adapter->unload();
  // ... and one that came during the saves above, while the log is open.
  log_further_quit_signals();
  release_sdl_and_buffers();
}

// SDL's own messages go where its default output sends them, to standard
// error as "PRIORITY: message", but through the copy that never waits: SDL
// writes them on any of its threads, the sound thread among them.
void copy_sdl_message(void *, int, SDL_LogPriority priority, const char *message) {
  static const char *const names[SDL_NUM_LOG_PRIORITIES] = {"",     "VERBOSE", "DEBUG",   "INFO",
                                                            "WARN", "ERROR",   "CRITICAL"};
  standard_error_printf("%s: %s\n", priority >= 0 && priority < SDL_NUM_LOG_PRIORITIES ? names[priority] : "", message);
}

// For as long as the frontend runs; SDL's output as it was when gone.
struct sdl_messages_copied {
  SDL_LogOutputFunction kept = nullptr;
  void *kept_data = nullptr;
  sdl_messages_copied() {
    SDL_LogGetOutputFunction(&kept, &kept_data);
    SDL_LogSetOutputFunction(copy_sdl_message, nullptr);
  }
  ~sdl_messages_copied() { SDL_LogSetOutputFunction(kept, kept_data); }
  sdl_messages_copied(const sdl_messages_copied &) = delete;
  sdl_messages_copied &operator=(const sdl_messages_copied &) = delete;
};

// Start-up's steps, in the order frontend_main takes them.

// The hints, SDL itself and the base folder; false (told on standard error)
// when SDL does not start.
bool start_sdl() {
  // SDL's own signal handlers would make SIGINT and SIGTERM a window's close
  // request, which may stop to ask the player, and leave SIGHUP to end the
  // process with nothing saved: the frontend's own take them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint("SDL_VIDEO_ALLOW_SCREENSAVER", "0");
  SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "0");
  SDL_SetHint("SDL_APP_NAME", app_name());
  // Sound is started by open_audio on its own: a machine without a usable
  // sound driver plays the game silently instead of refusing to start.
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    standard_error_printf("SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  if (char *base = SDL_GetBasePath()) {
    path_copy(frontend.base_dir, PATH_BUFFER, base);
    SDL_free(base);
  }
  return true;
}

// The version settings.ini chose, the start-up lines of the log, the game
// profile, then every setting: defaults, settings.ini, the command line.
void read_settings(int argc, char **argv, const command_line &cl) {
  frontend_state &f = frontend;
  // settings.ini is read once: the stored version is needed first, the rest
  // once the chosen record's defaults are in place.
  const bool settings_read = settings_load(&f.settings, f.settings_path);
  const int settings_error = settings_read ? 0 : errno;
  if (f.app && !has_version_argument(argc, argv)) version_from_settings();
  log_printf("%s starting; data folder %s", app_name(), f.data_dir);
  if (f.app) log_printf("version: %s (%s)", f.adapter->title, f.adapter->id);

  apply_game_profile(cl.profile_file);
  default_settings();
  default_input_bindings();
  default_hotkey_bindings();
  load_settings(settings_read, settings_error);
  apply_command_line_settings(cl);
}

// The window's first size: window_scale's multiple, made smaller for a
// desktop it does not fit, or the size --window asked for, fitted likewise.
window_size first_window_size(const command_line &cl) {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  const desktop_size desk = display_desktop(0);
  const window_fit size = fit_window(a.width, a.height, a.aspect, f.rotation, f.window_scale, desk);
  // The fit holds for this run: the player's window_scale is what the
  // settings keep, so that a smaller desktop once does not shrink the window
  // on a larger one for good.
  f.window_fit_scale = size.scale;
  f.window_fit_for = f.window_scale;
  if (size.scale != f.window_scale)
    log_printf("window_scale %d does not fit the desktop of %dx%d: this run uses %d", f.window_scale, desk.width,
               desk.height, size.scale);
  if (cl.window_width < 320 || cl.window_height < 240) return window_size{size.width, size.height};
  // An exact size is fitted like every other: into the usable area (panels
  // and docks left out), less the room kept for the window's frame.
  const window_size asked{cl.window_width, cl.window_height};
  window_size fitted = asked;
  desktop_size room = desk;
  screen_area usable{};
  if (display_room(0, &usable)) room = desktop_size{true, usable.w, usable.h};
  if (room.known)
    fitted = fit_window_size(asked, room.width - WINDOW_FRAME_ROOM_WIDTH, room.height - WINDOW_FRAME_ROOM_HEIGHT);
  if (fitted.width != asked.width || fitted.height != asked.height)
    log_printf("--window %dx%d does not fit the usable area of %dx%d: fitted to %dx%d", asked.width, asked.height,
               room.width, room.height, fitted.width, fitted.height);
  return fitted;
}

// The window, its renderer and the UI font; false (logged) without a window
// or a renderer.
bool open_window(const command_line &cl) {
  frontend_state &f = frontend;
  const window_size size = first_window_size(cl);
  char title[512];
  if (f.app)
    std::snprintf(title, sizeof title, "%s - %s", f.app->app_name, f.adapter->title);
  else
    std::snprintf(title, sizeof title, "%s", f.adapter->title);
  uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (f.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  f.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height, flags);
  if (!f.window) {
    log_printf("SDL_CreateWindow failed: %s", SDL_GetError());
    return false;
  }
  SDL_SetWindowMinimumSize(f.window, 320, 240);

  uint32_t renderer_flags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
  if (f.vsync) renderer_flags |= SDL_RENDERER_PRESENTVSYNC;
  f.renderer = SDL_CreateRenderer(f.window, -1, renderer_flags);
  if (!f.renderer) f.renderer = SDL_CreateRenderer(f.window, -1, SDL_RENDERER_SOFTWARE);
  if (!f.renderer) {
    log_printf("SDL_CreateRenderer failed: %s", SDL_GetError());
    return false;
  }
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(f.renderer, &info) == 0) log_printf("renderer: %s", info.name);

  if (!ui_font_create(f.renderer)) log_printf("font atlas failed to initialise");
  return true;
}

// The game's texture and the picture and sound buffers, sized for the
// largest record; false (logged) when any is missing.
bool make_picture_buffers() {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  f.game_texture =
      SDL_CreateTexture(f.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, a.width, a.height);
  const buffer_sizes sizes = frontend_buffer_sizes();
  f.frame_rgb = static_cast<uint32_t *>(std::calloc(sizes.pixels, sizeof(uint32_t)));
  f.frame_16 = static_cast<uint16_t *>(std::calloc(sizes.pixels, sizeof(uint16_t)));
  f.frame_out = static_cast<uint32_t *>(std::calloc(sizes.pixels, sizeof(uint32_t)));
  f.audio_buf = static_cast<int16_t *>(std::calloc(sizes.audio_values, sizeof(int16_t)));
  if (!f.game_texture || !f.frame_rgb || !f.frame_16 || !f.frame_out || !f.audio_buf) {
    log_printf("%s", OUT_OF_MEMORY_MESSAGE);
    return false;
  }
  SDL_SetTextureScaleMode(f.game_texture, f.filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  return true;
}

// The ROM sets of every version, found or as configured, and the current
// one loaded; without one the reason waits on the Main Menu.
void load_first_rom(const command_line &cl) {
  frontend_state &f = frontend;
  const game_adapter &a = *f.adapter;
  if (cl.rom_path) {
    path_copy(f.configured_rom_path, PATH_BUFFER, f.rom_path);
    f.keep_configured_rom = 1;
    path_absolute(cl.rom_path, f.rom_path, PATH_BUFFER);
  }
  for (int32_t v = 0; f.app && v < f.app->adapter_count; v++)
    if (v != f.version_index) autodetect_rom(f.app->adapters[v].rom_hint, f.version_rom_paths[v]);
  autodetect_rom(a.rom_hint, f.rom_path);

  if (a.not_playable_reason) {
    std::snprintf(f.status_text, sizeof f.status_text, "%s", a.not_playable_reason);
  } else if (f.rom_path[0]) {
    load_rom(f.rom_path);
  } else if (f.app) {
    std::snprintf(f.status_text, sizeof f.status_text, "No ROM set for %s. Open ROM Configuration and pick %s.",
                  a.title, a.rom_hint);
  } else {
    std::snprintf(f.status_text, sizeof f.status_text, "No ROM selected. Choose ROM Selection and pick %s.%s",
                  a.rom_hint, "");
  }
  if (f.rom_loaded) save_settings();
  upload_frame();
  // Told once the set has loaded, so that the notice is up when the first
  // picture shows; a refused --state file, told next, takes its place.
  tell_sound_off();
  tell_settings_not_saved();
}

// What the run starts with: the --state file's game, the game itself
// (--no-menu) or the start menu; then the slots of a loaded set.
void begin_play(const command_line &cl) {
  frontend_state &f = frontend;
  if (cl.state_file && f.rom_loaded) load_state_file(cl.state_file);
  if (!f.running && cl.no_menu && f.rom_loaded) start_game();
  if (!f.running) open_start_menu();
  if (f.rom_loaded) scan_slots();
}

}  // namespace

void apply_game_profile(const char *explicit_path) {
  game_adapter &a = frontend.adapter_copy;
  profile_game game{};
  game.id = a.id;
  game.title = a.title;
  game.subtitle = a.subtitle;
  game.rom_hint = a.rom_hint;
  game.aspect = a.aspect;
  game.rotation = a.rotation;
  game.players = a.players;
  game.has_save_state = a.save_state != nullptr;
  game.has_load_state = a.load_state != nullptr;
  game.has_check_state = a.check_state != nullptr;
  game.has_nvram_save = a.nvram_save != nullptr;
  game.has_nvram_load = a.nvram_load != nullptr;
  char base[PATH_BUFFER];
  std::snprintf(base, sizeof base, "%s", frontend.base_dir);
  profile_search where{a.profile_id ? a.profile_id : a.id, frontend.data_dir, base,
                       frontend.app ? frontend.app->app_id : a.id};
  apply_profile(explicit_path, where, &game, &frontend.profile, frontend.feature_enabled, frontend.feature_summary);
  a.title = game.title;
  a.subtitle = game.subtitle;
  a.rom_hint = game.rom_hint;
  a.aspect = game.aspect;
  a.rotation = game.rotation;
}

buffer_sizes frontend_buffer_sizes() {
  buffer_sizes s{0, 0};
  auto take = [&](const game_adapter &a) {
    s.pixels = std::max(s.pixels, size_t(a.width) * size_t(a.height));
    s.audio_values = std::max(s.audio_values, size_t(2) * size_t(a.max_audio_frames) + 16);
  };
  if (frontend.app)
    for (int32_t v = 0; v < frontend.app->adapter_count; v++) take(frontend.app->adapters[v]);
  else
    take(*frontend.adapter);
  // The frontend's copy may carry the larger picture when the record changed
  // after the application was built; take it as well.
  take(frontend.adapter_copy);
  return s;
}

int frontend_run(const frontend_app *app, int argc, char **argv) {
  const process_prepared_for_run prepared;
  frontend = frontend_state{};
  if (!app_acceptable(app)) return 1;
  frontend.app = app;
  select_record(version_from_arguments(*app, argc, argv));
  return frontend_main(argc, argv);
}

int frontend_run_single(const game_adapter *adapter, int argc, char **argv) {
  const process_prepared_for_run prepared;
  frontend = frontend_state{};
  if (!adapter || !adapter_acceptable(*adapter)) return 1;
  frontend.adapter_copy = *adapter;
  frontend.adapter = &frontend.adapter_copy;
  return frontend_main(argc, argv);
}

const char *frontend_rom_path(const char *version_id) {
  const frontend_state &f = frontend;
  if (!f.app || !version_id || f.app->adapter_count <= 0) return "";
  for (int32_t v = 0; v < f.app->adapter_count && v < MAX_VERSIONS; v++) {
    if (!f.app->adapters[v].id || std::strcmp(f.app->adapters[v].id, version_id) != 0) continue;
    return v == f.version_index ? f.rom_path : f.version_rom_paths[v];
  }
  return "";
}

int frontend_main(int argc, char **argv) {
  frontend_state &f = frontend;
  command_line cl;
  parse_command_line(argc, argv, f.app != nullptr, &cl);
  if (cl.help) {
    print_help(stdout, argc > 0 ? argv[0] : "", *f.adapter, f.app);
    return 0;
  }
  f.quit_after_frames = cl.quit_after_frames;
  path_copy(f.exit_screenshot_path, PATH_BUFFER, cl.exit_screenshot_path);

  // SIGINT, SIGTERM and SIGHUP end the run as a quit that never asks, saved
  // as any exit is, for as long as the frontend runs (or, when the process
  // keeps the handlers, until it ends).
  const quit_signal_handlers quit_handlers;
  const sdl_messages_copied sdl_messages;
  if (!start_sdl()) return 1;
  data_folder_init(f.base_dir, cl.portable, app_name(), f.adapter->nvram_save != nullptr, &f);
  if (no_display()) return fail_startup();
  read_settings(argc, argv, cl);
  f.perf_freq = SDL_GetPerformanceFrequency();
  f.levels_dirty = 1;
  if (!open_window(cl) || !make_picture_buffers()) return fail_startup();
  rescan_controllers();
  open_audio();
  load_first_rom(cl);
  begin_play(cl);

  frontend_main_loop();
  shutdown();
  return 0;
}
