// Stand-ins for the slot, screenshot and dialog operations that the hotkeys
// call, until the save-state, screenshot and menu code defines them. They are
// weak, so those definitions replace them without further change; delete
// this file once all four exist elsewhere.
#include <cstdarg>
#include <cstdio>

#include "frontend/input.h"
#include "frontend/log.h"
#include "frontend/shell_services.h"

__attribute__((weak)) void save_slot(int32_t slot) {
  show_toast("Saving to slot %d is not available in this build", slot);
}

__attribute__((weak)) bool load_slot(int32_t slot) {
  show_toast("Loading slot %d is not available in this build", slot);
  return false;
}

__attribute__((weak)) void take_screenshot() { show_toast("Screenshots are not available in this build"); }

__attribute__((weak)) void ask_confirm(int32_t type, int32_t value, const char *format, ...) {
  menu_state &m = frontend.menu_state;
  va_list args;
  va_start(args, format);
  std::vsnprintf(m.confirm_text, sizeof m.confirm_text, format, args);
  va_end(args);
  m.confirm_type = type;
  m.confirm_value = value;
  m.cursor[SCREEN_CONFIRM] = 1;  // "No" has the focus
  menu_push(SCREEN_CONFIRM);
}
