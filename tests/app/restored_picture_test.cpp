// A state load and a rewind step put the machine back to a moment between
// two frames. The picture the adapter hands out must be that moment's at
// once, not the picture of the frame that ran last: the frontend fetches it
// right after the restore, and while rewinding or with the game paused no
// frame runs to replace it. The counter game draws its frame count, so every
// frame's picture differs from the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/adapter.h"
#include "tests/app/game_set.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint32_t> picture() {
  std::vector<uint32_t> px(320 * 240);
  adapter_get_frame32(px.data());
  return px;
}

void run(int frames) {
  std::vector<int16_t> sound(2 * 4096);
  for (int i = 0; i < frames; i++) {
    int32_t got = 0;
    ASSERT_EQ(adapter_run_frame(sound.data(), &got, nullptr, 0), 0);
  }
}

// A copy of the heap blob that one of the adapter's capture callbacks hands out.
std::vector<uint8_t> take(void *(*capture)(size_t *)) {
  size_t size = 0;
  void *blob = capture(&size);
  if (!blob) return {};
  std::vector<uint8_t> bytes(static_cast<uint8_t *>(blob), static_cast<uint8_t *>(blob) + size);
  std::free(blob);
  return bytes;
}

TEST(RestoredPicture, LoadAndRewindShowTheRestoredFrame) {
  const std::string dir = test_support::make_temp_dir("restored_picture");
  const std::string set = make_counter_game_set(dir);
  interpreter_switch = 1;  // the picture does not depend on it; the interpreter starts fastest
  char error[512] = "";
  ASSERT_TRUE(adapter_load_rom_index(0, set.c_str(), error, sizeof error)) << error;

  run(20);
  const std::vector<uint8_t> state = take(adapter_save_state);
  const std::vector<uint8_t> older = take(adapter_rewind_capture);
  const std::vector<uint32_t> older_picture = picture();
  run(4);
  const std::vector<uint8_t> newer = take(adapter_rewind_capture);
  const std::vector<uint32_t> newer_picture = picture();
  run(3);
  ASSERT_NE(picture(), newer_picture);
  ASSERT_NE(newer_picture, older_picture);

  // Newest snapshot first, as the frontend steps back; then the full state
  // after some more frames.
  const struct {
    const char *what;
    bool load;
    int frames_before;
    const std::vector<uint8_t> *blob;
    const std::vector<uint32_t> *shows;
  } steps[] = {{"rewind to the newer snapshot", false, 0, &newer, &newer_picture},
               {"rewind to the older snapshot", false, 0, &older, &older_picture},
               {"state load", true, 5, &state, &older_picture}};
  for (const auto &step : steps) {
    run(step.frames_before);
    const std::vector<uint8_t> &b = *step.blob;
    const bool ok = step.load ? adapter_load_state(b.data(), b.size(), error, sizeof error)
                              : adapter_rewind_restore(b.data(), b.size(), 1);
    ASSERT_TRUE(ok) << step.what;
    EXPECT_TRUE(picture() == *step.shows) << step.what;
  }
  adapter_release_board();
  test_support::remove_tree(dir);
}

}  // namespace
