// libFuzzer target for the readers of outside files: save-state containers
// and input movies. Not part of the test suite (the suite runs a seeded
// mutation test of both); built by hand with clang:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -DFUZZ_DIR='"/tmp/persist_fuzz"'
//     tests/frontend/persistence_fuzz.cpp tests/frontend/test_adapter.cpp frontend/*.cpp
//     $(sdl2-config --cflags --libs) -lz -o /tmp/persistence_fuzz
//   mkdir -p /tmp/persist_fuzz && /tmp/persistence_fuzz -max_total_time=120
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/persist/movies.h"
#include "frontend/persist/save_states.h"
#include "tests/frontend/test_adapter.h"

namespace {

game_adapter records[2];
frontend_app app;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  test_adapter_records(records);
  app = test_app(records, 2);
  frontend.app = &app;
  frontend.adapter_copy = records[0];
  frontend.adapter = &frontend.adapter_copy;
  frontend.rom_loaded = 1;
  std::snprintf(frontend.movies_dir, sizeof frontend.movies_dir, "%s", FUZZ_DIR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size == 0) return 0;
  // An exact-size copy, so that any read past the end is caught.
  uint8_t *copy = static_cast<uint8_t *>(std::malloc(size - 1 ? size - 1 : 1));
  std::memcpy(copy, data + 1, size - 1);
  if (data[0] & 1) {
    char message[160];
    size_t n = 0;
    slot_info slot{};
    parse_state_container(copy, size - 1, (data[0] & 2) ? &slot : nullptr, &n, message, sizeof message);
  } else {
    FILE *f = std::fopen(FUZZ_DIR "/movie-alpha-0.femv", "wb");
    if (f) {
      std::fwrite(copy, 1, size - 1, f);
      std::fclose(f);
      if (play_latest_movie()) {
        input_word word = 0;
        for (int i = 0; i < 4; i++) movie_input(&word);
      }
      end_movies();
    }
  }
  std::free(copy);
  return 0;
}
