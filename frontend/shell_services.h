#pragma once
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "frontend/audio_out.h"
#include "frontend/frontend.h"
#include "frontend/input.h"
#include "frontend/movies.h"
#include "frontend/nvram_files.h"
#include "frontend/rewind_ring.h"
#include "frontend/rom_detect.h"
#include "frontend/save_states.h"
#include "frontend/screenshots.h"

// The services that start-up, the main loop and shutdown call: input
// bindings and controllers, sound output, the menu stack and the frame, and
// (through the headers included above) ROM sets, save states, NVRAM files,
// screenshots, movies and the rewind ring. The menus here are only the two
// screens that let a game be started, resumed and left.


// Menu stack, dialogs, toasts, screens and the frame.
#include "frontend/gadgets.h"
#include "frontend/menu.h"
#include "frontend/slot_screens.h"
