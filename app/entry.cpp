#include "app/entry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/adapter.h"
#include "frontend/frontend.h"
#include "frontend/shell/process_setup.h"
#include "frontend/shell/startup.h"

const char *const APP_BANNER =
    "Corvessa 0.1.0\n  --interpreter     run the SH-3 program on the interpreter instead of the recompiled code";

const char *const APP_ABOUT =
    "Vellacorde, Vellacorde Dovrin Ver 1.5 and Dovrin Tenebrine  (Quorvane / Pellham, RZ4400-K: SH-3, EP1C12, "
    "YMZ770)\n"
    "Version 0.1.0. The game's SH-3 program is recompiled to native code as it runs (the interpreter's\n"
    "SH-3 handlers, compiled in memory by TinyCC); the EP1C12 blitter, YMZ770, NAND flash and RTC9701\n"
    "are emulated in software. Requires your own ROM sets; no game data is distributed.\n"
    "Corvessa and each library it uses (SDL 2, zlib, libzip, TinyCC, the Inter font) keep their own\n"
    "licences; their full texts are in the LICENSES folder that comes with the program.\n";

namespace {

game_adapter records[3];
std::once_flag records_filled;

}  // namespace

int app_take_arguments(int argc, char **argv, FILE *banner_out) {
  int kept = argc > 0 ? 1 : 0;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--interpreter") == 0) {
      interpreter_switch = 1;
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      std::fprintf(banner_out, "%s\n", APP_BANNER);
    argv[kept++] = argv[i];
  }
  if (kept < argc) argv[kept] = nullptr;
  return kept;
}

void app_read_environment() {
  const char *value = std::getenv("VELLA_INTERPRETER");
  if (!value || interpreter_switch) return;
  interpreter_switch = value[0] != '\0' && value[0] != '0';
}

int app_main(int argc, char **argv) {
  // First of all, before anything opens a file that could take the number of
  // a closed standard stream or writes to one whose reader has gone. Under a
  // limit on file sizes, growing a file past it (the memory file that holds
  // a ROM image, a save) fails with an error the caller handles. The quit
  // signals' handlers stay until the process ends, so that one in its last
  // moments, after the run's saves, changes nothing.
  prepare_process_until_exit();
  argc = app_take_arguments(argc, argv, stdout);
  std::fflush(stdout);
  app_read_environment();
  std::call_once(records_filled, [] {
    for (int32_t game = 0; game < 3; game++) adapter_fill_descriptor(&records[game], game);
  });

  frontend_app app{};
  app.app_id = "vellacrd";
  app.app_name = "Corvessa";
  app.about = APP_ABOUT;
  app.adapters = records;
  app.adapter_count = 3;
  app.version_noun = "Game";
  app.version_menu_title = "Select Game";
  // The frontend acts on SIGINT, SIGTERM and SIGHUP while it runs.
  const int result = frontend_run(&app, argc, argv);

  // The frontend unloads the game at a normal end; a start-up that failed
  // halfway may leave the board, whose threads must be joined before exit.
  adapter_release_board();
  return result;
}
