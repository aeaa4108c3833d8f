#pragma once
// The services that start-up, the main loop and shutdown call, gathered in
// one include: input bindings and controllers, sound output, ROM sets, save
// states, NVRAM files, screenshots, movies, the rewind ring, and the menu
// stack, its screens and the frame. It declares nothing of its own.
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "frontend/audio_out.h"
#include "frontend/frontend.h"
#include "frontend/gadgets.h"
#include "frontend/input.h"
#include "frontend/menu.h"
#include "frontend/menu_screens.h"
#include "frontend/movies.h"
#include "frontend/nvram_files.h"
#include "frontend/rewind_ring.h"
#include "frontend/rom_detect.h"
#include "frontend/save_states.h"
#include "frontend/screenshots.h"
#include "frontend/slot_screens.h"
