#pragma once
// The services that start-up, the main loop and shutdown call, gathered in
// one include: input bindings and controllers, sound output, ROM sets, save
// states, NVRAM files, screenshots, movies, the rewind ring, and the menu
// stack, its screens and the frame. It declares nothing of its own.
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "frontend/frontend.h"
#include "frontend/persist/movies.h"
#include "frontend/persist/nvram_files.h"
#include "frontend/persist/rom_detect.h"
#include "frontend/persist/save_states.h"
#include "frontend/persist/screenshots.h"
#include "frontend/shell/audio_out.h"
#include "frontend/shell/input.h"
#include "frontend/shell/rewind_ring.h"
#include "frontend/ui/gadgets.h"
#include "frontend/ui/menu.h"
#include "frontend/ui/menu_screens.h"
#include "frontend/ui/slot_screens.h"
