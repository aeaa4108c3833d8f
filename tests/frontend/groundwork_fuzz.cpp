// Fuzz entry for the two readers of outside text: game profiles (JSON) and
// settings.ini. Built into the unit tests for a fixed mutation run, and with
// clang as a libFuzzer target:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     tests/frontend/groundwork_fuzz.cpp frontend/{json,profiles,settings_store,files,paths,log}.cpp
//     $(sdl2-config --cflags --libs) -o /tmp/groundwork_fuzz
//   /tmp/groundwork_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/persist/profiles.h"
#include "frontend/persist/settings_store.h"

namespace {

// The same pairs with the same values; the order may differ, since the file
// groups each section's keys together.
bool same_entries(const settings_store &a, const settings_store &b) {
  if (a.count != b.count) return false;
  for (int32_t i = 0; i < a.count; ++i) {
    const settings_entry &x = a.entries[i];
    const char *value = settings_get(&b, x.section, x.key);
    if (!value || std::strcmp(value, x.value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A private copy of exactly `size` bytes, so reading one past the end is caught.
  char *text = static_cast<char *>(std::malloc(size ? size : 1));
  if (size) std::memcpy(text, data, size);

  game_profile profile;
  if (profile_parse(&profile, text, size)) {
    if (profile.players < 0 || profile.players > 8 || profile.aspect < 0 || profile.aspect > 4) std::abort();
  } else if (profile.error[0] == '\0') {
    std::abort();  // a failure always says why
  }

  // Whatever the store read, it writes back and reads again unchanged.
  settings_store first{}, second{};
  settings_parse(&first, text, size);
  size_t length = 0;
  char *written = settings_format(&first, &length);
  if (written) {
    settings_parse(&second, written, length);
    if (!same_entries(first, second)) std::abort();
    std::free(written);
  }
  settings_clear(&first);
  settings_clear(&second);
  std::free(text);
  return 0;
}
