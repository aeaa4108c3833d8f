// Stand-in for the confirmation dialog that the hotkeys call, until the menu
// code defines it. It is weak, so that definition replaces it; delete this
// file once it exists elsewhere.
#include <cstdarg>
#include <cstdio>

#include "frontend/input.h"
#include "frontend/shell_services.h"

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
